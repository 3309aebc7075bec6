// SPDX-License-Identifier: GPL-3.0-or-later
// The backlog of an outage: an outbox holding an hour of fifty analyzers' readings (one a
// second each) sent to a Mosquitto started here on 127.0.0.1, with an ingest stand-in in this
// process that acks what it receives in batches of up to 500 ids. Prints how long the outbox
// took to empty; asserts nothing. Needs /usr/sbin/mosquitto.
//
//   lab_backlog_bench [readings]     (default 180000: an hour of fifty analyzers)

#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "lablink/lab_client.h"

namespace {

using namespace zta::lab;

int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Acks every id on zta/+/+/+/+ in batches, as the ingest does after its transaction.
struct Acker {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> pending;  // (ack topic, id)

    static void onMessage(mosquitto*, void* self, const mosquitto_message* m) {
        auto* a = static_cast<Acker*>(self);
        const std::string payload(static_cast<const char*>(m->payload), std::size_t(m->payloadlen));
        const Json j = Json::parse(payload, nullptr, false);
        if (!j.is_object() || !j.contains("id")) return;
        std::string topic = m->topic;
        for (int i = 0; i < 2; ++i) topic = topic.substr(0, topic.rfind('/'));
        std::lock_guard lock(a->mutex);
        a->pending.emplace_back(topic + "/ack", j["id"].get<std::string>());
    }
    void flush(mosquitto* mosq) {
        std::vector<std::pair<std::string, std::string>> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(pending);
        }
        for (std::size_t i = 0; i < batch.size(); i += 500) {
            Json ack;
            ack["schema"] = 1;
            ack["ids"] = Json::array();
            for (std::size_t k = i; k < std::min(batch.size(), i + 500); ++k)
                ack["ids"].push_back(batch[k].second);
            const std::string text = ack.dump();
            mosquitto_publish(mosq, nullptr, batch[i].first.c_str(), int(text.size()), text.data(),
                              1, false);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 180000;
    if (::access("/usr/sbin/mosquitto", X_OK) != 0) {
        std::fprintf(stderr, "lab_backlog_bench: needs /usr/sbin/mosquitto\n");
        return 1;
    }
    QTemporaryDir dir;
    const int port = freePort();
    const std::string d = dir.path().toStdString();
    std::ofstream(d + "/mosquitto.conf")
        << "persistence true\npersistence_location " << d << "/\nautosave_interval 1\n"
        << (::getuid() == 0 ? "user root\n" : "") << "listener " << port
        << " 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n";
    const pid_t broker = ::fork();
    if (broker == 0) {
        const int log = ::open((d + "/mosquitto.log").c_str(), O_WRONLY | O_CREAT, 0644);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", (d + "/mosquitto.conf").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }

    Outbox outbox;
    std::string error;
    if (!outbox.open(dir.filePath("outbox.sqlite"), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const Origin origin{"lab", "bench-1"};
    const auto start = Clock::now() - std::chrono::hours(1);
    for (int i = 0; i < count; ++i) {
        OutboxMessage m;
        m.id = newId();
        m.kind = "reading";
        m.topic = topicOf(origin, std::string("/dev/ttyUSB0"), "reading");
        const auto time = start + std::chrono::milliseconds(i * 20);
        Json j = envelope("reading", m.id, origin, std::string("/dev/ttyUSB0"), time);
        j["analyzer"] = analyzerJson(40000 + i % 50, i % 50 + 1);
        j["link"] = "ok";
        j["values"] = {{"concentration", i % 1000}, {"temperature", 25}};
        m.payload = j.dump();
        m.analyzer = std::to_string(i % 50);
        m.timeMs = epochMs(time);
        outbox.add(m);
    }

    mosquitto_lib_init();
    Acker acker;
    mosquitto* ingest = mosquitto_new("bench-ingest", true, &acker);
    mosquitto_message_callback_set(ingest, &Acker::onMessage);
    while (mosquitto_connect(ingest, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mosquitto_subscribe(ingest, nullptr, "zta/+/+/+/+", 1);
    mosquitto_loop_start(ingest);

    ClientSettings settings;
    settings.broker = {"127.0.0.1", port, false};
    settings.origin = origin;
    LabClient client(outbox, settings);
    QElapsedTimer timer;
    timer.start();
    client.start(&error);
    while (outbox.length() > 0 && timer.elapsed() < 600000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        acker.flush(ingest);
    }
    std::printf(
        "lab backlog: %d readings (%d analyzers, %.1f h at one a second) sent and acked in "
        "%.1f s (%.0f a second), %lld left\n",
        count, 50, count / 50.0 / 3600.0, timer.elapsed() / 1000.0,
        count * 1000.0 / std::max<qint64>(timer.elapsed(), 1),
        static_cast<long long>(outbox.length()));
    client.stop();
    mosquitto_loop_stop(ingest, true);
    mosquitto_destroy(ingest);
    ::kill(broker, SIGTERM);
    ::waitpid(broker, nullptr, 0);
    return 0;
}
