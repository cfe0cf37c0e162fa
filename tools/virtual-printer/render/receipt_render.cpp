#include "receipt_render.h"

#include <cstdio>

#include "printer.h"

namespace tilloro::render {

Piece markedBox(int width, int height) {
    Piece box(width, height);
    box.fill(1, 1, box.width - 2, 1);
    box.fill(1, box.height - 2, box.width - 2, 1);
    box.fill(1, 1, 1, box.height - 2);
    box.fill(box.width - 2, 1, 1, box.height - 2);
    for (int i = 2; i < box.height - 2; ++i) {
        const int x = 2 + (i - 2) * (box.width - 4) / std::max(1, box.height - 4);
        box.fill(x, i, 1, 1);
        box.fill(box.width - 1 - x, i, 1, 1);
    }
    return box;
}

Printer::Printer(const std::string& job, const RenderOptions& options, RenderedJob& out)
    : job_(job), out_(out), options_(options), paperWidth_(std::max(1, options.paperWidth)) {
    out_.paper.width = paperWidth_;
    initialise();
}

void Printer::run() {
    while (pos_ < job_.size()) {
        if (paperFull()) {  // nothing more can land on the paper
            char text[128];
            std::snprintf(text, sizeof text,
                          "the paper limit (%d dots) is reached at byte %zu: the last %zu bytes are not read",
                          kMaxPaperLength, pos_, remaining());
            note(text);
            out_.paperEnded = true;
            return;
        }
        const unsigned char c = next();
        if (c == kLf) printLine(lineSpacing_);
        else if (c == kHt) tab();
        else if (c == kEsc) esc();
        else if (c == kGs) gs();
        else if (c == kFs) fs();
        else if (c == kDle) realTime();
        else if (utf8_ && c >= 0x80) utf8Character(c);
        else if (kanji_.on && doubleByteLengthAt(c) > 1) doubleByte(c);
        else if (c >= 0x20) character(c);
        // Other control bytes (CR, NUL, ...) move nothing.
    }
    if (lineUsed()) printLine(lineSpacing_);
    ensureRows(std::max(y_, 1));
}

// ---- reading the job --------------------------------------------------------

// The next n parameter bytes, or false (and the end of the job) when the
// job stops before them.
bool Printer::params(std::size_t n, const unsigned char*& p) {
    if (remaining() < n) {
        pos_ = job_.size();
        return false;
    }
    p = at();
    pos_ += n;
    return true;
}

int Printer::param() {
    const unsigned char* p;
    return params(1, p) ? p[0] : -1;
}

int Printer::param16() {
    const unsigned char* p;
    return params(2, p) ? p[0] | (p[1] << 8) : -1;
}

// A length of lengthBytes little-endian bytes and the body it counts. A
// body the job cuts off is what there is, and noted; false when even the
// length is missing.
bool Printer::lengthPrefixed(std::size_t lengthBytes, std::string& body) {
    const std::size_t start = pos_;
    const unsigned char* p;
    if (!params(lengthBytes, p)) return false;
    std::size_t length = 0;
    for (std::size_t i = lengthBytes; i-- > 0;) length = (length << 8) | p[i];
    const std::size_t have = std::min(length, remaining());
    body = job_.substr(pos_, have);
    skip(have);
    if (have < length) {
        char text[128];
        std::snprintf(text, sizeof text, "a command at byte %zu announces %zu bytes; the job ends after %zu",
                      start, length, have);
        note(text);
    }
    return true;
}

void Printer::note(const std::string& text) {
    if (out_.notes.size() < kMaxNotes) out_.notes.push_back(text);
    else if (out_.notes.size() == kMaxNotes) out_.notes.push_back("(further notes left out)");
}

// For what may come once a character: said once per job.
void Printer::noteOnce(const std::string& text) {
    if (noted_.insert(text).second) note(text);
}

void Printer::unknown(const char* prefix, unsigned char command) {
    char text[64];
    std::snprintf(text, sizeof text, "unknown command %s 0x%02X at byte %zu", prefix, command, pos_ - 2);
    note(text);
    // Its length is not known, so what follows may be its parameters: a
    // box with a cross where it was tells the picture is not the print.
    const Face& cell = face();
    place(markedBox(cell.cellWidth, cell.cellHeight), true);
}

// A command whose length the job gave: skipped whole, nothing drawn.
void Printer::unknownSkipped(const std::string& command, std::size_t start, std::size_t length) {
    char text[160];
    std::snprintf(text, sizeof text, "%s at byte %zu (%zu bytes) is not drawn", command.c_str(), start, length);
    note(text);
}

// ---- state ------------------------------------------------------------------

void Printer::initialise() {
    mode_ = PrintMode{};
    kanji_ = KanjiMode{};
    lineSpacing_ = kDefaultLineSpacing;
    leftMargin_ = 0;
    areaWidth_ = paperWidth_;
    tabs_.clear();
    for (int i = 1; i <= kMaxTabStops; ++i) tabs_.push_back(i * kDefaultTabColumns);
    codePage_ = codePageTable(0);
    characterSet_ = 0;
    utf8_ = false;
    barcodeHeight_ = kDefaultBarcodeHeight;
    moduleWidth_ = kDefaultModuleWidth;
    hriPosition_ = 0;
    hriFontB_ = false;
    qrModel_ = 2;
    qrModuleSize_ = kDefaultQrModuleSize;
    qrLevel_ = 0;
    qrData_.clear();
    pdfColumns_ = pdfRows_ = pdfRatio_ = 0;
    pdfModuleWidth_ = kDefaultModuleWidth;
    pdfRowHeight_ = 3;
    pdfLevel_ = 1;
    pdfTruncated_ = false;
    pdfData_.clear();
    graphics_ = BufferedGraphics{};
    clearLine();  // ESC @ drops what is not printed yet
}

const Face& Printer::face() const { return faceFor(mode_.fontB); }

int Printer::alignedX(int width, int alignment) const {
    const int room = areaWidth() - width;
    if (room <= 0 || alignment == 0) return areaStart();
    return areaStart() + (alignment == 1 ? room / 2 : room);
}

// ---- the paper --------------------------------------------------------------

void Printer::ensureRows(int rows) {
    rows = std::min(rows, kMaxPaperLength);
    if (rows <= out_.paper.height) return;
    out_.paper.dots.resize(static_cast<std::size_t>(rows) * paperWidth_, 0);
    out_.paper.height = rows;
}

void Printer::dot(int x, int y, uint8_t value) {
    if (x < 0 || x >= paperWidth_ || y < 0 || y >= kMaxPaperLength) return;
    ensureRows(y + 1);
    out_.paper.dots[static_cast<std::size_t>(y) * paperWidth_ + x] = value;
}

void Printer::advance(int dots) {
    y_ = std::min(kMaxPaperLength, y_ + std::max(0, dots));
    ensureRows(y_);
}

// Draws a piece onto the paper, clipped to the print area.
void Printer::blit(const Piece& p, int x0, int y0) {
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

// ---- the line being built ---------------------------------------------------

void Printer::clearLine() {
    line_.clear();
    lineHeight_ = 0;
    cursorX_ = 0;
    lineAlignment_ = -1;
    lastLetterX_ = -1;
}

// Puts a piece at the cursor. Text that does not fit starts a new line; an
// image is cut at the end of the print area.
void Printer::place(Piece p, bool wraps) {
    const int width = areaWidth();
    if (wraps && cursorX_ + p.width > width && lineUsed()) printLine(lineSpacing_);
    ++out_.drawn;
    lastLetterX_ = -1;  // a mark after this piece has no letter to go with
    if (lineAlignment_ < 0) lineAlignment_ = mode_.alignment;
    if (p.height > lineHeight_) {  // taller: the line grows upwards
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
            if (d) line_[static_cast<std::size_t>(top + y) * width + cursorX_ + x] = 1;
        }
    }
    cursorX_ = std::min(width, cursorX_ + p.width);
}

// Prints the line (if any) and feeds the paper by at least feed dots.
void Printer::printLine(int feed) {
    if (!lineUsed()) {
        advance(feed);
        return;
    }
    const int width = areaWidth();
    const int used = std::min(cursorX_, width);
    const int x0 = alignedX(used, lineAlignment_ < 0 ? mode_.alignment : lineAlignment_);
    Piece rows(width, lineHeight_);
    rows.dots.swap(line_);
    if (mode_.upsideDown) {  // the line as aligned, turned 180 degrees in the print area
        Piece turned(width, lineHeight_);
        const int shift = x0 - areaStart();
        for (int y = 0; y < rows.height; ++y)
            for (int x = 0; x + shift < width && x < width; ++x)
                if (rows.dots[static_cast<std::size_t>(y) * width + x])
                    turned.fill(width - 1 - (x + shift), rows.height - 1 - y, 1, 1);
        blit(turned, areaStart(), y_);
    } else {
        blit(rows, x0, y_);
    }
    const int height = lineHeight_;
    clearLine();
    advance(std::max(feed, height));
}

Piece turnedInCell(const Piece& cell) {
    // Turned clockwise the pattern is height x width; each dot of the cell
    // takes the turned pattern's dot at the same place, scaled.
    Piece out(cell.width, cell.height);
    for (int y = 0; y < cell.height; ++y) {
        for (int x = 0; x < cell.width; ++x) {
            const int tx = x * cell.height / cell.width, ty = y * cell.width / cell.height;
            // (tx, ty) of the turned pattern is (ty, height - 1 - tx) of the cell.
            if (cell.dots[static_cast<std::size_t>(cell.height - 1 - tx) * cell.width + ty]) out.fill(x, y, 1, 1);
        }
    }
    return out;
}

// ---- cuts -------------------------------------------------------------------

void Printer::cut(bool full, int feed) {
    finishLine();
    advance(feed);
    // Full: long dashes across; partial: short ones, the middle left whole.
    const int dash = full ? 12 : 4;
    const int middle = paperWidth_ / 2;
    for (int x = 0; x < paperWidth_; ++x) {
        if ((x / dash) % 2 != 0) continue;
        if (!full && x > middle - 24 && x < middle + 24) continue;
        dot(x, y_);
        dot(x, y_ + 1);
    }
    advance(2 + kCutLineGap);
    ++out_.cuts;
}

// GS V m [n]
void Printer::cutCommand() {
    const int m = param();
    if (m < 0) return;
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

// ---- command sets -----------------------------------------------------------

void Printer::esc() {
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
    case 'd': if ((n = param()) >= 0) printLine(n * lineSpacing_); break;
    case 'J': if ((n = param()) >= 0) printLine(n); break;
    case 'D': setTabs(); break;
    case 't': if ((n = param()) >= 0) selectCodePage(n); break;
    case 'R': if ((n = param()) >= 0) selectCharacterSet(n); break;
    case '$':
        if ((n = param16()) >= 0 && n < areaWidth()) cursorX_ = n;
        break;
    case '\\':
        if ((n = param16()) >= 0) {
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
        for (int c = p[1]; c <= p[2] && pos_ < job_.size(); ++c) skip(static_cast<std::size_t>(p[0]) * next());
        break;
    }
    case 'c': skip(2); break;
    case 'W': skip(8); break;
    case '(': skipParenthesised("ESC"); break;
    case 'V': if ((n = param()) >= 0) mode_.turned = digit(n) == 1 || digit(n) == 2; break;
    case '{':  // taken at the start of a line
        if ((n = param()) >= 0 && !lineUsed()) mode_.upsideDown = n & 1;
        break;
    case '%': case '=': case '?': case 'T': case 'U': case 'e':
    case 'r': case 'u': case 'n': case '4':
        skip(1);  // peripheral, status and italic (ESC 4): not drawn
        break;
    case 'L': case 'S': case 'v': case 0x0C: break;
    default: unknown("ESC", command);
    }
}

// The function byte and the body of a "ESC/FS/GS ( fn pL pH ..." command;
// false when the job ends first.
bool Printer::parenthesised(std::size_t& start, unsigned char& function, std::string& body) {
    start = pos_ - 2;
    if (pos_ >= job_.size()) return false;
    function = next();
    return lengthPrefixed(2, body);
}

// ESC ( fn: none of them prints anything the renderer draws.
void Printer::skipParenthesised(const char* prefix) {
    std::size_t start = 0;
    unsigned char function = 0;
    std::string body;
    if (parenthesised(start, function, body)) {
        unknownSkipped(std::string(prefix) + " ( " + static_cast<char>(function), start, body.size());
    }
}

void Printer::gs() {
    if (pos_ >= job_.size()) return;
    const unsigned char command = next();
    int n = 0;
    switch (command) {
    case '!':
        if ((n = param()) >= 0) {
            mode_.widthScale = kanji_.widthScale = ((n >> 4) & 0x07) + 1;
            mode_.heightScale = kanji_.heightScale = (n & 0x07) + 1;
        }
        break;
    case 'B': if ((n = param()) >= 0) mode_.reverse = n & 1; break;
    case 'L': if ((n = param16()) >= 0 && !lineUsed()) leftMargin_ = n; break;
    case 'W': if ((n = param16()) >= 0 && !lineUsed()) areaWidth_ = n; break;
    case 'V': cutCommand(); break;
    case 'v': rasterImage(); break;
    case '(': gsParenthesis(); break;
    case '8': {  // GS 8 L / GS 8 K p1..p4: the long forms of GS ( L and GS ( K
        const std::size_t start = pos_ - 2;
        if (pos_ >= job_.size()) break;
        const unsigned char function = next();
        std::string body;
        const std::string name = std::string("GS 8 ") + static_cast<char>(function);
        if (function != 'L' && function != 'K') {
            pos_ -= 1;
            unknown("GS", '8');
        } else if (lengthPrefixed(4, body)) {
            if (function == 'L') graphics(name, body);
            else unknownSkipped(name, start, body.size());
        }
        break;
    }
    case '*': {
        const unsigned char* p;
        if (params(2, p)) {
            skip(static_cast<std::size_t>(p[0]) * p[1] * 8);
            note("downloaded bit image (GS *) is stored, not drawn");
        }
        break;
    }
    case '/': if ((n = param()) >= 0) note("downloaded bit image (GS /) is not drawn"); break;
    case 'k': barcode(); break;
    case 'h': if ((n = param()) >= 1) barcodeHeight_ = n; break;
    case 'w': if ((n = param()) >= 1 && n <= 6) moduleWidth_ = n; break;
    case 'H': if ((n = param()) >= 0 && digit(n) <= 3) hriPosition_ = digit(n); break;
    case 'f': if ((n = param()) >= 0) hriFontB_ = digit(n) == 1; break;
    case '$': case '\\': case 'P': skip(2); break;
    case '^': skip(3); break;
    case 'I': case 'a': case 'b': case 'r': case 'j': case 'T': case 'E': skip(1); break;
    case ':': case 'c': break;
    default: unknown("GS", command);
    }
}

// GS ( fn pL pH ...: symbols and graphics are drawn; the rest (response
// requests such as GS ( H, set-up, customising, page mode) is skipped by
// its length and noted.
void Printer::gsParenthesis() {
    std::size_t start = 0;
    unsigned char function = 0;
    std::string body;
    if (!parenthesised(start, function, body)) return;
    const std::string name = std::string("GS ( ") + static_cast<char>(function);
    if (function == 'k') symbol(body);
    else if (function == 'L') graphics(name, body);
    else if (function == 'H') unknownSkipped(name + " (a request the printer answers)", start, body.size());
    else unknownSkipped(name, start, body.size());
}

void Printer::fs() {
    if (pos_ >= job_.size()) return;
    const unsigned char command = next();
    switch (command) {
    case 'p': {
        const unsigned char* p;
        if (params(2, p)) note("stored (NV) image " + std::to_string(p[0]) + " is not drawn");
        break;
    }
    case '(': {  // FS ( C function 48 picks UTF-8 or single bytes, FS ( A the kanji font; the rest is not drawn
        std::size_t start = 0;
        unsigned char function = 0;
        std::string body;
        if (!parenthesised(start, function, body)) break;
        if (function == 'C' && body.size() == 2 && body[0] == '0' && digit(static_cast<unsigned char>(body[1])) >= 1 &&
            digit(static_cast<unsigned char>(body[1])) <= 2) {
            utf8_ = digit(static_cast<unsigned char>(body[1])) == 2;
        } else if (function == 'A') {
            kanjiStyle(body, start);
        } else {
            unknownSkipped(std::string("FS ( ") + static_cast<char>(function), start, body.size());
        }
        break;
    }
    case '!': case '&': case '.': case '-': case 'C': case 'W': case 'S': kanjiCommand(command); break;
    case '2': skip(74); note("user-defined kanji (FS 2) are not drawn"); break;
    case 'q': {  // FS q n [xL xH yL yH d...]...: NV images stored, not drawn
        const int n = param();
        for (int i = 0; i < n && pos_ < job_.size(); ++i) {
            const unsigned char* p;
            if (params(4, p)) skip(static_cast<std::size_t>(p[0] | (p[1] << 8)) * (p[2] | (p[3] << 8)) * 8);
        }
        if (n >= 0) note("NV images stored with FS q are not drawn");
        break;
    }
    default: unknown("FS", command);
    }
}

// DLE EOT n, DLE ENQ n, DLE DC4 fn ...: answered by the printer, never printed.
void Printer::realTime() {
    if (pos_ >= job_.size()) return;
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
            skip(fn == 7 ? 1 : fn == 8 ? 7 : 2);
        }
    }
    // A DLE on its own is just a control byte.
}

// The printer only borrows job and out, and is gone before out is returned.
RenderedJob renderJob(const std::string& job, const RenderOptions& options) {
    RenderedJob out;
    Printer(job, options, out).run();
    return out;
}

}  // namespace tilloro::render
