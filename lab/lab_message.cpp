// SPDX-License-Identifier: GPL-3.0-or-later
#include "lab/lab_message.h"

#include <array>
#include <cmath>
#include <vector>

namespace zta::labd {
namespace {

constexpr std::size_t kMaxNameChars = 200;
constexpr std::size_t kMaxTextChars = 10000;

// Characters, not bytes: the schemas' maxLength counts code points.
std::size_t codePoints(const std::string& s) {
    std::size_t n = 0;
    for (const unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::vector<std::string> split(std::string_view topic) {
    std::vector<std::string> levels;
    std::size_t start = 0;
    while (true) {
        const auto slash = topic.find('/', start);
        levels.emplace_back(topic.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return levels;
}

// PostgreSQL's text and jsonb hold no NUL; a message carrying one would fail its batch forever.
bool hasNul(const Json& j) {
    if (j.is_string()) return j.get_ref<const std::string&>().find('\0') != std::string::npos;
    if (j.is_object()) {
        for (const auto& [key, value] : j.items())
            if (key.find('\0') != std::string::npos || hasNul(value)) return true;
        return false;
    }
    if (j.is_array()) {
        for (const Json& v : j)
            if (hasNul(v)) return true;
    }
    return false;
}

std::optional<long long> integer(const Json& j, long long min, long long max) {
    if (j.is_number_integer()) {
        if (j.is_number_unsigned()) {
            const auto u = j.get<unsigned long long>();
            if (u > static_cast<unsigned long long>(max) ||
                (min > 0 && u < static_cast<unsigned long long>(min)))
                return std::nullopt;
            return static_cast<long long>(u);
        }
        const long long i = j.get<long long>();
        if (i < min || i > max) return std::nullopt;
        return i;
    }
    if (!j.is_number_float()) return std::nullopt;
    const double v = j.get<double>();
    if (!std::isfinite(v) || v != std::floor(v) || v < double(min) || v > double(max))
        return std::nullopt;
    return static_cast<long long>(v);
}

class Checker {
  public:
    std::string error;

    const Json* field(const Json& obj, const char* key, const char* where) {
        const auto it = obj.find(key);
        if (it == obj.end()) {
            fail(std::string("нет поля ") + where + key);
            return nullptr;
        }
        return &*it;
    }
    bool fail(const std::string& why) {
        if (error.empty()) error = why;
        return false;
    }
    std::optional<std::string> string(const Json& obj, const char* key, std::size_t maxChars,
                                      bool nonEmpty, const char* where = "") {
        const Json* j = field(obj, key, where);
        if (!j) return std::nullopt;
        if (!j->is_string()) {
            fail(std::string("поле ") + where + key + " не строка");
            return std::nullopt;
        }
        const auto& s = j->get_ref<const std::string&>();
        if ((nonEmpty && s.empty()) || codePoints(s) > maxChars) {
            fail(std::string("поле ") + where + key + ": пустое или слишком длинное");
            return std::nullopt;
        }
        return s;
    }
    std::optional<long long> number(const Json& obj, const char* key, long long min, long long max,
                                    const char* where = "") {
        const Json* j = field(obj, key, where);
        if (!j) return std::nullopt;
        const auto v = integer(*j, min, max);
        if (!v)
            fail(std::string("поле ") + where + key + ": ждётся целое " + std::to_string(min) +
                 ".." + std::to_string(max));
        return v;
    }
    bool oneOf(const Json& obj, const char* key, std::initializer_list<const char*> words) {
        const auto s = string(obj, key, kMaxNameChars, true);
        if (!s) return false;
        for (const char* w : words)
            if (*s == w) return true;
        return fail(std::string("поле ") + key + ": неизвестное значение");
    }
    bool boolean(const Json& obj, const char* key, const char* where = "") {
        const Json* j = field(obj, key, where);
        if (!j) return false;
        return j->is_boolean() || fail(std::string("поле ") + where + key + " не true/false");
    }
    // A finite number within [min, max]; null too where `nullable`.
    bool real(const Json& obj, const char* key, double min, double max, bool nullable,
              const char* where = "") {
        const Json* j = field(obj, key, where);
        if (!j) return false;
        if (nullable && j->is_null()) return true;
        if (!j->is_number() || !std::isfinite(j->get<double>()) || j->get<double>() < min ||
            j->get<double>() > max)
            return fail(std::string("поле ") + where + key + ": ждётся число" +
                        (nullable ? " или null" : ""));
        return true;
    }
    std::optional<Analyzer> analyzer(const Json& obj) {
        const Json* j = field(obj, "analyzer", "");
        if (!j) return std::nullopt;
        if (!j->is_object()) {
            fail("поле analyzer не объект");
            return std::nullopt;
        }
        Analyzer a;
        const Json* factory = field(*j, "factory", "analyzer.");
        if (!factory) return std::nullopt;
        if (!factory->is_null()) {
            const auto f = string(*j, "factory", 20, true, "analyzer.");
            if (!f) return std::nullopt;
            if (f->find_first_not_of("0123456789") != std::string::npos) {
                fail("заводской номер не из цифр");
                return std::nullopt;
            }
            a.factory = *f;
        }
        const auto address = number(*j, "address", 0, 255, "analyzer.");
        if (!address) return std::nullopt;
        a.address = int(*address);
        return a;
    }
};

bool isDate(const std::string& t) {
    return t.size() == 10 && parseTime(t + "T00:00:00.000Z").has_value();
}

bool isHash(const std::string& t) {
    return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// What version 2 of a verification adds: the analyzer's gas, each point as found and as left,
// the flags, t0.9, the relay intervals, the decision rule, the due date, the chain's hash.
bool checkVerification2(Checker& c, const Json& doc) {
    constexpr double kBig = 1e9;
    if (!c.number(doc, "gas", 1, 8) || !c.boolean(doc, "adjusted") ||
        !c.boolean(doc, "outOfToleranceAsFound") ||
        !c.string(doc, "resolution", kMaxNameChars, true) ||
        !c.oneOf(doc, "decision", {"simple", "guard"}))
        return false;
    const Json* due = c.field(doc, "dueDate", "");
    if (!due) return false;
    if (!due->is_null() && !(due->is_string() && isDate(due->get<std::string>())))
        return c.fail("поле dueDate: ждётся дата YYYY-MM-DD или null");
    const Json* hash = c.field(doc, "chainHash", "");
    if (!hash) return false;
    if (!hash->is_null() && !(hash->is_string() && isHash(hash->get<std::string>())))
        return c.fail("поле chainHash: ждутся 64 шестнадцатеричные цифры или null");
    const Json* points = c.field(doc, "points", "");
    if (!points) return false;
    if (!points->is_array() || points->empty() || points->size() > 20)
        return c.fail("поле points: ждётся массив от 1 до 20 точек");
    for (const Json& p : *points) {
        if (!p.is_object()) return c.fail("поле points: ждутся объекты");
        if (!c.number(p, "point", 1, 20, "points[].") ||
            !c.real(p, "certified", -kBig, kBig, true, "points[].") ||
            !c.real(p, "limit", 0, kBig, true, "points[]."))
            return false;
        const Json* adjustment = c.field(p, "adjustment", "points[].");
        if (!adjustment) return false;
        if (!adjustment->is_null() && !c.oneOf(p, "adjustment", {"zero", "middle", "high", "none"}))
            return false;
        for (const char* side : {"asFound", "asLeft"}) {
            const Json* m = c.field(p, side, "points[].");
            if (!m) return false;
            if (m->is_null()) continue;
            if (!m->is_object()) return c.fail(std::string("поле points[].") + side + " не объект");
            if (!c.oneOf(*m, "status", {"measured", "no-contact", "not-settled", "wrong-gas"}) ||
                !c.real(*m, "reading", -kBig, kBig, true, "points[].") ||
                !c.real(*m, "error", -kBig, kBig, true, "points[]."))
                return false;
            const Json* conforms = c.field(*m, "conforms", "points[].");
            if (!conforms) return false;
            if (!conforms->is_null() && !conforms->is_boolean())
                return c.fail("поле points[].conforms: ждётся true, false или null");
        }
    }
    const Json* t90 = c.field(doc, "t90", "");
    if (!t90) return false;
    if (!t90->is_null()) {
        if (!t90->is_object()) return c.fail("поле t90 не объект");
        for (const char* key : {"seconds", "limit", "sampleGap", "stepShare"})
            if (!c.real(*t90, key, 0, kBig, false, "t90.")) return false;
    }
    const Json* relays = c.field(doc, "relays", "");
    if (!relays) return false;
    if (!relays->is_array() || relays->size() > 2) return c.fail("поле relays: ждётся массив до 2");
    for (const Json& r : *relays) {
        if (!r.is_object()) return c.fail("поле relays: ждутся объекты");
        if (!c.number(r, "relay", 1, 2, "relays[].") ||
            !c.number(r, "threshold", 0, 255, "relays[].") ||
            !c.real(r, "tolerance", 0, kBig, false, "relays[].") ||
            !c.real(r, "off", -kBig, kBig, true, "relays[].") ||
            !c.real(r, "on", -kBig, kBig, true, "relays[]."))
            return false;
    }
    return true;
}

bool valuesAreFlat(const Json& values) {
    for (const auto& [key, value] : values.items())
        if (value.is_object() || value.is_array()) return false;
    return true;
}

bool checkBody(Checker& c, Message& m, const Json& doc) {
    switch (m.kind) {
        case Kind::Reading: {
            m.analyzer = c.analyzer(doc);
            if (!m.analyzer) return false;
            const auto link = c.string(doc, "link", 32, true);
            if (!link) return false;
            if (*link == "ok" || doc.contains("values")) {
                const Json* values = c.field(doc, "values", "");
                if (!values) return false;
                if (!values->is_object() || !valuesAreFlat(*values))
                    return c.fail("поле values: ждётся объект из чисел, строк и true/false");
            }
            return true;
        }
        case Kind::Command: {
            m.analyzer = c.analyzer(doc);
            if (!m.analyzer) return false;
            if (!c.oneOf(doc, "command",
                         {"network-number", "baud", "zero", "mid-gas", "max-gas", "typical",
                          "threshold1", "threshold2", "factory-number"}))
                return false;
            const Json* value = c.field(doc, "value", "");
            if (!value) return false;
            if (!value->is_null() && !value->is_number())
                return c.fail("поле value: ждётся число или null");
            if (!c.oneOf(doc, "state", {"sent", "confirmed", "failed", "pending"})) return false;
            const Json* failure = c.field(doc, "failure", "");
            if (!failure) return false;
            if (!failure->is_null() && !c.string(doc, "failure", 64, true)) return false;
            return c.number(doc, "tries", 0, 1000000).has_value() &&
                   c.string(doc, "text", kMaxTextChars, false).has_value();
        }
        case Kind::Audit: {
            const Json* a = c.field(doc, "analyzer", "");
            if (!a) return false;
            if (!a->is_null()) {
                m.analyzer = c.analyzer(doc);
                if (!m.analyzer) return false;
            }
            return c.string(doc, "text", kMaxTextChars, false).has_value();
        }
        case Kind::Presence: {
            if (m.line) return c.fail("у присутствия не бывает линии");
            if (!c.oneOf(doc, "state", {"online", "offline"})) return false;
            if (doc["state"] == "online" || doc.contains("lines")) {
                const Json* lines = c.field(doc, "lines", "");
                if (!lines) return false;
                if (!lines->is_array()) return c.fail("поле lines не массив");
                for (const Json& l : *lines)
                    if (!l.is_string() || l.get_ref<const std::string&>().empty() ||
                        codePoints(l.get<std::string>()) > kMaxNameChars)
                        return c.fail("поле lines: ждутся непустые строки");
            }
            return true;
        }
        case Kind::Verification: {
            m.analyzer = c.analyzer(doc);
            if (!m.analyzer) return false;
            if (!c.number(doc, "procedure", 0, 9007199254740991LL)) return false;
            if (!c.string(doc, "protocol", kMaxNameChars, true)) return false;
            if (!c.oneOf(doc, "verdict", {"годен", "не годен"})) return false;
            const Json* failed = c.field(doc, "failed", "");
            if (!failed) return false;
            if (!failed->is_array()) return c.fail("поле failed не массив");
            for (const Json& f : *failed)
                if (!f.is_string()) return c.fail("поле failed: ждутся строки");
            if (!c.boolean(doc, "stopped")) return false;
            const Json* method = c.field(doc, "method", "");
            if (!method) return false;
            if (!method->is_object()) return c.fail("поле method не объект");
            if (!c.string(*method, "name", kMaxNameChars, true, "method.") ||
                !c.number(*method, "version", 0, 2147483647, "method."))
                return false;
            if (!c.string(doc, "operator", kMaxNameChars, false)) return false;
            const auto pdf = c.string(doc, "pdf", kMaxPayloadBytes, true);
            if (!pdf) return false;
            if (!isBase64(*pdf)) return c.fail("поле pdf: не base64");
            return m.schema < kVerificationSchema || checkVerification2(c, doc);
        }
    }
    return false;
}

}  // namespace

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Reading:
            return "reading";
        case Kind::Command:
            return "command";
        case Kind::Audit:
            return "audit";
        case Kind::Presence:
            return "presence";
        case Kind::Verification:
            return "verification";
    }
    return "?";
}

std::string topicLevel(std::string_view raw) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : raw) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool isUuid(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

std::optional<std::int64_t> parseTime(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (t.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (shape[i] == 'd' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != shape[i]) return std::nullopt;
    }
    auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) v = v * 10 + (t[at + i] - '0');
        return v;
    };
    const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
              s = num(17, 2), ms = num(20, 3);
    if (y < 2000 || y > 2199 || mo < 1 || mo > 12 || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d < 1 || d > days[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
    // Days from the civil date (Howard Hinnant's algorithm).
    const int yy = mo <= 2 ? y - 1 : y;
    const int era = yy / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t daysSinceEpoch = std::int64_t(era) * 146097 + doe - 719468;
    return ((daysSinceEpoch * 24 + h) * 60 + mi) * 60000LL + s * 1000LL + ms;
}

static int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isBase64(std::string_view t) {
    if (t.size() % 4 != 0) return false;
    std::size_t pad = 0;
    while (pad < 2 && pad < t.size() && t[t.size() - 1 - pad] == '=') ++pad;
    for (std::size_t i = 0; i + pad < t.size(); ++i)
        if (base64Value(static_cast<unsigned char>(t[i])) < 0) return false;
    return true;
}

std::string decodeBase64(std::string_view t) {
    std::string out;
    out.reserve(t.size() / 4 * 3);
    unsigned bits = 0;
    int count = 0;
    for (const unsigned char c : t) {
        const int v = base64Value(c);
        if (v < 0) break;
        bits = (bits << 6) | unsigned(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

Parsed parse(std::string_view topic, std::string_view payload) {
    Refusal r;
    const auto levels = split(topic);
    const bool stationTopic =
        levels.size() >= 4 && levels[0] == "zta" && !levels[1].empty() && !levels[2].empty();
    if (stationTopic) r.ackRoot = "zta/" + levels[1] + "/" + levels[2];
    auto refuse = [&](std::string why) -> Parsed {
        r.reason = std::move(why);
        return r;
    };
    if (payload.size() > kMaxPayloadBytes)
        return refuse("сообщение больше 4 МиБ (" + std::to_string(payload.size()) + " байт)");
    Json doc = Json::parse(payload, nullptr, false);
    if (doc.is_discarded()) return refuse("не JSON");
    if (!doc.is_object()) return refuse("JSON не объект");
    if (const auto id = doc.find("id");
        id != doc.end() && id->is_string() && isUuid(id->get_ref<const std::string&>()))
        r.id = id->get<std::string>();
    const auto schema = doc.find("schema");
    if (schema == doc.end()) return refuse("нет поля schema");
    const auto version = integer(*schema, 0, 1000000);
    if (!version || (*version != kSchema && *version != kVerificationSchema))
        return refuse("версия схемы не " + std::to_string(kSchema) + " и не " +
                      std::to_string(kVerificationSchema));
    if (hasNul(doc)) return refuse("в строке есть символ NUL");

    Checker c;
    Message m;
    const auto kind = c.string(doc, "kind", 32, true);
    if (!kind) return refuse(c.error);
    const std::array kinds = {Kind::Reading, Kind::Command, Kind::Audit, Kind::Presence,
                              Kind::Verification};
    bool known = false;
    for (Kind k : kinds)
        if (*kind == kindName(k)) m.kind = k, known = true;
    if (!known) return refuse("неизвестный вид сообщения");
    m.schema = int(*version);
    if (m.schema == kVerificationSchema && m.kind != Kind::Verification)
        return refuse("версия схемы 2 бывает только у verification");
    const auto id = c.string(doc, "id", 36, true);
    if (!id) return refuse(c.error);
    if (!isUuid(*id)) return refuse("id не UUID версии 4 в нижнем регистре");
    m.id = *id;
    const auto site = c.string(doc, "site", kMaxNameChars, true);
    const auto station = site ? c.string(doc, "station", kMaxNameChars, true) : std::nullopt;
    if (!station) return refuse(c.error);
    m.site = *site;
    m.station = *station;
    const Json* line = c.field(doc, "line", "");
    if (!line) return refuse(c.error);
    if (!line->is_null()) {
        const auto l = c.string(doc, "line", kMaxNameChars, true);
        if (!l) return refuse(c.error);
        m.line = *l;
    }
    const auto time = c.string(doc, "time", 24, true);
    if (!time) return refuse(c.error);
    const auto ms = parseTime(*time);
    if (!ms) return refuse("поле time не YYYY-MM-DDTHH:MM:SS.mmmZ или не дата");
    m.time = *time;
    m.epochMs = *ms;
    if (!checkBody(c, m, doc)) return refuse(c.error);

    const bool presence = m.kind == Kind::Presence;
    const std::size_t expected = presence ? 4 : 5;
    if (!stationTopic || levels.size() != expected)
        return refuse("тема не zta/<площадка>/<стенд>/<линия>/<вид>");
    if (levels[1] != topicLevel(m.site) || levels[2] != topicLevel(m.station))
        return refuse("площадка или стенд в теме не те, что в сообщении");
    if (levels.back() != kindName(m.kind)) return refuse("вид в теме не тот, что в сообщении");
    if (!presence && levels[3] != (m.line ? topicLevel(*m.line) : std::string("_")))
        return refuse("линия в теме не та, что в сообщении");
    m.ackRoot = *r.ackRoot;
    m.body = std::move(doc);
    return m;
}

}  // namespace zta::labd
