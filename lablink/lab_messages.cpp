// SPDX-License-Identifier: GPL-3.0-or-later
#include "lablink/lab_messages.h"

#include <QUuid>
#include <cstdio>
#include <ctime>

#include "lab/lab_message.h"

namespace zta::lab {

// The ingest reads topics by the same rule: one encoder for both sides.
std::string topicLevel(const std::string& raw) { return labd::topicLevel(raw); }

std::string topicRoot(const Origin& origin) {
    return "zta/" + topicLevel(origin.site) + "/" + topicLevel(origin.station);
}

std::string topicOf(const Origin& origin, const std::optional<std::string>& line,
                    const std::string& kind) {
    return topicRoot(origin) + "/" + (line ? topicLevel(*line) : std::string("_")) + "/" + kind;
}

std::string newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

std::int64_t epochMs(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::string isoTime(Clock::time_point time) {
    const std::int64_t ms = epochMs(time);
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms - std::int64_t(seconds) * 1000));
    return text;
}

Json envelope(const std::string& kind, const std::string& id, const Origin& origin,
              const std::optional<std::string>& line, Clock::time_point time) {
    Json json;
    json["schema"] = kSchema;
    json["kind"] = kind;
    json["id"] = id;
    json["site"] = origin.site;
    json["station"] = origin.station;
    json["line"] = line ? Json(*line) : Json(nullptr);
    json["time"] = isoTime(time);
    return json;
}

Json analyzerJson(std::optional<long long> factory, int address) {
    Json json;
    json["factory"] = factory ? Json(std::to_string(*factory)) : Json(nullptr);
    json["address"] = address;
    return json;
}

const char* commandName(Command command) {
    switch (command) {
        case Command::NewAddress:
            return "network-number";
        case Command::NewBaud:
            return "baud";
        case Command::Zero:
            return "zero";
        case Command::MidGas:
            return "mid-gas";
        case Command::MaxGas:
            return "max-gas";
        case Command::Typical:
            return "typical";
        case Command::Threshold1:
            return "threshold1";
        case Command::Threshold2:
            return "threshold2";
        case Command::FactoryNumber:
            return "factory-number";
    }
    return "unknown";
}

const char* commandStateName(CommandStatus status) {
    switch (status) {
        case CommandStatus::Sent:
            return "sent";
        case CommandStatus::Confirmed:
            return "confirmed";
        case CommandStatus::Failed:
            return "failed";
        case CommandStatus::None:
        case CommandStatus::Pending:
            break;
    }
    return "pending";
}

Json commandFailureJson(CommandFailure failure) {
    switch (failure) {
        case CommandFailure::None:
            return nullptr;
        case CommandFailure::NoEcho:
            return "no-echo";
        case CommandFailure::PollingStopped:
            return "polling-stopped";
        case CommandFailure::LineFailed:
            return "line-failed";
        case CommandFailure::Cleared:
            return "cleared";
        case CommandFailure::Replaced:
            return "replaced";
        case CommandFailure::WindowClosed:
            return "window-closed";
        case CommandFailure::Expired:
            return "expired";
    }
    return nullptr;
}

std::vector<std::string> ackIds(const std::string& payload) {
    std::vector<std::string> ids;
    const Json json = Json::parse(payload, nullptr, false);
    if (!json.is_object() || !json.contains("schema") || !json["schema"].is_number_integer() ||
        json["schema"].get<long long>() != kSchema)
        return ids;
    const auto list = json.find("ids");
    if (list == json.end() || !list->is_array()) return ids;
    for (const Json& id : *list)
        if (id.is_string()) ids.push_back(id.get<std::string>());
    return ids;
}

}  // namespace zta::lab
