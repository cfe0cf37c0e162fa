// Tables laid out in the printer's cells: column widths, cells spanning
// columns, wrapped, clipped or cut with an ellipsis, placed top, middle or
// bottom in their row, and the box drawing lines of borders and boxes.
// Only the layout is here; the receipt turns the lines into bytes.
#pragma once

#include <string>
#include <vector>

#include "TilloroReceipt.h"

namespace tilloro::receipt {

// The cells of the printer's line s takes (East Asian Width), and s in
// lines, the first at most first cells, the others at most width
// (receipt.cpp: the builder's own wrapping).
size_t cellsIn(const std::u32string& s);
std::vector<std::u32string> wrap(const std::u32string& s, size_t first, size_t width);

// The box drawing character (U+2500..U+256C) where lines of style
// (TL_LINE_SINGLE or TL_LINE_DOUBLE) come from the sides named.
char32_t boxCharacter(int style, bool up, bool down, bool left, bool right);

// s cut to at most cells cells, with the marks after its last character.
std::u32string cutToCells(const std::u32string& s, size_t cells);

// One cell of a row: its text, the columns it spans, its alignment (-1:
// its first column's) and TL_CELL_... style bits.
struct TableCell {
    std::u32string text;
    int span = 1;
    int align = -1;
    int style = 0;
};

// A piece of a table's printed line: a cell's text (not padded) in width
// cells from at, or a border character (width 1).
struct TableSegment {
    std::u32string text;
    size_t at = 0;
    size_t width = 0;
    int align = TL_ALIGN_LEFT;
    int style = 0;
    bool border = false;
};
using TableLine = std::vector<TableSegment>;

class TableLayout {
public:
    // Throws BAD_ARGUMENT when the columns do not fit lineCells.
    TableLayout(const std::vector<TilloroColumn>& columns, int line, bool box, size_t lineCells);

    // The lines the row prints, in order; throws BAD_ARGUMENT when the
    // cells' spans do not add up to the columns.
    std::vector<TableLine> row(const std::vector<TableCell>& cells, const std::u32string& ellipsis) const;

    // For each of the columns' edges (0: the left, columns: the right)
    // whether a vertical line stands there in a row of these cells.
    std::vector<bool> edges(const std::vector<TableCell>& cells) const;

    // The horizontal line between rows with these edges above and below
    // (empty: none; the box's top or bottom), the lines joined.
    std::u32string rule(const std::vector<bool>& above, const std::vector<bool>& below) const;

    // The cell where each edge's vertical line stands, and the table's width.
    size_t edgeAt(size_t edge) const { return edgeAt_[edge]; }
    size_t width() const { return width_; }
    bool box() const { return box_; }
    int line() const { return line_; }

private:
    std::vector<TilloroColumn> columns_;
    std::vector<size_t> widths_;
    std::vector<size_t> edgeAt_;  // columns + 1 entries
    size_t width_ = 0;
    int line_;
    bool box_;
};

}  // namespace tilloro::receipt
