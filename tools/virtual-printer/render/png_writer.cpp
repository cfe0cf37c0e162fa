// The paper as a PNG through libpng: 1 bit per dot, white paper.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "receipt_render.h"

namespace tilloro::render {

namespace {

// libpng reports errors by longjmp; the state it may skip over is plain.
bool writeRows(std::FILE* file, const Paper& paper, std::vector<png_bytep>& rows, std::string& error) {
    // With null handlers libpng uses its own error function, which jumps back to the setjmp below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        // Also covers the case where png was created but info was not.
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    // png and info are set before this point and not changed after it, so their values still hold
    // when an error jumps back here. Keep objects with destructors out of the code below, because
    // the jump would skip them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "libpng could not write the picture";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(paper.width), static_cast<png_uint_32>(paper.height), 1,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // 203 dots per inch, in dots per metre.
    png_set_pHYs(png, info, 7992, 7992, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// Refuses an empty paper before any file is created. On failure the file is removed, so no partial
// picture stays at the path.
bool writePng(const Paper& paper, const std::string& path, std::string& error) {
    if (paper.width <= 0 || paper.height <= 0) {
        error = "the paper is empty";
        return false;
    }
    // A row fills whole bytes: 576 dots take 72 bytes, 577 take 73. Rows start as all zero, which
    // is black, and the loop sets the white dots.
    const std::size_t stride = (static_cast<std::size_t>(paper.width) + 7) / 8;
    std::vector<png_byte> packed(stride * paper.height, 0);
    std::vector<png_bytep> rows(paper.height);
    for (int y = 0; y < paper.height; ++y) {
        png_bytep row = packed.data() + stride * y;
        rows[y] = row;
        for (int x = 0; x < paper.width; ++x) {
            if (!paper.black(x, y)) row[x / 8] |= static_cast<png_byte>(0x80 >> (x % 8));  // 1 is white
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = writeRows(file, paper, rows, error);
    // fclose writes out what is still buffered, so it can fail after every libpng call succeeded.
    // It runs in both cases, and the ok test keeps an earlier libpng message from being replaced.
    if (std::fclose(file) != 0 && ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) std::remove(path.c_str());
    return ok;
}

}  // namespace tilloro::render
