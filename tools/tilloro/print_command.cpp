// tilloro print ADDRESS FILE...: UTF-8 text files laid out in the
// printer's code pages, PNG and JPEG images dithered to its paper, or raw
// jobs, sent to the printer; with --confirm it waits until the printer
// says the receipt has printed.
#include <stdio.h>

#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "TilloroApi.h"
#include "TilloroReceipt.h"
#include "command_line.h"
#include "commands.h"
#include "input_files.h"
#include "printer_access.h"

#ifdef TILLORO_HAVE_RENDERER
#include "receipt_render.h"
#endif

using namespace tilloro::command;

namespace {

constexpr int kChunk = 4096;
constexpr int kDefaultConfirmMs = 30000;

const CommandText kText{
    "print",
    "usage: tilloro print [OPTIONS] ADDRESS FILE...\n"
    "       tilloro print --preview DIR --preview-only [OPTIONS] FILE...\n",
    "Prints each FILE in turn as one receipt: UTF-8 text laid out at the\n"
    "printer's characters per line in its code pages, PNG and JPEG images\n"
    "scaled to the paper and dithered, or (--raw) the files' bytes as they are.\n"
    "Exits 0 when the printer took every byte (and, with --confirm, said it\n"
    "printed), 1 when it did not (the reason is printed), 2 when the printer\n"
    "cannot be opened, 64 for a bad command line, 66 when a file cannot be\n"
    "read or is no usable image.\n"};

enum { kPreviewOnly = 256 };

const std::vector<Option> kOptions{
    {"profile", 'p', kValue, " NAME|FILE",
     "printer profile: 80mm (default), 58mm, impact40,\nor a profile file (see TilloroReceipt.h)"},
    {"raw", 'r', kNoValue, "", "send the files unchanged"},
    {"cut", 'c', kOptionalValue, "[=partial|full]", "feed and cut at the end (partial by default)"},
    {"drawer", 'D', kOptionalValue, "[=2|5]", "open the cash drawer (pin 2 by default)"},
    {"confirm", 'C', kOptionalValue, "[=MS]",
     "wait up to MS (default 30000) for the printer to\nsay the receipt has printed"},
    {"dither", 't', kValue, " METHOD", "floyd-steinberg (default), atkinson, ordered, threshold"},
    {"preview", 'P', kValue, " DIR", "also draw the receipt as DIR/receipt.png"},
    {"preview-only", kPreviewOnly, kNoValue, "", "draw it only; no ADDRESS, nothing is printed"},
    kDriverOption,
    {"quiet", 'q', kNoValue, "", "no progress line"},
};

struct Options {
    std::string profile = "80mm";
    bool raw = false;
    int cut = -1;        // -1 none, 0 full, 1 partial
    int drawerPin = 0;   // 0: none
    int confirmMs = 0;   // 0: no confirmation
    int dither = TL_DITHER_FLOYD_STEINBERG;
    std::string previewDir;
    bool previewOnly = false;
    const char* driver = nullptr;
    bool quiet = false;
};

int ditherNamed(const std::string& name) {
    if (name == "floyd-steinberg") return TL_DITHER_FLOYD_STEINBERG;
    if (name == "atkinson") return TL_DITHER_ATKINSON;
    if (name == "ordered") return TL_DITHER_ORDERED;
    if (name == "threshold") return TL_DITHER_THRESHOLD;
    fail(kExitUsage, "print: unknown dither \"" + name + "\" (floyd-steinberg, atkinson, ordered, threshold)");
}

void take(Options& o, int key, const char* value) {
    switch (key) {
    case 'p': o.profile = value; break;
    case 'r': o.raw = true; break;
    case 'c':
        if (value && std::strcmp(value, "full") && std::strcmp(value, "partial"))
            fail(kExitUsage, std::string("print: --cut is partial or full, not \"") + value + "\"");
        o.cut = value && !std::strcmp(value, "full") ? 0 : 1;
        break;
    case 'D':
        o.drawerPin = value ? static_cast<int>(numberOption("print", "drawer pin", value, 2, 5)) : 2;
        if (o.drawerPin != 2 && o.drawerPin != 5) fail(kExitUsage, "print: the drawer is on pin 2 or 5");
        break;
    case 'C':
        o.confirmMs = value ? static_cast<int>(numberOption("print", "confirmation timeout", value, 1, 3600000))
                            : kDefaultConfirmMs;
        break;
    case 't': o.dither = ditherNamed(value); break;
    case 'P': o.previewDir = value; break;
    case kPreviewOnly: o.previewOnly = true; break;
    case 'd': o.driver = value; break;
    case 'q': o.quiet = true; break;
    }
}

bool isImage(const std::string& bytes) {
    return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 || bytes.compare(0, 3, "\xff\xd8\xff") == 0;
}

TilloroReceiptProfile profileOf(const std::string& nameOrFile) {
    try {
        if (nameOrFile == "80mm" || nameOrFile == "58mm" || nameOrFile == "impact40")
            return TilloroReceiptProfile::builtin(nameOrFile);
        return TilloroReceiptProfile::load(nameOrFile);
    } catch (const TilloroReceiptError& e) {
        fail(e.code() == TL_ERROR_NOT_FOUND ? kExitInput : kExitUsage, std::string("print: ") + e.what());
    }
}

// The receipt of all files, with what was asked at its end.
std::string compose(const std::vector<std::string>& files, const Options& o) {
    TilloroReceipt receipt(profileOf(o.profile));
    for (const std::string& name : files) {
        const std::string bytes = readInput("print", name);
        try {
            if (o.raw) receipt.raw(bytes);
            else if (isImage(bytes)) receipt.imageData(bytes, 0, o.dither);
            else receipt.text(bytes);
        } catch (const TilloroReceiptError& e) {
            fail(kExitInput, "print: " + name + ": " + e.what());
        }
    }
    if (o.cut >= 0) receipt.cut(o.cut == 1, 3);
    if (o.drawerPin) receipt.drawer(o.drawerPin, 100, 200);
    if (o.confirmMs) receipt.confirm("TLPR");
    if (!o.quiet)
        for (const std::string& note : receipt.notes()) std::fprintf(stderr, "tilloro: print: note: %s\n", note.c_str());
    return receipt.bytes();
}

void preview(const std::string& job, const Options& o) {
#ifdef TILLORO_HAVE_RENDERER
    tilloro::render::RenderOptions options;
    options.paperWidth = profileOf(o.profile).paperWidth;
    const tilloro::render::RenderedJob drawn = tilloro::render::renderJob(job, options);
    const std::string path = o.previewDir + "/receipt.png";
    std::string error;
    if (!tilloro::render::writePng(drawn.paper, path, error))
        fail(kExitInput, "print: cannot draw the preview: " + error);
    std::printf("preview: %s (%d x %d dots)\n", path.c_str(), drawn.paper.width, drawn.paper.height);
#else
    (void)job;
    (void)o;
    fail(kExitUsage, "print: --preview: this build has no receipt renderer");
#endif
}

// Sends job in pieces, with a progress line on a terminal.
void send(StreamHandle printer, const std::string& job, const std::string& address, bool progress) {
    size_t sent = 0;
    while (sent < job.size()) {
        const int piece = static_cast<int>(std::min<size_t>(kChunk, job.size() - sent));
        const int taken = TlWrite(printer, job.data() + sent, piece);
        if (taken > 0) sent += static_cast<size_t>(taken);
        if (progress)
            std::fprintf(stderr, "\rprinting: %3d%% (%zu of %zu bytes) ", static_cast<int>(sent * 100 / job.size()),
                         sent, job.size());
        if (taken != piece) {
            const std::string why = reason();
            TlClose(printer);
            fail(kExitProblem, "print: " + address + ": the printer took " + std::to_string(sent) +
                                   " bytes, then stopped: " + why);
        }
    }
    if (progress) std::fputs("\n", stderr);
}

}  // namespace

int printCommand(int argc, char** argv) {
    Options o;
    std::vector<std::string> operands =
        parseCommandLine(argc, argv, kText, kOptions, [&](int key, const char* value) { take(o, key, value); });
    if (o.previewOnly && o.previewDir.empty()) fail(kExitUsage, "print: --preview-only needs --preview DIR");
    std::string address;
    if (!o.previewOnly) {
        if (operands.empty()) fail(kExitUsage, "print: no printer address (see 'tilloro print --help')");
        address = operands[0];
        operands.erase(operands.begin());
        addressOrFail("print", address);
    }
    if (operands.empty()) fail(kExitUsage, "print: no file to print (see 'tilloro print --help')");
    const std::string job = compose(operands, o);
    if (!o.previewDir.empty()) preview(job, o);
    if (o.previewOnly) return kExitOk;

    if (o.driver && TlApiInitA(o.driver) != 1) fail(kExitUnreachable, "print: cannot load the driver: " + reason());
    StreamHandle printer = openPrinter("print", address);
    // Long jobs (images over a slow line) show how far they are.
    send(printer, job, address, !o.quiet && job.size() > 16 * kChunk && isatty(fileno(stderr)));
    if (o.confirmMs) {
        const int printed = TlWaitPrinted(printer, "TLPR", o.confirmMs, nullptr);
        const std::string why = reason();
        TlClose(printer);
        if (printed != 1) fail(kExitProblem, "print: " + address + ": " + why);
        if (!o.quiet) std::printf("printed\n");
        return kExitOk;
    }
    TlClose(printer);
    if (TlLastError() != TL_ERROR_NONE) fail(kExitProblem, "print: " + address + ": the job failed: " + reason());
    return kExitOk;
}
