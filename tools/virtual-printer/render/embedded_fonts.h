// The bitmap fonts the renderer draws text with, as PSF bytes embedded at
// build time (see embed_fonts.cmake and unifont_data.cpp.in).
#pragma once

#include <cstddef>

namespace tilloro::render::fonts {

struct Blob {
    const unsigned char* data;
    std::size_t size;
};

extern const Blob kFontA;      // 12x24
extern const Blob kFontABold;
extern const Blob kFontB;      // 8x16, drawn in a 9x17 cell
extern const Blob kFontBBold;
extern const Blob kUnifont;    // PCF, 8x16 and 16x16 (unifont_data.cpp.in)

}  // namespace tilloro::render::fonts
