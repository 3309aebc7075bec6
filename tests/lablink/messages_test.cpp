// SPDX-License-Identifier: GPL-3.0-or-later
// The lab messages: topic levels, acks, broker addresses and the password's file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>

#include "lablink/lab_client.h"
#include "lablink/lab_messages.h"
#include "lablink/lab_session.h"
#include "verify/settings.h"

namespace {

using namespace zta::lab;

TEST(LabMessages, TopicLevelsEncodeEverythingButTheSafeCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/ttyUSB0", "%2Fdev%2FttyUSB0"},
        {"tcp://h:4001", "tcp%3A%2F%2Fh%3A4001"},
        {"COM3", "COM3"},
        {"a.b_c-d", "a.b_c-d"},
        {"+#/ %", "%2B%23%2F%20%25"},
        {"Стенд", "%D0%A1%D1%82%D0%B5%D0%BD%D0%B4"},
    };
    for (const auto& [raw, level] : cases) EXPECT_EQ(topicLevel(raw), level) << raw;
    EXPECT_EQ(topicOf({"lab 1", "st"}, std::nullopt, "audit"), "zta/lab%201/st/_/audit");
    EXPECT_EQ(topicOf({"l", "s"}, std::string("/dev/ttyS0"), "reading"),
              "zta/l/s/%2Fdev%2FttyS0/reading");
}

TEST(LabMessages, IdsAndTimesHaveTheAgreedForm) {
    // Not std::regex: GCC 12's sanitizer build warns inside it.
    const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    const std::string a = newId(), b = newId();
    EXPECT_TRUE(uuid.match(QString::fromStdString(a)).hasMatch()) << a;
    EXPECT_NE(a, b);
    const auto t = Clock::time_point(std::chrono::milliseconds(1796913089123LL));
    EXPECT_EQ(isoTime(t), "2026-12-10T14:31:29.123Z");
    EXPECT_EQ(isoTime(Clock::time_point(std::chrono::milliseconds(5))), "1970-01-01T00:00:00.005Z");
}

TEST(LabMessages, AcksGiveTheirIdsAndNothingElseDoes) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {R"({"schema":1,"ids":["a","b"]})", {"a", "b"}},
        {R"({"schema":1,"ids":["a",7,null,"c"],"extra":true})", {"a", "c"}},
        {R"({"schema":2,"ids":["a"]})", {}},
        {R"({"schema":"1","ids":["a"]})", {}},
        {R"({"ids":["a"]})", {}},
        {R"({"schema":1,"ids":"a"})", {}},
        {R"([1,2])", {}},
        {"not json", {}},
        {"", {}},
    };
    for (const auto& [payload, ids] : cases) EXPECT_EQ(ackIds(payload), ids) << payload;
}

TEST(LabMessages, BrokerAddresses) {
    struct Case {
        const char* url;
        bool valid;
        const char* host;
        int port;
        bool tls;
    };
    const Case cases[] = {
        {"mqtt://broker", true, "broker", 1883, false},
        {"mqtt://broker:1884", true, "broker", 1884, false},
        {"mqtts://10.0.0.5", true, "10.0.0.5", 8883, true},
        {"mqtts://[::1]:9000/", true, "::1", 9000, true},
        {"http://broker", false, "", 0, false},
        {"mqtt://", false, "", 0, false},
        {"mqtt://broker:", false, "", 0, false},
        {"mqtt://broker:70000", false, "", 0, false},
        {"mqtt://broker:12x", false, "", 0, false},
        {"mqtt://user@broker", false, "", 0, false},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto a = parseBrokerUrl(c.url, &error);
        ASSERT_EQ(a.has_value(), c.valid) << c.url;
        if (!a) {
            EXPECT_NE(error.find(c.url), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->tls, c.tls);
    }
}

TEST(LabMessages, APasswordFileOthersCanReadIsRefused) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("password").toStdString();
    std::ofstream(path) << "s3cret\n";
    std::optional<std::string> password;
    std::string error;
    ::chmod(path.c_str(), 0644);
    EXPECT_FALSE(readPassword(path, password, &error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos);
    EXPECT_FALSE(password);
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(readPassword(path, password, &error)) << error;
    EXPECT_EQ(password, "s3cret");
    EXPECT_FALSE(readPassword(path + ".missing", password, &error));

    ::setenv("ZTA_LAB_PASSWORD", "from-env", 1);
    ASSERT_TRUE(readPassword("", password, &error));
    EXPECT_EQ(password, "from-env");
    ::unsetenv("ZTA_LAB_PASSWORD");
    ASSERT_TRUE(readPassword("", password, &error));
    EXPECT_FALSE(password);
}

// The station's name that numbers the protocols names the station to the lab as well.
TEST(LabOptions, TheStationsNameIsTheVerificationsOwnUnlessGiven) {
    QTemporaryDir dir;
    const char* before = std::getenv("XDG_CONFIG_HOME");
    const std::string kept = before ? before : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit().constData(), 1);
    LabOptions o;
    o.url = "mqtt://127.0.0.1";
    o.site = "lab";
    o.outbox = dir.filePath("outbox.sqlite").toStdString();
    std::string error;
    auto setup = labSetup(o, &error);
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(setup->client.origin.station,
              zta::verify::stationNameFrom(QSysInfo::machineHostName()).toStdString());

    zta::verify::VerifySettings settings;
    settings.station = "ГК-1";
    QString why;
    ASSERT_TRUE(zta::verify::writeSettings(zta::verify::defaultSettingsPath(), settings, &why))
        << why.toStdString();
    setup = labSetup(o, &error);
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(setup->client.origin.station, "ГК-1");
    o.station = "bench-4";
    setup = labSetup(o, &error);
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(setup->client.origin.station, "bench-4");
    if (before)
        ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
