// The response reader against any bytes a printer (or a noisy line) may
// send, in any pieces, among the library's requests and the program's
// reads. Whatever comes, the program's read gets the bytes kept for it in
// the order they came, each once; with no answer taken by the library,
// exactly all of them. While a status watch hides the pushed frames, the
// frames it is given have the frame's fixed bits, and the program's read
// gets the rest, each byte once, nothing held back once the line is quiet.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "status/response_reader.h"

using tilloro::status::ResponseReader;

namespace {

// Whether part appears in whole in order (not necessarily together).
bool subsequence(const std::string& part, const std::string& whole) {
    size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool libraryTakes = in.ConsumeBool();
    ResponseReader reader(in.ConsumeBool());
    const bool watched = in.ConsumeBool();
    reader.hideFrames(watched);
    std::string kept;  // what was fed for the library, in order
    std::string read;  // what the program's read got
    std::uint64_t token = 0;
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0: {  // the library's read
            const std::string bytes = in.ConsumeRandomLengthString(64);
            reader.feed(bytes.data(), bytes.size(), true);
            kept += bytes;
            break;
        }
        case 1: {  // the program's read: queued bytes first, else from the driver
            char buffer[64];
            const int n = reader.take(buffer, in.ConsumeIntegralInRange(0, 64));
            read.append(buffer, static_cast<size_t>(n));
            if (n == 0 && !reader.hasQueued()) {
                const std::string bytes = in.ConsumeRandomLengthString(32);
                reader.feed(bytes.data(), bytes.size(), false);
            }
            break;
        }
        case 2:
            reader.quiet();
            for (const auto& frame : reader.takeFrames()) {
                if ((frame.bytes[0] & 0x93) != 0x10) abort();
                for (int i = 1; i < 4; ++i)
                    if ((frame.bytes[i] & 0x90) != 0) abort();
            }
            break;
        case 3:
            token = reader.expectStatus(reader.writesBegun() + 1);
            reader.beginWrite();
            break;
        case 4: {
            const std::string bytes = in.ConsumeRandomLengthString(32);
            reader.wrote(reader.beginWrite(), bytes.data(), static_cast<int>(bytes.size()));
            break;
        }
        case 5:
            if (libraryTakes) {
                unsigned char answer = 0;
                bool understood = false;
                if (reader.takeStatusAnswer(token, &answer, &understood) && (answer & 0x93) != 0x12) abort();
            }
            break;
        case 6:
            if (libraryTakes) {
                const std::string id = in.ConsumeBytesAsString(4);
                reader.takeConfirmation(id, reader.requestWrite(id), 0);
                if (in.ConsumeBool()) reader.abandon(token);
            }
            break;
        }
    }
    reader.quiet();  // a frame held back for the watch that was none is the program's now
    char rest[4096];
    for (int n; (n = reader.take(rest, sizeof rest)) > 0;) read.append(rest, static_cast<size_t>(n));
    if (reader.hasQueued()) abort();
    if (!subsequence(read, kept)) abort();
    // Nothing taken by the library and nothing beyond the bound: all of it.
    if (!libraryTakes && !watched && kept.size() <= ResponseReader::kMaxQueued && read != kept) abort();
    return 0;
}
