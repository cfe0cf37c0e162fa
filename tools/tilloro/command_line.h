// What every tilloro command shares: its exit codes, how it reports a
// failure, and its command line (one option table per command, from which
// both getopt's table and the option list of --help are made; -h and -V
// are every command's).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tilloro::command {

// Exit codes, the same for every command (tilloro --help lists them).
constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;      // not every byte was taken, not printed, or the printer reports a problem
constexpr int kExitUnreachable = 2;  // the printer cannot be opened or does not answer
constexpr int kExitPartlyKnown = 3;  // status: no problem reported, paper or error state not known
constexpr int kExitUsage = 64;       // bad command line
constexpr int kExitInput = 66;       // an input file cannot be read or used

// Prints "tilloro: message" on standard error and exits with code.
[[noreturn]] void fail(int code, const std::string& message);

// The version line, "tilloro 1.2.3".
void printVersion();

// Whether an option takes a value (getopt's no_argument, required_argument,
// optional_argument).
constexpr int kNoValue = 0;
constexpr int kValue = 1;
constexpr int kOptionalValue = 2;

// One option of a command. key is the short option's letter, or a number
// from 256 on for an option that has none; argument is kNoValue, kValue or
// kOptionalValue. value is shown
// after the option in --help (" FILE", "[=MS]"); help is its description,
// lines separated by '\n'.
struct Option {
    const char* name;
    int key;
    int argument;
    const char* value;
    const char* help;
};

// --driver FILE, which the commands that open a printer take.
extern const Option kDriverOption;

struct CommandText {
    const char* name;         // "send"
    const char* usage;        // the usage line(s), "usage: tilloro send ...\n"
    const char* description;  // what comes between the usage and the options
};

// Parses argv (argv[0] is "tilloro COMMAND", which getopt's messages name)
// against options and -h/--help, -V/--version: calls take(key, value) for
// each option given, in order (value is null for an option without one).
// --help prints the command's text and --version the version, and both
// exit 0; an unknown option or a missing value exits 64 after getopt has
// said what was wrong. Returns the operands.
std::vector<std::string> parseCommandLine(int argc, char** argv, const CommandText& text,
                                          const std::vector<Option>& options,
                                          const std::function<void(int key, const char* value)>& take);

// The number an option gives, from min to max; exits 64 otherwise
// ("send: bad timeout \"x\": not a number").
long numberOption(const char* command, const char* what, const char* text, long min, long max);

}  // namespace tilloro::command
