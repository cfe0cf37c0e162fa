// PNG through libpng's simplified reader and JPEG through libjpeg, both
// to 8-bit grey; transparent parts of a PNG become white paper.
#include <png.h>

#include <cstdio>  // jpeglib.h needs FILE
#include <csetjmp>

#include <jpeglib.h>

#include "image.h"

namespace tilloro::receipt {

namespace {

void checkSize(long long width, long long height) {
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT,
                                  "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                                      " pixels; at most " + std::to_string(kMaxImageSide) + " each way are taken");
}

GreyImage decodePng(const std::string& bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, std::string("unreadable PNG image: ") + png.message);
    try {
        checkSize(png.width, png.height);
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
// back to decodeJpeg, which then throws (no C++ object lives between).
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

void jpegFailed(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->manager.format_message(info, errors->message);
    std::longjmp(errors->back, 1);
}

void jpegWarning(j_common_ptr, int) {}  // a corrupt part decodes as grey

bool readJpeg(jpeg_decompress_struct& info, const std::string& bytes, GreyImage& image, JpegErrors& errors) {
    if (setjmp(errors.back)) return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxImageSide ||
        info.image_height > kMaxImageSide) {
        image.width = static_cast<int>(info.image_width);
        image.height = static_cast<int>(info.image_height);
        return true;  // checked by the caller
    }
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    image.width = static_cast<int>(info.output_width);
    image.height = static_cast<int>(info.output_height);
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.pixels.data() + static_cast<size_t>(info.output_scanline) * image.width;
        jpeg_read_scanlines(&info, &row, 1);
    }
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
    const bool read = readJpeg(info, bytes, image, errors);
    jpeg_destroy_decompress(&info);
    if (!read) throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, std::string("unreadable JPEG image: ") + errors.message);
    checkSize(image.width, image.height);
    return image;
}

}  // namespace

GreyImage decodeImage(const std::string& fileBytes) {
    if (fileBytes.size() >= 8 && fileBytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return decodePng(fileBytes);
    if (fileBytes.size() >= 3 && fileBytes.compare(0, 3, "\xff\xd8\xff") == 0) return decodeJpeg(fileBytes);
    throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the data is no PNG or JPEG image");
}

}  // namespace tilloro::receipt
