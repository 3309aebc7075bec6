// SPDX-License-Identifier: GPL-3.0-or-later
// The lab outbox: order, removal by id, the cap and its thinning, and a killed writer.
#include "lablink/outbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <string>
#include <vector>

namespace {

using zta::lab::Outbox;
using zta::lab::OutboxMessage;

OutboxMessage message(const std::string& id, const std::string& kind, const std::string& analyzer,
                      std::int64_t timeMs) {
    OutboxMessage m;
    m.id = id;
    m.kind = kind;
    m.topic = "zta/s/st/l/" + kind;
    m.payload = "{\"id\":\"" + id + "\"}";
    m.analyzer = analyzer;
    m.timeMs = timeMs;
    return m;
}

std::vector<std::string> idsIn(Outbox& outbox) {
    std::vector<std::string> ids;
    for (const OutboxMessage& m : outbox.nextBatch(0, 1000)) ids.push_back(m.id);
    return ids;
}

TEST(Outbox, SendsInOrderAndLetsGoOnlyOfAckedIds) {
    QTemporaryDir dir;
    Outbox outbox;
    std::string error;
    ASSERT_TRUE(outbox.open(dir.filePath("sub/outbox.sqlite"), &error)) << error;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(outbox.add(message("m" + std::to_string(i), "reading", "0/1", i * 1000)));
    EXPECT_EQ(outbox.length(), 5);
    const auto batch = outbox.nextBatch(0, 2);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].id, "m0");
    EXPECT_EQ(outbox.nextBatch(batch[1].seq, 10).front().id, "m2");
    EXPECT_EQ(outbox.remove({"m1", "m3", "unknown"}), 2);
    EXPECT_EQ(idsIn(outbox), (std::vector<std::string>{"m0", "m2", "m4"}));
    EXPECT_EQ(outbox.length(), 3);
    // A second id is refused whole, the first stays as it was.
    EXPECT_FALSE(outbox.add(message("m0", "audit", "", 0)));
    EXPECT_EQ(outbox.length(), 3);
}

TEST(Outbox, RefusesAFileThatIsNoDatabase) {
    QTemporaryDir dir;
    const QString path = dir.filePath("garbage.sqlite");
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    std::fputs("this is not an SQLite file, but it is long enough to look like a header", f);
    std::fclose(f);
    Outbox outbox;
    std::string error;
    EXPECT_FALSE(outbox.open(path, &error));
    EXPECT_NE(error.find("garbage.sqlite"), std::string::npos) << error;
}

// Each row: what goes in (kind, analyzer, second), the cap, what stays and how many were thinned.
struct ThinCase {
    const char* name;
    int capacity;
    std::vector<std::tuple<const char*, const char*, int>> added;
    std::vector<std::string> kept;  // the ids ("0", "1", ...) in order
    int thinned;
};

TEST(Outbox, ThinsTheOldestReadingsAndNeverTheRest) {
    const std::vector<ThinCase> cases = {
        {"under the cap nothing goes",
         10,
         {{"reading", "a", 0}, {"reading", "a", 1}, {"reading", "a", 2}},
         {"0", "1", "2"},
         0},
        // Full at the sixth: the first minute of a keeps its first reading, b keeps its own.
        {"one a minute per analyzer",
         5,
         {{"reading", "a", 0},
          {"reading", "a", 10},
          {"reading", "b", 20},
          {"reading", "a", 30},
          {"reading", "a", 70},
          {"reading", "a", 80}},
         {"0", "2", "4", "5"},
         2},
        {"commands, audit lines and verifications stay",
         3,
         {{"command", "a", 0},
          {"command", "a", 1},
          {"audit", "", 2},
          {"verification", "a", 3},
          {"command", "a", 4}},
         {"0", "1", "2", "3", "4"},
         0},
        // Nothing left to thin: the new reading is the one counted, the command still goes in.
        {"full of what stays",
         2,
         {{"command", "a", 0}, {"audit", "", 1}, {"reading", "a", 2}, {"command", "a", 3}},
         {"0", "1", "3"},
         1},
        {"readings among commands",
         4,
         {{"reading", "a", 0},
          {"command", "a", 1},
          {"reading", "a", 2},
          {"reading", "a", 3},
          {"reading", "a", 4}},
         {"0", "1", "4"},
         2},
    };
    for (const ThinCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        Outbox outbox;
        std::string error;
        ASSERT_TRUE(outbox.open(dir.filePath("outbox.sqlite"), &error)) << error;
        outbox.setCapacity(c.capacity);
        int n = 0;
        for (const auto& [kind, analyzer, second] : c.added)
            ASSERT_TRUE(outbox.add(message(std::to_string(n++), kind, analyzer, second * 1000LL)));
        EXPECT_EQ(idsIn(outbox), c.kept);
        EXPECT_EQ(outbox.thinned(), c.thinned);
        EXPECT_EQ(outbox.length(), static_cast<std::int64_t>(c.kept.size()));
    }
}

TEST(Outbox, AKilledWriterLosesNothingItAdded) {
    QTemporaryDir dir;
    const QString path = dir.filePath("outbox.sqlite");
    constexpr int kAdded = 200;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        Outbox outbox;
        if (!outbox.open(path, nullptr)) ::_exit(1);
        for (int i = 0; i < kAdded; ++i)
            if (!outbox.add(message("k" + std::to_string(i), "reading", "0/1", i))) ::_exit(2);
        // Told only once every add has returned; then killed before any orderly close.
        const char done = 1;
        if (::write(pipeEnds[1], &done, 1) != 1) ::_exit(3);
        ::pause();
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    char done = 0;
    ASSERT_EQ(::read(pipeEnds[0], &done, 1), 1);
    ::close(pipeEnds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    Outbox outbox;
    std::string error;
    ASSERT_TRUE(outbox.open(path, &error)) << error;
    EXPECT_EQ(outbox.length(), kAdded);
    const auto all = outbox.nextBatch(0, kAdded + 1);
    ASSERT_EQ(all.size(), std::size_t(kAdded));
    EXPECT_EQ(all.back().id, "k" + std::to_string(kAdded - 1));
}

}  // namespace
