// The spool's files on Windows: FlushFileBuffers for the files, a
// write-through MoveFileEx for the name, LockFileEx for the locks.
#include <windows.h>

#include "spool_files.h"

namespace tilloro::spool::files {
namespace {

// Does the spool's disk work through the ANSI Win32 calls, with failures reported as false and a
// line holding the system error number. A new file is flushed under a temporary name and then
// moved to its final one; an append first cuts the file at its valid length and flushes
// afterwards. FileLock locks one byte of its file through the handle that open stored, so open
// comes before the lock calls.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool failed(const std::string& what, const std::string& path, std::string& error) {
    error = what + " " + path + ": system error " + std::to_string(GetLastError());
    return false;
}

bool writeAll(HANDLE file, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // At most 1 MiB a call, so the size fits a DWORD: 2.5 MiB is offered as 1, 1 and 0.5 MiB.
        const DWORD chunk = static_cast<DWORD>(bytes.size() - done > 1u << 20 ? 1u << 20 : bytes.size() - done);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

}  // namespace

bool makeDirectory(const std::string& directory, std::string& error) {
    if (CreateDirectoryA(directory.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = GetFileAttributesA(directory.c_str());
        // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would accept a
        // failed query.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
        error = directory + " is not a directory";
        return false;
    }
    return failed("cannot create the directory", directory, error);
}

bool listDirectory(const std::string& directory, std::vector<Entry>& entries, std::string& error) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return failed("cannot read the directory", directory, error);
    entries.clear();
    do {
        const std::string name = found.cFileName;
        // continue in a do-while goes to the condition, so FindNextFileA still moves on.
        if (name == "." || name == "..") continue;
        Entry entry;
        entry.name = name;
        entry.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Widened before the shift, since a 32-bit DWORD cannot be shifted by 32: high 1 and low 5
        // give 4294967301.
        entry.size = static_cast<long long>((static_cast<unsigned long long>(found.nFileSizeHigh) << 32) |
                                            found.nFileSizeLow);
        entries.push_back(std::move(entry));
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return true;
}

bool readFile(const std::string& path, std::string& bytes, std::string& error) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed("cannot open", path, error);
    bytes.clear();
    char buffer[65536];
    DWORD n = 0;
    // The end of the file is a successful read of 0 bytes, so ok stays true there and turns false
    // only when ReadFile fails.
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &n, nullptr) != 0) && n > 0) bytes.append(buffer, n);
    if (!ok) failed("cannot read", path, error);
    CloseHandle(file);
    return ok;
}

bool createDurably(const std::string&, const std::string& temporary, const std::string& path,
                   const std::string& bytes, std::string& error) {
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed("cannot create", temporary, error);
    const bool written = writeAll(file, bytes) && FlushFileBuffers(file);
    if (!written) failed("cannot write", temporary, error);
    CloseHandle(file);
    // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing path;
    // write-through returns once the new name is on the disk.
    if (!written || !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        // When the write failed, error already tells why; a second call would replace that reason.
        if (written) failed("cannot name", path, error);
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

bool appendDurably(const std::string& path, long long validSize, const std::string& bytes, std::string& error) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed("cannot open", path, error);
    LARGE_INTEGER at;
    at.QuadPart = validSize;
    // SetEndOfFile cuts at the current position, so the pointer moves first and the record then
    // follows from there: a 5000-byte file with validSize 4096 and a 200-byte record ends at 4296.
    const bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file) && writeAll(file, bytes) &&
                    FlushFileBuffers(file);
    if (!ok) failed("cannot append to", path, error);
    CloseHandle(file);
    return ok;
}

void removeFile(const std::string& path) noexcept { DeleteFileA(path.c_str()); }

FileLock::~FileLock() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool FileLock::open(const std::string& path, std::string& error) {
    // Shared, so that other processes can open the lock file while this handle stays open;
    // exclusion comes from LockFileEx alone.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed("cannot open the lock file", path, error);
    handle_ = file;
    return true;
}

bool FileLock::lock(bool shared) {
    OVERLAPPED at{};
    // The handle is not opened for overlapped work, so the call waits until the lock is granted.
    // The zeroed OVERLAPPED names offset 0; tryLock and unlock use the same single byte, as they
    // must to meet this lock.
    return LockFileEx(static_cast<HANDLE>(handle_), shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

bool FileLock::tryLock() {
    OVERLAPPED at{};
    // Fails at once if another handle holds the byte, whether shared or exclusive.
    return LockFileEx(static_cast<HANDLE>(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &at) != 0;
}

void FileLock::unlock() noexcept {
    OVERLAPPED at{};
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
}

}  // namespace tilloro::spool::files
