// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/journal.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "verify/records_json.h"

namespace zta::verify {

namespace {

std::atomic<int> connections{0};

// The first row's "previous" hash.
const QString kGenesis(64, QLatin1Char('0'));

QString compact(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QJsonObject parse(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

QString rowHash(const QString& prev, qint64 id, qint64 written, const QString& kind, qint64 proc,
                const QString& data, const QByteArray& blob) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QStringLiteral("%1\n%2\n%3\n%4\n%5\n")
                  .arg(prev)
                  .arg(id)
                  .arg(written)
                  .arg(kind)
                  .arg(proc)
                  .toUtf8());
    h.addData(data.toUtf8());
    h.addData(QByteArrayView("\n"));
    h.addData(QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toHex());
    return QString::fromLatin1(h.result().toHex());
}

struct Row {
    qint64 id = 0;
    qint64 written = 0;
    QString kind;
    qint64 proc = 0;
    QString data;
};

std::vector<Row> rows(const QString& connection, const QString& kind, qint64 proc = -1) {
    QSqlQuery q(QSqlDatabase::database(connection));
    q.prepare(proc < 0
                  ? "SELECT id, written, kind, proc, data FROM entries WHERE kind = ? ORDER BY id"
                  : "SELECT id, written, kind, proc, data FROM entries WHERE kind = ? AND proc = ? "
                    "ORDER BY id");
    q.addBindValue(kind);
    if (proc >= 0) q.addBindValue(proc);
    std::vector<Row> all;
    if (!q.exec()) return all;
    while (q.next())
        all.push_back({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString(),
                       q.value(3).toLongLong(), q.value(4).toString()});
    return all;
}

std::optional<Row> row(const QString& connection, qint64 id, const QString& kind) {
    QSqlQuery q(QSqlDatabase::database(connection));
    q.prepare("SELECT id, written, kind, proc, data FROM entries WHERE id = ? AND kind = ?");
    q.addBindValue(id);
    q.addBindValue(kind);
    if (!q.exec() || !q.next()) return std::nullopt;
    return Row{q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString(),
               q.value(3).toLongLong(), q.value(4).toString()};
}

// The sequence of `number` when it is `<prefix><digits>`; 0 otherwise.
int sequenceOf(const QString& number, const QString& prefix) {
    if (!number.startsWith(prefix)) return 0;
    bool ok = false;
    const int seq = number.mid(prefix.size()).toInt(&ok);
    return ok && seq > 0 ? seq : 0;
}

const char* phaseKey(Phase phase) {
    switch (phase) {
        case Phase::Warmup:
            return "warmup";
        case Phase::AwaitGas:
            return "awaitGas";
        case Phase::Measuring:
            return "measuring";
        case Phase::PointDone:
            return "pointDone";
        case Phase::Finished:
            return "finished";
        case Phase::Stopped:
            return "stopped";
    }
    return "";
}

// An analyzer verified again has a newer protocol that speaks for it; the planning list is
// of the last ones.
std::vector<StoredProtocol> latestAndDue(std::vector<StoredProtocol> found,
                                         const Journal::Filter& filter) {
    if (!filter.latestOnly && !filter.dueWithinDays) return found;
    // The factory number names an analyzer; without one, its network number is all there is.
    auto key = [](const StoredProtocol& p) {
        return p.factoryNumber > 0 ? std::pair{p.factoryNumber, -1} : std::pair{0, p.networkNumber};
    };
    std::map<std::pair<int, int>, std::size_t> last;
    for (std::size_t i = 0; i < found.size(); ++i) last[key(found[i])] = i;
    std::vector<StoredProtocol> kept;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (last[key(found[i])] != i) continue;
        const QDate due = found[i].dueDate;
        if (filter.dueWithinDays &&
            (!due.isValid() || due > filter.today.addDays(*filter.dueWithinDays)))
            continue;
        kept.push_back(std::move(found[i]));
    }
    return kept;
}

}  // namespace

Journal::Journal() : connection_(QStringLiteral("zta-verify-journal-%1").arg(connections++)) {}

Journal::~Journal() {
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

namespace {

// The statements each schema version adds, in order; a journal of version N has run those of
// 1..N. Changing one of them is a new version with its upgrade, never an edit.
const std::vector<std::vector<const char*>>& schemaSteps() {
    static const std::vector<std::vector<const char*>> steps = {
        {
            "CREATE TABLE IF NOT EXISTS entries (id INTEGER PRIMARY KEY, written INTEGER NOT "
            "NULL, kind TEXT NOT NULL, proc INTEGER NOT NULL, data TEXT NOT NULL, blob BLOB, "
            "prev TEXT NOT NULL, hash TEXT NOT NULL)",
            "CREATE INDEX IF NOT EXISTS entries_kind ON entries (kind, proc)",
            "CREATE TRIGGER IF NOT EXISTS entries_no_update BEFORE UPDATE ON entries "
            "BEGIN SELECT RAISE(ABORT, 'the journal is append-only'); END",
            "CREATE TRIGGER IF NOT EXISTS entries_no_delete BEFORE DELETE ON entries "
            "BEGIN SELECT RAISE(ABORT, 'the journal is append-only'); END",
        },
        // A protocol's number is taken once: the reservations are unique.
        {
            "CREATE UNIQUE INDEX IF NOT EXISTS entries_number ON entries "
            "(json_extract(data, '$.number')) WHERE kind = 'number'",
        },
    };
    return steps;
}

int latestSchema() { return int(schemaSteps().size()); }

// One object of the file's schema: "table entries", with the statement that made it.
using SchemaObjects = std::map<QString, QString>;

SchemaObjects schemaOf(const QSqlDatabase& db, bool* ok) {
    SchemaObjects objects;
    QSqlQuery q(db);
    *ok = q.exec(
        "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_stat%' "
        "AND name NOT LIKE 'sqlite_autoindex%'");
    while (*ok && q.next()) {
        // SQLite keeps the statement as typed, less IF NOT EXISTS; spaces do not matter.
        const QString sql = q.value(2).toString().simplified();
        objects[q.value(0).toString() + ' ' + q.value(1).toString()] = sql;
    }
    return objects;
}

// The schema of each version as SQLite itself keeps it, made once in memory.
SchemaObjects expectedSchema(int version) {
    static std::map<int, SchemaObjects> made;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto it = made.find(version);
    if (it != made.end()) return it->second;
    const QString name = QStringLiteral("zta-verify-schema-%1").arg(connections++);
    SchemaObjects objects;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(":memory:");
        if (db.open()) {
            QSqlQuery q(db);
            for (int v = 0; v < version; ++v)
                for (const char* sql : schemaSteps()[std::size_t(v)]) q.exec(sql);
            bool ok = false;
            objects = schemaOf(db, &ok);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    made[version] = objects;
    return objects;
}

QString schemaDifference(const SchemaObjects& found, const SchemaObjects& expected) {
    QStringList parts;
    for (const auto& [name, sql] : found) {
        const auto it = expected.find(name);
        if (it == expected.end())
            parts << QStringLiteral("лишнее: %1 (%2)").arg(name, sql);
        else if (it->second != sql)
            parts << QStringLiteral("изменено: %1 (%2)").arg(name, sql);
    }
    for (const auto& [name, sql] : expected)
        if (!found.count(name)) parts << QStringLiteral("нет: %1").arg(name);
    return parts.join(QStringLiteral("; "));
}

}  // namespace

bool Journal::checkSchema(bool writable, QString* error) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    bool ok = false;
    const SchemaObjects found = schemaOf(db, &ok);
    if (!ok) {
        *error = QStringLiteral("это не журнал поверок (%1)").arg(db.lastError().text());
        return false;
    }
    schema_ = 0;
    for (int v = latestSchema(); v >= 1 && !schema_; --v)
        if (found == expectedSchema(v)) schema_ = v;
    if (found.empty() && writable) schema_ = -1;  // a new file
    if (!schema_) {
        *error = QStringLiteral(
                     "это не журнал поверок этой программы, или в нём изменено "
                     "устройство таблиц: %1")
                     .arg(schemaDifference(found, expectedSchema(latestSchema())));
        return false;
    }
    if (schema_ == latestSchema() || !writable) return true;
    const int from = schema_;
    // The new statements and the row that records them go in together, or neither.
    const bool upgraded = inTransaction([&](QString* why) {
        QSqlQuery q(db);
        for (int v = std::max(from, 0); v < latestSchema(); ++v)
            for (const char* sql : schemaSteps()[std::size_t(v)])
                if (!q.exec(sql)) {
                    *why = q.lastError().text();
                    return false;
                }
        return from <= 0 || insertRow("schema", 0, {{"version", latestSchema()}, {"from", from}},
                                      {}, {}, nullptr, why)
                                .has_value();
    });
    if (!upgraded) {
        *error = QStringLiteral("устройство журнала не обновлено: %1").arg(lastError_);
        return false;
    }
    schema_ = latestSchema();
    return true;
}

bool Journal::open(const QString& path, QString* error) {
    auto fail = [&](const QString& what) {
        *error = lastError_ = QStringLiteral("Журнал поверок %1: %2").arg(path, what);
        return false;
    };
    if (!QSqlDatabase::isDriverAvailable("QSQLITE"))
        return fail("нет драйвера SQLite для Qt (пакет libqt6sql6-sqlite)");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", connection_);
        db.setDatabaseName(path);
        db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
        if (!db.open()) return fail(db.lastError().text());
        QSqlQuery q(db);
        const char* setup[] = {
            "PRAGMA journal_mode=WAL",
            // A reading written is a reading kept, even when the power goes.
            "PRAGMA synchronous=FULL",
        };
        for (const char* sql : setup)
            if (!q.exec(sql)) return fail(q.lastError().text());
        QString why;
        if (!checkSchema(true, &why)) return fail(why);
        // A file that is not a journal answers the first query with an error, not rows.
        if (!q.exec("SELECT id, written, kind, proc, data, blob, prev, hash FROM entries LIMIT 1"))
            return fail(q.lastError().text());
    }
    return true;
}

bool Journal::openToRead(const QString& path, QString* error) {
    auto fail = [&](const QString& what) {
        *error = lastError_ = QStringLiteral("Журнал поверок %1: %2").arg(path, what);
        return false;
    };
    if (!QFileInfo(path).isFile())
        return fail(QFileInfo::exists(path)
                        ? QStringLiteral("это не файл")
                        : QStringLiteral("файла нет (он появится с первой поверкой)"));
    if (!QSqlDatabase::isDriverAvailable("QSQLITE"))
        return fail("нет драйвера SQLite для Qt (пакет libqt6sql6-sqlite)");
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", connection_);
    db.setDatabaseName(path);
    db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000");
    if (!db.open()) return fail(db.lastError().text());
    QString why;
    if (!checkSchema(false, &why)) return fail(why);
    QSqlQuery q(db);
    if (!q.exec("SELECT id, written, kind, proc, data, blob, prev, hash FROM entries LIMIT 1"))
        return fail(QStringLiteral("это не журнал поверок (%1)").arg(q.lastError().text()));
    return true;
}

// One row at the chain's end, inside the caller's transaction; empty with *why on failure.
std::optional<qint64> Journal::insertRow(const QString& kind, qint64 proc, const QJsonObject& given,
                                         const QByteArray& blob, const Fill& fill, QString* hash,
                                         QString* why) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    if (!q.exec("SELECT id, hash FROM entries ORDER BY id DESC LIMIT 1")) {
        *why = q.lastError().text();
        return std::nullopt;
    }
    qint64 id = 1;
    QString prev = kGenesis;
    if (q.next()) {
        id = q.value(0).toLongLong() + 1;
        prev = q.value(1).toString();
    }
    QJsonObject data = given;
    if (fill && !fill(data, why)) return std::nullopt;
    const qint64 written = QDateTime::currentMSecsSinceEpoch();
    const QString text = compact(data);
    const QString rowHashText = rowHash(prev, id, written, kind, proc, text, blob);
    q.prepare(
        "INSERT INTO entries (id, written, kind, proc, data, blob, prev, hash) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const QVariant& v :
         {QVariant(id), QVariant(written), QVariant(kind), QVariant(proc), QVariant(text),
          QVariant(blob), QVariant(prev), QVariant(rowHashText)})
        q.addBindValue(v);
    if (!q.exec()) {
        *why = q.lastError().text();
        return std::nullopt;
    }
    // A row the file quietly did not take (a trigger, a view in its place) is no row.
    QSqlQuery back(db);
    back.prepare("SELECT hash FROM entries WHERE id = ?");
    back.addBindValue(id);
    if (!back.exec() || !back.next() || back.value(0).toString() != rowHashText) {
        *why = QStringLiteral("запись %1 не появилась в файле").arg(id);
        return std::nullopt;
    }
    if (hash) *hash = rowHashText;
    return id;
}

std::optional<qint64> Journal::append(const QString& kind, qint64 proc, const QJsonObject& given,
                                      const QByteArray& blob, const Fill& fill, QString* hash) {
    std::optional<qint64> id;
    const bool done = inTransaction([&](QString* why) {
        id = insertRow(kind, proc, given, blob, fill, hash, why);
        return id.has_value();
    });
    return done ? id : std::nullopt;
}

bool Journal::inTransaction(const std::function<bool(QString* why)>& work) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    auto fail = [&](const QString& why) {
        lastError_ = QStringLiteral("Журнал поверок: запись не сохранена: %1").arg(why);
        QSqlQuery(db).exec("ROLLBACK");
        return false;
    };
    if (!db.isOpen()) return fail(QStringLiteral("журнал не открыт"));
    // Another station on the same file waits here, so the chain never forks.
    if (!q.exec("BEGIN IMMEDIATE")) return fail(q.lastError().text());
    QString why;
    if (!work(&why)) return fail(why);
    if (!q.exec("COMMIT")) return fail(q.lastError().text());
    return true;
}

std::optional<qint64> Journal::addCylinder(const Cylinder& c) {
    const QDate today = QDate::currentDate();
    const Date day{std::chrono::year{today.year()}, std::chrono::month{unsigned(today.month())},
                   std::chrono::day{unsigned(today.day())}};
    if (const std::string bad = cylinderDateProblem(c, day); !bad.empty()) {
        lastError_ = QStringLiteral("Баллон № %1: %2")
                         .arg(QString::fromStdString(c.number), QString::fromStdString(bad));
        return std::nullopt;
    }
    const QString text = compact(toJson(c));
    for (const Row& r : rows(connection_, "cylinder"))
        if (r.data == text) return r.id;
    return append("cylinder", 0, toJson(c));
}

std::optional<Cylinder> Journal::cylinder(qint64 journalNumber) const {
    const auto r = row(connection_, journalNumber, "cylinder");
    if (!r) return std::nullopt;
    QString error;
    return cylinderFromJson(parse(r->data), &error);
}

bool Journal::saveMethod(Method& m) {
    std::optional<Method> latest;
    for (const Row& r : rows(connection_, "method")) {
        QString error;
        auto stored = methodFromJson(parse(r.data), &error);
        if (stored && stored->name == m.name && (!latest || stored->version > latest->version))
            latest = stored;
    }
    if (latest && sameContent(*latest, m)) {
        m.version = latest->version;
        return true;
    }
    Method next = m;
    next.version = latest ? latest->version + 1 : 1;
    if (!append("method", 0, toJson(next))) return false;
    m.version = next.version;
    return true;
}

std::optional<Method> Journal::method(const QString& name, int version) const {
    for (const Row& r : rows(connection_, "method")) {
        QString error;
        auto stored = methodFromJson(parse(r.data), &error);
        if (stored && stored->name == name.toStdString() && stored->version == version)
            return stored;
    }
    return std::nullopt;
}

std::vector<Method> Journal::methods() const {
    std::vector<Method> all;
    for (const Row& r : rows(connection_, "method")) {
        QString error;
        if (auto m = methodFromJson(parse(r.data), &error)) all.push_back(*m);
    }
    return all;
}

std::vector<std::pair<qint64, Cylinder>> Journal::cylinders() const {
    std::vector<std::pair<qint64, Cylinder>> all;
    for (const Row& r : rows(connection_, "cylinder")) {
        QString error;
        if (auto c = cylinderFromJson(parse(r.data), &error)) all.push_back({r.id, *c});
    }
    return all;
}

namespace {

QJsonObject startToJson(const ProcedureStart& s) {
    QJsonArray cylinders, analyzers;
    for (qint64 c : s.cylinders) cylinders.append(double(c));
    for (const AnalyzerInfo& a : s.analyzers) analyzers.append(toJson(a));
    return {{"method", s.methodName},
            {"methodVersion", s.methodVersion},
            {"cylinders", cylinders},
            {"analyzers", analyzers},
            {"operator", s.conditions.operatorName},
            {"temperature", s.conditions.temperature},
            {"pressure", s.conditions.pressure},
            {"humidity", s.conditions.humidity},
            {"station", s.station},
            {"owner", s.owner}};
}

ProcedureStart startFromJson(const QJsonObject& o) {
    ProcedureStart s;
    s.methodName = o.value("method").toString();
    s.methodVersion = o.value("methodVersion").toInt();
    for (const QJsonValue& v : o.value("cylinders").toArray())
        s.cylinders.push_back(qint64(v.toDouble()));
    for (const QJsonValue& v : o.value("analyzers").toArray()) {
        QString error;
        if (auto a = analyzerFromJson(v.toObject(), &error)) s.analyzers.push_back(*a);
    }
    s.conditions = {o.value("operator").toString(), o.value("temperature").toString(),
                    o.value("pressure").toString(), o.value("humidity").toString()};
    s.station = o.value("station").toString();
    s.owner = o.value("owner").toString();
    return s;
}

}  // namespace

std::optional<qint64> Journal::beginProcedure(const ProcedureStart& start) {
    return append("procedure", 0, startToJson(start));
}

bool Journal::addRecord(qint64 procedure, const QString& kind, const QJsonObject& data) {
    return append(kind, procedure, data).has_value();
}

bool Journal::endProcedure(qint64 procedure, const QString& how) {
    return append("end", procedure, {{"how", how}}).has_value();
}

bool Journal::endProcedures(const std::vector<qint64>& procedures, const QString& how) {
    return inTransaction([&](QString* why) {
        for (qint64 procedure : procedures)
            if (!insertRow("end", procedure, {{"how", how}}, {}, {}, nullptr, why)) return false;
        return true;
    });
}

std::optional<ProcedureStart> Journal::procedureStart(qint64 id) const {
    const auto r = row(connection_, id, "procedure");
    if (!r) return std::nullopt;
    return startFromJson(parse(r->data));
}

std::optional<StoredProcedure> Journal::procedure(qint64 id) const {
    auto start = procedureStart(id);
    if (!start) return std::nullopt;
    StoredProcedure p;
    p.id = id;
    p.start = std::move(*start);
    for (const Row& result : rows(connection_, "result", id)) {
        const QJsonObject o = parse(result.data);
        QString error;
        if (auto pr = resultFromJson(o.value("result").toObject(), &error))
            p.results.push_back({AnalyzerId(o.value("analyzer").toDouble()), *pr});
    }
    return p;
}

std::vector<StoredProcedure> Journal::interrupted(bool withResults) const {
    std::vector<StoredProcedure> open;
    QSqlQuery q(QSqlDatabase::database(connection_));
    if (!q.exec("SELECT p.id, p.data FROM entries p WHERE p.kind = 'procedure' AND NOT EXISTS "
                "(SELECT 1 FROM entries e WHERE e.kind = 'end' AND e.proc = p.id) ORDER BY p.id"))
        return open;
    while (q.next()) {
        StoredProcedure p;
        p.id = q.value(0).toLongLong();
        p.start = startFromJson(parse(q.value(1).toString()));
        open.push_back(std::move(p));
    }
    if (withResults)
        for (StoredProcedure& p : open)
            if (auto full = procedure(p.id)) p = std::move(*full);
    return open;
}

namespace {

// The numbers of the journal, reserved or (in a journal older than reservations) stored.
// Nothing when the journal cannot be read for it: a number is then not guessed.
std::optional<int> highestSequence(const QSqlDatabase& db, const QString& prefix) {
    QSqlQuery q(db);
    q.prepare(
        "SELECT json_extract(data, '$.number') FROM entries WHERE kind IN ('number', 'protocol') "
        "AND substr(json_extract(data, '$.number'), 1, ?) = ?");
    q.addBindValue(int(prefix.size()));
    q.addBindValue(prefix);
    int highest = 0;
    if (!q.exec()) return std::nullopt;
    while (q.next()) highest = std::max(highest, sequenceOf(q.value(0).toString(), prefix));
    return highest;
}

}  // namespace

int Journal::nextProtocolSequence(const QString& station, int year) const {
    return highestSequence(QSqlDatabase::database(connection_),
                           QStringLiteral("%1-%2-").arg(station).arg(year))
               .value_or(0) +
           1;
}

std::optional<ReservedNumber> Journal::reserveProtocolNumber(const QString& station, int year,
                                                             int atLeast, qint64 procedure) {
    const QString prefix = QStringLiteral("%1-%2-").arg(station).arg(year);
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    ReservedNumber reserved;
    // Counted inside the append's transaction: no other writer can take the same number.
    const auto id = append(
        "number", procedure, {}, {},
        [&](QJsonObject& data, QString* why) {
            const auto highest = highestSequence(db, prefix);
            if (!highest) {
                *why = QStringLiteral("номера протоколов в журнале не прочитаны: %1")
                           .arg(db.lastError().text());
                return false;
            }
            const int seq = std::max(*highest + 1, atLeast);
            reserved.number = prefix + QString::number(seq);
            data.insert("number", reserved.number);
            return true;
        },
        &reserved.chainHash);
    if (!id) return std::nullopt;
    return reserved;
}

bool Journal::addProtocol(qint64 procedure, const QString& number, int factoryNumber, bool pass,
                          const QByteArray& pdf, const ProtocolFlags& flags) {
    QJsonObject data{{"number", number}, {"factoryNumber", factoryNumber}, {"pass", pass}};
    // Two analyzers of a batch may share a factory number (one never set): the network
    // number tells which one the protocol is for.
    if (flags.networkNumber >= 0) data.insert("networkNumber", flags.networkNumber);
    data.insert("adjusted", flags.adjusted);
    if (flags.outOfToleranceAsFound) data.insert("outOfToleranceAsFound", true);
    if (flags.due.isValid()) data.insert("due", flags.due.toString(Qt::ISODate));
    if (!flags.chainHash.isEmpty()) data.insert("chain", flags.chainHash);
    return append("protocol", procedure, data, pdf).has_value();
}

std::vector<StoredProtocol> Journal::protocols(const Filter& filter) const {
    std::vector<StoredProtocol> found;
    // The procedures that used the cylinder, found once for the whole list.
    std::optional<std::set<qint64>> usingCylinder;
    if (!filter.cylinder.isEmpty()) {
        std::set<qint64> numbers;
        for (const Row& r : rows(connection_, "cylinder")) {
            QString error;
            if (auto c = cylinderFromJson(parse(r.data), &error))
                if (c->number == filter.cylinder.toStdString()) numbers.insert(r.id);
        }
        usingCylinder.emplace();
        for (const Row& r : rows(connection_, "procedure"))
            for (qint64 n : startFromJson(parse(r.data)).cylinders)
                if (numbers.count(n)) usingCylinder->insert(r.id);
    }
    for (const Row& r : rows(connection_, "protocol")) {
        const QJsonObject o = parse(r.data);
        StoredProtocol p;
        p.id = r.id;
        p.number = o.value("number").toString();
        p.procedure = r.proc;
        p.factoryNumber = o.value("factoryNumber").toInt();
        p.pass = o.value("pass").toBool();
        p.writtenMs = r.written;
        p.networkNumber = o.value("networkNumber").toInt(-1);
        p.adjusted = o.value("adjusted").toBool();
        p.outOfToleranceAsFound = o.value("outOfToleranceAsFound").toBool();
        p.dueDate = QDate::fromString(o.value("due").toString(), Qt::ISODate);
        p.chainHash = o.value("chain").toString();
        if (!filter.number.isEmpty() && p.number != filter.number) continue;
        if (filter.factoryNumber && *filter.factoryNumber != p.factoryNumber) continue;
        if (filter.pass && *filter.pass != p.pass) continue;
        if (filter.adjustedOnly && !p.adjusted) continue;
        const QString day =
            QDateTime::fromMSecsSinceEpoch(p.writtenMs).date().toString(Qt::ISODate);
        if (!filter.date.isEmpty() && day != filter.date) continue;
        // ISO dates sort as text.
        if ((!filter.from.isEmpty() && day < filter.from) ||
            (!filter.to.isEmpty() && day > filter.to))
            continue;
        if (usingCylinder && !usingCylinder->count(p.procedure)) continue;
        found.push_back(std::move(p));
    }
    return latestAndDue(std::move(found), filter);
}

QByteArray Journal::protocolPdf(qint64 id) const {
    QSqlQuery q(QSqlDatabase::database(connection_));
    q.prepare("SELECT blob FROM entries WHERE id = ? AND kind = 'protocol'");
    q.addBindValue(id);
    if (q.exec() && q.next()) return q.value(0).toByteArray();
    return {};
}

QString Journal::headHash() const {
    QSqlQuery q(QSqlDatabase::database(connection_));
    if (q.exec("SELECT hash FROM entries ORDER BY id DESC LIMIT 1") && q.next())
        return q.value(0).toString();
    return kGenesis;
}

AnchorCheck Journal::findAnchor(const QString& hash) const {
    AnchorCheck found;
    const QString wanted = hash.trimmed().toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{16,64}$"));
    if (!hex.match(wanted).hasMatch()) return found;
    QSqlQuery q(QSqlDatabase::database(connection_));
    q.prepare("SELECT id FROM entries WHERE substr(hash, 1, ?) = ? ORDER BY id LIMIT 1");
    q.addBindValue(int(wanted.size()));
    q.addBindValue(wanted);
    if (q.exec() && q.next()) {
        found.found = true;
        found.row = q.value(0).toLongLong();
    }
    return found;
}

std::vector<ChangedRow> Journal::check() const {
    std::vector<ChangedRow> changed;
    QSqlQuery q(QSqlDatabase::database(connection_));
    if (!q.exec(
            "SELECT id, written, kind, proc, data, blob, prev, hash FROM entries ORDER BY id")) {
        changed.push_back({0, QStringLiteral("журнал не читается: %1").arg(q.lastError().text())});
        return changed;
    }
    QString previous = kGenesis;
    qint64 expectedId = 1;
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        const QString prev = q.value(6).toString();
        const QString hash = q.value(7).toString();
        if (id != expectedId || prev != previous)
            changed.push_back(
                {id, QStringLiteral("перед записью %1 запись удалена или вставлена").arg(id)});
        if (rowHash(prev, id, q.value(1).toLongLong(), q.value(2).toString(),
                    q.value(3).toLongLong(), q.value(4).toString(),
                    q.value(5).toByteArray()) != hash)
            changed.push_back({id, QStringLiteral("запись %1 изменена после записи").arg(id)});
        previous = hash;
        expectedId = id + 1;
    }
    return changed;
}

void JournalRecorder::record(const QString& kind, const QJsonObject& data) {
    if (journal_.addRecord(procedure_, kind, data)) return;
    std::lock_guard lock(mutex_);
    if (failure_.isEmpty()) failure_ = journal_.lastError();
}

QString JournalRecorder::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void JournalRecorder::onRawReading(AnalyzerId id, int point, bool after, double steadyTime,
                                   std::int64_t wallMs, const ReadingValues& v) {
    record("raw", {{"analyzer", double(id)},
                   {"point", point},
                   {"after", after},
                   {"t", steadyTime},
                   {"wall", double(wallMs)},
                   {"concentration", v.concentration},
                   {"relay1", v.relay1},
                   {"relay2", v.relay2}});
}

void JournalRecorder::onPointResult(AnalyzerId id, const PointResult& result) {
    record("result", {{"analyzer", double(id)}, {"result", toJson(result)}});
}

void JournalRecorder::onPhase(Phase phase, int point) {
    record("phase", {{"phase", phaseKey(phase)}, {"point", point}});
}

void JournalRecorder::onCommand(AnalyzerId id, Command command, double value) {
    record("command", {{"analyzer", double(id)},
                       {"command", QString::fromUtf8(commandText(command))},
                       {"value", value}});
}

}  // namespace zta::verify
