// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/plan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "verify/records_json.h"
#include "verify/texts.h"

namespace zta::verify {

namespace {

bool refuse(QString* error, const QString& text) {
    *error = "План: " + text;
    return false;
}

bool text(const QJsonObject& o, const char* key, bool required, QString* out, QString* error) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() && !required) return true;
    if (!v.isString() || (required && v.toString().trimmed().isEmpty()))
        return refuse(error, QStringLiteral("поле \"%1\": нужна непустая строка").arg(key));
    const QString problem = textProblem(QStringLiteral("поле \"%1\"").arg(key), v.toString());
    if (!problem.isEmpty()) return refuse(error, problem);
    *out = v.toString();
    return true;
}

bool wholeNumber(const QJsonValue& v, double lo, double hi, double* out) {
    const double d = v.toDouble(NAN);
    if (!v.isDouble() || d != std::floor(d) || d < lo || d > hi) return false;
    *out = d;
    return true;
}

// Reads the plan's method keys one by one; the first wrong one is named.
class MethodKeys {
  public:
    MethodKeys(const QJsonObject& o, QString* error) : o_(o), error_(error) {}
    bool ok() const { return ok_; }
    bool fail(const QString& key, const QString& wanted) {
        if (ok_)
            *error_ = QStringLiteral("поле \"method\": поле \"%1\": нужно %2").arg(key, wanted);
        ok_ = false;
        return false;
    }
    void number(const char* key, double lo, double hi, double* out) {
        const QJsonValue v = o_.value(key);
        if (v.isUndefined()) return;
        const double d = v.toDouble(NAN);
        if (!v.isDouble() || !std::isfinite(d) || d < lo || d > hi)
            fail(key, QStringLiteral("число от %1 до %2").arg(lo).arg(hi));
        else
            *out = d;
    }
    void integer(const char* key, int lo, int hi, int* out) {
        double d = *out;
        const QJsonValue v = o_.value(key);
        if (v.isUndefined()) return;
        if (!wholeNumber(v, lo, hi, &d))
            fail(key, QStringLiteral("целое от %1 до %2").arg(lo).arg(hi));
        else
            *out = int(d);
    }
    void boolean(const char* key, bool* out) {
        const QJsonValue v = o_.value(key);
        if (v.isUndefined()) return;
        if (!v.isBool())
            fail(key, "true или false");
        else
            *out = v.toBool();
    }

  private:
    const QJsonObject& o_;
    QString* error_;
    bool ok_ = true;
};

}  // namespace

const char* adjustmentKey(Adjustment a) {
    switch (a) {
        case Adjustment::None:
            return "none";
        case Adjustment::Zero:
            return "zero";
        case Adjustment::SpanMiddle:
            return "middle";
        case Adjustment::SpanHigh:
            return "high";
    }
    return "none";
}

std::optional<Method> methodFromPlanJson(const QJsonObject& o, QString* error) {
    static const QSet<QString> known = {"name",
                                        "gas",
                                        "range",
                                        "unit",
                                        "points",
                                        "t90Limit",
                                        "t90Point",
                                        "warmup",
                                        "settle",
                                        "settleTimeout",
                                        "average",
                                        "thresholds",
                                        "thresholdTolerance",
                                        "adjustment",
                                        "interval",
                                        "decision"};
    MethodKeys k(o, error);
    for (const QString& key : o.keys())
        if (!known.contains(key)) {
            k.fail(key, "одно из известных полей методики (это поле неизвестно)");
            return std::nullopt;
        }
    const QJsonValue name = o.value("name");
    if (!name.isString() || name.toString().trimmed().isEmpty()) {
        k.fail("name", "непустая строка");
        return std::nullopt;
    }
    int gas = 0;
    if (!o.contains("gas")) {
        k.fail("gas", "код газа 1-8");
        return std::nullopt;
    }
    k.integer("gas", 1, 8, &gas);
    if (!k.ok()) return std::nullopt;
    Unit unit = Unit::Lel;
    if (o.contains("unit")) {
        const auto u = unitFromKey(o.value("unit").toString());
        if (!u) return k.fail("unit", "\"lel\" или \"vol\""), std::nullopt;
        unit = *u;
    }
    double range = 100.0;
    k.number("range", 1e-6, 1e6, &range);
    Method m = defaultMethod(name.toString().toStdString(), gas, range, unit);
    if (o.contains("points")) {
        const QJsonValue points = o.value("points");
        if (!points.isArray() || points.toArray().isEmpty() || points.toArray().size() > 20)
            return k.fail("points", "массив от 1 до 20 точек"), std::nullopt;
        m.points.clear();
        int index = 0;
        for (const QJsonValue& v : points.toArray()) {
            const QString where = QStringLiteral("points\"[%1]: поле \"").arg(index);
            const MethodPoint fallback = index < int(defaultPoints().size())
                                             ? defaultPoints()[size_t(index)]
                                             : MethodPoint{};
            ++index;
            if (!v.isObject())
                return k.fail(where.left(where.indexOf('"')), "объект"), std::nullopt;
            const QJsonObject po = v.toObject();
            for (const QString& key : po.keys())
                if (key != "nominal" && key != "spread" && key != "limit" && key != "adjust")
                    return k.fail(where + key, "nominal, spread, limit или adjust"), std::nullopt;
            MethodKeys pk(po, error);
            MethodPoint p = fallback;
            if (!po.contains("nominal")) return k.fail(where + "nominal", "число"), std::nullopt;
            pk.number("nominal", 0, 100, &p.nominalPercent);
            if (!pk.ok()) return k.fail(where + "nominal", "число от 0 до 100"), std::nullopt;
            if (!po.contains("spread")) {
                p.spreadLowPercent = p.spreadHighPercent = p.nominalPercent;
                if (index <= int(defaultPoints().size()) &&
                    fallback.nominalPercent == p.nominalPercent) {
                    p.spreadLowPercent = fallback.spreadLowPercent;
                    p.spreadHighPercent = fallback.spreadHighPercent;
                }
            } else {
                const QJsonArray spread = po.value("spread").toArray();
                if (!po.value("spread").isArray() || spread.size() != 2 || !spread[0].isDouble() ||
                    !spread[1].isDouble())
                    return k.fail(where + "spread", "[нижняя, верхняя] в % диапазона"),
                           std::nullopt;
                p.spreadLowPercent = spread[0].toDouble();
                p.spreadHighPercent = spread[1].toDouble();
            }
            const QJsonValue limit = po.value("limit");
            if (limit.isDouble()) {
                p.limit = {false, limit.toDouble()};
            } else if (limit.isObject() && limit.toObject().size() == 1 &&
                       limit.toObject().value("relative").isDouble()) {
                p.limit = {true, limit.toObject().value("relative").toDouble()};
            } else if (!limit.isUndefined()) {
                return k.fail(where + "limit", "число (%НКПР) или {\"relative\": процент}"),
                       std::nullopt;
            }
            const QJsonValue adjust = po.value("adjust");
            if (!adjust.isUndefined()) {
                bool found = false;
                for (Adjustment a : {Adjustment::None, Adjustment::Zero, Adjustment::SpanMiddle,
                                     Adjustment::SpanHigh})
                    if (adjust.toString() == adjustmentKey(a)) {
                        p.adjustment = a;
                        found = true;
                    }
                if (!found)
                    return k.fail(where + "adjust", "none, zero, middle или high"), std::nullopt;
            } else if (!po.contains("adjust") && fallback.nominalPercent != p.nominalPercent) {
                p.adjustment = Adjustment::None;
            }
            m.points.push_back(p);
        }
    }
    k.number("t90Limit", 0, 3600, &m.t90LimitS);
    int t90Point = m.t90Point + 1;
    k.integer("t90Point", 1, 20, &t90Point);
    m.t90Point = t90Point - 1;
    k.number("warmup", 0, 24 * 3600, &m.warmupS);
    if (o.contains("settle")) {
        const QJsonObject settle = o.value("settle").toObject();
        const QStringList keys = settle.keys();
        if (!o.value("settle").isObject() ||
            std::any_of(keys.begin(), keys.end(),
                        [](const QString& k) { return k != "band" && k != "seconds"; }))
            return k.fail("settle", "{\"band\": % диапазона, \"seconds\": секунды}"), std::nullopt;
        MethodKeys sk(settle, error);
        sk.number("band", 0, 100, &m.settle.bandPercent);
        sk.number("seconds", 0, 3600, &m.settle.seconds);
        if (!sk.ok())
            return k.fail("settle", "{\"band\": число, \"seconds\": число}"), std::nullopt;
    }
    k.number("settleTimeout", 0, 24 * 3600, &m.settleTimeoutS);
    k.integer("average", 1, 100, &m.averageCount);
    k.boolean("thresholds", &m.checkThresholds);
    k.number("thresholdTolerance", 0, 100, &m.thresholdToleranceLel);
    k.boolean("adjustment", &m.adjustmentAllowed);
    k.integer("interval", 1, 120, &m.intervalMonths);
    if (o.contains("decision")) {
        const auto rule = decisionFromKey(o.value("decision").toString().toStdString());
        if (!rule) return k.fail("decision", "\"simple\" или \"guard\""), std::nullopt;
        m.decision = *rule;
    }
    if (!k.ok()) return std::nullopt;
    const auto problems = methodProblems(m);
    if (!problems.empty()) {
        *error = "поле \"method\": " + QString::fromStdString(problems.front());
        return std::nullopt;
    }
    return m;
}

QJsonObject methodToPlanJson(const Method& m) {
    QJsonArray points;
    for (const MethodPoint& p : m.points)
        points.append(QJsonObject{
            {"nominal", p.nominalPercent},
            {"spread", QJsonArray{p.spreadLowPercent, p.spreadHighPercent}},
            {"limit", p.limit.relative ? QJsonValue(QJsonObject{{"relative", p.limit.value}})
                                       : QJsonValue(p.limit.value)},
            {"adjust", adjustmentKey(p.adjustment)}});
    return {{"name", QString::fromStdString(m.name)},
            {"gas", m.gasCode},
            {"range", m.range},
            {"unit", unitKey(m.rangeUnit)},
            {"points", points},
            {"t90Limit", m.t90LimitS},
            {"t90Point", m.t90Point + 1},
            {"warmup", m.warmupS},
            {"settle", QJsonObject{{"band", m.settle.bandPercent}, {"seconds", m.settle.seconds}}},
            {"settleTimeout", m.settleTimeoutS},
            {"average", m.averageCount},
            {"thresholds", m.checkThresholds},
            {"thresholdTolerance", m.thresholdToleranceLel},
            {"adjustment", m.adjustmentAllowed},
            {"interval", m.intervalMonths},
            {"decision", decisionKey(m.decision)}};
}

std::optional<Plan> parsePlan(const QByteArray& bytes, QString* error) {
    if (bytes.size() > kMaxPlanBytes) {
        refuse(error, QStringLiteral("файл больше %1 байт").arg(kMaxPlanBytes));
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        refuse(error, QStringLiteral("не JSON (%1, байт %2)")
                          .arg(parseError.errorString())
                          .arg(parseError.offset));
        return std::nullopt;
    }
    if (!doc.isObject()) {
        refuse(error, "нужен объект JSON");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    static const QSet<QString> known = {"method",     "cylinders", "analyzers", "operator",
                                        "conditions", "lab",       "owner"};
    for (const QString& key : o.keys())
        if (!known.contains(key)) {
            refuse(error, QStringLiteral("неизвестное поле \"%1\"").arg(key));
            return std::nullopt;
        }
    Plan plan;

    const QJsonObject method = o.value("method").toObject();
    const QJsonValue name = method.value("name");
    double version = 0;
    if (o.value("method").isObject() && !method.contains("version")) {
        plan.inlineMethod = methodFromPlanJson(method, error);
        if (!plan.inlineMethod) {
            *error = "План: " + *error;
            return std::nullopt;
        }
        plan.methodName = QString::fromStdString(plan.inlineMethod->name);
    } else if (!o.value("method").isObject() || method.size() != 2 || !name.isString() ||
               name.toString().trimmed().isEmpty() ||
               !wholeNumber(method.value("version"), 1, 1e6, &version)) {
        refuse(error,
               "поле \"method\": нужен объект {\"name\": строка, \"version\": целое от 1} "
               "или методика целиком (с полем \"gas\", без \"version\")");
        return std::nullopt;
    } else {
        plan.methodName = name.toString();
        plan.methodVersion = int(version);
    }
    if (const QString problem = textProblem("поле \"method\"", plan.methodName);
        !problem.isEmpty()) {
        refuse(error, problem);
        return std::nullopt;
    }

    const QJsonValue cylinders = o.value("cylinders");
    if (!cylinders.isArray() || cylinders.toArray().isEmpty()) {
        refuse(error, "поле \"cylinders\": нужен массив, по баллону на точку");
        return std::nullopt;
    }
    int index = 0;
    for (const QJsonValue& v : cylinders.toArray()) {
        const QString where = QStringLiteral("поле \"cylinders\"[%1]: ").arg(index++);
        double number = 0;
        if (wholeNumber(v, 1, 9e15, &number)) {
            plan.cylinders.push_back({qint64(number), {}});
        } else if (v.isObject()) {
            static const QSet<QString> fields = {
                "number",      "gas",  "certified", "unit", "uncertainty", "uncertaintyRelative",
                "certificate", "made", "expires"};
            for (const QString& key : v.toObject().keys())
                if (!fields.contains(key)) {
                    refuse(error, where + QStringLiteral("неизвестное поле \"%1\"").arg(key));
                    return std::nullopt;
                }
            QString why;
            auto c = cylinderFromJson(v.toObject(), &why);
            for (const char* key : {"number", "certificate"})
                if (c && why.isEmpty())
                    why = textProblem(QStringLiteral("поле \"%1\"").arg(key),
                                      v.toObject().value(key).toString());
            if (!c || !why.isEmpty()) {
                refuse(error, where + why);
                return std::nullopt;
            }
            plan.cylinders.push_back({0, *c});
        } else {
            refuse(error, where + "нужен номер баллона в журнале (целое от 1) или его данные");
            return std::nullopt;
        }
    }

    const QJsonValue analyzers = o.value("analyzers");
    if (!analyzers.isArray() || analyzers.toArray().isEmpty() ||
        analyzers.toArray().size() > kMaxBatch) {
        refuse(error, QStringLiteral("поле \"analyzers\": нужен массив от 1 до %1 сетевых номеров")
                          .arg(kMaxBatch));
        return std::nullopt;
    }
    index = 0;
    for (const QJsonValue& v : analyzers.toArray()) {
        double n = 0;
        const QString where = QStringLiteral("поле \"analyzers\"[%1]: ").arg(index++);
        if (!wholeNumber(v, 0, 255, &n)) {
            refuse(error, where + "нужен сетевой номер 0-255");
            return std::nullopt;
        }
        if (std::find(plan.networkNumbers.begin(), plan.networkNumbers.end(), int(n)) !=
            plan.networkNumbers.end()) {
            refuse(error, where + QStringLiteral("номер %1 повторён").arg(int(n)));
            return std::nullopt;
        }
        plan.networkNumbers.push_back(int(n));
    }

    if (!text(o, "operator", true, &plan.conditions.operatorName, error)) return std::nullopt;
    if (!text(o, "lab", false, &plan.lab, error)) return std::nullopt;
    if (!text(o, "owner", false, &plan.owner, error)) return std::nullopt;
    const QJsonValue conditions = o.value("conditions");
    if (!conditions.isObject()) {
        refuse(error, "поле \"conditions\": нужен объект с temperature, pressure, humidity");
        return std::nullopt;
    }
    const QJsonObject c = conditions.toObject();
    for (const QString& key : c.keys())
        if (key != "temperature" && key != "pressure" && key != "humidity") {
            refuse(error, QStringLiteral("поле \"conditions\": неизвестное поле \"%1\"").arg(key));
            return std::nullopt;
        }
    if (!text(c, "temperature", true, &plan.conditions.temperature, error) ||
        !text(c, "pressure", true, &plan.conditions.pressure, error) ||
        !text(c, "humidity", true, &plan.conditions.humidity, error)) {
        error->replace("План: поле", "План: поле \"conditions\": поле");
        return std::nullopt;
    }
    return plan;
}

std::optional<ResolvedPlan> resolvePlan(const Plan& plan, Journal& journal, Date today,
                                        QString* error) {
    ResolvedPlan r;
    std::optional<Method> method = plan.inlineMethod;
    if (method && !journal.saveMethod(*method)) {
        *error = journal.lastError();
        return std::nullopt;
    }
    if (!method) method = journal.method(plan.methodName, plan.methodVersion);
    if (!method) {
        refuse(error, QStringLiteral("методики \"%1\" версии %2 нет в журнале")
                          .arg(plan.methodName)
                          .arg(plan.methodVersion));
        return std::nullopt;
    }
    r.method = *method;
    if (plan.cylinders.size() != r.method.points.size()) {
        refuse(error, QStringLiteral("баллонов %1, а точек в методике %2")
                          .arg(plan.cylinders.size())
                          .arg(r.method.points.size()));
        return std::nullopt;
    }
    for (size_t i = 0; i < plan.cylinders.size(); ++i) {
        std::optional<Cylinder> c;
        std::optional<qint64> number;
        if (const qint64 n = plan.cylinders[i].journalNumber) {
            number = n;
            c = journal.cylinder(n);
            if (!c) {
                refuse(error, QStringLiteral("баллона с номером %1 нет в журнале").arg(n));
                return std::nullopt;
            }
        } else {
            c = plan.cylinders[i].data;
        }
        const CylinderCheck check = checkCylinder(*c, r.method, int(i), today);
        if (check.refusal != CylinderRefusal::None) {
            refuse(error, QString::fromStdString(check.message));
            return std::nullopt;
        }
        if (check.uncertaintyWarning) r.warnings.push_back(QString::fromStdString(check.message));
        // Only a cylinder that passed is stored: the journal keeps what was used.
        if (!number) number = journal.addCylinder(*c);
        if (!number) {
            *error = journal.lastError();
            return std::nullopt;
        }
        r.cylinders.push_back(*c);
        r.cylinderNumbers.push_back(*number);
    }
    return r;
}

}  // namespace zta::verify
