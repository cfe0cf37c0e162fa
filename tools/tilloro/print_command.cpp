// tilloro print ADDRESS FILE...: UTF-8 text files laid out in the
// printer's code pages, receipt documents (ReceiptLine markup, filled from
// JSON data), PNG and JPEG images dithered to its paper, or raw jobs, sent to the printer; with --confirm it waits until the printer
// says the receipt has printed.
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define isatty _isatty
#define fileno _fileno
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "TilloroApi.h"
#include "TilloroReceipt.h"
#include "command_line.h"
#include "commands.h"
#include "input_files.h"
#include "printer_access.h"
#include "utf8.h"

#ifdef TILLORO_HAVE_RENDERER
#include "receipt_render.h"
#endif

using namespace tilloro::command;
namespace address = tilloro::address;

namespace {

constexpr int kChunk = 4096;
constexpr int kDefaultConfirmMs = 30000;

const CommandText kText{
    "print",
    "usage: tilloro print [OPTIONS] ADDRESS FILE...\n"
    "       tilloro print --preview DIR --preview-only [OPTIONS] FILE...\n"
    "       tilloro print --spool DIR [OPTIONS] FILE...\n",
    "Prints the FILEs in turn as one receipt: UTF-8 text laid out at the\n"
    "printer's characters per line in its code pages (a tab advances to the\n"
    "next multiple of 8 columns), PNG and JPEG images (told by their content)\n"
    "scaled to the paper and dithered, or (--raw) the files' bytes exactly as\n"
    "they are. A FILE named *.receipt (any FILE with --markup) is a receipt\n"
    "document in the ReceiptLine markup (docs/receipts.md), its {{name}}\n"
    "placeholders filled from the JSON object of --data. A FILE named - is standard input. A file that is neither UTF-8\n"
    "text nor a PNG or JPEG image, and a directory, are refused before the\n"
    "printer is opened. Characters that none of the printer's code pages has\n"
    "are printed as \"?\", and one note on standard error says which.\n"
    "\n"
    "Exits 0 when the printer took every byte (and, with --confirm, said it\n"
    "printed), 1 when it did not (the reason is printed), 2 when the printer\n"
    "cannot be opened, 64 for a bad command line (an unknown profile, --confirm\n"
    "for a print queue, which answers nothing), 66 when a file cannot be read\n"
    "or is neither text nor a usable image.\n"};

enum { kPreviewOnly = 256, kMarkup, kData };

const std::vector<Option> kOptions{
    {"profile", 'p', kValue, " NAME|FILE",
     "printer profile: 80mm (default), 58mm, impact40, 80mm-jp,\n80mm-cn, 80mm-tw, 80mm-kr, or a profile file (see TilloroReceipt.h)"},
    {"raw", 'r', kNoValue, "",
     "send the files' bytes exactly (followed only by\nwhat --cut, --drawer and --confirm add)"},
    {"cut", 'c', kOptionalValue, "[=partial|full]", "feed and cut at the end (partial by default)"},
    {"drawer", 'D', kOptionalValue, "[=2|5]", "open the cash drawer (pin 2 by default)"},
    {"confirm", 'C', kOptionalValue, "[=MS]",
     "wait up to MS (default 30000) for the printer to\nsay the receipt has printed (not for queue:)"},
    {"markup", kMarkup, kNoValue, "", "read every text FILE as a receipt document"},
    {"data", kData, kValue, " FILE.json", "fill the documents' {{name}} placeholders from\nthis JSON object"},
    {"dither", 't', kValue, " METHOD", "floyd-steinberg (default), atkinson, ordered, threshold"},
    {"preview", 'P', kValue, " DIR", "also draw the receipt as DIR/receipt.png (DIR is\ncreated when missing)"},
    {"preview-only", kPreviewOnly, kNoValue, "", "draw it only; no ADDRESS, nothing is printed"},
    {"spool", 's', kValue, " DIR",
     "no ADDRESS: store the receipt as a job in the spool\nDIR and print its id ('tilloro spool run' sends it)"},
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
    std::string spoolDir;  // --spool: stored as a job, not sent
    const char* driver = nullptr;
    bool quiet = false;
    bool markup = false;   // every text file is a document
    std::string dataFile;  // --data: the documents' placeholder values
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
    case 's': o.spoolDir = value; break;
    case 'd': o.driver = value; break;
    case 'q': o.quiet = true; break;
    case kMarkup: o.markup = true; break;
    case kData: o.dataFile = value; break;
    }
}

bool isImage(const std::string& bytes) {
    return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 || bytes.compare(0, 3, "\xff\xd8\xff") == 0;
}

const char* const kBuiltinProfiles[] = {"80mm", "58mm", "impact40", "80mm-jp", "80mm-cn", "80mm-tw", "80mm-kr"};

TilloroReceiptProfile profileOf(const std::string& nameOrFile) {
    for (const char* name : kBuiltinProfiles)
        if (nameOrFile == name) return TilloroReceiptProfile::builtin(name);
    struct stat st;
    if (stat(nameOrFile.c_str(), &st) != 0) {
        const size_t count = std::size(kBuiltinProfiles);
        std::string names;
        for (size_t i = 0; i < count; ++i)
            names += std::string(i == 0 ? "" : i + 1 == count ? " and " : ", ") + kBuiltinProfiles[i];
        fail(kExitUsage, "print: unknown profile \"" + nameOrFile + "\": the built-in profiles are " + names +
                             ", and there is no profile file of that name");
    }
    refuseDirectory("print", "profile", nameOrFile);
    try {
        return TilloroReceiptProfile::load(nameOrFile);
    } catch (const TilloroReceiptError& e) {
        fail(e.code() == TL_ERROR_NOT_FOUND ? kExitInput : kExitUsage, std::string("print: ") + e.what());
    }
}

// The text of a file as the receipt takes it, or false when the file is
// no text: not UTF-8, or holding NUL bytes (as binary files do: a BMP, a
// GIF, a WebP image). Tabs become spaces up to the next multiple of 8
// columns; a line ending in CR LF ends in LF; a byte order mark is
// dropped.
bool receiptText(const std::string& bytes, std::string& text) {
    constexpr size_t kTabStop = 8;
    text.clear();
    size_t column = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < bytes.size()) {
        std::uint32_t c = 0;
        const size_t length = tilloro::utf8detail::decodeUtf8(p + i, bytes.size() - i, c);
        if (length == 0 || c == 0) return false;
        if (c == '\t') {
            const size_t spaces = kTabStop - column % kTabStop;
            text.append(spaces, ' ');
            column += spaces;
        } else if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            // the line end follows
        } else {
            text.append(bytes, i, length);
            column = c == '\n' ? 0 : column + 1;
        }
        i += length;
    }
    return true;
}

// A receipt of the one character c: its bytes show whether the profile's
// code pages have it (the receipt library prints one they lack as its
// replacement, "?"), its notes what the library says about it.
TilloroReceipt oneCharacter(const TilloroReceiptProfile& profile, std::uint32_t c) {
    std::string text;
    tilloro::utf8detail::appendCodePoint(c, text);
    TilloroReceipt receipt(profile);
    receipt.text(text);
    return receipt;
}

// The characters of text that none of the profile's code pages has, each
// with how often it occurs.
std::map<std::uint32_t, size_t> unprintable(const std::string& text, const TilloroReceiptProfile& profile) {
    std::map<std::uint32_t, size_t> counts;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        std::uint32_t c = 0;
        const size_t length = tilloro::utf8detail::decodeUtf8(p + i, text.size() - i, c);
        if ((c < 0x20 && c != '\n') || c >= 0x7F) ++counts[c];
        i += length ? length : 1;
    }
    for (auto it = counts.begin(); it != counts.end();)
        it = oneCharacter(profile, it->first).bytes().back() == '?' ? std::next(it) : counts.erase(it);
    return counts;
}

// One line for the notes: how many characters were replaced, which, and by
// what.
std::string replacedNote(const std::map<std::uint32_t, size_t>& counts) {
    constexpr size_t kNamed = 12;  // the line stays a line
    size_t total = 0;
    std::vector<std::string> named;
    for (const auto& [c, count] : counts) {
        total += count;
        if (named.size() == kNamed) continue;
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        std::string item = code;
        if (c >= 0xA0) {  // shown as itself where that is no control character
            item += " ";
            tilloro::utf8detail::appendCodePoint(c, item);
        }
        if (count > 1) item += " (" + std::to_string(count) + " times)";
        named.push_back(item);
    }
    std::string note = std::to_string(total) + (total == 1 ? " character" : " characters") +
                       " in none of the printer's code pages printed as \"?\": ";
    for (size_t i = 0; i < named.size(); ++i) note += (i ? ", " : "") + named[i];
    if (counts.size() > named.size()) note += " and " + std::to_string(counts.size() - named.size()) + " more";
    return note;
}

// An id for the print confirmation that no earlier receipt has used: a
// late answer to an earlier job (one that timed out, on this connection
// or, on a serial line, in an earlier run) must not confirm this one. Its
// characters are letters and digits that no status reply can be mistaken
// for ((b & 0x93) != 0x12).
std::string confirmationId() {
    std::string alphabet;
    for (int c = '0'; c <= 'z'; ++c)
        if (std::isalnum(c) && (c & 0x93) != 0x12) alphabet += static_cast<char>(c);
    std::random_device device;
    const auto now = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::seed_seq seed{device(), now, static_cast<std::uint32_t>(getpid())};
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string id;
    for (int n = 0; n < 4; ++n) id += alphabet[pick(random)];
    return id;
}

// The receipt of all files, with what was asked at its end; confirmId is
// the id of its print confirmation request ("" for none).
std::string compose(const std::vector<std::string>& files, const Options& o, const std::string& confirmId) {
    const TilloroReceiptProfile profile = profileOf(o.profile);
    std::string raw;  // --raw: the files' bytes
    TilloroReceipt receipt(profile);
    std::map<std::uint32_t, size_t> replaced;
    const auto isDocument = [&o](const std::string& name) {
        return o.markup || (name.size() > 8 && name.compare(name.size() - 8, 8, ".receipt") == 0);
    };
    if (!o.dataFile.empty() && (o.raw || std::none_of(files.begin(), files.end(), isDocument)))
        fail(kExitUsage, "print: --data fills receipt documents (FILE.receipt or --markup), and there is none");
    const std::string data = o.dataFile.empty() ? std::string() : readInput("print", o.dataFile);
    for (const std::string& name : files) {
        const std::string bytes = readInput("print", name);
        if (o.raw) {
            raw += bytes;
            continue;
        }
        const std::string shown = name == "-" ? "standard input" : name;
        std::string text;
        try {
            if (isImage(bytes)) {
                receipt.imageData(bytes, 0, o.dither);
            } else if (isDocument(name) && receiptText(bytes, text)) {
                if (o.dataFile.empty()) receipt.markup(bytes);
                else receipt.markup(bytes, data);
            } else if (receiptText(bytes, text)) {
                receipt.text(text);
                for (const auto& [c, count] : unprintable(text, profile)) replaced[c] += count;
            } else {
                fail(kExitInput, "print: " + shown + ": not text or a PNG/JPEG image");
            }
        } catch (const TilloroReceiptError& e) {
            fail(kExitInput, "print: " + shown + ": " + e.what());
        }
    }
    if (o.cut >= 0) receipt.cut(o.cut == 1, 3);
    if (o.drawerPin) receipt.drawer(o.drawerPin, 100, 200);
    if (!confirmId.empty()) receipt.confirm(confirmId);
    if (!o.quiet) {
        // The receipt notes each character it replaces; they are said in
        // one line here instead.
        std::vector<std::string> perCharacter;
        const size_t before = TilloroReceipt(profile).notes().size();
        for (const auto& entry : replaced) {
            const TilloroReceipt one = oneCharacter(profile, entry.first);
            perCharacter.insert(perCharacter.end(), one.notes().begin() + static_cast<long>(before), one.notes().end());
        }
        for (const std::string& note : receipt.notes()) {
            if (std::find(perCharacter.begin(), perCharacter.end(), note) == perCharacter.end())
                std::fprintf(stderr, "tilloro: print: note: %s\n", note.c_str());
        }
        if (!replaced.empty()) std::fprintf(stderr, "tilloro: print: note: %s\n", replacedNote(replaced).c_str());
    }
    if (!o.raw) return receipt.bytes();
    // The receipt begins with the initialise command, which --raw does not
    // send: only the files' bytes and the commands asked for after them.
    const std::string& tail = receipt.bytes();
    return raw + (tail.compare(0, 2, "\x1b@") == 0 ? tail.substr(2) : tail);
}

void preview(const std::string& job, const Options& o) {
#ifdef TILLORO_HAVE_RENDERER
    tilloro::render::RenderOptions options;
    options.paperWidth = profileOf(o.profile).paperWidth;
    const tilloro::render::RenderedJob drawn = tilloro::render::renderJob(job, options);
    std::error_code created;
    std::filesystem::create_directories(std::filesystem::u8path(o.previewDir), created);
    if (created) fail(kExitInput, "print: cannot create " + o.previewDir + ": " + created.message());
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

int submitToSpool(const char* directory, const std::string& receipt);  // spool_command.cpp

int printCommand(int argc, char** argv) {
    Options o;
    std::vector<std::string> operands =
        parseCommandLine(argc, argv, kText, kOptions, [&](int key, const char* value) { take(o, key, value); });
    if (o.previewOnly && o.previewDir.empty()) fail(kExitUsage, "print: --preview-only needs --preview DIR");
    if (!o.spoolDir.empty() && (o.previewOnly || o.confirmMs))
        fail(kExitUsage, "print: --spool takes neither --preview-only nor --confirm (the spool confirms each job)");
    std::string address;
    if (!o.previewOnly && o.spoolDir.empty()) {
        if (operands.empty()) fail(kExitUsage, "print: no printer address (see 'tilloro print --help')");
        address = operands[0];
        operands.erase(operands.begin());
        // Refused before anything is sent: the job would print, and the
        // command could only fail after it (a script that retries on a
        // failure would print it twice).
        if (addressOrFail("print", address).kind == address::Kind::Queue && o.confirmMs)
            fail(kExitUsage, "print: --confirm: a print queue sends no confirmation back (print to " + address +
                                 " without --confirm)");
    }
    if (operands.empty()) fail(kExitUsage, "print: no file to print (see 'tilloro print --help')");
    const std::string confirmId = o.confirmMs ? confirmationId() : std::string();
    const std::string job = compose(operands, o, confirmId);
    if (!o.previewDir.empty()) preview(job, o);
    if (o.previewOnly) return kExitOk;
    if (!o.spoolDir.empty()) return submitToSpool(o.spoolDir.c_str(), job);

    bindDriver(o.driver);
    StreamHandle printer = openPrinter("print", address);
    // Long jobs (images over a slow line) show how far they are.
    send(printer, job, address, !o.quiet && job.size() > 16 * kChunk && isatty(fileno(stderr)));
    if (o.confirmMs) {
        const int printed = TlWaitPrinted(printer, confirmId.c_str(), o.confirmMs, nullptr);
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
