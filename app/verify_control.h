// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// "Поверка" in the station: the menu item and the overview's context menu start the setup of a
// batch (the overview's selection, or every analyzer that answers), then the guided window.
// At start, an interrupted procedure in the journal is offered to resume or close.

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

#include "poll/poll_block.h"
#include "verify/batch_run.h"
#include "verifyui/verify_window.h"

namespace zta {

class BusTools;
class MainWindow;

class VerifyControl : public QObject {
    Q_OBJECT
  public:
    VerifyControl(MainWindow& frame, BusTools& tools);
    ~VerifyControl() override;

    // The journal in use; the user's data folder unless set (tests, a bench's own).
    void setJournalPath(const QString& path) { journalPath_ = path; }
    // The engine's time runs this many times faster (a test with a fast simulator).
    void setTimeScale(double scale) { timeScale_ = scale; }

    // The setup for these analyzers (all that answer when empty), then the guided window.
    void start(const std::vector<AnalyzerId>& ids);
    // Asks about each interrupted procedure: resume it now or close it.
    void offerResume();
    verify::VerifyWindow* window() const { return window_; }

  private:
    std::unique_ptr<verify::Journal> openJournal();
    std::vector<verify::AnalyzerInfo> answering(const std::vector<AnalyzerId>& ids,
                                                const verify::Method& method) const;
    void show(std::unique_ptr<verify::Journal> journal, std::unique_ptr<verify::BatchRun> run,
              const QString& folder);

    MainWindow& frame_;
    BusTools& tools_;
    QString journalPath_;
    double timeScale_ = 1.0;
    QPointer<verify::VerifyWindow> window_;
};

}  // namespace zta
