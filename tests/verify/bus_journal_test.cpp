// SPDX-License-Identifier: GPL-3.0-or-later
// zta-bus journal on a real journal file: what a lab's script reads from it, the PDF exactly as
// stored, and the check, which must catch a rewrite even when every later hash was computed
// again, given a protocol handed out after the rewritten row.
// Only where the build has zta-bus (it needs nlohmann-json).
#ifdef ZTA_BUS_PROGRAM

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "pdf_tools.h"
#include "verify/journal.h"
#include "verify/protocol.h"

namespace zta::verify {
namespace {

using namespace std::chrono;

struct Outcome {
    int code = -1;
    QByteArray out;
    QString err;
};

Outcome bus(const QStringList& args) {
    QProcess p;
    p.start(ZTA_BUS_PROGRAM, QStringList{"journal"} + args);
    Outcome r;
    if (!p.waitForFinished(60000)) return r;
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// What someone with the file and this program's source can do: change a row, then compute
// every hash from it on again, and put the guards back as they were.
bool rewriteWithNewHashes(const QString& path, qint64 row, const QString& from, const QString& to) {
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "attacker");
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        ok = ok && q.exec("SELECT sql FROM sqlite_master WHERE type = 'trigger'");
        QStringList triggers;
        while (ok && q.next()) triggers << q.value(0).toString();
        ok = ok && q.exec("DROP TRIGGER entries_no_update") &&
             q.exec("DROP TRIGGER entries_no_delete");
        q.prepare("UPDATE entries SET data = replace(data, ?, ?) WHERE id = ?");
        q.addBindValue(from);
        q.addBindValue(to);
        q.addBindValue(row);
        ok = ok && q.exec() && q.numRowsAffected() == 1;
        QSqlQuery all(db);
        ok = ok && all.exec("SELECT id, written, kind, proc, data, blob FROM entries ORDER BY id");
        QString prev(64, '0');
        std::vector<std::tuple<qint64, QString, QString>> hashes;
        while (ok && all.next()) {
            QCryptographicHash h(QCryptographicHash::Sha256);
            h.addData(QStringLiteral("%1\n%2\n%3\n%4\n%5\n")
                          .arg(prev)
                          .arg(all.value(0).toLongLong())
                          .arg(all.value(1).toLongLong())
                          .arg(all.value(2).toString())
                          .arg(all.value(3).toLongLong())
                          .toUtf8());
            h.addData(all.value(4).toString().toUtf8());
            h.addData(QByteArrayView("\n"));
            h.addData(
                QCryptographicHash::hash(all.value(5).toByteArray(), QCryptographicHash::Sha256)
                    .toHex());
            const QString hash = QString::fromLatin1(h.result().toHex());
            hashes.emplace_back(all.value(0).toLongLong(), prev, hash);
            prev = hash;
        }
        for (const auto& [id, before, hash] : hashes) {
            q.prepare("UPDATE entries SET prev = ?, hash = ? WHERE id = ?");
            q.addBindValue(before);
            q.addBindValue(hash);
            q.addBindValue(id);
            ok = ok && q.exec();
        }
        for (const QString& t : triggers) ok = ok && q.exec(t);
        db.close();
    }
    QSqlDatabase::removeDatabase("attacker");
    return ok;
}

class BusJournal : public testing::Test {
  protected:
    void SetUp() override {
        needGui();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("journal.sqlite");
        Journal j;
        QString why;
        ASSERT_TRUE(j.open(path, &why)) << why.toStdString();
        Cylinder c;
        c.number = "4711";
        c.gasCode = 1;
        c.certified = 2.2;
        c.unit = Unit::VolumePercent;
        c.certificate = "ПГС-123";
        c.made = Date{year{2026}, month{3}, day{1}};
        c.expires = Date{year{2027}, month{3}, day{1}};
        cylinder = *j.addCylinder(c);
        Method m = defaultMethod("МП-К7", 1, 100, Unit::Lel);
        ASSERT_TRUE(j.saveMethod(m));
        m.t90LimitS = 25;
        ASSERT_TRUE(j.saveMethod(m));
        const ProcedureStart start{"МП-К7", 2, {cylinder}, {}, {"Иванова", "", "", ""}, "ST"};
        const qint64 proc = *j.beginProcedure(start);
        // The first protocol passes after an adjustment and is due in ten days; the second
        // fails. Each is issued as the batch issues it: number, PDF with the anchor, row.
        for (int i = 0; i < 2; ++i) {
            const auto reserved = j.reserveProtocolNumber("ST", 2026, 1, proc);
            ASSERT_TRUE(reserved);
            ProtocolData d{};
            d.number = reserved->number;
            d.station = "ST";
            d.date = QDateTime(QDate(2026, 12, 11), QTime(11, 30));
            d.analyzer.factoryNumber = 7001 + i;
            d.analyzer.networkNumber = 1 + i;
            d.method = m;
            d.verdict.pass = i == 0;
            d.chainHash = reserved->chainHash;
            const QByteArray pdf = protocolPdf(d, &why);
            ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();
            pdfs.push_back(pdf);
            numbers.push_back(d.number);
            ASSERT_TRUE(
                j.addProtocol(proc, d.number, d.analyzer.factoryNumber, i == 0, pdf,
                              {d.analyzer.networkNumber, i == 0, false,
                               i == 0 ? QDate::currentDate().addDays(10) : QDate(), d.chainHash}));
        }
        ASSERT_TRUE(j.endProcedure(proc, "finished"));
    }

    QTemporaryDir dir;
    QString path;
    qint64 cylinder = 0;
    std::vector<QByteArray> pdfs;
    std::vector<QString> numbers;
};

TEST_F(BusJournal, ListsWhatTheLabAsksFor) {
    const Outcome all = bus({"--journal", path, "protocols", "--json"});
    ASSERT_EQ(all.code, 0) << all.err.toStdString();
    const QJsonArray list = QJsonDocument::fromJson(all.out).array();
    ASSERT_EQ(list.size(), 2);
    const QJsonObject first = list[0].toObject();
    EXPECT_EQ(first["number"].toString(), numbers[0]);
    EXPECT_EQ(first["date"].toString(), QDate::currentDate().toString(Qt::ISODate));
    EXPECT_EQ(first["factoryNumber"].toInt(), 7001);
    EXPECT_EQ(first["address"].toInt(), 1);
    EXPECT_EQ(first["verdict"].toString(), "годен");
    EXPECT_TRUE(first["adjusted"].toBool());
    EXPECT_EQ(first["dueDate"].toString(), QDate::currentDate().addDays(10).toString(Qt::ISODate));
    EXPECT_EQ(first["method"].toString(), "МП-К7");
    EXPECT_EQ(first["methodVersion"].toInt(), 2);
    EXPECT_EQ(first["operator"].toString(), "Иванова");
    EXPECT_TRUE(list[1].toObject()["dueDate"].isNull());

    const struct {
        QStringList filter;
        QStringList found;
    } filters[] = {
        {{"--verdict", "не годен"}, {numbers[1]}},
        {{"--factory", "7001"}, {numbers[0]}},
        {{"--adjusted"}, {numbers[0]}},
        {{"--due-within", "30"}, {numbers[0]}},
        {{"--due-within", "5"}, {}},
        {{"--from", QDate::currentDate().addDays(1).toString(Qt::ISODate)}, {}},
        {{"--to", QDate::currentDate().toString(Qt::ISODate)}, {numbers[0], numbers[1]}},
    };
    for (const auto& f : filters) {
        SCOPED_TRACE(f.filter.join(' ').toStdString());
        const Outcome r = bus(QStringList{"--journal", path, "protocols", "--json"} + f.filter);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        QStringList found;
        for (const QJsonValue& v : QJsonDocument::fromJson(r.out).array())
            found << v.toObject()["number"].toString();
        EXPECT_EQ(found, f.found);
    }

    // The same for a person: one line each, "%" in nothing misread.
    const Outcome lines = bus({"--journal", path, "protocols", "--verdict", "не годен"});
    ASSERT_EQ(lines.code, 0) << lines.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(lines.out).count('\n'), 1) << lines.out.toStdString();
    for (const QString& part : {numbers[1], QStringLiteral("зав. № 7002"),
                                QStringLiteral("не годен"), QStringLiteral("МП-К7 в. 2")})
        EXPECT_TRUE(QString::fromUtf8(lines.out).contains(part)) << lines.out.toStdString();

    const Outcome methods = bus({"--journal", path, "methods", "--json"});
    ASSERT_EQ(methods.code, 0) << methods.err.toStdString();
    const QJsonObject method = QJsonDocument::fromJson(methods.out).array()[0].toObject();
    EXPECT_EQ(method["name"].toString(), "МП-К7");
    EXPECT_EQ(method["versions"].toArray(), (QJsonArray{1, 2}));
    const Outcome one = bus({"--journal", path, "method", "МП-К7", "--version", "1"});
    ASSERT_EQ(one.code, 0) << one.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(one.out)["version"].toInt(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(one.out)["t90Limit"].toDouble(), 30) << one.out.toStdString();
    const Outcome cylinders = bus({"--journal", path, "cylinders", "--json"});
    ASSERT_EQ(cylinders.code, 0) << cylinders.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(cylinders.out)[0]["journalNumber"].toInt(), cylinder);
}

TEST_F(BusJournal, ExportsTheStoredBytesAndNeverOverwrites) {
    const QString out = dir.filePath("copy.pdf");
    const Outcome first = bus({"--journal", path, "export", numbers[1], "--out", out});
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(readFile(out), pdfs[1]);
    ASSERT_TRUE(writeFile(out, "kept"));
    const Outcome again = bus({"--journal", path, "export", numbers[0], "--out", out});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains(out)) << again.err.toStdString();
    EXPECT_EQ(readFile(out), "kept");
    const Outcome piped = bus({"--journal", path, "export", numbers[0]});
    ASSERT_EQ(piped.code, 0) << piped.err.toStdString();
    EXPECT_EQ(piped.out, pdfs[0]);
    EXPECT_EQ(bus({"--journal", path, "export", "ST-2026-99"}).code, 1);
}

TEST_F(BusJournal, CheckCatchesARewriteAgainstAProtocolHandedOut) {
    const QString handedOut = dir.filePath("handed-out.pdf");
    ASSERT_TRUE(writeFile(handedOut, pdfs[1]));
    const QString anchor = chainHashOf(pdfs[1]);
    ASSERT_EQ(anchor.size(), 64);
    const struct {
        QStringList args;
        int code;
    } intact[] = {{{}, 0}, {{"--against", handedOut}, 0}, {{"--anchor", anchor.left(16)}, 0}};
    for (const auto& c : intact) {
        const Outcome r = bus(QStringList{"--journal", path, "check"} + c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("голова цепочки: ")) << r.out.toStdString();
    }

    // The cylinder's certified value, before both protocols, changed and the chain made whole.
    ASSERT_TRUE(rewriteWithNewHashes(path, cylinder, "2.2", "2.3"));
    const Outcome plain = bus({"--journal", path, "check"});
    EXPECT_EQ(plain.code, 0) << "a chain computed again passes alone";
    const struct {
        QStringList args;
    } anchored[] = {
        {{"--against", handedOut}}, {{"--anchor", anchor.left(16)}}, {{"--anchor", anchor}}};
    for (const auto& c : anchored) {
        const Outcome r = bus(QStringList{"--journal", path, "check"} + c.args);
        EXPECT_EQ(r.code, 8) << c.args.join(' ').toStdString() << r.out.toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.out).contains("не та, что выдана")) << r.out.toStdString();
    }

    // A row changed without the hashes: 8 with the row named; a file that is not one: 9.
    const QString edited = dir.filePath("edited.sqlite");
    ASSERT_TRUE(QFile::copy(path, edited));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "editor");
        db.setDatabaseName(edited);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("DROP TRIGGER entries_no_update"));
        ASSERT_TRUE(q.exec("UPDATE entries SET data = replace(data, '7002', '7003')"));
        ASSERT_TRUE(
            q.exec("CREATE TRIGGER entries_no_update BEFORE UPDATE ON entries BEGIN "
                   "SELECT RAISE(ABORT, 'the journal is append-only'); END"));
        db.close();
    }
    QSqlDatabase::removeDatabase("editor");
    const Outcome changed = bus({"--journal", edited, "check"});
    EXPECT_EQ(changed.code, 8);
    EXPECT_TRUE(QString::fromUtf8(changed.out).contains("изменена после записи"))
        << changed.out.toStdString();
    const QString notJournal = dir.filePath("notes.sqlite");
    ASSERT_TRUE(writeFile(notJournal, QByteArray(4096, 'x')));
    EXPECT_EQ(bus({"--journal", notJournal, "check"}).code, 9);
}

TEST(BusJournalUsage, WrongOptionsAreUsageErrors) {
    const QStringList cases[] = {
        {},
        {"protocols", "--verdict", "хорош"},
        {"protocols", "--from", "11.12.2026"},
        {"export"},
        {"check", "--anchor", "xyz"},
        {"check", "--anchor", "0123456789abcdef", "--against", "p.pdf"},
        {"methods", "--out", "x"},
        {"purge"},
    };
    for (const QStringList& args : cases) {
        const Outcome r = bus(QStringList{"--journal", "/nonexistent/j.sqlite"} + args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString() << r.err.toStdString();
    }
}

}  // namespace
}  // namespace zta::verify

#endif
