// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "link/regmap.h"
#include "poll/command_track.h"

namespace zta::lab {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

inline constexpr int kSchema = 1;
// The verification message's own version: it says more than the other kinds.
inline constexpr int kVerificationSchema = 2;
// The ingest refuses anything longer; a message is never cut to fit.
inline constexpr std::size_t kMaxMessageBytes = 4u * 1024u * 1024u;

// Who publishes: topics live under zta/<site>/<station>.
struct Origin {
    std::string site;
    std::string station;
};

// One topic level: every byte outside A-Za-z0-9._- as %XX (upper-case hex).
std::string topicLevel(const std::string& raw);
// zta/<site>/<station>
std::string topicRoot(const Origin& origin);
// zta/<site>/<station>/<line or _>/<kind>
std::string topicOf(const Origin& origin, const std::optional<std::string>& line,
                    const std::string& kind);

// A new message id: a random UUID, lower case with hyphens.
std::string newId();
// UTC ISO 8601 with milliseconds and Z.
std::string isoTime(Clock::time_point time);
std::int64_t epochMs(Clock::time_point time);

// What every message carries.
Json envelope(const std::string& kind, const std::string& id, const Origin& origin,
              const std::optional<std::string>& line, Clock::time_point time);
// {"factory": "..." or null, "address": N}
Json analyzerJson(std::optional<long long> factory, int address);

const char* commandName(Command command);
const char* commandStateName(CommandStatus status);
// null for CommandFailure::None
Json commandFailureJson(CommandFailure failure);

// The ids of an ack ({"schema":1,"ids":[...]}); empty for anything else.
std::vector<std::string> ackIds(const std::string& payload);

}  // namespace zta::lab
