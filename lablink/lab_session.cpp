// SPDX-License-Identifier: GPL-3.0-or-later
#include "lablink/lab_session.h"

#include "core/bench_core.h"
#include "verify/settings.h"

namespace zta::lab {

namespace {

// One name numbers the protocols and names the station to the lab: the verification's
// setting, the host name by default.
std::string defaultStationName() {
    QString warning;
    return verify::readSettings(verify::defaultSettingsPath(), &warning)
        .stationOrHost()
        .toStdString();
}

}  // namespace

std::optional<LabSetup> labSetup(const LabOptions& o, std::string* error, OptionsFault* fault) {
    auto fail = [&](const std::string& why, OptionsFault kind) -> std::optional<LabSetup> {
        if (error) *error = why;
        if (fault) *fault = kind;
        return std::nullopt;
    };
    if (fault) *fault = OptionsFault::None;
    if (o.url.empty()) return fail("не задан адрес брокера лаборатории", OptionsFault::Usage);
    if (o.site.empty())
        return fail("не задана площадка лаборатории (--lab-site)", OptionsFault::Usage);
    std::string why;
    const auto broker = parseBrokerUrl(o.url, &why);
    if (!broker) return fail(why, OptionsFault::Usage);
    if (broker->tls && o.ca.empty())
        return fail("для mqtts:// нужен файл центра сертификации (--lab-ca)", OptionsFault::Usage);
    if (!broker->tls && !o.ca.empty())
        return fail("файл центра сертификации нужен только для mqtts://", OptionsFault::Usage);
    LabSetup setup;
    if (!readPassword(o.passwordFile, setup.client.password, &why))
        return fail(why, OptionsFault::Environment);
    setup.client.broker = *broker;
    setup.client.origin.site = o.site;
    setup.client.origin.station = o.station.empty() ? defaultStationName() : o.station;
    setup.client.user = o.user;
    setup.client.caFile = o.ca;
    setup.outboxPath = o.outbox.empty() ? Outbox::defaultPath() : QString::fromStdString(o.outbox);
    return setup;
}

LabSession::LabSession(BenchCore& core) : core_(core) {}

LabSession::~LabSession() { stop(); }

bool LabSession::start(const LabSetup& setup, std::string* error, StateCallback onState) {
    stop();
    auto outbox = std::make_unique<Outbox>();
    if (!outbox->open(setup.outboxPath, error)) return false;
    auto link = std::make_unique<LabLink>(core_, *outbox, setup.client.origin);
    auto client = std::make_unique<LabClient>(*outbox, setup.client);
    std::vector<std::string> lines;
    for (int i = 0; i < core_.lineCount(); ++i)
        if (!core_.line(i).port().empty()) lines.push_back(core_.line(i).port());
    client->setLines(std::move(lines));
    if (onState) client->onStateChanged(std::move(onState));
    if (!client->start(error)) return false;
    outboxPath_ = setup.outboxPath;
    outbox_ = std::move(outbox);
    link_ = std::move(link);
    client_ = std::move(client);
    core_.addListener(link_.get());
    return true;
}

std::int64_t LabSession::stop(int timeoutMs) {
    if (!client_) return 0;
    core_.removeListener(link_.get());
    client_->stop(timeoutMs);
    const std::int64_t left = outbox_->length();
    client_.reset();
    link_.reset();
    outbox_.reset();
    return left;
}

}  // namespace zta::lab
