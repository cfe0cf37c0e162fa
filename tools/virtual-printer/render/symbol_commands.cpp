// Symbols: QR codes, micro QR codes and PDF417 (GS ( k), 1-D barcodes
// (GS k) and their human-readable text. The commands are read here, as the
// printer documents them; the shared encoders (common/symbols) draw the
// modules.
#include "printer.h"

namespace tilloro::render {

namespace {

using symbols::Barcode;

constexpr int kPdf417 = 48;
constexpr int kQr = 49;
// GS ( k function numbers, the same for both symbols.
constexpr int kFnModel = 65;          // QR: model; PDF417: columns
constexpr int kFnRows = 66;           // PDF417
constexpr int kFnModuleSize = 67;
constexpr int kFnRowHeight = 68;      // PDF417
constexpr int kFnErrorCorrection = 69;
constexpr int kFnOptions = 70;        // PDF417
constexpr int kFnStore = 80;
constexpr int kFnPrint = 81;
constexpr int kFnSizeRequest = 82;

const char* symbolName(int cn) {
    switch (cn) {
    case 50: return "MaxiCode";
    case 51: return "GS1 DataBar";
    case 52: return "composite symbol";
    case 53: return "Aztec code";
    case 54: return "DataMatrix";
    default: return nullptr;
    }
}

// The printer's CODE128 data names its code set ({A, {B, {C) and writes a
// brace as {{; in set C each byte is a pair of digits by its value (0..99).
// The encoder chooses the sets itself from the plain text.
std::string plainCode128(const std::string& data) {
    std::string plain;
    char set = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte == '{' && i + 1 < data.size()) {
            const char next = data[++i];
            if (next == 'A' || next == 'B' || next == 'C') set = next;
            else if (next == '{') plain += '{';
            continue;  // otherwise a function or shift character
        }
        if (set == 'C') {
            if (byte < 100) {
                plain += static_cast<char>('0' + byte / 10);
                plain += static_cast<char>('0' + byte % 10);
            }
            continue;  // a byte past 99 is no pair: the printer takes none
        }
        plain += data[i];
    }
    return plain;
}

bool startsWithCodeSet(const std::string& data) {
    return data.size() >= 2 && data[0] == '{' && (data[1] == 'A' || data[1] == 'B' || data[1] == 'C');
}

// GS1 data as the printer takes it, "(01)09501101530003(10)AB{1(21)7": the
// AIs in parentheses, FNC1 ({1) between elements, spaces for the printed
// text only. The encoder takes the element strings with their
// parentheses.
std::string gs1Elements(const std::string& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '{' && i + 1 < data.size() && data[i + 1] == '1') {
            ++i;  // a separator: the next element's parenthesis says as much
            continue;
        }
        if (data[i] != ' ') out += data[i];
    }
    return out;
}

}  // namespace

// GS ( k pL pH cn fn ...: QR codes (cn 49) and PDF417 (cn 48) are drawn;
// other symbols are noted when printed.
void Printer::symbol(const std::string& body) {
    if (body.size() < 2) return;
    const int cn = static_cast<unsigned char>(body[0]);
    const int fn = static_cast<unsigned char>(body[1]);
    if (cn == kQr) {
        qrFunction(body);
    } else if (cn == kPdf417) {
        pdf417Function(body);
    } else if (fn == kFnPrint) {
        const char* name = symbolName(cn);
        note(std::string(name ? name : "an unknown symbol") + " (GS ( k cn " + std::to_string(cn) + ") is not drawn");
    }
}

void Printer::qrFunction(const std::string& body) {
    const int argument = body.size() > 2 ? static_cast<unsigned char>(body[2]) : -1;
    switch (static_cast<unsigned char>(body[1])) {
    case kFnModel:
        if (argument >= '1' && argument <= '3') qrModel_ = argument - '0';
        break;
    case kFnModuleSize:
        if (argument >= 1 && argument <= 16) qrModuleSize_ = argument;
        break;
    case kFnErrorCorrection:
        if (argument >= '0' && argument <= '3') qrLevel_ = argument - '0';
        break;
    case kFnStore: qrData_ = body.size() > 3 ? body.substr(3) : std::string(); break;
    case kFnPrint: printQr(); break;
    case kFnSizeRequest: note("QR code size request: answered by the printer, nothing printed"); break;
    default: break;
    }
}

void Printer::pdf417Function(const std::string& body) {
    const int m = body.size() > 2 ? static_cast<unsigned char>(body[2]) : -1;
    const int n = body.size() > 3 ? static_cast<unsigned char>(body[3]) : -1;
    switch (static_cast<unsigned char>(body[1])) {
    case kFnModel: if (m >= 0 && m <= 30) pdfColumns_ = m; break;
    case kFnRows: if (m == 0 || (m >= 3 && m <= 90)) pdfRows_ = m; break;
    case kFnModuleSize: if (m >= 2 && m <= 8) pdfModuleWidth_ = m; break;
    case kFnRowHeight: if (m >= 2 && m <= 8) pdfRowHeight_ = m; break;
    case kFnErrorCorrection:
        if (m == '0' && n >= '0' && n <= '8') {
            pdfLevel_ = n - '0';
            pdfRatio_ = 0;
        } else if (m == '1' && n >= 1 && n <= 40) {
            pdfRatio_ = n;
        }
        break;
    case kFnOptions: if (m >= 0) pdfTruncated_ = (m & 1) != 0; break;
    case kFnStore: pdfData_ = body.size() > 3 ? body.substr(3) : std::string(); break;
    case kFnPrint: printPdf417(); break;
    case kFnSizeRequest: note("PDF417 size request: answered by the printer, nothing printed"); break;
    default: break;
    }
}

// A grid of modules on a line of its own, each module w x h dots.
void Printer::drawGrid(const ModuleGrid& grid, int moduleWidth, int moduleHeight) {
    finishLine();
    ++out_.drawn;
    const int width = grid.width * moduleWidth, height = grid.height * moduleHeight;
    const int x0 = alignedX(width, mode_.alignment);
    Piece p(width, height);
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            if (grid.at(x, y)) p.fill(x * moduleWidth, y * moduleHeight, moduleWidth, moduleHeight);
        }
    }
    blit(p, x0, y_);
    advance(height);
}

void Printer::printQr() {
    if (qrModel_ == 1) {
        note("QR code model 1 is not drawn: no encoder here makes it");
        return;
    }
    if (qrModel_ == 3 && qrLevel_ == 3) noteOnce("micro QR codes have no level H: drawn at level Q");
    const symbols::Symbol qr =
        qrModel_ == 3 ? symbols::encodeMicroQr(qrData_, qrLevel_) : symbols::encodeQr(qrData_, qrLevel_);
    if (!qr.ok()) {
        note("QR code: nothing stored, or data it cannot hold");
        return;
    }
    drawGrid(qr.grid, qrModuleSize_, qrModuleSize_);
}

void Printer::printPdf417() {
    symbols::Pdf417Settings settings;
    settings.columns = pdfColumns_;
    settings.rows = pdfRows_;
    settings.level = pdfRatio_ ? -1 : pdfLevel_;
    settings.truncated = pdfTruncated_;
    if (pdfRatio_) noteOnce("PDF417 error correction by ratio: drawn at the level the encoder chooses");
    const symbols::Symbol pdf = symbols::encodePdf417(pdfData_, settings);
    if (!pdf.ok()) {
        note("PDF417: nothing stored, or data it cannot hold in the rows and columns set");
        return;
    }
    drawGrid(pdf.grid, pdfModuleWidth_, pdfModuleWidth_ * pdfRowHeight_);
}

// GS k m d1..dk NUL, or GS k m n d1..dn.
void Printer::barcode() {
    const int m = param();
    if (m < 0) return;
    std::string data;
    if (m <= 6) {
        const std::size_t end = job_.find('\0', pos_);
        if (end == std::string::npos) {  // cut off before its end
            pos_ = job_.size();
            return;
        }
        data = job_.substr(pos_, end - pos_);
        pos_ = end + 1;
    } else if (m >= 65 && m <= 78) {
        const int n = param();
        if (n < 0 || remaining() < static_cast<std::size_t>(n)) {
            pos_ = job_.size();
            return;
        }
        data = job_.substr(pos_, n);
        skip(n);
    } else {
        pos_ -= 1;
        unknown("GS", 'k');
        return;
    }
    // m 0..6 and 65..73 are the classic set; 74 GS1-128, 75 GS1 DataBar
    // omnidirectional, 76 truncated (drawn as omnidirectional), 77
    // limited, 78 expanded.
    constexpr Barcode kTypes[] = {Barcode::UpcA,    Barcode::UpcE,           Barcode::Ean13,
                                  Barcode::Ean8,    Barcode::Code39,         Barcode::Itf,
                                  Barcode::Codabar, Barcode::Code93,         Barcode::Code128,
                                  Barcode::Gs1_128, Barcode::DataBar,        Barcode::DataBar,
                                  Barcode::DataBarLimited, Barcode::DataBarExpanded};
    const Barcode type = kTypes[m <= 6 ? m : m - 65];
    std::string text = data;
    switch (type) {
    case Barcode::Code128:
        // The printer takes CODE128 data only when it begins by naming its code set.
        if (!startsWithCodeSet(data)) {
            note("CODE128 data that does not begin with a code set ({A, {B or {C) is refused, as the printer "
                 "refuses it: " + data);
            return;
        }
        text = plainCode128(data);
        break;
    case Barcode::Code39:  // start and stop are the printer's to add
        if (!text.empty() && text.front() == '*') text.erase(0, 1);
        if (!text.empty() && text.back() == '*') text.pop_back();
        break;
    case Barcode::Gs1_128:
    case Barcode::DataBarExpanded: text = gs1Elements(data); break;
    default: break;
    }
    if (m == 76) noteOnce("GS1 DataBar truncated is drawn as omnidirectional");
    const symbols::Symbol row = symbols::encodeBarcode(type, text);
    if (!row.ok()) {
        note("barcode: data the symbology cannot hold: " + data);
        return;
    }
    finishLine();
    ++out_.drawn;
    const int width = row.grid.width * moduleWidth_;
    const int x0 = alignedX(width, mode_.alignment);
    const std::string hri = row.text.empty() ? text : row.text;
    if (hriPosition_ & 1) {
        hriText(hri, x0, width);
        advance(kHriGap);
    }
    // Each module column dark where any row of the symbol is (a 1-D
    // symbol has one).
    Piece bars(width, barcodeHeight_);
    for (int x = 0; x < row.grid.width; ++x) {
        bool dark = false;
        for (int y = 0; y < row.grid.height && !dark; ++y) dark = row.grid.at(x, y);
        if (dark) bars.fill(x * moduleWidth_, 0, moduleWidth_, barcodeHeight_);
    }
    blit(bars, x0, y_);
    advance(barcodeHeight_);
    if (hriPosition_ & 2) {
        advance(kHriGap);
        hriText(hri, x0, width);
    }
}

}  // namespace tilloro::render
