// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include "verify/batch_run.h"

namespace zta::verify {
namespace {

TEST(VerifySettings, WrittenAndReadBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cfg/ZTA-K7/verification.json");  // folders made
    const VerifySettings written{"ST-2", "Лаборатория «Газ»", "/srv/протоколы", "/srv/j.sqlite",
                                 "valve \"$ZTA_POINT\""};
    QString why;
    ASSERT_TRUE(writeSettings(path, written, &why)) << why.toStdString();
    QString warning;
    const VerifySettings read = readSettings(path, &warning);
    EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
    EXPECT_EQ(read.station, written.station);
    EXPECT_EQ(read.lab, written.lab);
    EXPECT_EQ(read.protocolFolder, written.protocolFolder);
    EXPECT_EQ(read.journalPath, written.journalPath);
    EXPECT_EQ(read.gasCommand, written.gasCommand);
    EXPECT_EQ(read.journalOrDefault(), "/srv/j.sqlite");

    EXPECT_FALSE(writeSettings(dir.filePath("cfg/ZTA-K7/verification.json/x"), written, &why));
    EXPECT_TRUE(why.startsWith("Настройки поверки не сохранены в ")) << why.toStdString();
}

// The station's name goes into file names: what may be in it, and the host name made to fit.
TEST(VerifySettings, StationNamesKeepTheRule) {
    for (const char* good :
         {"ST", "ST-2", "bench_4", "Стенд-1", "abcdefghijabcdefghijabcdefghijab"})
        EXPECT_TRUE(stationNameProblem(QString::fromUtf8(good)).isEmpty()) << good;
    for (const char* bad : {"", "../x", "a/b", "a\\b", "ST 1", "ST.1", "a\u202eb", "x\ty",
                            "abcdefghijabcdefghijabcdefghijabc"})
        EXPECT_FALSE(stationNameProblem(QString::fromUtf8(bad)).isEmpty()) << bad;
    const struct {
        const char* host;
        const char* name;
    } hosts[] = {{"bench.lab.local", "bench-lab-local"},
                 {"", "ZTA-K7"},
                 {"a b/c", "a-b-c"},
                 {"0123456789012345678901234567890123456789", "01234567890123456789012345678901"}};
    for (const auto& h : hosts) {
        EXPECT_EQ(stationNameFrom(h.host), h.name) << h.host;
        EXPECT_TRUE(stationNameProblem(stationNameFrom(h.host)).isEmpty()) << h.host;
    }
}

TEST(VerifySettings, EmptyFieldsMeanTheDefaults) {
    const VerifySettings none;
    EXPECT_EQ(none.stationOrHost(), stationNameFrom(QSysInfo::machineHostName()));
    EXPECT_EQ(none.journalOrDefault(), defaultJournalPath());
    EXPECT_EQ(none.protocolFolderOrDefault(), defaultProtocolFolder());
    const VerifySettings blank{"  ", "", " ", " ", ""};
    EXPECT_EQ(blank.stationOrHost(), stationNameFrom(QSysInfo::machineHostName()));
    EXPECT_EQ(blank.journalOrDefault(), defaultJournalPath());
}

// Whatever the file holds, the defaults come back whole, and a file that is there but is no
// settings file is told.
TEST(VerifySettings, AnUnreadableFileGivesTheDefaultsAndSaysSo) {
    const struct {
        const char* name;
        const char* content;  // nullptr: no file; "/": a folder
        bool warned;
    } cases[] = {
        {"missing", nullptr, false},
        {"a folder", "/", true},
        {"not JSON", "station=ST", true},
        {"another JSON", R"({"format": "zta-k7 bench", "station": "X"})", true},
        {"an array", R"([1, 2])", true},
        {"cut short", R"({"format": "zta-k7 verification settings", "station": "X)", true},
        {"a number for a path", R"({"format": "zta-k7 verification settings", "journal": 7})",
         true},
        {"a list for the name", R"({"format": "zta-k7 verification settings", "station": ["X"]})",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("verification.json");
        if (c.content && QByteArray(c.content) == "/") {
            ASSERT_TRUE(QDir().mkpath(path));
        } else if (c.content) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        QString warning;
        const VerifySettings s = readSettings(path, &warning);
        EXPECT_TRUE(s.station.isEmpty() && s.lab.isEmpty() && s.journalPath.isEmpty() &&
                    s.protocolFolder.isEmpty());
        EXPECT_EQ(!warning.isEmpty(), c.warned) << warning.toStdString();
        if (c.warned) {
            EXPECT_TRUE(warning.contains(QDir::toNativeSeparators(path)));
        }
        // A value of the wrong type is named with its key, and the settings are not to be used.
        bool faulty = false;
        readSettings(path, &warning, &faulty);
        EXPECT_EQ(faulty, QString(c.name).startsWith("a ") && QString(c.name) != "a folder");
        if (faulty) {
            EXPECT_TRUE(warning.contains("«journal»") || warning.contains("«station»"))
                << warning.toStdString();
        }
    }
}

}  // namespace
}  // namespace zta::verify
