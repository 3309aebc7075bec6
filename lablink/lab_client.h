// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lablink/lab_messages.h"
#include "lablink/outbox.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace zta::lab {

// Where the lab's broker is: mqtt://HOST[:PORT] or mqtts://HOST[:PORT] ([v6 address] too).
struct BrokerAddress {
    std::string host;
    int port = 1883;
    bool tls = false;
};
std::optional<BrokerAddress> parseBrokerUrl(const std::string& url, std::string* error);

// The password: from `file` when given (which nobody but its owner may read), else from
// ZTA_LAB_PASSWORD; nothing for neither. False with a message for a file that will not do.
bool readPassword(const std::string& file, std::optional<std::string>& password,
                  std::string* error);

struct ClientSettings {
    BrokerAddress broker;
    Origin origin;
    std::string user;
    std::optional<std::string> password;
    std::string caFile;        // for mqtts://
    int maxInFlight = 200;     // published and not yet acked by the ingest
    int ackTimeoutMs = 30000;  // a message still unacked then is sent again
    int backoffFirstMs = 500;  // reconnecting: doubled each failure up to backoffMaxMs
    int backoffMaxMs = 30000;
    int keepAliveSeconds = 30;
    std::uint32_t sessionExpirySeconds = 7 * 24 * 3600;
};

enum class LinkState { Connecting, Online, Offline, Refused };

// The MQTT side of the lab link: publishes the outbox in order with a bounded number in
// flight, and takes a message out of it only when the ingest acks its id (never on the broker's
// PUBACK: a broker killed before it saved loses what it had acknowledged). Runs on a thread of
// its own that looks at the outbox every 50 ms; reconnects with a back-off and sends every
// unacked message again.
class LabClient {
  public:
    LabClient(Outbox& outbox, ClientSettings settings);
    ~LabClient();
    LabClient(const LabClient&) = delete;
    LabClient& operator=(const LabClient&) = delete;

    // False with a message when the library refuses the settings (a CA file that is not there).
    bool start(std::string* error);
    // Says "offline" (retained) when connected, waits for it at most `timeoutMs`, disconnects.
    void stop(int timeoutMs = 3000);
    // The port names shown in the "online" presence.
    void setLines(std::vector<std::string> lines);

    LinkState state() const;
    // The state in words, for a status bar or standard error (never the password).
    std::string stateText() const;
    // Called on the client's thread whenever the state or its text changes.
    void onStateChanged(std::function<void(LinkState, const std::string&)> callback);
    // Messages acked by the ingest since the start.
    std::int64_t acked() const { return acked_; }

  private:
    struct Sent {
        std::string id;
        std::int64_t seq;
        std::int64_t sentMs;
    };

    void run();
    bool connectOnce();
    void afterConnect();
    void pump();
    void sendPresence(bool online, int* mid);
    void setState(LinkState state, const std::string& text);
    void waitBackoff();

    static void connected(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
    static void message(mosquitto*, void* self, const mosquitto_message* m,
                        const mosquitto_property*);
    static void published(mosquitto*, void* self, int mid, int rc, const mosquitto_property*);

    Outbox& outbox_;
    const ClientSettings settings_;
    const std::string root_;
    mosquitto* mosq_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> acked_{0};
    int stopTimeoutMs_ = 3000;

    // Guarded: what other threads read or set.
    mutable std::mutex mutex_;
    std::condition_variable wakeup_;
    LinkState state_ = LinkState::Connecting;
    std::string stateText_;
    std::vector<std::string> lines_;
    std::function<void(LinkState, const std::string&)> stateCallback_;

    // The client's thread only.
    bool socketUp_ = false;
    bool sessionUp_ = false;
    int backoffMs_ = 0;
    std::int64_t cursor_ = 0;  // the last seq sent in this pass
    std::int64_t passStartMs_ = 0;
    std::vector<Sent> inFlight_;
    std::vector<std::string> ackedIds_;
    int offlineMid_ = -1;
    bool offlineDone_ = false;
    std::string refusal_;
};

}  // namespace zta::lab
