// Runs a shell command line as a child process and collects what it
// printed (standard output and standard error, when the command line sends
// 2>&1) and its exit code.
#pragma once

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <stdlib.h>
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

struct CommandRun {
    int exitCode;        // -1 when the command could not be run or did not exit
    std::string output;  // what it printed
};

inline CommandRun runCommand(const std::string& command) {
    CommandRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    const int status = pclose(pipe);
#ifdef _WIN32
    run.exitCode = status;
#else
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}
