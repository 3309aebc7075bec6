// SPDX-License-Identifier: GPL-3.0-or-later
// One MQTT message as the lab's ingest receives it: the first line is the topic, the rest the
// payload. Whatever comes in, the parser answers with a message or a one-line reason, and an
// accepted message holds what the ingest's tables take.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lab/lab_message.h"

using namespace zta::labd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view topic = input.substr(0, newline);
    const std::string_view payload =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    const Parsed parsed = parse(topic, payload);
    if (const auto* r = std::get_if<Refusal>(&parsed)) {
        if (r->reason.empty() || r->reason.find('\n') != std::string::npos) std::abort();
        if (r->id && !isUuid(*r->id)) std::abort();
        return 0;
    }
    const Message& m = std::get<Message>(parsed);
    if (!isUuid(m.id) || m.site.empty() || m.station.empty() || m.ackRoot.empty()) std::abort();
    if (!parseTime(m.time) || *parseTime(m.time) != m.epochMs) std::abort();
    if (m.kind != Kind::Presence && m.kind != Kind::Audit && !m.analyzer) std::abort();
    if (m.kind == Kind::Verification && !isBase64(m.body["pdf"].get<std::string>())) std::abort();
    // The stored document goes into jsonb: it must dump again without a NUL.
    if (m.body.dump().find("\\u0000") != std::string::npos) std::abort();
    return 0;
}
