// SPDX-License-Identifier: GPL-3.0-or-later
// zta-bus verify: a batch's verification from a plan file, on the bench core, with the same
// engine, journal and protocols as the station's guided window.
#include <poll.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/bench_core.h"
#include "tools/bus_commands.h"
#include "tools/bus_common.h"
#ifdef ZTA_BUS_LAB
#include "lablink/lab_session.h"
#include "tools/bus_lab.h"
#endif
#include "verify/batch_run.h"
#include "verify/gas_command.h"
#include "verify/journal.h"
#include "verify/plan.h"
#include "verify/records_json.h"
#include "verify/settings.h"

namespace zta::bus {
namespace {

namespace v = zta::verify;

constexpr int kFirstReplyLimitMs = 30000;
constexpr int kSliceMs = 200;
constexpr int kLabWaitMs = 30000;

const char kVerifyUsage[] =
    "usage: zta-bus verify --plan FILE.json --port P [--baud B] [--journal PATH]\n"
    "                      [--gas-command CMD] [--out DIR] [--station NAME] [--json]\n"
    "                      [--time-scale K] [--lab URL --lab-site NAME [--lab-station NAME]\n"
    "                       [--lab-user U] [--lab-password-file F] [--lab-ca CA.pem]\n"
    "                       [--lab-outbox F]]\n"
    "  --plan FILE.json   the batch: method (by name and version, or whole), cylinders,\n"
    "                     analyzers' network numbers, operator, owner, conditions\n"
    "  --port P           the line: a device path, tcp://, rfc2217:// or mbtcp:// address\n"
    "  --baud B           1200, 2400, 4800, 9600 (default) or 19200\n"
    "  --journal PATH     the verification journal (default: the station's)\n"
    "  --gas-command CMD  run through sh -c at each point instead of asking on standard input;\n"
    "                     ZTA_POINT, ZTA_CYLINDER, ZTA_CONCENTRATION, ZTA_UNIT are set\n"
    "  --out DIR          where the protocols and the summary go (default .)\n"
    "  --station NAME     the station's name that begins the protocols' numbers\n"
    "  --json             the outcome as one JSON object on standard output\n"
    "  --time-scale K     the procedure's clock runs K times faster (1-100), for a simulator\n"
    "                     run with the same --time-scale\n"
    "  --lab ...          each protocol goes to the lab too (options as for zta-bus poll)\n"
    "exit: 0 every analyzer passed; 7 verified, not every analyzer passed; 10 analyzers\n"
    "      refused before the start (each reason on standard error); 1 stopped, or a record\n"
    "      not written; 2 usage; 3 the port; 4 an analyzer that never answered\n";

volatile std::sig_atomic_t interrupted = 0;
extern "C" void onVerifyInterrupt(int) { interrupted = 1; }

struct VerifyOptions {
    std::string plan, port, journal, gasCommand, station, out = ".";
    unsigned baud = 9600;
    bool json = false;
    double timeScale = 1.0;
    lab::LabOptions lab;
};

bool parseVerifyOptions(int argc, char** argv, VerifyOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc && arg != "--json") {
            error = arg.rfind("--", 0) == 0 ? "option " + arg + " needs a value"
                                            : "unexpected argument " + arg;
            return false;
        }
        long n = 0;
        if (arg == "--json") {
            o.json = true;
        } else if (arg == "--plan") {
            o.plan = argv[++i];
        } else if (arg == "--port") {
            o.port = argv[++i];
        } else if (arg == "--journal") {
            o.journal = argv[++i];
        } else if (arg == "--gas-command") {
            o.gasCommand = argv[++i];
        } else if (arg == "--station") {
            o.station = argv[++i];
        } else if (auto field = lab::labOptionField(arg)) {
            o.lab.*field = argv[++i];
            if ((o.lab.*field).empty()) {
                error = arg + " needs a value";
                return false;
            }
        } else if (arg == "--out") {
            o.out = argv[++i];
        } else if (arg == "--baud") {
            if (!parseInt(argv[++i], 0, 1000000, n) || baudCode(static_cast<unsigned>(n)) == 0) {
                error = "--baud must be one of 1200, 2400, 4800, 9600, 19200";
                return false;
            }
            o.baud = static_cast<unsigned>(n);
        } else if (arg == "--time-scale") {
            if (!parseInt(argv[++i], 1, 100, n)) {
                error = "--time-scale takes a whole number from 1 to 100";
                return false;
            }
            o.timeScale = static_cast<double>(n);
        } else {
            error = "verify does not take " + arg;
            return false;
        }
    }
    if (o.plan.empty() || o.port.empty()) {
        error = "verify needs --plan FILE.json and --port P";
        return false;
    }
    if (o.lab.url.empty() && !o.lab.empty()) {
        error = "the --lab-... options go with --lab URL";
        return false;
    }
    return true;
}

// A worker's error goes to the operator and ends the wait for the batch's first replies.
class ErrorPrinter : public BenchListener {
  public:
    void errorRaised(const std::string& text, const std::string& caption) override {
        std::fprintf(stderr, "zta-bus: %s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ",
                     text.c_str());
        lineError = true;
    }
    bool lineError = false;
};

void fail(const QString& text) { std::fprintf(stderr, "zta-bus: %s\n", qPrintable(text)); }

// Waits for the operator's "Газ подан" on standard input, reading the bus meanwhile.
bool askOperator(QueueOfEvents& queue, const QString& prompt) {
    std::fprintf(stderr, "%s\nНажмите Enter, когда газ подан: ", qPrintable(prompt));
    std::fflush(stderr);
    while (!interrupted) {
        queue.drain();
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&in, 1, kSliceMs);
        if (ready <= 0) continue;
        char line[256];
        return std::fgets(line, sizeof line, stdin) != nullptr;  // end of input: no gas
    }
    return false;
}

// Runs the bench's own gas switch, reading the bus meanwhile.
bool runGasCommand(QueueOfEvents& queue, const QString& command, int point,
                   const v::Cylinder& cylinder) {
    QProcess process;
    v::startGasCommand(process, command, point, cylinder);
    QElapsedTimer timer;
    timer.start();
    bool timedOut = false;
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(kSliceMs)) {
        queue.drain();
        if (timer.elapsed() > v::kGasCommandLimitMs || interrupted) {
            timedOut = timer.elapsed() > v::kGasCommandLimitMs;
            process.kill();
            process.waitForFinished(5000);
            if (!timedOut) return false;
            break;
        }
    }
    const QString failure = v::gasCommandFailure(process, point, timedOut);
    if (!failure.isEmpty()) fail(failure);
    return failure.isEmpty();
}

}  // namespace

int verify(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kVerifyUsage, stdout);
            return kOk;
        }
    VerifyOptions o;
    std::string error;
    if (!parseVerifyOptions(argc, argv, o, error)) {
        std::fprintf(stderr, "zta-bus: %s\n%s", error.c_str(), kVerifyUsage);
        return kUsage;
    }
    // One name numbers the protocols and names the station to the lab; it goes into file names.
    QString settingsWarning;
    bool settingsFaulty = false;
    const v::VerifySettings settings =
        v::readSettings(v::defaultSettingsPath(), &settingsWarning, &settingsFaulty);
    if (settingsFaulty) return fail(settingsWarning), kUsage;
    const QString station =
        o.station.empty() ? settings.stationOrHost() : QString::fromStdString(o.station);
    if (const QString bad = v::stationNameProblem(station); !bad.isEmpty())
        return fail(
                   o.station.empty()
                       ? bad +
                             QStringLiteral(" (настройки поверки %1)").arg(v::defaultSettingsPath())
                       : bad + QStringLiteral(" (--station)")),
               kUsage;
    if (!o.lab.station.empty() && QString::fromStdString(o.lab.station) != station)
        return fail(QStringLiteral("--lab-station %1: у поверки это имя рабочего места, %2")
                        .arg(QString::fromStdString(o.lab.station), station)),
               kUsage;
    o.lab.station = station.toStdString();
#ifdef ZTA_BUS_LAB
    std::optional<lab::LabSetup> labSetup;
    if (!o.lab.url.empty()) {
        lab::OptionsFault fault = lab::OptionsFault::None;
        labSetup = lab::labSetup(o.lab, &error, &fault);
        if (!labSetup) {
            std::fprintf(stderr, "zta-bus: %s\n", error.c_str());
            return fault == lab::OptionsFault::Usage ? kUsage : kFailure;
        }
    }
#else
    if (!o.lab.url.empty()) {
        std::fputs("zta-bus: this build has no lab link (MQTT, SQLite): use the Linux build\n",
                   stderr);
        return kFailure;
    }
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char name[] = "zta-bus";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);

    QFile planFile(QString::fromStdString(o.plan));
    // A FIFO or a device would be read without end (or block): a plan is a file.
    if (QFileInfo::exists(planFile.fileName()) && !QFileInfo(planFile.fileName()).isFile()) {
        fail(QStringLiteral("план %1 не открыт: это не обычный файл").arg(planFile.fileName()));
        return kFailure;
    }
    if (!planFile.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("план %1 не открыт: %2")
                 .arg(planFile.fileName(), planFile.errorString()));
        return kFailure;
    }
    QString why;
    const auto plan = v::parsePlan(planFile.read(v::kMaxPlanBytes + 1), &why);
    if (!plan) return fail(why), kFailure;

    // The station's own verification settings fill what the command line leaves out.
    if (!settingsWarning.isEmpty()) fail(settingsWarning);
    const QString journalPath =
        o.journal.empty() ? settings.journalOrDefault() : QString::fromStdString(o.journal);
    QDir().mkpath(QFileInfo(journalPath).absolutePath());
    v::Journal journal;
    if (!journal.open(journalPath, &why)) return fail(why), kFailure;
    const auto resolved = v::resolvePlan(*plan, journal, v::dateOf(QDate::currentDate()), &why);
    if (!resolved) return fail(why), kFailure;
    for (const QString& warning : resolved->warnings) fail(warning);

    QueueOfEvents queue;
    BenchCore core(queue);
    ErrorPrinter errors;
    core.addListener(&errors);
    v::BatchRun run(core, journal, o.timeScale);
    Line& line = core.addLine();
    line.setPort(portPathFor(o.port));
    line.setBaud(o.baud);
    std::vector<std::pair<AnalyzerId, int>> batch;
    for (int number : plan->networkNumbers) {
        const auto id = line.addAnalyzer();
        if (!id) return fail("в линии нет места для стольких приборов"), kFailure;
        line.setAddress(*id, number);
        batch.push_back({*id, number});
    }
    // Started with the line in place: the lab's presence names it.
#ifdef ZTA_BUS_LAB
    lab::LabSession lab(core);
    if (labSetup) {
        if (!lab.start(*labSetup, &error, printLabState))
            return fail(QString::fromStdString(error)), kFailure;
        reportOutbox(lab.outbox()->length(), "wait in the outbox", lab.outboxPath());
        run.setFinishedHook([&lab](const v::BatchOutcome& outcome, const v::BatchSetup& setup) {
            if (lab.link()->verificationFinished(outcome, setup) > 0)
                fail(QString::fromStdString(lab.link()->lastError()));
        });
    }
#endif
    std::signal(SIGINT, onVerifyInterrupt);
    std::signal(SIGTERM, onVerifyInterrupt);
    if (!line.connect()) return fail("опрос не запустился"), kPortError;

    // The batch's identity (factory number, gas, software) from each one's first reply.
    auto allAnswered = [&] {
        for (const auto& [id, number] : batch)
            if (!run.latestAnswer(id)) return false;
        return true;
    };
    queue.drainUntil([&] { return allAnswered() || errors.lineError || interrupted; },
                     kFirstReplyLimitMs);
    if (!allAnswered()) {
        for (const auto& [id, number] : batch)
            if (!run.latestAnswer(id)) fail(QStringLiteral("прибор %1 не отвечает").arg(number));
        line.disconnect(10000);
        return errors.lineError ? kPortError : kNoReply;
    }
    std::vector<v::AnalyzerInfo> infos;
    for (const auto& [id, number] : batch)
        infos.push_back(v::analyzerInfo(id, number, *run.latestAnswer(id), resolved->method));
    // An analyzer of another gas would be judged against cylinders it does not measure.
    if (const QStringList refused = v::batchRefusals(infos, resolved->method); !refused.isEmpty()) {
        for (const QString& why : refused) fail(why);
        fail(QStringLiteral("поверка не начата: %1 из %2 приборов не могут быть поверены по "
                            "методике \"%3\"")
                 .arg(refused.size())
                 .arg(infos.size())
                 .arg(QString::fromStdString(resolved->method.name)));
        line.disconnect(10000);
        return kBatchRefused;
    }

    const v::BatchSetup setup{resolved->method,
                              resolved->cylinders,
                              resolved->cylinderNumbers,
                              plan->conditions,
                              plan->lab,
                              station,
                              plan->owner,
                              {}};
    if (!run.begin(setup, infos, &why)) return fail(why), kFailure;
    v::Procedure& procedure = *run.procedure();

    // The procedure's own steps, until it ends or something stops it.
    QString stopReason;
    while (stopReason.isEmpty()) {
        const v::Phase phase = procedure.phase();
        if (phase == v::Phase::Finished) break;
        if (interrupted) {
            stopReason = "прервано";
        } else if (phase == v::Phase::AwaitGas) {
            const int point = procedure.point();
            const v::Cylinder& c = resolved->cylinders.at(std::size_t(point));
            const QString prompt = QStringLiteral("Точка %1: подайте газ из баллона %2 (%3 %4)")
                                       .arg(point + 1)
                                       .arg(QString::fromStdString(c.number))
                                       .arg(c.certified)
                                       .arg(v::unitText(c.unit));
            const bool applied =
                o.gasCommand.empty()
                    ? askOperator(queue, prompt)
                    : runGasCommand(queue, QString::fromStdString(o.gasCommand), point, c);
            if (!applied) {
                stopReason = "газ не подан";
            } else {
                run.confirmGas();
            }
        } else if (phase == v::Phase::PointDone) {
            run.next();
        } else {
            queue.drainUntil([] { return bool(interrupted); }, kSliceMs);
            run.tick();
            if (!line.isPolling()) stopReason = "опрос линии прекратился";
        }
        // A reading, a result or a step the journal did not keep ends the run there.
        if (stopReason.isEmpty() && !run.journalFailure().isEmpty())
            stopReason = run.journalFailure();
    }
    if (!stopReason.isEmpty()) {
        fail(QStringLiteral("поверка остановлена: %1").arg(stopReason));
        run.stop();
    }
    // The readings end with the run; the records are written from what was measured.
    core.removeListener(&run);
    line.disconnect(10000);

    const v::BatchOutcome outcome = run.finish(QString::fromStdString(o.out));
    Json result = Json::object();
    result["procedure"] = outcome.procedure;
    result["stopped"] = outcome.stopped;
    result["analyzers"] = Json::array();
    bool allPass = true;
    for (const auto& a : outcome.analyzers) {
        allPass = allPass && a.verdict.pass;
        const std::string verdict = v::verdictText(a.verdict);
        Json entry{
            {"address", a.info.networkNumber},
            {"factoryNumber", a.info.factoryNumber},
            {"verdict", verdict},
            {"failed", a.verdict.failed},
            {"adjusted", a.verdict.adjusted},
            {"outOfToleranceAsFound", a.verdict.outOfToleranceAsFound},
            {"asFound", a.verdict.asFoundFailed},
            {"notes", a.verdict.notes},
            {"dueDate", a.due.isValid() ? Json(a.due.toString(Qt::ISODate).toStdString()) : Json()},
            {"protocol", a.number.isEmpty() ? Json() : Json(a.number.toStdString())},
            {"file", a.file.isEmpty() ? Json() : Json(a.file.toStdString())}};
        result["analyzers"].push_back(entry);
        if (!o.json && a.number.isEmpty()) {
            std::printf("%d (зав. № %d): протокол не выдан\n", a.info.networkNumber,
                        a.info.factoryNumber);
        } else if (!o.json) {
            std::string failed;
            for (const std::string& item : a.verdict.failed) failed += "; " + item;
            if (a.verdict.adjusted) failed += "; после регулировки";
            for (const std::string& item : a.verdict.asFoundFailed) failed += "; " + item;
            std::printf("%d (зав. № %d): %s%s\n", a.info.networkNumber, a.info.factoryNumber,
                        verdict.c_str(), failed.c_str());
            if (!a.number.isEmpty())
                std::printf("  протокол %s: %s\n", a.number.toUtf8().constData(),
                            a.file.toUtf8().constData());
        }
    }
    for (const QString& e : outcome.errors) fail(e);
#ifdef ZTA_BUS_LAB
    if (lab.running()) {
        // The protocols reach the lab now if it is there: a short wait for its acks.
        QElapsedTimer waited;
        waited.start();
        while (lab.outbox()->length() > 0 && lab.client()->state() == lab::LinkState::Online &&
               waited.elapsed() < kLabWaitMs && !interrupted)
            queue.drainUntil([] { return bool(interrupted); }, kSliceMs);
        reportOutbox(lab.stop(), "stay in the outbox for the next run", lab.outboxPath());
    }
#endif
    const int status = outcome.errors.isEmpty() ? kOk : kFailure;
    result["summary"] =
        Json::array({outcome.summaryPdf.toStdString(), outcome.summaryCsv.toStdString()});
    if (o.json)
        std::printf("%s\n", jsonLine(result).c_str());
    else
        std::printf("сводка: %s, %s\n", outcome.summaryPdf.toUtf8().constData(),
                    outcome.summaryCsv.toUtf8().constData());
    std::fflush(stdout);
    if (outcome.stopped) return kFailure;
    return status != kOk ? status : allPass ? kOk : kVerdictFailed;
}

}  // namespace zta::bus

int runVerify(int argc, char** argv) { return zta::bus::verify(argc, argv); }
