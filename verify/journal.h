// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The verification journal: one SQLite file, append-only, every row chained to the one before
// by a hash, so that a row changed after it was written is found. It keeps the cylinders, the
// method versions, each procedure with every reading taken and every result, and each
// protocol with its PDF bytes. One journal is used from the thread that opened it.

#include <QByteArray>
#include <QDate>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "verify/models.h"
#include "verify/procedure.h"

namespace zta::verify {

struct Conditions {
    QString operatorName;
    QString temperature;  // as typed: "21.5 °C"
    QString pressure;
    QString humidity;
};

struct ProcedureStart {
    QString methodName;
    int methodVersion = 0;
    std::vector<qint64> cylinders;  // journal numbers, one per point
    std::vector<AnalyzerInfo> analyzers;
    Conditions conditions;
    QString station;
    QString owner{};
};

struct ChangedRow {
    qint64 id = 0;
    QString reason;  // in the operator's words
};

struct StoredProcedure {
    qint64 id = 0;
    ProcedureStart start;
    std::vector<std::pair<AnalyzerId, PointResult>> results;  // in the order they were taken
};

struct StoredProtocol {
    qint64 id = 0;
    QString number;
    qint64 procedure = 0;
    int factoryNumber = 0;
    bool pass = false;
    qint64 writtenMs = 0;
    QByteArray pdf;          // filled only by protocolPdf(): a list never carries the bytes
    int networkNumber = -1;  // -1: not recorded (a journal written before it was)
    bool adjusted = false;
    bool outOfToleranceAsFound = false;
    QDate dueDate{};  // "Действительно до"; null for "не годен" or none stated
    QString chainHash{};  // the chain's head printed on the protocol; empty in older journals
};

// What a protocol's journal row says beside its number and bytes.
struct ProtocolFlags {
    int networkNumber = -1;
    bool adjusted = false;
    bool outOfToleranceAsFound = false;
    QDate due{};
    QString chainHash{};
};

// A protocol's number, taken in the journal before its PDF exists.
struct ReservedNumber {
    QString number;
    QString chainHash;  // the chain's head with the reservation in it: the protocol's anchor
};

// What `check` found: the rows changed, and for an anchor whether the chain holds it.
struct AnchorCheck {
    bool found = false;  // a row of the chain has this hash
    qint64 row = 0;
};

class Journal {
  public:
    Journal();
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Opens or creates the journal at `path`; false with *error in the operator's words. The
    // file's tables, columns, indexes and triggers must be those this or an earlier version
    // wrote: an earlier one is upgraded (the step is a row of the chain), anything else refused.
    bool open(const QString& path, QString* error);
    // Opens an existing journal to read it only: a missing file is not created, and nothing
    // is written to the file, so a look at another bench's journal leaves it as it was.
    bool openToRead(const QString& path, QString* error);
    QString lastError() const { return lastError_; }

    // A cylinder's journal number; the same data given again gets the number it already has.
    std::optional<qint64> addCylinder(const Cylinder& cylinder);
    std::optional<Cylinder> cylinder(qint64 journalNumber) const;

    // Stores a method unless its latest version of that name has the same content; sets
    // `method.version` to the version it is kept as (a changed method is a new version).
    bool saveMethod(Method& method);
    std::optional<Method> method(const QString& name, int version) const;
    // Every version of every method, and every cylinder with its journal number, as stored.
    std::vector<Method> methods() const;
    std::vector<std::pair<qint64, Cylinder>> cylinders() const;

    std::optional<qint64> beginProcedure(const ProcedureStart& start);
    bool addRecord(qint64 procedure, const QString& kind, const QJsonObject& data);
    // The end of a procedure: "finished", "stopped" or "closed" (interrupted, closed later).
    bool endProcedure(qint64 procedure, const QString& how);
    // Many at once, in one write (all or none): the closing of a list of interrupted ones.
    bool endProcedures(const std::vector<qint64>& procedures, const QString& how);
    // Procedures begun and never ended: a crash or a lost power in the middle. Without
    // `withResults` only their starts are read (what a list of them needs).
    std::vector<StoredProcedure> interrupted(bool withResults = true) const;
    std::optional<StoredProcedure> procedure(qint64 id) const;
    std::optional<ProcedureStart> procedureStart(qint64 id) const;

    // The protocol's sequence for `<station>-<year>-`: one more than the highest stored.
    int nextProtocolSequence(const QString& station, int year) const;
    // Takes the next number of `<station>-<year>-` for a protocol of `procedure`: above every
    // number of the journal and above `atLeast - 1` (what the protocols' folder already holds),
    // unique in the journal even with other stations writing to the same file.
    std::optional<ReservedNumber> reserveProtocolNumber(const QString& station, int year,
                                                        int atLeast, qint64 procedure);
    bool addProtocol(qint64 procedure, const QString& number, int factoryNumber, bool pass,
                     const QByteArray& pdf, const ProtocolFlags& flags = {});
    // Protocols whose factory number, date (YYYY-MM-DD, or a span of days from..to, both
    // included), verdict or cylinder number match; an empty filter matches all.
    struct Filter {
        std::optional<int> factoryNumber;
        QString date;
        QString from, to;
        std::optional<bool> pass;
        QString cylinder;
        bool adjustedOnly = false;
        QString number{};
        // Each analyzer's last protocol only (by factory number, else network number).
        bool latestOnly = false;
        // Those whose "Действительно до" falls before `today` plus this many days, overdue
        // included: the lab's planning list. Implies latestOnly.
        std::optional<int> dueWithinDays{};
        QDate today = QDate::currentDate();
    };
    std::vector<StoredProtocol> protocols(const Filter& filter) const;
    // The stored bytes of the protocol in row `id`.
    QByteArray protocolPdf(qint64 id) const;

    // Every row whose content or place in the chain is not as written.
    std::vector<ChangedRow> check() const;
    // The hash of the chain's last row (all zeros for an empty journal).
    QString headHash() const;
    // Whether the chain as it is holds a row with this hash: a protocol's anchor is found only
    // if no row up to it was rewritten, even with every later hash computed again.
    // `hash` may be the 16 hex digits printed on a protocol.
    AnchorCheck findAnchor(const QString& hash) const;
    // The schema version of the file as opened (1: before numbers were reserved).
    int schemaVersion() const { return schema_; }

  private:
    using Fill = std::function<bool(QJsonObject& data, QString* error)>;
    std::optional<qint64> append(const QString& kind, qint64 procedure, const QJsonObject& data,
                                 const QByteArray& blob = {}, const Fill& fill = {},
                                 QString* hash = nullptr);
    std::optional<qint64> insertRow(const QString& kind, qint64 procedure, const QJsonObject& data,
                                    const QByteArray& blob, const Fill& fill, QString* hash,
                                    QString* why);
    bool inTransaction(const std::function<bool(QString* why)>& work);
    bool checkSchema(bool writable, QString* error);
    QString connection_;
    mutable QString lastError_;
    int schema_ = 0;
};

// Writes what a procedure tells into the journal as it happens. A write that fails is kept:
// the run stops on it (the engine's lock is held here, so the stop is the caller's).
class JournalRecorder : public ProcedureListener {
  public:
    JournalRecorder(Journal& journal, qint64 procedure)
        : journal_(journal), procedure_(procedure) {}
    void onRawReading(AnalyzerId id, int point, bool after, double steadyTime, std::int64_t wallMs,
                      const ReadingValues& values) override;
    void onPointResult(AnalyzerId id, const PointResult& result) override;
    void onPhase(Phase phase, int point) override;
    void onCommand(AnalyzerId id, Command command, double value) override;
    // The first write that failed, in the operator's words; empty while all were stored.
    QString failure() const;

  private:
    void record(const QString& kind, const QJsonObject& data);
    Journal& journal_;
    qint64 procedure_;
    mutable std::mutex mutex_;
    QString failure_;
};

}  // namespace zta::verify
