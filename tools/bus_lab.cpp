// SPDX-License-Identifier: GPL-3.0-or-later
// zta-bus poll --lab: the bench's readings, command changes and line events through the lab
// link (a local outbox, MQTT) to the lab's ingest, headless.
#include <QCoreApplication>
#include <QSysInfo>
#include <csignal>
#include <cstdio>

#include "core/bench_core.h"
#include "lablink/lab_client.h"
#include "lablink/lab_link.h"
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

int runPollLab(const Options& o) {
    auto fail = [](const std::string& why, int status) {
        std::fprintf(stderr, "zta-bus: %s\n", why.c_str());
        return status;
    };
    if (o.json) return fail("poll --lab prints text lines: --json is not taken with it", kUsage);
    if (o.labSite.empty()) return fail("--lab needs --lab-site NAME", kUsage);
    std::string error;
    const auto broker = lab::parseBrokerUrl(o.lab, &error);
    if (!broker) return fail(error, kUsage);
    if (broker->tls && o.labCa.empty()) return fail("mqtts:// needs --lab-ca FILE", kUsage);
    std::optional<std::string> password;
    if (!lab::readPassword(o.labPasswordFile, password, &error)) return fail(error, kFailure);

    int qtArgc = 1;
    char name[] = "zta-bus";
    char* qtArgv[] = {name, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    lab::Outbox outbox;
    const QString outboxPath =
        o.labOutbox.empty() ? lab::Outbox::defaultPath() : QString::fromStdString(o.labOutbox);
    if (!outbox.open(outboxPath, &error)) return fail(error, kFailure);

    lab::ClientSettings settings;
    settings.broker = *broker;
    settings.origin.site = o.labSite;
    settings.origin.station =
        o.labStation.empty() ? QSysInfo::machineHostName().toStdString() : o.labStation;
    settings.user = o.labUser;
    settings.password = password;
    settings.caFile = o.labCa;

    QueueOfEvents queue;
    BenchCore core(queue);
    Printer printer(core);
    lab::LabLink link(core, outbox, settings.origin);
    core.addListener(&printer);
    core.addListener(&link);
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

    lab::LabClient client(outbox, settings);
    client.setLines({line.port()});
    client.onStateChanged([](lab::LinkState, const std::string& text) {
        std::fprintf(stderr, "zta-bus: lab: %s\n", text.c_str());
    });
    if (!client.start(&error)) return fail(error, kFailure);
    if (outbox.length() > 0)
        std::fprintf(stderr, "zta-bus: lab: %lld messages wait in the outbox %s\n",
                     static_cast<long long>(outbox.length()), outboxPath.toUtf8().constData());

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
            const std::string refusal = link.lastError();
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
    client.stop();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (outbox.length() > 0)
        std::fprintf(stderr, "zta-bus: lab: %lld messages stay in the outbox for the next run\n",
                     static_cast<long long>(outbox.length()));
    return lineFailed ? kPortError : kOk;
}

}  // namespace zta::bus
