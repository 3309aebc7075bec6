// SPDX-License-Identifier: GPL-3.0-or-later
// The lab's settings in the station: the command line, the «Лаборатория…» dialog, the status
// bar, and the saved bench that keeps them without the password.

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/bench_control.h"
#include "app/bench_file.h"
#include "app/lab_control.h"
#include "app/lab_dialog.h"
#include "station_support.h"

using namespace zta;

class LabSettingsTest : public QObject {
    Q_OBJECT

    static bool parse(const QStringList& args, StationCommandLine* r, QString* error) {
        return parseStationCommandLine(QStringList{QStringLiteral("zta-k7")} + args, r, error);
    }

  private slots:
    void commandLineTakesEveryLabSetting() {
        StationCommandLine r;
        QString error;
        QVERIFY2(
            parse({"--lab", "mqtts://lab.local:8883", "--lab-ca", "/etc/lab/ca.pem", "--lab-site",
                   "Площадка 1", "--lab-station", "стенд-2", "--lab-user", "bench",
                   "--lab-password-file", "/home/op/.lab-pw", "--lab-outbox", "/tmp/o.sqlite"},
                  &r, &error),
            qPrintable(error));
        QVERIFY(r.labGiven);
        const lab::LabOptions want{
            "mqtts://lab.local:8883", "/etc/lab/ca.pem", "Площадка 1", "стенд-2", "bench",
            "/home/op/.lab-pw",       "/tmp/o.sqlite"};
        QVERIFY(r.lab == want);
        QVERIFY(parse({}, &r, &error));
        QVERIFY(!r.labGiven && r.lab.empty());

        const std::pair<QStringList, QString> refused[] = {
            {{"--lab-site", "s"}, "go with --lab URL"},
            {{"--lab", "mqtt://a", "--lab", "mqtt://b"}, "--lab is given more than once"},
            {{"--lab", "mqtt://a", "--lab-user", " "}, "--lab-user needs a value"},
        };
        for (const auto& [args, says] : refused) {
            QVERIFY2(!parse(args, &r, &error), qPrintable(args.join(' ')));
            QVERIFY2(error.contains(says), qPrintable(error));
        }
    }

    void theDialogTheStatusBarAndTheBenchRoundTrip() {
        if (!LabControl::available()) QSKIP("this build has no lab link");
        TestStation st;
        // A broker's port where nobody answers: the link says so and keeps what it has.
        const std::string url = "mqtt://127.0.0.1:1";
        const std::string secret = st.dir.filePath("lab-password").toStdString();
        {
            QFile file(QString::fromStdString(secret));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("secret-word-17\n");
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        LabControl& lab = st.frame->station().lab();
        lab::LabOptions outboxOnly;
        outboxOnly.outbox = st.dir.filePath("outbox.sqlite").toStdString();
        QVERIFY(lab.apply(outboxOnly, nullptr));
        QVERIFY(!lab.running());

        const lab::LabOptions typed{url, "", "lab", "bench-7", "bench", secret, outboxOnly.outbox};
        st.dialogs.runDialog = [&](QDialog& dialog) {
            const std::pair<const char*, std::string> fields[] = {
                {"url", typed.url},
                {"site", typed.site},
                {"station", typed.station},
                {"user", typed.user},
                {"passwordFile", typed.passwordFile}};
            for (const auto& [name, value] : fields) {
                auto* edit = dialog.findChild<QLineEdit*>(QLatin1String(name));
                if (!edit) return int(QDialog::Rejected);
                edit->setText(QString::fromStdString(value));
            }
            return int(QDialog::Accepted);
        };
        auto* item = st.frame->findChild<QAction*>(QStringLiteral("labAction"));
        QVERIFY(item);
        item->trigger();
        QVERIFY2(lab.options() == typed, lab.options().url.c_str());
        QVERIFY2(lab.running(), qPrintable(lab.stateText()));
        QVERIFY(st.dialogs.boxes().empty());

        auto* pane = st.frame->findChild<QLabel*>(QStringLiteral("labPane"));
        QVERIFY(pane);
        QTRY_VERIFY_WITH_TIMEOUT(pane->text().contains(QStringLiteral("нет связи с брокером")),
                                 60000);
        QVERIFY2(pane->text().contains(QStringLiteral("в очереди")), qPrintable(pane->text()));
        QVERIFY(!pane->isHidden());

        const QString file = st.dir.filePath(QStringLiteral("стенд.json"));
        QString error;
        QVERIFY2(writeBenchFile(file, captureBench(*st.frame), &error), qPrintable(error));
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray text = saved.readAll();
        QVERIFY2(!text.contains("secret-word-17"), text.constData());
        QVERIFY(text.contains("passwordFile"));
        const auto back = readBenchFile(file, &error);
        QVERIFY2(back, qPrintable(error));
        QVERIFY(back->lab == typed);

        // Another station opens the bench: the same link, under the same settings.
        lab.stop();
        TestStation other;
        applyBench(*other.frame, *back);
        QVERIFY(other.frame->station().lab().options() == typed);
        QVERIFY(other.frame->station().lab().running());
    }

    void benchesWithoutTheLabStillLoad() {
        QString error;
        const auto old =
            benchFromText(R"({"format": "zta-k7 bench", "version": 1, "port": "x"})", &error);
        QVERIFY2(old, qPrintable(error));
        QVERIFY(old->lab.empty());
        QVERIFY(!benchToText(*old).contains("\"lab\""));
        QVERIFY(!benchFromText(R"({"format": "zta-k7 bench", "version": 1, "lab": 5})", &error));
        QVERIFY2(error.contains(QStringLiteral("«lab» должно быть объектом")), qPrintable(error));
        QVERIFY(!benchFromText(R"({"format": "zta-k7 bench", "version": 1, "lab": {"site": 1}})",
                               &error));
        QVERIFY2(error.contains(QStringLiteral("lab: «site» должно быть текстом")),
                 qPrintable(error));
    }
};

QTEST_MAIN(LabSettingsTest)
#include "lab_settings_test.moc"
