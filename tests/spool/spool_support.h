// What the spool's tests share: a fresh directory per test and the job
// files in it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "TilloroSpool.h"

namespace spooltest {

namespace fs = std::filesystem;

// A new empty directory under the system's temporary directory, removed
// with everything in it at the end.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("tilloro-spool-" + std::to_string(random()) + "-" +
                                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path_);
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string text() const { return path_.string(); }
    fs::path file(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const fs::path& path, const std::string& bytes, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string submit(TlSpool* spool, const std::string& receipt) {
    char id[32] = "";
    EXPECT_EQ(TlSpoolSubmit(spool, receipt.data(), static_cast<int>(receipt.size()), id), 1) << TlLastErrorMessage();
    return id;
}

inline std::string reasonOf(TlSpool* spool, const std::string& id) {
    const char* reason = TlSpoolReason(spool, id.c_str());
    return reason ? reason : "(null)";
}

}  // namespace spooltest
