// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>

#include "verify/batch_run.h"

namespace zta::verify {
namespace {

// A settings file is a few hundred bytes; anything far larger is not one.
constexpr qint64 kReadLimit = 64 * 1024;

const char* const kFormat = "zta-k7 verification settings";

}  // namespace

QString VerifySettings::stationOrHost() const {
    return station.trimmed().isEmpty() ? QSysInfo::machineHostName() : station.trimmed();
}

QString VerifySettings::protocolFolderOrDefault() const {
    return protocolFolder.trimmed().isEmpty() ? defaultProtocolFolder() : protocolFolder.trimmed();
}

QString VerifySettings::journalOrDefault() const {
    return journalPath.trimmed().isEmpty() ? defaultJournalPath() : journalPath.trimmed();
}

QString defaultSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/ZTA-K7/verification.json");
}

VerifySettings readSettings(const QString& path, QString* warning) {
    VerifySettings s;
    if (!QFileInfo::exists(path)) return s;
    auto bad = [&](const QString& why) {
        *warning = QStringLiteral("Настройки поверки %1 не прочитаны (%2): взяты исходные.")
                       .arg(QDir::toNativeSeparators(path), why);
        return VerifySettings{};
    };
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return bad(QStringLiteral("файл не открывается"));
    const QByteArray bytes = f.read(kReadLimit + 1);
    if (bytes.size() > kReadLimit) return bad(QStringLiteral("файл слишком велик"));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    const QJsonObject o = doc.object();
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        o.value("format").toString() != QLatin1String(kFormat))
        return bad(QStringLiteral("это не файл настроек поверки"));
    s.station = o.value("station").toString();
    s.lab = o.value("lab").toString();
    s.protocolFolder = o.value("protocolFolder").toString();
    s.journalPath = o.value("journal").toString();
    s.gasCommand = o.value("gasCommand").toString();
    return s;
}

bool writeSettings(const QString& path, const VerifySettings& s, QString* error) {
    const QJsonObject o{{"format", QLatin1String(kFormat)},
                        {"station", s.station},
                        {"lab", s.lab},
                        {"protocolFolder", s.protocolFolder},
                        {"journal", s.journalPath},
                        {"gasCommand", s.gasCommand}};
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    const QByteArray bytes = QJsonDocument(o).toJson();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        *error = QStringLiteral("Настройки поверки не сохранены в %1: %2")
                     .arg(QDir::toNativeSeparators(path), f.errorString());
        return false;
    }
    return true;
}

}  // namespace zta::verify
