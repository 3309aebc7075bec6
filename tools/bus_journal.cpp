// SPDX-License-Identifier: GPL-3.0-or-later
// zta-bus journal: the verification journal from a shell. It is opened to read only, so a look
// at it (or a lab's check of another bench's copy) changes nothing in the file.
#include <unistd.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <cstdio>
#include <map>
#include <string>

#include "core/gas_table.h"
#include "tools/bus_commands.h"
#include "tools/bus_common.h"
#include "verify/journal.h"
#include "verify/protocol.h"
#include "verify/records_json.h"
#include "verify/settings.h"

namespace zta::bus {
namespace {

namespace v = zta::verify;

// A protocol handed out is a PDF of some hundred kilobytes; this is far above any.
constexpr qint64 kMaxProtocolBytes = 64 * 1024 * 1024;

struct JournalOptions {
    QString journal;
    QString verb;
    QString argument;  // method NAME, export NUMBER
    bool json = false;
    std::optional<int> version;
    std::optional<int> factory;
    QDate from, to;
    std::optional<bool> pass;
    bool adjusted = false;
    std::optional<int> dueWithin;
    QString out;
    QString anchor, against;
};

void say(const QString& text) { std::fprintf(stderr, "zta-bus: %s\n", qPrintable(text)); }
void print(const QString& text) { std::fputs(text.toUtf8().constData(), stdout); }

bool parseJournalOptions(int argc, char** argv, JournalOptions& o, QString& error) {
    // Which options each verb takes; --journal goes with any.
    static const std::map<QString, QStringList> takes = {
        {"methods", {"--json"}},
        {"method", {"--version"}},
        {"cylinders", {"--json"}},
        {"protocols",
         {"--factory", "--from", "--to", "--verdict", "--adjusted", "--due-within", "--json"}},
        {"export", {"--out"}},
        {"check", {"--anchor", "--against"}},
    };
    QStringList seen;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (!arg.startsWith("--")) {
            if (o.verb.isEmpty()) {
                if (!takes.count(arg)) {
                    error = QStringLiteral("journal has no command '%1'").arg(arg);
                    return false;
                }
                o.verb = arg;
            } else if (o.argument.isEmpty() && (o.verb == "method" || o.verb == "export")) {
                o.argument = arg;
            } else {
                error = QStringLiteral("unexpected argument %1").arg(arg);
                return false;
            }
            continue;
        }
        if (seen.contains(arg)) {
            error = QStringLiteral("%1 is given twice").arg(arg);
            return false;
        }
        seen << arg;
        const bool flag = arg == "--json" || arg == "--adjusted";
        if (!flag && arg != "--journal" && o.verb.isEmpty()) {
            error = QStringLiteral("%1 goes after the journal's command").arg(arg);
            return false;
        }
        if (arg != "--journal" && (o.verb.isEmpty() || !takes.at(o.verb).contains(arg))) {
            error = o.verb.isEmpty()
                        ? QStringLiteral("%1 goes after the journal's command").arg(arg)
                        : QStringLiteral("journal %1 does not take %2").arg(o.verb, arg);
            return false;
        }
        if (flag) {
            (arg == "--json" ? o.json : o.adjusted) = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = QStringLiteral("option %1 needs a value").arg(arg);
            return false;
        }
        const QString value = QString::fromLocal8Bit(argv[++i]);
        long n = 0;
        auto number = [&](long lo, long hi, std::optional<int>& into) {
            if (!parseInt(value.toStdString(), lo, hi, n)) {
                error = QStringLiteral("%1 takes a whole number from %2 to %3")
                            .arg(arg)
                            .arg(lo)
                            .arg(hi);
                return false;
            }
            into = int(n);
            return true;
        };
        auto date = [&](QDate& into) {
            into = QDate::fromString(value, Qt::ISODate);
            if (!into.isValid() || value.size() != 10) {
                error = QStringLiteral("%1 takes a date YYYY-MM-DD").arg(arg);
                return false;
            }
            return true;
        };
        bool ok = true;
        if (arg == "--journal") {
            o.journal = value;
        } else if (arg == "--version") {
            ok = number(1, 1000000, o.version);
        } else if (arg == "--factory") {
            ok = number(0, 2147483647, o.factory);
        } else if (arg == "--due-within") {
            ok = number(0, 36500, o.dueWithin);
        } else if (arg == "--from") {
            ok = date(o.from);
        } else if (arg == "--to") {
            ok = date(o.to);
        } else if (arg == "--verdict") {
            if (value != QStringLiteral("годен") && value != QStringLiteral("не годен")) {
                error = QStringLiteral("--verdict takes годен or \"не годен\"");
                return false;
            }
            o.pass = value == QStringLiteral("годен");
        } else if (arg == "--out") {
            o.out = value;
        } else if (arg == "--anchor") {
            o.anchor = value;
        } else if (arg == "--against") {
            o.against = value;
        }
        if (!ok) return false;
        if (value.isEmpty()) {
            error = QStringLiteral("%1 needs a value").arg(arg);
            return false;
        }
    }
    if (o.verb.isEmpty()) {
        error = "journal needs a command: methods, method, cylinders, protocols, export, check";
        return false;
    }
    if ((o.verb == "method" || o.verb == "export") && o.argument.isEmpty()) {
        error = o.verb == "method" ? "journal method needs the method's NAME"
                                   : "journal export needs the protocol's NUMBER";
        return false;
    }
    if (!o.anchor.isEmpty() && !o.against.isEmpty()) {
        error = "journal check takes --anchor or --against, not both";
        return false;
    }
    if (!o.anchor.isEmpty() &&
        !QRegularExpression("^[0-9a-fA-F]{16,64}$").match(o.anchor).hasMatch()) {
        error = "--anchor takes the hash's hex digits: the 16 on a protocol, or all 64";
        return false;
    }
    return true;
}

QString gasName(int code) {
    const GasInfo* gas = gasByCode(code);
    return gas ? QString::fromUtf8(gas->name) : QString::number(code);
}

QString jsonText(const QJsonDocument& doc) {
    return QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
}

int listMethods(const v::Journal& journal, bool json) {
    // By name, in the order first stored; the latest version's gas and range.
    std::vector<QString> order;
    std::map<QString, std::vector<v::Method>> byName;
    for (const v::Method& m : journal.methods()) {
        const QString name = QString::fromStdString(m.name);
        if (!byName.count(name)) order.push_back(name);
        byName[name].push_back(m);
    }
    QJsonArray all;
    for (const QString& name : order) {
        const auto& versions = byName[name];
        const v::Method& latest = versions.back();
        QJsonArray numbers;
        QStringList texts;
        for (const v::Method& m : versions) {
            numbers.append(m.version);
            texts << QString::number(m.version);
        }
        if (json) {
            all.append(QJsonObject{{"name", name},
                                   {"versions", numbers},
                                   {"gas", gasName(latest.gasCode)},
                                   {"gasCode", latest.gasCode},
                                   {"range", latest.range},
                                   {"unit", v::unitKey(latest.rangeUnit)}});
        } else {
            // One call: a name with "%1" in it stays as it is.
            print(QStringLiteral("%1\tверсии %2\t%3\t0–%4 %5\n")
                      .arg(name, texts.join(", "), gasName(latest.gasCode),
                           QString::number(latest.range),
                           QString::fromUtf8(v::unitText(latest.rangeUnit))));
        }
    }
    if (json) print(jsonText(QJsonDocument(all)));
    return kOk;
}

int showMethod(const v::Journal& journal, const JournalOptions& o) {
    std::optional<v::Method> found;
    for (const v::Method& m : journal.methods())
        if (QString::fromStdString(m.name) == o.argument &&
            (o.version ? m.version == *o.version : !found || m.version > found->version))
            found = m;
    if (!found) {
        say(o.version ? QStringLiteral("методики «%1» версии %2 в журнале нет")
                            .arg(o.argument)
                            .arg(*o.version)
                      : QStringLiteral("методики «%1» в журнале нет").arg(o.argument));
        return kFailure;
    }
    print(jsonText(QJsonDocument(v::toJson(*found))));
    return kOk;
}

int listCylinders(const v::Journal& journal, bool json) {
    QJsonArray all;
    for (const auto& [number, c] : journal.cylinders()) {
        if (json) {
            QJsonObject o = v::toJson(c);
            o.insert("journalNumber", double(number));
            all.append(o);
            continue;
        }
        print(QStringLiteral("%1\tбаллон %2\t%3\t%4 %5\tпаспорт %6\tгоден до %7\n")
                  .arg(QString::number(number), QString::fromStdString(c.number),
                       gasName(c.gasCode), QString::number(c.certified),
                       QString::fromUtf8(v::unitText(c.unit)),
                       QString::fromStdString(c.certificate),
                       QString::fromStdString(v::dateText(c.expires))));
    }
    if (json) print(jsonText(QJsonDocument(all)));
    return kOk;
}

int listProtocols(const v::Journal& journal, const JournalOptions& o) {
    v::Journal::Filter filter;
    filter.factoryNumber = o.factory;
    if (o.from.isValid()) filter.from = o.from.toString(Qt::ISODate);
    if (o.to.isValid()) filter.to = o.to.toString(Qt::ISODate);
    filter.pass = o.pass;
    filter.adjustedOnly = o.adjusted;
    filter.dueWithinDays = o.dueWithin;
    std::map<qint64, std::optional<v::ProcedureStart>> starts;
    QJsonArray all;
    for (const v::StoredProtocol& p : journal.protocols(filter)) {
        auto it = starts.find(p.procedure);
        if (it == starts.end())
            it = starts.emplace(p.procedure, journal.procedureStart(p.procedure)).first;
        const auto& start = it->second;
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(p.writtenMs);
        const QString verdict = p.pass ? QStringLiteral("годен") : QStringLiteral("не годен");
        if (o.json) {
            all.append(QJsonObject{
                {"number", p.number},
                {"date", when.date().toString(Qt::ISODate)},
                {"time", when.toString(Qt::ISODateWithMs)},
                {"factoryNumber", p.factoryNumber},
                {"address", p.networkNumber >= 0 ? QJsonValue(p.networkNumber) : QJsonValue()},
                {"verdict", verdict},
                {"adjusted", p.adjusted},
                {"dueDate",
                 p.dueDate.isValid() ? QJsonValue(p.dueDate.toString(Qt::ISODate)) : QJsonValue()},
                {"method", start ? QJsonValue(start->methodName) : QJsonValue()},
                {"methodVersion", start ? QJsonValue(start->methodVersion) : QJsonValue()},
                {"operator", start ? QJsonValue(start->conditions.operatorName) : QJsonValue()},
                {"station", start ? QJsonValue(start->station) : QJsonValue()},
                {"procedure", double(p.procedure)},
                {"chainHash", p.chainHash.isEmpty() ? QJsonValue() : QJsonValue(p.chainHash)}});
            continue;
        }
        print(
            QStringLiteral("%1\t%2\tзав. № %3\tсет. № %4\t%5%6%7\t%8\t%9\n")
                .arg(p.number, when.toString("yyyy-MM-dd HH:mm"), QString::number(p.factoryNumber),
                     p.networkNumber >= 0 ? QString::number(p.networkNumber) : QStringLiteral("-"),
                     verdict, p.adjusted ? QStringLiteral(" (после регулировки)") : QString(),
                     p.dueDate.isValid() ? QStringLiteral(", до ") + p.dueDate.toString(Qt::ISODate)
                                         : QString(),
                     start ? QStringLiteral("%1 в. %2")
                                 .arg(start->methodName, QString::number(start->methodVersion))
                           : QString(),
                     start ? start->conditions.operatorName : QString()));
    }
    if (o.json) print(jsonText(QJsonDocument(all)));
    return kOk;
}

int exportProtocol(const v::Journal& journal, const JournalOptions& o) {
    v::Journal::Filter filter;
    filter.number = o.argument;
    const auto found = journal.protocols(filter);
    if (found.empty()) {
        say(QStringLiteral("протокола %1 в журнале нет").arg(o.argument));
        return kFailure;
    }
    if (found.size() > 1)
        say(QStringLiteral("протоколов с номером %1 в журнале %2: выдан первый (запись %3)")
                .arg(o.argument)
                .arg(found.size())
                .arg(found.front().id));
    const QByteArray pdf = journal.protocolPdf(found.front().id);
    if (o.out.isEmpty()) {
        if (isatty(STDOUT_FILENO)) {
            say("PDF не выводится на терминал: перенаправьте вывод в файл или дайте --out FILE");
            return kUsage;
        }
        if (std::fwrite(pdf.constData(), 1, std::size_t(pdf.size()), stdout) !=
                std::size_t(pdf.size()) ||
            std::fflush(stdout) != 0) {
            say("протокол не выведен: ошибка записи");
            return kFailure;
        }
        return kOk;
    }
    QFile file(o.out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        say(file.exists()
                ? QStringLiteral("файл %1 уже есть: протокол не записан поверх").arg(o.out)
                : QStringLiteral("%1: %2").arg(o.out, file.errorString()));
        return kFailure;
    }
    if (file.write(pdf) != pdf.size() || !file.flush()) {
        const QString why = file.errorString();
        file.close();
        file.remove();
        say(QStringLiteral("протокол не записан в %1: %2").arg(o.out, why));
        return kFailure;
    }
    file.close();
    return kOk;
}

int checkJournal(const v::Journal& journal, const JournalOptions& o) {
    QString anchor = o.anchor.toLower();
    if (!o.against.isEmpty()) {
        const QFileInfo info(o.against);
        QFile f(o.against);
        if (!info.isFile() || info.size() > kMaxProtocolBytes || !f.open(QIODevice::ReadOnly)) {
            say(QStringLiteral("протокол %1 не прочитан: %2")
                    .arg(o.against, !info.exists() ? QStringLiteral("файла нет")
                                    : !info.isFile() ? QStringLiteral("это не обычный файл")
                                    : info.size() > kMaxProtocolBytes
                                        ? QStringLiteral("файл слишком велик")
                                        : f.errorString()));
            return kFailure;
        }
        anchor = v::chainHashOf(f.readAll());
        if (anchor.isEmpty()) {
            say(QStringLiteral("в %1 нет хеша цепочки журнала: это не протокол этой программы, "
                               "или он выдан до того, как хеш стал печататься")
                    .arg(o.against));
            return kFailure;
        }
    }
    const std::vector<v::ChangedRow> changed = journal.check();
    print(QStringLiteral("голова цепочки: %1\n").arg(journal.headHash()));
    for (const v::ChangedRow& r : changed) print(r.reason + '\n');
    bool anchored = true;
    if (!anchor.isEmpty()) {
        const v::AnchorCheck a = journal.findAnchor(anchor);
        anchored = a.found;
        print(a.found ? QStringLiteral("цепочка до протокола (%1) та же, что выдана: запись %2\n")
                            .arg(anchor)
                            .arg(a.row)
                      : QStringLiteral("цепочка до протокола (%1) не та, что выдана: журнал "
                                       "переписан до него\n")
                            .arg(anchor));
    }
    if (changed.empty() && anchored) {
        print(QStringLiteral("журнал цел\n"));
        return kOk;
    }
    return kJournalChanged;
}

}  // namespace

int journal(int argc, char** argv) {
    JournalOptions o;
    QString error;
    if (!parseJournalOptions(argc, argv, o, error)) {
        say(error);
        return kUsage;
    }
    int qtArgc = 1;
    char name[] = "zta-bus";
    char* qtArgv[] = {name, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    if (o.journal.isEmpty()) {
        QString warning;
        bool faulty = false;
        const v::VerifySettings settings =
            v::readSettings(v::defaultSettingsPath(), &warning, &faulty);
        if (faulty) return say(warning), kUsage;
        if (!warning.isEmpty()) say(warning);
        o.journal = settings.journalOrDefault();
    }
    if (!QFileInfo(o.journal).isFile()) {
        say(QStringLiteral("журнал %1: %2")
                .arg(o.journal, QFileInfo::exists(o.journal) ? QStringLiteral("это не файл")
                                                             : QStringLiteral("файла нет")));
        return QFileInfo::exists(o.journal) ? kNotJournal : kFailure;
    }
    v::Journal journal;
    if (!journal.openToRead(o.journal, &error)) {
        say(error);
        return kNotJournal;
    }
    if (o.verb == "methods") return listMethods(journal, o.json);
    if (o.verb == "method") return showMethod(journal, o);
    if (o.verb == "cylinders") return listCylinders(journal, o.json);
    if (o.verb == "protocols") return listProtocols(journal, o);
    if (o.verb == "export") return exportProtocol(journal, o);
    return checkJournal(journal, o);
}

}  // namespace zta::bus

int runJournal(int argc, char** argv) { return zta::bus::journal(argc, argv); }
