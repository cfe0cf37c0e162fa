// tilloro: send files to a printer, print text and images as a receipt,
// ask a printer for its status, list the printers attached and watch USB
// devices come and go, from a shell.
//
// Every command takes a printer address (TilloroApi.h: tcp://HOST,
// serial:DEVICE?baud=N, lpt:DEVICE, usb:, usb://VVVV:PPPP, queue:NAME,
// unix:PATH) and
// reports a failure with TilloroEx's reason for it. Each command is a file
// of its own (commands.h) over one command line parser (command_line.h).
// The --help texts are also the source of the man pages (help2man at build
// time), so they are written as a manual would be.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
        "usage: tilloro COMMAND [OPTIONS] ...\n"
        "\n"
        "Commands:\n"
        "  send ADDRESS [FILE...]   send the files (standard input when none) to the printer\n"
        "  print ADDRESS FILE...    print text files and images as a receipt\n"
        "  spool add|list|run|resolve DIR ...  keep receipts in a spool until they print\n"
        "  status ADDRESS           ask the printer for its status (DLE EOT 1 to 4)\n"
        "  list                     list the printers attached (and, on request, on the network)\n"
        "  watch                    print USB arrivals and removals until interrupted\n"
        "\n"
        "Run 'tilloro COMMAND --help' for the options of each. 'tilloro --version' (or\n"
        "'tilloro COMMAND --version') prints the version.\n"
        "\n"
        "Printer addresses:\n"
        "  tcp://HOST[:PORT][?timeout=MS]            a network printer's raw port (9100)\n"
        "  serial:DEVICE[?baud=N][&data=7|8][&parity=none|even|odd][&stop=1|2]  (9600)\n"
        "        [&flow=none|rtscts|dtrdsr|xonxoff][&timeout=MS]\n"
        "  lpt:DEVICE[?timeout=MS]                   a parallel port or printer device\n"
        "  usb: | usb://VVVV:PPPP [?serial=S]        the first USB printer, or by ids\n"
        "  queue:NAME                                a print queue of the system's spooler\n"
        "  unix:PATH[?timeout=MS]                    a printer served by a local daemon on\n"
        "                                            a Unix-domain socket (Linux)\n"
        "\n"
        "Exit codes:\n"
        "  0   success (status: online, with paper, no error)\n"
        "  1   send: not every byte was taken; print: not printed; status: the\n"
        "      printer reports a problem\n"
        "  2   the printer cannot be opened, or does not answer, or the driver named\n"
        "      with --driver cannot be loaded\n"
        "  3   status: the printer reports no problem but did not tell its paper or\n"
        "      error state (it answered DLE EOT 1 only): they are unknown\n"
        "  64  bad command line (an unknown option, a malformed printer address)\n"
        "  66  an input file cannot be read (a directory, a missing file) or is\n"
        "      neither text nor a PNG or JPEG image\n"
        "\n"
        "Set TILLORO_DEBUG=1 to see each step and its reason on standard error.\n");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tilloro::command;
    if (argc < 2) {
        usage(stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        usage(stdout);
        return kExitOk;
    }
    if (command == "--version" || command == "-V") {
        printVersion();
        return kExitOk;
    }
    // Each command parses its own options; "tilloro" then the command is
    // what getopt reports as the program name.
    static std::string name;
    name = "tilloro " + command;
    argv[1] = &name[0];
    if (command == "send") return sendCommand(argc - 1, argv + 1);
    if (command == "print") return printCommand(argc - 1, argv + 1);
    if (command == "status") return statusCommand(argc - 1, argv + 1);
    if (command == "list") return listCommand(argc - 1, argv + 1);
    if (command == "watch") return watchCommand(argc - 1, argv + 1);
    if (command == "spool") return spoolCommand(argc - 1, argv + 1);
    std::fprintf(stderr, "tilloro: unknown command \"%s\" (send, print, spool, status, list or watch; see --help)\n",
                 command.c_str());
    return kExitUsage;
}
