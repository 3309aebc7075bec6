// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// "Журнал поверок": the protocols of the verification journal, searched by factory number,
// date, verdict and cylinder; a protocol saved or opened again from the very bytes the journal
// keeps; and the journal's check, which names every row changed or removed after it was written.
// The journal is opened to read only: the window never writes to it.

#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "verify/journal.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace zta::verify {

class JournalWindow : public QWidget {
    Q_OBJECT
  public:
    explicit JournalWindow(QWidget* parent = nullptr);
    ~JournalWindow() override;

    // Opens the journal at `path`; a missing or unreadable file is told through the station's
    // message box and the window stays empty. False then.
    bool openJournal(const QString& path);
    QString journalPath() const { return path_; }

    // Reads the protocols again with the filters as they are.
    void applyFilter();
    const std::vector<StoredProtocol>& shown() const { return shown_; }
    // Writes the selected protocol's stored bytes to a file the operator picks.
    bool saveSelected();
    // Opens the selected protocol in the system's PDF viewer (from a copy of its bytes).
    bool openSelected();
    // Runs the journal's check and tells its result; the rows found.
    std::vector<ChangedRow> checkJournal();

    // What opens a file for "Открыть"; the system's viewer unless a test sets another.
    void setOpener(std::function<bool(const QUrl&)> opener) { opener_ = std::move(opener); }

    enum Column {
        ColNumber,
        ColDate,
        ColFactory,
        ColNetwork,
        ColVerdict,
        ColDue,
        ColMethod,
        ColOperator,
        Columns
    };

  signals:
    // The operator chose another journal file in the window.
    void journalChosen(const QString& path);

  private:
    void fill();
    const StoredProtocol* selected();
    const ProcedureStart* procedureOf(qint64 id);
    void chooseJournal();
    void resetFilters();

    std::unique_ptr<Journal> journal_;
    QString path_;
    std::vector<StoredProtocol> shown_;
    std::map<qint64, std::optional<ProcedureStart>> procedures_;
    std::set<qint64> changed_;  // rows the last check found changed
    std::function<bool(const QUrl&)> opener_;
    std::unique_ptr<QTemporaryDir> copies_;

    QLabel* fileLabel_;
    QLineEdit* factory_;
    QCheckBox* dateOn_;
    QDateEdit* from_;
    QDateEdit* to_;
    QComboBox* verdict_;
    QLineEdit* cylinder_;
    QCheckBox* latest_;
    QCheckBox* dueOn_;
    QSpinBox* dueDays_;
    QTableWidget* table_;
    QLabel* status_;
    QLabel* checkResult_;
    QPushButton* save_;
    QPushButton* open_;
    QPushButton* check_;
};

}  // namespace zta::verify
