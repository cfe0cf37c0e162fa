// The C interface: an opaque TlReceipt around the C++ receipt, error codes
// and the calling thread's last error instead of exceptions.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "TilloroReceipt.h"

// Lets C callers build a receipt through a handle they own, with failures turned into error codes.
// The calls that change a receipt go through guarded, which refuses a NULL handle, and then run,
// which catches what the C++ side throws and records the outcome for the calling thread. The
// create functions use run directly and return NULL on failure, so the reason has to be fetched
// from the last error. The plain getters bypass both and leave the last error as it was. A handle
// from a create function is given back with TlReceiptFree.
struct TlReceipt {
    TilloroReceipt receipt;
};

namespace {

// Plain data only, as TilloroEx's own last error: a thread_local with a
// destructor runs at thread exit in the C++ runtime, which in a Windows
// DLL is not safe with every runtime. Longer reasons are cut at the end.
struct LastError {
    // TL_ERROR_NONE with an empty message is the state before a thread's first call and after each
    // call that run finishes without an exception.
    int code;
    char message[512];
};

thread_local LastError current = {TL_ERROR_NONE, {0}};

// Copies the message, so the text outlives the exception whose what() is passed in. At most 511
// bytes are kept, plus the terminator.
void record(int code, const char* message) {
    current.code = code;
    size_t n = std::strlen(message);
    if (n >= sizeof current.message) {
        // message[n] is the first byte dropped. If it is a continuation byte (10xxxxxx), the cut
        // moves back to that character's lead byte, which is dropped too: a three-byte character
        // at 510..512 leaves 510 bytes.
        n = sizeof current.message - 1;
        // Not in the middle of a UTF-8 sequence.
        while (n > 0 && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(current.message, message, n);
    current.message[n] = '\0';
}

// Runs body, which may throw; returns its error code and records it.
template <typename Body>
int run(Body body) {
    try {
        body();
        // Success overwrites an earlier failure, so the last error describes the latest call that
        // went through here, not the latest one that failed.
        record(TL_ERROR_NONE, "");
        return TL_ERROR_NONE;
    } catch (const TilloroReceiptError& e) {
        record(e.code(), e.what());
        return e.code();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so it has to be caught before it. Neither of
        // these two handlers returns: they fall through to the return below, which reads back the
        // code just recorded.
        record(TL_ERROR_OUT_OF_MEMORY, "out of memory composing the receipt");
    } catch (const std::exception& e) {
        record(TL_ERROR_IO, e.what());
    }
    return current.code;
}

// Tests the handle before body runs, which is why the lambdas below use r without a check of their
// own.
template <typename Body>
int guarded(const TlReceipt* receipt, Body body) {
    if (receipt) return run(body);
    record(TL_ERROR_BAD_ARGUMENT, "the receipt is NULL");
    return TL_ERROR_BAD_ARGUMENT;
}

// A text argument: NULL is refused.
std::string text(const char* s, const char* what) {
    // Reports by throwing, so it may only be called inside a body given to run or guarded. Outside
    // one the exception would leave through the C interface.
    if (!s) throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, std::string(what) + " is NULL");
    return s;
}

template <typename MakeProfile>
TlReceipt* create(MakeProfile make) {
    TlReceipt* made = nullptr;
    // make() is called inside the lambda so that a bad profile is caught by run as well. If
    // anything throws, made is still nullptr, and that is what the caller gets.
    run([&] { made = new TlReceipt{TilloroReceipt(make())}; });
    return made;
}

}  // namespace

extern "C" {

TlReceipt* TlReceiptCreate(const char* profileName) {
    // A NULL name is not an error here: it selects the built-in "80mm" profile.
    return create([&] { return TilloroReceiptProfile::builtin(profileName ? profileName : "80mm"); });
}

TlReceipt* TlReceiptCreateWithProfile(const char* profileText) {
    return create([&] { return TilloroReceiptProfile::parse(text(profileText, "the profile")); });
}

TlReceipt* TlReceiptCreateFromProfileFile(const char* path) {
    return create([&] { return TilloroReceiptProfile::load(text(path, "the profile's path")); });
}

// Deleting NULL does nothing, so a failed create needs no special case in the caller's cleanup.
void TlReceiptFree(TlReceipt* receipt) { delete receipt; }

int TlReceiptInitialize(TlReceipt* r) {
    return guarded(r, [&] { r->receipt.initialize(); });
}

int TlReceiptText(TlReceipt* r, const char* utf8) {
    return guarded(r, [&] { r->receipt.text(text(utf8, "the text")); });
}

int TlReceiptLine(TlReceipt* r, const char* utf8) {
    // Unlike TlReceiptText, NULL is accepted and stands for an empty line.
    return guarded(r, [&] { r->receipt.line(utf8 ? utf8 : ""); });
}

int TlReceiptStyle(TlReceipt* r, int style, int value) {
    return guarded(r, [&] { r->receipt.style(style, value); });
}

// Gives 0 for a NULL handle without recording an error.
int TlReceiptColumnsPerLine(const TlReceipt* r) { return r ? r->receipt.columnsPerLine() : 0; }

int TlReceiptSetReplacement(TlReceipt* r, const char* utf8) {
    return guarded(r, [&] { r->receipt.replacement(text(utf8, "the replacement")); });
}

int TlReceiptColumns(TlReceipt* r, int count, const int* widths, const int* aligns) {
    return guarded(r, [&] {
        // The count is bounded before either array is read. aligns may be NULL, which makes every
        // column left-aligned; widths may not.
        if (count < 1 || count > 64 || !widths)
            throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "a table has 1..64 columns and their widths");
        std::vector<TilloroColumn> columns;
        for (int i = 0; i < count; ++i) columns.push_back({widths[i], aligns ? aligns[i] : TL_ALIGN_LEFT});
        r->receipt.columns(columns);
    });
}

int TlReceiptRow(TlReceipt* r, int count, const char* const* cells) {
    return guarded(r, [&] {
        // A count of 0 passes, even with cells NULL, and hands on an empty row. A NULL entry
        // within cells becomes an empty cell.
        if (count < 0 || count > 64 || (count > 0 && !cells))
            throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "a row has 1..64 cells");
        std::vector<std::string> row;
        for (int i = 0; i < count; ++i) row.push_back(cells[i] ? cells[i] : "");
        r->receipt.row(row);
    });
}

int TlReceiptRule(TlReceipt* r, const char* fill) {
    return guarded(r, [&] {
        // A NULL fill draws a single ruled line instead of repeating a text.
        if (fill) r->receipt.rule(fill);
        else r->receipt.ruleLine(TL_LINE_SINGLE);
    });
}

int TlReceiptLeftRight(TlReceipt* r, const char* left, const char* right, const char* fill) {
    return guarded(r, [&] {
        // Both texts are required, while a NULL fill means a space. C++ does not fix the order in
        // which arguments are evaluated, so with both texts NULL either one may be the one named
        // in the error.
        r->receipt.leftRight(text(left, "the left text"), text(right, "the right text"), fill ? fill : " ");
    });
}

int TlReceiptFeed(TlReceipt* r, int lines) {
    return guarded(r, [&] { r->receipt.feed(lines); });
}

int TlReceiptCut(TlReceipt* r, int partial, int feedLines) {
    return guarded(r, [&] { r->receipt.cut(partial != 0, feedLines); });
}

int TlReceiptDrawer(TlReceipt* r, int pin, int onMs, int offMs) {
    return guarded(r, [&] { r->receipt.drawer(pin, onMs, offMs); });
}

int TlReceiptQr(TlReceipt* r, const char* data, int moduleSize, int level) {
    return guarded(r, [&] { r->receipt.qr(text(data, "the QR code's data"), moduleSize, level); });
}

int TlReceiptPdf417(TlReceipt* r, const char* data, int columns, int level, int moduleWidth) {
    return guarded(r, [&] { r->receipt.pdf417(text(data, "the PDF417 data"), columns, level, moduleWidth); });
}

int TlReceiptBarcode(TlReceipt* r, int type, const char* data, int height, int moduleWidth, int hri) {
    return guarded(r, [&] { r->receipt.barcode(type, text(data, "the barcode's data"), height, moduleWidth, hri); });
}

int TlReceiptQrModel(TlReceipt* r, const char* data, int model, int moduleSize, int level) {
    return guarded(r, [&] { r->receipt.qrModel(text(data, "the QR data"), model, moduleSize, level); });
}

int TlReceiptPdf417Rows(TlReceipt* r, const char* data, int columns, int rows, int level, int moduleWidth,
                        int rowHeight) {
    return guarded(r, [&] {
        r->receipt.pdf417Rows(text(data, "the PDF417 data"), columns, rows, level, moduleWidth, rowHeight);
    });
}

int TlReceiptImageFile(TlReceipt* r, const char* path, int width, int dither) {
    return guarded(r, [&] { r->receipt.imageFile(text(path, "the image's path"), width, dither); });
}

int TlReceiptImageData(TlReceipt* r, const void* data, size_t length, int width, int dither) {
    return guarded(r, [&] {
        // NULL with length 0 goes on as empty data. The string is built with an explicit length,
        // so zero bytes inside the image are kept.
        if (!data && length) throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the image data is NULL");
        r->receipt.imageData(std::string(static_cast<const char*>(data), length), width, dither);
    });
}

int TlReceiptImageGray(TlReceipt* r, const unsigned char* pixels, int imageWidth, int imageHeight, int stride,
                       int width, int dither) {
    return guarded(r, [&] { r->receipt.imageGray(pixels, imageWidth, imageHeight, stride, width, dither); });
}

int TlReceiptConfirm(TlReceipt* r, const char* id) {
    return guarded(r, [&] { r->receipt.confirm(text(id, "the confirmation id")); });
}

int TlReceiptMarkup(TlReceipt* r, const char* document) {
    return guarded(r, [&] { r->receipt.markup(text(document, "the document")); });
}

int TlReceiptMarkupWith(TlReceipt* r, const char* document, const char* json) {
    return guarded(r, [&] { r->receipt.markup(text(document, "the document"), text(json, "the data")); });
}

int TlReceiptRaw(TlReceipt* r, const void* data, size_t length) {
    return guarded(r, [&] {
        if (!data && length) throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the data is NULL");
        r->receipt.raw(std::string(static_cast<const char*>(data), length));
    });
}

const char* TlReceiptBytes(const TlReceipt* r, size_t* length) {
    // length is optional, but the bytes can contain zeros (the QR commands write one), so a caller
    // can't find the end by looking for a terminator.
    if (length) *length = r ? r->receipt.bytes().size() : 0;
    return r ? r->receipt.bytes().data() : nullptr;
}

int TlReceiptNoteCount(const TlReceipt* r) { return r ? static_cast<int>(r->receipt.notes().size()) : 0; }

const char* TlReceiptNote(const TlReceipt* r, int index) {
    // Valid indexes are 0 to the count less 1; anything else gives NULL and leaves the last error
    // unchanged.
    if (!r || index < 0 || index >= TlReceiptNoteCount(r)) return nullptr;
    return r->receipt.notes()[static_cast<size_t>(index)].c_str();
}

int TlReceiptRuleLine(TlReceipt* r, int line) {
    return guarded(r, [&] { r->receipt.ruleLine(line); });
}

int TlReceiptTableBorder(TlReceipt* r, int line, int box) {
    return guarded(r, [&] {
        // Only 0 and 1 are taken, whereas the partial flag of TlReceiptCut counts any nonzero
        // value as true.
        if (box != 0 && box != 1) throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "box is 0 or 1");
        r->receipt.tableBorder(line, box != 0);
    });
}

int TlReceiptColumnLayout(TlReceipt* r, int column, int overflow, int verticalAlign) {
    return guarded(r, [&] { r->receipt.columnLayout(column, overflow, verticalAlign); });
}

int TlReceiptTableRule(TlReceipt* r) {
    return guarded(r, [&] { r->receipt.tableRule(); });
}

int TlReceiptTableEnd(TlReceipt* r) {
    return guarded(r, [&] { r->receipt.tableEnd(); });
}

int TlReceiptCell(TlReceipt* r, const char* utf8, int span, int align, int style) {
    return guarded(r, [&] { r->receipt.cell({text(utf8, "the cell's text"), span, align, style}); });
}

int TlReceiptImageRgba(TlReceipt* r, const unsigned char* pixels, int imageWidth, int imageHeight, int stride,
                       int width, int dither) {
    return guarded(r, [&] { r->receipt.imageRgba(pixels, imageWidth, imageHeight, stride, width, dither); });
}

int TlReceiptImageSettings(TlReceipt* r, double gamma, int threshold) {
    return guarded(r, [&] { r->receipt.imageSettings(gamma, threshold); });
}

// Both getters read the calling thread's record, so they must be called on the thread that saw the
// failure and before its next call through run or guarded.
int TlReceiptLastError(void) { return current.code; }
// Points into the thread's own buffer: the caller must not free it, and a later call on that
// thread overwrites the text.
const char* TlReceiptLastErrorMessage(void) { return current.message; }

}  // extern "C"
