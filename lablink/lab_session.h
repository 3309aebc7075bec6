// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lablink/lab_client.h"
#include "lablink/lab_link.h"
#include "lablink/lab_options.h"
#include "lablink/outbox.h"

namespace zta {
class BenchCore;
}

namespace zta::lab {

// What the options come to: the client's settings (with the password read) and the outbox.
struct LabSetup {
    ClientSettings client;
    QString outboxPath;
};

// Usage: the options themselves are wrong; Environment: a file they name will not do.
enum class OptionsFault { None, Usage, Environment };

// Checks the options and reads the password; nothing and a message in `error` when they will
// not do. The station's name defaults to the verification's own setting, else the host's.
std::optional<LabSetup> labSetup(const LabOptions& options, std::string* error,
                                 OptionsFault* fault = nullptr);

// The bench's lab link while one is set: the outbox, the listener that fills it from the core
// and the client that empties it. Started and stopped on the thread that drains the core's
// events.
class LabSession {
  public:
    explicit LabSession(BenchCore& core);
    ~LabSession();
    LabSession(const LabSession&) = delete;
    LabSession& operator=(const LabSession&) = delete;

    using StateCallback = std::function<void(LinkState, const std::string&)>;
    // Opens the outbox, listens to the core, connects; false with a message (nothing running).
    // `onState` is called on the client's thread from the first state on.
    bool start(const LabSetup& setup, std::string* error, StateCallback onState = {});
    // Tells the lab "offline" and lets go; returns how many messages stay in the outbox file
    // for the next run.
    std::int64_t stop(int timeoutMs = 3000);
    bool running() const { return client_ != nullptr; }

    Outbox* outbox() { return outbox_.get(); }
    LabClient* client() { return client_.get(); }
    LabLink* link() { return link_.get(); }
    QString outboxPath() const { return outboxPath_; }

  private:
    BenchCore& core_;
    QString outboxPath_;
    std::unique_ptr<Outbox> outbox_;
    std::unique_ptr<LabLink> link_;
    std::unique_ptr<LabClient> client_;
};

}  // namespace zta::lab
