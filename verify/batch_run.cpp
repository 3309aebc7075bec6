// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/batch_run.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>

#include "poll/link_health.h"
#include "verify/protocol.h"

namespace zta::verify {
namespace {

// The engine's adjustments go out through the command service, as the operator's would.
class CorePort : public CommandPort {
  public:
    explicit CorePort(BenchCore& core) : core_(core) {}
    void send(AnalyzerId id, Command command, double value) override {
        const auto analyzer = static_cast<zta::AnalyzerId>(id);
        if (command == Command::Zero)
            core_.commands().send(analyzer, zta::Command::Zero);
        else
            core_.commands().send(
                analyzer,
                command == Command::SpanMiddle ? zta::Command::MidGas : zta::Command::MaxGas,
                value);
    }

  private:
    BenchCore& core_;
};

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

ScaledClock::ScaledClock(double scale) : baseMs_(steadyNowMs()), scale_(scale) {}
double ScaledClock::now() const { return at(steadyNowMs()); }
double ScaledClock::at(std::int64_t steadyMs) const {
    return double(steadyMs - baseMs_) / 1000.0 * scale_;
}

AnalyzerInfo analyzerInfo(zta::AnalyzerId id, int networkNumber, const ReadingEvent& reply,
                          const Method& m) {
    const Readings& r = reply.readings;
    AnalyzerInfo info;
    info.id = static_cast<AnalyzerId>(id);
    info.networkNumber = networkNumber;
    info.factoryNumber = r.factoryNumber;
    // Register 1 in every reply, whatever the model: the gas the analyzer is set for.
    info.gasCode = r.gasRegister;
    info.extendedModel = r.extendedModel;
    if (r.extendedModel) info.gasText = reply.texts.gasName;
    const bool lel = r.extendedModel && reply.texts.unitName.find("НКПР") != std::string::npos;
    info.unit = lel ? Unit::Lel : Unit::VolumePercent;
    info.range = r.extendedModel && r.deviceRange > 0
                     ? r.deviceRange
                     : convert(m.range, m.rangeUnit, info.unit, m.gasCode).value_or(m.range);
    // As the station's window names it; -1: an analyzer without the version marker.
    if (r.softwareVersion != 0)
        info.softwareVersion =
            r.softwareVersion == -1
                ? "v1.2"
                : QString::asprintf("v%.1f", r.softwareVersion * 0.1).toStdString();
    info.threshold1 = r.threshold1;
    info.threshold2 = r.threshold2;
    return info;
}

BatchRun::BatchRun(BenchCore& core, Journal& journal, double timeScale)
    : core_(core), journal_(journal), clock_(timeScale) {
    core_.addListener(this);
}

BatchRun::~BatchRun() {
    focus(false);
    core_.removeListener(this);
}

const ReadingEvent* BatchRun::latestAnswer(zta::AnalyzerId id) const {
    const auto it = latest_.find(id);
    return it == latest_.end() ? nullptr : &it->second;
}

bool BatchRun::inContact(zta::AnalyzerId id) const {
    const auto it = contact_.find(id);
    return it != contact_.end() && it->second;
}

QStringList batchRefusals(const std::vector<AnalyzerInfo>& analyzers, const Method& method) {
    QStringList refusals;
    for (const AnalyzerInfo& a : analyzers)
        if (const auto why = gasRefusal(a, method)) refusals << QString::fromStdString(*why);
    return refusals;
}

bool BatchRun::begin(const BatchSetup& given, const std::vector<AnalyzerInfo>& analyzers,
                     QString* error) {
    if (procedure_) return false;
    if (const QStringList refused = batchRefusals(analyzers, given.method); !refused.isEmpty()) {
        if (error) *error = refused.join("; ");
        return false;
    }
    BatchSetup setup = given;
    setup.warnings.clear();
    for (const std::string& w :
         uncertaintyWarnings(setup.cylinders, setup.method, dateOf(QDate::currentDate())))
        setup.warnings.push_back(QString::fromStdString(w));
    const ProcedureStart start{QString::fromStdString(setup.method.name),
                               setup.method.version,
                               setup.cylinderNumbers,
                               analyzers,
                               setup.conditions,
                               setup.station,
                               setup.owner};
    const auto id = journal_.beginProcedure(start);
    if (!id) {
        if (error) *error = journal_.lastError();
        return false;
    }
    setup_ = setup;
    procedureId_ = *id;
    for (const QString& w : setup_.warnings)
        if (!journal_.addRecord(procedureId_, "warning", {{"text", w}})) {
            if (error) *error = journal_.lastError();
            return false;
        }
    port_ = std::make_unique<CorePort>(core_);
    recorder_ = std::make_unique<JournalRecorder>(journal_, procedureId_);
    procedure_ = std::make_unique<Procedure>(setup.method, setup.cylinders, analyzers, clock_,
                                             *port_, recorder_.get());
    return true;
}

bool BatchRun::resume(const StoredProcedure& stored, const std::vector<AnalyzerInfo>& analyzers,
                      const QString& lab, QString* error) {
    if (procedure_) return false;
    auto refuse = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    const auto method = journal_.method(stored.start.methodName, stored.start.methodVersion);
    if (!method)
        return refuse(QStringLiteral("методика %1 версии %2 не найдена в журнале")
                          .arg(stored.start.methodName)
                          .arg(stored.start.methodVersion));
    BatchSetup setup{*method,
                     {},
                     stored.start.cylinders,
                     stored.start.conditions,
                     lab,
                     stored.start.station,
                     stored.start.owner,
                     {}};
    for (qint64 number : stored.start.cylinders) {
        const auto cylinder = journal_.cylinder(number);
        if (!cylinder) return refuse(QStringLiteral("баллон № %1 журнала не найден").arg(number));
        setup.cylinders.push_back(*cylinder);
    }
    for (const std::string& w :
         uncertaintyWarnings(setup.cylinders, setup.method, dateOf(QDate::currentDate())))
        setup.warnings.push_back(QString::fromStdString(w));
    // The ids of the interrupted run are gone with it; the factory numbers stay.
    std::map<AnalyzerId, AnalyzerId> now;
    for (const AnalyzerInfo& before : stored.start.analyzers) {
        const auto it = std::find_if(analyzers.begin(), analyzers.end(), [&](const auto& a) {
            return a.factoryNumber == before.factoryNumber;
        });
        if (it == analyzers.end())
            return refuse(QStringLiteral("прибор зав. № %1 прерванной поверки не найден")
                              .arg(before.factoryNumber));
        now[before.id] = it->id;
    }
    std::vector<AnalyzerInfo> batch;
    for (const AnalyzerInfo& before : stored.start.analyzers)
        for (const AnalyzerInfo& a : analyzers)
            if (a.id == now[before.id]) batch.push_back(a);
    setup_ = setup;
    procedureId_ = stored.id;
    port_ = std::make_unique<CorePort>(core_);
    recorder_ = std::make_unique<JournalRecorder>(journal_, procedureId_);
    procedure_ = std::make_unique<Procedure>(setup.method, setup.cylinders, batch, clock_, *port_,
                                             recorder_.get());
    for (const auto& [id, result] : stored.results) procedure_->restore(now[id], result);
    return true;
}

void BatchRun::focus(bool on) {
    if (on == focused_ || !procedure_) return;
    focused_ = on;
    std::map<Line*, std::vector<zta::AnalyzerId>> lines;
    for (const AnalyzerInfo& a : procedure_->analyzers()) {
        const auto id = static_cast<zta::AnalyzerId>(a.id);
        if (Line* line = core_.lineOf(id)) lines[line].push_back(id);
    }
    for (auto& [line, ids] : lines) line->setFocus(on ? ids : std::vector<zta::AnalyzerId>{});
}

bool BatchRun::confirmGas() {
    if (!procedure_) return false;
    focus(true);
    if (procedure_->confirmGas()) return true;
    focus(false);
    return false;
}

bool BatchRun::adjust(const std::vector<AnalyzerId>& ids) {
    if (!procedure_) return false;
    focus(true);
    if (procedure_->adjust(ids)) return true;
    focus(false);
    return false;
}

bool BatchRun::next() {
    focus(false);
    return procedure_ && procedure_->next();
}

bool BatchRun::repeat(int point, const std::vector<AnalyzerId>& ids) {
    focus(false);
    return procedure_ && procedure_->repeat(point, ids);
}

void BatchRun::stop() {
    focus(false);
    if (procedure_) procedure_->stop();
}

void BatchRun::tick() {
    if (!procedure_) return;
    procedure_->tick();
    if (procedure_->phase() != Phase::Measuring) focus(false);
}

void BatchRun::readingArrived(const ReadingEvent& e) {
    if (e.answered()) latest_[e.analyzer] = e;
    if (e.answered() || !e.inContact()) contact_[e.analyzer] = e.answered();
    if (!procedure_) return;
    const auto id = static_cast<AnalyzerId>(e.analyzer);
    const auto wallMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(e.wallTime.time_since_epoch())
            .count();
    // A silence counts from the request that went unanswered: one sent before the gas was
    // applied says nothing of the point (the analyzer may be back already). A line that went
    // away is lost from the moment it is known.
    if (!e.inContact())
        procedure_->onReading(id, clock_.at(e.exchanged ? e.turnStartMs : e.steadyMs), wallMs, {},
                              false);
    else if (e.answered() && e.exchanged)
        procedure_->onReading(id, clock_.at(e.steadyMs), wallMs,
                              {e.readings.concentration, (e.readings.relayState & 2) != 0,
                               (e.readings.relayState & 4) != 0, e.readings.gasRegister},
                              true);
}

void BatchRun::disconnected(int lineIndex) {
    if (!procedure_ || lineIndex < 0 || lineIndex >= core_.lineCount()) return;
    const Line& line = core_.line(lineIndex);
    const auto wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    for (const AnalyzerInfo& a : procedure_->analyzers()) {
        const auto id = static_cast<zta::AnalyzerId>(a.id);
        if (!line.holds(id)) continue;
        contact_[id] = false;
        procedure_->onReading(a.id, clock_.now(), wallMs, {}, false);
    }
}

BatchOutcome BatchRun::finish(const QString& folder, const QDateTime& when) {
    BatchOutcome outcome;
    if (!procedure_ || finished_) return outcome;
    finished_ = true;
    focus(false);
    const Phase phase = procedure_->phase();
    if (phase != Phase::Finished && phase != Phase::Stopped) procedure_->stop();
    outcome.procedure = procedureId_;
    outcome.stopped = procedure_->phase() == Phase::Stopped;
    QDir().mkpath(folder);
    const QDir out(folder);
    const QString& station = setup_.station;
    SummaryData summary{setup_.lab,
                        station,
                        setup_.conditions,
                        when,
                        QString::fromStdString(setup_.method.name),
                        setup_.method.version,
                        {}};
    QString why;
    for (const AnalyzerInfo& info : procedure_->analyzers()) {
        const Verdict verdict = procedure_->verdict(info.id);
        if (!verdict.complete) {
            // Stopped before it failed anything: no statement, so no protocol and no number;
            // the journal keeps what was measured.
            journal_.addRecord(procedureId_, "unfinished",
                               {{"analyzer", double(info.id)},
                                {"factoryNumber", info.factoryNumber},
                                {"networkNumber", info.networkNumber}});
            summary.lines.push_back({QString(), info, verdict, {}});
            outcome.analyzers.push_back({info,
                                         verdict,
                                         QString(),
                                         QString(),
                                         QByteArray(),
                                         {},
                                         procedure_->results(info.id)});
            continue;
        }
        ProtocolData data{};
        data.number = protocolNumber(station, when.date().year(),
                                     journal_.nextProtocolSequence(station, when.date().year()));
        data.lab = setup_.lab;
        data.station = station;
        data.conditions = setup_.conditions;
        data.date = when;
        data.analyzer = info;
        data.method = setup_.method;
        data.cylinders = setup_.cylinders;
        data.results = procedure_->results(info.id);
        data.verdict = verdict;
        data.stopped = outcome.stopped;
        data.owner = setup_.owner;
        data.warnings = setup_.warnings;
        if (verdict.pass) data.due = validUntil(when.date(), setup_.method.intervalMonths);
        const QByteArray pdf = protocolPdf(data, &why);
        const QString file = out.filePath(data.number + ".pdf");
        if (pdf.isEmpty())
            outcome.errors << QStringLiteral("протокол %1 не записан: %2").arg(data.number, why);
        else if (!writeBytes(file, pdf))
            outcome.errors << QStringLiteral("протокол %1 не записан в %2").arg(data.number, file);
        else if (!journal_.addProtocol(procedureId_, data.number, info.factoryNumber, verdict.pass,
                                       pdf,
                                       {info.networkNumber, verdict.adjusted,
                                        verdict.outOfToleranceAsFound, data.due}))
            outcome.errors << QStringLiteral("протокол %1 не записан в журнал: %2")
                                  .arg(data.number, journal_.lastError());
        summary.lines.push_back({data.number, info, verdict, data.due});
        outcome.analyzers.push_back(
            {info, verdict, data.number, file, pdf, data.due, data.results});
    }
    const QString base = out.filePath(QStringLiteral("summary-%1").arg(procedureId_));
    outcome.summaryPdf = base + ".pdf";
    outcome.summaryCsv = base + ".csv";
    const QByteArray summaryBytes = summaryPdf(summary, &why);
    if (summaryBytes.isEmpty() || !writeBytes(outcome.summaryPdf, summaryBytes) ||
        !writeBytes(outcome.summaryCsv, summaryCsv(summary)))
        outcome.errors
            << QStringLiteral("сводка не записана: %1").arg(summaryBytes.isEmpty() ? why : base);
    if (!journal_.endProcedure(procedureId_, outcome.stopped ? "stopped" : "finished"))
        outcome.errors << journal_.lastError();
    if (finishedHook_) finishedHook_(outcome, setup_);
    return outcome;
}

QDate validUntil(const QDate& verified, int months) {
    // A month without that day ends the interval on its last day.
    return verified.addMonths(months).addDays(-1);
}

Date dateOf(const QDate& d) {
    return Date{std::chrono::year{d.year()}, std::chrono::month{unsigned(d.month())},
                std::chrono::day{unsigned(d.day())}};
}

QString defaultJournalPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           "/ZTA-K7/verification.sqlite";
}

QString defaultProtocolFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(QStringLiteral("ZTA-K7 протоколы"));
}

}  // namespace zta::verify
