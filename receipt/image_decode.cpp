// PNG through libpng's simplified reader and JPEG through libjpeg, both
// to 8-bit grey; transparent parts of a PNG become white paper, a CMYK
// JPEG is made grey here. Both are held to the budgets of image.h.
#include <png.h>

#include <cstdio>  // jpeglib.h needs FILE
#include <csetjmp>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "image.h"

namespace tilloro::receipt {

namespace {

GreyImage decodePng(const std::string& bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, std::string("unreadable PNG image: ") + png.message);
    try {
        checkImageSize(png.width, png.height);
    } catch (...) {
        png_image_free(&png);
        throw;
    }
    png.format = PNG_FORMAT_GRAY;
    GreyImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&png, &white, image.pixels.data(), 0, nullptr)) {
        const std::string reason = png.message;
        png_image_free(&png);
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "unreadable PNG image: " + reason);
    }
    return image;
}

// libjpeg reports errors through a callback that must not return: it jumps
// back to readJpeg, which returns, and decodeJpeg throws (no C++ object
// with a destructor lives between). The budgets stop it the same way: the
// progress monitor counts the scans, libjpeg itself the memory.
struct JpegErrors {
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

JpegErrors& errorsOf(j_common_ptr info) { return *reinterpret_cast<JpegErrors*>(info->err); }


void jpegFailed(j_common_ptr info) {
    JpegErrors& errors = errorsOf(info);
    // With the memory capped, a large progressive image asks for memory
    // outside it ("backing store"), which libjpeg has none of here.
    if (errors.manager.msg_code == JERR_NO_BACKING_STORE || errors.manager.msg_code == JERR_OUT_OF_MEMORY) {
        std::snprintf(errors.message, sizeof errors.message, "it needs more than %ld MB to decode",
                      kMaxJpegMemory >> 20);
    } else {
        errors.manager.format_message(info, errors.message);
    }
    std::longjmp(errors.back, 1);
}

// Warnings are of damaged data that libjpeg decodes as grey: the data ending
// before the image does (a file cut short, or a frame header claiming more
// than the data holds) is refused, as a cut PNG is; other damage is let by.
void jpegWarning(j_common_ptr info, int level) {
    const int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
    {
        std::snprintf(errorsOf(info).message, sizeof errorsOf(info).message, "%s", kJpegCutReason);
        std::longjmp(errorsOf(info).back, 1);
    }
}

void jpegProgress(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) {
        std::snprintf(errorsOf(info).message, sizeof errorsOf(info).message, "it has more than %d scans",
                      kMaxJpegScans);
        std::longjmp(errorsOf(info).back, 1);
    }
}

// Reads the scanlines into image, grey, or CMYK made grey here (libjpeg
// converts no CMYK to grey).
void readRows(jpeg_decompress_struct& info, GreyImage& image, std::vector<uint8_t>& cmykRow) {
    const bool cmyk = info.out_color_space == JCS_CMYK;
    while (info.output_scanline < info.output_height) {
        uint8_t* out = image.pixels.data() + static_cast<size_t>(info.output_scanline) * image.width;
        JSAMPROW row = cmyk ? cmykRow.data() : out;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) continue;
        if (cmyk)
            for (int x = 0; x < image.width; ++x) {
                const uint8_t* p = &cmykRow[static_cast<size_t>(x) * 4];
                out[x] = greyOfCmyk(p[0], p[1], p[2], p[3], info.saw_Adobe_marker);
            }
    }
}

// False when libjpeg jumped back with a reason in errors.message; image
// keeps the sizes of the header when they are over the budget.
bool readJpeg(jpeg_decompress_struct& info, const std::string& bytes, GreyImage& image, std::vector<uint8_t>& cmykRow,
              JpegErrors& errors) {
    if (setjmp(errors.back)) return false;
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaxJpegMemory;
    errors.progress.progress_monitor = jpegProgress;
    info.progress = &errors.progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    image.width = static_cast<int>(info.image_width);
    image.height = static_cast<int>(info.image_height);
    const long long pixels = static_cast<long long>(info.image_width) * info.image_height;
    if (pixels == 0 || pixels > kMaxImagePixels || info.image_width > kMaxImageSide ||
        info.image_height > kMaxImageSide)
        return true;  // checked by the caller
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    image.width = static_cast<int>(info.output_width);
    image.height = static_cast<int>(info.output_height);
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    if (cmyk) cmykRow.resize(static_cast<size_t>(image.width) * 4);
    readRows(info, image, cmykRow);
    // The rest of the file, scans included, up to its end.
    while (jpeg_consume_input(&info) != JPEG_REACHED_EOI) jpegProgress(reinterpret_cast<j_common_ptr>(&info));
    jpeg_finish_decompress(&info);
    return true;
}

GreyImage decodeJpeg(const std::string& bytes) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.emit_message = jpegWarning;
    GreyImage image;
    std::vector<uint8_t> cmykRow;
    const bool read = readJpeg(info, bytes, image, cmykRow, errors);
    jpeg_destroy_decompress(&info);
    if (!read) throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, std::string("unreadable JPEG image: ") + errors.message);
    checkImageSize(image.width, image.height);
    return image;
}

}  // namespace

GreyImage decodeImage(const std::string& fileBytes) {
    if (fileBytes.size() >= 8 && fileBytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return decodePng(fileBytes);
    if (fileBytes.size() >= 3 && fileBytes.compare(0, 3, "\xff\xd8\xff") == 0) return decodeJpeg(fileBytes);
    throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the data is no PNG or JPEG image");
}

}  // namespace tilloro::receipt
