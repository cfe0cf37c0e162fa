// What a printer's bytes stand for: the code pages ESC t selects (through
// iconv, built once), the national variants ESC R puts into the ASCII half,
// and the double-byte encodings of kanji mode.
#pragma once

#include <cstddef>
#include <string>

namespace tilloro::render {

struct CodePageTable {
    int number;         // ESC t n
    const char* name;   // as the printer's documentation calls it
    bool known;         // false: no converter here, the upper half is not drawn
    char32_t high[128]; // 0x80..0xFF; 0 where the page has no character
};

// The page ESC t n selects, or nullptr when n is not a page of the table.
const CodePageTable* codePageTable(int n);

// The character a byte (0x20 and above) stands for, or 0 when the page
// has none there. characterSet is ESC R n.
char32_t toUnicode(const CodePageTable& page, int characterSet, unsigned char byte);

// ESC R n: false for a set the renderer does not have (drawn as USA).
bool characterSetKnown(int n);

// The double-byte encoding a printer model speaks in kanji mode.
enum class DoubleByte { ShiftJis, Jis, ShiftJis2004, Gb18030, Big5, KsC5601 };

// How many bytes the character starting with lead takes (1 for a
// single-byte one); second is the next byte or -1.
std::size_t doubleByteLength(DoubleByte encoding, unsigned char lead, int second);

// The character of a double-byte sequence, or 0 when it stands for none.
char32_t decodeDoubleByte(DoubleByte encoding, const unsigned char* bytes, std::size_t n);

}  // namespace tilloro::render
