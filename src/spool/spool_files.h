// The spool's files: the few operations whose form differs per platform
// (spool_files_posix.cpp, spool_files_win32.cpp). Paths are 8-bit text
// (UTF-8 on Linux, the ANSI code page on Windows). Each returns false with
// a one-line reason on failure.
#pragma once

#include <string>
#include <vector>

namespace tilloro::spool::files {

// Creates directory unless it exists already.
bool makeDirectory(const std::string& directory, std::string& error);

struct Entry {
    std::string name;
    bool directory = false;
    long long size = 0;
};
bool listDirectory(const std::string& directory, std::vector<Entry>& entries, std::string& error);

// The whole file (a missing file is an error).
bool readFile(const std::string& path, std::string& bytes, std::string& error);

// Writes bytes to temporary, forces them to the disk, renames temporary to
// path (replacing nothing: path must not exist) and forces the directory
// entry to the disk, so that once it returns true the file survives a
// crash or a power cut whole; until then, path does not exist.
bool createDurably(const std::string& directory, const std::string& temporary, const std::string& path,
                   const std::string& bytes, std::string& error);

// Cuts path back to validSize (dropping a record a crash left half
// written), appends bytes and forces the file to the disk.
bool appendDurably(const std::string& path, long long validSize, const std::string& bytes, std::string& error);

void removeFile(const std::string& path) noexcept;

// An advisory lock on a file of its own, between processes and between
// FileLock objects of one process (not between threads sharing one).
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens (creating) the lock file.
    bool open(const std::string& path, std::string& error);
    // Waits for the lock; shared locks admit each other.
    bool lock(bool shared);
    // Takes the exclusive lock if nobody holds the lock now.
    bool tryLock();
    void unlock() noexcept;

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace tilloro::spool::files
