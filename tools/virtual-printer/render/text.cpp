// Text: characters through the code page to a glyph, in the print modes;
// tabs; kanji mode and its double-byte characters.
#include <cmath>
#include <cstdio>

#include "embedded_fonts.h"
#include "pcf_font.h"
#include "printer.h"

namespace tilloro::render {

namespace {

// Font A is Terminus 12x24; font B Terminus 8x16 in a 9x17 cell. What they
// lack comes from Unifont (8x16, 16x16 for wide characters), scaled to the
// same glyph box.
struct Fonts {
    BitmapFont a{fonts::kFontA.data, fonts::kFontA.size};
    BitmapFont aBold{fonts::kFontABold.data, fonts::kFontABold.size};
    BitmapFont b{fonts::kFontB.data, fonts::kFontB.size};
    BitmapFont bBold{fonts::kFontBBold.data, fonts::kFontBBold.size};
    Face faceA{a, aBold, 12, 24, 0, 0, 12, 24};
    Face faceB{b, bBold, 9, 17, 0, 1, 8, 16};
};

const Fonts& loadedFonts() {
    static const Fonts fonts;
    return fonts;
}

// The arms of a light box-drawing character.
enum Arm { kLeft = 1, kRight = 2, kUp = 4, kDown = 8 };

int boxArms(char32_t c) {
    switch (c) {
    case 0x2500: return kLeft | kRight;
    case 0x2502: return kUp | kDown;
    case 0x250C: return kRight | kDown;
    case 0x2510: return kLeft | kDown;
    case 0x2514: return kRight | kUp;
    case 0x2518: return kLeft | kUp;
    case 0x251C: return kUp | kDown | kRight;
    case 0x2524: return kUp | kDown | kLeft;
    case 0x252C: return kLeft | kRight | kDown;
    case 0x2534: return kLeft | kRight | kUp;
    case 0x253C: return kLeft | kRight | kUp | kDown;
    default: return 0;
    }
}

// Light lines through the middle of a w x h cell, so that a row or column
// of them joins across cells; the rounded corners (U+256D..U+2570) bend
// from one arm into the other.
bool boxDot(char32_t c, int x, int y, int w, int h, bool& dot) {
    const int t = h >= 24 ? 2 : 1;  // the stroke, as the fonts draw it
    if (c >= 0x256D && c <= 0x2570) {
        // Drawn as the top-left corner (right and down arms), mirrored.
        if (c == 0x256E || c == 0x256F) x = w - 1 - x;
        if (c == 0x256F || c == 0x2570) y = h - 1 - y;
        const double xc = (w - t) / 2 + t / 2.0, yc = (h - t) / 2 + t / 2.0;
        const double r = std::min(w - xc, h - yc) * 0.75;
        const double px = x + 0.5, py = y + 0.5, cx = xc + r, cy = yc + r;
        if (px >= cx) dot = py >= yc - t / 2.0 && py < yc + t / 2.0;
        else if (py >= cy) dot = px >= xc - t / 2.0 && px < xc + t / 2.0;
        else dot = std::abs(std::hypot(px - cx, py - cy) - r) < t / 2.0 + 0.2;
        return true;
    }
    const int arms = boxArms(c);
    if (!arms) return false;
    const int x0 = (w - t) / 2, y0 = (h - t) / 2;
    const bool inRow = y >= y0 && y < y0 + t, inColumn = x >= x0 && x < x0 + t;
    dot = (inRow && (((arms & kLeft) && x < x0 + t) || ((arms & kRight) && x >= x0))) ||
          (inColumn && (((arms & kUp) && y < y0 + t) || ((arms & kDown) && y >= y0)));
    return true;
}

// The block elements (U+2580..U+2595), filling the cell in eighths.
bool blockDot(char32_t c, int x, int y, int w, int h, bool& dot) {
    auto eighths = [](int n, int size) { return (n * size + 4) / 8; };
    if (c >= 0x2581 && c <= 0x2588) dot = y >= h - eighths(static_cast<int>(c - 0x2580), h);
    else if (c >= 0x2589 && c <= 0x258F) dot = x < eighths(static_cast<int>(0x2590 - c), w);
    else if (c == 0x2580) dot = y < h / 2;
    else if (c == 0x2590) dot = x >= w / 2;
    else if (c == 0x2591) dot = x % 2 == 0 && y % 2 == 0;
    else if (c == 0x2592) dot = (x + y) % 2 == 0;
    else if (c == 0x2593) dot = !(x % 2 == 1 && y % 2 == 1);
    else if (c == 0x2594) dot = y < eighths(1, h);
    else if (c == 0x2595) dot = x >= w - eighths(1, w);
    else return false;
    return true;
}

// Where a character's dots come from: drawn shapes first (they must join
// whatever font drew their neighbours), then the console font, then
// Unifont.
struct GlyphSource {
    const Face& face;
    const BitmapFont& font;
    char32_t c;
    int width;  // the cell, one or two character widths
    int consoleGlyph = -1;
    int unifontGlyph = -1;
    bool shape = false;

    GlyphSource(const Face& f, bool emphasis, char32_t ch, int w)
        : face(f), font(emphasis ? f.bold : f.regular), c(ch), width(w) {
        bool unused = false;
        shape = boxDot(c, 0, 0, w, f.cellHeight, unused) || blockDot(c, 0, 0, w, f.cellHeight, unused);
        if (!shape && c != 0) consoleGlyph = w == f.cellWidth ? font.glyphFor(c) : -1;
        if (!shape && c != 0 && consoleGlyph < 0) unifontGlyph = unifont().glyphFor(c);
    }
    bool found() const { return shape || consoleGlyph >= 0 || unifontGlyph >= 0; }

    bool on(int x, int y) const {
        bool dot = false;
        if (shape) {
            if (!boxDot(c, x, y, width, face.cellHeight, dot)) blockDot(c, x, y, width, face.cellHeight, dot);
            return dot;
        }
        if (consoleGlyph >= 0) return font.dot(consoleGlyph, x - face.glyphX, y - face.glyphY);
        // Unifont's 8 dots of width and 16 of height fill the glyph box.
        const int gx = x - face.glyphX, gy = y - face.glyphY;
        if (gx < 0 || gy < 0 || gy >= face.glyphHeight) return false;
        return unifont().dot(unifontGlyph, gx * 8 / face.glyphWidth, gy * unifont().height() / face.glyphHeight);
    }
};

}  // namespace

const Face& faceFor(bool fontB) { return fontB ? loadedFonts().faceB : loadedFonts().faceA; }

Piece Printer::glyph(char32_t c, const PrintMode& m, bool wide) {
    const Face& f = faceFor(m.fontB);
    const int width = f.cellWidth * (wide ? 2 : 1);
    const int cellWidth = width + m.rightSpacing;
    Piece p(cellWidth * m.widthScale, f.cellHeight * m.heightScale);
    const GlyphSource source(f, m.emphasis, c, width);
    // Unifont has no bold face: emphasis doubles its strokes.
    const bool smear = m.emphasis && source.unifontGlyph >= 0;
    Piece cell = source.found() ? Piece(width, f.cellHeight) : markedBox(width, f.cellHeight);
    if (source.found()) {
        for (int y = 0; y < f.cellHeight; ++y) {
            for (int x = 0; x < width; ++x) {
                if (source.on(x, y) || (smear && x > 0 && source.on(x - 1, y))) cell.fill(x, y, 1, 1);
            }
        }
    } else if (c == 0) {
        noteOnce("a byte the code page has no character for is drawn as a marked box");
    } else if (noted_.insert("no font").second) {  // one note for all of them, naming the first
        char text[96];
        std::snprintf(text, sizeof text, "characters no font has (the first U+%04X) are drawn as marked boxes",
                      static_cast<unsigned>(c));
        note(text);
    }
    for (int y = 0; y < f.cellHeight; ++y) {
        for (int x = 0; x < cellWidth; ++x) {
            const bool on = x < width && cell.dots[static_cast<std::size_t>(y) * width + x];
            if (on != m.reverse) p.fill(x * m.widthScale, y * m.heightScale, m.widthScale, m.heightScale);
        }
    }
    if (m.turned) return turnedInCell(p);  // turned characters are not underlined
    if (m.underline > 0) p.fill(0, p.height - m.underline, p.width, m.underline, m.reverse ? 0 : 1);
    return p;
}

namespace {

// The Thai marks that go above or below a letter (the vowels and tone
// marks of no width of their own).
bool thaiMark(char32_t c) { return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E); }

}  // namespace

// A character of the code page. On the Thai pages a mark above or below
// is printed in the cell of the letter before it, as Thai printers print
// it (in passes above and below the line of letters).
void Printer::character(unsigned char byte) {
    const char32_t c = toUnicode(*codePage_, characterSet_, byte);
    const bool thaiPage = codePage_->number >= 20 && codePage_->number <= 26;
    if (thaiPage && thaiMark(c) && lastLetterX_ >= 0) {
        const int letterX = lastLetterX_, after = cursorX_;
        cursorX_ = letterX;
        place(glyph(c, mode_), false);
        cursorX_ = after;
        lastLetterX_ = letterX;
        return;
    }
    Piece p = glyph(c, mode_);
    const int width = p.width;
    place(std::move(p), true);
    lastLetterX_ = cursorX_ - width;
}

DoubleByte Printer::doubleByteEncoding() const {
    switch (options_.kanji) {
    case KanjiModel::SimplifiedChinese: return DoubleByte::Gb18030;
    case KanjiModel::TraditionalChinese: return DoubleByte::Big5;
    case KanjiModel::Korean: return DoubleByte::KsC5601;
    case KanjiModel::Japanese: break;
    }
    return kanji_.jisCode == 0 ? DoubleByte::Jis : kanji_.jisCode == 2 ? DoubleByte::ShiftJis2004 : DoubleByte::ShiftJis;
}

std::size_t Printer::doubleByteLengthAt(unsigned char lead) const {
    const int second = pos_ < job_.size() ? static_cast<unsigned char>(job_[pos_]) : -1;
    return doubleByteLength(doubleByteEncoding(), lead, second);
}

// One character of kanji mode, in the kanji print mode, two cells wide.
void Printer::doubleByte(unsigned char lead) {
    const std::size_t length = doubleByteLengthAt(lead);
    unsigned char bytes[4] = {lead};
    if (remaining() < length - 1) {
        pos_ = job_.size();
        note("the job ends inside a double-byte character");
        return;
    }
    for (std::size_t i = 1; i < length; ++i) bytes[i] = next();
    PrintMode m = mode_;
    m.fontB = kanji_.fontB;
    m.widthScale = kanji_.widthScale;
    m.heightScale = kanji_.heightScale;
    m.underline = kanji_.underline;
    m.rightSpacing = kanji_.rightSpacing;
    Piece p = glyph(decodeDoubleByte(doubleByteEncoding(), bytes, length), m, true);
    if (kanji_.leftSpacing > 0) {  // blank dots before the character
        const int left = kanji_.leftSpacing * m.widthScale;
        Piece spaced(p.width + left, p.height);
        for (int y = 0; y < p.height; ++y) {
            std::copy_n(p.dots.begin() + static_cast<std::ptrdiff_t>(y) * p.width, p.width,
                        spaced.dots.begin() + static_cast<std::ptrdiff_t>(y) * spaced.width + left);
        }
        p = std::move(spaced);
    }
    place(std::move(p), true);
}

// One character of UTF-8 text (after FS ( C function 48). Ideographs and
// the other wide characters take two cells, as in kanji mode.
void Printer::utf8Character(unsigned char lead) {
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    char32_t c = length == 4 ? lead & 0x07 : length == 3 ? lead & 0x0F : lead & 0x1F;
    bool valid = length > 0 && lead <= 0xF4 && remaining() >= length - 1;
    for (std::size_t i = 1; valid && i < length; ++i) {
        const unsigned char b = at()[i - 1];
        valid = (b & 0xC0) == 0x80;
        c = (c << 6) | (b & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && c >= kSmallest[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    const Face& f = face();
    if (!valid) {  // the lead byte alone, as a marked box
        noteOnce("text that is not valid UTF-8 is drawn as marked boxes");
        place(markedBox(f.cellWidth, f.cellHeight), true);
        return;
    }
    skip(length - 1);
    const int g = unifont().glyphFor(c);
    const bool wide = f.regular.glyphFor(c) < 0 && unifont().width(g) > 8;
    place(glyph(c, mode_, wide), true);
}

// FS ( A function 48: the kanji font, A (24 x 24 dots) or B (drawn in
// font B's cells, two of them); C and the other functions are not drawn.
void Printer::kanjiStyle(const std::string& body, std::size_t start) {
    const int m = body.size() == 2 && body[0] == '0' ? digit(static_cast<unsigned char>(body[1])) : -1;
    if (m == 0 || m == 1) kanji_.fontB = m == 1;
    else unknownSkipped("FS ( A", start, body.size());
}

// FS !, FS &, FS ., FS -, FS C, FS S, FS W: kanji mode and its print mode.
void Printer::kanjiCommand(unsigned char command) {
    int n = 0;
    switch (command) {
    case '&': kanji_.on = true; break;
    case '.': kanji_.on = false; break;
    case '!':
        if ((n = param()) >= 0) {
            kanji_.widthScale = (n & 0x04) ? 2 : 1;
            kanji_.heightScale = (n & 0x08) ? 2 : 1;
            kanji_.underline = (n & 0x80) ? 1 : 0;
        }
        break;
    case '-': if ((n = param()) >= 0 && digit(n) <= 2) kanji_.underline = digit(n); break;
    case 'C': if ((n = param()) >= 0 && digit(n) <= 2) kanji_.jisCode = digit(n); break;
    case 'W': if ((n = param()) >= 0) kanji_.widthScale = kanji_.heightScale = (n & 1) ? 2 : 1; break;
    case 'S': {
        const unsigned char* p;
        if (params(2, p)) {
            kanji_.leftSpacing = p[0];
            kanji_.rightSpacing = p[1];
        }
        break;
    }
    default: break;
    }
}

void Printer::selectCodePage(int n) {
    const CodePageTable* page = codePageTable(n);
    if (!page) {
        note("code page " + std::to_string(n) + " is not known; printing in PC437");
        codePage_ = codePageTable(0);
        return;
    }
    codePage_ = page;
    if (!page->known) {
        noteOnce("code page " + std::to_string(n) + " (" + page->name +
                 ") has no converter here: its bytes 0x80..0xFF are drawn as marked boxes");
    }
}

void Printer::selectCharacterSet(int n) {
    characterSet_ = n;
    if (!characterSetKnown(n)) {
        noteOnce("international character set " + std::to_string(n) + " is not known; printing the USA set");
    }
}

void Printer::tab() {
    const int column = (face().cellWidth + mode_.rightSpacing) * mode_.widthScale;
    for (int stop : tabs_) {
        const int x = stop * column;
        if (x <= cursorX_) continue;
        if (x < areaWidth()) {
            if (lineAlignment_ < 0) lineAlignment_ = mode_.alignment;
            cursorX_ = x;
            lastLetterX_ = -1;
        }
        return;  // past the print area: ignored
    }
}

void Printer::setTabs() {
    tabs_.clear();
    int previous = 0;
    for (int i = 0; i <= kMaxTabStops && pos_ < job_.size(); ++i) {
        const int n = next();
        if (n == 0) return;
        if (n > previous && i < kMaxTabStops) tabs_.push_back(n);
        previous = std::max(previous, n);
    }
}

void Printer::printMode(int n) {
    mode_.fontB = n & 0x01;
    mode_.emphasis = n & 0x08;
    mode_.heightScale = (n & 0x10) ? 2 : 1;
    mode_.widthScale = (n & 0x20) ? 2 : 1;
    mode_.underline = (n & 0x80) ? 1 : 0;
}

// The human-readable text of a barcode, centred on the bars.
void Printer::hriText(const std::string& text, int barsX, int barsWidth) {
    PrintMode plain;
    plain.fontB = hriFontB_;
    const Face& f = faceFor(plain.fontB);
    const int width = static_cast<int>(text.size()) * f.cellWidth;
    int x = barsX + (barsWidth - width) / 2;
    for (unsigned char c : text) {
        blit(glyph(c, plain), x, y_);
        x += f.cellWidth;
    }
    advance(f.cellHeight);
}

}  // namespace tilloro::render
