// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// "Поверка": the batch, the method (a changed one is kept as a new version), a cylinder for
// each point from the journal or typed in, the conditions. A cylinder that does not fit its
// point is refused with the engine's own check; a doubtful one is shown, and a second "OK"
// takes it.

#include <QDialog>
#include <optional>
#include <vector>

#include "verify/batch_run.h"
#include "verify/plan.h"
#include "verify/settings.h"

class QCheckBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QComboBox;
class QSpinBox;

namespace zta::verify {

class VerifySetupDialog : public QDialog {
    Q_OBJECT
  public:
    // `analyzers`: the candidates, all chosen at first. The journal outlives the dialog.
    VerifySetupDialog(Journal& journal, std::vector<AnalyzerInfo> analyzers, Date today,
                      QWidget* parent = nullptr);

    // After "OK": the run's setup (method saved, cylinders stored) and the chosen analyzers.
    const BatchSetup& setup() const { return setup_; }
    const std::vector<AnalyzerInfo>& chosen() const { return chosen_; }
    // The bench's gas switch for each point; empty when the operator applies the gas.
    QString gasCommand() const;
    QString outputFolder() const;

    // Fills a point's fields as if typed (a picture, a bench's usual gases).
    void setCylinder(int point, const Cylinder& cylinder);
    void setConditions(const Conditions& conditions, const QString& lab);
    // The station, the lab and the protocols' folder kept from the last batch; and as the
    // operator left them (the journal's file is not the dialog's: it comes back as given).
    void setSettings(const VerifySettings& settings);
    VerifySettings settings() const;

    // The method as the fields have it (not saved).
    Method method() const;
    // The refusal that keeps the dialog open (empty for none); warnings shown but not binding.
    QString check(QStringList* warnings);

    void accept() override;
    // The first typed text the protocols could not print as it is, with its field; empty if none.
    QString textsProblem() const;

    static constexpr int kPoints = 3;

  private:
    struct PointFields {
        QLineEdit* journalNumber;
        QLineEdit* number;
        QSpinBox* gas;
        QDoubleSpinBox* value;
        QComboBox* unit;
        QDoubleSpinBox* uncertainty;
        QCheckBox* relative;
        QLineEdit* certificate;
        QDateEdit* made;
        QDateEdit* expires;
    };
    std::optional<Cylinder> cylinderAt(int point, QString* why) const;
    int chosenCount() const;

    Journal& journal_;
    std::vector<AnalyzerInfo> analyzers_;
    Date today_;
    QListWidget* batch_;
    QLineEdit* methodName_;
    QSpinBox* gasCode_;
    QDoubleSpinBox* range_;
    QComboBox* rangeUnit_;
    QDoubleSpinBox* warmupMin_;
    QDoubleSpinBox* t90Limit_;
    QDoubleSpinBox* errorLimit_;
    QDoubleSpinBox* settleBand_;
    QDoubleSpinBox* settleSeconds_;
    QSpinBox* average_;
    QCheckBox* adjustment_;
    QSpinBox* interval_;
    QComboBox* decision_;
    std::vector<PointFields> points_;
    QLineEdit* operator_;
    QLineEdit* owner_;
    QLineEdit* temperature_;
    QLineEdit* pressure_;
    QLineEdit* humidity_;
    QLineEdit* lab_;
    QLineEdit* station_;
    QLineEdit* folder_;
    QLineEdit* gasCommand_;
    QLabel* problems_;
    VerifySettings settings_;
    QString warned_;  // the warnings the operator has seen; the same again goes through
    BatchSetup setup_;
    std::vector<AnalyzerInfo> chosen_;
};

}  // namespace zta::verify
