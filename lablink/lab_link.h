// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/bench_listener.h"
#include "lablink/lab_messages.h"
#include "lablink/outbox.h"
#include "verify/batch_run.h"

namespace zta {
class BenchCore;
}

namespace zta::lab {

// The bench as the lab sees it: the core's readings, command changes and line events become
// messages in the outbox, from where the client sends them. Runs on the core's listener thread.
class LabLink : public BenchListener {
  public:
    LabLink(BenchCore& core, Outbox& outbox, Origin origin);

    void readingArrived(const ReadingEvent& event) override;
    void commandChanged(int line, const CommandReport& report) override;
    void lineStateChanged(int line, bool up) override;
    void pollingChanged(int line) override;

    // An audit line as the station writes it; `line` -1 for one tied to no line.
    bool audit(int line, std::optional<AnalyzerId> analyzer, const std::string& text);
    // Encodes and stores one message; false (see lastError) when it is too long or not stored.
    bool publish(const std::string& kind, const std::optional<std::string>& line, Json body,
                 const std::string& analyzerKey, Clock::time_point time);

    // One "verification" message per analyzer with a protocol; how many were refused.
    int verificationFinished(const verify::BatchOutcome& outcome, const verify::BatchSetup& setup);

    // The last message refused or not stored, for the operator; empty when none.
    std::string lastError() const;
    std::int64_t refused() const;

  private:
    std::optional<std::string> portOf(int line) const;
    Json analyzerOf(AnalyzerId id, int address);

    BenchCore& core_;
    Outbox& outbox_;
    const Origin origin_;
    // Listener thread only: the factory number each analyzer last answered with.
    std::map<AnalyzerId, long long> factories_;
    mutable std::mutex mutex_;
    std::string lastError_;
    std::int64_t refused_ = 0;
};

}  // namespace zta::lab
