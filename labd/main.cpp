// SPDX-License-Identifier: GPL-3.0-or-later
// zta-lab: the lab's ingest of its benches' messages into PostgreSQL, and its queries.
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "labd/config.h"
#include "labd/ingest.h"
#include "labd/store.h"
#include "zta/version.h"

namespace {

using namespace zta::labd;

const char kUsage[] =
    "usage: zta-lab serve   [--config FILE]\n"
    "       zta-lab migrate [--config FILE]\n"
    "       zta-lab history --factory N [--last N] [--json] [--config FILE]\n"
    "       zta-lab benches [--json] [--config FILE]\n"
    "       zta-lab protocol NUMBER [--config FILE] > protocol.pdf\n"
    "       zta-lab bench --broker mqtt://HOST[:PORT] [--stations N] [--rate PER_SECOND]\n"
    "                     [--seconds S] [--site NAME]\n"
    "       zta-lab --help | --version\n"
    "--config defaults to /etc/zta-lab/zta-lab.conf; --database CONNINFO overrides its\n"
    "database (a libpq connection string).\n";

std::atomic<bool> stopping{false};
void onSignal(int) { stopping = true; }

struct Options {
    std::string config = "/etc/zta-lab/zta-lab.conf";
    std::string database;
    std::string factory;
    std::string positional;
    std::string broker = "mqtt://127.0.0.1:1883";
    std::string site = "bench-lab";
    int last = 10;
    int stations = 50;
    int rate = 2500;
    int seconds = 30;
    bool json = false;
};

bool number(const char* text, int min, int max, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < min || v > max) return false;
    out = int(v);
    return true;
}

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        auto need = [&] {
            if (!next) std::fprintf(stderr, "zta-lab: после %s ждётся значение\n", a.c_str());
            return next != nullptr;
        };
        auto numberOf = [&](int min, int max, int& out) {
            if (!need()) return false;
            ++i;
            if (number(next, min, max, out)) return true;
            std::fprintf(stderr, "zta-lab: %s: число %d..%d\n", a.c_str(), min, max);
            return false;
        };
        if (a == "--json") {
            o.json = true;
        } else if (a == "--config" || a == "--database" || a == "--factory" || a == "--broker" ||
                   a == "--site") {
            if (!need()) return false;
            std::string& target = a == "--config"     ? o.config
                                  : a == "--database" ? o.database
                                  : a == "--factory"  ? o.factory
                                  : a == "--broker"   ? o.broker
                                                      : o.site;
            target = argv[++i];
        } else if (a == "--last") {
            if (!numberOf(1, 100000, o.last)) return false;
        } else if (a == "--stations") {
            if (!numberOf(1, 10000, o.stations)) return false;
        } else if (a == "--rate") {
            if (!numberOf(1, 1000000, o.rate)) return false;
        } else if (a == "--seconds") {
            if (!numberOf(1, 86400, o.seconds)) return false;
        } else if (!a.empty() && a[0] != '-' && o.positional.empty()) {
            o.positional = a;
        } else {
            std::fprintf(stderr, "zta-lab: неизвестный параметр %s\n%s", a.c_str(), kUsage);
            return false;
        }
    }
    return true;
}

bool loadConfig(const Options& o, Config& c) {
    std::string error;
    // Without the file a query still runs when --database names the database.
    if (access(o.config.c_str(), F_OK) == 0 || o.database.empty()) {
        if (!readConfig(o.config, c, error)) {
            std::fprintf(stderr, "zta-lab: %s\n", error.c_str());
            return false;
        }
    }
    if (!o.database.empty()) c.database = o.database;
    return true;
}

bool open(Store& store) {
    if (store.connect()) return true;
    std::fprintf(stderr, "zta-lab: база данных недоступна: %s\n", store.lastError().c_str());
    return false;
}

int serve(const Config& c) {
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    Store store(c.database);
    // At start the database may still be coming up: wait for it rather than fail.
    int waitMs = 500;
    while (!store.connect()) {
        logLine("база данных недоступна: " + store.lastError());
        for (int slept = 0; slept < waitMs && !stopping; slept += 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (stopping) return 0;
        waitMs = std::min(waitMs * 2, 30000);
    }
    int applied = 0;
    if (!store.migrate(&applied)) {
        // The ingest's own role may not change the schema: then it must already be there.
        const std::string why = store.lastError();
        store.connect();
        if (!store.upToDate()) {
            logLine("схема базы не обновлена (" + why +
                    "): выполните zta-lab migrate от имени владельца базы");
            return 1;
        }
    } else if (applied > 0) {
        logLine("применено миграций: " + std::to_string(applied));
    }
    Ingest ingest(c, store);
    return ingest.run(stopping);
}

std::string field(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return "—";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// A query's JSON: printed as it is for --json (the exit code), else parsed for the text (-1).
int printed(Store& store, const std::optional<std::string>& text, bool json, Json& out) {
    if (!text) {
        std::fprintf(stderr, "zta-lab: %s\n", store.lastError().c_str());
        return 1;
    }
    if (json) {
        std::printf("%s\n", text->c_str());
        return 0;
    }
    out = Json::parse(*text);
    return -1;
}

int history(Store& store, const Options& o) {
    if (o.factory.empty() || o.factory.find_first_not_of("0123456789") != std::string::npos) {
        std::fprintf(stderr, "zta-lab: history: нужен --factory ЗАВОДСКОЙ_НОМЕР (цифры)\n");
        return 2;
    }
    Json j;
    if (const int done = printed(store, store.history(o.factory, o.last), o.json, j); done >= 0)
        return done;
    std::printf("Анализатор %s\n\nПоверки:\n", o.factory.c_str());
    for (const Json& v : j["verifications"])
        std::printf("  %s  %s/%s  протокол %s: %s%s  (%s, %s)\n", field(v, "time").c_str(),
                    field(v, "site").c_str(), field(v, "station").c_str(),
                    field(v, "protocol").c_str(), field(v, "verdict").c_str(),
                    v.value("stopped", false) ? ", прервана" : "", field(v, "method").c_str(),
                    field(v, "operator").c_str());
    if (j["verifications"].empty()) std::printf("  нет\n");
    std::printf("\nКоманды:\n");
    for (const Json& c : j["commands"])
        std::printf("  %s  %s/%s  %s  адрес %s: %s %s%s\n", field(c, "time").c_str(),
                    field(c, "site").c_str(), field(c, "station").c_str(), field(c, "line").c_str(),
                    field(c, "address").c_str(), field(c, "command").c_str(),
                    field(c, "state").c_str(),
                    c["failure"].is_null() ? "" : (" (" + field(c, "failure") + ")").c_str());
    if (j["commands"].empty()) std::printf("  нет\n");
    std::printf("\nПоследние показания:\n");
    for (const Json& r : j["readings"])
        std::printf("  %s  %s/%s  %s  адрес %s  %s  %s\n", field(r, "time").c_str(),
                    field(r, "site").c_str(), field(r, "station").c_str(), field(r, "line").c_str(),
                    field(r, "address").c_str(), field(r, "link").c_str(),
                    field(r, "values").c_str());
    if (j["readings"].empty()) std::printf("  нет\n");
    return 0;
}

int benches(Store& store, const Options& o) {
    Json j;
    if (const int done = printed(store, store.benches(), o.json, j); done >= 0) return done;
    for (const Json& b : j) {
        const std::string state = b["state"] == "online"    ? "на связи"
                                  : b["state"] == "offline" ? "не на связи"
                                                            : "не сообщал о себе";
        std::string lines;
        for (const Json& l : b["lines"])
            lines += (lines.empty() ? "" : ", ") + l.get<std::string>();
        std::printf("%s/%s: %s; линии: %s; последнее сообщение: %s\n", field(b, "site").c_str(),
                    field(b, "station").c_str(), state.c_str(), lines.empty() ? "—" : lines.c_str(),
                    field(b, "last_message").c_str());
    }
    if (j.empty()) std::printf("стендов нет\n");
    return 0;
}

int protocol(Store& store, const Options& o) {
    if (o.positional.empty()) {
        std::fprintf(stderr, "zta-lab: protocol: нужен НОМЕР протокола\n");
        return 2;
    }
    const auto pdf = store.protocol(o.positional);
    if (!pdf) {
        if (store.lastError().empty())
            std::fprintf(stderr, "zta-lab: протокола %s нет\n", o.positional.c_str());
        else
            std::fprintf(stderr, "zta-lab: %s\n", store.lastError().c_str());
        return 1;
    }
    if (std::fwrite(pdf->data(), 1, pdf->size(), stdout) != pdf->size() || std::fflush(stdout)) {
        std::fprintf(stderr, "zta-lab: протокол не записан: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

// Synthetic readings at a steady rate from N stations of fifty analyzers, for the figures.
int bench(const Options& o) {
    Config c;
    std::string error;
    if (!parseBroker(o.broker, c, error)) {
        std::fprintf(stderr, "zta-lab: %s\n", error.c_str());
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    mosquitto_lib_init();
    mosquitto* m =
        mosquitto_new(("zta-lab-bench-" + std::to_string(getpid())).c_str(), true, nullptr);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_max_inflight_messages_set(m, 0);
    static std::atomic<long long> confirmed{0};
    mosquitto_publish_callback_set(m, [](mosquitto*, void*, int) { ++confirmed; });
    if (mosquitto_connect(m, c.brokerHost.c_str(), c.brokerPort, 30) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "zta-lab: нет связи с брокером %s\n", o.broker.c_str());
        return 1;
    }
    mosquitto_loop_start(m);
    std::mt19937_64 random(std::random_device{}());
    auto uuid = [&] {
        const std::uint64_t a = random(), b = random();
        char text[40];
        std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", unsigned(a >> 32),
                      unsigned(a >> 16) & 0xFFFF, unsigned(a) & 0xFFF,
                      unsigned(0x8000 | ((b >> 48) & 0x3FFF)),
                      static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
        return std::string(text);
    };
    const auto start = std::chrono::steady_clock::now();
    const long long total = (long long)o.rate * o.seconds;
    long long sent = 0;
    for (long long i = 0; i < total && !stopping; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / o.rate));
        const int station = int(i % o.stations), address = int(i / o.stations % 50) + 1;
        const auto now = std::chrono::system_clock::now();
        const std::time_t secs = std::chrono::system_clock::to_time_t(now);
        std::tm utc{};
        gmtime_r(&secs, &utc);
        char time[96];
        std::snprintf(
            time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
            utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
            int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch())
                    .count() %
                1000));
        const std::string name = "bench-" + std::to_string(station + 1);
        const Json doc = {
            {"schema", 1},
            {"kind", "reading"},
            {"id", uuid()},
            {"site", o.site},
            {"station", name},
            {"line", "/dev/ttyUSB0"},
            {"time", time},
            {"analyzer",
             {{"factory", std::to_string(900000 + station * 100 + address)}, {"address", address}}},
            {"link", "ok"},
            {"values", {{"concentration", double(i % 1000) / 10.0}, {"gas", "CH4"}}}};
        const std::string payload = doc.dump();
        const std::string topic =
            "zta/" + topicLevel(o.site) + "/" + name + "/%2Fdev%2FttyUSB0/reading";
        if (mosquitto_publish_v5(m, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1,
                                 false, nullptr) == MOSQ_ERR_SUCCESS)
            ++sent;
    }
    // Gone only once the broker has every one of them.
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (confirmed < sent && std::chrono::steady_clock::now() < cap)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    if (confirmed < sent)
        std::fprintf(stderr, "zta-lab: брокер подтвердил %lld из %lld\n", confirmed.load(), sent);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sent %lld readings in %.1f s (%.0f/s) from %d stations\n", sent, seconds,
                double(sent) / seconds, o.stations);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("zta-lab %s\n", zta::kVersion);
        return 0;
    }
    const std::string command = argv[1];
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;
    if (command == "bench") return bench(o);
    const bool known = command == "serve" || command == "migrate" || command == "history" ||
                       command == "benches" || command == "protocol";
    if (!known) {
        std::fprintf(stderr, "zta-lab: неизвестная команда '%s'\n%s", command.c_str(), kUsage);
        return 2;
    }
    Config c;
    if (!loadConfig(o, c)) return 1;
    if (command == "serve") return serve(c);
    Store store(c.database);
    if (!open(store)) return 1;
    if (command == "migrate") {
        int applied = 0;
        if (!store.migrate(&applied)) {
            std::fprintf(stderr, "zta-lab: %s\n", store.lastError().c_str());
            return 1;
        }
        std::printf("миграций применено: %d\n", applied);
        return 0;
    }
    if (command == "history") return history(store, o);
    if (command == "benches") return benches(store, o);
    return protocol(store, o);
}
