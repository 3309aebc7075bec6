// SPDX-License-Identifier: GPL-3.0-or-later
// The lab link as a listener of the core: what each event becomes in the outbox.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/bench_core.h"
#include "lab/lab_message.h"
#include "lablink/lab_link.h"
#include "verify/batch_run.h"

namespace {

using namespace zta;
using namespace zta::lab;

// The message files the ingest checks against, where the tree has them, and the ingest's own
// parser on the topic the link gives the message.
void expectSchemaAccepts(const std::string& kind, const std::string& payload,
                         const std::string& dir) {
    const Json doc = Json::parse(payload);
    const std::string topic =
        topicOf({doc["site"].get<std::string>(), doc["station"].get<std::string>()},
                doc["line"].is_null() ? std::nullopt
                                      : std::optional<std::string>(doc["line"].get<std::string>()),
                kind);
    const auto parsed = zta::labd::parse(topic, payload);
    EXPECT_TRUE(std::holds_alternative<zta::labd::Message>(parsed))
        << kind << ": " << std::get<zta::labd::Refusal>(parsed).reason << ": " << payload;
    const std::string schema = std::string(ZTA_SOURCE_DIR) + "/docs/lab/" + kind + ".schema.json";
    if (!std::filesystem::exists(schema)) return;
    const std::string instance = dir + "/" + kind + ".json";
    std::ofstream(instance) << payload;
    const std::string check =
        "/usr/bin/python3 -c 'import json,sys,jsonschema; "
        "jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))' " +
        instance + " " + schema;
    EXPECT_EQ(std::system(check.c_str()), 0) << kind << ": " << payload;
}

class LabLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(outbox.open(dir.filePath("outbox.sqlite"), &error)) << error;
        Line& line = core.addLine();
        line.setPort("/dev/ttyUSB0");
        analyzer = *line.addAnalyzer();
        line.setAddress(analyzer, 7);
    }
    Json last() {
        const auto all = outbox.nextBatch(0, 1000);
        EXPECT_FALSE(all.empty());
        return all.empty() ? Json() : Json::parse(all.back().payload);
    }
    std::string lastTopic() { return outbox.nextBatch(0, 1000).back().topic; }
    ReadingEvent event(FrameKind outcome, int errors) {
        ReadingEvent e;
        e.analyzer = analyzer;
        e.line = 0;
        e.address = 7;
        e.exchanged = true;
        e.outcome = outcome;
        e.errorCount = errors;
        e.readings.factoryNumber = 40001;
        e.readings.concentration = 12;
        e.wallTime = Clock::time_point(std::chrono::milliseconds(1796913089123LL));
        return e;
    }

    QTemporaryDir dir;
    Outbox outbox;
    QueueOfEvents queue;
    BenchCore core{queue};
    LabLink link{core, outbox, Origin{"lab", "bench 2"}};
    AnalyzerId analyzer = 0;
};

TEST_F(LabLinkTest, ReadingsCarryTheAnalyzerTheLinkAndTheValues) {
    const std::string folder = dir.path().toStdString();
    link.readingArrived(event(FrameKind::NoReply, 1));
    Json j = last();
    EXPECT_EQ(j["kind"], "reading");
    EXPECT_EQ(j["site"], "lab");
    EXPECT_EQ(j["station"], "bench 2");
    EXPECT_EQ(j["line"], "/dev/ttyUSB0");
    EXPECT_EQ(j["time"], "2026-12-10T14:31:29.123Z");
    EXPECT_TRUE(j["analyzer"]["factory"].is_null()) << "not answered yet";
    EXPECT_EQ(j["analyzer"]["address"], 7);
    EXPECT_EQ(j["link"], "no-reply");
    EXPECT_FALSE(j.contains("values"));
    EXPECT_EQ(lastTopic(), "zta/lab/bench%202/%2Fdev%2FttyUSB0/reading");
    expectSchemaAccepts("reading", j.dump(), folder);

    link.readingArrived(event(FrameKind::Reply, 0));
    j = last();
    EXPECT_EQ(j["link"], "ok");
    EXPECT_EQ(j["analyzer"]["factory"], "40001");
    EXPECT_EQ(j["values"]["factoryNumber"], 40001);
    EXPECT_TRUE(j["values"].contains("concentration"));
    expectSchemaAccepts("reading", j.dump(), folder);

    // Known from its answer, the analyzer keeps its factory number when it falls silent.
    const std::pair<FrameKind, const char*> silent[] = {{FrameKind::NoReply, "no-reply"},
                                                        {FrameKind::WrongCrc, "error"}};
    for (const auto& [kind, name] : silent) {
        link.readingArrived(event(kind, 2));
        j = last();
        EXPECT_EQ(j["link"], name);
        EXPECT_EQ(j["analyzer"]["factory"], "40001");
    }
    ReadingEvent away = event(FrameKind::NoReply, 3);
    away.exchanged = false;
    link.readingArrived(away);
    EXPECT_EQ(last()["link"], "lost");
}

TEST_F(LabLinkTest, CommandChangesAndAuditLines) {
    CommandReport r;
    r.analyzer = analyzer;
    r.address = 7;
    r.factoryNumber = 40001;
    r.command = Command::NewAddress;
    r.track.state = CommandStatus::Failed;
    r.track.failure = CommandFailure::NoEcho;
    r.track.tries = 5;
    r.track.value = 0x0803;
    link.commandChanged(0, r);
    Json j = last();
    EXPECT_EQ(j["kind"], "command");
    EXPECT_EQ(j["command"], "network-number");
    EXPECT_EQ(j["state"], "failed");
    EXPECT_EQ(j["failure"], "no-echo");
    EXPECT_EQ(j["tries"], 5);
    EXPECT_EQ(j["analyzer"]["factory"], "40001");
    expectSchemaAccepts("command", j.dump(), dir.path().toStdString());

    r.command = Command::Zero;
    r.track.state = CommandStatus::Confirmed;
    r.track.failure = CommandFailure::None;
    link.commandChanged(0, r);
    j = last();
    EXPECT_TRUE(j["value"].is_null());
    EXPECT_TRUE(j["failure"].is_null());

    ASSERT_TRUE(link.audit(-1, std::nullopt, "станция запущена"));
    j = last();
    EXPECT_TRUE(j["line"].is_null());
    EXPECT_TRUE(j["analyzer"].is_null());
    EXPECT_EQ(j["text"], "станция запущена");
    EXPECT_EQ(lastTopic(), "zta/lab/bench%202/_/audit");
    expectSchemaAccepts("audit", j.dump(), dir.path().toStdString());
}

TEST_F(LabLinkTest, AMessageOverFourMebibytesIsRefusedNotCut) {
    const auto before = outbox.length();
    EXPECT_FALSE(link.audit(0, std::nullopt, std::string(kMaxMessageBytes, 'x')));
    EXPECT_EQ(outbox.length(), before);
    EXPECT_NE(link.lastError().find("4 МиБ"), std::string::npos) << link.lastError();
    EXPECT_EQ(link.refused(), 1);
    EXPECT_TRUE(link.audit(0, std::nullopt, std::string(1000, 'x')));
}

// Bytes of every value, as a PDF's compressed streams have them.
verify::BatchOutcome::Analyzer withProtocol(const verify::AnalyzerInfo& info, bool pass,
                                            std::vector<std::string> failed, const char* number,
                                            const QByteArray& pdf) {
    verify::BatchOutcome::Analyzer a;
    a.info = info;
    a.verdict.pass = pass;
    a.verdict.failed = std::move(failed);
    a.number = number;
    a.pdf = pdf;
    return a;
}

QByteArray binary(int size) {
    QByteArray bytes("%PDF-1.4\n");
    std::uint32_t x = 12345;
    while (bytes.size() < size) {
        x = x * 1103515245u + 12345u;
        bytes.append(char(x >> 24));
    }
    return bytes;
}

TEST_F(LabLinkTest, AFinishedVerificationSendsEachProtocolWhole) {
    verify::BatchSetup setup;
    setup.method = verify::defaultMethod("МП 242-2026", 1, 100, verify::Unit::Lel);
    setup.method.version = 3;
    setup.conditions.operatorName = "Иванов И. И.";
    verify::BatchOutcome outcome;
    outcome.procedure = 12;
    outcome.stopped = true;
    const QByteArray pdf = binary(20000);
    verify::AnalyzerInfo onLine;
    onLine.id = analyzer;
    onLine.factoryNumber = 40001;
    onLine.gasCode = 1;
    onLine.networkNumber = 7;
    verify::AnalyzerInfo gone = onLine;  // no longer on any line, factory number never read
    gone.id = analyzer + 100;
    gone.factoryNumber = 0;
    gone.networkNumber = 9;
    verify::AnalyzerInfo noProtocol = onLine;
    noProtocol.networkNumber = 10;
    outcome.analyzers = {
        withProtocol(onLine, true, {}, "bench-2026-41", pdf),
        withProtocol(gone, false, {"основная погрешность, точка 2", "время установления"},
                     "bench-2026-42", pdf),
        withProtocol(noProtocol, true, {}, "bench-2026-43", {}),
    };
    const auto before = outbox.length();
    EXPECT_EQ(link.verificationFinished(outcome, setup), 0) << link.lastError();
    const auto all = outbox.nextBatch(0, 1000);
    ASSERT_EQ(all.size(), std::size_t(before + 2)) << "one per analyzer with a protocol";

    struct Expected {
        const char* topic;
        Json line, factory;
        int address;
        const char* protocol;
        const char* verdict;
        std::size_t failed;
    };
    const Expected expected[] = {
        {"zta/lab/bench%202/%2Fdev%2FttyUSB0/verification", "/dev/ttyUSB0", "40001", 7,
         "bench-2026-41", "годен", 0},
        {"zta/lab/bench%202/_/verification", nullptr, nullptr, 9, "bench-2026-42", "не годен", 2},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const OutboxMessage& m = all[std::size_t(before) + i];
        const Expected& e = expected[i];
        const Json j = Json::parse(m.payload);
        EXPECT_EQ(m.kind, "verification");
        EXPECT_EQ(m.topic, e.topic);
        EXPECT_EQ(j["kind"], "verification");
        EXPECT_EQ(j["line"], e.line);
        EXPECT_EQ(j["analyzer"]["factory"], e.factory);
        EXPECT_EQ(j["analyzer"]["address"], e.address);
        EXPECT_EQ(j["procedure"], 12);
        EXPECT_EQ(j["protocol"], e.protocol);
        EXPECT_EQ(j["verdict"], e.verdict);
        EXPECT_EQ(j["failed"].size(), e.failed);
        EXPECT_EQ(j["stopped"], true);
        EXPECT_EQ(j["method"]["name"], "МП 242-2026");
        EXPECT_EQ(j["method"]["version"], 3);
        EXPECT_EQ(j["operator"], "Иванов И. И.");
        const QByteArray back =
            QByteArray::fromBase64(QByteArray::fromStdString(j["pdf"].get<std::string>()),
                                   QByteArray::AbortOnBase64DecodingErrors);
        EXPECT_EQ(back, pdf) << "the protocol's bytes come back as they were";
        const std::string schema =
            std::string(ZTA_SOURCE_DIR) + "/docs/lab/verification.schema.json";
        ASSERT_TRUE(std::filesystem::exists(schema));
        expectSchemaAccepts("verification", m.payload, dir.path().toStdString());
    }

    // A protocol whose message would pass 4 MiB is refused whole, and the operator sees why.
    outcome.analyzers = {withProtocol(onLine, true, {}, "bench-2026-44", binary(3300000))};
    EXPECT_EQ(link.verificationFinished(outcome, setup), 1);
    EXPECT_EQ(outbox.length(), before + 2);
    EXPECT_NE(link.lastError().find("4 МиБ"), std::string::npos) << link.lastError();
}

}  // namespace
