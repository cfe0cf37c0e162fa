#include "code_pages.h"

#include <map>
#include <mutex>

namespace tilloro::receipt {

namespace {

// The standard ESC t numbering. The Katakana page is the single-byte half
// of Shift JIS (0xA1..0xDF), which is what the converters offer for it.
constexpr CodePageName kPages[] = {
    {0, "PC437", "CP437", 437},          {1, "Katakana", "SHIFT_JIS", 932},
    {2, "PC850", "CP850", 850},          {3, "PC860", "CP860", 860},
    {4, "PC863", "CP863", 863},          {5, "PC865", "CP865", 865},
    {11, "PC851", "CP851", 0},           {12, "PC853", nullptr, 0},
    {13, "PC857", "CP857", 857},         {14, "PC737", "CP737", 737},
    {15, "ISO 8859-7", "ISO-8859-7", 28597}, {16, "WPC1252", "CP1252", 1252},
    {17, "PC866", "CP866", 866},         {18, "PC852", "CP852", 852},
    {19, "PC858", "CP858", 858},         {32, "PC720", nullptr, 720},
    {33, "WPC775", "CP775", 775},        {34, "PC855", "CP855", 855},
    {35, "PC861", "CP861", 861},         {36, "PC862", "CP862", 862},
    {37, "PC864", "CP864", 864},         {38, "PC869", "CP869", 869},
    {39, "ISO 8859-2", "ISO-8859-2", 28592}, {40, "ISO 8859-15", "ISO-8859-15", 28605},
    {41, "PC1098", nullptr, 0},          {42, "PC774", "CP774", 0},
    {43, "PC772", "CP772", 0},           {44, "PC1125", "CP1125", 0},
    {45, "WPC1250", "CP1250", 1250},     {46, "WPC1251", "CP1251", 1251},
    {47, "WPC1253", "CP1253", 1253},     {48, "WPC1254", "CP1254", 1254},
    {49, "WPC1255", "CP1255", 1255},     {50, "WPC1256", "CP1256", 1256},
    {51, "WPC1257", "CP1257", 1257},     {52, "WPC1258", "CP1258", 1258},
    {53, "KZ-1048", "RK1048", 0},
};

// The system's converter asked once per page and process: a receipt is
// made often, the pages never change.
bool cachedHighHalf(const CodePageName& page, PageTable& table) {
    static std::mutex mutex;
    static std::map<int, std::pair<bool, PageTable>> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = loaded.find(page.escT);
    if (found == loaded.end()) {
        std::pair<bool, PageTable> entry{false, table};
        entry.first = loadHighHalf(page, entry.second);
        found = loaded.emplace(page.escT, entry).first;
    }
    table = found->second.second;
    return found->second.first;
}

}  // namespace

const CodePageName* codePageNamed(int n) {
    for (const CodePageName& page : kPages)
        if (page.escT == n) return &page;
    return nullptr;
}

PageChooser::PageChooser(const std::vector<int>& escTNumbers, std::vector<std::string>& notes) {
    for (int n : escTNumbers) {
        const CodePageName* name = codePageNamed(n);
        if (!name) continue;  // profiles are checked when they are read
        Page page{n, {}};
        // Printable ASCII is the same in every page but Katakana's 0x5C
        // (yen) and 0x7E (overline), which the converter fills in.
        for (char32_t c = 0x20; c < 0x7F; ++c) page.table[c] = c;
        if (!cachedHighHalf(*name, page.table)) {
            notes.push_back(std::string("code page ") + std::to_string(n) + " (" + name->label +
                            ") is not available on this system; it is not used");
            continue;
        }
        pages_.push_back(page);
    }
}

bool PageChooser::lookUp(const Page& page, char32_t c, unsigned char& byte) {
    if (c >= 0x20 && c < 0x7F && page.table[c] == c) {
        byte = static_cast<unsigned char>(c);
        return true;
    }
    for (int b = 0x80; b < 0x100; ++b) {
        if (page.table[static_cast<size_t>(b)] == c) {
            byte = static_cast<unsigned char>(b);
            return true;
        }
    }
    return false;
}

bool PageChooser::find(char32_t c, int currentPage, int& page, unsigned char& byte) const {
    for (const Page& p : pages_) {
        if (p.escT == currentPage && lookUp(p, c, byte)) {
            page = currentPage;
            return true;
        }
    }
    // A page outside the table is known for its ASCII only (the printer's
    // page after ESC @ when the table does not list page 0).
    if (c >= 0x20 && c < 0x7F && c != 0x5C && c != 0x7E) {
        bool listed = false;
        for (const Page& p : pages_) listed = listed || p.escT == currentPage;
        if (!listed) {
            page = currentPage;
            byte = static_cast<unsigned char>(c);
            return true;
        }
    }
    for (const Page& p : pages_) {
        if (lookUp(p, c, byte)) {
            page = p.escT;
            return true;
        }
    }
    return false;
}

}  // namespace tilloro::receipt
