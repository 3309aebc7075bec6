// SPDX-License-Identifier: GPL-3.0-or-later
// zta-bus poll --lab: the bench's readings, command changes and line events through the lab
// link (a local outbox, MQTT) to the lab's ingest, headless.
#include "tools/bus_lab.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

#include "core/bench_core.h"
#include "lablink/lab_session.h"
#include "poll/poll_thread.h"
#include "tools/bus_commands.h"
#include "tools/bus_common.h"

namespace zta::bus {
namespace {

volatile std::sig_atomic_t labInterrupted = 0;

extern "C" void onLabInterrupt(int) { labInterrupted = 1; }

// One text line per reading, as plain poll prints them; counts the turns for --turns.
class Printer : public BenchListener {
  public:
    explicit Printer(BenchCore& core) : core_(core) {}
    void readingArrived(const ReadingEvent& e) override {
        ++readings;
        const auto slot = core_.line(e.line).slotOf(e.analyzer);
        if (!e.inContact())
            std::printf("slot %d: %d: no contact (errors %d)\n", slot.value_or(-1), e.address,
                        e.errorCount);
        else
            std::printf("slot %d: %d: errors %d %s\n", slot.value_or(-1), e.address, e.errorCount,
                        readingsText(e.readings, e.texts).c_str());
        std::fflush(stdout);
    }
    void errorRaised(const std::string& text, const std::string& caption) override {
        std::fprintf(stderr, "zta-bus: %s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ",
                     text.c_str());
    }
    long readings = 0;

  private:
    BenchCore& core_;
};

}  // namespace

void printLabState(lab::LinkState, const std::string& text) {
    std::fprintf(stderr, "zta-bus: lab: %s\n", text.c_str());
}

void reportOutbox(std::int64_t length, const char* what, const QString& path) {
    if (length > 0)
        std::fprintf(stderr, "zta-bus: lab: %lld messages %s %s\n", static_cast<long long>(length),
                     what, path.toUtf8().constData());
}

int runPollLab(const Options& o) {
    auto fail = [](const std::string& why, int status) {
        std::fprintf(stderr, "zta-bus: %s\n", why.c_str());
        return status;
    };
    if (o.json) return fail("poll --lab prints text lines: --json is not taken with it", kUsage);
    std::string error;
    lab::OptionsFault fault = lab::OptionsFault::None;
    const auto setup = lab::labSetup(o.lab, &error, &fault);
    if (!setup) return fail(error, fault == lab::OptionsFault::Usage ? kUsage : kFailure);

    int qtArgc = 1;
    char name[] = "zta-bus";
    char* qtArgv[] = {name, nullptr};
    QCoreApplication app(qtArgc, qtArgv);

    QueueOfEvents queue;
    BenchCore core(queue);
    Printer printer(core);
    core.addListener(&printer);
    Line& line = core.addLine();
    line.setPort(portPathFor(o.port));
    line.setBaud(o.baud);
    PollTiming timing;
    timing.line = lineOptionsFor(o, kPollBufferSize);
    line.setTiming(timing);
    line.block().setFastPolling(o.fast);
    for (int address : o.addresses) {
        const auto id = line.addAnalyzer();
        if (!id) return fail("at most " + std::to_string(kMaxSlots) + " network numbers", kUsage);
        line.setAddress(*id, address);
    }

    lab::LabSession session(core);
    if (!session.start(*setup, &error, printLabState)) return fail(error, kFailure);
    reportOutbox(session.outbox()->length(), "wait in the outbox", session.outboxPath());

    std::signal(SIGINT, onLabInterrupt);
    std::signal(SIGTERM, onLabInterrupt);
    const long wanted = o.turns > 0 ? o.turns * static_cast<long>(o.addresses.size()) : -1;
    bool lineFailed = false;
    if (!line.connect()) {
        lineFailed = true;
    } else {
        std::string lastRefusal;
        while (!labInterrupted) {
            queue.drainUntil([&] { return labInterrupted || !line.isPolling(); }, 200);
            const std::string refusal = session.link()->lastError();
            if (refusal != lastRefusal) {
                std::fprintf(stderr, "zta-bus: lab: %s\n", refusal.c_str());
                lastRefusal = refusal;
            }
            if (!line.isPolling()) {
                lineFailed = true;
                break;
            }
            if (wanted > 0 && printer.readings >= wanted) break;
        }
        line.disconnect(10000);
        queue.drain();
    }
    const auto left = session.stop();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    reportOutbox(left, "stay in the outbox for the next run", session.outboxPath());
    return lineFailed ? kPortError : kOk;
}

}  // namespace zta::bus
