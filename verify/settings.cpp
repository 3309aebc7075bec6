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
#include "verify/texts.h"

namespace zta::verify {
namespace {

// A settings file is a few hundred bytes; anything far larger is not one.
constexpr qint64 kReadLimit = 64 * 1024;

const char* const kFormat = "zta-k7 verification settings";

QString typeName(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Bool:
            return QStringLiteral("логическое значение");
        case QJsonValue::Double:
            return QStringLiteral("число");
        case QJsonValue::Array:
            return QStringLiteral("массив");
        case QJsonValue::Object:
            return QStringLiteral("объект");
        default:
            return QStringLiteral("другое значение");
    }
}

}  // namespace

QString VerifySettings::stationOrHost() const {
    return station.trimmed().isEmpty() ? defaultStationName() : station.trimmed();
}

QString stationNameProblem(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("Имя рабочего места не задано");
    bool letters = name.size() <= kMaxStationName;
    for (const QChar c : name)
        letters =
            letters && (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'));
    if (letters) return {};
    return QStringLiteral(
               "Имя рабочего места «%1» не подходит: только буквы, цифры, «-» и «_», "
               "от 1 до %2 знаков (оно начинает имена файлов протоколов)")
        .arg(name.left(64))
        .arg(kMaxStationName);
}

QString stationNameFrom(const QString& hostName) {
    QString name;
    for (const QChar c : hostName)
        name += c.isLetterOrNumber() || c == QLatin1Char('_') ? c : QLatin1Char('-');
    name.truncate(kMaxStationName);
    return name.isEmpty() ? QStringLiteral("ZTA-K7") : name;
}

QString defaultStationName() { return stationNameFrom(QSysInfo::machineHostName()); }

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

VerifySettings readSettings(const QString& path, QString* warning, bool* faulty) {
    VerifySettings s;
    if (faulty) *faulty = false;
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
    const struct {
        const char* key;
        QString VerifySettings::*field;
        const char* what;
    } fields[] = {
        {"station", &VerifySettings::station, "имя рабочего места"},
        {"lab", &VerifySettings::lab, "название лаборатории"},
        {"protocolFolder", &VerifySettings::protocolFolder, "путь к папке протоколов"},
        {"journal", &VerifySettings::journalPath, "путь к файлу журнала"},
        {"gasCommand", &VerifySettings::gasCommand, "команда подачи газа"},
    };
    for (const auto& f : fields) {
        const QJsonValue v = o.value(QLatin1String(f.key));
        if (v.isUndefined() || v.isNull()) continue;
        if (!v.isString()) {
            if (faulty) *faulty = true;
            *warning = QStringLiteral(
                           "Настройки поверки %1: значение «%2» должно быть строкой "
                           "(%3), а в файле %4. Исправьте файл или сохраните "
                           "настройки заново.")
                           .arg(QDir::toNativeSeparators(path), QLatin1String(f.key),
                                QString::fromUtf8(f.what), typeName(v));
            return VerifySettings{};
        }
        s.*f.field = v.toString();
    }
    // The lab's name is printed on every protocol.
    if (const QString problem = textProblem(QStringLiteral("«lab»"), s.lab); !problem.isEmpty()) {
        if (faulty) *faulty = true;
        *warning = QStringLiteral("Настройки поверки %1: %2.")
                       .arg(QDir::toNativeSeparators(path), problem);
        return VerifySettings{};
    }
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
