// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the verification keeps from one batch to the next, in one small file of the user's
// configuration folder: the station's name (the protocols' numbers begin with it), the lab,
// the protocols' folder, the journal file and the bench's gas command. The station's setup dialog
// and journal window and zta-bus verify all read it; an empty field means the default.

#include <QString>

namespace zta::verify {

struct VerifySettings {
    QString station;  // empty: the host name
    QString lab;
    QString protocolFolder;  // empty: defaultProtocolFolder()
    QString journalPath;     // empty: defaultJournalPath()
    QString gasCommand;      // the bench's gas switch; empty: the operator applies the gas

    QString stationOrHost() const;
    QString protocolFolderOrDefault() const;
    QString journalOrDefault() const;
};

// The user's configuration folder + "ZTA-K7/verification.json".
QString defaultSettingsPath();

// A missing file gives the defaults; a file that cannot be read or is not the settings gives
// them too, with *warning in the operator's words.
VerifySettings readSettings(const QString& path, QString* warning);
// Through a file aside that replaces the old one only once complete. False with *error.
bool writeSettings(const QString& path, const VerifySettings& settings, QString* error);

}  // namespace zta::verify
