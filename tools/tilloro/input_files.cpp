/*
 * Reads the files named on a command line and ends the command with kExitInput when one cannot be
 * used. readInput opens through openInput, so both treat "-", directories and missing files alike,
 * while refuseDirectory applies the same directory test to a name the caller opens by other means.
 */
#include "input_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define fileno _fileno
#endif

#include "command_line.h"

namespace tilloro::command {
namespace {

bool isDirectory(const std::string& name) {
    // A name that stat cannot find counts as no directory, which leaves fopen to report the reason
    // through errno.
    struct stat st;
    return stat(name.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

}  // namespace

std::FILE* binaryStandardInput() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return stdin;
}

InputFile openInput(const char* command, const std::string& name) {
    if (name == "-") return {binaryStandardInput(), -1};
    const std::string cannot = std::string(command) + ": cannot read " + name + ": ";
    // fopen opens a directory on some systems and refuses it with EACCES
    // on others: ask first, so the reason is the same everywhere.
    if (isDirectory(name)) fail(kExitInput, cannot + "it is a directory");
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) fail(kExitInput, cannot + std::strerror(errno));
    struct stat st;
    // Asks the open handle rather than the name, so the size belongs to the file actually being
    // read; a pipe yields -1.
    const bool regular = fstat(fileno(f), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
    return {f, regular ? static_cast<double>(st.st_size) : -1};
}

std::string readInput(const char* command, const std::string& name) {
    const InputFile input = openInput(command, name);
    std::string bytes;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, input.file)) > 0;) bytes.append(chunk, n);
    // The loop ends alike at end of file and on a read error, so the error flag must be taken
    // before fclose ends the stream's life.
    const bool failed = std::ferror(input.file) != 0;
    if (input.file != stdin) std::fclose(input.file);
    if (failed) fail(kExitInput, std::string(command) + ": cannot read " + (name == "-" ? "standard input" : name));
    return bytes;
}

void refuseDirectory(const char* command, const char* what, const std::string& name) {
    if (isDirectory(name)) fail(kExitInput, std::string(command) + ": cannot read " + what + " " + name + ": it is a directory");
}

}  // namespace tilloro::command
