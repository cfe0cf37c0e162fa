// The spool's files on POSIX: fsync of files and of the directory after
// a rename, flock for the locks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "spool_files.h"

namespace tilloro::spool::files {
namespace {

// Does the spool's disk work with plain POSIX calls, reporting a failure as false and one line of
// text built from errno. A new file is written and synced under a temporary name, then linked to
// its final one, and the directory is synced last; an append first cuts the file to its valid
// length and syncs afterwards. FileLock puts flock on an open descriptor, so open has to succeed
// before the lock calls can.
bool failed(const std::string& what, const std::string& path, std::string& error) {
    // Uses errno as it stands, so callers run this before close or unlink, which may change it.
    error = what + " " + path + ": " + std::strerror(errno);
    return false;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    // write may take only part: of 10000 bytes it may take 4096, and the next round offers the
    // other 5904 from offset 4096. A return of 0 counts as failure, or the loop could spin.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Syncing a file does not cover its name; without this a power cut can lose the new entry.
bool syncDirectory(const std::string& directory, std::string& error) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed("cannot open the directory", directory, error);
    const bool ok = ::fsync(fd) == 0;
    if (!ok) failed("cannot sync the directory", directory, error);
    ::close(fd);
    return ok;
}

}  // namespace

bool makeDirectory(const std::string& directory, std::string& error) {
    if (::mkdir(directory.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        error = directory + " is not a directory";
        return false;
    }
    return failed("cannot create the directory", directory, error);
}

bool listDirectory(const std::string& directory, std::vector<Entry>& entries, std::string& error) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return failed("cannot read the directory", directory, error);
    entries.clear();
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        Entry entry;
        entry.name = e->d_name;
        struct stat st {};
        // An entry whose stat fails, say because it was removed since readdir, stays in the list
        // with size 0 and not marked as a directory.
        if (::stat((directory + "/" + entry.name).c_str(), &st) == 0) {
            entry.directory = S_ISDIR(st.st_mode);
            entry.size = static_cast<long long>(st.st_size);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return true;
}

bool readFile(const std::string& path, std::string& bytes, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed("cannot open", path, error);
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed("cannot read", path, error);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool createDurably(const std::string& directory, const std::string& temporary, const std::string& path,
                   const std::string& bytes, std::string& error) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return failed("cannot create", temporary, error);
    // Synced before the name is given, so a crash cannot leave path naming a half-written file.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (!written) failed("cannot write", temporary, error);
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    // link() then unlink() rather than rename(): it refuses an existing path.
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        failed("cannot name", path, error);
        ::unlink(temporary.c_str());
        return false;
    }
    ::unlink(temporary.c_str());
    return syncDirectory(directory, error);
}

bool appendDurably(const std::string& path, long long validSize, const std::string& bytes, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return failed("cannot open", path, error);
    // ftruncate does not move the write position, which is 0 after open, so without lseek the
    // record would overwrite the start. With validSize 100, a 130-byte file and a 20-byte record,
    // the file ends at 120 bytes. A validSize beyond the end would fill the gap with zeros.
    bool ok = ::ftruncate(fd, static_cast<off_t>(validSize)) == 0 &&
              ::lseek(fd, static_cast<off_t>(validSize), SEEK_SET) >= 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok) failed("cannot append to", path, error);
    ::close(fd);
    return ok;
}

void removeFile(const std::string& path) noexcept { ::unlink(path.c_str()); }

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileLock::open(const std::string& path, std::string& error) {
    // flock belongs to the open file description, so two FileLock objects that open the same path
    // exclude each other even in one process. O_CLOEXEC keeps a program started from here from
    // inheriting the descriptor and with it the lock.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    return fd_ >= 0 || failed("cannot open the lock file", path, error);
}

bool FileLock::lock(bool shared) {
    while (::flock(fd_, shared ? LOCK_SH : LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Returns at once; false means the lock is held elsewhere or flock failed for another reason.
bool FileLock::tryLock() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

void FileLock::unlock() noexcept { ::flock(fd_, LOCK_UN); }

}  // namespace tilloro::spool::files
