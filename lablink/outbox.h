// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zta::lab {

// One message waiting for the lab's ingest to say it has stored it.
struct OutboxMessage {
    std::int64_t seq = 0;  // the send order; set by the outbox
    std::string id;        // the message's UUID
    std::string topic;
    std::string kind;  // "reading", "command", "audit", "verification"
    std::string payload;
    std::string analyzer;     // who it is about ("" for none): readings are thinned per analyzer
    std::int64_t timeMs = 0;  // when it happened, milliseconds since the epoch (UTC)
};

// The messages on their way to the lab, kept in SQLite (WAL) so that a crash, a broker away or
// a power cut loses none of them. Used from the link's thread and from the client's: every
// thread gets its own connection, and one mutex keeps the cap and the thinning whole.
class Outbox {
  public:
    static constexpr std::int64_t kDefaultCapacity = 1'000'000;

    Outbox();
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // The default file: the user's data folder + /ZTA-K7/lab-outbox.sqlite.
    static QString defaultPath();

    // Opens (creating) the file; false with a message in `error`.
    bool open(const QString& path, std::string* error);
    // Past it, the oldest readings are thinned to one per analyzer a minute.
    void setCapacity(std::int64_t capacity);

    // Stores the message; false (with lastError()) when it could not be written. A reading that
    // finds the outbox full of what may not be dropped is counted as thinned and refused.
    bool add(const OutboxMessage& message);
    // Up to `limit` messages after `afterSeq`, in order.
    std::vector<OutboxMessage> nextBatch(std::int64_t afterSeq, int limit);
    // The ingest stored these: they leave. Returns how many were here.
    int remove(const std::vector<std::string>& ids);
    // Kept by this object: another process writing the same file is not seen here.
    std::int64_t length();
    // Readings dropped by thinning since the file was made.
    std::int64_t thinned();
    std::string lastError();
    // A thread that used the outbox and is about to end lets go of its connection.
    void releaseThread();

  private:
    QString threadConnection() const;
    QString connection();
    bool thin();
    bool fail(const QString& what);

    std::mutex mutex_;
    QString path_;
    const QString base_;
    std::set<QString> connections_;
    std::int64_t capacity_ = kDefaultCapacity;
    std::int64_t length_ = -1;  // cached row count, -1: not known
    std::string lastError_;
};

}  // namespace zta::lab
