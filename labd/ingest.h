// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "labd/config.h"
#include "labd/store.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace zta::labd {

void logLine(const std::string& text);

// Receives the lab's messages on a shared subscription and stores them in batches; a message is
// acked to its station only once its batch is committed.
class Ingest {
  public:
    Ingest(Config config, Store& store);
    ~Ingest();
    Ingest(const Ingest&) = delete;
    Ingest& operator=(const Ingest&) = delete;

    // Until `stop` is set; the exit code.
    int run(const std::atomic<bool>& stop);

  private:
    struct Incoming {
        std::string topic;
        std::string payload;
    };
    void process(std::vector<Incoming>& batch, const std::atomic<bool>& stop);
    bool storeAll(const std::vector<Message>& messages, std::vector<RefusedMessage> refused,
                  const std::atomic<bool>& stop);
    bool waitBackoff(const std::atomic<bool>& stop);
    void ack(const std::vector<Message>& messages, const std::vector<RefusedMessage>& refused);

    static void onConnect(mosquitto*, void* self, int rc, int flags, const mqtt5__property*);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                            const mqtt5__property*);
    static void onDisconnect(mosquitto*, void* self, int rc, const mqtt5__property*);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* m,
                          const mqtt5__property*);

    Config config_;
    Store& store_;
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Incoming> queue_;
    std::size_t queuedBytes_ = 0;
    std::int64_t dropped_ = 0;
    int backoffMs_ = 500;
    bool dbDownLogged_ = false;
    std::int64_t stored_ = 0, refusedCount_ = 0;
};

}  // namespace zta::labd
