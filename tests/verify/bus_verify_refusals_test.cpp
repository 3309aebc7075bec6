// SPDX-License-Identifier: GPL-3.0-or-later
// zta-bus verify refuses before it touches a port what would put records in the wrong place:
// a station's name that leaves the protocols' folder, settings it cannot take as they are, and
// a plan that is not a file. Each refusal names what is wrong.
#include <gtest/gtest.h>
// Only where the build has zta-bus (it needs nlohmann-json).
#ifdef ZTA_BUS_PROGRAM

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace zta::verify {
namespace {

TEST(BusVerifyRefusals, WhatWouldMisplaceRecordsIsRefusedBeforeThePort) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plan = dir.filePath("plan.json");
    {
        QFile f(plan);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    const QString fifo = dir.filePath("plan.fifo");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        const char* name;
        QByteArray settings;  // empty: none
        QStringList args;
        int code;
        QString named;
    } cases[] = {
        {"a station's name with a path", {}, {"--station", "../x"}, 2, "../x"},
        {"a station's name too long", {}, {"--station", QString(33, 'a')}, 2, QString(33, 'a')},
        {"a saved name outside the rule",
         R"({"format": "zta-k7 verification settings", "station": "a/b"})",
         {},
         2,
         "a/b"},
        {"a saved value of the wrong type",
         R"({"format": "zta-k7 verification settings", "journal": 7})",
         {"--station", "ST"},
         2,
         "«journal»"},
        {"another name towards the lab",
         {},
         {"--station", "ST", "--lab", "mqtt://127.0.0.1:1", "--lab-site", "s", "--lab-station",
          "ST2"},
         2,
         "ST2"},
        {"a plan that is a FIFO", {}, {"--station", "ST", "--plan", fifo}, 1, fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir config;
        if (!c.settings.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(config.filePath("ZTA-K7")));
            QFile f(config.filePath("ZTA-K7/verification.json"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.settings);
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("XDG_DATA_HOME", config.path());
        p.setProcessEnvironment(env);
        QStringList args{"verify", "--port", "/nonexistent/port"};
        if (!c.args.contains("--plan")) args << "--plan" << plan;
        p.start(ZTA_BUS_PROGRAM, args + c.args);
        ASSERT_TRUE(p.waitForFinished(30000)) << "it read the FIFO or waited for the port";
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), c.code) << err.toStdString();
        EXPECT_TRUE(err.contains(c.named)) << err.toStdString();
    }
}

}  // namespace
}  // namespace zta::verify

#endif
