/*
 * Fixes a table's column geometry once and then lays out rows and rules against it. The
 * constructor turns column widths into edge positions, and row() and rule() both place their lines
 * from those, so a rule's junctions fall on the borders of the rows around it. A row's cells are
 * fitted to their width first, since the tallest one sets how many lines come out. A caller takes
 * edges() of the rows above and below and passes both to rule(). Errors leave as BAD_ARGUMENT
 * exceptions.
 */
#include "table.h"

#include <algorithm>

#include "text_draw.h"

namespace tilloro::receipt {

namespace {

[[noreturn]] void bad(const std::string& why) { throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, why); }

// A cell's text in lines of width cells, as its column's overflow says.
std::vector<std::u32string> fitted(const std::u32string& text, size_t width, int overflow,
                                   const std::u32string& ellipsis) {
    if (overflow == TL_OVERFLOW_WRAP) return wrap(text, width, width);
    if (overflow == TL_OVERFLOW_CLIP || cellsIn(text) <= width) return {cutToCells(text, width)};
    const size_t mark = cellsIn(ellipsis);
    // An ellipsis wider than the cell is dropped for a plain cut; this also keeps the unsigned
    // width - mark below from wrapping round.
    if (width < mark) return {cutToCells(text, width)};
    std::u32string kept = cutToCells(text, width - mark);
    while (!kept.empty() && kept.back() == U' ') kept.pop_back();  // "Cappuccino…", not "Cappuccino …"
    return {kept + ellipsis};
}

}  // namespace

char32_t boxCharacter(int style, bool up, bool down, bool left, bool right) {
    // By the sides a line comes from: up 8, down 4, left 2, right 1.
    static constexpr char32_t kSingle[16] = {0x2500, 0x2500, 0x2500, 0x2500, 0x2502, 0x250C, 0x2510, 0x252C,
                                             0x2502, 0x2514, 0x2518, 0x2534, 0x2502, 0x251C, 0x2524, 0x253C};
    static constexpr char32_t kDouble[16] = {0x2550, 0x2550, 0x2550, 0x2550, 0x2551, 0x2554, 0x2557, 0x2566,
                                             0x2551, 0x255A, 0x255D, 0x2569, 0x2551, 0x2560, 0x2563, 0x256C};
    const int sides = (up ? 8 : 0) | (down ? 4 : 0) | (left ? 2 : 0) | (right ? 1 : 0);
    return style == TL_LINE_DOUBLE ? kDouble[sides] : kSingle[sides];
}

std::u32string cutToCells(const std::u32string& s, size_t cells) {
    size_t used = 0, take = 0;
    // A two-cell character that would straddle the limit is left out, so the result can be a cell
    // short: two of them cut to 3 cells leave one.
    while (take < s.size() && used + static_cast<size_t>(cellsOf(s[take])) <= cells)
        used += static_cast<size_t>(cellsOf(s[take++]));
    return s.substr(0, take);
}

TableLayout::TableLayout(const std::vector<TilloroColumn>& columns, int line, bool box, size_t lineCells)
    : columns_(columns), line_(line), box_(box && line != TL_LINE_NONE) {
    // Widths: the fixed ones, then what is left, one cell apart (a space
    // or a line), inside the box's two sides.
    const int total = static_cast<int>(lineCells);
    int fixed = static_cast<int>(columns_.size()) - 1 + (box_ ? 2 : 0);
    int flexible = 0;
    for (const TilloroColumn& c : columns_) {
        fixed += c.width;
        flexible += c.width == 0;
    }
    // A column of width 0 shares the leftover, and needs at least one cell of it.
    if (fixed + flexible > total)
        bad("the table's columns need " + std::to_string(fixed + flexible) + " characters; the line has " +
            std::to_string(total));
    size_t at = box_ ? 1 : 0;
    edgeAt_.push_back(0);
    for (size_t i = 0; i < columns_.size(); ++i) {
        int w = columns_[i].width;
        // Several flexible columns share equally and the remainder goes unused: 15 cells for two
        // give 7 each, and width_ ends one below the line.
        if (w == 0) w = (total - fixed) / flexible + (flexible == 1 ? (total - fixed) % flexible : 0);
        if (i > 0) edgeAt_.push_back(at++);
        widths_.push_back(static_cast<size_t>(w));
        at += widths_.back();
    }
    // Boxed, 32 cells, widths 0, 6, 8: the first column gets 14, the edges are 0, 15, 22, 31.
    // Without a box this last edge is one past the text.
    edgeAt_.push_back(at);
    width_ = at + (box_ ? 1 : 0);
}

std::vector<bool> TableLayout::edges(const std::vector<TableCell>& cells) const {
    std::vector<bool> out(columns_.size() + 1, false);
    out.front() = out.back() = box_;
    size_t column = 0;
    for (const TableCell& c : cells) {
        // Only the edge left of a cell is marked, so edges inside a span stay false. Spans must
        // fit the columns, as row() checks; here they index unchecked.
        if (column > 0) out[column] = line_ != TL_LINE_NONE;
        column += static_cast<size_t>(c.span);
    }
    return out;
}

std::vector<TableLine> TableLayout::row(const std::vector<TableCell>& cells, const std::u32string& ellipsis) const {
    size_t spanned = 0;
    for (const TableCell& c : cells) {
        if (c.span < 1) bad("a cell spans at least one column");
        spanned += static_cast<size_t>(c.span);
    }
    if (spanned != columns_.size())
        bad(std::to_string(spanned) + " cells for a table of " + std::to_string(columns_.size()) + " columns");
    // Each cell's lines and where they go.
    struct Placed {
        TableSegment segment;
        std::vector<std::u32string> lines;
        int valign;
    };
    std::vector<Placed> placed;
    size_t height = 1, column = 0;
    for (const TableCell& c : cells) {
        const TilloroColumn& first = columns_[column];
        const size_t last = column + static_cast<size_t>(c.span) - 1;
        TableSegment s;
        // Unboxed, edge 0 is itself the first text cell, so nothing is skipped there.
        s.at = column == 0 ? (box_ ? 1 : 0) : edgeAt_[column] + 1;
        // A span also takes the separators it covers: columns of 14 and 6 give 21 cells.
        s.width = edgeAt_[last + 1] - s.at;
        s.align = c.align >= 0 ? c.align : first.align;
        s.style = c.style;
        placed.push_back({s, fitted(c.text, s.width, first.overflow, ellipsis), first.verticalAlign});
        height = std::max(height, placed.back().lines.size());
        column = last + 1;
    }
    const std::u32string bar(1, boxCharacter(line_, true, true, false, false));
    auto border = [&](size_t at) {
        TableSegment s;
        s.text = bar;
        s.at = at;
        s.width = 1;
        s.border = true;
        return s;
    };
    std::vector<TableLine> out(height);
    for (size_t l = 0; l < height; ++l) {
        TableLine& line = out[l];
        if (box_) line.push_back(border(0));
        for (size_t i = 0; i < placed.size(); ++i) {
            const Placed& p = placed[i];
            const size_t spare = height - p.lines.size();
            const size_t top = p.valign == TL_VALIGN_BOTTOM ? spare : p.valign == TL_VALIGN_MIDDLE ? spare / 2 : 0;
            TableSegment s = p.segment;
            // Outside its text a cell still yields an empty segment, keeping its place and style
            // on the line.
            if (l >= top && l - top < p.lines.size()) s.text = p.lines[l - top];
            line.push_back(s);
            if (line_ != TL_LINE_NONE && (i + 1 < placed.size() || box_)) line.push_back(border(s.at + s.width));
        }
    }
    return out;
}

std::u32string TableLayout::rule(const std::vector<bool>& above, const std::vector<bool>& below) const {
    const int style = line_ == TL_LINE_NONE ? TL_LINE_SINGLE : line_;
    std::u32string out(width_, boxCharacter(style, false, false, true, true));
    const size_t last = columns_.size();
    // Without a box the outer edges carry no line, so only inner ones are joined.
    for (size_t e = box_ ? 0 : 1; e <= (box_ ? last : last - 1); ++e) {
        const bool up = !above.empty() && above[e], down = !below.empty() && below[e];
        if (up || down) out[edgeAt_[e]] = boxCharacter(style, up, down, e > 0, e < last);
    }
    return out;
}

}  // namespace tilloro::receipt
