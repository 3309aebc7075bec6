// SPDX-License-Identifier: GPL-3.0-or-later
#include "lablink/lab_link.h"

#include "core/bench_core.h"
#include "core/reading_json.h"
#include "lablink/verification_message.h"

namespace zta::lab {
namespace {

const char* linkName(const ReadingEvent& e, bool lineLost) {
    if (lineLost || !e.exchanged) return "lost";
    if (e.outcome == FrameKind::NoReply) return "no-reply";
    return "error";
}

bool commandHasValue(Command c) { return c != Command::Zero && c != Command::Typical; }

}  // namespace

LabLink::LabLink(BenchCore& core, Outbox& outbox, Origin origin)
    : core_(core), outbox_(outbox), origin_(std::move(origin)) {}

std::optional<std::string> LabLink::portOf(int line) const {
    if (line < 0 || line >= core_.lineCount()) return std::nullopt;
    return core_.line(line).port();
}

Json LabLink::analyzerOf(AnalyzerId id, int address) {
    const auto known = factories_.find(id);
    return analyzerJson(
        known == factories_.end() ? std::nullopt : std::optional<long long>(known->second),
        address);
}

bool LabLink::publish(const std::string& kind, const std::optional<std::string>& line, Json body,
                      const std::string& analyzerKey, Clock::time_point time) {
    OutboxMessage m;
    m.id = newId();
    Json json = envelope(kind, m.id, origin_, line, time);
    for (auto& [key, value] : body.items()) json[key] = std::move(value);
    m.payload = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    m.topic = topicOf(origin_, line, kind);
    m.kind = kind;
    m.analyzer = analyzerKey;
    m.timeMs = epochMs(time);
    std::string error;
    if (m.payload.size() > kMaxMessageBytes)
        error = "сообщение для лаборатории (" + kind + ", " + std::to_string(m.payload.size()) +
                " байт) больше 4 МиБ: оно не отправляется";
    else if (!outbox_.add(m))
        error = outbox_.lastError();
    if (error.empty()) return true;
    std::lock_guard lock(mutex_);
    lastError_ = error;
    ++refused_;
    return false;
}

void LabLink::readingArrived(const ReadingEvent& e) {
    const auto port = portOf(e.line);
    // A write's echo is an answer too: the readings are the last read's.
    const bool ok = (e.outcome == FrameKind::Reply || e.outcome == FrameKind::Echo) &&
                    e.exchanged && e.answered();
    if (ok) factories_[e.analyzer] = e.readings.factoryNumber;
    Json body;
    body["analyzer"] = analyzerOf(e.analyzer, e.address);
    const bool lost = e.line >= 0 && e.line < core_.lineCount() && core_.line(e.line).isLost();
    body["link"] = ok ? "ok" : linkName(e, lost);
    if (ok) {
        Json values = Json::object();
        addReadingValues(values, e.readings, e.texts);
        body["values"] = std::move(values);
    }
    publish("reading", port, std::move(body),
            std::to_string(e.line) + "/" + std::to_string(e.address), e.wallTime);
}

void LabLink::commandChanged(int line, const CommandReport& r) {
    const CommandTrack& t = r.track;
    if (t.state == CommandStatus::None) return;
    if (r.factoryNumber > 0) factories_[r.analyzer] = r.factoryNumber;
    Json body;
    body["analyzer"] = analyzerOf(r.analyzer, r.address);
    body["command"] = commandName(r.command);
    body["value"] = commandHasValue(r.command) ? Json(t.value) : Json(nullptr);
    body["state"] = commandStateName(t.state);
    body["failure"] = commandFailureJson(t.failure);
    body["tries"] = t.tries;
    std::string text =
        std::string("команда ") + commandName(r.command) + ": " + commandStateName(t.state);
    if (t.failure != CommandFailure::None)
        text += " (" + commandFailureJson(t.failure).get<std::string>() + ")";
    body["text"] = text;
    publish("command", portOf(line), std::move(body),
            std::to_string(line) + "/" + std::to_string(r.address), Clock::now());
}

bool LabLink::audit(int line, std::optional<AnalyzerId> analyzer, const std::string& text) {
    Json body;
    int address = 0;
    if (analyzer && line >= 0 && line < core_.lineCount())
        address = core_.line(line).snapshot(*analyzer).address;
    body["analyzer"] = analyzer && address > 0 ? analyzerOf(*analyzer, address) : Json(nullptr);
    body["text"] = text;
    return publish("audit", portOf(line), std::move(body), {}, Clock::now());
}

void LabLink::lineStateChanged(int line, bool up) {
    audit(line, std::nullopt, up ? "линия снова на связи" : "линия пропала");
}

void LabLink::pollingChanged(int line) {
    if (line < 0 || line >= core_.lineCount()) return;
    audit(line, std::nullopt, core_.line(line).isPolling() ? "опрос начат" : "опрос остановлен");
}

int LabLink::verificationFinished(const verify::BatchOutcome& outcome,
                                  const verify::BatchSetup& setup) {
    int refused = 0;
    for (const auto& a : outcome.analyzers) {
        // No protocol was made: there is nothing for the lab to keep, and the operator was told.
        if (a.pdf.isEmpty()) continue;
        std::optional<std::string> port;
        for (int i = 0; i < core_.lineCount() && !port; ++i)
            if (core_.line(i).holds(a.info.id)) port = core_.line(i).port();
        if (!publish("verification", port, verificationBody(outcome, a, setup),
                     std::to_string(a.info.factoryNumber), Clock::now()))
            ++refused;
    }
    return refused;
}

std::string LabLink::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

std::int64_t LabLink::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

}  // namespace zta::lab
