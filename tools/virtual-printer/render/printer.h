// The printer the renderer imitates: its state, its paper and the line it
// is building. The commands are split by concern: reading and the command
// sets (receipt_render.cpp), text (text.cpp), images (images.cpp), and QR
// codes, PDF417 and barcodes (symbol_commands.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bitmap_font.h"
#include "code_pages.h"
#include "receipt_render.h"
#include "symbol_encode.h"

namespace tilloro::render {

using symbols::ModuleGrid;

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kHt = 0x09;
constexpr unsigned char kDle = 0x10;
constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kFs = 0x1C;
constexpr unsigned char kGs = 0x1D;

constexpr int kDefaultLineSpacing = 30;  // 1/6 inch
constexpr int kDefaultTabColumns = 8;
constexpr int kMaxTabStops = 32;
constexpr int kDefaultBarcodeHeight = 162;
constexpr int kDefaultModuleWidth = 3;
constexpr int kDefaultQrModuleSize = 3;
constexpr int kHriGap = 4;       // between the bars and their text
constexpr int kCutLineGap = 12;  // blank paper after a cut line
constexpr std::size_t kMaxNotes = 32;

// A rectangle of dots, 1 for black.
struct Piece {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> dots;

    Piece(int w, int h) : width(w), height(h), dots(static_cast<std::size_t>(w) * h, 0) {}
    void fill(int x, int y, int w, int h, uint8_t value = 1) {
        for (int row = std::max(0, y); row < std::min(height, y + h); ++row) {
            for (int col = std::max(0, x); col < std::min(width, x + w); ++col) {
                dots[static_cast<std::size_t>(row) * width + col] = value;
            }
        }
    }
};

// A character cell: font A is a 12x24 font as it is; font B draws an 8x16
// font in the 9x17 cell, one dot in from the top. Double-byte characters
// take two cells.
struct Face {
    const BitmapFont& regular;
    const BitmapFont& bold;
    int cellWidth;
    int cellHeight;
    int glyphX;
    int glyphY;
    int glyphWidth;  // the box a glyph is drawn in
    int glyphHeight;
};
const Face& faceFor(bool fontB);

// A box with a cross: where the renderer could not draw what was there.
Piece markedBox(int width, int height);

// Many parameters may be given as a number or as its digit ('0' for 0).
inline int digit(int n) { return n >= '0' ? n - '0' : n; }

struct PrintMode {
    bool fontB = false;
    bool emphasis = false;
    int underline = 0;  // dots
    int widthScale = 1;
    int heightScale = 1;
    bool reverse = false;
    int alignment = 0;  // 0 left, 1 centre, 2 right
    int rightSpacing = 0;
    bool upsideDown = false;  // ESC {: lines printed turned 180 degrees
    bool turned = false;      // ESC V: characters turned 90 degrees clockwise
};

// A character cell's pattern turned 90 degrees clockwise, drawn in the
// same cell (stretched to it, as the cell is not square).
Piece turnedInCell(const Piece& cell);

// The print mode of double-byte characters (FS ! and its neighbours).
struct KanjiMode {
    bool on = false;  // FS & .. FS .
    // The size: FS ! and FS W double it, GS ! sets it (for every
    // character); the last command given holds. ESC ! does not touch it.
    int widthScale = 1;
    int heightScale = 1;
    bool fontB = false;  // FS ( A function 48: kanji font B (drawn in font B's cells)
    int underline = 0;
    int leftSpacing = 0;
    int rightSpacing = 0;
    int jisCode = 1;  // FS C: 0 JIS, 1 Shift JIS, 2 Shift JIS-2004 (Japanese models)
};

// What GS ( L function 112 stored: one raster image per colour.
struct BufferedGraphics {
    int width = 0;  // dots, before scaling
    int height = 0;
    int scaleX = 1;
    int scaleY = 1;
    std::vector<std::vector<uint8_t>> planes;  // rows of (width + 7) / 8 bytes
};

class Printer {
public:
    Printer(const std::string& job, const RenderOptions& options, RenderedJob& out);
    void run();

private:
    // ---- reading the job (receipt_render.cpp) -------------------------------
    unsigned char next() { return static_cast<unsigned char>(job_[pos_++]); }
    std::size_t remaining() const { return job_.size() - pos_; }
    const unsigned char* at() const { return reinterpret_cast<const unsigned char*>(job_.data()) + pos_; }
    bool params(std::size_t n, const unsigned char*& p);
    int param();
    int param16();
    void skip(std::size_t n) { pos_ += std::min(n, remaining()); }
    bool lengthPrefixed(std::size_t lengthBytes, std::string& body);

    void note(const std::string& text);
    void noteOnce(const std::string& text);
    void unknown(const char* prefix, unsigned char command);
    void unknownSkipped(const std::string& command, std::size_t start, std::size_t length);

    void initialise();
    const Face& face() const;
    int areaStart() const { return std::min(leftMargin_, paperWidth_ - 1); }
    int areaWidth() const { return std::max(1, std::min(areaWidth_, paperWidth_ - areaStart())); }
    int alignedX(int width, int alignment) const;

    // ---- the paper and the line being built (receipt_render.cpp) -------------
    bool paperFull() const { return y_ >= kMaxPaperLength; }
    void ensureRows(int rows);
    void dot(int x, int y, uint8_t value = 1);
    void advance(int dots);
    void blit(const Piece& p, int x0, int y0);
    bool lineUsed() const { return cursorX_ > 0 || lineHeight_ > 0; }
    void clearLine();
    void place(Piece p, bool wraps);
    void printLine(int feed);
    void finishLine() {
        if (lineUsed()) printLine(lineSpacing_);
    }
    void cut(bool full, int feed);
    void cutCommand();

    // ---- command sets (receipt_render.cpp) ----------------------------------
    void esc();
    bool parenthesised(std::size_t& start, unsigned char& function, std::string& body);
    void skipParenthesised(const char* prefix);
    void gs();
    void gsParenthesis();
    void fs();
    void realTime();

    // ---- text (text.cpp) ----------------------------------------------------
    Piece glyph(char32_t c, const PrintMode& m, bool wide = false);
    void character(unsigned char byte);
    void doubleByte(unsigned char lead);
    void utf8Character(unsigned char lead);
    std::size_t doubleByteLengthAt(unsigned char lead) const;
    DoubleByte doubleByteEncoding() const;
    void tab();
    void setTabs();
    void printMode(int n);
    void selectCodePage(int n);
    void selectCharacterSet(int n);
    void kanjiCommand(unsigned char command);
    void kanjiStyle(const std::string& body, std::size_t start);
    void hriText(const std::string& text, int barsX, int barsWidth);

    // ---- images (images.cpp) ------------------------------------------------
    void columnImage();
    void rasterImage();
    void drawRaster(const unsigned char* data, std::size_t bytesPerRow, std::size_t have, int scaleX,
                    int scaleY);
    void graphics(const std::string& command, const std::string& body);
    void storeGraphics(const std::string& body);
    void printGraphics();

    // ---- QR codes, PDF417 and barcodes (symbol_commands.cpp) ----------------
    void symbol(const std::string& body);
    void qrFunction(const std::string& body);
    void pdf417Function(const std::string& body);
    void drawGrid(const ModuleGrid& grid, int moduleWidth, int moduleHeight);
    void printQr();
    void printPdf417();
    void barcode();

    const std::string& job_;
    RenderedJob& out_;
    const RenderOptions options_;
    const int paperWidth_;
    std::size_t pos_ = 0;
    int y_ = 0;
    std::set<std::string> noted_;

    PrintMode mode_;
    KanjiMode kanji_;
    int lineSpacing_ = kDefaultLineSpacing;
    int leftMargin_ = 0;
    int areaWidth_ = 0;
    std::vector<int> tabs_;
    const CodePageTable* codePage_ = nullptr;  // never null after initialise()
    int characterSet_ = 0;  // ESC R
    bool utf8_ = false;     // FS ( C function 48: text in UTF-8

    std::vector<uint8_t> line_;  // areaWidth() x lineHeight_
    int lineHeight_ = 0;
    int cursorX_ = 0;
    int lineAlignment_ = -1;
    int lastLetterX_ = -1;  // where the last code page character is on the line; -1: none

    int barcodeHeight_ = kDefaultBarcodeHeight;
    int moduleWidth_ = kDefaultModuleWidth;
    int hriPosition_ = 0;
    bool hriFontB_ = false;

    int qrModel_ = 2;  // 1, 2, or 3 for micro QR
    int qrModuleSize_ = kDefaultQrModuleSize;
    int qrLevel_ = 0;
    std::string qrData_;

    int pdfColumns_ = 0;  // 0: as the data needs
    int pdfRows_ = 0;
    int pdfModuleWidth_ = kDefaultModuleWidth;
    int pdfRowHeight_ = 3;  // times the module width
    int pdfLevel_ = 1;
    int pdfRatio_ = 0;      // error correction by ratio (tenths), 0: by level
    bool pdfTruncated_ = false;
    std::string pdfData_;

    BufferedGraphics graphics_;
};

}  // namespace tilloro::render
