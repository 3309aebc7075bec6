// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/batch_run.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>

#include "poll/link_health.h"
#include "verify/protocol.h"
#include "verify/settings.h"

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

// A new file with these bytes, never one that was there: empty, or why not. A file cut short
// (a full disk) is removed again, so that no half protocol stays under a valid number.
QString createExclusive(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return f.exists()
                   ? QStringLiteral("файл %1 уже есть").arg(QDir::toNativeSeparators(path))
                   : QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), f.errorString());
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        const QString why = f.errorString();
        f.close();
        f.remove();
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why);
    }
    f.close();
    if (f.error() != QFileDevice::NoError) {
        f.remove();
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), f.errorString());
    }
    return {};
}

// The highest sequence of `<station>-<year>-N.pdf` already in the folder: a journal that was
// replaced must not number a protocol again that a shared folder holds.
int highestInFolder(const QDir& folder, const QString& station, int year) {
    const QString prefix = QStringLiteral("%1-%2-").arg(station).arg(year);
    int highest = 0;
    for (const QString& name : folder.entryList({prefix + "*.pdf"}, QDir::Files | QDir::Hidden)) {
        bool ok = false;
        const int seq = name.mid(prefix.size(), name.size() - prefix.size() - 4).toInt(&ok);
        if (ok && seq > 0) highest = std::max(highest, seq);
    }
    return highest;
}

// Whether `file` lies directly in `folder`.
bool inside(const QString& file, const QDir& folder) {
    return QFileInfo(file).absoluteDir().absolutePath() == folder.absolutePath() &&
           QFileInfo(file).fileName() != QLatin1String("..");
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
    if (const QString bad = stationNameProblem(given.station); !bad.isEmpty()) {
        if (error) *error = bad;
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
    // The protocols of the resumed run are numbered under its station's name.
    if (const QString bad = stationNameProblem(stored.start.station); !bad.isEmpty())
        return refuse(bad);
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

QString BatchRun::journalFailure() const { return recorder_ ? recorder_->failure() : QString(); }

bool BatchRun::stopOnJournalFailure() {
    if (!procedure_ || journalFailure().isEmpty()) return false;
    const Phase phase = procedure_->phase();
    if (phase != Phase::Finished && phase != Phase::Stopped) {
        focus(false);
        procedure_->stop();
    }
    return true;
}

bool BatchRun::confirmGas() {
    if (!procedure_ || stopOnJournalFailure()) return false;
    focus(true);
    if (procedure_->confirmGas() && !stopOnJournalFailure()) return true;
    focus(false);
    return false;
}

bool BatchRun::adjust(const std::vector<AnalyzerId>& ids) {
    if (!procedure_ || stopOnJournalFailure()) return false;
    focus(true);
    if (procedure_->adjust(ids) && !stopOnJournalFailure()) return true;
    focus(false);
    return false;
}

bool BatchRun::next() {
    focus(false);
    if (!procedure_ || stopOnJournalFailure()) return false;
    const bool moved = procedure_->next();
    return !stopOnJournalFailure() && moved;
}

bool BatchRun::repeat(int point, const std::vector<AnalyzerId>& ids) {
    focus(false);
    if (!procedure_ || stopOnJournalFailure()) return false;
    const bool repeated = procedure_->repeat(point, ids);
    return !stopOnJournalFailure() && repeated;
}

void BatchRun::stop() {
    focus(false);
    if (procedure_) procedure_->stop();
}

void BatchRun::tick() {
    if (!procedure_) return;
    procedure_->tick();
    stopOnJournalFailure();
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
    // What the journal did not keep is not verified: no protocol, no summary, nothing to the lab.
    outcome.journalFailure = journalFailure();
    if (!outcome.journalFailure.isEmpty()) {
        outcome.errors << QStringLiteral("Поверка остановлена: %1. Протоколы не выданы.")
                              .arg(outcome.journalFailure);
        journal_.endProcedure(procedureId_, "stopped");
        return outcome;
    }
    if (!QDir().mkpath(folder))
        outcome.errors << QStringLiteral("папка протоколов %1 не создана")
                              .arg(QDir::toNativeSeparators(folder));
    const QDir out(folder);
    const QString& station = setup_.station;
    const int year = when.date().year();
    const int fromFolder = highestInFolder(out, station, year) + 1;
    SummaryData summary{setup_.lab,
                        station,
                        setup_.conditions,
                        when,
                        QString::fromStdString(setup_.method.name),
                        setup_.method.version,
                        {}};
    QString why;
    // The first protocol that could not be issued stops the issuing: a number is never
    // skipped over silently, and a file in the way is named.
    bool issuing = outcome.errors.isEmpty();
    for (const AnalyzerInfo& info : procedure_->analyzers()) {
        const Verdict verdict = procedure_->verdict(info.id);
        const std::vector<PointResult> results = procedure_->results(info.id);
        BatchOutcome::Analyzer issued{info, verdict, {}, {}, {}, {}, results, {}};
        if (!verdict.complete) {
            // Stopped before it failed anything: no statement, so no protocol and no number;
            // the journal keeps what was measured.
            if (!journal_.addRecord(procedureId_, "unfinished",
                                    {{"analyzer", double(info.id)},
                                     {"factoryNumber", info.factoryNumber},
                                     {"networkNumber", info.networkNumber}}))
                outcome.errors << journal_.lastError();
            summary.lines.push_back({QString(), info, verdict, {}});
            outcome.analyzers.push_back(issued);
            continue;
        }
        std::optional<ReservedNumber> reserved;
        if (issuing) {
            reserved = journal_.reserveProtocolNumber(station, year, fromFolder, procedureId_);
            if (!reserved) {
                outcome.errors << QStringLiteral("номер протокола не взят в журнале: %1")
                                      .arg(journal_.lastError());
                outcome.journalFailure = journal_.lastError();
                issuing = false;
            }
        }
        if (reserved) {
            ProtocolData data{};
            data.number = reserved->number;
            data.lab = setup_.lab;
            data.station = station;
            data.conditions = setup_.conditions;
            data.date = when;
            data.analyzer = info;
            data.method = setup_.method;
            data.cylinders = setup_.cylinders;
            data.results = results;
            data.verdict = verdict;
            data.stopped = outcome.stopped;
            data.owner = setup_.owner;
            data.warnings = setup_.warnings;
            if (verdict.pass) data.due = validUntil(when.date(), setup_.method.intervalMonths);
            data.chainHash = reserved->chainHash;
            const QString file = out.filePath(data.number + ".pdf");
            const QByteArray pdf = protocolPdf(data, &why);
            QString failure;
            if (pdf.isEmpty())
                failure = why;
            else if (!inside(file, out))
                failure = QStringLiteral("путь %1 вне папки протоколов").arg(file);
            else
                failure = createExclusive(file, pdf);
            if (failure.isEmpty() &&
                !journal_.addProtocol(procedureId_, data.number, info.factoryNumber, verdict.pass,
                                      pdf,
                                      {info.networkNumber, verdict.adjusted,
                                       verdict.outOfToleranceAsFound, data.due, data.chainHash})) {
                failure = QStringLiteral("в журнал: %1").arg(journal_.lastError());
                outcome.journalFailure = journal_.lastError();
                // Not in the journal, so not issued: the file goes again.
                QFile::remove(file);
            }
            if (failure.isEmpty()) {
                issued.number = data.number;
                issued.file = file;
                issued.pdf = pdf;
                issued.due = data.due;
                issued.chainHash = data.chainHash;
            } else {
                outcome.errors << QStringLiteral(
                                      "протокол %1 не записан: %2. Выдача протоколов "
                                      "остановлена.")
                                      .arg(data.number, failure);
                issuing = false;
            }
        }
        summary.lines.push_back({issued.number, info, verdict, issued.due});
        outcome.analyzers.push_back(issued);
    }
    // A journal begun again numbers its procedures from 1: another's summary of that number in
    // a shared folder is kept, and this one takes the next free name.
    QString base = out.filePath(QStringLiteral("summary-%1").arg(procedureId_));
    for (int n = 2; QFileInfo::exists(base + ".pdf") || QFileInfo::exists(base + ".csv"); ++n)
        base = out.filePath(QStringLiteral("summary-%1-%2").arg(procedureId_).arg(n));
    outcome.summaryPdf = base + ".pdf";
    outcome.summaryCsv = base + ".csv";
    const QByteArray summaryBytes = summaryPdf(summary, &why);
    QString failure = summaryBytes.isEmpty() ? why : QString();
    if (failure.isEmpty()) failure = createExclusive(outcome.summaryPdf, summaryBytes);
    if (failure.isEmpty()) failure = createExclusive(outcome.summaryCsv, summaryCsv(summary));
    if (!failure.isEmpty()) outcome.errors << QStringLiteral("сводка не записана: %1").arg(failure);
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
