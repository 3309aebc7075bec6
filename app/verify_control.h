// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// "Поверка" in the station: the menu item and the overview's context menu start the setup of a
// batch (the overview's selection, or every analyzer that answers), then the guided window.
// At start, an interrupted procedure in the journal is offered to resume or close.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "poll/poll_block.h"
#include "verify/batch_run.h"
#include "verify/settings.h"
#include "verifyui/journal_window.h"
#include "verifyui/verify_window.h"

namespace zta {

class BusTools;
class MainWindow;

class VerifyControl : public QObject {
    Q_OBJECT
  public:
    VerifyControl(MainWindow& frame, BusTools& tools);
    ~VerifyControl() override;

    // The verification's settings (station, lab, protocols' folder, journal file) are read
    // from `path` at once and written there when the operator changes them; by default the
    // user's configuration folder.
    void setSettingsPath(const QString& path);
    const verify::VerifySettings& settings() const { return settings_; }
    // The journal in use (kept in the settings); the user's data folder unless set.
    void setJournalPath(const QString& path);
    QString journalPath() const { return settings_.journalOrDefault(); }
    // The engine's time runs this many times faster (a test with a fast simulator).
    void setTimeScale(double scale) { timeScale_ = scale; }

    // The setup for these analyzers (all that answer when empty), then the guided window.
    void start(const std::vector<AnalyzerId>& ids);
    // Offers the interrupted procedures in one list: resume one, close all, or leave them.
    void offerResume();
    verify::VerifyWindow* window() const { return window_; }
    // The README's pictures into `folder`: the guided window of the analyzers that answer,
    // during the first point (verify_window.png), and the journal window with the protocols of
    // that batch, stopped after the picture (verify_journal.png). The batch's journal and
    // protocols go to a scratch folder, never the operator's. `done` gets whether both were
    // saved; a batch that cannot begin within `limitMs` fails.
    void savePictures(const QString& folder, int limitMs, std::function<void(bool)> done);
    // "Журнал поверок": the journal's protocols and its check.
    void showJournal();
    verify::JournalWindow* journalWindow() const { return journalWindow_; }

  private:
    std::unique_ptr<verify::Journal> openJournal();
    std::vector<verify::AnalyzerInfo> answering(const std::vector<AnalyzerId>& ids,
                                                const verify::Method& method) const;
    void show(std::unique_ptr<verify::Journal> journal, std::unique_ptr<verify::BatchRun> run,
              const QString& folder);

    MainWindow& frame_;
    BusTools& tools_;
    void saveSettings(const verify::VerifySettings& settings);

    QString settingsPath_;
    verify::VerifySettings settings_;
    double timeScale_ = 1.0;
    QPointer<verify::VerifyWindow> window_;
    QPointer<verify::JournalWindow> journalWindow_;
};

}  // namespace zta
