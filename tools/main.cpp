// SPDX-License-Identifier: GPL-3.0-or-later
// zta-bus: the analyzers' bus from a shell, for test benches and scripts.
#include <cstdio>
#include <cstring>

#include "tools/bus_commands.h"
#include "zta/version.h"

namespace {

const char kUsage[] =
    "usage: zta-bus read  --port P [--baud B] --address N [--extended] [--json]\n"
    "       zta-bus write --port P [--baud B] --address N COMMAND [VALUE]\n"
    "           COMMAND: zero | typical | high [VOL] | middle [VOL] | threshold1 V |\n"
    "                    threshold2 V | factory V | address V | baud V\n"
    "       zta-bus poll  --port P [--baud B] --address A[,A...] [--turns N] [--fast] [--json]\n"
    "             [--lab mqtt[s]://HOST[:PORT] --lab-site NAME [--lab-station NAME]\n"
    "              [--lab-user U] [--lab-password-file F] [--lab-ca CA.pem] [--lab-outbox F]]\n"
    "       zta-bus scan  --port P [--baud B] [--json]\n"
    "       zta-bus verify --plan FILE.json --port P [--baud B] [--journal PATH]\n"
    "                      [--gas-command CMD] [--out DIR] [--station NAME] [--json]\n"
    "                      [--time-scale K]   (zta-bus verify --help: options, exit codes)\n"
    "                      [--lab ... as poll: each protocol goes to the lab too]\n"
    "       zta-bus --help | --version\n"
    "poll --turns N: N cycles over the numbers, then it ends; poll --json: one object per\n"
    "exchange (cycle, number, outcome data|echo|timeout|crc|refused|foreign|short, health),\n"
    "and {\"line\":\"gone\"} / {\"line\":\"back\"} when the line goes away and comes back.\n"
    "options: --rs485 driver|program|auto (direction switching), --timeout MS (reply time-out),\n"
    "         --net-timeout MS (added to it on a network line, default 100),\n"
    "         --adapter-allowance MS (a begun reply may pause 3.5 characters plus this\n"
    "         before it ends as short, default 20),\n"
    "         --trace (every request and reply on standard error)\n"
    "--port takes a device path (or, on Windows, a port name), or a network address:\n"
    "  tcp://HOST:PORT (raw RTU over TCP), rfc2217://HOST:PORT (telnet with port control),\n"
    "  mbtcp://HOST[:PORT] (a Modbus TCP gateway, port 502 by default); --baud defaults to 9600.\n"
    "journal: read only, from the verification settings' journal unless --journal; export writes\n"
    "  the PDF as stored (to standard output without --out, never over an existing file).\n"
    "exit: 0 ok; 1 failure; 2 usage; 3 port; 4 no reply; 5 bad reply; 6 refused; verify: 7 not\n"
    "  every analyzer passed; journal check: 8 the journal was changed (or its chain is not the\n"
    "  one handed out with --anchor/--against), 9 the file is not a verification journal.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("zta-bus %s\n", zta::kVersion);
        return 0;
    }
    const char* command = argv[1];
    if (!std::strcmp(command, "read")) return runRead(argc - 1, argv + 1);
    if (!std::strcmp(command, "write")) return runWrite(argc - 1, argv + 1);
    if (!std::strcmp(command, "poll")) return runPoll(argc - 1, argv + 1);
    if (!std::strcmp(command, "scan")) return runScan(argc - 1, argv + 1);
    if (!std::strcmp(command, "verify")) {
#ifdef ZTA_BUS_VERIFY
        return runVerify(argc - 1, argv + 1);
#else
        std::fputs("zta-bus: this build has no Qt, and verify needs it: use the Linux build\n",
                   stderr);
        return 1;
#endif
    }
    if (!std::strcmp(command, "journal")) {
#ifdef ZTA_BUS_VERIFY
        return runJournal(argc - 1, argv + 1);
#else
        std::fputs("zta-bus: this build has no Qt, and journal needs it: use the Linux build\n",
                   stderr);
        return 1;
#endif
    }
    std::fprintf(stderr, "zta-bus: unknown command '%s'\n%s", command, kUsage);
    return 2;
}
