// SPDX-License-Identifier: GPL-3.0-or-later
// Exchange time of the 10-register read against the simulator, next to the wire time of the
// 8 + 25 bytes, the pauses of the direction mode, and an independent Modbus master (mbpoll)
// reading the same registers from the same simulator, measured the same way side by side:
// each master polls with the same delay between polls, and its exchange time is the spacing
// of its requests at the simulator less that delay. Prints figures and ratios; asserts nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/exchange_measure.h"
#include "link/modbus.h"
#include "link/serial_line.h"
#include "sim/bus.h"

namespace {

using zta::bench::Clock;
using zta::bench::letTheLineGoQuiet;
using zta::bench::percentile;
using zta::bench::toMs;

constexpr int kDelayMs = 20;

// The median spacing of the requests the simulator logged at `baud`, less the masters' delay.
bool medianSpacing(const zta::sim::Bus& bus, unsigned baud, double& median) {
    std::vector<Clock::time_point> arrivals;
    for (const auto& e : bus.log())
        if (e.kind == zta::sim::LogEntry::Kind::Request && e.lineBaud == baud)
            arrivals.push_back(e.when);
    std::vector<double> gaps;
    for (size_t i = 2; i < arrivals.size(); ++i)
        gaps.push_back(toMs(arrivals[i] - arrivals[i - 1]) - kDelayMs);
    if (gaps.size() < 10) return false;
    median = percentile(gaps, 0.5);
    return true;
}

// mbpoll polls with a fixed delay between polls; the spacing of its requests at the simulator
// minus that delay is its exchange time (plus its own processing).
bool measureMbpoll(zta::sim::Bus& bus, unsigned baud, double& median) {
    if (system("command -v mbpoll >/dev/null 2>&1") != 0) return false;
    letTheLineGoQuiet();
    const int delayMs = kDelayMs;
    bus.clearLog();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        const std::string b = std::to_string(baud), l = std::to_string(delayMs);
        execlp("mbpoll", "mbpoll", "-m", "rtu", "-b", b.c_str(), "-P", "none", "-a", "1", "-t", "3",
               "-r", "2", "-c", "10", "-l", l.c_str(), "-o", "1", bus.portPath().c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return medianSpacing(bus, baud, median);
}

// The station's line, polling as mbpoll does: one read, the same delay, the next.
bool measureOursSpaced(zta::sim::Bus& bus, unsigned baud, zta::DirectionSetting dir, int rounds,
                       double& median) {
    letTheLineGoQuiet();
    zta::SerialLine line;
    zta::LineOptions options;
    options.direction = dir;
    if (!line.open(bus.portPath(), baud, options).ok()) return false;
    bus.clearLog();
    const zta::Request request = zta::readRequest(1, zta::kReadingsRegister, zta::kShortReadCount);
    for (int i = 0; i < rounds; ++i) {
        line.exchange(request, zta::kShortReplyLength, zta::kPollSettleMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
    }
    line.close();
    return medianSpacing(bus, baud, median);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;
    std::string error;
    auto bus = zta::sim::Bus::openPty("", &error);
    if (!bus) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    bus->start();
    std::printf("10-register read (8 + 25 bytes), %d exchanges per row, times in ms\n", rounds);
    std::printf("%-6s %-8s %8s %8s %8s %8s %8s %10s\n", "baud", "mode", "wire", "pauses", "median",
                "p90", "overhead", "mbpoll");
    for (unsigned baud : {9600u, 19200u}) {
        bus->removeAnalyzer(1);
        zta::sim::AnalyzerConfig a;
        a.address = 1;
        a.extraAddresses = {2};
        a.baud = baud;
        bus->addAnalyzer(a);
        const double wire = zta::wireTimeUs(8 + zta::kShortReplyLength, baud) / 1000.0;
        double mb = 0;
        const bool haveMb = measureMbpoll(*bus, baud, mb);
        for (auto [dir, name] : {std::pair{zta::DirectionSetting::Program, "program"},
                                 std::pair{zta::DirectionSetting::Driver, "driver"}}) {
            const double pauses = zta::bench::pausesMs(baud, dir == zta::DirectionSetting::Program
                                                                 ? zta::DirectionMode::Program
                                                                 : zta::DirectionMode::Driver);
            zta::bench::ExchangeFigures f;
            if (!zta::bench::measureOurs(bus->portPath(), baud, dir, 1, rounds, f)) {
                std::printf("%-6u %-8s  exchange failed\n", baud, name);
                continue;
            }
            if (f.stale > 0)
                std::printf("%-6u %-8s  %d stale replies not counted\n", baud, name, f.stale);
            char mbText[32] = "n/a";
            if (haveMb) std::snprintf(mbText, sizeof mbText, "%.2f", mb);
            std::printf("%-6u %-8s %8.2f %8.2f %8.2f %8.2f %8.2f %10s\n", baud, name, wire, pauses,
                        f.median, f.p90, f.median - wire - pauses, mbText);
        }
    }
    std::printf(
        "overhead = median - wire - pauses (goal: under 1 ms); mbpoll: its median request "
        "spacing less its poll delay\n\n");

    // Side by side: the two masters in turn, three times, each measured by its requests'
    // spacing at the simulator. The direction is the driver's: mbpoll switches none.
    std::printf(
        "side by side with mbpoll, driver direction, exchange time in ms (spacing less "
        "the %d ms poll delay)\n",
        kDelayMs);
    std::printf("%-6s %-5s %8s %8s %8s %8s\n", "baud", "run", "ours", "mbpoll", "ratio",
                "overhead");
    std::vector<double> ratios, overheadRatios;
    for (unsigned baud : {9600u, 19200u}) {
        bus->removeAnalyzer(1);
        zta::sim::AnalyzerConfig a;
        a.address = 1;
        a.baud = baud;
        bus->addAnalyzer(a);
        const double wire = zta::wireTimeUs(8 + zta::kShortReplyLength, baud) / 1000.0;
        for (int run = 1; run <= 3; ++run) {
            double ours = 0, mb = 0;
            if (!measureMbpoll(*bus, baud, mb) ||
                !measureOursSpaced(*bus, baud, zta::DirectionSetting::Driver, rounds, ours)) {
                std::printf("%-6u %-5d  n/a (mbpoll missing or an exchange failed)\n", baud, run);
                continue;
            }
            ratios.push_back(ours / mb);
            overheadRatios.push_back((ours - wire) / (mb - wire));
            std::printf("%-6u %-5d %8.2f %8.2f %8.3f %8.3f\n", baud, run, ours, mb, ours / mb,
                        (ours - wire) / (mb - wire));
        }
    }
    if (!ratios.empty())
        std::printf(
            "ratio ours / mbpoll: median %.3f, worst row %.3f (goal: at most 1.0 and 1.3); "
            "overhead (less the wire time) ratio: median %.3f, worst %.3f\n",
            percentile(ratios, 0.5), *std::max_element(ratios.begin(), ratios.end()),
            percentile(overheadRatios, 0.5),
            *std::max_element(overheadRatios.begin(), overheadRatios.end()));
    return 0;
}
