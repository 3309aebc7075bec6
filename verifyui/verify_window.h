// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The guided verification: the warm-up countdown of each analyzer, at each point which
// cylinder to apply and "Газ подан", a live table of the batch, adjustment where the method
// allows it, a point or an analyzer again, "Стоп", and at the end the verdicts with the
// protocols written. The engine's time is the run's clock, which a test may scale.

#include <QWidget>
#include <memory>

#include "verify/batch_run.h"

class QLabel;
class QProcess;
class QPushButton;
class QTableWidget;
class QTimer;

namespace zta::verify {

class VerifyWindow : public QWidget {
    Q_OBJECT
  public:
    // Takes the journal and the run (begun or resumed); the protocols go into `folder`.
    VerifyWindow(std::unique_ptr<Journal> journal, std::unique_ptr<BatchRun> run,
                 const QString& folder, QWidget* parent = nullptr);
    ~VerifyWindow() override;

    BatchRun& run() { return *run_; }
    // The protocols' outcome once the procedure ended (finished or stopped).
    const BatchOutcome* outcome() const { return outcome_ ? &*outcome_ : nullptr; }

    void confirmGas();
    void nextPoint();
    void adjustSelected();
    void repeatPoint();
    void repeatAnalyzer();
    void stop();
    // Stops the procedure without asking: the operator answered already, or nobody is there.
    void stopAnswered();
    // The bench's gas switch: run at each point instead of waiting for "Газ подан". One that
    // fails leaves the point to the operator's hand, with the reason shown.
    void setGasCommand(const QString& command);

    enum Column {
        ColAnalyzer,
        ColWarmup,
        ColReading,
        ColState,
        ColT90,
        ColRelays,
        ColPoint,
        ColVerdict,
        Columns
    };

  signals:
    void ended();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void refresh();
    void finishIfDone();
    std::vector<AnalyzerId> selectedAnalyzers() const;
    QString instruction() const;
    void runGasCommand();
    void gasCommandEnded(bool timedOut);

    std::unique_ptr<Journal> journal_;
    std::unique_ptr<BatchRun> run_;
    QString folder_;
    std::vector<AnalyzerInfo> analyzers_;
    QLabel* instruction_;
    QLabel* result_;
    QTableWidget* table_;
    QPushButton* gas_;
    QPushButton* next_;
    QPushButton* adjust_;
    QPushButton* repeatPoint_;
    QPushButton* repeatAnalyzer_;
    QPushButton* stop_;
    QTimer* timer_;
    std::optional<BatchOutcome> outcome_;
    QString gasCommand_;
    QProcess* gasProcess_ = nullptr;
    QTimer* gasLimit_ = nullptr;
    bool gasAsked_ = false;  // the command ran for the point now awaiting gas
    QString gasFailure_;
};

}  // namespace zta::verify
