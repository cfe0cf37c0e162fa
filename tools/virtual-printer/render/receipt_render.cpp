/*
 * Interprets an ESC/POS byte stream and draws the result as a bitmap of the paper, with notes for
 * things that are not drawn and a count of cuts. Printer::run reads byte by byte and hands each
 * command prefix to its handler, which must consume exactly its own parameters, because leftover
 * bytes would print as text. Characters and column images collect in a line buffer that printLine
 * aligns and copies to the paper; raster images, QR codes, barcodes and cuts first flush that line
 * and then draw directly. The read position, the paper row y_ and the current modes are shared by
 * all handlers. The paper grows downwards as it is drawn, up to kMaxPaperLength.
 */
#include "receipt_render.h"

#include <algorithm>
#include <cstdio>

#include "bitmap_font.h"
#include "embedded_fonts.h"
#include "symbols.h"

namespace tilloro::render {

namespace {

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

// A character cell: font A is a 12x24 font as it is; font B draws an 8x16
// font in the 9x17 cell, one dot in from the top.
struct Face {
    const BitmapFont& regular;
    const BitmapFont& bold;
    int cellWidth;
    int cellHeight;
    int glyphX;
    int glyphY;
};

// The faces hold references to the fonts beside them, so a copy of this struct would still refer
// to the original's fonts. It is therefore handed out by reference only.
struct Fonts {
    BitmapFont a{fonts::kFontA.data, fonts::kFontA.size};
    BitmapFont aBold{fonts::kFontABold.data, fonts::kFontABold.size};
    BitmapFont b{fonts::kFontB.data, fonts::kFontB.size};
    BitmapFont bBold{fonts::kFontBBold.data, fonts::kFontBBold.size};
    Face faceA{a, aBold, 12, 24, 0, 0};
    Face faceB{b, bBold, 9, 17, 0, 1};
};

// The fonts are parsed on the first call and shared by later jobs.
const Fonts& loadedFonts() {
    static const Fonts fonts;
    return fonts;
}

// The block elements some code pages have and the console fonts lack.
bool blockElement(char32_t c, int x, int y, int w, int h, bool& dot) {
    switch (c) {
    case 0x2580: dot = y < h / 2; return true;
    case 0x2584: dot = y >= h / 2; return true;
    case 0x2588: dot = true; return true;
    case 0x258C: dot = x < w / 2; return true;
    case 0x2590: dot = x >= w / 2; return true;
    case 0x2591: dot = x % 2 == 0 && y % 2 == 0; return true;
    case 0x2592: dot = (x + y) % 2 == 0; return true;
    case 0x2593: dot = !(x % 2 == 1 && y % 2 == 1); return true;
    default: return false;
    }
}

// A rectangle of dots, 1 for black.
struct Piece {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> dots;

    Piece(int w, int h) : width(w), height(h), dots(static_cast<std::size_t>(w) * h, 0) {}
    // Clips to the piece on all four sides, so callers may pass rectangles that reach over the
    // edge.
    void fill(int x, int y, int w, int h, uint8_t value = 1) {
        for (int row = std::max(0, y); row < std::min(height, y + h); ++row) {
            for (int col = std::max(0, x); col < std::min(width, x + w); ++col) {
                dots[static_cast<std::size_t>(row) * width + col] = value;
            }
        }
    }
};

// Many parameters may be given as a number or as its digit ('0' for 0).
int digit(int n) { return n >= '0' ? n - '0' : n; }

// The defaults are the state after ESC @, and also the plain style of the text beside a barcode.
struct PrintMode {
    bool fontB = false;
    bool emphasis = false;
    int underline = 0;  // dots
    int widthScale = 1;
    int heightScale = 1;
    bool reverse = false;
    int alignment = 0;  // 0 left, 1 centre, 2 right
    int rightSpacing = 0;
};

class Printer {
public:
    // Keeps references to job and out, so both must outlive the printer. A width below 1 becomes
    // 1, which keeps the area and row calculations above zero.
    Printer(const std::string& job, const RenderOptions& options, RenderedJob& out)
        : job_(job), out_(out), paperWidth_(std::max(1, options.paperWidth)) {
        out_.paper.width = paperWidth_;
        initialise();
    }

    void run() {
        while (pos_ < job_.size()) {
            const unsigned char c = next();
            if (c == kLf) printLine(lineSpacing_);
            else if (c == kHt) tab();
            else if (c == kEsc) esc();
            else if (c == kGs) gs();
            else if (c == kFs) fs();
            else if (c == kDle) realTime();
            else if (c >= 0x20) character(c);
            // Other control bytes (CR, NUL, ...) move nothing.
        }
        // A job may end without a line feed, so the pending line is printed here. At least one row
        // is kept even for an empty job, since writePng refuses a paper of height 0.
        if (lineUsed()) printLine(lineSpacing_);
        ensureRows(std::max(y_, 1));
    }

private:
    // ---- reading the job ----------------------------------------------------

    unsigned char next() { return static_cast<unsigned char>(job_[pos_++]); }
    std::size_t remaining() const { return job_.size() - pos_; }

    // The next n parameter bytes, or false (and the end of the job) when
    // the job stops before them.
    bool params(std::size_t n, const unsigned char*& p) {
        // Moving to the end makes run stop, so the bytes of a cut-off command are not printed as
        // text.
        if (remaining() < n) {
            pos_ = job_.size();
            return false;
        }
        p = reinterpret_cast<const unsigned char*>(job_.data()) + pos_;
        pos_ += n;
        return true;
    }
    int param() {
        const unsigned char* p;
        // -1 cannot be a parameter value, so callers test for >= 0 and do nothing when the job has
        // ended.
        return params(1, p) ? p[0] : -1;
    }
    int param16() {
        const unsigned char* p;
        // Low byte first: 40 02 gives 0x0240 = 576.
        return params(2, p) ? p[0] | (p[1] << 8) : -1;
    }
    void skip(std::size_t n) { pos_ += std::min(n, remaining()); }

    void note(const std::string& text) {
        // At most 33 entries: 32 notes and the closing one, which takes the size past both tests.
        if (out_.notes.size() < kMaxNotes) out_.notes.push_back(text);
        else if (out_.notes.size() == kMaxNotes) out_.notes.push_back("(further notes left out)");
    }

    void unknown(const char* prefix, unsigned char command) {
        char text[64];
        // Expects pos_ just after the command byte, so that pos_ - 2 is the prefix. Handlers that
        // have already read parameters step back first; those bytes are then read again by run as
        // ordinary input.
        std::snprintf(text, sizeof text, "unknown command %s 0x%02X at byte %zu", prefix, command, pos_ - 2);
        note(text);
        // A small box with a cross where it was.
        const Face& cell = face();
        Piece box(cell.cellWidth, cell.cellHeight);
        box.fill(1, 1, box.width - 2, 1);
        box.fill(1, box.height - 2, box.width - 2, 1);
        box.fill(1, 1, 1, box.height - 2);
        box.fill(box.width - 2, 1, 1, box.height - 2);
        for (int i = 2; i < box.height - 2; ++i) {
            // Spreads the diagonal over the height of the cell. In a 12x24 cell, row 2 is at
            // column 2 and row 21 at 2 + 19 * 8 / 20 = 9; the second stroke mirrors it.
            const int x = 2 + (i - 2) * (box.width - 4) / (box.height - 4);
            box.fill(x, i, 1, 1);
            box.fill(box.width - 1 - x, i, 1, 1);
        }
        place(std::move(box), true);
    }

    // ---- state --------------------------------------------------------------

    void initialise() {
        mode_ = PrintMode{};
        lineSpacing_ = kDefaultLineSpacing;
        leftMargin_ = 0;
        areaWidth_ = paperWidth_;
        tabs_.clear();
        // Stops are counted in characters, not dots: 8, 16, up to 256.
        for (int i = 1; i <= kMaxTabStops; ++i) tabs_.push_back(i * kDefaultTabColumns);
        codePage_ = CodePage::Pc437;
        barcodeHeight_ = kDefaultBarcodeHeight;
        moduleWidth_ = kDefaultModuleWidth;
        hriPosition_ = 0;
        hriFontB_ = false;
        qrModuleSize_ = kDefaultQrModuleSize;
        qrLevel_ = 0;
        qrData_.clear();
        clearLine();  // ESC @ drops what is not printed yet
    }

    const Face& face() const { return mode_.fontB ? loadedFonts().faceB : loadedFonts().faceA; }
    // A margin beyond the paper still leaves its last column, so the area is at least one dot
    // wide.
    int areaStart() const { return std::min(leftMargin_, paperWidth_ - 1); }
    // On 576-dot paper with a margin of 100 and a set width of 576, the area is 476 dots.
    int areaWidth() const { return std::max(1, std::min(areaWidth_, paperWidth_ - areaStart())); }
    int alignedX(int width, int alignment) const {
        const int room = areaWidth() - width;
        // Something wider than the area starts at its left edge whatever the alignment, and is
        // clipped on the right.
        if (room <= 0 || alignment == 0) return areaStart();
        return areaStart() + (alignment == 1 ? room / 2 : room);
    }

    // ---- the paper ----------------------------------------------------------

    void ensureRows(int rows) {
        rows = std::min(rows, kMaxPaperLength);
        if (rows <= out_.paper.height) return;
        out_.paper.dots.resize(static_cast<std::size_t>(rows) * paperWidth_, 0);
        out_.paper.height = rows;
    }
    void dot(int x, int y, uint8_t value = 1) {
        // Dots off the paper are dropped, including those below the maximum length.
        if (x < 0 || x >= paperWidth_ || y < 0 || y >= kMaxPaperLength) return;
        ensureRows(y + 1);
        out_.paper.dots[static_cast<std::size_t>(y) * paperWidth_ + x] = value;
    }
    void advance(int dots) {
        // Feeding only moves down; at the maximum length y_ stays there and later output is lost.
        y_ = std::min(kMaxPaperLength, y_ + std::max(0, dots));
        ensureRows(y_);
    }
    // Draws a piece onto the paper, clipped to the print area.
    void blit(const Piece& p, int x0, int y0) {
        // The right limit is the print area, but on the left only the paper edge clips. x0 may be
        // negative, as it can be for text wider than its barcode; the loop then starts at the
        // first visible column.
        const int right = std::min(paperWidth_, areaStart() + areaWidth());
        const int rows = std::min(p.height, kMaxPaperLength - y0);
        if (rows <= 0) return;
        ensureRows(y0 + rows);
        for (int y = 0; y < rows; ++y) {
            for (int x = std::max(0, -x0); x < p.width && x0 + x < right; ++x) {
                if (p.dots[static_cast<std::size_t>(y) * p.width + x]) dot(x0 + x, y0 + y);
            }
        }
    }

    // ---- the line being built -----------------------------------------------

    bool lineUsed() const { return cursorX_ > 0 || lineHeight_ > 0; }
    void clearLine() {
        line_.clear();
        lineHeight_ = 0;
        cursorX_ = 0;
        // -1 means not fixed yet. The first piece or tab fixes the alignment, so a later ESC a in
        // the same line counts from the next line on.
        lineAlignment_ = -1;
    }

    // Puts a piece at the cursor. Text that does not fit starts a new line;
    // an image is cut at the end of the print area.
    void place(Piece p, bool wraps) {
        const int width = areaWidth();
        // On a 576-dot area, 48 characters of 12 dots fit and the 49th wraps. An empty line is not
        // flushed, so a piece wider than the whole area is cut rather than preceded by a blank
        // line.
        if (wraps && cursorX_ + p.width > width && lineUsed()) printLine(lineSpacing_);
        if (lineAlignment_ < 0) lineAlignment_ = mode_.alignment;
        if (p.height > lineHeight_) {  // taller: the line grows upwards
            // Existing rows move to the bottom of the taller buffer: when a 48-dot character joins
            // a 24-dot line, the old rows start at row 24 and the baseline stays common.
            std::vector<uint8_t> grown(static_cast<std::size_t>(width) * p.height, 0);
            std::copy(line_.begin(), line_.end(),
                      grown.begin() + static_cast<std::ptrdiff_t>(width) * (p.height - lineHeight_));
            line_.swap(grown);
            lineHeight_ = p.height;
        }
        const int top = lineHeight_ - p.height;  // pieces stand on the bottom of the line
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width && cursorX_ + x < width; ++x) {
                const uint8_t d = p.dots[static_cast<std::size_t>(y) * p.width + x];
                // Only black dots are written, so pieces placed over each other after the cursor
                // moved back add up.
                if (d) line_[static_cast<std::size_t>(top + y) * width + cursorX_ + x] = 1;
            }
        }
        cursorX_ = std::min(width, cursorX_ + p.width);
    }

    // Prints the line (if any) and feeds the paper by at least feed dots.
    void printLine(int feed) {
        if (!lineUsed()) {
            advance(feed);
            return;
        }
        const int width = areaWidth();
        const int used = std::min(cursorX_, width);
        // Aligns by the cursor position rather than the full buffer width. The fallback to the
        // current mode is for a line where only the cursor was moved.
        const int x0 = alignedX(used, lineAlignment_ < 0 ? mode_.alignment : lineAlignment_);
        Piece rows(width, lineHeight_);
        // The buffer has the shape of the piece because areaWidth() cannot change while the line
        // is used; GS L and GS W are ignored then.
        rows.dots.swap(line_);
        blit(rows, x0, y_);
        // Saved first, because clearLine sets it to zero.
        const int height = lineHeight_;
        clearLine();
        advance(std::max(feed, height));
    }

    // Before a picture of its own (raster image, QR code, barcode).
    void finishLine() {
        if (lineUsed()) printLine(lineSpacing_);
    }

    // ---- text ---------------------------------------------------------------

    Piece glyph(unsigned char byte, const PrintMode& m) const {
        const Face& f = m.fontB ? loadedFonts().faceB : loadedFonts().faceA;
        const BitmapFont& font = m.emphasis ? f.bold : f.regular;
        const int cellWidth = f.cellWidth + m.rightSpacing;
        Piece p(cellWidth * m.widthScale, f.cellHeight * m.heightScale);
        const char32_t c = toUnicode(codePage_, byte);
        int g = font.glyphFor(c);
        bool block = false;
        bool blockDot = false;
        // Only the return value matters here, so a 1x1 cell is enough to ask whether the character
        // is a block element.
        if (g < 0) block = blockElement(c, 0, 0, 1, 1, blockDot);
        if (g < 0 && !block) g = font.glyphFor(U'?');
        for (int y = 0; y < f.cellHeight; ++y) {
            for (int x = 0; x < cellWidth; ++x) {
                bool on = false;
                if (block) blockElement(c, x, y, f.cellWidth, f.cellHeight, on);
                else on = font.dot(g, x - f.glyphX, y - f.glyphY);
                // Reverse flips every dot of the cell, the right spacing included, so neighbouring
                // reversed characters form an unbroken bar.
                if (on != m.reverse) p.fill(x * m.widthScale, y * m.heightScale, m.widthScale, m.heightScale);
            }
        }
        // Drawn last, over the glyph. Its thickness is in paper dots and does not grow with the
        // height scale; in reverse it is white.
        if (m.underline > 0) p.fill(0, p.height - m.underline, p.width, m.underline, m.reverse ? 0 : 1);
        return p;
    }

    void character(unsigned char byte) { place(glyph(byte, mode_), true); }

    void tab() {
        // Stops follow the current character width. In font A without spacing the first default
        // stop is 8 * 12 = 96 dots, or 192 in double width.
        const int column = (face().cellWidth + mode_.rightSpacing) * mode_.widthScale;
        for (int stop : tabs_) {
            const int x = stop * column;
            // Only a stop strictly to the right counts, so a tab at 96 goes on to 192.
            if (x <= cursorX_) continue;
            if (x < areaWidth()) {
                if (lineAlignment_ < 0) lineAlignment_ = mode_.alignment;
                cursorX_ = x;
            }
            return;  // past the print area: ignored
        }
    }

    void setTabs() {
        tabs_.clear();
        int previous = 0;
        // Reads up to 33 bytes, so that the closing NUL after 32 stops is consumed as well.
        for (int i = 0; i <= kMaxTabStops && pos_ < job_.size(); ++i) {
            const int n = next();
            if (n == 0) return;
            // Stops must ascend; others are read but not kept. The bytes 8 16 12 24 0 leave 8, 16
            // and 24.
            if (n > previous && i < kMaxTabStops) tabs_.push_back(n);
            previous = std::max(previous, n);
        }
    }

    // Sets all five fields at once, so a clear bit switches its style off. Alignment, reverse and
    // spacing are kept. Example: 0x30 gives font A in double width and height, without emphasis or
    // underline.
    void printMode(int n) {
        mode_.fontB = n & 0x01;
        mode_.emphasis = n & 0x08;
        mode_.heightScale = (n & 0x10) ? 2 : 1;
        mode_.widthScale = (n & 0x20) ? 2 : 1;
        mode_.underline = (n & 0x80) ? 1 : 0;
    }

    // ---- images -------------------------------------------------------------

    // ESC * m nL nH: one line of 8 or 24 dots high columns.
    void columnImage() {
        const int m = param();
        const int columns = param16();
        if (columns < 0) return;
        if (m != 0 && m != 1 && m != 32 && m != 33) {
            pos_ -= 3;  // the bytes after ESC * are not an image header after all
            unknown("ESC", '*');
            return;
        }
        // Both kinds end up 24 paper dots high: 8 dots tripled or 24 dots as they are. Modes 0 and
        // 32 also double each column's width.
        const int bytesPerColumn = m >= 32 ? 3 : 1;
        const int scaleX = (m == 0 || m == 32) ? 2 : 1;
        const int scaleY = m < 32 ? 3 : 1;
        const std::size_t wanted = static_cast<std::size_t>(columns) * bytesPerColumn;
        const std::size_t have = std::min(wanted, remaining());
        // Whole columns only, and no more than reach the end of the area. The division rounds up
        // so that a doubled column may be cut in half: 5 dots left at scale 2 draw 3 columns.
        const int drawn = std::min(static_cast<int>(have / bytesPerColumn),
                                   (areaWidth() - cursorX_ + scaleX - 1) / scaleX);
        const unsigned char* data = reinterpret_cast<const unsigned char*>(job_.data()) + pos_;
        // Skips all the data, including columns that are not drawn, since the rest would otherwise
        // print as text.
        skip(have);
        if (drawn <= 0) return;
        Piece p(drawn * scaleX, bytesPerColumn * 8 * scaleY);
        for (int c = 0; c < drawn; ++c) {
            for (int k = 0; k < bytesPerColumn * 8; ++k) {
                // The top bit of the first byte is the uppermost dot of the column.
                if (data[c * bytesPerColumn + k / 8] & (0x80 >> (k % 8))) {
                    p.fill(c * scaleX, k * scaleY, scaleX, scaleY);
                }
            }
        }
        place(std::move(p), false);
    }

    // GS v 0 m xL xH yL yH: a raster image, printed at once.
    void rasterImage() {
        const unsigned char* p;
        if (!params(6, p)) return;
        if (p[0] != '0' && p[0] != 0) {
            pos_ -= 6;
            unknown("GS", 'v');
            return;
        }
        const int m = p[1] & 0x03;  // 0..3 or '0'..'3'
        const int scaleX = (m & 1) ? 2 : 1;
        const int scaleY = (m & 2) ? 2 : 1;
        const std::size_t bytesPerRow = p[2] | (p[3] << 8);
        const std::size_t rows = p[4] | (p[5] << 8);
        const std::size_t have = std::min(bytesPerRow * rows, remaining());
        const unsigned char* data = reinterpret_cast<const unsigned char*>(job_.data()) + pos_;
        skip(have);
        if (bytesPerRow == 0) return;
        finishLine();
        // The cap only keeps the value within an int. Anything that wide starts at the left edge
        // of the area anyway.
        const int width = static_cast<int>(std::min<std::size_t>(bytesPerRow * 8 * scaleX, 1u << 20));
        const int x0 = alignedX(width, mode_.alignment);
        const int right = areaStart() + areaWidth();
        const std::size_t fullRows = (have + bytesPerRow - 1) / bytesPerRow;  // a cut-off last row too
        // Rows go straight to the paper and y_ advances after each one, so a tall image needs no
        // buffer. Drawing stops at the maximum length, with the data already skipped.
        for (std::size_t row = 0; row < fullRows && y_ < kMaxPaperLength; ++row) {
            for (std::size_t b = 0; b < bytesPerRow && row * bytesPerRow + b < have; ++b) {
                const int bx = x0 + static_cast<int>(b) * 8 * scaleX;
                if (bx >= right) break;
                const unsigned char bits = data[row * bytesPerRow + b];
                for (int bit = 0; bit < 8; ++bit) {
                    if (!(bits & (0x80 >> bit))) continue;
                    for (int sy = 0; sy < scaleY; ++sy) {
                        for (int sx = 0; sx < scaleX; ++sx) {
                            const int x = bx + bit * scaleX + sx;
                            if (x < right) dot(x, y_ + sy);
                        }
                    }
                }
            }
            advance(scaleY);
        }
    }

    // ---- QR codes and barcodes ----------------------------------------------

    // GS ( k pL pH cn fn ...: only QR codes (cn 49) are drawn.
    void symbol() {
        // The length counts everything after it, cn and fn included. The whole block is consumed
        // before it is examined, so an unhandled function leaves nothing behind.
        const int length = param16();
        if (length < 0) return;
        const std::size_t have = std::min<std::size_t>(length, remaining());
        const std::string body = job_.substr(pos_, have);
        skip(have);
        if (body.size() < 2 || body[0] != '1') return;
        const int argument = body.size() > 2 ? static_cast<unsigned char>(body[2]) : -1;
        switch (body[1]) {
        case 'C':  // module size
            if (argument >= 1 && argument <= 16) qrModuleSize_ = argument;
            break;
        case 'E':  // error correction level
            if (argument >= '0' && argument <= '3') qrLevel_ = argument - '0';
            break;
        case 'P':  // store the data
            // The data starts after cn, fn and one more byte. It stays stored after printing, so a
            // further print function repeats the same code, until ESC @ clears it.
            qrData_ = body.size() > 3 ? body.substr(3) : std::string();
            break;
        case 'Q':  // print it
            printQr();
            break;
        default:  // model, size request, ...
            break;
        }
    }

    void printQr() {
        const ModuleGrid grid = encodeQr(qrData_, qrLevel_);
        // Returns before finishLine, so a code that cannot be drawn leaves the current line open.
        if (grid.width == 0) {
            note("QR code: nothing stored, or data it cannot hold");
            return;
        }
        finishLine();
        const int size = grid.width * qrModuleSize_;
        const int x0 = alignedX(size, mode_.alignment);
        Piece p(size, size);
        for (int y = 0; y < grid.height; ++y) {
            for (int x = 0; x < grid.width; ++x) {
                if (grid.at(x, y)) p.fill(x * qrModuleSize_, y * qrModuleSize_, qrModuleSize_, qrModuleSize_);
            }
        }
        blit(p, x0, y_);
        advance(size);
    }

    // GS k m d1..dk NUL, or GS k m n d1..dn.
    void barcode() {
        const int m = param();
        if (m < 0) return;
        std::string data;
        // Types 0 to 6 end at a NUL; types 65 to 73 carry a length byte, so their data may contain
        // NUL.
        if (m <= 6) {
            const std::size_t end = job_.find('\0', pos_);
            if (end == std::string::npos) {  // cut off before its end
                pos_ = job_.size();
                return;
            }
            data = job_.substr(pos_, end - pos_);
            pos_ = end + 1;
        } else if (m >= 65 && m <= 73) {
            const int n = param();
            if (n < 0 || remaining() < static_cast<std::size_t>(n)) {
                pos_ = job_.size();
                return;
            }
            data = job_.substr(pos_, n);
            skip(n);
        } else {
            // Without a known type the form of the data is unknown too, so only the type byte is
            // given back and nothing is skipped.
            pos_ -= 1;
            unknown("GS", 'k');
            return;
        }
        constexpr Barcode kTypes[] = {Barcode::UpcA, Barcode::UpcE,    Barcode::Ean13,  Barcode::Ean8,
                                      Barcode::Code39, Barcode::Itf,   Barcode::Codabar, Barcode::Code93,
                                      Barcode::Code128};
        // Both numberings share the table: 4 and 69 (69 - 65 = 4) are Code39. The last two entries
        // can be reached only by 72 and 73.
        const Barcode type = kTypes[m <= 6 ? m : m - 65];
        const BarcodeRow row = encodeBarcode(type, data);
        if (row.bars.empty()) {
            note("barcode: data the symbology cannot hold: " + data);
            return;
        }
        finishLine();
        const int width = static_cast<int>(row.bars.size()) * moduleWidth_;
        const int x0 = alignedX(width, mode_.alignment);
        // Bit 0 puts the text above the bars and bit 1 below, so 3 prints it on both sides.
        if (hriPosition_ & 1) {
            hriText(row.text, x0, width);
            advance(kHriGap);
        }
        Piece bars(width, barcodeHeight_);
        for (std::size_t i = 0; i < row.bars.size(); ++i) {
            if (row.bars[i]) bars.fill(static_cast<int>(i) * moduleWidth_, 0, moduleWidth_, barcodeHeight_);
        }
        blit(bars, x0, y_);
        advance(barcodeHeight_);
        if (hriPosition_ & 2) {
            advance(kHriGap);
            hriText(row.text, x0, width);
        }
    }

    // The human-readable text, centred on the bars.
    void hriText(const std::string& text, int barsX, int barsWidth) {
        PrintMode plain;
        plain.fontB = hriFontB_;
        const Face& f = plain.fontB ? loadedFonts().faceB : loadedFonts().faceA;
        const int width = static_cast<int>(text.size()) * f.cellWidth;
        // 13 characters of font A are 156 dots wide; under 285 dots of bars they start (285 - 156)
        // / 2 = 64 dots in. Longer text than bars gives a negative offset.
        int x = barsX + (barsWidth - width) / 2;
        for (unsigned char c : text) {
            blit(glyph(c, plain), x, y_);
            x += f.cellWidth;
        }
        advance(f.cellHeight);
    }

    // ---- cuts ---------------------------------------------------------------

    void cut(bool full, int feed) {
        // The pending line belongs above the cut, so it is printed before the feed.
        finishLine();
        advance(feed);
        // Full: long dashes across; partial: short ones, the middle left whole.
        const int dash = full ? 12 : 4;
        const int middle = paperWidth_ / 2;
        for (int x = 0; x < paperWidth_; ++x) {
            // Even-numbered dashes are drawn. For a full cut, columns 0 to 11 are black, 12 to 23
            // blank, and so on.
            if ((x / dash) % 2 != 0) continue;
            if (!full && x > middle - 24 && x < middle + 24) continue;
            dot(x, y_);
            dot(x, y_ + 1);
        }
        // Moves past the two rows of the line and the gap, so the next output starts clear of the
        // cut.
        advance(2 + kCutLineGap);
        ++out_.cuts;
    }

    // GS V m [n]
    void cutCommand() {
        const int m = param();
        if (m < 0) return;
        // The first four values cut at once; the others take one more byte, the feed in dots
        // before the cut. If that byte is missing nothing is cut.
        switch (m) {
        case 0: case '0': cut(true, 0); break;
        case 1: case '1': cut(false, 0); break;
        case 65: case 97: case 103: {
            const int n = param();
            if (n >= 0) cut(true, n);
            break;
        }
        case 66: case 98: case 104: {
            const int n = param();
            if (n >= 0) cut(false, n);
            break;
        }
        default:
            pos_ -= 1;
            unknown("GS", 'V');
        }
    }

    // ---- command sets -------------------------------------------------------

    void esc() {
        // A prefix as the last byte of the job has no command and is dropped.
        if (pos_ >= job_.size()) return;
        const unsigned char command = next();
        int n = 0;
        switch (command) {
        case '@': initialise(); break;
        case '!': if ((n = param()) >= 0) printMode(n); break;
        case '-': if ((n = param()) >= 0 && digit(n) <= 2) mode_.underline = digit(n); break;
        case 'E': case 'G': if ((n = param()) >= 0) mode_.emphasis = n & 1; break;
        case 'M': if ((n = param()) >= 0) mode_.fontB = digit(n) == 1; break;
        case 'a': if ((n = param()) >= 0 && digit(n) <= 2) mode_.alignment = digit(n); break;
        case '2': lineSpacing_ = kDefaultLineSpacing; break;
        case '3': if ((n = param()) >= 0) lineSpacing_ = n; break;
        case ' ': if ((n = param()) >= 0) mode_.rightSpacing = n; break;
        // Feeds n lines in one step: 3 lines at the default spacing are 90 dots, with the pending
        // line printed at their top.
        case 'd': if ((n = param()) >= 0) printLine(n * lineSpacing_); break;
        case 'J': if ((n = param()) >= 0) printLine(n); break;
        case 'D': setTabs(); break;
        case 't':
            if ((n = param()) >= 0 && !codePageFor(n, codePage_)) {
                note("code page " + std::to_string(n) + " is not known; printing in PC437");
                codePage_ = CodePage::Pc437;
            }
            break;
        case '$':
            // A position outside the print area is ignored and the cursor stays. Moving left is
            // allowed and overprints.
            if ((n = param16()) >= 0 && n < areaWidth()) cursorX_ = n;
            break;
        case '\\':
            if ((n = param16()) >= 0) {
                // The offset is signed 16-bit: F4 FF reads as 0xFFF4 and moves 12 dots to the
                // left.
                const int x = cursorX_ + static_cast<int16_t>(n);
                if (x >= 0 && x < areaWidth()) cursorX_ = x;
            }
            break;
        case '*': columnImage(); break;
        case 'p': {
            const unsigned char* p;
            if (params(3, p)) note("drawer kick-out pulse on pin " + std::string((p[0] & 1) ? "5" : "2"));
            break;
        }
        case 'i': cut(true, 0); break;
        case 'm': cut(false, 0); break;
        case '&': {  // user-defined characters: skipped, not drawn
            const unsigned char* p;
            if (!params(3, p)) break;
            // Each character has its own width byte followed by its columns: 3 bytes per column
            // and a width of 12 skip 36 bytes. The loop tests for the end of the job because
            // next() does not.
            for (int c = p[1]; c <= p[2] && pos_ < job_.size(); ++c) skip(static_cast<std::size_t>(p[0]) * next());
            break;
        }
        case 'c': skip(2); break;
        case 'W': skip(8); break;
        case '(': { const int len = param16(); if (len >= 0) skip(len); break; }
        case '%': case '=': case '?': case 'R': case 'T': case 'U': case 'V': case 'e':
        case 'r': case 'u': case '{': case 'n':
            skip(1);  // upside-down, rotation, peripheral and status: not drawn
            break;
        case 'L': case 'S': case 'v': case 0x0C: break;
        default: unknown("ESC", command);
        }
    }

    void gs() {
        if (pos_ >= job_.size()) return;
        const unsigned char command = next();
        int n = 0;
        switch (command) {
        case '!':
            if ((n = param()) >= 0) {
                // Bits 4 to 6 hold the width and bits 0 to 2 the height, each less one: 0x11
                // doubles both, and 0x07 is normal width at eight times the height.
                mode_.widthScale = ((n >> 4) & 0x07) + 1;
                mode_.heightScale = (n & 0x07) + 1;
            }
            break;
        case 'B': if ((n = param()) >= 0) mode_.reverse = n & 1; break;
        // Ignored while a line is being built, because the line buffer is laid out in rows of
        // areaWidth() dots and a new width would shift them.
        case 'L': if ((n = param16()) >= 0 && !lineUsed()) leftMargin_ = n; break;
        case 'W': if ((n = param16()) >= 0 && !lineUsed()) areaWidth_ = n; break;
        case 'V': cutCommand(); break;
        case 'v': rasterImage(); break;
        case '(': {
            if (pos_ >= job_.size()) break;
            const unsigned char function = next();
            if (function == 'k') {
                symbol();
            } else {
                const int len = param16();
                if (len >= 0) skip(len);
                if (function == 'L') note("graphics data (GS ( L) is not drawn");
            }
            break;
        }
        case '8': {  // GS 8 L p1..p4: long graphics data, not drawn
            const unsigned char* p;
            if (params(5, p)) skip(p[1] | (p[2] << 8) | (static_cast<std::size_t>(p[3]) << 16));
            break;
        }
        case '*': {
            const unsigned char* p;
            // The image is given in units of 8x8 dots, which take 8 bytes each: 10 by 4 skips 320
            // bytes.
            if (params(2, p)) skip(static_cast<std::size_t>(p[0]) * p[1] * 8);
            break;
        }
        case 'k': barcode(); break;
        case 'h': if ((n = param()) >= 1) barcodeHeight_ = n; break;
        // Values out of range keep the previous setting.
        case 'w': if ((n = param()) >= 1 && n <= 6) moduleWidth_ = n; break;
        case 'H': if ((n = param()) >= 0 && digit(n) <= 3) hriPosition_ = digit(n); break;
        case 'f': if ((n = param()) >= 0) hriFontB_ = digit(n) == 1; break;
        case '$': case '\\': case 'P': skip(2); break;
        case '^': skip(3); break;
        case '/': case 'I': case 'a': case 'b': case 'r': case 'j': case 'T': case 'E': skip(1); break;
        case ':': case 'c': break;
        default: unknown("GS", command);
        }
    }

    void fs() {
        if (pos_ >= job_.size()) return;
        const unsigned char command = next();
        switch (command) {
        case 'p': {
            const unsigned char* p;
            if (params(2, p)) note("stored (NV) image " + std::to_string(p[0]) + " is not drawn");
            break;
        }
        // Commands without effect here still need their parameters skipped, as a byte of 0x20 or
        // more would come out as a character.
        case '!': case '-': case 'C': case 'W': skip(1); break;
        case 'S': skip(2); break;
        case '2': skip(74); break;
        case '&': case '.': break;
        default: unknown("FS", command);
        }
    }

    // DLE EOT n, DLE ENQ n, DLE DC4 fn ...: answered by the printer, never printed.
    void realTime() {
        if (pos_ >= job_.size()) return;
        // Only looks at the byte. If it is no known real-time command it stays unread, and run
        // treats it as normal input.
        const unsigned char command = static_cast<unsigned char>(job_[pos_]);
        if (command == 0x04 || command == 0x05) {
            skip(2);
        } else if (command == 0x14) {
            ++pos_;
            const int fn = param();
            if (fn == 1) {
                const unsigned char* p;
                if (params(2, p)) note("drawer kick-out pulse on pin " + std::string((p[0] & 1) ? "5" : "2"));
            } else {
                // The number of parameters depends on fn. At the end of the job fn is -1 and the
                // skip moves nothing.
                skip(fn == 7 ? 1 : fn == 8 ? 7 : 2);
            }
        }
        // A DLE on its own is just a control byte.
    }

    const std::string& job_;
    RenderedJob& out_;
    const int paperWidth_;
    std::size_t pos_ = 0;
    // The top row of the next output, from 0 to kMaxPaperLength.
    int y_ = 0;

    PrintMode mode_;
    int lineSpacing_ = kDefaultLineSpacing;
    int leftMargin_ = 0;
    int areaWidth_ = 0;
    std::vector<int> tabs_;
    CodePage codePage_ = CodePage::Pc437;

    std::vector<uint8_t> line_;  // areaWidth() x lineHeight_
    int lineHeight_ = 0;
    int cursorX_ = 0;
    int lineAlignment_ = -1;

    int barcodeHeight_ = kDefaultBarcodeHeight;
    int moduleWidth_ = kDefaultModuleWidth;
    int hriPosition_ = 0;
    bool hriFontB_ = false;
    int qrModuleSize_ = kDefaultQrModuleSize;
    int qrLevel_ = 0;
    std::string qrData_;
};

}  // namespace

// The printer only borrows job and out, and is gone before out is returned.
RenderedJob renderJob(const std::string& job, const RenderOptions& options) {
    RenderedJob out;
    Printer(job, options, out).run();
    return out;
}

}  // namespace tilloro::render
