// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lab/lab_message.h"

namespace zta::labd {

// A refused message, kept so that it can be acked and looked at.
struct RefusedMessage {
    std::string topic;
    std::string reason;
    std::optional<std::string> id;
    std::optional<std::string> ackRoot;
};

enum class WriteResult {
    Stored,    // committed
    Down,      // the connection or the server is away: keep the batch, try again later
    BadBatch,  // the server refused the data itself: write the messages one by one
};

// The lab's database through libpq: migrations, the batched writes and the queries.
class Store {
  public:
    explicit Store(std::string conninfo) : conninfo_(std::move(conninfo)) {}
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    bool connect();
    bool connected() const;
    const std::string& lastError() const { return error_; }

    // Applies what is missing, each migration in its own transaction. `applied` gets their count.
    bool migrate(int* applied = nullptr);
    // Whether every migration is in (the ingest's role cannot apply them, only check).
    bool upToDate();

    // One transaction: COPY into staging, INSERT ... ON CONFLICT DO NOTHING per table. The
    // verifications whose protocol number another message already holds are moved to
    // `refused` and reported in `protocolTaken`.
    WriteResult write(const std::vector<Message>& messages,
                      const std::vector<RefusedMessage>& refused,
                      std::vector<std::string>* protocolTaken = nullptr);

    std::optional<std::string> history(const std::string& factory, int lastReadings);
    std::optional<std::string> benches();
    // The protocol's PDF bytes; nullopt with an empty lastError() when there is none.
    std::optional<std::string> protocol(const std::string& number);

  private:
    bool exec(const std::string& sql);
    bool fail(PGresult* result);
    bool ensureMonths(const std::vector<Message>& messages);
    std::optional<std::string> jsonQuery(const char* sql, std::vector<std::string> params);

    std::string conninfo_;
    PGconn* conn_ = nullptr;
    std::string error_;
    std::string sqlState_;
    std::set<std::string> months_;
    bool stagingReady_ = false;
};

// What to do about a failed write, by the server's SQLSTATE.
bool isDataError(const std::string& sqlState);

}  // namespace zta::labd
