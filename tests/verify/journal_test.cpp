// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/journal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "fake_clock.h"

namespace zta::verify {
namespace {

using namespace std::chrono;

class NoCommands : public CommandPort {
  public:
    void send(AnalyzerId, Command, double) override {}
};

Cylinder methaneMid() {
    Cylinder c;
    c.number = "4711";
    c.gasCode = 1;
    c.certified = 2.2;
    c.unit = Unit::VolumePercent;
    c.uncertainty = {0.04, false};
    c.certificate = "ПГС-123";
    c.made = Date{year{2026}, month{3}, day{1}};
    c.expires = Date{year{2027}, month{3}, day{1}};
    return c;
}

// Runs sqlite3 on the journal as anyone with the file could; its output and exit code.
std::pair<int, QString> sqlite(const QString& path, const QString& sql) {
    QProcess p;
    p.start("sqlite3", {path, sql});
    if (!p.waitForFinished(30000)) return {-1, "sqlite3 did not run"};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput())};
}

class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("journal.sqlite");
        QString error;
        ASSERT_TRUE(journal.open(path, &error)) << error.toStdString();
    }
    QTemporaryDir dir;
    QString path;
    Journal journal;
};

TEST_F(JournalTest, CylindersAndMethodVersionsAreKeptOnce) {
    const auto first = journal.addCylinder(methaneMid());
    ASSERT_TRUE(first) << journal.lastError().toStdString();
    EXPECT_EQ(journal.addCylinder(methaneMid()), first) << "the same cylinder, the same number";
    Cylinder other = methaneMid();
    other.certified = 2.25;
    EXPECT_NE(journal.addCylinder(other), first);
    const auto back = journal.cylinder(*first);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->certificate, "ПГС-123");
    EXPECT_EQ(back->expires, methaneMid().expires);

    Method m = defaultMethod("МП-К7", 1, 100, Unit::Lel);
    ASSERT_TRUE(journal.saveMethod(m));
    EXPECT_EQ(m.version, 1);
    Method again = defaultMethod("МП-К7", 1, 100, Unit::Lel);
    ASSERT_TRUE(journal.saveMethod(again));
    EXPECT_EQ(again.version, 1) << "unchanged: no new version";
    Method changed = again;
    changed.points[1].limit.value = 4.0;
    ASSERT_TRUE(journal.saveMethod(changed));
    EXPECT_EQ(changed.version, 2) << "a changed method is a new version";
    EXPECT_EQ(journal.method("МП-К7", 1)->points[1].limit.value, 5.0) << "the old one stays";
    EXPECT_EQ(journal.method("МП-К7", 2)->points[1].limit.value, 4.0);
    EXPECT_FALSE(journal.method("МП-К7", 3));
}

TEST_F(JournalTest, AnInterruptedProcedureIsFoundAndResumes) {
    Method m = defaultMethod("МП-К7", 1, 100, Unit::Lel);
    m.warmupS = 0;
    m.settle.seconds = 2;
    m.averageCount = 2;
    ASSERT_TRUE(journal.saveMethod(m));
    Cylinder air = methaneMid();
    air.gasCode = 0;
    air.certified = 0;
    const std::vector<Cylinder> cylinders = {air, methaneMid(), methaneMid()};
    ProcedureStart start{"МП-К7", m.version, {}, {}, {"Иванов", "21 °C", "101 кПа", "45 %"},
                         "ST",    {}};
    for (const Cylinder& c : cylinders) start.cylinders.push_back(*journal.addCylinder(c));
    AnalyzerInfo a;
    a.id = 7;
    a.factoryNumber = 1234;
    start.analyzers = {a};
    const auto id = journal.beginProcedure(start);
    ASSERT_TRUE(id);

    FakeClock clock;
    NoCommands commands;
    {
        JournalRecorder recorder(journal, *id);
        Procedure p(m, cylinders, {a}, clock, commands, &recorder);
        p.onReading(7, 0, 0, {0.5, false, false}, true);
        ASSERT_TRUE(p.confirmGas());
        for (int i = 1; i <= 4; ++i) {
            clock.t = i;
            p.onReading(7, i, i * 1000, {0.5, false, false}, true);
        }
        ASSERT_EQ(p.phase(), Phase::PointDone);
        // the station stops here: no end is written
    }

    const auto open = journal.interrupted();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].start.conditions.operatorName, "Иванов");
    EXPECT_EQ(open[0].start.analyzers.at(0).factoryNumber, 1234);
    ASSERT_EQ(open[0].results.size(), 1u);
    EXPECT_NEAR(open[0].results[0].second.averageLel, 0.5, 1e-9);
    EXPECT_EQ(open[0].results[0].second.readings.size(), 2u);

    Procedure resumed(m, cylinders, {a}, clock, commands);
    ASSERT_TRUE(resumed.restore(open[0].results[0].first, open[0].results[0].second));
    clock.t = 5;
    resumed.onReading(7, 5, 5000, {50, false, false}, true);
    EXPECT_EQ(resumed.phase(), Phase::AwaitGas);
    EXPECT_EQ(resumed.point(), 1) << "goes on at the second point";

    ASSERT_TRUE(journal.endProcedure(*id, "closed"));
    EXPECT_TRUE(journal.interrupted().empty());
    EXPECT_TRUE(journal.check().empty());
}

// The start lists what never ended from the starts alone, and closes a list in one write.
TEST_F(JournalTest, InterruptedProceduresAreListedAndClosedTogether) {
    const ProcedureStart start{"МП-К7", 1, {}, {}, {"Иванов", "", "", ""}, "ST"};
    std::vector<qint64> begun;
    for (int i = 0; i < 4; ++i) {
        begun.push_back(*journal.beginProcedure(start));
        JournalRecorder(journal, begun.back()).onPointResult(7, PointResult{});
    }
    ASSERT_TRUE(journal.endProcedure(begun[1], "finished"));
    const auto listed = journal.interrupted(false);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].id, begun[2]);
    EXPECT_EQ(listed[1].start.conditions.operatorName, "Иванов");
    EXPECT_TRUE(listed[1].results.empty()) << "a list needs no results";
    EXPECT_EQ(journal.interrupted().at(1).results.size(), 1u);
    ASSERT_TRUE(journal.endProcedures({begun[0], begun[2], begun[3]}, "closed"));
    EXPECT_TRUE(journal.interrupted(false).empty());
    EXPECT_TRUE(journal.check().empty());
}

TEST_F(JournalTest, ProtocolNumbersAndSearch) {
    Cylinder c = methaneMid();
    ProcedureStart start{"МП-К7", 1, {*journal.addCylinder(c)}, {}, {}, "ST", {}};
    const qint64 proc = *journal.beginProcedure(start);
    EXPECT_EQ(journal.nextProtocolSequence("ST", 2026), 1);
    ASSERT_TRUE(journal.addProtocol(proc, "ST-2026-1", 1001, true, "%PDF-1.4 one"));
    ASSERT_TRUE(journal.addProtocol(proc, "ST-2026-2", 1002, false, "%PDF-1.4 two"));
    ASSERT_TRUE(journal.addProtocol(proc, "ST-2-2026-9", 1003, false, "%PDF-1.4 three"));
    EXPECT_EQ(journal.nextProtocolSequence("ST", 2026), 3);
    EXPECT_EQ(journal.nextProtocolSequence("ST", 2027), 1);
    EXPECT_EQ(journal.nextProtocolSequence("ST-2", 2026), 10);

    Journal::Filter byNumber;
    byNumber.factoryNumber = 1002;
    const auto found = journal.protocols(byNumber);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].pdf.isEmpty()) << "a list carries no PDF bytes";
    EXPECT_EQ(journal.protocolPdf(found[0].id), QByteArray("%PDF-1.4 two"))
        << "re-printed from the stored bytes";
    Journal::Filter failed;
    failed.pass = false;
    EXPECT_EQ(journal.protocols(failed).size(), 2u);
    Journal::Filter byCylinder;
    byCylinder.cylinder = "4711";
    EXPECT_EQ(journal.protocols(byCylinder).size(), 3u);
    byCylinder.cylinder = "999";
    EXPECT_TRUE(journal.protocols(byCylinder).empty());
    Journal::Filter today;
    today.date = QDate::currentDate().toString(Qt::ISODate);
    EXPECT_EQ(journal.protocols(today).size(), 3u);
}

TEST_F(JournalTest, TheAnalyzersDueAreTheirLastProtocolsWithinTheDays) {
    ProcedureStart start{"МП-К7", 1, {}, {}, {}, "ST", {}};
    const qint64 proc = *journal.beginProcedure(start);
    const QDate today(2026, 12, 13);
    struct Row {
        const char* number;
        int factory, network;
        bool pass;
        QDate due;
    } rows[] = {
        {"ST-2026-1", 1001, 1, true, QDate(2026, 12, 20)},  // verified again below
        {"ST-2026-2", 1002, 2, true, QDate(2027, 1, 10)},   // due in 28 days
        {"ST-2026-3", 1003, 3, true, QDate(2026, 12, 1)},   // overdue
        {"ST-2026-4", 1004, 4, false, QDate()},             // failed: no date
        {"ST-2026-5", 1001, 1, true, QDate(2027, 12, 12)},  // 1001 again, a year on
        {"ST-2026-6", 0, 7, true, QDate(2026, 12, 14)},     // no factory number
        {"ST-2026-7", 0, 8, true, QDate(2027, 6, 1)},
    };
    for (const Row& r : rows)
        ASSERT_TRUE(journal.addProtocol(proc, r.number, r.factory, r.pass, "%PDF",
                                        {r.network, r.pass, false, r.due}));
    auto numbers = [&](Journal::Filter f) {
        f.today = today;
        std::vector<std::string> out;
        for (const StoredProtocol& p : journal.protocols(f)) out.push_back(p.number.toStdString());
        return out;
    };
    Journal::Filter latest;
    latest.latestOnly = true;
    EXPECT_EQ(numbers(latest), (std::vector<std::string>{"ST-2026-2", "ST-2026-3", "ST-2026-4",
                                                         "ST-2026-5", "ST-2026-6", "ST-2026-7"}));
    Journal::Filter due;
    due.dueWithinDays = 30;
    EXPECT_EQ(numbers(due), (std::vector<std::string>{"ST-2026-2", "ST-2026-3", "ST-2026-6"}));
    due.dueWithinDays = 0;
    EXPECT_EQ(numbers(due), (std::vector<std::string>{"ST-2026-3"}));
    Journal::Filter all;
    const auto stored = journal.protocols(all);
    ASSERT_EQ(stored.size(), 7u);
    EXPECT_EQ(stored[1].dueDate, QDate(2027, 1, 10));
    EXPECT_TRUE(stored[1].adjusted);
    EXPECT_FALSE(stored[3].dueDate.isValid());
}

TEST_F(JournalTest, ARowChangedOrRemovedAfterWritingIsReported) {
    const qint64 cyl = *journal.addCylinder(methaneMid());
    Method m = defaultMethod("МП-К7", 1, 100, Unit::Lel);
    ASSERT_TRUE(journal.saveMethod(m));
    Cylinder other = methaneMid();
    other.number = "4712";
    ASSERT_TRUE(journal.addCylinder(other));
    ASSERT_TRUE(journal.check().empty());

    const auto refused = sqlite(path, QString("UPDATE entries SET data = replace(data, '2.2', "
                                              "'2.3') WHERE id = %1;")
                                          .arg(cyl));
    EXPECT_NE(refused.first, 0) << "append-only: " << refused.second.toStdString();
    EXPECT_TRUE(journal.check().empty());

    const auto edited =
        sqlite(path, QString("DROP TRIGGER entries_no_update; UPDATE entries SET data = "
                             "replace(data, '2.2', '2.3') WHERE id = %1;")
                         .arg(cyl));
    ASSERT_EQ(edited.first, 0) << edited.second.toStdString();
    auto changed = journal.check();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].id, cyl);
    EXPECT_EQ(changed[0].reason, QString("запись %1 изменена после записи").arg(cyl));

    const auto removed =
        sqlite(path, "DROP TRIGGER entries_no_delete; DELETE FROM entries WHERE id = 2;");
    ASSERT_EQ(removed.first, 0) << removed.second.toStdString();
    changed = journal.check();
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[1].reason, "перед записью 3 запись удалена или вставлена");
}

// Every insert is looked for after it: a file that quietly drops rows (a trigger put in while
// the journal was open) fails the write instead of reporting success.
TEST_F(JournalTest, AnInsertTheFileDidNotKeepFails) {
    ASSERT_TRUE(journal.addCylinder(methaneMid()));
    const auto added = sqlite(path,
                              "CREATE TRIGGER swallow BEFORE INSERT ON entries "
                              "BEGIN SELECT RAISE(IGNORE); END;");
    ASSERT_EQ(added.first, 0) << added.second.toStdString();
    Cylinder other = methaneMid();
    other.number = "4712";
    EXPECT_FALSE(journal.addCylinder(other));
    EXPECT_TRUE(journal.lastError().contains("не появилась")) << journal.lastError().toStdString();
    EXPECT_FALSE(journal.reserveProtocolNumber("ST", 2026, 1, 0));
}

// Numbers are taken inside the writer's lock: two stations on one file never get the same one,
// and a number the protocols' folder already holds is skipped.
TEST_F(JournalTest, ReservedNumbersAreUniqueAcrossWriters) {
    Journal other;
    QString why;
    ASSERT_TRUE(other.open(path, &why)) << why.toStdString();
    const struct {
        Journal* by;
        int atLeast;
        const char* number;
    } steps[] = {{&journal, 1, "ST-2026-1"},
                 {&other, 1, "ST-2026-2"},
                 {&journal, 10, "ST-2026-10"},
                 {&other, 3, "ST-2026-11"}};
    for (const auto& step : steps) {
        const auto r = step.by->reserveProtocolNumber("ST", 2026, step.atLeast, 0);
        ASSERT_TRUE(r) << step.by->lastError().toStdString();
        EXPECT_EQ(r->number, step.number);
        EXPECT_EQ(r->chainHash, journal.headHash()) << "the anchor is the chain with it";
    }
    EXPECT_EQ(journal.nextProtocolSequence("ST", 2026), 12);
    const auto twice = sqlite(path,
                              "INSERT INTO entries (written, kind, proc, data, prev, hash) VALUES "
                              "(0, 'number', 0, '{\"number\":\"ST-2026-2\"}', '', '');");
    EXPECT_NE(twice.first, 0) << "a number is unique in the file itself";
    EXPECT_TRUE(journal.check().empty());
}

// A file whose tables, indexes or triggers are not what this program wrote is refused at
// opening (to write or to read), with the difference named.
TEST(JournalSchema, AnUnknownSchemaIsRefusedWithTheDifference) {
    const struct {
        const char* name;
        const char* sql;
        const char* named;
    } cases[] = {
        {"a trigger that swallows rows",
         "CREATE TRIGGER swallow BEFORE INSERT ON entries BEGIN SELECT RAISE(IGNORE); END;",
         "лишнее: trigger swallow"},
        {"the append-only guard gone", "DROP TRIGGER entries_no_delete;",
         "нет: trigger entries_no_delete"},
        {"a column more", "ALTER TABLE entries ADD COLUMN note TEXT;", "изменено: table entries"},
        {"a view", "CREATE VIEW recent AS SELECT * FROM entries;", "лишнее: view recent"},
        {"the guard rewritten",
         "DROP TRIGGER entries_no_update; CREATE TRIGGER entries_no_update BEFORE UPDATE ON "
         "entries BEGIN SELECT 1; END;",
         "изменено: trigger entries_no_update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.sqlite");
        QString error;
        {
            Journal made;
            ASSERT_TRUE(made.open(path, &error)) << error.toStdString();
            ASSERT_TRUE(made.addCylinder(methaneMid()));
        }
        const auto changed = sqlite(path, c.sql);
        ASSERT_EQ(changed.first, 0) << changed.second.toStdString();
        Journal writing, reading;
        EXPECT_FALSE(writing.open(path, &error));
        EXPECT_TRUE(error.contains(c.named)) << error.toStdString();
        EXPECT_FALSE(reading.openToRead(path, &error));
        EXPECT_TRUE(error.contains(c.named)) << error.toStdString();
    }
}

// A journal of the version before reserved numbers is read as it is, and upgraded when opened
// to write, the step recorded in the chain.
TEST(JournalSchema, AnEarlierJournalIsUpgradedInARecordedStep) {
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.sqlite");
    QString error;
    {
        Journal made;
        ASSERT_TRUE(made.open(path, &error)) << error.toStdString();
        ASSERT_TRUE(made.addCylinder(methaneMid()));
    }
    const auto older = sqlite(path, "DROP INDEX entries_number;");
    ASSERT_EQ(older.first, 0) << older.second.toStdString();
    {
        Journal reading;
        ASSERT_TRUE(reading.openToRead(path, &error)) << error.toStdString();
        EXPECT_EQ(reading.schemaVersion(), 1);
    }
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM entries;").second.trimmed(), "1")
        << "reading changes nothing";
    Journal journal;
    ASSERT_TRUE(journal.open(path, &error)) << error.toStdString();
    EXPECT_EQ(journal.schemaVersion(), 2);
    EXPECT_EQ(sqlite(path, "SELECT kind, data FROM entries WHERE id = 2;").second.trimmed(),
              "schema|{\"from\":1,\"version\":2}");
    EXPECT_TRUE(journal.check().empty());
    EXPECT_TRUE(journal.reserveProtocolNumber("ST", 2026, 1, 0));
}

TEST(JournalOpen, AFileThatIsNoJournalIsRefusedWithItsName) {
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    Journal journal;
    QString error;
    EXPECT_FALSE(journal.open(path, &error));
    EXPECT_TRUE(error.startsWith("Журнал поверок " + path + ": ")) << error.toStdString();
    Journal missing;
    EXPECT_FALSE(missing.open(dir.filePath("no/such/folder/j.sqlite"), &error));
}

}  // namespace
}  // namespace zta::verify
