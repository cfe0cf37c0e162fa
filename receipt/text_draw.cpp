// Drawing text with the system's text stack: FriBidi orders each piece for
// the eye, HarfBuzz shapes its runs in the first font of the chain that has
// their characters, FreeType draws the glyphs, and each run is fitted into
// the cells its characters take on the printer's line, so that a drawn
// line keeps the columns of the text lines around it.
#include "text_draw.h"

#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <uniwidth.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "TilloroReceipt.h"

namespace tilloro::receipt {

int cellsOfUncommon(char32_t c) {
    const int w = uc_width(static_cast<ucs4_t>(c), "UTF-8");
    return w < 0 ? 1 : w;
}

namespace {

// The installed Noto fonts (Debian: fonts-noto-core, fonts-noto-cjk), in
// the order they are tried.
const char* const kDefaultFonts[] = {
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansBengali-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansTamil-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansArmenian-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansGeorgian-Regular.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSymbols-Regular.ttf",
};

// Grey dots, 0 white to 255 black.
struct Strip {
    int width = 0, height = 0;
    std::vector<uint8_t> dots;
    Strip(int w, int h) : width(w), height(h), dots(static_cast<size_t>(w) * h) {}
    void add(int x, int y, uint8_t v) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t& d = dots[static_cast<size_t>(y) * width + x];
        d = std::max(d, v);
    }
    uint8_t at(int x, int y) const { return dots[static_cast<size_t>(y) * width + x]; }
};

}  // namespace

struct TextDrawer::Fonts {
    FT_Library library = nullptr;
    struct Font {
        FT_Face face;
        hb_font_t* shaper;
    };
    std::vector<Font> chain;
    int pixelSize = 0;

    // Glyphs drawn once, as grey dots, by font, size and glyph.
    struct Glyph {
        int left = 0, top = 0, width = 0, rows = 0;
        std::vector<uint8_t> grey;
    };
    std::unordered_map<uint64_t, Glyph> glyphs;

    const Glyph& glyph(int font, unsigned id) {
        const uint64_t key = static_cast<uint64_t>(font) << 48 | static_cast<uint64_t>(pixelSize) << 32 | id;
        const auto found = glyphs.find(key);
        if (found != glyphs.end()) return found->second;
        if (glyphs.size() >= 8192) glyphs.clear();  // a receipt of many scripts stays small
        Glyph& g = glyphs[key];
        const FT_Face face = chain[static_cast<size_t>(font)].face;
        if (FT_Load_Glyph(face, id, FT_LOAD_RENDER) != 0) return g;
        const FT_Bitmap& b = face->glyph->bitmap;
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        g.width = static_cast<int>(b.width);
        g.rows = static_cast<int>(b.rows);
        g.grey.resize(static_cast<size_t>(g.width) * g.rows);
        for (unsigned y = 0; y < b.rows; ++y)
            for (unsigned x = 0; x < b.width; ++x) {
                uint8_t value = 0;
                if (b.pixel_mode == FT_PIXEL_MODE_MONO)
                    value = (b.buffer[y * b.pitch + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                else if (b.pixel_mode == FT_PIXEL_MODE_GRAY)
                    value = b.buffer[y * b.pitch + x];
                g.grey[y * b.width + x] = value;
            }
        return g;
    }

    ~Fonts() {
        for (Font& f : chain) hb_font_destroy(f.shaper);  // it holds the face
        if (library) FT_Done_FreeType(library);
    }

    // The first font that has c; -1 when none.
    int fontFor(char32_t c) const {
        for (size_t i = 0; i < chain.size(); ++i)
            if (FT_Get_Char_Index(chain[i].face, c) != 0) return static_cast<int>(i);
        return -1;
    }

    // The glyph size for a cell this high: the em a little under the cell,
    // so that accents and descenders stay in it.
    void sizeFor(int cellHeight) {
        const int size = std::max(6, cellHeight * 5 / 6);
        if (size == pixelSize) return;
        pixelSize = size;
        for (Font& f : chain) {
            if (FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(size)) != 0 && f.face->num_fixed_sizes > 0)
                FT_Select_Size(f.face, 0);
            hb_ft_font_changed(f.shaper);
        }
    }
};

TextDrawer::TextDrawer(const std::vector<std::string>& fontFiles, std::vector<std::string>& notes)
    : fonts_(new Fonts) {
    if (FT_Init_FreeType(&fonts_->library) != 0) {
        fonts_->library = nullptr;
        notes.push_back("the font library cannot start; characters the printer lacks are replaced");
        return;
    }
    std::vector<std::string> files = fontFiles;
    if (files.empty()) files.assign(std::begin(kDefaultFonts), std::end(kDefaultFonts));
    for (const std::string& file : files) {
        FT_Face face = nullptr;
        if (FT_New_Face(fonts_->library, file.c_str(), 0, &face) != 0) {
            if (!fontFiles.empty()) notes.push_back("cannot read the font " + file + "; left out");
            continue;
        }
        fonts_->chain.push_back({face, hb_ft_font_create_referenced(face)});
        FT_Done_Face(face);  // the shaper holds a reference
    }
    if (fonts_->chain.empty())
        notes.push_back("no font to draw text with was found; characters the printer lacks are replaced");
}

TextDrawer::~TextDrawer() = default;

bool TextDrawer::canDraw(char32_t c) const { return fonts_->fontFor(c) >= 0; }

bool TextDrawer::printerCannotPrint(char32_t c) {
    return cellsOf(c) == 0 || FRIBIDI_IS_RTL(fribidi_get_bidi_type(c));
}

bool TextDrawer::rightToLeft(const std::u32string& text) {
    for (char32_t c : text) {
        const FriBidiCharType type = fribidi_get_bidi_type(c);
        if (FRIBIDI_IS_STRONG(type)) return FRIBIDI_IS_RTL(type);
    }
    return false;
}

namespace {

// Scripts whose letters join: a run of them is drawn whole and fitted into
// its cells; the others a character (cluster) a cell, as the printer's
// own font is.
bool joined(hb_script_t script) {
    switch (script) {
    case HB_SCRIPT_ARABIC: case HB_SCRIPT_SYRIAC: case HB_SCRIPT_NKO: case HB_SCRIPT_MONGOLIAN:
    case HB_SCRIPT_DEVANAGARI: case HB_SCRIPT_BENGALI: case HB_SCRIPT_GURMUKHI:
        return true;
    default:
        return false;
    }
}

// Bold as the printer makes it: each dot once more, one to the right.
void embolden(Strip& s) {
    for (int y = 0; y < s.height; ++y)
        for (int x = s.width - 1; x > 0; --x) s.add(x, y, s.at(x - 1, y));
}

}  // namespace

Bitmap TextDrawer::drawLine(const std::vector<DrawnPiece>& pieces, int lineWidth, int height, int cellBottom) const {
    Bitmap line;
    line.width = lineWidth;
    line.height = height;
    line.bits.assign(static_cast<size_t>(line.bytesPerRow()) * height, 0);
    hb_buffer_t* buffer = hb_buffer_create();

    for (const DrawnPiece& piece : pieces) {
        const DrawStyle& st = piece.style;
        const int n = static_cast<int>(piece.text.size());
        fonts_->sizeFor(st.cellHeight);
        // The piece at the font's own size in a strip as high as its cell
        // and the room below it, then scaled to the style's width and height.
        const int stripHeight = std::max(st.cellHeight, (height - (cellBottom - st.cellHeight * st.height)) / st.height);
        const int baseline = st.cellHeight * 3 / 4;
        const int baseWidth = std::max(1, piece.widthDots / st.width);
        Strip strip(baseWidth, stripHeight);

        // Visual order, one embedding level for each character.
        std::vector<FriBidiCharType> types(n);
        std::vector<FriBidiBracketType> brackets(n);
        std::vector<FriBidiLevel> levels(n);
        std::vector<FriBidiStrIndex> visual(n);
        const auto* chars = reinterpret_cast<const FriBidiChar*>(piece.text.data());
        fribidi_get_bidi_types(chars, n, types.data());
        fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
        FriBidiParType direction = FRIBIDI_PAR_ON;
        if (n > 0 &&
            !fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, levels.data()))
            std::fill(levels.begin(), levels.end(), 0);
        for (int i = 0; i < n; ++i) visual[i] = i;
        if (n > 0 && !fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), n, 0, direction, levels.data(),
                                           nullptr, visual.data()))
            for (int i = 0; i < n; ++i) visual[i] = i;

        // The font of each character: a mark keeps its base's font.
        std::vector<int> font(n);
        for (int i = 0; i < n; ++i) {
            const char32_t c = piece.text[i];
            font[i] = (i > 0 && cellsOf(c) == 0 && font[i - 1] >= 0 &&
                       FT_Get_Char_Index(fonts_->chain[font[i - 1]].face, c) != 0)
                          ? font[i - 1]
                          : fonts_->fontFor(c);
            if (font[i] < 0) font[i] = fonts_->fontFor(U'?');
        }

        // Runs in visual order: the characters of one level and one font
        // between spaces, each fitted into its cells.
        int cellX = 0;  // dots, at the font's own size
        int textCells = 0;
        for (char32_t c : piece.text) textCells += cellsOf(c);
        const bool rtl = (direction == FRIBIDI_PAR_RTL);
        int align = piece.align;
        if (align == TL_ALIGN_LEFT && rtl) align = TL_ALIGN_RIGHT;
        const int spare = std::max(0, baseWidth - textCells * st.cellWidth);
        cellX = align == TL_ALIGN_RIGHT ? spare : align == TL_ALIGN_CENTER ? spare / 2 : 0;
        for (int v = 0; v < n;) {
            const int first = visual[v];
            if (piece.text[first] == U' ' || font[first] < 0) {
                cellX += cellsOf(piece.text[first]) * st.cellWidth;
                ++v;
                continue;
            }
            int end = v + 1;
            while (end < n && piece.text[visual[end]] != U' ' && levels[visual[end]] == levels[first] &&
                   font[visual[end]] == font[first])
                ++end;
            int low = n, high = 0, cells = 0;
            for (int k = v; k < end; ++k) {
                low = std::min<int>(low, visual[k]);
                high = std::max<int>(high, visual[k]);
                cells += cellsOf(piece.text[visual[k]]);
            }
            v = end;
            const int span = cells * st.cellWidth;

            hb_buffer_clear_contents(buffer);
            hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(piece.text.data()), n,
                                static_cast<unsigned>(low), high - low + 1);
            hb_buffer_set_direction(buffer, (levels[first] & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            hb_buffer_guess_segment_properties(buffer);
            const Fonts::Font& f = fonts_->chain[font[first]];
            // No optional ligatures: each letter keeps its cell, as in the
            // printer's font ("ff" is two).
            static const hb_feature_t kNoLigatures[] = {{HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u},
                                                        {HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u}};
            hb_shape(f.shaper, buffer, kNoLigatures, 2);
            unsigned count = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);

            // Units of glyphs (the run, or each cluster), each drawn at its
            // natural width and fitted into its cells: squeezed where wider,
            // centred where narrower.
            const bool whole = joined(hb_buffer_get_script(buffer));
            std::vector<unsigned> clusterStarts;
            for (unsigned g = 0; g < count; ++g) clusterStarts.push_back(info[g].cluster);
            std::sort(clusterStarts.begin(), clusterStarts.end());
            clusterStarts.erase(std::unique(clusterStarts.begin(), clusterStarts.end()), clusterStarts.end());
            auto cellsOfCluster = [&](unsigned cluster) {
                const auto next = std::upper_bound(clusterStarts.begin(), clusterStarts.end(), cluster);
                const unsigned end = next == clusterStarts.end() ? static_cast<unsigned>(high + 1) : *next;
                int n = 0;
                for (unsigned i = cluster; i < end; ++i) n += cellsOf(piece.text[i]);
                return n;
            };
            for (unsigned g = 0; g < count;) {
                unsigned end = g + 1;
                while (end < count && (whole || info[end].cluster == info[g].cluster)) ++end;
                const int unitSpan = whole ? span : cellsOfCluster(info[g].cluster) * st.cellWidth;
                int natural = 0;
                for (unsigned k = g; k < end; ++k) natural += pos[k].x_advance;
                natural = std::max(1, (natural + 63) / 64);
                Strip unit(natural + 2, stripHeight);
                int penX = 0;
                for (unsigned k = g; k < end; ++k) {
                    const Fonts::Glyph& drawnGlyph = fonts_->glyph(font[first], info[k].codepoint);
                    const int left = (penX + pos[k].x_offset) / 64 + drawnGlyph.left;
                    const int top = baseline - pos[k].y_offset / 64 - drawnGlyph.top;
                    for (int y = 0; y < drawnGlyph.rows; ++y)
                        for (int x = 0; x < drawnGlyph.width; ++x)
                            unit.add(left + x, top + y, drawnGlyph.grey[static_cast<size_t>(y) * drawnGlyph.width + x]);
                    penX += pos[k].x_advance;
                }
                const int drawn = std::min(unitSpan, natural);
                const int offset = (levels[first] & 1) ? unitSpan - drawn : whole ? 0 : (unitSpan - drawn) / 2;
                for (int y = 0; y < stripHeight; ++y)
                    for (int x = 0; x < drawn; ++x)
                        strip.add(cellX + offset + x, y, unit.at(std::min(unit.width - 1, x * natural / drawn), y));
                cellX += unitSpan;
                g = end;
            }
        }
        if (st.emphasis) embolden(strip);

        // Onto the line at the style's width and height, with underline
        // and reverse over the piece's cells.
        const int top = cellBottom - st.cellHeight * st.height;
        for (int y = 0; y < stripHeight * st.height; ++y) {
            const int lineY = top + y;
            if (lineY < 0 || lineY >= height) continue;
            const bool inCell = y < st.cellHeight * st.height;
            const bool under = st.underline > 0 && inCell && y >= st.cellHeight * st.height - st.underline;
            for (int x = 0; x < piece.widthDots; ++x) {
                const int lineX = piece.x + x;
                if (lineX < 0 || lineX >= lineWidth) continue;
                bool black = strip.at(std::min(strip.width - 1, x / st.width), y / st.height) >= 112 || under;
                if (st.reverse && inCell) black = !black;
                if (black) line.set(lineX, lineY);
            }
        }
    }
    hb_buffer_destroy(buffer);
    return line;
}

}  // namespace tilloro::receipt
