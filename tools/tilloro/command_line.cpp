#include "command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tilloro::command {
namespace {

static_assert(kNoValue == no_argument && kValue == required_argument && kOptionalValue == optional_argument);

const Option kHelpOption{"help", 'h', kNoValue, "", "this text"};
const Option kVersionOption{"version", 'V', kNoValue, "", "the version"};

// "  -d, --driver FILE" (or "      --preview-only" without a short option).
std::string optionName(const Option& o) {
    std::string name = o.key < 256 ? std::string("  -") + static_cast<char>(o.key) + ", " : "      ";
    return name + "--" + o.name + o.value;
}

// The option list of --help: names in one column, descriptions in the
// next, continuation lines under their first.
std::string optionList(const std::vector<Option>& options) {
    size_t column = 0;
    for (const Option& o : options) column = std::max(column, optionName(o).size() + 3);
    std::string out;
    for (const Option& o : options) {
        std::string name = optionName(o);
        name.resize(column, ' ');
        out += name;
        for (const char* p = o.help; *p; ++p) {
            out += *p;
            if (*p == '\n') out += std::string(column, ' ');
        }
        out += '\n';
    }
    return out;
}

[[noreturn]] void usageError(const char* command) {
    std::fprintf(stderr, "Run 'tilloro %s --help' for its options.\n", command);
    std::exit(kExitUsage);
}

}  // namespace

const Option kDriverOption{"driver", 'd', kValue, " FILE",
                           "use this printer driver library (an error when it\ncannot be loaded)"};

void fail(int code, const std::string& message) {
    std::fprintf(stderr, "tilloro: %s\n", message.c_str());
    std::exit(code);
}

void printVersion() { std::printf("tilloro %s\n", TILLORO_VERSION_STRING); }

std::vector<std::string> parseCommandLine(int argc, char** argv, const CommandText& text,
                                          const std::vector<Option>& given,
                                          const std::function<void(int key, const char* value)>& take) {
    std::vector<Option> options = given;
    options.push_back(kHelpOption);
    options.push_back(kVersionOption);
    std::vector<option> table;
    std::string shortOptions;
    for (const Option& o : options) {
        table.push_back({o.name, o.argument, nullptr, o.key});
        if (o.key >= 256) continue;
        shortOptions += static_cast<char>(o.key);
        if (o.argument == kValue) shortOptions += ':';
        if (o.argument == kOptionalValue) shortOptions += "::";
    }
    table.push_back({nullptr, 0, nullptr, 0});
    for (int c; (c = getopt_long(argc, argv, shortOptions.c_str(), table.data(), nullptr)) != -1;) {
        if (c == 'h') {
            std::printf("%s\n%s\n%s", text.usage, text.description, optionList(options).c_str());
            std::exit(kExitOk);
        }
        if (c == 'V') {
            printVersion();
            std::exit(kExitOk);
        }
        if (c == '?' || c == ':') usageError(text.name);
        take(c, optarg);
    }
    return std::vector<std::string>(argv + optind, argv + argc);
}

long numberOption(const char* command, const char* what, const char* text, long min, long max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end || errno == ERANGE)
        fail(kExitUsage, std::string(command) + ": bad " + what + " \"" + text + "\": not a number");
    if (value < min || value > max) {
        fail(kExitUsage, std::string(command) + ": bad " + what + " \"" + text + "\": give a number from " +
                             std::to_string(min) + " to " + std::to_string(max));
    }
    return value;
}

}  // namespace tilloro::command
