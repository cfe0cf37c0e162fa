// tilloro print ADDRESS FILE...: UTF-8 text files laid out in the
// printer's code pages, PNG and JPEG images dithered to its paper, or raw
// jobs, sent to the printer; with --confirm it waits until the printer
// says the receipt has printed.
#include "print_command.h"

#include <getopt.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TilloroApi.h"
#include "TilloroReceipt.h"

#ifdef TILLORO_HAVE_RENDERER
#include "receipt_render.h"
#endif

namespace {

// The exit codes of tilloro send, and the same meanings.
constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;      // not every byte was taken, or not printed
constexpr int kExitUnreachable = 2;  // the printer cannot be opened
constexpr int kExitUsage = 64;
constexpr int kExitInput = 66;       // a file cannot be read or is no usable image

constexpr int kChunk = 4096;
constexpr int kDefaultConfirmMs = 30000;

const char* const kHelp =
    "usage: tilloro print [OPTIONS] ADDRESS FILE...\n"
    "       tilloro print --preview DIR --preview-only [OPTIONS] FILE...\n"
    "       tilloro print --spool DIR [OPTIONS] FILE...\n"
    "\n"
    "Prints each FILE in turn as one receipt: UTF-8 text laid out at the\n"
    "printer's characters per line in its code pages, PNG and JPEG images\n"
    "scaled to the paper and dithered, or (--raw) the files' bytes as they are.\n"
    "Exits 0 when the printer took every byte (and, with --confirm, said it\n"
    "printed), 1 when it did not (the reason is printed), 2 when the printer\n"
    "cannot be opened, 64 for a bad command line, 66 when a file cannot be\n"
    "read or is no usable image.\n"
    "\n"
    "  -p, --profile NAME|FILE  printer profile: 80mm (default), 58mm, impact40,\n"
    "                           or a profile file (see TilloroReceipt.h)\n"
    "  -r, --raw                send the files unchanged\n"
    "  -c, --cut[=partial|full] feed and cut at the end (partial by default)\n"
    "  -D, --drawer[=2|5]       open the cash drawer (pin 2 by default)\n"
    "  -C, --confirm[=MS]       wait up to MS (default 30000) for the printer to\n"
    "                           say the receipt has printed\n"
    "  -t, --dither METHOD      floyd-steinberg (default), atkinson, ordered, threshold\n"
    "  -P, --preview DIR        also draw the receipt as DIR/receipt.png\n"
    "      --preview-only       draw it only; no ADDRESS, nothing is printed\n"
    "  -s, --spool DIR          no ADDRESS: store the receipt as a job in the spool\n"
    "                           DIR and print its id ('tilloro spool run' sends it)\n"
    "  -d, --driver FILE        use this printer driver library\n"
    "  -q, --quiet              no progress line\n"
    "  -h, --help               this text\n"
    "  -V, --version            the version\n";

struct Options {
    std::string profile = "80mm";
    bool raw = false;
    int cut = -1;        // -1 none, 0 full, 1 partial
    int drawerPin = 0;   // 0: none
    int confirmMs = 0;   // 0: no confirmation
    int dither = TL_DITHER_FLOYD_STEINBERG;
    std::string previewDir;
    bool previewOnly = false;
    std::string spoolDir;
    const char* driver = nullptr;
    bool quiet = false;
};

[[noreturn]] void fail(int code, const std::string& message) {
    std::fprintf(stderr, "tilloro print: %s\n", message.c_str());
    std::exit(code);
}

std::string lastReason() {
    const char* m = TlLastErrorMessage();
    return m && *m ? m : "no reason given";
}

int number(const char* text, int low, int high, const char* what) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (!*text || *end || n < low || n > high)
        fail(kExitUsage, std::string("bad ") + what + " \"" + text + "\" (see 'tilloro print --help')");
    return static_cast<int>(n);
}

int ditherNamed(const std::string& name) {
    if (name == "floyd-steinberg") return TL_DITHER_FLOYD_STEINBERG;
    if (name == "atkinson") return TL_DITHER_ATKINSON;
    if (name == "ordered") return TL_DITHER_ORDERED;
    if (name == "threshold") return TL_DITHER_THRESHOLD;
    fail(kExitUsage, "unknown dither \"" + name + "\" (floyd-steinberg, atkinson, ordered, threshold)");
}

// Returns the index of the first operand.
int parse(int argc, char** argv, Options& o) {
    enum { kPreviewOnly = 1000 };
    static const option longOptions[] = {
        {"profile", required_argument, nullptr, 'p'}, {"raw", no_argument, nullptr, 'r'},
        {"cut", optional_argument, nullptr, 'c'},     {"drawer", optional_argument, nullptr, 'D'},
        {"confirm", optional_argument, nullptr, 'C'}, {"dither", required_argument, nullptr, 't'},
        {"preview", required_argument, nullptr, 'P'}, {"preview-only", no_argument, nullptr, kPreviewOnly},
        {"driver", required_argument, nullptr, 'd'},  {"quiet", no_argument, nullptr, 'q'},
        {"spool", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "p:rc::D::C::t:P:d:s:qhV", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'p': o.profile = optarg; break;
        case 'r': o.raw = true; break;
        case 'c':
            if (optarg && std::strcmp(optarg, "full") && std::strcmp(optarg, "partial"))
                fail(kExitUsage, std::string("--cut is partial or full, not \"") + optarg + "\"");
            o.cut = optarg && !std::strcmp(optarg, "full") ? 0 : 1;
            break;
        case 'D':
            o.drawerPin = optarg ? number(optarg, 2, 5, "drawer pin") : 2;
            if (o.drawerPin != 2 && o.drawerPin != 5) fail(kExitUsage, "the drawer is on pin 2 or 5");
            break;
        case 'C': o.confirmMs = optarg ? number(optarg, 1, 3600000, "confirmation timeout") : kDefaultConfirmMs; break;
        case 't': o.dither = ditherNamed(optarg); break;
        case 'P': o.previewDir = optarg; break;
        case kPreviewOnly: o.previewOnly = true; break;
        case 's': o.spoolDir = optarg; break;
        case 'd': o.driver = optarg; break;
        case 'q': o.quiet = true; break;
        case 'h': std::fputs(kHelp, stdout); std::exit(kExitOk);
        case 'V': std::printf("tilloro %s\n", TILLORO_VERSION_STRING); std::exit(kExitOk);
        default: std::exit(kExitUsage);
        }
    }
    if (o.previewOnly && o.previewDir.empty()) fail(kExitUsage, "--preview-only needs --preview DIR");
    if (!o.spoolDir.empty() && (o.previewOnly || o.confirmMs))
        fail(kExitUsage, "--spool takes neither --preview-only nor --confirm (the spool confirms each job)");
    return optind;
}

std::string readFile(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    if (!file) fail(kExitInput, "cannot read " + name + ": " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) fail(kExitInput, "cannot read " + name);
    return bytes.str();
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
        fail(e.code() == TL_ERROR_NOT_FOUND ? kExitInput : kExitUsage, e.what());
    }
}

// The receipt of all files, with what was asked at its end.
std::string compose(const std::vector<std::string>& files, const Options& o) {
    TilloroReceipt receipt(profileOf(o.profile));
    for (const std::string& name : files) {
        const std::string bytes = readFile(name);
        try {
            if (o.raw) receipt.raw(bytes);
            else if (isImage(bytes)) receipt.imageData(bytes, 0, o.dither);
            else receipt.text(bytes);
        } catch (const TilloroReceiptError& e) {
            fail(kExitInput, name + ": " + e.what());
        }
    }
    if (o.cut >= 0) receipt.cut(o.cut == 1, 3);
    if (o.drawerPin) receipt.drawer(o.drawerPin, 100, 200);
    if (o.confirmMs) receipt.confirm("TLPR");
    if (!o.quiet)
        for (const std::string& note : receipt.notes()) std::fprintf(stderr, "tilloro print: note: %s\n", note.c_str());
    return receipt.bytes();
}

void preview(const std::string& job, const Options& o) {
#ifdef TILLORO_HAVE_RENDERER
    tilloro::render::RenderOptions options;
    options.paperWidth = profileOf(o.profile).paperWidth;
    const tilloro::render::RenderedJob drawn = tilloro::render::renderJob(job, options);
    const std::string path = o.previewDir + "/receipt.png";
    std::string error;
    if (!tilloro::render::writePng(drawn.paper, path, error)) fail(kExitInput, "cannot draw the preview: " + error);
    std::printf("preview: %s (%d x %d dots)\n", path.c_str(), drawn.paper.width, drawn.paper.height);
#else
    (void)job;
    (void)o;
    fail(kExitUsage, "--preview: this build has no receipt renderer");
#endif
}

// Sends job in pieces, with a progress line on a terminal.
void send(StreamHandle printer, const std::string& job, const char* address, bool progress) {
    size_t sent = 0;
    while (sent < job.size()) {
        const int piece = static_cast<int>(std::min<size_t>(kChunk, job.size() - sent));
        const int taken = TlWrite(printer, job.data() + sent, piece);
        if (taken > 0) sent += static_cast<size_t>(taken);
        if (progress)
            std::fprintf(stderr, "\rprinting: %3d%% (%zu of %zu bytes) ", static_cast<int>(sent * 100 / job.size()),
                         sent, job.size());
        if (taken != piece) {
            const std::string why = lastReason();
            TlClose(printer);
            fail(kExitProblem, std::string(address) + ": the printer took " + std::to_string(sent) +
                                   " bytes, then stopped: " + why);
        }
    }
    if (progress) std::fputs("\n", stderr);
}

}  // namespace

int submitToSpool(const char* directory, const std::string& receipt);  // spool_command.cpp

int printCommand(int argc, char** argv) {
    Options o;
    int first = parse(argc, argv, o);
    const char* address = nullptr;
    if (!o.previewOnly && o.spoolDir.empty()) {
        if (first >= argc) fail(kExitUsage, "no printer address (see 'tilloro print --help')");
        address = argv[first++];
    }
    if (first >= argc) fail(kExitUsage, "no file to print (see 'tilloro print --help')");
    const std::string job = compose(std::vector<std::string>(argv + first, argv + argc), o);
    if (!o.previewDir.empty()) preview(job, o);
    if (o.previewOnly) return kExitOk;
    if (!o.spoolDir.empty()) return submitToSpool(o.spoolDir.c_str(), job);

    if (o.driver && TlApiInitA(o.driver) != 1) fail(kExitUnreachable, "cannot load the driver: " + lastReason());
    StreamHandle printer = TlOpenUriA(address);
    if (!printer) fail(kExitUnreachable, std::string("cannot open ") + address + ": " + lastReason());
    // Long jobs (images over a slow line) show how far they are.
    send(printer, job, address, !o.quiet && job.size() > 16 * kChunk && isatty(fileno(stderr)));
    if (o.confirmMs) {
        const int printed = TlWaitPrinted(printer, "TLPR", o.confirmMs, nullptr);
        const std::string why = lastReason();
        TlClose(printer);
        if (printed != 1) fail(kExitProblem, std::string(address) + ": " + why);
        if (!o.quiet) std::printf("printed\n");
        return kExitOk;
    }
    TlClose(printer);
    if (TlLastError() != TL_ERROR_NONE) fail(kExitProblem, std::string(address) + ": the job failed: " + lastReason());
    return kExitOk;
}
