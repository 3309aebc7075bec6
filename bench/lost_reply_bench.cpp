// SPDX-License-Identifier: GPL-3.0-or-later
// Replies lost against a peer that answers the moment a request is in, on a pseudo-terminal,
// with two busy loops beside the station so that its thread is held up at any step: a reply
// that is in before the write has been reported done must still be heard. Prints figures;
// asserts nothing.
//
//   lost_reply_bench [exchanges]      (default 5000)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "link/modbus.h"
#include "link/regmap.h"
#include "link/serial_line.h"
#include "tests/quick_responder.h"

int main(int argc, char** argv) {
    const int exchanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    zta::sim::AnalyzerConfig a;
    a.address = 7;
    a.concentration = 42;
    zta::testing::QuickResponder peer({a}, 0);
    if (!peer.ok()) {
        std::fprintf(stderr, "lost_reply_bench: no pseudo-terminal\n");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i)
        busy.emplace_back([&stop] {
            volatile unsigned long spin = 0;
            while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
        });

    std::printf(
        "%d exchanges (10-register read) against a peer that answers at once, two busy "
        "loops beside\n",
        exchanges);
    for (unsigned baud : {9600u, 19200u}) {
        zta::SerialLine line;
        zta::LineOptions options;
        options.direction = zta::DirectionSetting::Driver;
        if (!line.open(peer.path(), baud, options).ok()) {
            std::fprintf(stderr, "lost_reply_bench: the line does not open\n");
            break;
        }
        const zta::Request request =
            zta::readRequest(7, zta::kReadingsRegister, zta::kShortReadCount);
        int lost = 0;
        size_t stray = 0;
        std::vector<double> ms;
        for (int i = 0; i < exchanges; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const zta::ExchangeResult x =
                line.exchange(request, zta::kShortReplyLength, zta::kPollSettleMs);
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            stray += x.strayBytes;
            if (x.count != zta::kShortReplyLength || !zta::crcPasses(line.reply(), x.count) ||
                line.reply()[0] != 7 || zta::decodeReadings(line.reply()).concentration != 42.0)
                ++lost;
        }
        std::sort(ms.begin(), ms.end());
        std::printf(
            "  @ %5u: lost %d of %d, stray bytes %zu; exchange median %.2f ms, p99 %.2f ms\n", baud,
            lost, exchanges, stray, ms[ms.size() / 2], ms[ms.size() * 99 / 100]);
    }
    stop = true;
    for (auto& t : busy) t.join();
    return 0;
}
