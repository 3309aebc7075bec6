// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/lab_control.h"

#include "core/bench_core.h"
#include "verify/batch_run.h"
#ifdef ZTA_LAB
#include "lablink/lab_session.h"
#endif

namespace zta {

namespace {
constexpr int kRefreshMs = 1000;
}

#ifdef ZTA_LAB
struct LabControl::Session {
    explicit Session(BenchCore& core) : lab(core) {}
    lab::LabSession lab;
};
#else
struct LabControl::Session {};
#endif

LabControl::LabControl(BenchCore& core, QObject* parent) : QObject(parent), core_(core) {
    timer_.setInterval(kRefreshMs);
    connect(&timer_, &QTimer::timeout, this, &LabControl::refresh);
}

LabControl::~LabControl() { stop(); }

bool LabControl::available() {
#ifdef ZTA_LAB
    return true;
#else
    return false;
#endif
}

bool LabControl::running() const {
#ifdef ZTA_LAB
    return session_ && session_->lab.running();
#else
    return false;
#endif
}

void LabControl::stop() {
    timer_.stop();
    session_.reset();
}

bool LabControl::apply(const lab::LabOptions& options, QString* error) {
    stop();
    options_ = options;
    state_.clear();
    bool ok = true;
    QString why;
    if (!options.url.empty()) {
#ifdef ZTA_LAB
        std::string text;
        const auto setup = lab::labSetup(options, &text);
        auto session = std::make_unique<Session>(core_);
        // The client's thread must not touch the window's objects: the text crosses over.
        auto onState = [this](lab::LinkState, const std::string& state) {
            const QString s = QString::fromStdString(state);
            QMetaObject::invokeMethod(
                this,
                [this, s] {
                    state_ = s;
                    refresh();
                },
                Qt::QueuedConnection);
        };
        if (setup && session->lab.start(*setup, &text, onState)) {
            session_ = std::move(session);
            timer_.start();
        } else {
            ok = false;
            why = QString::fromStdString(text);
        }
#else
        ok = false;
        why = QStringLiteral("в этой сборке нет связи с лабораторией (MQTT, SQLite)");
#endif
    }
    if (!ok) state_ = QStringLiteral("не подключена: ") + why;
    if (error) *error = why;
    refresh();
    return ok;
}

qint64 LabControl::outboxLength() const {
#ifdef ZTA_LAB
    if (running()) return session_->lab.outbox()->length();
#endif
    return -1;
}

void LabControl::refresh() {
    QString text;
    if (!options_.url.empty()) {
        text = QStringLiteral("Лаборатория: %1").arg(state_);
        const qint64 length = outboxLength();
        if (length >= 0) text += QStringLiteral(", в очереди %1").arg(length);
#ifdef ZTA_LAB
        // A message the outbox would not take (too big, a disk that refuses) stays in sight.
        if (running() && !session_->lab.link()->lastError().empty())
            text += QStringLiteral("; не отправлено: %1")
                        .arg(QString::fromStdString(session_->lab.link()->lastError()));
#endif
    }
    if (text == status_) return;
    status_ = text;
    emit statusChanged();
}

void LabControl::audit(std::optional<AnalyzerId> analyzer, const QString& text) {
#ifdef ZTA_LAB
    if (running()) session_->lab.link()->audit(0, analyzer, text.toStdString());
#else
    (void)analyzer;
    (void)text;
#endif
}

void LabControl::watch(verify::BatchRun& run) {
    run.setFinishedHook(
        [this](const verify::BatchOutcome& outcome, const verify::BatchSetup& setup) {
#ifdef ZTA_LAB
            if (running()) session_->lab.link()->verificationFinished(outcome, setup);
            refresh();
#else
            (void)outcome;
            (void)setup;
#endif
        });
}

}  // namespace zta
