/*
 * Picks the datatype for raw jobs and sizes buffers for spooler queries. It reaches the spooler
 * only through the callables passed in, whose error codes come back unchanged. The functions keep
 * no state between calls.
 */
#include "spooler_rules.h"

#include <cctype>

namespace tilloro::driver::spooler {
namespace {

constexpr int kFillAttempts = 8;

bool isPipelineConfig(const std::string& path) {
    static const std::string name = "pipelineconfig.xml";
    const size_t slash = path.find_last_of("\\/");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The whole last path part must match, and only it is lowered because name is lower case
    // already: C:\x\PipelineConfig.xml matches, old-pipelineconfig.xml does not.
    if (base.size() != name.size()) return false;
    for (size_t i = 0; i < base.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(base[i])) != name[i]) return false;
    }
    return true;
}

}  // namespace

bool isXpsDriver(unsigned long attributes, const std::vector<std::string>& files) {
    if (attributes & kDriverAttributeXps) return true;
    for (const std::string& file : files) {
        if (isPipelineConfig(file)) return true;
    }
    return false;
}

int startRawDocument(bool xpsDriver, const std::function<int(const char* datatype)>& start,
                     const char** used) {
    const char* first = xpsDriver ? kXpsPass : kRaw;
    const char* other = xpsDriver ? kRaw : kXpsPass;
    *used = first;
    const int error = start(first);
    if (error != kErrorInvalidDatatype) return error;
    *used = other;
    return start(other);
}

int fillGrowing(std::vector<unsigned char>& buffer, const FillCall& fill) {
    int error = kErrorInsufficientBuffer;
    for (int attempt = 0; attempt < kFillAttempts && error == kErrorInsufficientBuffer; ++attempt) {
        unsigned long needed = 0;
        const unsigned long size = static_cast<unsigned long>(buffer.size());
        error = fill(buffer.empty() ? nullptr : buffer.data(), size, &needed);
        // The buffer grows on a refusal even when needed is no help: from empty with needed 0 it
        // goes to 256 bytes, then 768; with needed 1000 it goes straight to 1000.
        if (error == kErrorInsufficientBuffer) buffer.resize(needed > size ? needed : size * 2 + 256);
    }
    return error;
}

}  // namespace tilloro::driver::spooler
