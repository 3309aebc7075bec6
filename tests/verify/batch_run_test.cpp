// SPDX-License-Identifier: GPL-3.0-or-later
// Resuming an interrupted procedure: the analyzers have new ids after a restart, and the
// results must go back to the analyzers they were measured on.
#include "verify/batch_run.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/event_queue.h"
#include "poll/link_health.h"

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

}  // namespace
}  // namespace zta::verify
