// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/lab_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QSysInfo>

#include "app/lab_control.h"
#include "app/main_window.h"
#include "ui/dialogs.h"

namespace zta {

namespace {

QLineEdit* field(QFormLayout* form, const QString& label, const std::string& value,
                 const char* name, const QString& placeholder = {}) {
    auto* edit = new QLineEdit(QString::fromStdString(value));
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(placeholder);
    edit->setMinimumWidth(320);
    form->addRow(label, edit);
    return edit;
}

std::string textOf(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

}  // namespace

LabDialog::LabDialog(const lab::LabOptions& options, QWidget* parent)
    : QDialog(parent), kept_(options) {
    setWindowTitle(QStringLiteral("Лаборатория"));
    setObjectName(QStringLiteral("labDialog"));
    auto* form = new QFormLayout(this);
    url_ = field(form, QStringLiteral("Брокер:"), options.url, "url",
                 QStringLiteral("mqtt://хост:1883 или mqtts://хост:8883; пусто — не публиковать"));
    ca_ = field(form, QStringLiteral("Файл центра сертификации:"), options.ca, "ca",
                QStringLiteral("для mqtts://"));
    site_ = field(form, QStringLiteral("Площадка:"), options.site, "site");
    station_ = field(form, QStringLiteral("Имя стенда:"), options.station, "station",
                     QSysInfo::machineHostName());
    user_ = field(form, QStringLiteral("Пользователь:"), options.user, "user");
    passwordFile_ = field(form, QStringLiteral("Файл пароля:"), options.passwordFile,
                          "passwordFile", QStringLiteral("права 600; пусто — ZTA_LAB_PASSWORD"));
    auto* note = new QLabel(
        QStringLiteral("Пароль читается из файла, доступного только владельцу, и не "
                       "сохраняется в стенде. Сообщения ждут в очереди, пока лаборатория "
                       "не подтвердит, что сохранила их."));
    note->setWordWrap(true);
    form->addRow(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

lab::LabOptions LabDialog::options() const {
    lab::LabOptions o = kept_;
    o.url = textOf(url_);
    o.ca = textOf(ca_);
    o.site = textOf(site_);
    o.station = textOf(station_);
    o.user = textOf(user_);
    o.passwordFile = textOf(passwordFile_);
    return o;
}

void editLab(MainWindow& frame, LabControl& lab) {
    LabDialog dialog(lab.options(), &frame);
    if (dialogs().run(dialog) != QDialog::Accepted) return;
    QString why;
    if (!lab.apply(dialog.options(), &why))
        dialogs().error(QStringLiteral("Связь с лабораторией не установлена: %1").arg(why),
                        QStringLiteral("Лаборатория"), &frame);
}

void installLabUi(MainWindow& frame, LabControl& lab) {
    for (QAction* a : frame.menuBar()->actions()) {
        if (a->text() != QStringLiteral("Установки") || !a->menu()) continue;
        a->menu()->addSeparator();
        QAction* item = a->menu()->addAction(QStringLiteral("Лаборатория…"));
        item->setObjectName(QStringLiteral("labAction"));
        QObject::connect(item, &QAction::triggered, &frame,
                         [&frame, &lab] { editLab(frame, lab); });
        break;
    }
    auto* pane = new QLabel;
    pane->setObjectName(QStringLiteral("labPane"));
    pane->setFrameShape(QFrame::Panel);
    pane->setFrameShadow(QFrame::Sunken);
    frame.statusBar()->addPermanentWidget(pane);
    auto show = [pane, &lab] {
        pane->setText(lab.statusText());
        pane->setVisible(!lab.statusText().isEmpty());
    };
    QObject::connect(&lab, &LabControl::statusChanged, pane, show);
    show();
}

}  // namespace zta
