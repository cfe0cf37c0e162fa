// Printer profiles: the built-in ones and the "key = value" text form.
#include <sstream>

#include "TilloroReceipt.h"
#include "code_pages.h"
#include "file_read.h"

namespace {

// Throws for every refused line, so callers go on without a return: parse can use equals right
// after its check. The line quoted is the trimmed content with its # comment already gone.
[[noreturn]] void badLine(int number, const std::string& line, const std::string& why) {
    throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT,
                              "profile line " + std::to_string(number) + " \"" + line + "\": " + why);
}

// Dropping \r lets text with CRLF line ends parse like text with LF ends.
std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    // Both positions are inclusive, hence the + 1: "  ab " has first 2 and last 3, so two
    // characters are kept.
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A whole number in [low, high], or the line is refused.
int number(const std::string& value, int low, int high, int lineNumber, const std::string& line) {
    // used receives how many characters stoi consumed. It must equal the whole length, so "58mm"
    // (used 2 of 4) is refused rather than read as 58.
    size_t used = 0;
    int n = 0;
    try {
        n = std::stoi(value, &used);
    } catch (...) {
        // Text without digits and values too large for an int both throw in stoi; they end in the
        // same range message as a number out of bounds.
        used = 0;
    }
    if (used == 0 || used != value.size() || n < low || n > high)
        badLine(lineNumber, line, "expected a number from " + std::to_string(low) + " to " + std::to_string(high));
    return n;
}

// Applies one key to p, n being the line number for messages. A repeated key replaces the earlier
// value. A throw may leave p half changed, which does no harm as parse then discards it.
void setKey(TilloroReceiptProfile& p, const std::string& key, const std::string& value, int n,
            const std::string& line) {
    std::istringstream words(value);
    std::string word;
    if (key == "name") {
        p.name = value;
    } else if (key == "paper-width") {
        // The low bound of 64 keeps the left margin's upper limit, paperWidth - 64 in the
        // receipt's style(), from going negative.
        p.paperWidth = number(value, 64, 4096, n, line);
    } else if (key == "columns-a") {
        p.columnsA = number(value, 8, 512, n, line);
    } else if (key == "columns-b") {
        p.columnsB = number(value, 8, 512, n, line);
    } else if (key == "band-bytes") {
        p.bandBytes = number(value, 64, 65000, n, line);
    } else if (key == "code-pages") {
        // The list replaces the default pages instead of adding to them; an empty value leaves no
        // pages.
        p.codePages.clear();
        while (words >> word) {
            // The page is sent as the single parameter byte of ESC t, so it has to fit 0 to 255.
            const int page = number(word, 0, 255, n, line);
            if (!tilloro::receipt::codePageNamed(page)) badLine(n, line, "no code page is numbered " + word);
            p.codePages.push_back(page);
        }
    } else if (key == "image") {
        if (value == "raster") p.imageForm = TilloroImageForm::Raster;
        else if (value == "column") p.imageForm = TilloroImageForm::Column;
        else if (value == "column8") p.imageForm = TilloroImageForm::Column8;
        else if (value == "graphics") p.imageForm = TilloroImageForm::Graphics;
        else badLine(n, line, "image is raster, column, column8 or graphics");
    } else if (key == "symbols") {
        // Cleared first, so the line gives the full set: "symbols = qr" turns the other four off.
        // The receipt prints GS1 barcodes natively only with both barcode and gs1, and micro QR
        // only with both qr and micro-qr; otherwise they become images.
        p.qr = p.pdf417 = p.barcodes = p.gs1 = p.microQr = false;
        while (words >> word) {
            if (word == "qr") p.qr = true;
            else if (word == "pdf417") p.pdf417 = true;
            else if (word == "barcode") p.barcodes = true;
            else if (word == "gs1") p.gs1 = true;
            else if (word == "micro-qr") p.microQr = true;
            else if (word != "none") badLine(n, line, "symbols are qr, micro-qr, pdf417, barcode, gs1 or none");
        }
    } else if (key == "turns") {
        // As with symbols, what is not listed is off. The receipt then notes the style once and
        // prints upright.
        p.upsideDown = p.turned = false;
        while (words >> word) {
            if (word == "upside-down") p.upsideDown = true;
            else if (word == "90") p.turned = true;
            else if (word != "none") badLine(n, line, "turns are upside-down, 90 or none");
        }
    } else if (key == "fonts") {
        // An empty value leaves the list empty.
        p.fonts.clear();
        while (words >> word) p.fonts.push_back(word);
    } else if (key == "kanji") {
        static const std::pair<const char*, TilloroKanji> kWords[] = {
            {"none", TilloroKanji::None},          {"shift-jis", TilloroKanji::ShiftJis},
            {"gb18030", TilloroKanji::Gb18030},    {"big5", TilloroKanji::Big5},
            {"ks-c-5601", TilloroKanji::KsC5601}};
        bool known = false;
        for (const auto& w : kWords) {
            if (value != w.first) continue;
            p.kanji = w.second;
            known = true;
        }
        if (!known) badLine(n, line, "kanji is shift-jis, gb18030, big5, ks-c-5601 or none");
    } else if (key == "thai-marks") {
        if (value == "combined") p.thaiMarksCombined = true;
        else if (value == "separate") p.thaiMarksCombined = false;
        else badLine(n, line, "thai-marks is combined or separate");
    } else {
        // Refused rather than skipped, so a misspelt key can't silently leave a default in place.
        badLine(n, line, "unknown key");
    }
}

}  // namespace

TilloroReceiptError::TilloroReceiptError(int code, const std::string& what)
    : std::runtime_error(what), code_(code) {}

// Each profile starts from the default-constructed one, which is the 80mm printer, and sets only
// what differs. Changing those defaults therefore changes all the built-in profiles that don't
// override them, and parse too.
TilloroReceiptProfile TilloroReceiptProfile::builtin(const std::string& name) {
    TilloroReceiptProfile p;
    if (name == "80mm") return p;
    if (name == "58mm") {
        p.name = name;
        p.paperWidth = 384;
        // Cell widths come from whole division: 384 / 32 is 12 dots in font A, and 384 / 42 is 9
        // in font B, whose full line then takes 378 of the 384 dots.
        p.columnsA = 32;
        p.columnsB = 42;
        return p;
    }
    if (name == "impact40") {
        // A dot-matrix printer: 8-dot column images, no symbols of its
        // own, the common DOS pages.
        p.name = name;
        p.paperWidth = 400;
        p.columnsA = 40;
        p.columnsB = 42;
        p.codePages = {0, 2, 16, 19};
        p.imageForm = TilloroImageForm::Column8;
        // With these off, the receipt draws each symbol itself and sends it as an image.
        p.qr = p.pdf417 = p.barcodes = p.gs1 = p.microQr = false;
        p.turned = false;
        return p;
    }
    // The 80mm printer of the markets whose models have a double-byte
    // font: characters of that font print in kanji mode, the others as on
    // the 80mm profile. The Japanese models have the katakana page too.
    static const std::pair<const char*, TilloroKanji> kKanjiModels[] = {
        {"80mm-jp", TilloroKanji::ShiftJis},
        {"80mm-cn", TilloroKanji::Gb18030},
        {"80mm-tw", TilloroKanji::Big5},
        {"80mm-kr", TilloroKanji::KsC5601}};
    for (const auto& model : kKanjiModels) {
        if (name != model.first) continue;
        p.name = name;
        p.kanji = model.second;
        // Added to the default pages, not in place of them.
        if (p.kanji == TilloroKanji::ShiftJis) p.codePages.push_back(1);
        return p;
    }
    throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT,
                              "no built-in printer profile is called \"" + name +
                                  "\" (80mm, 58mm, impact40, 80mm-jp, 80mm-cn, 80mm-tw, 80mm-kr)");
}

// Keys not given keep the 80mm defaults, so an empty text is a valid profile. The first bad line
// throws and no partial profile is returned.
TilloroReceiptProfile TilloroReceiptProfile::parse(const std::string& text) {
    TilloroReceiptProfile p;
    p.name = "custom";
    std::istringstream lines(text);
    std::string line;
    // n counts blank and comment lines too, so messages match the line numbers of an editor.
    for (int n = 1; std::getline(lines, line); ++n) {
        // A # starts a comment anywhere on the line, so no value can contain one. Without a #,
        // find gives npos and substr keeps the whole line.
        const std::string content = trimmed(line.substr(0, line.find('#')));
        if (content.empty()) continue;
        const size_t equals = content.find('=');
        if (equals == std::string::npos) badLine(n, content, "expected key = value");
        // Split at the first =, so a value may hold further ones.
        setKey(p, trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1)), n, content);
    }
    // Checked after the last line because the keys come in any order. Width 64 with 100 columns
    // passes both ranges but gives a cell of 0 dots, and the receipt divides by the cell width.
    // The columns are at least 8 here when given by a line.
    if (p.paperWidth / p.columnsA < 1 || p.paperWidth / p.columnsB < 1)
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the profile has more characters per line than dots");
    return p;
}

TilloroReceiptProfile TilloroReceiptProfile::load(const std::string& path) {
    return parse(tilloro::receipt::readRegularFile(path, "printer profile"));
}
