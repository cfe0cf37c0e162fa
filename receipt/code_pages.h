// The printer's code pages: the ESC t numbers, what the system's text
// converter calls each page, and the choice of page for each character.
#pragma once

#include <array>
#include <string>
#include <vector>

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

}  // namespace tilloro::receipt
