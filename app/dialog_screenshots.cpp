// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dialog_screenshots.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QPixmap>

#include "app/lab_dialog.h"
#include "commands/service_dialogs.h"
#include "device/analyzer_document.h"
#include "gas/connected_gas_parameters_dialog.h"
#include "gas/gas_parameters_dialog.h"
#include "ui/record_dialogs.h"
#include "ui/software_info_panel.h"
#include "verifyui/verify_setup_dialog.h"

namespace zta {
namespace {

// The verification's setup reads and writes a journal: an empty one in memory, kept by the
// dialog while it lives.
struct PictureJournal : QObject {
    verify::Journal journal;
};

verify::Cylinder cylinder(const char* number, int gas, double volume, double uncertainty,
                          const char* certificate) {
    verify::Cylinder c;
    c.number = number;
    c.gasCode = gas;
    c.certified = volume;
    c.uncertainty = {uncertainty, true};
    c.certificate = certificate;
    c.made = verify::dateOf(QDate::currentDate().addMonths(-3));
    c.expires = verify::dateOf(QDate::currentDate().addYears(1));
    return c;
}

}  // namespace

std::vector<verify::Cylinder> pictureCylinders() {
    return {cylinder("ВОЗДУХ", 0, 0, 0, "-"), cylinder("Б-2200", 1, 2.2, 1.5, "ПС-1"),
            cylinder("Б-4471", 1, 3.96, 1.5, "ПС-2026-118")};
}

std::vector<OperatorDialog> makeOperatorDialogs(QWidget* parent) {
    std::vector<OperatorDialog> out;
    auto add = [&](const char* file, auto* dialog) {
        out.push_back({QString::fromLatin1(file), std::unique_ptr<QDialog>(dialog)});
        return dialog;
    };

    auto* gaz = add("set_param_gaz.png", new GasParametersDialog(parent));
    gaz->setMaximum(4.4);
    gaz->setMiddle(2.7);
    gaz->setGasMarks({true});

    auto* devices =
        add("set_param_gas_working_devices.png", new ConnectedGasParametersDialog(parent));
    const zta::GasDeviceRow methane{QStringLiteral("Метан"), QStringLiteral("%НКПР"), 4.4, 50, 100};
    const zta::GasDeviceRow propane{QStringLiteral("Пропан"), QStringLiteral("об.доли"), 1.7, 0.8,
                                    1.7};
    const zta::GasDeviceRow butane{QStringLiteral("Бутан"), QStringLiteral("об.доли"), 0.7, 0.35,
                                   0.7};
    devices->setDevices({methane, propane, methane, butane});

    add("set_nomer.png", new NetworkNumberDialog(parent))->setCurrentNumber(3);
    add("set_speed.png", new BaudRateDialog(parent))->setCurrentNumber(3);

    auto* porog = add("set_porog.png", new ThresholdDialog(parent));
    porog->setCaption(QStringLiteral("Установка порога 1 в приборе № 3"));
    porog->setGasCode(1);
    porog->setThreshold(20);

    auto* zav = add("change_zav_nomer.png", new FactoryNumberDialog(parent));
    zav->setNetworkNumber(3);
    zav->setFactoryNumber(1234);

    auto* timer = add("timer_set.png", new RecordTimerDialog(parent));
    timer->setNetworkNumber(3);
    timer->setPeriod(60);

    auto* note = add("insert_string.png", new NoteDialog(parent));
    note->setNetworkNumber(3);
    note->setText(QStringLiteral("Поверочный газ 2.70 об.доли подан"));

    AnalyzerDocument doc;
    doc.readings.softwareVersion = 12;
    doc.softwareName = QStringLiteral("zta_k7.hex");
    auto* info = add("device_info_po.png", new SoftwareInfoPanel(parent));
    info->setNumber(3);
    info->setVersion(doc.softwareVersionText());
    info->setName(doc.softwareNameText());
    info->setIdentifier(doc.softwareIdentifier());

    auto* journal = new PictureJournal;
    QString why;
    journal->journal.open(QStringLiteral(":memory:"), &why);
    std::vector<verify::AnalyzerInfo> batch;
    for (int n = 1; n <= 3; ++n) {
        verify::AnalyzerInfo a;
        a.id = n;
        a.networkNumber = n;
        a.factoryNumber = 5000 + n;
        a.gasCode = 1;
        batch.push_back(a);
    }
    auto* setup = add("verify_setup.png",
                      new verify::VerifySetupDialog(journal->journal, batch,
                                                    verify::dateOf(QDate::currentDate()), parent));
    journal->setParent(setup);
    const auto gases = pictureCylinders();
    for (int point = 0; point < int(gases.size()); ++point)
        setup->setCylinder(point, gases[std::size_t(point)]);
    setup->setConditions({QStringLiteral("Иванова А. С."), QStringLiteral("21.5 °C"),
                          QStringLiteral("100.8 кПа"), QStringLiteral("48 %")},
                         QStringLiteral("Лаборатория газового контроля"));
    lab::LabOptions labOptions;
    labOptions.url = "mqtts://lab.example:8883";
    labOptions.ca = "/etc/zta-k7/lab-ca.pem";
    labOptions.site = "moscow-1";
    labOptions.station = "bench-2";
    labOptions.user = "bench-2";
    labOptions.passwordFile = "/home/operator/.config/zta-k7/lab-password";
    add("lab_settings.png", new LabDialog(labOptions, parent));
    return out;
}

int saveDialogScreenshots(QWidget* parent, const QString& folder) {
    const QDir dir(folder);
    int failures = 0;
    for (OperatorDialog& d : makeOperatorDialogs(parent)) {
        d.dialog->show();
        QCoreApplication::processEvents();
        const QString file = dir.filePath(d.fileName);
        if (!d.dialog->grab().save(file)) {
            qCritical("cannot write %s", qPrintable(file));
            ++failures;
        }
        d.dialog->hide();
    }
    return failures;
}

}  // namespace zta
