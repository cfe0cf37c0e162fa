// Printer profiles: the built-in ones and the "key = value" text form.
#include <sstream>

#include "TilloroReceipt.h"
#include "code_pages.h"
#include "file_read.h"

namespace {

[[noreturn]] void badLine(int number, const std::string& line, const std::string& why) {
    throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT,
                              "profile line " + std::to_string(number) + " \"" + line + "\": " + why);
}

std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A whole number in [low, high], or the line is refused.
int number(const std::string& value, int low, int high, int lineNumber, const std::string& line) {
    size_t used = 0;
    int n = 0;
    try {
        n = std::stoi(value, &used);
    } catch (...) {
        used = 0;
    }
    if (used == 0 || used != value.size() || n < low || n > high)
        badLine(lineNumber, line, "expected a number from " + std::to_string(low) + " to " + std::to_string(high));
    return n;
}

void setKey(TilloroReceiptProfile& p, const std::string& key, const std::string& value, int n,
            const std::string& line) {
    std::istringstream words(value);
    std::string word;
    if (key == "name") {
        p.name = value;
    } else if (key == "paper-width") {
        p.paperWidth = number(value, 64, 4096, n, line);
    } else if (key == "columns-a") {
        p.columnsA = number(value, 8, 512, n, line);
    } else if (key == "columns-b") {
        p.columnsB = number(value, 8, 512, n, line);
    } else if (key == "band-bytes") {
        p.bandBytes = number(value, 64, 65000, n, line);
    } else if (key == "code-pages") {
        p.codePages.clear();
        while (words >> word) {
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
        p.qr = p.pdf417 = p.barcodes = false;
        while (words >> word) {
            if (word == "qr") p.qr = true;
            else if (word == "pdf417") p.pdf417 = true;
            else if (word == "barcode") p.barcodes = true;
            else if (word != "none") badLine(n, line, "symbols are qr, pdf417, barcode or none");
        }
    } else if (key == "turns") {
        p.upsideDown = p.turned = false;
        while (words >> word) {
            if (word == "upside-down") p.upsideDown = true;
            else if (word == "90") p.turned = true;
            else if (word != "none") badLine(n, line, "turns are upside-down, 90 or none");
        }
    } else if (key == "fonts") {
        p.fonts.clear();
        while (words >> word) p.fonts.push_back(word);
    } else {
        badLine(n, line, "unknown key");
    }
}

}  // namespace

TilloroReceiptError::TilloroReceiptError(int code, const std::string& what)
    : std::runtime_error(what), code_(code) {}

TilloroReceiptProfile TilloroReceiptProfile::builtin(const std::string& name) {
    TilloroReceiptProfile p;
    if (name == "80mm") return p;
    if (name == "58mm") {
        p.name = name;
        p.paperWidth = 384;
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
        p.qr = p.pdf417 = p.barcodes = false;
        p.turned = false;
        return p;
    }
    throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT,
                              "no built-in printer profile is called \"" + name + "\" (80mm, 58mm, impact40)");
}

TilloroReceiptProfile TilloroReceiptProfile::parse(const std::string& text) {
    TilloroReceiptProfile p;
    p.name = "custom";
    std::istringstream lines(text);
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
        const std::string content = trimmed(line.substr(0, line.find('#')));
        if (content.empty()) continue;
        const size_t equals = content.find('=');
        if (equals == std::string::npos) badLine(n, content, "expected key = value");
        setKey(p, trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1)), n, content);
    }
    if (p.paperWidth / p.columnsA < 1 || p.paperWidth / p.columnsB < 1)
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the profile has more characters per line than dots");
    return p;
}

TilloroReceiptProfile TilloroReceiptProfile::load(const std::string& path) {
    return parse(tilloro::receipt::readRegularFile(path, "printer profile"));
}
