// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A verification run on the bench core: the engine, its journal recorder, the readings fed to
// it, adjustments through the command service, the focus on the batch's lines while a point is
// measured, and at the end the protocols, the summary and the journal's end. zta-bus verify
// and the station's guided window both drive it; neither has glue of its own.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/bench_core.h"
#include "verify/journal.h"
#include "verify/procedure.h"

namespace zta::verify {

// The core's steady milliseconds as the engine's seconds, `scale` times faster (a test runs the
// simulator's gas and this clock by the same factor).
class ScaledClock : public Clock {
  public:
    explicit ScaledClock(double scale = 1.0);
    double now() const override;
    double at(std::int64_t steadyMs) const;
    double scale() const { return scale_; }

  private:
    std::int64_t baseMs_;
    double scale_;
};

// What the engine needs to know of an analyzer, from its latest reply.
AnalyzerInfo analyzerInfo(zta::AnalyzerId id, int networkNumber, const ReadingEvent& reply,
                          const Method& method);

struct BatchSetup {
    Method method;
    std::vector<Cylinder> cylinders;      // one per point
    std::vector<qint64> cylinderNumbers;  // their journal numbers
    Conditions conditions;
    QString lab;
    QString station;  // the protocols' numbers begin with it
    QString owner{};  // the analyzers' owner, the lab's customer
    // The cylinders' uncertainty warnings: kept in the journal and printed on each protocol.
    std::vector<QString> warnings{};
};

// Why each of `analyzers` cannot join a batch under `method` (its gas), in the operator's
// words; empty when all can.
QStringList batchRefusals(const std::vector<AnalyzerInfo>& analyzers, const Method& method);

struct BatchOutcome {
    struct Analyzer {
        AnalyzerInfo info;
        Verdict verdict;
        QString number;  // the protocol's; empty when none was issued
        QString file;
        QByteArray pdf;  // empty when it could not be made or none was issued
        QDate due{};     // "Действительно до" of a "годен" analyzer
        std::vector<PointResult> results{};
        QString chainHash{};  // the journal's chain head printed on the protocol (its anchor)
    };
    qint64 procedure = 0;
    bool stopped = false;
    std::vector<Analyzer> analyzers;
    QString summaryPdf, summaryCsv;
    QStringList errors;  // what could not be written, in the operator's words
    // A journal write failed: the run stopped there and nothing of it counts as verified.
    QString journalFailure{};
};

class BatchRun : public BenchListener {
  public:
    // Listens to the core from here on: the latest answered reading of every analyzer is kept,
    // so that the batch's identity is known before it begins.
    BatchRun(BenchCore& core, Journal& journal, double timeScale = 1.0);
    ~BatchRun() override;
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    const ReadingEvent* latestAnswer(zta::AnalyzerId id) const;
    // False once the analyzer stopped answering (until it answers again).
    bool inContact(zta::AnalyzerId id) const;

    // Records the procedure's start in the journal and starts the engine; false with *error.
    bool begin(const BatchSetup& setup, const std::vector<AnalyzerInfo>& analyzers, QString* error);
    // Takes up an interrupted procedure of the journal instead, with the analyzers as they are
    // now (matched by factory number): its results go back into the engine, which then goes on
    // from where it stopped. Its method and cylinders come from the journal.
    bool resume(const StoredProcedure& stored, const std::vector<AnalyzerInfo>& analyzers,
                const QString& lab, QString* error);

    Procedure* procedure() { return procedure_.get(); }
    const ScaledClock& clock() const { return clock_; }
    qint64 procedureId() const { return procedureId_; }
    const BatchSetup& setup() const { return setup_; }

    // The engine's steps, with the batch's lines focused while a point is measured.
    bool confirmGas();
    bool adjust(const std::vector<AnalyzerId>& ids);
    bool next();
    bool repeat(int point, const std::vector<AnalyzerId>& ids);
    void stop();
    // Call now and then: lets the engine's time pass and the focus follow its phase. A journal
    // write that failed stops the procedure here.
    void tick();
    // The first journal write of the run that failed; empty while every one was stored.
    QString journalFailure() const;

    // Protocols into `folder`, the summary, the journal's end. Once.
    BatchOutcome finish(const QString& folder,
                        const QDateTime& when = QDateTime::currentDateTime());
    // Told of the outcome at the end of finish(), whoever called it (the lab link).
    using FinishedHook = std::function<void(const BatchOutcome&, const BatchSetup&)>;
    void setFinishedHook(FinishedHook hook) { finishedHook_ = std::move(hook); }

    void readingArrived(const ReadingEvent& event) override;
    // Polling stopped on request: the batch's analyzers on that line are out of contact.
    void disconnected(int line) override;

  private:
    void focus(bool on);
    bool stopOnJournalFailure();

    BenchCore& core_;
    Journal& journal_;
    ScaledClock clock_;
    std::map<zta::AnalyzerId, ReadingEvent> latest_;
    std::map<zta::AnalyzerId, bool> contact_;
    BatchSetup setup_;
    qint64 procedureId_ = 0;
    std::unique_ptr<CommandPort> port_;
    std::unique_ptr<JournalRecorder> recorder_;
    std::unique_ptr<Procedure> procedure_;
    bool focused_ = false;
    bool finished_ = false;
    FinishedHook finishedHook_;
};

// "Действительно до" of a verification on `verified` with an interval of `months`: the same day
// that many months later, less one day.
QDate validUntil(const QDate& verified, int months);

// A calendar day as the cylinder checks take it.
Date dateOf(const QDate& date);

// The journal's default place: the user's data folder.
QString defaultJournalPath();
// Where the protocols go unless the operator says otherwise: the user's documents.
QString defaultProtocolFolder();

}  // namespace zta::verify
