// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zta::labd {

using Json = nlohmann::json;

inline constexpr int kSchema = 1;
// A verification may also come in this version, which adds its measurements and flags.
inline constexpr int kVerificationSchema = 2;
inline constexpr std::size_t kMaxPayloadBytes = 4u * 1024u * 1024u;

enum class Kind { Reading, Command, Audit, Presence, Verification };
const char* kindName(Kind kind);

struct Analyzer {
    std::optional<std::string> factory;  // digits only
    int address = 0;
};

// One message that passed every check. `body` is the whole JSON object as received, for the
// kind-specific columns; the fields below are those every kind shares.
struct Message {
    Kind kind = Kind::Reading;
    int schema = kSchema;
    std::string id;  // lower-case UUID
    std::string site, station;
    std::optional<std::string> line;
    std::string time;  // as sent: YYYY-MM-DDTHH:MM:SS.mmmZ
    std::int64_t epochMs = 0;
    std::optional<Analyzer> analyzer;
    Json body;
    // The ack goes to <root>/ack: zta/<site>/<station> as the topic spelt it.
    std::string ackRoot;
};

struct Refusal {
    std::string reason;
    // Known when the payload had a well-formed id and the topic a station: the refusal can be
    // acked, so that the publisher stops sending it.
    std::optional<std::string> id;
    std::optional<std::string> ackRoot;
};

using Parsed = std::variant<Message, Refusal>;

// Reads one MQTT message of the lab contract. Never throws.
Parsed parse(std::string_view topic, std::string_view payload);

// The pieces, for the parser's callers and its tests.
std::string topicLevel(std::string_view raw);
bool isUuid(std::string_view text);
// Milliseconds since the epoch of YYYY-MM-DDTHH:MM:SS.mmmZ (years 2000..2199).
std::optional<std::int64_t> parseTime(std::string_view text);
bool isBase64(std::string_view text);
std::string decodeBase64(std::string_view text);

}  // namespace zta::labd
