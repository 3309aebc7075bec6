// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include "lablink/lab_options.h"

class QLineEdit;

namespace zta {

class LabControl;
class MainWindow;

// "Лаборатория…": the broker, its CA, the site and the station's name, the user and the
// password's file. The password itself is never typed here nor shown.
class LabDialog : public QDialog {
    Q_OBJECT
  public:
    explicit LabDialog(const lab::LabOptions& options, QWidget* parent = nullptr);
    lab::LabOptions options() const;

  private:
    lab::LabOptions kept_;  // what the dialog does not show (the outbox's file)
    QLineEdit* url_;
    QLineEdit* ca_;
    QLineEdit* site_;
    QLineEdit* station_;
    QLineEdit* user_;
    QLineEdit* passwordFile_;
};

// The menu item in "Установки" and the status bar's pane of the lab link.
void installLabUi(MainWindow& frame, LabControl& lab);

// Runs the dialog; OK applies (a new connection) and tells the operator what will not do.
void editLab(MainWindow& frame, LabControl& lab);

}  // namespace zta
