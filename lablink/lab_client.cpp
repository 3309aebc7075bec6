// SPDX-License-Identifier: GPL-3.0-or-later
#include "lablink/lab_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_set>

namespace zta::lab {
namespace {

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::once_flag libraryReady;

}  // namespace

std::optional<BrokerAddress> parseBrokerUrl(const std::string& url, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<BrokerAddress> {
        if (error) *error = "адрес брокера " + url + ": " + why;
        return std::nullopt;
    };
    BrokerAddress a;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        a.tls = true;
        a.port = 8883;
    } else {
        return fail("нужен mqtt://ХОСТ[:ПОРТ] или mqtts://ХОСТ[:ПОРТ]");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return fail("нет закрывающей ]");
        a.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail("после ] ждётся :ПОРТ");
            portText = after.substr(1);
            if (portText.empty()) return fail("пустой порт");
        }
    } else {
        const auto colon = rest.find(':');
        a.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            portText = rest.substr(colon + 1);
            if (portText.empty()) return fail("пустой порт");
        }
    }
    if (a.host.empty() || a.host.find_first_of("/@? ") != std::string::npos)
        return fail("нет имени хоста");
    if (!portText.empty()) {
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return fail("порт не число");
        const int port = std::atoi(portText.c_str());
        if (port < 1 || port > 65535) return fail("порт вне 1..65535");
        a.port = port;
    }
    return a;
}

bool readPassword(const std::string& file, std::optional<std::string>& password,
                  std::string* error) {
    password.reset();
    if (file.empty()) {
        if (const char* env = std::getenv("ZTA_LAB_PASSWORD")) password = env;
        return true;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (error) *error = "файл пароля " + file + ": " + std::strerror(errno);
        return false;
    }
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        if (error)
            *error = "файл пароля " + file + " доступен не только владельцу (права " + mode +
                     "): пароль не читается, выполните chmod 600 " + file;
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        if (error) *error = "файл пароля " + file + " пуст или не читается";
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    password = line;
    return true;
}

LabClient::LabClient(Outbox& outbox, ClientSettings settings)
    : outbox_(outbox), settings_(std::move(settings)), root_(topicRoot(settings_.origin)) {
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    backoffMs_ = settings_.backoffFirstMs;
}

LabClient::~LabClient() {
    stop();
    if (mosq_) mosquitto_destroy(mosq_);
}

bool LabClient::start(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const std::string clientId = "zta-" + settings_.origin.site + "-" + settings_.origin.station;
    mosq_ = mosquitto_new(clientId.c_str(), false, this);
    if (!mosq_) return fail("клиент MQTT не создаётся: " + std::string(std::strerror(errno)));
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(mosq_, &LabClient::connected);
    mosquitto_message_v5_callback_set(mosq_, &LabClient::message);
    mosquitto_publish_v5_callback_set(mosq_, &LabClient::published);
    if (!settings_.user.empty() || settings_.password) {
        const int rc = mosquitto_username_pw_set(
            mosq_, settings_.user.empty() ? nullptr : settings_.user.c_str(),
            settings_.password ? settings_.password->c_str() : nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return fail(mosquitto_strerror(rc));
    }
    if (settings_.broker.tls) {
        if (settings_.caFile.empty())
            return fail("для mqtts:// нужен файл центра сертификации (--lab-ca)");
        const int rc =
            mosquitto_tls_set(mosq_, settings_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail("файл центра сертификации " + settings_.caFile + ": " +
                        mosquitto_strerror(rc));
    }
    const std::string will = [&] {
        Json p = envelope("presence", newId(), settings_.origin, std::nullopt, Clock::now());
        p["state"] = "offline";
        p["lines"] = Json::array();
        return p.dump();
    }();
    const std::string presence = root_ + "/presence";
    int rc = mosquitto_will_set_v5(mosq_, presence.c_str(), int(will.size()), will.data(), 1, true,
                                   nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return fail(mosquitto_strerror(rc));
    setState(LinkState::Connecting, "подключение к " + settings_.broker.host + ":" +
                                        std::to_string(settings_.broker.port));
    thread_ = std::thread([this] { run(); });
    return true;
}

void LabClient::stop(int timeoutMs) {
    if (!thread_.joinable()) return;
    stopTimeoutMs_ = timeoutMs;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeup_.notify_all();
    thread_.join();
}

void LabClient::setLines(std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    lines_ = std::move(lines);
}

LinkState LabClient::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::string LabClient::stateText() const {
    std::lock_guard lock(mutex_);
    return stateText_;
}

void LabClient::onStateChanged(std::function<void(LinkState, const std::string&)> callback) {
    std::lock_guard lock(mutex_);
    stateCallback_ = std::move(callback);
}

void LabClient::setState(LinkState state, const std::string& text) {
    std::function<void(LinkState, const std::string&)> callback;
    {
        std::lock_guard lock(mutex_);
        if (state_ == state && stateText_ == text) return;
        state_ = state;
        stateText_ = text;
        callback = stateCallback_;
    }
    if (callback) callback(state, text);
}

void LabClient::waitBackoff() {
    std::unique_lock lock(mutex_);
    wakeup_.wait_for(lock, std::chrono::milliseconds(backoffMs_),
                     [this] { return bool(stopping_); });
    backoffMs_ = std::min(backoffMs_ * 2, settings_.backoffMaxMs);
}

bool LabClient::connectOnce() {
    mosquitto_property* props = nullptr;
    mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                 settings_.sessionExpirySeconds);
    refusal_.clear();
    const int rc =
        mosquitto_connect_bind_v5(mosq_, settings_.broker.host.c_str(), settings_.broker.port,
                                  settings_.keepAliveSeconds, nullptr, props);
    mosquitto_property_free_all(&props);
    if (rc != MOSQ_ERR_SUCCESS) {
        const std::string why =
            rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
        setState(LinkState::Offline, "нет связи с брокером " + settings_.broker.host + ":" +
                                         std::to_string(settings_.broker.port) + ": " + why);
        return false;
    }
    return true;
}

void LabClient::run() {
    while (!stopping_) {
        if (!socketUp_) {
            if (!connectOnce()) {
                waitBackoff();
                continue;
            }
            socketUp_ = true;
        }
        const int rc = mosquitto_loop(mosq_, 50, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            const bool wasUp = sessionUp_;
            socketUp_ = sessionUp_ = false;
            inFlight_.clear();
            if (!refusal_.empty())
                setState(LinkState::Refused, refusal_);
            else
                setState(LinkState::Offline, std::string(wasUp ? "связь с брокером прервалась: "
                                                               : "брокер не принял подключение: ") +
                                                 (rc == MOSQ_ERR_ERRNO ? std::strerror(errno)
                                                                       : mosquitto_strerror(rc)));
            mosquitto_disconnect(mosq_);
            waitBackoff();
            continue;
        }
        if (sessionUp_) pump();
    }
    if (sessionUp_) {
        // Said before going, so that the lab does not wait for the keep-alive to run out.
        offlineDone_ = false;
        sendPresence(false, &offlineMid_);
        const std::int64_t end = steadyMs() + stopTimeoutMs_;
        while (!offlineDone_ && steadyMs() < end &&
               mosquitto_loop(mosq_, 50, 1) == MOSQ_ERR_SUCCESS) {
        }
        mosquitto_disconnect_v5(mosq_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        mosquitto_loop(mosq_, 50, 1);
    } else if (socketUp_) {
        mosquitto_disconnect(mosq_);
    }
    socketUp_ = sessionUp_ = false;
    outbox_.releaseThread();
    setState(LinkState::Offline, "отключено");
}

void LabClient::sendPresence(bool online, int* mid) {
    Json p = envelope("presence", newId(), settings_.origin, std::nullopt, Clock::now());
    p["state"] = online ? "online" : "offline";
    {
        std::lock_guard lock(mutex_);
        p["lines"] = lines_;
    }
    const std::string payload = p.dump();
    const std::string topic = root_ + "/presence";
    mosquitto_publish_v5(mosq_, mid, topic.c_str(), int(payload.size()), payload.data(), 1, true,
                         nullptr);
}

void LabClient::afterConnect() {
    sessionUp_ = true;
    backoffMs_ = settings_.backoffFirstMs;
    const std::string ack = root_ + "/ack";
    mosquitto_subscribe_v5(mosq_, nullptr, ack.c_str(), 1, 0, nullptr);
    sendPresence(true, nullptr);
    // Whatever was unacked goes again, in order: the ingest keeps a message id once.
    inFlight_.clear();
    cursor_ = 0;
    passStartMs_ = steadyMs();
    setState(LinkState::Online,
             "на связи с " + settings_.broker.host + ":" + std::to_string(settings_.broker.port));
}

void LabClient::pump() {
    if (!ackedIds_.empty()) {
        std::vector<std::string> ids;
        ids.swap(ackedIds_);
        outbox_.remove(ids);
        acked_ += std::int64_t(ids.size());
        const std::unordered_set<std::string> done(ids.begin(), ids.end());
        std::erase_if(inFlight_, [&](const Sent& s) { return done.count(s.id) != 0; });
    }
    const std::int64_t now = steadyMs();
    // Unacked too long (the ingest away, or it refused it): the slot is freed, the message
    // waits for the next pass.
    std::erase_if(inFlight_,
                  [&](const Sent& s) { return now - s.sentMs >= settings_.ackTimeoutMs; });
    const int room = settings_.maxInFlight - int(inFlight_.size());
    if (room <= 0) return;
    const auto batch = outbox_.nextBatch(cursor_, room);
    for (const OutboxMessage& m : batch) {
        const int rc = mosquitto_publish_v5(mosq_, nullptr, m.topic.c_str(), int(m.payload.size()),
                                            m.payload.data(), 1, false, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return;  // the loop finds the connection's fault
        inFlight_.push_back({m.id, m.seq, now});
        cursor_ = m.seq;
    }
    // The end of the outbox reached with messages still in it: another pass once they had
    // their time to be acked.
    if (batch.empty() && inFlight_.empty() && now - passStartMs_ >= settings_.ackTimeoutMs &&
        outbox_.length() > 0) {
        cursor_ = 0;
        passStartMs_ = now;
    }
}

void LabClient::connected(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
    auto* c = static_cast<LabClient*>(self);
    if (rc == MQTT_RC_SUCCESS) {
        c->afterConnect();
        return;
    }
    if (rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED)
        c->refusal_ = "брокер отклонил имя пользователя или пароль (" +
                      std::string(mosquitto_reason_string(rc)) + ")";
    else
        c->refusal_ = "брокер отказал в подключении: " + std::string(mosquitto_reason_string(rc));
}

void LabClient::message(mosquitto*, void* self, const mosquitto_message* m,
                        const mosquitto_property*) {
    auto* c = static_cast<LabClient*>(self);
    if (!m->payload || m->payloadlen <= 0) return;
    const auto ids =
        ackIds(std::string(static_cast<const char*>(m->payload), std::size_t(m->payloadlen)));
    c->ackedIds_.insert(c->ackedIds_.end(), ids.begin(), ids.end());
}

void LabClient::published(mosquitto*, void* self, int mid, int, const mosquitto_property*) {
    auto* c = static_cast<LabClient*>(self);
    if (mid == c->offlineMid_) c->offlineDone_ = true;
}

}  // namespace zta::lab
