// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The station's lab link: while a lab is set, the bench's readings, commands, audit lines and
// finished verifications go through an outbox to the lab's broker. The status bar shows its
// state and the outbox's length. A build without the lab link keeps the settings and says it
// cannot use them.

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "lablink/lab_options.h"
#include "poll/poll_block.h"

namespace zta {

class BenchCore;
namespace verify {
class BatchRun;
}

class LabControl : public QObject {
    Q_OBJECT
  public:
    explicit LabControl(BenchCore& core, QObject* parent = nullptr);
    ~LabControl() override;

    // Whether this build can publish at all.
    static bool available();

    // Lets go of the link there is and starts one for `options` (none for an empty address).
    // The options are kept even when they will not do, so that the operator can mend them;
    // false with the reason.
    bool apply(const lab::LabOptions& options, QString* error);
    const lab::LabOptions& options() const { return options_; }
    bool running() const;
    // Tells the lab "offline" and lets go (the station closing).
    void stop();

    // "Лаборатория: на связи с …, в очереди N"; empty when no lab is set.
    QString statusText() const { return status_; }
    // The outbox's length (-1 without a link).
    qint64 outboxLength() const;
    // The client's state in words, as it last reached the window's thread.
    QString stateText() const { return state_; }

    // An audit line of the station, tied to an analyzer or to none.
    void audit(std::optional<AnalyzerId> analyzer, const QString& text);
    // The run's protocols go to the lab when it finishes.
    void watch(verify::BatchRun& run);

  signals:
    void statusChanged();

  private:
    void refresh();

    struct Session;
    BenchCore& core_;
    lab::LabOptions options_;
    std::unique_ptr<Session> session_;
    QString state_;
    QString status_;
    QTimer timer_;
};

}  // namespace zta
