// The printer's code pages: the ESC t numbers, what the system's text
// converter calls each page, and the choice of page for each character.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "TilloroReceipt.h"

namespace tilloro::receipt {

struct CodePageName {
    int escT;              // the printer's ESC t number
    const char* label;     // "PC850"
    const char* iconv;     // the converter's name ("CP850"); nullptr: none
    unsigned windows;      // the Windows code page number; 0: none
};

// The page numbered n, or nullptr when the number is not a known page.
const CodePageName* codePageNamed(int n);

// The characters of one page: byte -> Unicode, 0 where the byte is none.
using PageTable = std::array<char32_t, 256>;

// The platform seam (charset_iconv.cpp / charset_win32.cpp): fills table
// with what each byte 0x80..0xFF means in page; false when the system has
// no converter for it. Bytes 0x20..0x7E are filled by the caller.
bool loadHighHalf(const CodePageName& page, PageTable& table);

// Picks the page and byte for each character: the current page when it has
// the character, else the first page of the table that has it.
class PageChooser {
public:
    // escTNumbers: the profile's table, in order. Pages the converter lacks
    // are left out and named in notes.
    PageChooser(const std::vector<int>& escTNumbers, std::vector<std::string>& notes);

    // The page (ESC t number) and byte for c; false when no page has it.
    bool find(char32_t c, int currentPage, int& page, unsigned char& byte) const;

private:
    struct Page {
        int escT;
        PageTable table;
    };
    static bool lookUp(const Page& page, char32_t c, unsigned char& byte);
    std::vector<Page> pages_;
};

// The double-byte encodings of the printer's kanji mode (FS &), as the
// profile's "kanji" key names them.
enum class DoubleByteEncoding { ShiftJis, Gb18030, Big5, KsC5601 };

struct DoubleByteName {
    const char* label;    // "shift-jis", the profile's word
    const char* iconv;    // the converter's name
    unsigned windows;     // the Windows code page number
};
const DoubleByteName& doubleByteNamed(DoubleByteEncoding encoding);

// The platform seam: calls add(lead, trail, c) for each two-byte code
// (leads 0x81..0xFE, trails 0x40..0xFE) the system's converter reads as
// the one character c; false when it has no converter for the encoding.
bool loadDoubleBytes(const DoubleByteName& encoding, void (*add)(void*, unsigned, unsigned, char32_t),
                     void* context);

// The two-byte code of each character the printer's double-byte font has:
// the codes of the standard character set only (JIS X 0208 rows of Shift
// JIS, the two-byte codes of GB18030, Big5, and KS C 5601 as EUC-KR has
// it), not a vendor's or a user's extensions, which printers lack.
class DoubleByteCodes {
public:
    // The codes, read once per process; a system without the converter
    // gives none, and a note says so.
    DoubleByteCodes(DoubleByteEncoding encoding, std::vector<std::string>& notes);

    // The code of c (lead byte high); false when the set has no c.
    bool find(char32_t c, unsigned& code) const;

private:
    const std::unordered_map<char32_t, unsigned>* codes_;
};

// The printer's kanji mode as the receipt's bytes leave it: on (FS &) for
// characters of the double-byte font, and on through printable ASCII,
// which every double-byte encoding has as single bytes; off (FS .) before
// any other byte of a code page, and before a code page change.
class KanjiMode {
public:
    // kanji: the profile's; None: no kanji mode, nothing is ever sent.
    KanjiMode(TilloroKanji kanji, std::vector<std::string>& notes);

    bool used() const { return codes_ != nullptr; }

    // What follows ESC @ (which may leave a printer in kanji mode, or in
    // JIS rather than Shift JIS): FS . and, for Shift JIS, FS C 1.
    std::string afterInitialize() const;

    // True when c is in the double-byte font (a character of two cells;
    // the caller checks that).
    bool has(char32_t c) const;

    // c's code, after FS & when the mode is off.
    void put(char32_t c, std::string& bytes);

    // Before a single byte (code page byte, 0x80 and above) or an ESC t:
    // FS . when the mode is on.
    void leave(std::string& bytes);

    bool on = false;

private:
    std::unique_ptr<DoubleByteCodes> codes_;
    bool shiftJis_ = false;
};

}  // namespace tilloro::receipt
