// SPDX-License-Identifier: GPL-3.0-or-later
#include "lablink/outbox.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>
#include <atomic>
#include <functional>
#include <thread>

namespace zta::lab {
namespace {

std::atomic<int> outboxes{0};

}  // namespace

Outbox::Outbox() : base_(QStringLiteral("zta-lab-outbox-%1").arg(outboxes++)) {}

Outbox::~Outbox() {
    for (const QString& name : connections_) QSqlDatabase::removeDatabase(name);
}

void Outbox::releaseThread() {
    std::lock_guard lock(mutex_);
    const QString name = threadConnection();
    if (!connections_.erase(name)) return;
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

QString Outbox::threadConnection() const {
    return base_ +
           QStringLiteral("-%1").arg(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

QString Outbox::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/ZTA-K7/lab-outbox.sqlite");
}

bool Outbox::fail(const QString& what) {
    lastError_ = QStringLiteral("Очередь для лаборатории %1: %2").arg(path_, what).toStdString();
    return false;
}

// Qt wants a connection used only on the thread that made it.
QString Outbox::connection() {
    const QString name = threadConnection();
    if (connections_.count(name)) return name;
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
    db.setDatabaseName(path_);
    db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
    connections_.insert(name);
    if (!db.open()) {
        fail(db.lastError().text());
        return name;
    }
    QSqlQuery q(db);
    // WAL with synchronous=NORMAL: a commit is in the log before add() returns, so a killed
    // process loses nothing; only a power cut may take the last commits back, and an fsync
    // per reading would cost more than the readings are worth.
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"})
        if (!q.exec(sql)) fail(q.lastError().text());
    return name;
}

bool Outbox::open(const QString& path, std::string* error) {
    std::lock_guard lock(mutex_);
    path_ = path;
    auto failed = [&](const QString& what) {
        fail(what);
        if (error) *error = lastError_;
        return false;
    };
    if (!QSqlDatabase::isDriverAvailable("QSQLITE"))
        return failed("нет драйвера SQLite для Qt (пакет libqt6sql6-sqlite)");
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return failed("папка не создаётся");
    lastError_.clear();
    QSqlDatabase db = QSqlDatabase::database(connection(), false);
    if (!lastError_.empty()) return failed(QString::fromStdString(lastError_));
    QSqlQuery q(db);
    const char* setup[] = {
        "CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
        "id TEXT NOT NULL UNIQUE, topic TEXT NOT NULL, kind TEXT NOT NULL, payload BLOB NOT NULL, "
        "analyzer TEXT NOT NULL, time INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS outbox_kind ON outbox (kind, seq)",
        "CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
        "INSERT OR IGNORE INTO counters VALUES ('thinned', 0)",
    };
    for (const char* sql : setup)
        if (!q.exec(sql)) return failed(q.lastError().text());
    if (!q.exec("SELECT COUNT(*) FROM outbox") || !q.next()) return failed(q.lastError().text());
    length_ = q.value(0).toLongLong();
    return true;
}

void Outbox::setCapacity(std::int64_t capacity) {
    std::lock_guard lock(mutex_);
    capacity_ = std::max<std::int64_t>(capacity, 1);
}

// From the oldest, a tenth of the cap at a time (no fewer than a thousand readings, so that a
// minute's readings meet), until a tenth of the cap is free again.
bool Outbox::thin() {
    QSqlDatabase db = QSqlDatabase::database(connection(), false);
    QSqlQuery q(db);
    const std::int64_t window = std::max<std::int64_t>(capacity_ / 10, 1000);
    const std::int64_t goal = capacity_ - std::max<std::int64_t>(capacity_ / 10, 1);
    std::int64_t after = 0;
    while (length_ > goal) {
        q.prepare(
            "SELECT seq FROM outbox WHERE kind = 'reading' AND seq > ? ORDER BY seq "
            "LIMIT 1 OFFSET ?");
        q.addBindValue(qint64(after));
        q.addBindValue(qint64(window - 1));
        if (!q.exec()) return fail(q.lastError().text());
        std::int64_t last = 0;
        if (q.next()) {
            last = q.value(0).toLongLong();
        } else {
            if (!q.exec(QStringLiteral("SELECT MAX(seq) FROM outbox WHERE kind = 'reading' AND "
                                       "seq > %1")
                            .arg(after)) ||
                !q.next())
                return fail(q.lastError().text());
            if (q.value(0).isNull()) return true;  // nothing left that may go
            last = q.value(0).toLongLong();
        }
        const QString range =
            QStringLiteral("kind = 'reading' AND seq > %1 AND seq <= %2").arg(after).arg(last);
        if (!q.exec("BEGIN IMMEDIATE")) return fail(q.lastError().text());
        if (!q.exec(QStringLiteral("DELETE FROM outbox WHERE %1 AND seq NOT IN (SELECT MIN(seq) "
                                   "FROM outbox WHERE %1 GROUP BY analyzer, time / 60000)")
                        .arg(range))) {
            fail(q.lastError().text());
            QSqlQuery(db).exec("ROLLBACK");
            return false;
        }
        const std::int64_t dropped = q.numRowsAffected();
        if (!q.exec(QStringLiteral("UPDATE counters SET value = value + %1 WHERE name = 'thinned'")
                        .arg(dropped)) ||
            !q.exec("COMMIT")) {
            fail(q.lastError().text());
            QSqlQuery(db).exec("ROLLBACK");
            return false;
        }
        length_ -= dropped;
        after = last;
    }
    return true;
}

bool Outbox::add(const OutboxMessage& m) {
    std::lock_guard lock(mutex_);
    QSqlDatabase db = QSqlDatabase::database(connection(), false);
    QSqlQuery q(db);
    if (length_ >= capacity_) {
        thin();
        if (length_ >= capacity_ && m.kind == "reading") {
            // Full of what may not go: the newest reading is the one thinned.
            if (!q.exec("UPDATE counters SET value = value + 1 WHERE name = 'thinned'"))
                return fail(q.lastError().text());
            return true;
        }
    }
    q.prepare(
        "INSERT INTO outbox (id, topic, kind, payload, analyzer, time) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    q.addBindValue(QString::fromStdString(m.id));
    q.addBindValue(QString::fromStdString(m.topic));
    q.addBindValue(QString::fromStdString(m.kind));
    q.addBindValue(QByteArray::fromStdString(m.payload));
    q.addBindValue(QString::fromStdString(m.analyzer));
    q.addBindValue(qint64(m.timeMs));
    if (!q.exec()) return fail(q.lastError().text());
    ++length_;
    return true;
}

std::vector<OutboxMessage> Outbox::nextBatch(std::int64_t afterSeq, int limit) {
    std::lock_guard lock(mutex_);
    std::vector<OutboxMessage> batch;
    QSqlQuery q(QSqlDatabase::database(connection(), false));
    q.prepare(
        "SELECT seq, id, topic, kind, payload, analyzer, time FROM outbox WHERE seq > ? "
        "ORDER BY seq LIMIT ?");
    q.addBindValue(qint64(afterSeq));
    q.addBindValue(limit);
    if (!q.exec()) {
        fail(q.lastError().text());
        return batch;
    }
    while (q.next()) {
        OutboxMessage m;
        m.seq = q.value(0).toLongLong();
        m.id = q.value(1).toString().toStdString();
        m.topic = q.value(2).toString().toStdString();
        m.kind = q.value(3).toString().toStdString();
        m.payload = q.value(4).toByteArray().toStdString();
        m.analyzer = q.value(5).toString().toStdString();
        m.timeMs = q.value(6).toLongLong();
        batch.push_back(std::move(m));
    }
    return batch;
}

int Outbox::remove(const std::vector<std::string>& ids) {
    std::lock_guard lock(mutex_);
    QSqlDatabase db = QSqlDatabase::database(connection(), false);
    QSqlQuery q(db);
    if (!q.exec("BEGIN")) return fail(q.lastError().text()), 0;
    q.prepare("DELETE FROM outbox WHERE id = ?");
    int removed = 0;
    for (const std::string& id : ids) {
        q.addBindValue(QString::fromStdString(id));
        if (!q.exec()) {
            fail(q.lastError().text());
            QSqlQuery(db).exec("ROLLBACK");
            return 0;
        }
        removed += q.numRowsAffected();
    }
    if (!QSqlQuery(db).exec("COMMIT")) {
        fail(q.lastError().text());
        QSqlQuery(db).exec("ROLLBACK");
        return 0;
    }
    length_ -= removed;
    return removed;
}

std::int64_t Outbox::length() {
    std::lock_guard lock(mutex_);
    return std::max<std::int64_t>(length_, 0);
}

std::int64_t Outbox::thinned() {
    std::lock_guard lock(mutex_);
    QSqlQuery q(QSqlDatabase::database(connection(), false));
    if (!q.exec("SELECT value FROM counters WHERE name = 'thinned'") || !q.next()) return 0;
    return q.value(0).toLongLong();
}

std::string Outbox::lastError() {
    std::lock_guard lock(mutex_);
    return lastError_;
}

}  // namespace zta::lab
