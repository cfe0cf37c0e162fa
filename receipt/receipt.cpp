// The receipt: text laid out at the printer's characters per line and
// encoded in its code pages, styles, tables, images, symbols and the
// paper handling commands, gathered as bytes.
#include <algorithm>
#include <cstdio>
#include <set>

#include "TilloroReceipt.h"
#include "code_pages.h"
#include "file_read.h"
#include "image.h"
#include "symbol_room.h"
#include "symbols.h"
#include "table.h"
#include "text_draw.h"

using namespace tilloro::receipt;

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;  // a byte of invalid UTF-8
constexpr size_t kMaxNotes = 100;
constexpr int kDefaultLineSpacing = 30;  // dots: the printer's ESC 2, 1/6 inch

[[noreturn]] void bad(const std::string& why) { throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, why); }

void checkRange(const char* what, int value, int low, int high) {
    if (value < low || value > high)
        bad(std::string(what) + " " + std::to_string(value) + " is out of range " + std::to_string(low) + ".." +
            std::to_string(high));
}

// UTF-8 to code points; each byte of a malformed sequence (overlong,
// surrogate, above U+10FFFF, cut off) becomes kInvalid.
std::u32string decodeUtf8(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        bool ok = length > 0 && i + length <= s.size();
        for (int k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            ok = (next & 0xC0) == 0x80;
            c = c << 6 | (next & 0x3F);
        }
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && c >= kLeast[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        out += ok ? c : kInvalid;
        i += ok ? static_cast<size_t>(length) : 1;
    }
    return out;
}

std::string describe(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

}  // namespace

namespace tilloro::receipt {

// The cells of the printer's line s takes (East Asian Width).
size_t cellsIn(const std::u32string& s) {
    size_t n = 0;
    for (char32_t c : s) n += static_cast<size_t>(cellsOf(c));
    return n;
}

// Words of s in lines: the first at most first cells, the others at most
// width. Spaces where a line breaks are dropped (those at the end are kept
// when they fit: more text may follow on the line); a word longer than
// width is cut, after the marks that go with its last character. Each
// character of s is copied once: the time is linear in the length, however
// long the words.
std::vector<std::u32string> wrap(const std::u32string& s, size_t first, size_t width) {
    std::vector<std::u32string> lines(1);
    size_t used = 0;  // cells of the last line
    auto room = [&] {
        const size_t line = lines.size() == 1 ? first : width;
        return line > used ? line - used : 0;
    };
    auto add = [&](size_t from, size_t count, size_t cells) {
        lines.back().append(s, from, count);
        used += cells;
    };
    auto next = [&] {
        lines.emplace_back();
        used = 0;
    };
    auto cells = [&](size_t at) { return static_cast<size_t>(cellsOf(s[at])); };
    size_t spaceFrom = 0, spaces = 0;  // the spaces before the next word (a cell each), if it fits
    for (size_t i = 0; i < s.size();) {
        size_t j = i;
        const bool space = s[i] == U' ';
        while (j < s.size() && (s[j] == U' ') == space) ++j;
        const size_t from = i;
        i = j;
        if (space) {
            spaceFrom = from;
            spaces = j - from;
            continue;
        }
        size_t left = 0;  // cells of the word not yet placed
        for (size_t k = from; k < j; ++k) left += cells(k);
        // A word that does not fit starts a line, unless it is too long
        // for any line and this one is empty.
        const bool shortFirst = lines.size() == 1 && first < width;
        if (spaces + left <= room()) {
            add(spaceFrom, spaces, spaces);
        } else if (!lines.back().empty() || shortFirst) {
            next();
        } else {
            const size_t n = std::min(spaces, room());
            add(spaceFrom, n, n);
        }
        spaces = 0;
        size_t at = from;
        while (left > room()) {
            const size_t r = room();
            size_t take = 0, taken = 0;
            while (at + take < j && taken + cells(at + take) <= r) taken += cells(at + take++);
            // A character wider than any line goes on one of its own.
            if (take == 0 && lines.back().empty()) taken = cells(at + take++);
            while (at + take < j && cells(at + take) == 0) ++take;
            add(at, take, taken);
            at += take;
            left -= taken;
            next();
        }
        add(at, j - at, left);
    }
    const size_t n = std::min(spaces, room());
    add(spaceFrom, n, n);
    return lines;
}

}  // namespace tilloro::receipt

struct TilloroReceipt::State {
    TilloroReceiptProfile profile;
    std::vector<std::string> notes;
    PageChooser pages;
    KanjiMode kanji;                   // the printer's kanji mode, where the profile has one
    std::string bytes;
    std::set<char32_t> replaced;       // characters already noted
    char32_t replacement = U'?';
    int page = 0;                      // the printer's code page now
    int width = 1, height = 1, font = 0;
    int lineSpacing = -1, leftMargin = 0;
    int emphasis = 0, underline = 0, reverse = 0, align = TL_ALIGN_LEFT;
    int usedDots = 0;                  // of the line being filled
    std::vector<TilloroColumn> columns;
    // The table: its lines, whether its box is open (its top printed),
    // a rule asked for before the next row, the column lines of the last
    // row, a row being given cell by cell, and the cell styles printed.
    int tableLine = TL_LINE_NONE;
    bool tableBox = false, tableOpen = false, ruleAsked = false;
    std::vector<bool> lastEdges;
    std::vector<TableCell> givenCells;
    int cellPrinted[3] = {0, 0, 0};
    // Images: grey levels raised to gamma, the threshold method's level.
    double gamma = 1.0;
    int threshold = 128;
    // ESC { and ESC V.
    int upsideDown = 0, turned = 0;

    // A line with a character no page has is drawn, the whole line: the
    // text put on it so far as text (and where its bytes are), or, once it
    // is drawn, its pieces, made an image when the line ends.
    struct TextRun {
        DrawnPiece piece;
        size_t begin, end;
    };
    std::vector<TextRun> lineText;
    int lineStartPage = 0;
    bool lineStartKanji = false;
    bool drawing = false;
    bool laidOut = false;              // a table row or leftRight line: placed already
    std::vector<DrawnPiece> drawnLine;
    std::vector<int> drawnBars;        // a table's column lines on it (dots), drawn here
    int drawnBarStyle = TL_LINE_SINGLE;
    std::unique_ptr<TextDrawer> drawer_;
    long drawnCharacters = 0;
    size_t drawnNote = 0;              // its note's index + 1; 0: none yet
    SymbolRoom symbolRoom;             // the space left around symbols (symbol_room.cpp)

    explicit State(const TilloroReceiptProfile& p)
        : profile(p), pages(p.codePages, notes), kanji(p.kanji, notes) {
        initialize();
    }

    void note(const std::string& text) {
        if (notes.size() < kMaxNotes) notes.push_back(text);
    }
    void noteOnce(const std::string& text) {
        if (std::find(notes.begin(), notes.end(), text) == notes.end()) note(text);
    }

    void initialize() {
        bytes += "\x1b\x40";
        bytes += kanji.afterInitialize();
        kanji.on = lineStartKanji = false;
        page = lineStartPage = 0;
        font = leftMargin = usedDots = 0;
        emphasis = underline = reverse = 0;
        align = TL_ALIGN_LEFT;
        width = height = 1;
        lineSpacing = -1;
        upsideDown = turned = 0;
        // ESC @ clears a line not ended, drawn or not.
        lineText.clear();
        drawnLine.clear();
        drawnBars.clear();
        drawing = laidOut = false;
        symbolRoom = SymbolRoom();
    }

    TextDrawer& drawer() {
        if (!drawer_) drawer_.reset(new TextDrawer(profile.fonts, notes));
        return *drawer_;
    }

    int cellWidth() const { return profile.paperWidth / (font ? profile.columnsB : profile.columnsA); }
    int charDots() const { return cellWidth() * width; }
    int lineDots() const {
        const int fontColumns = font ? profile.columnsB : profile.columnsA;
        return std::min(fontColumns * cellWidth(), profile.paperWidth - leftMargin);
    }
    int columnsPerLine() const { return std::max(1, lineDots() / charDots()); }
    size_t room() const { return static_cast<size_t>(std::max(0, (lineDots() - usedDots) / charDots())); }

    void endLine() {
        if (usedDots > 0) newline();
    }
    void newline() {
        if (drawing) {
            endDrawnLine();
        } else {
            bytes += '\n';
        }
        usedDots = 0;
        lineText.clear();
        lineStartPage = page;
        lineStartKanji = kanji.on;
    }

    void noteReplaced(char32_t c) {
        if (replaced.insert(c).second)
            note(c == kInvalid ? std::string("invalid UTF-8 replaced")
                               : "character " + describe(c) + " is in none of the printer's code pages; replaced");
    }

    // True for a character of the printer's double-byte font: in kanji
    // mode it takes two cells of font A.
    bool inKanjiFont(char32_t c) const { return font == 0 && cellsOf(c) == 2 && kanji.has(c); }

    // One character in the printer's pages or its kanji mode, or the
    // replacement.
    void put(char32_t c) {
        if (inKanjiFont(c)) {
            kanji.put(c, bytes);
            usedDots += charDots() * 2;
            return;
        }
        int target = page;
        unsigned char byte = 0;
        int pad = 0;
        if (c == kInvalid || !pages.find(c, page, target, byte)) {
            noteReplaced(c);
            pad = cellsOf(c) - 1;  // spaces for the cells the character takes
            if (!pages.find(replacement, page, target, byte)) {
                target = page;
                byte = '?';
            }
        }
        if (target != page || byte >= 0x80) kanji.leave(bytes);
        if (target != page) {
            bytes += std::string("\x1b\x74", 2) + static_cast<char>(target);
            page = target;
        }
        bytes += static_cast<char>(byte);
        if (pad > 0) bytes.append(static_cast<size_t>(pad), ' ');
        usedDots += charDots() * std::max(1, cellsOf(c));
    }

    // A line's text, as text when the printer's pages have all of it or
    // drawn, with the text already on the line, when they lack a character
    // a font has.
    void put(const std::u32string& s) {
        if (mustDraw(s)) return draw({piece(s, usedDots, cellsIn(s), TL_ALIGN_LEFT)}, false);
        lineText.push_back({piece(s, usedDots, cellsIn(s), TL_ALIGN_LEFT), bytes.size(), 0});
        for (char32_t c : s) put(c);
        lineText.back().end = bytes.size();
    }

    // A character a page has that the printer would print wrong: a mark
    // in a cell of its own, unless it is a Thai mark and the printer puts
    // those in their letters' cells; a right-to-left letter.
    bool printsWrong(char32_t c) const {
        const bool thai = c >= 0x0E00 && c <= 0x0E7F;
        return TextDrawer::printerCannotPrint(c) && !(thai && profile.thaiMarksCombined);
    }

    // True when s goes on a drawn line: the line is drawn already, or s
    // has a character a font has that the printer cannot print (no page
    // has it, or the printer would print it wrong).
    bool mustDraw(const std::u32string& s) {
        if (drawing) return true;
        int target = 0;
        unsigned char byte = 0;
        for (char32_t c : s)
            if ((c < 0x20 || c > 0x7E) && c != kInvalid &&
                ((!pages.find(c, page, target, byte) && !inKanjiFont(c)) || printsWrong(c)) && drawer().canDraw(c))
                return true;
        return false;
    }

    DrawnPiece piece(const std::u32string& s, int x, size_t cellCount, int pieceAlign) const {
        DrawStyle st;
        st.emphasis = emphasis != 0;
        st.underline = underline;
        st.reverse = reverse != 0;
        st.width = width;
        st.height = height;
        st.cellWidth = cellWidth();
        st.cellHeight = font ? cellWidth() * 17 / 9 : cellWidth() * 2;
        return DrawnPiece{s, x, static_cast<int>(cellCount) * charDots(), pieceAlign, st};
    }

    // Pieces of the line being drawn; the text already on it is taken back
    // from the bytes and drawn with them.
    void draw(std::vector<DrawnPiece> pieces, bool placed) {
        if (!drawing) {
            drawing = true;
            for (auto run = lineText.rbegin(); run != lineText.rend(); ++run) {
                bytes.erase(run->begin, run->end - run->begin);
                pieces.insert(pieces.begin(), run->piece);
            }
            lineText.clear();
            page = lineStartPage;  // the code page and kanji mode changes went with the text
            kanji.on = lineStartKanji;
        }
        laidOut = laidOut || placed;
        for (DrawnPiece& p : pieces) {
            for (char32_t& c : p.text) {
                int target = 0;
                unsigned char byte = 0;
                if (c == U' ') continue;
                ++drawnCharacters;
                if (c == kInvalid || (!drawer().canDraw(c) && !pages.find(c, page, target, byte))) {
                    noteReplaced(c);
                    c = replacement;
                }
            }
            usedDots = std::max(usedDots, p.x + p.widthDots);
            drawnLine.push_back(std::move(p));
        }
        // One note for the receipt, counting up.
        if (drawnNote == 0 && notes.size() < kMaxNotes) {
            notes.emplace_back();
            drawnNote = notes.size();
        }
        if (drawnNote > 0)
            notes[drawnNote - 1] = std::to_string(drawnCharacters) +
                                   " characters drawn as images rather than printed: their lines have characters "
                                   "the printer cannot print as text (none of its code pages has them, or it would "
                                   "print them unjoined, left to right or with their marks in cells of their own)";
    }

    // The drawn line as an image at the printer's line pitch, aligned as
    // the printer aligns text; right-to-left text where the alignment is
    // left is aligned right, unless placed in columns.
    void endDrawnLine() {
        const int line = lineDots();
        int cellBottom = 0;
        std::u32string all;
        for (const DrawnPiece& p : drawnLine) {
            cellBottom = std::max(cellBottom, p.style.cellHeight * p.style.height);
            all += p.text;
        }
        int lineAlign = align;
        if (lineAlign == TL_ALIGN_LEFT && !laidOut && TextDrawer::rightToLeft(all)) lineAlign = TL_ALIGN_RIGHT;
        const int spare = std::max(0, line - usedDots);
        const int shift = lineAlign == TL_ALIGN_RIGHT ? spare : lineAlign == TL_ALIGN_CENTER ? spare / 2 : 0;
        for (DrawnPiece& p : drawnLine) p.x += shift;
        const int pitch = std::max(lineSpacing < 0 ? kDefaultLineSpacing : lineSpacing, cellBottom);
        drawing = laidOut = false;
        Bitmap drawn = drawer().drawLine(drawnLine, line, pitch, cellBottom);
        for (const int x : drawnBars) verticalLine(drawn, x + shift, 0, drawn.height, drawnBarStyle);
        drawnBars.clear();
        // The printer turns its text lines, not images: a drawn line is turned here.
        if (turned) noteOnce("drawn text is not turned 90 degrees (ESC V turns only the printer's characters)");
        imageCommands(upsideDown ? turnedHalfway(drawn) : drawn);
        drawnLine.clear();
    }

    void text(const std::u32string& s) {
        size_t start = 0;
        for (;;) {
            const size_t end = s.find(U'\n', start);
            const std::u32string part = s.substr(start, end == std::u32string::npos ? end : end - start);
            const std::vector<std::u32string> lines = wrap(part, room(), static_cast<size_t>(columnsPerLine()));
            for (size_t i = 0; i < lines.size(); ++i) {
                if (i > 0) newline();
                put(lines[i]);
            }
            if (end == std::u32string::npos) return;
            newline();
            start = end + 1;
        }
    }

    // The styles that are one command with the value as its parameter.
    struct SimpleStyle {
        int id;
        const char* name;
        int high;           // values 0..high
        const char* command;
    };

    void style(int which, int value) {
        static constexpr SimpleStyle kSimple[] = {
            {TL_STYLE_EMPHASIS, "emphasis", 1, "\x1b\x45"}, {TL_STYLE_UNDERLINE, "underline", 2, "\x1b\x2d"},
            {TL_STYLE_REVERSE, "reverse", 1, "\x1d\x42"},   {TL_STYLE_FONT, "font", 1, "\x1b\x4d"},
            {TL_STYLE_ALIGN, "alignment", 2, "\x1b\x61"}};
        for (const SimpleStyle& s : kSimple) {
            if (s.id != which) continue;
            checkRange(s.name, value, 0, s.high);
            if (which == TL_STYLE_ALIGN) endLine();  // the printer aligns whole lines
            // A new font's cells follow the dots used so far on the line.
            if (which == TL_STYLE_FONT) font = value;
            // Kept for the lines that are drawn.
            if (which == TL_STYLE_EMPHASIS) emphasis = value;
            if (which == TL_STYLE_UNDERLINE) underline = value;
            // Kanji mode has an underline of its own (FS -).
            if (which == TL_STYLE_UNDERLINE && kanji.used()) bytes += std::string("\x1c\x2d", 2) + static_cast<char>(value);
            if (which == TL_STYLE_REVERSE) reverse = value;
            if (which == TL_STYLE_ALIGN) align = value;
            bytes += std::string(s.command) + static_cast<char>(value);
            return;
        }
        switch (which) {
        case TL_STYLE_WIDTH:
        case TL_STYLE_HEIGHT:
            checkRange(which == TL_STYLE_WIDTH ? "width" : "height", value, 1, 8);
            (which == TL_STYLE_WIDTH ? width : height) = value;
            bytes += std::string("\x1d\x21", 2) + static_cast<char>((width - 1) << 4 | (height - 1));
            break;
        case TL_STYLE_LINE_SPACING:
            checkRange("line spacing", value, -1, 255);
            lineSpacing = value;
            bytes += value < 0 ? std::string("\x1b\x32", 2) : std::string("\x1b\x33", 2) + static_cast<char>(value);
            break;
        case TL_STYLE_SYMBOL_SPACING:
            checkRange("symbol spacing", value, 0, 1);
            symbolRoom.on = value != 0;
            break;
        case TL_STYLE_UPSIDE_DOWN:
        case TL_STYLE_TURNED: {
            const bool upside = which == TL_STYLE_UPSIDE_DOWN;
            checkRange(upside ? "upside-down" : "turned", value, 0, 1);
            if (!(upside ? profile.upsideDown : profile.turned)) {
                if (value) noteOnce(upside ? "the printer prints no upside-down text (ESC {); printed upright"
                                           : "the printer turns no text (ESC V); printed upright");
                break;
            }
            if (upside) endLine();  // the printer turns whole lines
            (upside ? upsideDown : turned) = value;
            bytes += std::string(upside ? "\x1b\x7b" : "\x1b\x56") + static_cast<char>(value);
            break;
        }
        case TL_STYLE_LEFT_MARGIN:
            checkRange("left margin", value, 0, profile.paperWidth - 64);
            endLine();  // the printer takes a margin at the start of a line
            leftMargin = value;
            bytes += std::string("\x1d\x4c", 2) + static_cast<char>(value & 0xFF) + static_cast<char>(value >> 8);
            break;
        default:
            bad("unknown style " + std::to_string(which));
        }
    }

    // ---- tables ----

    TableLayout tableLayout() const {
        return TableLayout(columns, tableLine, tableBox, static_cast<size_t>(columnsPerLine()));
    }

    // The row's lines, after the box's top or the rule asked for, joined
    // to this row's column lines. Checked before anything goes out.
    void row(const std::vector<TableCell>& cells) {
        const TableLayout layout = tableLayout();
        const std::vector<TableLine> lines = layout.row(cells, ellipsis());
        const std::vector<bool> edges = layout.edges(cells);
        endLine();
        if (layout.box() && !tableOpen) tableRuleLine(layout, {}, edges);
        else if (ruleAsked) tableRuleLine(layout, lastEdges, edges);
        tableOpen = layout.box();
        ruleAsked = false;
        lastEdges = edges;
        for (const TableLine& line : lines) tableTextLine(line);
    }

    void tableEnd() {
        if (!tableOpen && !ruleAsked) return;
        const TableLayout layout = tableLayout();
        endLine();
        if (tableOpen || !lastEdges.empty()) tableRuleLine(layout, lastEdges, {});
        tableOpen = ruleAsked = false;
        lastEdges.clear();
    }

    // "…" where a page has it, else "...".
    std::u32string ellipsis() const {
        int target = 0;
        unsigned char byte = 0;
        return pages.find(U'\u2026', page, target, byte) ? std::u32string(U"\u2026") : std::u32string(U"...");
    }

    bool printable(char32_t c) const {
        int target = 0;
        unsigned char byte = 0;
        return pages.find(c, page, target, byte);
    }

    // One printed line of a row: the cells' text padded to their columns,
    // each in its cell's styles, and the column lines. Drawn, as pieces in
    // their columns with the lines drawn between, when a cell has text the
    // printer cannot print or no page has the lines (then "|" where no
    // text can be drawn).
    void tableTextLine(const TableLine& line) {
        // The line as runs of one style each (one run for a plain row).
        struct Run {
            std::u32string text;
            int style;
        };
        std::vector<Run> runs;
        auto add = [&runs](size_t spaces, const std::u32string* text, int style) {
            if (spaces == 0 && (!text || text->empty())) return;
            if (runs.empty() || runs.back().style != style) runs.push_back({std::u32string(), style});
            runs.back().text.append(spaces, U' ');
            if (text) runs.back().text += *text;
        };
        const std::u32string bar(U"|");
        bool unprintableLines = false;
        auto textOf = [&](const TableSegment& s) -> const std::u32string& {
            return s.border && !printable(s.text[0]) ? bar : s.text;
        };
        size_t at = 0;
        for (const TableSegment& s : line) {
            unprintableLines = unprintableLines || (s.border && !printable(s.text[0]));
            const std::u32string& text = textOf(s);
            const size_t used = cellsIn(text);
            const size_t space = s.width > used ? s.width - used : 0;
            const size_t before = s.align == TL_ALIGN_RIGHT ? space : s.align == TL_ALIGN_CENTER ? space / 2 : 0;
            add(s.at - at + before, nullptr, 0);
            add(0, &text, s.style);
            add(space - before, nullptr, 0);
            at = s.at + s.width;
        }
        // Plain spaces at the end print nothing.
        while (!runs.empty() && runs.back().style == 0) {
            std::u32string& t = runs.back().text;
            while (!t.empty() && t.back() == U' ') t.pop_back();
            if (!t.empty()) break;
            runs.pop_back();
        }
        std::u32string all;
        for (const Run& r : runs) all += r.text;
        // Column lines no page has are drawn, with the line, where text can be drawn.
        if (mustDraw(all) || (unprintableLines && drawer().canDraw(U'0'))) {
            std::vector<DrawnPiece> pieces;
            for (const TableSegment& s : line) {
                if (s.border) drawnBars.push_back(barX(static_cast<int>(s.at)));
                else pieces.push_back(cellPiece(s.text, static_cast<int>(s.at) * charDots(), s.width, s.align, s.style));
            }
            draw(std::move(pieces), true);
            drawnBarStyle = tableLine;
        } else {
            cellPrinted[0] = emphasis, cellPrinted[1] = underline, cellPrinted[2] = reverse;
            for (const Run& r : runs) {
                cellStyle(r.style);
                put(r.text);
            }
            cellStyle(0);
        }
        newline();
    }

    // The printer's styles for a cell's TL_CELL_... bits on top of the
    // receipt's (0: the receipt's again).
    void cellStyle(int style) {
        const int want[3] = {emphasis | (style & TL_CELL_EMPHASIS ? 1 : 0),
                             style & TL_CELL_UNDERLINE ? std::max(1, underline) : underline,
                             reverse | (style & TL_CELL_REVERSE ? 1 : 0)};
        static const char* const kCommands[3] = {"\x1b\x45", "\x1b\x2d", "\x1d\x42"};
        for (int i = 0; i < 3; ++i) {
            if (want[i] == cellPrinted[i]) continue;
            bytes += std::string(kCommands[i]) + static_cast<char>(want[i]);
            cellPrinted[i] = want[i];
        }
    }

    DrawnPiece cellPiece(const std::u32string& s, int x, size_t cellCount, int pieceAlign, int style) const {
        DrawnPiece p = piece(s, x, cellCount, pieceAlign);
        p.style.emphasis = p.style.emphasis || (style & TL_CELL_EMPHASIS);
        if (style & TL_CELL_UNDERLINE) p.style.underline = std::max(1, p.style.underline);
        p.style.reverse = p.style.reverse || (style & TL_CELL_REVERSE);
        return p;
    }

    // A line across the table: box drawing text where the pages have it,
    // else an image line with the joins drawn.
    void tableRuleLine(const TableLayout& layout, const std::vector<bool>& above, const std::vector<bool>& below) {
        const std::u32string text = layout.rule(above, below);
        if (std::all_of(text.begin(), text.end(), [this](char32_t c) { return printable(c); })) {
            put(text);
            newline();
            return;
        }
        const int dots = charDots();
        Bitmap b = ruleBitmap(static_cast<int>(layout.width()) * dots, layout.line());
        const size_t last = columns.size();
        for (size_t e = 0; e <= last; ++e) {
            const bool up = !above.empty() && above[e], down = !below.empty() && below[e];
            const int middle = b.height / 2;
            verticalLine(b, barX(static_cast<int>(layout.edgeAt(e))), up ? 0 : middle, down ? b.height : middle,
                         TL_LINE_SINGLE);
        }
        // A box's corners: the line ends where the sides are.
        if (layout.box()) {
            Bitmap trimmed = b;
            std::fill(trimmed.bits.begin(), trimmed.bits.end(), 0);
            const int left = barX(0), right = barX(static_cast<int>(layout.edgeAt(last))) + 2;
            for (int y = 0; y < b.height; ++y)
                for (int x = left; x < std::min(right, b.width); ++x)
                    if (b.black(x, y)) trimmed.set(x, y);
            b = trimmed;
        }
        bitmap(b);
    }

    // Where a column line in cell at is drawn: two dots about the cell's middle.
    int barX(int at) const { return at * charDots() + charDots() / 2 - 1; }

    // A column line at x, rows [top, bottom) of b: two dots, or two lines of one for double.
    static void verticalLine(Bitmap& b, int x, int top, int bottom, int style) {
        const std::vector<int> xs = style == TL_LINE_DOUBLE ? std::vector<int>{x - 2, x + 3} : std::vector<int>{x, x + 1};
        for (int y = std::max(0, top); y < std::min(bottom, b.height); ++y)
            for (const int dx : xs)
                if (dx >= 0 && dx < b.width) b.set(dx, y);
    }

    // A solid line (single or double) dots wide, one text line high.
    Bitmap ruleBitmap(int dots, int style) const {
        Bitmap line;
        line.width = dots;
        line.height = std::max(lineSpacing < 0 ? kDefaultLineSpacing : lineSpacing, 24);
        line.bits.assign(static_cast<size_t>(line.bytesPerRow()) * line.height, 0);
        for (const int y : style == TL_LINE_DOUBLE ? std::vector<int>{9, 10, 14, 15} : std::vector<int>{11, 12})
            for (int x = 0; x < line.width; ++x) line.set(x, y);
        return line;
    }

    // A solid rule: box drawing text where a page has it, else an image line.
    void solidRule(int style) {
        endLine();
        const char32_t c = boxCharacter(style, false, false, true, true);
        int target = page;
        unsigned char byte = 0;
        if (!pages.find(c, page, target, byte)) return bitmap(ruleBitmap(lineDots(), style));
        // The line ends here: no later text can make it a drawn one.
        if (target != page) bytes += std::string("\x1b\x74", 2) + static_cast<char>(target);
        page = target;
        bytes.append(static_cast<size_t>(columnsPerLine()), static_cast<char>(byte));
        usedDots = lineDots();
        newline();
    }

    void leftRight(const std::string& left, const std::string& right, const std::string& fill) {
        endLine();
        const std::u32string fillText = decodeUtf8(fill);
        if (fillText.size() != 1) bad("the fill is one character");
        const size_t total = static_cast<size_t>(columnsPerLine());
        const std::u32string r = decodeUtf8(right);
        std::vector<std::u32string> lines = wrap(decodeUtf8(left), total, total);
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            put(lines[i]);
            newline();
        }
        std::u32string last = lines.back();
        if (cellsIn(last) + cellsIn(r) + 1 > total) {  // the right part on a line of its own
            put(last);
            newline();
            last.clear();
        }
        size_t gap = total > cellsIn(last) + cellsIn(r) ? total - cellsIn(last) - cellsIn(r) : 0;
        std::u32string between(gap / static_cast<size_t>(std::max(1, cellsOf(fillText[0]))), fillText[0]);
        // "Total ...... 7.40": a space either side of a visible fill.
        if (fillText[0] != U' ' && gap >= 3 && !last.empty()) between.front() = between.back() = U' ';
        const std::u32string whole = last + between + r;
        if (mustDraw(whole)) {
            const int dots = charDots();
            draw({piece(last, 0, cellsIn(last), TL_ALIGN_LEFT),
                  piece(between, static_cast<int>(cellsIn(last)) * dots, gap, TL_ALIGN_LEFT),
                  piece(r, static_cast<int>(cellsIn(last) + gap) * dots, cellsIn(r), TL_ALIGN_RIGHT)},
                 true);
        } else {
            put(whole);
        }
        newline();
    }

    // An image on lines of its own, in the profile's form.
    void image(const GreyImage& grey, int width, int dither) {
        checkRange("dither", dither, 0, 3);
        const int printable = profile.paperWidth - leftMargin;
        checkRange("image width", width, 0, kMaxImageSide);
        int target = width == 0 ? std::min(grey.width, printable) : width;
        if (target > printable) {
            note("the image is scaled to the printable width of " + std::to_string(printable) + " dots");
            target = printable;
        }
        // Checked before scaling: a narrow image made wide grows long too.
        if (static_cast<long long>(grey.height) * target / grey.width > kMaxImageSide)
            bad("the scaled image would be over " + std::to_string(kMaxImageSide) + " dots long");
        bitmap(toBitmap(withGamma(scaleTo(grey, target), gamma), dither, threshold));
    }

    void bitmap(const Bitmap& b) {
        endLine();
        imageCommands(b);
    }

    void imageCommands(const Bitmap& b) {
        switch (profile.imageForm) {
        case TilloroImageForm::Raster: bytes += rasterCommands(b, profile.bandBytes); break;
        case TilloroImageForm::Column: bytes += columnCommands(b, false); break;
        case TilloroImageForm::Column8: bytes += columnCommands(b, true); break;
        case TilloroImageForm::Graphics: bytes += graphicsCommands(b, profile.bandBytes); break;
        }
        // The column form ends by restoring the default line spacing.
        if (lineSpacing >= 0 && (profile.imageForm == TilloroImageForm::Column ||
                                 profile.imageForm == TilloroImageForm::Column8))
            bytes += std::string("\x1b\x33", 2) + static_cast<char>(lineSpacing);
    }

    // Refuses a symbol wider than the line (with the quiet zones it keeps
    // beside it), whether the printer draws it or it is drawn here as an
    // image.
    void checkSymbolWidth(int dots, int quietDots, const std::string& what) const {
        const int printable = profile.paperWidth - leftMargin;
        const int needed = dots + 2 * quietDots;
        if (needed > printable)
            bad("the " + what + " is " + std::to_string(dots) + " dots wide" +
                (quietDots > 0 ? ", " + std::to_string(needed) + " with its quiet zones" : std::string()) +
                "; the line has " + std::to_string(printable) + " (smaller modules or less data may fit)");
    }

    // A symbol on lines of its own with the room around it: commands the
    // printer draws, or (printerLacks named) an image drawn here, whose
    // quiet zones are in the image already.
    void symbol(const std::string& commands, const Bitmap* image, const SymbolSpace& space,
                const std::string& printerLacks) {
        endLine();
        bytes += symbolRoom.before(space, bytes);
        if (image) {
            note("the printer draws no " + printerLacks + "; printed as an image");
            imageCommands(*image);
        } else {
            bytes += symbolRoom.beside(commands, space, align, leftMargin, profile.paperWidth);
        }
        bytes += symbolRoom.after(space, bytes.size());
    }
};

TilloroReceipt::TilloroReceipt(const TilloroReceiptProfile& profile) : state_(new State(profile)) {}
TilloroReceipt::~TilloroReceipt() = default;
TilloroReceipt::TilloroReceipt(TilloroReceipt&&) noexcept = default;
TilloroReceipt& TilloroReceipt::operator=(TilloroReceipt&&) noexcept = default;

const TilloroReceiptProfile& TilloroReceipt::profile() const { return state_->profile; }
const std::string& TilloroReceipt::bytes() const { return state_->bytes; }
const std::vector<std::string>& TilloroReceipt::notes() const { return state_->notes; }
int TilloroReceipt::columnsPerLine() const { return state_->columnsPerLine(); }

TilloroReceipt& TilloroReceipt::initialize() {
    state_->initialize();
    return *this;
}

TilloroReceipt& TilloroReceipt::text(const std::string& utf8) {
    state_->text(decodeUtf8(utf8));
    return *this;
}

TilloroReceipt& TilloroReceipt::line(const std::string& utf8) {
    state_->text(decodeUtf8(utf8));
    state_->newline();
    return *this;
}

TilloroReceipt& TilloroReceipt::style(int which, int value) {
    state_->style(which, value);
    return *this;
}

TilloroReceipt& TilloroReceipt::replacement(const std::string& utf8) {
    const std::u32string c = decodeUtf8(utf8);
    int page = 0;
    unsigned char byte = 0;
    if (c.size() != 1 || !state_->pages.find(c[0], state_->page, page, byte))
        bad("the replacement is one character the printer's code pages have");
    state_->replacement = c[0];
    return *this;
}

TilloroReceipt& TilloroReceipt::columns(const std::vector<TilloroColumn>& columns) {
    if (columns.empty()) bad("a table has at least one column");
    for (const TilloroColumn& c : columns) {
        checkRange("column width", c.width, 0, 512);
        checkRange("column alignment", c.align, 0, 2);
        checkRange("column overflow", c.overflow, 0, 2);
        checkRange("column vertical alignment", c.verticalAlign, 0, 2);
    }
    state_->tableEnd();
    state_->columns = columns;
    state_->givenCells.clear();
    return *this;
}

TilloroReceipt& TilloroReceipt::columnLayout(int column, int overflow, int verticalAlign) {
    checkRange("column", column, 0, static_cast<int>(state_->columns.size()) - 1);
    checkRange("column overflow", overflow, 0, 2);
    checkRange("column vertical alignment", verticalAlign, 0, 2);
    state_->columns[static_cast<size_t>(column)].overflow = overflow;
    state_->columns[static_cast<size_t>(column)].verticalAlign = verticalAlign;
    return *this;
}

TilloroReceipt& TilloroReceipt::tableBorder(int line, bool box) {
    checkRange("table line", line, TL_LINE_NONE, TL_LINE_DOUBLE);
    state_->tableEnd();
    state_->tableLine = line;
    state_->tableBox = box;
    return *this;
}

TilloroReceipt& TilloroReceipt::row(const std::vector<std::string>& cells) {
    std::vector<TableCell> row;
    for (const std::string& c : cells) row.push_back({decodeUtf8(c), 1, -1, 0});
    state_->row(row);
    return *this;
}

namespace {

TableCell tableCell(const TilloroCell& c) {
    checkRange("cell alignment", c.align, -1, 2);
    checkRange("cell style", c.style, 0, TL_CELL_EMPHASIS | TL_CELL_UNDERLINE | TL_CELL_REVERSE);
    checkRange("cell span", c.span, 1, 64);
    return {decodeUtf8(c.text), c.span, c.align, c.style};
}

}  // namespace

TilloroReceipt& TilloroReceipt::cellRow(const std::vector<TilloroCell>& cells) {
    std::vector<TableCell> row;
    for (const TilloroCell& c : cells) row.push_back(tableCell(c));
    state_->row(row);
    return *this;
}

TilloroReceipt& TilloroReceipt::cell(const TilloroCell& cell) {
    std::vector<TableCell> row = state_->givenCells;
    row.push_back(tableCell(cell));
    size_t spanned = 0;
    for (const TableCell& c : row) spanned += static_cast<size_t>(c.span);
    if (state_->columns.empty()) bad("a table has at least one column");
    if (spanned > state_->columns.size())
        bad("the cell spans past the table's " + std::to_string(state_->columns.size()) + " columns");
    if (spanned < state_->columns.size()) {
        state_->givenCells = std::move(row);
        return *this;
    }
    state_->row(row);
    state_->givenCells.clear();
    return *this;
}

TilloroReceipt& TilloroReceipt::tableRule() {
    if (state_->columns.empty()) bad("a table has at least one column");
    state_->tableLayout();  // the columns fit
    state_->ruleAsked = true;
    return *this;
}

TilloroReceipt& TilloroReceipt::tableEnd() {
    state_->tableEnd();
    return *this;
}

TilloroReceipt& TilloroReceipt::rule(const std::string& fill) {
    const std::u32string c = decodeUtf8(fill);
    if (c.size() != 1) bad("the rule's fill is one character");
    // Box drawing lines: a solid rule, as text or as an image line.
    if (c[0] == U'\u2500' || c[0] == U'\u2550') return ruleLine(c[0] == U'\u2500' ? TL_LINE_SINGLE : TL_LINE_DOUBLE);
    state_->endLine();
    state_->put(std::u32string(static_cast<size_t>(state_->columnsPerLine() / std::max(1, cellsOf(c[0]))), c[0]));
    state_->newline();
    return *this;
}

TilloroReceipt& TilloroReceipt::ruleLine(int line) {
    checkRange("rule line", line, TL_LINE_SINGLE, TL_LINE_DOUBLE);
    state_->solidRule(line);
    return *this;
}

TilloroReceipt& TilloroReceipt::leftRight(const std::string& left, const std::string& right,
                                          const std::string& fill) {
    state_->leftRight(left, right, fill);
    return *this;
}

TilloroReceipt& TilloroReceipt::feed(int lines) {
    checkRange("feed", lines, 0, 255);
    state_->endLine();
    if (lines > 0) state_->bytes += std::string("\x1b\x64", 2) + static_cast<char>(lines);
    return *this;
}

TilloroReceipt& TilloroReceipt::cut(bool partial, int feedLines) {
    feed(feedLines);
    // GS V 65/66 0: feed to the cutter, then cut.
    state_->bytes += std::string("\x1d\x56", 2) + static_cast<char>(partial ? 66 : 65) + '\0';
    return *this;
}

TilloroReceipt& TilloroReceipt::drawer(int pin, int onMs, int offMs) {
    if (pin != 2 && pin != 5) bad("the drawer is on pin 2 or 5");
    checkRange("drawer on time (ms)", onMs, 2, 510);
    checkRange("drawer off time (ms)", offMs, 2, 510);
    // ESC p m t1 t2, times in units of 2 ms.
    state_->bytes += std::string("\x1b\x70", 2) + static_cast<char>(pin == 2 ? 0 : 1) +
                     static_cast<char>(onMs / 2) + static_cast<char>(offMs / 2);
    return *this;
}

TilloroReceipt& TilloroReceipt::qr(const std::string& data, int moduleSize, int level) {
    return qrModel(data, TL_QR_MODEL_2, moduleSize, level);
}

TilloroReceipt& TilloroReceipt::qrModel(const std::string& data, int model, int moduleSize, int level) {
    const QrRequest request{data, model, moduleSize, level};
    checkQr(request);
    State& s = *state_;
    const bool native = model == TL_QR_MICRO ? s.profile.qr && s.profile.microQr : s.profile.qr;
    const SymbolSpace space = s.symbolRoom.forQr(moduleSize);
    const std::string what = model == TL_QR_MICRO ? "micro QR code" : "QR code";
    if (!native) {
        const Bitmap b = qrBitmap(request, space.quietModules);
        s.checkSymbolWidth(b.width - 2 * space.quietDots, kQrQuietModules * moduleSize, what);
        s.symbol({}, &b, space, qrKind(model));
        return *this;
    }
    // The width counts the quiet zone QR codes keep, spaced or not.
    const int modules = qrModules(request);
    s.checkSymbolWidth(modules > 0 ? (modules - 2 * kQrQuietModules) * moduleSize : 0,
                       kQrQuietModules * moduleSize, what);
    s.symbol(qrCommands(request), nullptr, space, {});
    return *this;
}

TilloroReceipt& TilloroReceipt::pdf417(const std::string& data, int columns, int level, int moduleWidth) {
    return pdf417Rows(data, columns, 0, level, moduleWidth, 3);
}

TilloroReceipt& TilloroReceipt::pdf417Rows(const std::string& data, int columns, int rows, int level,
                                           int moduleWidth, int rowHeight) {
    const Pdf417Request request{data, columns, rows, level, moduleWidth, rowHeight};
    checkPdf417(request);
    State& s = *state_;
    const SymbolSpace space = s.symbolRoom.forPdf417(moduleWidth);
    if (!s.profile.pdf417) {
        const Bitmap b = pdf417Bitmap(request, space.quietModules);
        s.checkSymbolWidth(b.width - 2 * space.quietDots, space.quietDots, "PDF417 symbol");
        s.symbol({}, &b, space, "PDF417 symbols");
        return *this;
    }
    s.checkSymbolWidth(pdf417Modules(request) * moduleWidth, space.quietDots, "PDF417 symbol");
    s.symbol(pdf417Commands(request), nullptr, space, {});
    return *this;
}

TilloroReceipt& TilloroReceipt::barcode(int type, const std::string& data, int height, int moduleWidth, int hri) {
    const BarcodeRequest request{type, data, height, moduleWidth, hri};
    checkBarcode(request);
    State& s = *state_;
    const SymbolSpace space = s.symbolRoom.forBarcode(moduleWidth);
    const bool native = isGs1Barcode(type) ? s.profile.barcodes && s.profile.gs1 : s.profile.barcodes;
    if (native) {
        s.checkSymbolWidth(barcodeModules(request) * moduleWidth, space.quietDots, "barcode");
        s.symbol(barcodeCommands(request), nullptr, space, {});
        return *this;
    }
    const Bitmap bars = barcodeBitmap(request, space.quietModules);
    s.checkSymbolWidth(bars.width - 2 * space.quietDots, space.quietDots, "barcode");  // before its text goes out
    const std::string text = barcodeText(request);
    // The text below goes under the bars as the printer's would, the gap after it.
    const bool below = (hri & TL_HRI_BELOW) != 0;
    SymbolSpace barsSpace = space;
    if (below) barsSpace.below = 0;
    if (hri & TL_HRI_ABOVE) line(text);
    s.symbol({}, &bars, barsSpace, barcodeKind(type));
    if (below) {
        line(text);
        s.bytes += s.symbolRoom.after(space, s.bytes.size());
    }
    return *this;
}

TilloroReceipt& TilloroReceipt::imageFile(const std::string& path, int width, int dither) {
    return imageData(readRegularFile(path, "image"), width, dither);
}

TilloroReceipt& TilloroReceipt::imageData(const std::string& fileBytes, int width, int dither) {
    state_->image(decodeImage(fileBytes), width, dither);
    return *this;
}

TilloroReceipt& TilloroReceipt::imageGray(const unsigned char* pixels, int imageWidth, int imageHeight, int stride,
                                          int width, int dither) {
    if (!pixels) bad("the pixels are NULL");
    checkRange("image width", imageWidth, 1, kMaxImageSide);
    checkRange("image height", imageHeight, 1, kMaxImageSide);
    if (stride < imageWidth) bad("the stride is less than the image's width");
    GreyImage grey{imageWidth, imageHeight, {}};
    grey.pixels.reserve(static_cast<size_t>(imageWidth) * imageHeight);
    for (int y = 0; y < imageHeight; ++y) {
        const unsigned char* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        grey.pixels.insert(grey.pixels.end(), row, row + imageWidth);
    }
    state_->image(grey, width, dither);
    return *this;
}

TilloroReceipt& TilloroReceipt::imageRgba(const unsigned char* pixels, int imageWidth, int imageHeight, int stride,
                                          int width, int dither) {
    if (!pixels) bad("the pixels are NULL");
    checkRange("image width", imageWidth, 1, kMaxImageSide);
    checkRange("image height", imageHeight, 1, kMaxImageSide);
    if (stride / 4 < imageWidth) bad("the stride is less than four bytes for each pixel of the image's width");
    state_->image(greyOfRgba(pixels, imageWidth, imageHeight, stride), width, dither);
    return *this;
}

TilloroReceipt& TilloroReceipt::imageSettings(double gamma, int threshold) {
    if (!(gamma >= 0.1 && gamma <= 10.0)) bad("the gamma is from 0.1 to 10");
    checkRange("threshold", threshold, 1, 255);
    state_->gamma = gamma;
    state_->threshold = threshold;
    return *this;
}

TilloroReceipt& TilloroReceipt::confirm(const std::string& id) {
    if (id.size() != 4 || std::any_of(id.begin(), id.end(), [](char c) { return c < 0x20 || c > 0x7E; }))
        bad("the confirmation id is four characters from 0x20 to 0x7E");
    state_->endLine();
    state_->bytes += std::string("\x1d\x28\x48\x06\x00\x30\x30", 7) + id;
    return *this;
}

TilloroReceipt& TilloroReceipt::raw(const std::string& bytes) {
    state_->bytes += bytes;
    return *this;
}
