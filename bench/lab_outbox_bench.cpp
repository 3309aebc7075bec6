// SPDX-License-Identifier: GPL-3.0-or-later
// The lab outbox's cost in the station: CPU and disk per reading as the lab link stores it
// (fifty analyzers, the full set of values), the ingest's acks taking them out again, and a
// full outbox thinned. Prints figures; asserts nothing.
//
//   lab_outbox_bench [readings] [folder]     (default 20000 readings, in a temporary folder)

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/bench_core.h"
#include "lablink/lab_link.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

qint64 folderBytes(const QString& folder) {
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) bytes += QFileInfo(it.next()).size();
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zta;
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    QTemporaryDir dir(argc > 2 ? QString(argv[2]) + "/lab-outbox-XXXXXX" : QString());
    lab::Outbox outbox;
    std::string error;
    if (!dir.isValid() || !outbox.open(dir.filePath("outbox.sqlite"), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    QueueOfEvents queue;
    BenchCore core(queue);
    Line& line = core.addLine();
    line.setPort("/dev/ttyUSB0");
    std::vector<AnalyzerId> ids;
    for (int a = 1; a <= 50; ++a) {
        ids.push_back(*line.addAnalyzer());
        line.setAddress(ids.back(), a);
    }
    lab::LabLink link(core, outbox, {"lab", "bench-1"});

    QElapsedTimer timer;
    timer.start();
    double cpu = cpuSeconds();
    const auto start = std::chrono::system_clock::now();
    for (int i = 0; i < count; ++i) {
        ReadingEvent e;
        e.analyzer = ids[std::size_t(i % 50)];
        e.address = i % 50 + 1;
        e.exchanged = true;
        e.outcome = FrameKind::Reply;
        e.readings.factoryNumber = 40000 + i % 50;
        e.readings.concentration = i % 1000;
        e.texts.gasName = "CH4";
        e.wallTime = start + std::chrono::milliseconds(i * 20);
        link.readingArrived(e);
    }
    const double addMs = double(timer.nsecsElapsed()) / 1e6;
    const double addCpu = cpuSeconds() - cpu;
    const qint64 bytes = folderBytes(dir.path());
    const auto batch = outbox.nextBatch(0, 1);
    std::printf(
        "lab outbox: %d readings, %.1f us wall and %.1f us CPU each, %.0f bytes of disk "
        "each (message %zu bytes)\n",
        count, addMs * 1000.0 / count, addCpu * 1e6 / count, double(bytes) / count,
        batch.empty() ? std::size_t(0) : batch.front().payload.size());

    timer.restart();
    cpu = cpuSeconds();
    std::int64_t after = 0;
    for (;;) {
        const auto sent = outbox.nextBatch(after, 200);
        if (sent.empty()) break;
        std::vector<std::string> acked;
        for (const auto& m : sent) acked.push_back(m.id);
        after = sent.back().seq;
        outbox.remove(acked);
    }
    std::printf(
        "lab outbox: read and acked in batches of 200: %.1f us wall and %.1f us CPU a "
        "message, %lld left\n",
        double(timer.nsecsElapsed()) / 1e3 / count, (cpuSeconds() - cpu) * 1e6 / count,
        static_cast<long long>(outbox.length()));

    outbox.setCapacity(count / 2);
    for (int i = 0; i < count / 2; ++i) {
        ReadingEvent e;
        e.analyzer = ids[std::size_t(i % 50)];
        e.address = i % 50 + 1;
        e.exchanged = true;
        e.outcome = FrameKind::Reply;
        e.wallTime = start + std::chrono::milliseconds(i * 20);
        link.readingArrived(e);
    }
    timer.restart();
    link.audit(-1, std::nullopt, "полная очередь");
    link.readingArrived(ReadingEvent{});
    std::printf(
        "lab outbox: full at %d: thinned in %lld ms to %lld messages (%lld readings "
        "dropped)\n",
        count / 2, static_cast<long long>(timer.elapsed()), static_cast<long long>(outbox.length()),
        static_cast<long long>(outbox.thinned()));
    return 0;
}
