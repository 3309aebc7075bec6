// SPDX-License-Identifier: GPL-3.0-or-later
// Resuming an interrupted procedure: the analyzers have new ids after a restart, and the
// results must go back to the analyzers they were measured on.
#include "verify/batch_run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <csignal>
#include <functional>

#include "core/event_queue.h"
#include "poll/link_health.h"
#include "verify/protocol.h"

namespace zta::verify {
namespace {

AnalyzerInfo analyzer(AnalyzerId id, int factory, int network) {
    AnalyzerInfo a;
    a.id = id;
    a.factoryNumber = factory;
    a.networkNumber = network;
    a.gasCode = 1;
    return a;
}

class Resume : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QString why;
        ASSERT_TRUE(journal.open(dir.filePath("journal.sqlite"), &why)) << why.toStdString();
        method = defaultMethod("МП-К7", 1, 100, Unit::Lel);
        ASSERT_TRUE(journal.saveMethod(method));
        for (double volume : {0.0, 2.2, 3.96}) {
            Cylinder c;
            c.number = "Б-" + std::to_string(int(volume * 100));
            c.gasCode = volume > 0 ? 1 : 0;
            c.certified = volume;
            c.made = Date{std::chrono::year{2026}, std::chrono::month{1}, std::chrono::day{1}};
            c.expires = Date{std::chrono::year{2099}, std::chrono::month{1}, std::chrono::day{1}};
            cylinders.push_back(*journal.addCylinder(c));
        }
        // The station that stopped: analyzers 1 and 2 measured at point 1, nothing after.
        const ProcedureStart start{"МП-К7",
                                   method.version,
                                   cylinders,
                                   {analyzer(1, 7001, 1), analyzer(2, 7002, 2)},
                                   {"Иванова", "", "", ""},
                                   "ST",
                                   {}};
        procedure = *journal.beginProcedure(start);
        JournalRecorder recorder(journal, procedure);
        for (AnalyzerId id : {1, 2}) {
            PointResult r;
            r.point = 0;
            r.averageLel = double(id);  // tells them apart
            r.readings = {double(id)};
            recorder.onPointResult(id, r);
        }
    }

    QTemporaryDir dir;
    Journal journal;
    Method method;
    std::vector<qint64> cylinders;
    qint64 procedure = 0;
    QueueOfEvents queue;
    BenchCore core{queue};
};

TEST_F(Resume, ResultsFollowTheFactoryNumbersToTheNewIds) {
    const auto interrupted = journal.interrupted();
    ASSERT_EQ(interrupted.size(), 1u);
    BatchRun run(core, journal);
    QString why;
    // After the restart the same analyzers have other ids, and stand in another order.
    ASSERT_TRUE(
        run.resume(interrupted[0], {analyzer(12, 7002, 2), analyzer(11, 7001, 1)}, "Лаб", &why))
        << why.toStdString();
    EXPECT_EQ(run.procedureId(), procedure);
    EXPECT_EQ(run.setup().station, "ST");
    ASSERT_EQ(run.setup().cylinders.size(), 3u);
    EXPECT_EQ(run.setup().cylinders[1].certified, 2.2);
    Procedure& p = *run.procedure();
    EXPECT_EQ(p.point(), 1) << "it goes on after the point it had reached";
    for (const auto& [id, average] : {std::pair{11, 1.0}, {12, 2.0}}) {
        const auto results = p.results(id);
        ASSERT_EQ(results.size(), 1u) << id;
        EXPECT_EQ(results[0].averageLel, average) << id;
    }
    // The batch keeps the order it was begun in.
    ASSERT_EQ(p.analyzers().size(), 2u);
    EXPECT_EQ(p.analyzers()[0].factoryNumber, 7001);
}

TEST_F(Resume, RefusesWhatItCannotTakeUp) {
    auto interrupted = journal.interrupted();
    ASSERT_EQ(interrupted.size(), 1u);
    struct Case {
        const char* name;
        std::vector<AnalyzerInfo> now;
        QString methodName;
        const char* refusal;
    } cases[] = {
        {"an analyzer is missing",
         {analyzer(11, 7001, 1)},
         "МП-К7",
         "прибор зав. № 7002 прерванной поверки не найден"},
        {"the method is unknown",
         {analyzer(11, 7001, 1), analyzer(12, 7002, 2)},
         "МП-X",
         "методика МП-X версии 1 не найдена в журнале"},
    };
    for (const Case& c : cases) {
        StoredProcedure stored = interrupted[0];
        stored.start.methodName = c.methodName;
        BatchRun run(core, journal);
        QString why;
        EXPECT_FALSE(run.resume(stored, c.now, {}, &why)) << c.name;
        EXPECT_EQ(why.toStdString(), c.refusal) << c.name;
        EXPECT_EQ(run.procedure(), nullptr) << c.name;
    }
}

// The operator stops polling in the middle of a point: the batch is out of contact at once,
// not left to wait for readings that will not come.
TEST(BatchRunLine, APointCutByADisconnectIsNoContact) {
    QTemporaryDir dir;
    Journal journal;
    QString why;
    ASSERT_TRUE(journal.open(dir.filePath("journal.sqlite"), &why)) << why.toStdString();
    QueueOfEvents queue;
    BenchCore core(queue);
    Line& line = core.addLine();
    const zta::AnalyzerId id = *line.addAnalyzer();
    line.setAddress(id, 1);
    BatchRun run(core, journal);
    Method method = defaultMethod("МП-К7", 1, 100, Unit::Lel);
    method.warmupS = 0;
    Cylinder air;
    air.number = "ВОЗДУХ";
    air.expires = Date{std::chrono::year{2099}, std::chrono::month{1}, std::chrono::day{1}};
    BatchSetup setup{method, {air, air, air}, {1, 1, 1}, {}, {}, "ST", {}, {}};
    ASSERT_TRUE(run.begin(setup, {analyzer(id, 7001, 1)}, &why)) << why.toStdString();

    ReadingEvent reply;
    reply.analyzer = id;
    reply.exchanged = true;
    reply.steadyMs = reply.turnStartMs = steadyNowMs();
    core.tell([&](BenchListener& l) { l.readingArrived(reply); });
    run.tick();
    ASSERT_EQ(run.procedure()->phase(), Phase::AwaitGas);
    ASSERT_TRUE(run.confirmGas());
    ASSERT_TRUE(run.inContact(id));

    core.tell([&](BenchListener& l) { l.disconnected(line.index()); });
    EXPECT_FALSE(run.inContact(id));
    const auto results = run.procedure()->results(id);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, PointStatus::NoContact);
}

// Files of this process may not grow past `bytes` while it lives: a write that crosses the
// limit is cut short, as on a file system that fills up.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

  private:
    rlimit old_{};
};

// Two analyzers on a core without a port: readings are handed to the run as the poll thread
// would, with their times set so that a point settles at once. Both read far too high in clean
// air, so both fail the first point and each gets a numbered protocol after the stop.
class Issue : public testing::Test {
  protected:
    void SetUp() override {
        needGui();
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath("protocols");
        journalPath = dir.filePath("journal.sqlite");
        QString why;
        ASSERT_TRUE(journal.open(journalPath, &why)) << why.toStdString();
        method = defaultMethod("МП-К7", 1, 100, Unit::Lel);
        method.warmupS = 0;
        method.settle.seconds = 2;
        method.averageCount = 2;
        Cylinder air;
        air.number = "ВОЗДУХ";
        air.made = Date{std::chrono::year{2026}, std::chrono::month{1}, std::chrono::day{1}};
        air.expires = Date{std::chrono::year{2099}, std::chrono::month{1}, std::chrono::day{1}};
        setup = {method, {air, air, air}, {1, 1, 1}, {"Иванова", "", "", ""}, "Лаб", "ST"};
        Line& line = core.addLine();
        for (int n : {1, 2}) {
            ids.push_back(*line.addAnalyzer());
            line.setAddress(ids.back(), n);
        }
    }
    static void needGui() {
        static int argc = 1;
        static char name[] = "zta_verify_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            new QGuiApplication(argc, argv);
        }
    }
    void reading(BatchRun& run, std::int64_t steadyMs, double lel) {
        for (zta::AnalyzerId id : ids) {
            ReadingEvent e;
            e.analyzer = id;
            e.exchanged = true;
            e.steadyMs = e.turnStartMs = steadyMs;
            e.readings.concentration = lel;
            core.tell([&](BenchListener& l) { l.readingArrived(e); });
        }
        run.tick();
    }
    // Begun, warmed up and the first point measured (out of tolerance), then stopped.
    void measureAndStop(BatchRun& run) {
        QString why;
        ASSERT_TRUE(run.begin(setup, {analyzer(ids[0], 7001, 1), analyzer(ids[1], 7002, 2)}, &why))
            << why.toStdString();
        reading(run, steadyNowMs(), 30);
        ASSERT_EQ(run.procedure()->phase(), Phase::AwaitGas);
        ASSERT_TRUE(run.confirmGas());
        const std::int64_t start = steadyNowMs();
        for (int i = 1; i <= 6 && run.procedure()->phase() == Phase::Measuring; ++i)
            reading(run, start + i * 1000, 30);
        ASSERT_EQ(run.procedure()->phase(), Phase::PointDone);
        run.stop();
    }
    QStringList pdfs() const {
        return QDir(folder).entryList({"ST-*.pdf"}, QDir::Files, QDir::Name);
    }

    QTemporaryDir dir;
    QString folder, journalPath;
    Journal journal;
    Method method;
    BatchSetup setup;
    QueueOfEvents queue;
    BenchCore core{queue};
    std::vector<zta::AnalyzerId> ids;
};

TEST_F(Issue, NumbersAreReservedAndCarryTheChainsAnchor) {
    BatchRun run(core, journal);
    measureAndStop(run);
    const int year = QDate::currentDate().year();
    const BatchOutcome outcome = run.finish(folder);
    ASSERT_TRUE(outcome.errors.isEmpty()) << outcome.errors.join('\n').toStdString();
    ASSERT_EQ(outcome.analyzers.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const auto& a = outcome.analyzers[std::size_t(i)];
        EXPECT_EQ(a.number, QStringLiteral("ST-%1-%2").arg(year).arg(i + 1));
        ASSERT_EQ(a.chainHash.size(), 64);
        // The anchor is a row of the chain before the protocol's own, and it is in the PDF.
        const AnchorCheck anchor = journal.findAnchor(a.chainHash);
        EXPECT_TRUE(anchor.found);
        EXPECT_EQ(chainHashOf(a.pdf), a.chainHash);
        // Declared by an extension schema in well-formed XMP beside the PDF/A mark.
        const int begin = a.pdf.indexOf("<?xpacket begin");
        const int end = a.pdf.indexOf("<?xpacket end");
        ASSERT_TRUE(begin >= 0 && end > begin);
        QXmlStreamReader xmp(a.pdf.mid(begin, end - begin) + "<?xpacket end='w'?>");
        QStringList properties;
        while (!xmp.atEnd())
            if (xmp.readNext() == QXmlStreamReader::StartElement)
                for (const QXmlStreamAttribute& at : xmp.attributes())
                    properties << at.qualifiedName().toString();
        EXPECT_FALSE(xmp.hasError()) << xmp.errorString().toStdString();
        for (const char* p : {"pdfaid:part", "pdfaid:conformance", "ztaj:chainHead"})
            EXPECT_TRUE(properties.contains(p)) << p;
        EXPECT_TRUE(a.pdf.contains("<pdfaSchema:prefix>ztaj</pdfaSchema:prefix>"));
        Journal::Filter byNumber;
        byNumber.number = a.number;
        const auto stored = journal.protocols(byNumber);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_LT(anchor.row, stored[0].id);
        EXPECT_EQ(stored[0].chainHash, a.chainHash);
    }
}

// A new journal over a folder that already holds protocols of this station and year goes on
// after the highest of them; a file in the way of a number is never replaced.
TEST_F(Issue, AReplacedJournalNeverNumbersOverTheFolder) {
    const int year = QDate::currentDate().year();
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        QString name;
        QByteArray content;
    } there[] = {{QStringLiteral("ST-%1-7.pdf").arg(year), "protocol seven"},
                 {QStringLiteral("ST-%1-x.pdf").arg(year), "not numbered"},
                 {QStringLiteral("ST-%1-9.pdf").arg(year - 1), "last year's"},
                 {QStringLiteral("ST2-%1-40.pdf").arg(year), "another station"},
                 {QStringLiteral("summary-1.pdf"), "the old journal's first summary"}};
    for (const auto& f : there) {
        QFile file(QDir(folder).filePath(f.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(f.content);
    }
    BatchRun run(core, journal);
    measureAndStop(run);
    const BatchOutcome outcome = run.finish(folder);
    ASSERT_TRUE(outcome.errors.isEmpty()) << outcome.errors.join('\n').toStdString();
    EXPECT_EQ(outcome.analyzers[0].number, QStringLiteral("ST-%1-8").arg(year));
    EXPECT_EQ(outcome.analyzers[1].number, QStringLiteral("ST-%1-9").arg(year));
    EXPECT_EQ(outcome.procedure, 1);
    EXPECT_EQ(QFileInfo(outcome.summaryPdf).fileName(), "summary-1-2.pdf");
    for (const auto& f : there) {
        QFile file(QDir(folder).filePath(f.name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), f.content) << f.name.toStdString();
    }
}

// Something at a protocol's path that the folder's listing does not count as a protocol (a
// folder, a link to a place outside) is never written through: the issuing stops, naming it.
TEST_F(Issue, AnythingInTheWayStopsTheIssuingWithItsPath) {
    const int year = QDate::currentDate().year();
    const QString target = dir.filePath("outside.pdf");
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
    } cases[] = {
        {"a folder", [](const QString& path) { return QDir().mkpath(path); }},
        {"a dangling link", [&](const QString& path) { return QFile::link(target, path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        // The numbers go on from the journal: the first protocol of this run is the next one.
        const int next = journal.nextProtocolSequence("ST", year);
        const QString inTheWay =
            QDir(folder).filePath(QStringLiteral("ST-%1-%2.pdf").arg(year).arg(next));
        ASSERT_TRUE(c.make(inTheWay));
        BatchRun run(core, journal);
        measureAndStop(run);
        const BatchOutcome outcome = run.finish(folder);
        ASSERT_FALSE(outcome.errors.isEmpty());
        EXPECT_TRUE(outcome.errors[0].contains(inTheWay)) << outcome.errors[0].toStdString();
        EXPECT_FALSE(QFileInfo::exists(target)) << "written through the link";
        for (const auto& a : outcome.analyzers) EXPECT_TRUE(a.number.isEmpty());
        EXPECT_TRUE(pdfs().isEmpty()) << pdfs().join(", ").toStdString();
    }
}

// The journal's disk fills in the middle of a point: the run stops there, with the cause, and
// nothing of it is issued as verified.
TEST_F(Issue, AJournalWriteThatFailsStopsTheRunAtOnce) {
    BatchRun run(core, journal);
    QString why;
    ASSERT_TRUE(run.begin(setup, {analyzer(ids[0], 7001, 1), analyzer(ids[1], 7002, 2)}, &why));
    reading(run, steadyNowMs(), 0.5);
    ASSERT_TRUE(run.confirmGas());
    qint64 size = 0;
    for (const QString& f : {journalPath, journalPath + "-wal"})
        size = std::max(size, QFileInfo(f).size());
    {
        FileSizeLimit full(rlim_t(size + 1));
        const std::int64_t start = steadyNowMs();
        for (int i = 1; i <= 200 && run.procedure()->phase() == Phase::Measuring; ++i)
            reading(run, start + i * 100, 0.5);
        EXPECT_EQ(run.procedure()->phase(), Phase::Stopped);
        EXPECT_FALSE(run.journalFailure().isEmpty());
        EXPECT_FALSE(run.confirmGas()) << "nothing goes on after it";
    }
    const BatchOutcome outcome = run.finish(folder);
    EXPECT_FALSE(outcome.journalFailure.isEmpty());
    ASSERT_FALSE(outcome.errors.isEmpty());
    EXPECT_TRUE(outcome.errors[0].contains(outcome.journalFailure));
    for (const auto& a : outcome.analyzers) EXPECT_TRUE(a.pdf.isEmpty());
    EXPECT_TRUE(pdfs().isEmpty()) << pdfs().join(", ").toStdString();
    EXPECT_TRUE(journal.protocols({}).empty());
}

// A name that would leave the protocols' folder, or break a file name, starts nothing.
TEST_F(Issue, AStationNameOutsideTheRuleStartsNoBatch) {
    for (const char* name : {"../x", "", "a/b", "ST 1", "abcdefghijabcdefghijabcdefghijabc"}) {
        BatchSetup bad = setup;
        bad.station = QString::fromUtf8(name);
        BatchRun run(core, journal);
        QString why;
        EXPECT_FALSE(run.begin(bad, {analyzer(ids[0], 7001, 1)}, &why)) << name;
        EXPECT_FALSE(why.isEmpty()) << name;
    }
    EXPECT_TRUE(journal.interrupted().empty()) << "nothing begun";
}

}  // namespace
}  // namespace zta::verify
