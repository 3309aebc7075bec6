// SPDX-License-Identifier: GPL-3.0-or-later
#include "labd/ingest.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <unordered_set>

namespace zta::labd {
namespace {

constexpr std::size_t kIdsPerAck = 500;
constexpr std::size_t kMaxQueuedBytes = 256u * 1024u * 1024u;
constexpr int kBackoffMaxMs = 30000;
std::mutex logMutex;

// One line: a topic is the sender's text, so nothing in it may break the log's lines.
std::string printable(const std::string& s) {
    std::string out;
    for (const unsigned char c : s.substr(0, 200)) out += c < 0x20 || c == 0x7F ? '?' : char(c);
    return out;
}

}  // namespace

void logLine(const std::string& text) {
    std::lock_guard lock(logMutex);
    std::fprintf(stderr, "zta-lab: %s\n", text.c_str());
    std::fflush(stderr);
}

Ingest::Ingest(Config config, Store& store) : config_(std::move(config)), store_(store) {}

Ingest::~Ingest() {
    if (mosq_) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
}

void Ingest::onConnect(mosquitto* m, void* self, int rc, int, const mqtt5__property*) {
    auto* in = static_cast<Ingest*>(self);
    if (rc != MQTT_RC_SUCCESS) {
        logLine(std::string("брокер отказал в подключении: ") + mosquitto_reason_string(rc));
        return;
    }
    // The ack topics are left out: this program's own acks would come back to it.
    const std::string group = "$share/" + in->config_.group + "/";
    const std::string messages = group + "zta/+/+/+/+", presence = group + "zta/+/+/presence";
    char* topics[] = {const_cast<char*>(messages.c_str()), const_cast<char*>(presence.c_str())};
    const int s = mosquitto_subscribe_multiple(m, nullptr, 2, topics, 1, 0, nullptr);
    if (s != MOSQ_ERR_SUCCESS)
        logLine(std::string("подписка не отправлена: ") + mosquitto_strerror(s));
    logLine("на связи с брокером " + in->config_.brokerHost + ":" +
            std::to_string(in->config_.brokerPort) + ", подписка " + messages);
}

void Ingest::onSubscribe(mosquitto*, void*, int, int count, const int* granted,
                         const mqtt5__property*) {
    for (int i = 0; i < count; ++i)
        if (granted[i] > 1) {
            logLine("брокер не принял подписку");
            return;
        }
    logLine("подписка принята");
}

void Ingest::onDisconnect(mosquitto*, void* self, int rc, const mqtt5__property*) {
    auto* in = static_cast<Ingest*>(self);
    if (rc != 0)
        logLine("связь с брокером " + in->config_.brokerHost + " прервалась (" +
                mosquitto_strerror(rc) + "), переподключение");
}

void Ingest::onMessage(mosquitto*, void* self, const mosquitto_message* m, const mqtt5__property*) {
    auto* in = static_cast<Ingest*>(self);
    Incoming item{m->topic ? m->topic : "", std::string()};
    if (m->payload && m->payloadlen > 0)
        item.payload.assign(static_cast<const char*>(m->payload), std::size_t(m->payloadlen));
    {
        std::lock_guard lock(in->mutex_);
        // The database away for long, the stations keep sending what is unacked: past the cap a
        // message is let go unacked, and its station sends it again later.
        if (in->queuedBytes_ + item.payload.size() > kMaxQueuedBytes) {
            if (in->dropped_++ == 0)
                logLine("очередь полна (" + std::to_string(in->queue_.size()) +
                        " сообщений): новые не принимаются до записи, станции пришлют их снова");
            return;
        }
        in->queuedBytes_ += item.payload.size();
        in->queue_.push_back(std::move(item));
    }
    in->arrived_.notify_one();
}

bool Ingest::waitBackoff(const std::atomic<bool>& stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(backoffMs_);
    backoffMs_ = std::min(backoffMs_ * 2, kBackoffMaxMs);
    std::unique_lock lock(mutex_);
    // The stop flag comes from a signal handler, which cannot notify: looked at every 100 ms.
    while (!stop && std::chrono::steady_clock::now() < until)
        arrived_.wait_for(lock, std::chrono::milliseconds(100));
    return !stop;
}

int Ingest::run(const std::atomic<bool>& stop) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(config_.clientId.c_str(), false, this);
    if (!mosq_) {
        logLine("клиент MQTT не создаётся");
        return 1;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(mosq_, &Ingest::onConnect);
    mosquitto_disconnect_v5_callback_set(mosq_, &Ingest::onDisconnect);
    mosquitto_subscribe_v5_callback_set(mosq_, &Ingest::onSubscribe);
    mosquitto_message_v5_callback_set(mosq_, &Ingest::onMessage);
    mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
    if (!config_.user.empty() || config_.password)
        mosquitto_username_pw_set(mosq_, config_.user.empty() ? nullptr : config_.user.c_str(),
                                  config_.password ? config_.password->c_str() : nullptr);
    if (config_.tls) {
        if (config_.caFile.empty()) {
            logLine("для mqtts:// нужен ca_file");
            return 1;
        }
        const int rc =
            mosquitto_tls_set(mosq_, config_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            logLine("ca_file " + config_.caFile + ": " + mosquitto_strerror(rc));
            return 1;
        }
    }
    // A persistent session: what arrives while the ingest restarts waits in the broker.
    mosquitto_property* props = nullptr;
    mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 86400);
    while (!stop) {
        const int rc = mosquitto_connect_bind_v5(mosq_, config_.brokerHost.c_str(),
                                                 config_.brokerPort, 30, nullptr, props);
        if (rc == MOSQ_ERR_SUCCESS) break;
        logLine("нет связи с брокером " + config_.brokerHost + ":" +
                std::to_string(config_.brokerPort) + ": " +
                (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)));
        waitBackoff(stop);
    }
    mosquitto_property_free_all(&props);
    if (stop) return 0;
    backoffMs_ = 500;
    mosquitto_loop_start(mosq_);

    std::vector<Incoming> batch;
    auto lastReport = std::chrono::steady_clock::now();
    while (!stop) {
        {
            std::unique_lock lock(mutex_);
            while (!stop && queue_.empty()) arrived_.wait_for(lock, std::chrono::milliseconds(100));
            if (stop) break;
            // Up to N messages or the batch's time, whichever comes first.
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.batchMs);
            while (!stop && int(queue_.size()) < config_.batchMessages &&
                   std::chrono::steady_clock::now() < until)
                arrived_.wait_until(lock, until);
            const std::size_t n = std::min(queue_.size(), std::size_t(config_.batchMessages));
            batch.assign(std::make_move_iterator(queue_.begin()),
                         std::make_move_iterator(queue_.begin() + std::ptrdiff_t(n)));
            queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(n));
            for (const Incoming& in : batch) queuedBytes_ -= in.payload.size();
            dropped_ = 0;
        }
        process(batch, stop);
        // A line a minute while messages come, for the journal.
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport >= std::chrono::minutes(1)) {
            lastReport = now;
            std::size_t waiting;
            {
                std::lock_guard lock(mutex_);
                waiting = queue_.size();
            }
            logLine("сохранено " + std::to_string(stored_) + ", отказано " +
                    std::to_string(refusedCount_) + ", ждут записи " + std::to_string(waiting));
        }
    }
    logLine("остановлен: сохранено " + std::to_string(stored_) + ", отказано " +
            std::to_string(refusedCount_));
    return 0;
}

void Ingest::process(std::vector<Incoming>& batch, const std::atomic<bool>& stop) {
    std::vector<Message> messages;
    std::vector<RefusedMessage> refused;
    std::unordered_set<std::string> seen;
    for (Incoming& in : batch) {
        Parsed parsed = parse(in.topic, in.payload);
        if (auto* m = std::get_if<Message>(&parsed)) {
            if (seen.insert(m->id).second) messages.push_back(std::move(*m));
            continue;
        }
        auto& r = std::get<Refusal>(parsed);
        ++refusedCount_;
        logLine("отказ (" + std::to_string(refusedCount_) + "): " + printable(in.topic) + ", " +
                std::to_string(in.payload.size()) + " байт: " + r.reason);
        refused.push_back({in.topic, r.reason, r.id, r.ackRoot});
    }
    batch.clear();
    storeAll(messages, std::move(refused), stop);
}

bool Ingest::storeAll(const std::vector<Message>& messages, std::vector<RefusedMessage> refused,
                      const std::atomic<bool>& stop) {
    while (!stop) {
        std::vector<std::string> taken;
        switch (store_.write(messages, refused, &taken)) {
            case WriteResult::Stored: {
                if (dbDownLogged_) logLine("база данных снова доступна");
                dbDownLogged_ = false;
                backoffMs_ = 500;
                const std::unordered_set<std::string> takenIds(taken.begin(), taken.end());
                for (const std::string& id : taken) {
                    ++refusedCount_;
                    logLine("отказ (" + std::to_string(refusedCount_) + "): поверка " + id +
                            ": номер протокола уже занят другим сообщением");
                }
                stored_ += std::int64_t(messages.size() - takenIds.size());
                ack(messages, refused);
                return true;
            }
            case WriteResult::Down:
                if (!dbDownLogged_)
                    logLine("база данных недоступна, сообщения ждут: " + store_.lastError());
                dbDownLogged_ = true;
                if (!waitBackoff(stop)) return false;
                break;
            case WriteResult::BadBatch: {
                logLine("база отказала пакету, сообщения пишутся по одному: " + store_.lastError());
                if (messages.size() + refused.size() <= 1) {
                    if (messages.empty()) {
                        // Even the refusal is not taken: it is left unacked, and logged.
                        logLine("отказ не записан: " + store_.lastError());
                        return false;
                    }
                    ++refusedCount_;
                    const Message& m = messages.front();
                    RefusedMessage r{m.ackRoot + "/" + kindName(m.kind),
                                     "база отказала: " + store_.lastError(), m.id, m.ackRoot};
                    logLine("отказ (" + std::to_string(refusedCount_) + "): " + r.topic + ", " +
                            r.reason);
                    return storeAll({}, {std::move(r)}, stop);
                }
                bool ok = true;
                for (const Message& m : messages) ok = storeAll({m}, {}, stop) && ok;
                for (RefusedMessage& r : refused) ok = storeAll({}, {std::move(r)}, stop) && ok;
                return ok;
            }
        }
    }
    return false;
}

void Ingest::ack(const std::vector<Message>& messages, const std::vector<RefusedMessage>& refused) {
    std::map<std::string, std::vector<std::string>> byRoot;
    for (const Message& m : messages) byRoot[m.ackRoot].push_back(m.id);
    for (const RefusedMessage& r : refused) {
        if (r.id && r.ackRoot) byRoot[*r.ackRoot].push_back(*r.id);
    }
    for (const auto& [root, ids] : byRoot) {
        const std::string topic = root + "/ack";
        for (std::size_t at = 0; at < ids.size(); at += kIdsPerAck) {
            Json doc = {{"schema", kSchema}, {"ids", Json::array()}};
            for (std::size_t i = at; i < std::min(ids.size(), at + kIdsPerAck); ++i)
                doc["ids"].push_back(ids[i]);
            const std::string payload = doc.dump();
            const int rc = mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), int(payload.size()),
                                                payload.data(), 1, false, nullptr);
            // The station sends again what stays unacked; the second copy is stored once.
            if (rc != MOSQ_ERR_SUCCESS)
                logLine("подтверждение для " + printable(root) +
                        " не отправлено: " + mosquitto_strerror(rc));
        }
    }
}

}  // namespace zta::labd
