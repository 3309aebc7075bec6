// SPDX-License-Identifier: GPL-3.0-or-later
// The ingest's reading of the lab messages: a table of good and bad ones, and the same table
// held against the JSON schemas in docs/lab, so that the parser and the schemas agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "lab/lab_message.h"

namespace {

using namespace zta::labd;

const std::string kId = "0f8e2c1a-3b4d-4e5f-9a6b-7c8d9e0f1a2b";

Json good(const std::string& kind) {
    Json j = {{"schema", 1},
              {"kind", kind},
              {"id", kId},
              {"site", "lab 1"},
              {"station", "bench-4"},
              {"line", "/dev/ttyUSB0"},
              {"time", "2026-12-10T14:31:29.123Z"}};
    const Json analyzer = {{"factory", "40001"}, {"address", 3}};
    if (kind == "reading") {
        j["analyzer"] = analyzer;
        j["link"] = "ok";
        j["values"] = {{"concentration", 12.5}, {"gas", "CH4"}, {"failure", false}};
    } else if (kind == "command") {
        j["analyzer"] = analyzer;
        j["command"] = "zero";
        j["value"] = nullptr;
        j["state"] = "failed";
        j["failure"] = "no-echo";
        j["tries"] = 3;
        j["text"] = "команда zero: failed (no-echo)";
    } else if (kind == "audit") {
        j["analyzer"] = nullptr;
        j["text"] = "опрос начат";
    } else if (kind == "presence") {
        j["line"] = nullptr;
        j["state"] = "online";
        j["lines"] = {"/dev/ttyUSB0", "tcp://10.0.0.7:4001"};
    } else if (kind == "verification") {
        j["analyzer"] = analyzer;
        j["procedure"] = 17;
        j["protocol"] = "bench-4-2026-0042";
        j["verdict"] = "не годен";
        j["failed"] = {"основная погрешность"};
        j["stopped"] = false;
        j["method"] = {{"name", "МП 242-2011"}, {"version", 2}};
        j["operator"] = "Иванов И. И.";
        j["pdf"] = "JVBERi0xLjQK";  // "%PDF-1.4\n"
    }
    return j;
}

// Version 2 of a verification: what it adds to version 1.
void toVersion2(Json& j) {
    j["schema"] = 2;
    j["gas"] = 1;
    j["resolution"] = "1 %НКПР";
    j["decision"] = "simple";
    j["adjusted"] = true;
    j["outOfToleranceAsFound"] = true;
    j["dueDate"] = nullptr;
    j["chainHash"] = std::string(64, 'a');
    const Json found = {
        {"status", "measured"}, {"reading", 8.0}, {"error", 8.0}, {"conforms", false}};
    const Json left = {
        {"status", "measured"}, {"reading", 0.2}, {"error", 0.2}, {"conforms", true}};
    j["points"] = {{{"point", 1},
                    {"certified", 0.0},
                    {"limit", 5.0},
                    {"adjustment", "zero"},
                    {"asFound", found},
                    {"asLeft", left}},
                   {{"point", 2},
                    {"certified", 50.0},
                    {"limit", nullptr},
                    {"adjustment", nullptr},
                    {"asFound",
                     {{"status", "wrong-gas"},
                      {"reading", nullptr},
                      {"error", nullptr},
                      {"conforms", nullptr}}},
                    {"asLeft", nullptr}}};
    j["t90"] = {{"seconds", 15.2}, {"limit", 30}, {"sampleGap", 0.8}, {"stepShare", 0.1}};
    j["relays"] = {{{"relay", 1}, {"threshold", 20}, {"tolerance", 5}, {"off", 15}, {"on", 22}}};
}

std::string topicOf(const Json& j) {
    const std::string root = "zta/" + topicLevel(j["site"].get<std::string>()) + "/" +
                             topicLevel(j["station"].get<std::string>());
    if (j["kind"] == "presence") return root + "/presence";
    const std::string line = j["line"].is_string() ? topicLevel(j["line"].get<std::string>()) : "_";
    return root + "/" + line + "/" + j["kind"].get<std::string>();
}

struct Case {
    const char* what;
    std::string kind;
    std::function<void(Json&)> change;
    bool ok;
    // Only the parser can see it (the topic, a date that does not exist, a NUL).
    bool parserOnly = false;
    std::string rawPayload = {};
    std::string topic = {};
};

std::vector<Case> cases() {
    auto keep = [](Json&) {};
    std::vector<Case> t = {
        {"a reading", "reading", keep, true},
        {"a command", "command", keep, true},
        {"an audit line", "audit", keep, true},
        {"presence online", "presence", keep, true},
        {"a verification", "verification", keep, true},
        {"a verification, version 2", "verification", toVersion2, true},
        {"version 2, good and due", "verification",
         [](Json& j) {
             toVersion2(j);
             j["verdict"] = "годен";
             j["dueDate"] = "2027-12-12";
             j["chainHash"] = nullptr;
         },
         true},
        {"version 2 of a reading", "reading", [](Json& j) { j["schema"] = 2; }, false},
        {"version 3", "verification", [](Json& j) { j["schema"] = 3; }, false},
        {"version 2 without points", "verification",
         [](Json& j) {
             toVersion2(j);
             j.erase("points");
         },
         false},
        {"version 2 with no point", "verification",
         [](Json& j) {
             toVersion2(j);
             j["points"] = Json::array();
         },
         false},
        {"version 2, gas 0", "verification",
         [](Json& j) {
             toVersion2(j);
             j["gas"] = 0;
         },
         false},
        {"version 2, a due date in words", "verification",
         [](Json& j) {
             toVersion2(j);
             j["dueDate"] = "через год";
         },
         false},
        {"version 2, a short chain hash", "verification",
         [](Json& j) {
             toVersion2(j);
             j["chainHash"] = "abc";
         },
         false},
        {"version 2, an unknown status", "verification",
         [](Json& j) {
             toVersion2(j);
             j["points"][0]["asFound"]["status"] = "guessed";
         },
         false},
        {"version 2, an unknown rule", "verification",
         [](Json& j) {
             toVersion2(j);
             j["decision"] = "lenient";
         },
         false},
        {"version 2, relay 3", "verification",
         [](Json& j) {
             toVersion2(j);
             j["relays"][0]["relay"] = 3;
         },
         false},
        {"a reading without link", "reading",
         [](Json& j) {
             j["link"] = "no-reply";
             j.erase("values");
             j["analyzer"]["factory"] = nullptr;
         },
         true},
        {"a line-less audit line on _", "audit", [](Json& j) { j["line"] = nullptr; }, true},
        {"an audit line of an analyzer", "audit",
         [](Json& j) {
             j["analyzer"] = {{"factory", nullptr}, {"address", 7}};
         },
         true},
        {"presence offline without lines", "presence",
         [](Json& j) {
             j["state"] = "offline";
             j.erase("lines");
         },
         true},
        {"a command with a value", "command",
         [](Json& j) {
             j["command"] = "threshold1";
             j["value"] = 20.5;
             j["state"] = "confirmed";
             j["failure"] = nullptr;
         },
         true},
        {"an unknown field is kept for later versions", "reading",
         [](Json& j) { j["firmware"] = "1.2"; }, true},
        {"text made to look like SQL is only text", "audit",
         [](Json& j) { j["text"] = "'); DROP TABLE readings; --"; }, true},
        {"a 29th of February in a leap year", "audit",
         [](Json& j) { j["time"] = "2028-02-29T00:00:00.000Z"; }, true},

        {"not JSON", "reading", keep, false, false, "{\"schema\":1,"},
        {"a JSON array", "reading", keep, false, false, "[1,2,3]"},
        {"an empty payload", "reading", keep, false, false, " "},
        {"schema version 2", "reading", [](Json& j) { j["schema"] = 2; }, false},
        {"schema as text", "reading", [](Json& j) { j["schema"] = "1"; }, false},
        {"no schema", "reading", [](Json& j) { j.erase("schema"); }, false},
        {"no id", "command", [](Json& j) { j.erase("id"); }, false},
        {"an upper-case id", "reading",
         [](Json& j) { j["id"] = "0F8E2C1A-3B4D-4E5F-9A6B-7C8D9E0F1A2B"; }, false},
        {"an id that is no UUID", "reading", [](Json& j) { j["id"] = "1; DELETE FROM audit"; },
         false},
        {"an id as a number", "reading", [](Json& j) { j["id"] = 42; }, false},
        {"a time without milliseconds", "reading",
         [](Json& j) { j["time"] = "2026-12-10T14:31:29Z"; }, false},
        {"a time in another zone", "reading",
         [](Json& j) { j["time"] = "2026-12-10T14:31:29.123+03:00"; }, false},
        {"a time as a number", "reading", [](Json& j) { j["time"] = 1796913089123LL; }, false},
        {"the 30th of February", "reading", [](Json& j) { j["time"] = "2026-02-30T00:00:00.000Z"; },
         false, true},
        {"the 29th of February in a common year", "reading",
         [](Json& j) { j["time"] = "2027-02-29T00:00:00.000Z"; }, false, true},
        {"an unknown kind", "gossip", [](Json& j) { j["kind"] = "gossip"; }, false},
        {"an empty site", "audit", [](Json& j) { j["site"] = ""; }, false},
        {"a station as a number", "audit", [](Json& j) { j["station"] = 4; }, false},
        {"no line", "audit", [](Json& j) { j.erase("line"); }, false},
        {"a reading without analyzer", "reading", [](Json& j) { j.erase("analyzer"); }, false},
        {"a factory number with letters", "reading",
         [](Json& j) { j["analyzer"]["factory"] = "40001A"; }, false},
        {"a factory number as a number", "reading",
         [](Json& j) { j["analyzer"]["factory"] = 40001; }, false},
        {"an address of 300", "reading", [](Json& j) { j["analyzer"]["address"] = 300; }, false},
        {"an address as text", "reading", [](Json& j) { j["analyzer"]["address"] = "3"; }, false},
        {"a good link without values", "reading", [](Json& j) { j.erase("values"); }, false},
        {"values as a list", "reading",
         [](Json& j) {
             j["values"] = {1, 2};
         },
         false},
        {"a value that is an object", "reading",
         [](Json& j) {
             j["values"]["nested"] = {{"a", 1}};
         },
         false},
        {"an unknown command", "command", [](Json& j) { j["command"] = "self-destruct"; }, false},
        {"a command value as text", "command", [](Json& j) { j["value"] = "12"; }, false},
        {"an unknown command state", "command", [](Json& j) { j["state"] = "done"; }, false},
        {"negative tries", "command", [](Json& j) { j["tries"] = -1; }, false},
        {"tries as a fraction", "command", [](Json& j) { j["tries"] = 1.5; }, false},
        {"a command without text", "command", [](Json& j) { j.erase("text"); }, false},
        {"an audit text as a number", "audit", [](Json& j) { j["text"] = 5; }, false},
        {"presence with a line", "presence", [](Json& j) { j["line"] = "/dev/ttyS0"; }, false},
        {"presence online without lines", "presence", [](Json& j) { j.erase("lines"); }, false},
        {"an unknown presence state", "presence", [](Json& j) { j["state"] = "away"; }, false},
        {"bad base64 in the pdf", "verification", [](Json& j) { j["pdf"] = "JVBER!0x"; }, false},
        {"base64 of a wrong length", "verification", [](Json& j) { j["pdf"] = "JVBERi0"; }, false},
        {"an empty pdf", "verification", [](Json& j) { j["pdf"] = ""; }, false},
        {"an unknown verdict", "verification", [](Json& j) { j["verdict"] = "почти годен"; },
         false},
        {"stopped as text", "verification", [](Json& j) { j["stopped"] = "false"; }, false},
        {"a method without version", "verification", [](Json& j) { j["method"].erase("version"); },
         false},
        {"failed as text", "verification", [](Json& j) { j["failed"] = "всё"; }, false},
        {"no protocol number", "verification", [](Json& j) { j.erase("protocol"); }, false},
        {"a NUL in a text", "audit", [](Json& j) { j["text"] = std::string("a\0b", 3); }, false,
         true},
        {"the topic's station is another",
         "reading",
         keep,
         false,
         true,
         {},
         "zta/lab%201/bench-5/%2Fdev%2FttyUSB0/reading"},
        {"the topic's kind is another",
         "reading",
         keep,
         false,
         true,
         {},
         "zta/lab%201/bench-4/%2Fdev%2FttyUSB0/audit"},
        {"the topic's line is another",
         "reading",
         keep,
         false,
         true,
         {},
         "zta/lab%201/bench-4/%2Fdev%2FttyUSB1/reading"},
        {"the topic's site is not encoded",
         "reading",
         keep,
         false,
         true,
         {},
         "zta/lab 1/bench-4/%2Fdev%2FttyUSB0/reading"},
        {"a topic too short", "reading", keep, false, true, {}, "zta/lab%201/bench-4/reading"},
    };
    // Over 4 MiB: refused before it is read.
    Case huge{"a payload over 4 MiB", "verification", keep, false, true};
    Json big = good("verification");
    big["pdf"] = std::string(kMaxPayloadBytes, 'A');
    huge.rawPayload = big.dump();
    t.push_back(std::move(huge));
    return t;
}

std::string payloadOf(const Case& c) {
    if (!c.rawPayload.empty()) return c.rawPayload;
    Json j = good(c.kind == "gossip" ? "audit" : c.kind);
    c.change(j);
    return j.dump();
}

std::string topicFor(const Case& c, const std::string& payload) {
    if (!c.topic.empty()) return c.topic;
    const Json j = Json::parse(payload, nullptr, false);
    if (j.is_object() && j.contains("site") && j["site"].is_string() && j.contains("station") &&
        j["station"].is_string() && j.contains("line") && j.contains("kind") &&
        j["kind"].is_string() && (j["line"].is_null() || j["line"].is_string()))
        return topicOf(j);
    const Json base = good(c.kind == "gossip" ? "audit" : c.kind);
    return topicOf(base);
}

TEST(LabMessage, TheTableOfGoodAndBadMessages) {
    for (const Case& c : cases()) {
        const std::string payload = payloadOf(c);
        const Parsed parsed = parse(topicFor(c, payload), payload);
        if (c.ok) {
            ASSERT_TRUE(std::holds_alternative<Message>(parsed))
                << c.what << ": " << std::get<Refusal>(parsed).reason;
            const Message& m = std::get<Message>(parsed);
            EXPECT_EQ(m.id, kId) << c.what;
            EXPECT_EQ(m.ackRoot, "zta/lab%201/bench-4") << c.what;
            EXPECT_EQ(kindName(m.kind), c.kind) << c.what;
        } else {
            ASSERT_TRUE(std::holds_alternative<Refusal>(parsed)) << c.what;
            const Refusal& r = std::get<Refusal>(parsed);
            EXPECT_FALSE(r.reason.empty()) << c.what;
            // The reason is one line and no dump of the payload.
            EXPECT_EQ(r.reason.find('\n'), std::string::npos) << c.what;
            EXPECT_LT(r.reason.size(), 200u) << c.what << ": " << r.reason;
        }
    }
}

TEST(LabMessage, ARefusalKeepsTheIdAndTheStationToAckItBy) {
    Json j = good("command");
    j["state"] = "done";
    const Parsed p = parse(topicOf(j), j.dump());
    ASSERT_TRUE(std::holds_alternative<Refusal>(p));
    EXPECT_EQ(std::get<Refusal>(p).id, kId);
    EXPECT_EQ(std::get<Refusal>(p).ackRoot, "zta/lab%201/bench-4");
    const Parsed q = parse("elsewhere", "not json");
    ASSERT_TRUE(std::holds_alternative<Refusal>(q));
    EXPECT_FALSE(std::get<Refusal>(q).id);
    EXPECT_FALSE(std::get<Refusal>(q).ackRoot);
}

TEST(LabMessage, TimesAndBase64) {
    EXPECT_EQ(parseTime("2026-12-10T14:31:29.123Z"), 1796913089123LL);
    EXPECT_EQ(parseTime("2000-01-01T00:00:00.000Z"), 946684800000LL);
    EXPECT_EQ(parseTime("2028-02-29T23:59:59.999Z"), 1835481599999LL);
    for (const char* bad :
         {"1999-12-31T23:59:59.999Z", "2026-13-01T00:00:00.000Z", "2026-04-31T00:00:00.000Z",
          "2026-01-01T24:00:00.000Z", "2026-01-01 00:00:00.000Z", "2026-01-01T00:00:00.000"})
        EXPECT_FALSE(parseTime(bad)) << bad;
    const std::pair<const char*, std::string> decoded[] = {
        {"", ""}, {"TQ==", "M"}, {"TWE=", "Ma"}, {"TWFu", "Man"}, {"JVBERi0xLjQK", "%PDF-1.4\n"}};
    for (const auto& [text, bytes] : decoded) {
        EXPECT_TRUE(isBase64(text)) << text;
        EXPECT_EQ(decodeBase64(text), bytes) << text;
    }
    for (const char* bad : {"TQ=", "T===", "TQ==TQ==", "TW=u", "TWF\n"})
        EXPECT_FALSE(isBase64(bad)) << bad;
}

TEST(LabMessage, TheSchemasInDocsGiveTheSameVerdicts) {
    if (std::system("python3 -c 'import jsonschema' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-jsonschema is not installed";
    const auto dir =
        std::filesystem::temp_directory_path() / ("zta-lab-schema-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<const Case*> checked;
    Json list = Json::array();
    const auto all = cases();
    for (const Case& c : all) {
        if (c.parserOnly) continue;
        checked.push_back(&c);
        list.push_back({{"kind", c.kind}, {"payload", payloadOf(c)}});
    }
    std::ofstream(dir / "cases.json") << list.dump();
    const std::string command = std::string("python3 ") + ZTA_SOURCE_DIR +
                                "/tests/lab/validate_lab.py " + ZTA_SOURCE_DIR + "/docs/lab " +
                                (dir / "cases.json").string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> verdicts;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe)) verdicts.emplace_back(buf);
    EXPECT_EQ(::pclose(pipe), 0);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(verdicts.size(), checked.size());
    for (std::size_t i = 0; i < checked.size(); ++i)
        EXPECT_EQ(verdicts[i].rfind("ok", 0) == 0, checked[i]->ok)
            << checked[i]->what << ": the schema says " << verdicts[i];
}

}  // namespace
