// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the verification keeps from one batch to the next, in one small file of the user's
// configuration folder: the station's name (the protocols' numbers begin with it), the lab,
// the protocols' folder, the journal file and the bench's gas command. The station's setup dialog
// and journal window and zta-bus verify all read it; an empty field means the default.

#include <QString>

namespace zta::verify {

struct VerifySettings {
    QString station;  // empty: defaultStationName()
    QString lab;
    QString protocolFolder;  // empty: defaultProtocolFolder()
    QString journalPath;     // empty: defaultJournalPath()
    QString gasCommand;      // the bench's gas switch; empty: the operator applies the gas

    QString stationOrHost() const;
    QString protocolFolderOrDefault() const;
    QString journalOrDefault() const;
};

// The station's name begins the protocols' file names and names the station to the lab: letters,
// digits, '-' and '_', 1 to 32 of them. Empty when `name` keeps that rule, else why not.
inline constexpr int kMaxStationName = 32;
QString stationNameProblem(const QString& name);
// The host name with every character outside the rule made '-', cut to 32.
QString defaultStationName();
QString stationNameFrom(const QString& hostName);

// The user's configuration folder + "ZTA-K7/verification.json".
QString defaultSettingsPath();

// A missing file gives the defaults; a file that cannot be read or is not the settings gives
// them too, with *warning in the operator's words. A value of the wrong type is told the same
// way (file, key, what was expected) and sets *faulty: the settings are then not to be used as
// if it were the default.
VerifySettings readSettings(const QString& path, QString* warning, bool* faulty = nullptr);
// Through a file aside that replaces the old one only once complete. False with *error.
bool writeSettings(const QString& path, const VerifySettings& settings, QString* error);

}  // namespace zta::verify
