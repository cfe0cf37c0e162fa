// The files the commands read: "-" is standard input; a directory, a
// missing or unreadable file stops the command (exit 66) before the
// printer is opened.
#pragma once

#include <cstdio>
#include <string>

namespace tilloro::command {

struct InputFile {
    std::FILE* file;
    double size;  // bytes of a regular file; -1 where not known (standard input, a pipe)
};

// Standard input, switched to binary where the platform has text mode.
std::FILE* binaryStandardInput();

// Opens name for reading ("-": standard input); exits 66 with "command:
// cannot read NAME: reason" ("it is a directory") when it cannot.
InputFile openInput(const char* command, const std::string& name);

// Everything in name, read as openInput opens it.
std::string readInput(const char* command, const std::string& name);

// Exits 66 with "command: cannot read WHAT NAME: it is a directory" when
// name is one (what: "profile"), so that a directory is never taken for
// an empty or missing file.
void refuseDirectory(const char* command, const char* what, const std::string& name);

}  // namespace tilloro::command
