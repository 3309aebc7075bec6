// SPDX-License-Identifier: GPL-3.0-or-later
// The guided verification: the setup dialog's refusals and warnings as a table, and two
// simulated analyzers taken through a method in the window, the simulator's gas and the
// engine's clock running faster by the same factor.
#include "verifyui/verify_window.h"

#include <sys/resource.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSysInfo>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "core/bench_core.h"
#include "core/event_queue.h"
#include "poll/link_health.h"
#include "ui/dialogs.h"
#ifdef ZTA_LAB
#include "lablink/lab_link.h"
#endif
#include "sim/bus.h"
#include "ui/dialogs.h"
#include "ui/ui_event_queue.h"
#include "verifyui/verify_setup_dialog.h"

using namespace zta::verify;

namespace {

constexpr int kWaitMs = 120000;
constexpr double kTimeScale = 5;  // the sensor's t0.9 of 30 s takes 6 s on the line

template <typename T>
T* field(QWidget& dialog, int point, int column) {
    T* w = dialog.findChild<T*>(QStringLiteral("point%1_%2").arg(point).arg(column));
    if (!w) qFatal("no field %d of point %d", column, point);
    return w;
}

// The cylinder of a point, as the operator types it.
void typeCylinder(QWidget& dialog, int point, const char* number, int gas, double volume,
                  double uncertainty = 1.5, bool relative = true, int expiresInDays = 365) {
    field<QLineEdit>(dialog, point, 1)->setText(QString::fromUtf8(number));
    field<QSpinBox>(dialog, point, 2)->setValue(gas);
    field<QDoubleSpinBox>(dialog, point, 3)->setValue(volume);
    field<QDoubleSpinBox>(dialog, point, 5)->setValue(uncertainty);
    field<QCheckBox>(dialog, point, 6)->setChecked(relative);
    field<QDateEdit>(dialog, point, 9)->setDate(QDate::currentDate().addDays(expiresInDays));
}

AnalyzerInfo methaneAnalyzer() {
    AnalyzerInfo a;
    a.id = 1;
    a.networkNumber = 1;
    a.factoryNumber = 5001;
    a.gasCode = 1;
    return a;
}

}  // namespace

class VerifyWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void setupRefusesAndWarns_data();
    void setupRefusesAndWarns();
    void changedMethodIsANewVersion();
    void settingsComeBackAsLeft();
    void setupRefusesWhatProtocolsCannotHold_data();
    void setupRefusesWhatProtocolsCannotHold();
    void aJournalWriteThatFailsStopsTheRunAtOnce();
    void twoSimulatedAnalyzersGetVerdictsAndProtocols();
};

void VerifyWindowTest::setupRefusesAndWarns_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("gas");
    QTest::addColumn<double>("volume");
    QTest::addColumn<double>("uncertainty");
    QTest::addColumn<int>("expiresInDays");
    QTest::addColumn<QString>("journalNumber");
    QTest::addColumn<QString>("shown");  // after the first "OK"; empty: none
    QTest::addColumn<bool>("secondOkTakes");

    QTest::newRow("fits") << "Б-1" << 1 << 2.2 << 1.5 << 365 << ""
                          << "" << true;
    QTest::newRow("expired") << "Б-1" << 1 << 2.2 << 1.5 << -1 << ""
                             << "Точка 2. Баллон № Б-1: срок годности истёк" << false;
    QTest::newRow("other gas") << "Б-1" << 2 << 2.2 << 1.5 << 365 << ""
                               << "Точка 2. Баллон № Б-1: газ «" << false;
    QTest::newRow("outside the spread") << "Б-1" << 1 << 1.0 << 1.5 << 365 << ""
                                        << "вне допуска точки 2 (45.0-55.0 % диапазона)" << false;
    QTest::newRow("not in the journal") << "Б-1" << 1 << 2.2 << 1.5 << 365 << "999"
                                        << "Точка 2: баллона № 999 нет в журнале" << false;
    QTest::newRow("nothing given") << "" << 1 << 2.2 << 1.5 << 365 << ""
                                   << "Точка 2: укажите баллон" << false;
    QTest::newRow("uncertainty above a third")
        << "Б-1" << 1 << 2.2 << 40.0 << 365 << ""
        << "больше трети предела погрешности точки 2" << true;
}

void VerifyWindowTest::setupRefusesAndWarns() {
    QFETCH(QString, number);
    QFETCH(int, gas);
    QFETCH(double, volume);
    QFETCH(double, uncertainty);
    QFETCH(int, expiresInDays);
    QFETCH(QString, journalNumber);
    QFETCH(QString, shown);
    QFETCH(bool, secondOkTakes);

    QTemporaryDir dir;
    Journal journal;
    QString why;
    QVERIFY2(journal.open(dir.filePath("journal.sqlite"), &why), qPrintable(why));
    VerifySetupDialog dialog(journal, {methaneAnalyzer()}, dateOf(QDate::currentDate()));
    typeCylinder(dialog, 1, "ВОЗДУХ", 0, 0.0, 0.0, false);
    typeCylinder(dialog, 2, number.toUtf8().constData(), gas, volume, uncertainty, true,
                 expiresInDays);
    field<QLineEdit>(dialog, 2, 0)->setText(journalNumber);
    typeCylinder(dialog, 3, "Б-2", 1, 3.96);

    auto* problems = dialog.findChild<QLabel*>("problems");
    dialog.accept();
    if (shown.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    } else {
        QVERIFY2(problems->text().contains(shown), qPrintable(problems->text()));
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        dialog.accept();  // the same again: a warning has been seen, a refusal stays
        QCOMPARE(dialog.result(), int(secondOkTakes ? QDialog::Accepted : QDialog::Rejected));
    }
    if (dialog.result() != QDialog::Accepted) return;
    // Typed cylinders are kept in the journal under the numbers the run records.
    const BatchSetup& setup = dialog.setup();
    QCOMPARE(setup.cylinderNumbers.size(), std::size_t(3));
    const auto stored = journal.cylinder(setup.cylinderNumbers[1]);
    QVERIFY(stored);
    QCOMPARE(QString::fromStdString(stored->number), number);
    QCOMPARE(dialog.chosen().size(), std::size_t(1));
}

void VerifyWindowTest::changedMethodIsANewVersion() {
    QTemporaryDir dir;
    Journal journal;
    QString why;
    QVERIFY2(journal.open(dir.filePath("journal.sqlite"), &why), qPrintable(why));
    auto run = [&](double warmupMin) {
        VerifySetupDialog dialog(journal, {methaneAnalyzer()}, dateOf(QDate::currentDate()));
        typeCylinder(dialog, 1, "ВОЗДУХ", 0, 0.0, 0.0, false);
        typeCylinder(dialog, 2, "Б-1", 1, 2.2);
        typeCylinder(dialog, 3, "Б-2", 1, 3.96);
        dialog.findChild<QDoubleSpinBox*>("warmup")->setValue(warmupMin);
        dialog.accept();
        return dialog.result() == QDialog::Accepted ? dialog.setup().method.version : -1;
    };
    QCOMPARE(run(20), 1);
    QCOMPARE(run(20), 1);
    QCOMPARE(run(10), 2);
    const auto first = journal.method(QStringLiteral("МП-К7"), 1);
    QVERIFY(first);
    QCOMPARE(first->warmupS, 20 * 60.0);
}

// The station, lab and folder the dialog was given come back as the operator left them; a
// default left alone stays a default (it follows the host name and the user).
void VerifyWindowTest::settingsComeBackAsLeft() {
    QTemporaryDir dir;
    Journal journal;
    QString why;
    QVERIFY2(journal.open(dir.filePath("journal.sqlite"), &why), qPrintable(why));
    VerifySetupDialog dialog(journal, {methaneAnalyzer()}, dateOf(QDate::currentDate()));
    auto* station = dialog.findChild<QLineEdit*>("station");
    auto* folder = dialog.findChild<QLineEdit*>("folder");

    dialog.setSettings({"", "", "", "/srv/j.sqlite", ""});
    QCOMPARE(station->text(), stationNameFrom(QSysInfo::machineHostName()));
    QCOMPARE(folder->text(), defaultProtocolFolder());
    VerifySettings left = dialog.settings();
    QVERIFY(left.station.isEmpty() && left.protocolFolder.isEmpty());
    QCOMPARE(left.journalPath, QStringLiteral("/srv/j.sqlite"));

    station->setText(QStringLiteral(" ST-2 "));
    folder->setText(dir.filePath("p"));
    left = dialog.settings();
    QCOMPARE(left.station, QStringLiteral("ST-2"));
    QCOMPARE(left.protocolFolder, dir.filePath("p"));

    dialog.setSettings({"ST-9", "Лаборатория", dir.filePath("q"), "", "valve $ZTA_POINT"});
    QCOMPARE(station->text(), QStringLiteral("ST-9"));
    QCOMPARE(dialog.gasCommand(), QStringLiteral("valve $ZTA_POINT"));
    QCOMPARE(dialog.settings().gasCommand, QStringLiteral("valve $ZTA_POINT"));
    QCOMPARE(folder->text(), dir.filePath("q"));
    QCOMPARE(dialog.settings().lab, QStringLiteral("Лаборатория"));
    // Typed back to the host's name on purpose: kept as typed.
    station->setText(QSysInfo::machineHostName());
    QCOMPARE(dialog.settings().station, QSysInfo::machineHostName());
}

// A station's name that would leave the protocols' folder, and a text a protocol could not
// print as typed, keep the dialog open with the field named; a name saved before the rule is
// shown as soon as the dialog opens.
void VerifyWindowTest::setupRefusesWhatProtocolsCannotHold_data() {
    QTest::addColumn<QString>("saved");  // the station's name in the settings
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");  // before OK, then after it

    QTest::newRow("a path as the name") << ""
                                        << "station"
                                        << "../x"
                                        << "Имя рабочего места «../x» не подходит";
    QTest::newRow("a saved name outside the rule") << "ST 1"
                                                   << ""
                                                   << ""
                                                   << "Имя рабочего места «ST 1» не подходит";
    QTest::newRow("a direction override") << ""
                                          << "operator" << QString::fromUtf8("Иван\u202Eов")
                                          << "Поверитель: недопустимый знак U+202E";
    QTest::newRow("NUL in the lab") << ""
                                    << "lab" << QString("a") + QChar(0) + "b"
                                    << "Лаборатория: недопустимый знак U+0000";
}

void VerifyWindowTest::setupRefusesWhatProtocolsCannotHold() {
    QFETCH(QString, saved);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    Journal journal;
    QString why;
    QVERIFY2(journal.open(dir.filePath("journal.sqlite"), &why), qPrintable(why));
    VerifySetupDialog dialog(journal, {methaneAnalyzer()}, dateOf(QDate::currentDate()));
    typeCylinder(dialog, 1, "ВОЗДУХ", 0, 0.0, 0.0, false);
    typeCylinder(dialog, 2, "Б-1", 1, 2.2);
    typeCylinder(dialog, 3, "Б-2", 1, 3.96);
    dialog.setSettings({saved, "", dir.filePath("p"), "", ""});
    auto* problems = dialog.findChild<QLabel*>("problems");
    if (!saved.isEmpty()) QVERIFY2(problems->text().contains(shown), qPrintable(problems->text()));
    if (!field.isEmpty()) dialog.findChild<QLineEdit*>(field)->setText(typed);
    if (field == "station")  // told as it is typed
        QVERIFY2(problems->text().contains(shown), qPrintable(problems->text()));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY2(problems->text().contains(shown), qPrintable(problems->text()));
    // Mended, it goes on.
    dialog.findChild<QLineEdit*>(field.isEmpty() ? QStringLiteral("station") : field)
        ->setText(field == "station" || field.isEmpty() ? QStringLiteral("ST")
                                                        : QStringLiteral("A"));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// The journal's disk fills during a point: the window stops the run by itself, says why in a
// box, and issues nothing.
void VerifyWindowTest::aJournalWriteThatFailsStopsTheRunAtOnce() {
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.sqlite");
    auto journal = std::make_unique<Journal>();
    QString why;
    QVERIFY2(journal->open(path, &why), qPrintable(why));
    zta::QueueOfEvents queue;
    zta::BenchCore core(queue);
    zta::Line& line = core.addLine();
    const zta::AnalyzerId id = *line.addAnalyzer();
    line.setAddress(id, 1);
    auto run = std::make_unique<BatchRun>(core, *journal);
    Method m = defaultMethod("МП-К7", 1, 100, Unit::Lel);
    m.warmupS = 0;
    Cylinder air;
    air.number = "ВОЗДУХ";
    air.expires = Date{std::chrono::year{2099}, std::chrono::month{1}, std::chrono::day{1}};
    AnalyzerInfo a = methaneAnalyzer();
    a.id = id;
    QVERIFY2(run->begin({m, {air, air, air}, {1, 1, 1}, {}, {}, "ST"}, {a}, &why), qPrintable(why));
    auto feed = [&](std::int64_t steadyMs) {
        zta::ReadingEvent e;
        e.analyzer = id;
        e.exchanged = true;
        e.steadyMs = e.turnStartMs = steadyMs;
        core.tell([&](zta::BenchListener& l) { l.readingArrived(e); });
    };
    zta::ScriptedDialogs scripted;
    zta::setDialogs(&scripted);
    VerifyWindow window(std::move(journal), std::move(run), dir.filePath("p"));
    feed(zta::steadyNowMs());
    QTRY_COMPARE_WITH_TIMEOUT(window.run().procedure()->phase(), Phase::AwaitGas, 10000);
    window.confirmGas();
    rlimit old{};
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit full = old;
    full.rlim_cur = rlim_t(std::max(QFileInfo(path).size(), QFileInfo(path + "-wal").size()) + 1);
    setrlimit(RLIMIT_FSIZE, &full);
    feed(zta::steadyNowMs() + 100);
    QTRY_VERIFY_WITH_TIMEOUT(window.outcome() != nullptr, 10000);
    setrlimit(RLIMIT_FSIZE, &old);
    zta::setDialogs(nullptr);
    QVERIFY(!window.outcome()->journalFailure.isEmpty());
    QCOMPARE(window.run().procedure()->phase(), Phase::Stopped);
    bool told = false;
    for (const auto& box : scripted.boxes())
        told = told || box.text.contains(QStringLiteral("запись в журнал не удалась"));
    QVERIFY(told);
    QVERIFY(QDir(dir.filePath("p")).entryList({"*.pdf"}, QDir::Files).isEmpty());
}

void VerifyWindowTest::twoSimulatedAnalyzersGetVerdictsAndProtocols() {
    QTemporaryDir dir;
    std::string error;
    auto bus = zta::sim::Bus::openPty(dir.filePath("line").toStdString(), &error);
    QVERIFY2(bus, error.c_str());
    for (int address : {1, 2}) {
        zta::sim::AnalyzerConfig c;
        c.address = address;
        c.wave = zta::sim::Wave::Gas;
        c.factoryNumber = 7000 + address;
        c.gas.warmupS = 0;
        c.gas.t90S = 30;
        if (address == 2) c.gas.offset = 8;  // outside the 5 %НКПР
        bus->addAnalyzer(c);
    }
    bus->setTimeScale(kTimeScale);
    bus->start();

    zta::UiEventQueue queue;
    zta::BenchCore core(queue);
    auto journal = std::make_unique<Journal>();
    QString why;
    QVERIFY2(journal->open(dir.filePath("journal.sqlite"), &why), qPrintable(why));
    auto run = std::make_unique<BatchRun>(core, *journal, kTimeScale);
    zta::Line& line = core.addLine();
    line.setPort(bus->portPath());
    std::vector<zta::AnalyzerId> ids;
    for (int address : {1, 2}) {
        ids.push_back(*line.addAnalyzer());
        line.setAddress(ids.back(), address);
    }
    QVERIFY(line.connect());
    QVERIFY2(QTest::qWaitFor([&] { return run->latestAnswer(ids[0]) && run->latestAnswer(ids[1]); },
                             kWaitMs),
             "no reply from the simulated analyzers");

    Method method = defaultMethod("МП-К7", 1, 100, Unit::Lel);
    method.warmupS = 30;
    method.t90LimitS = 45;
    QVERIFY(journal->saveMethod(method));
    BatchSetup setup{method,
                     {},
                     {},
                     {QStringLiteral("Иванова А. С."), "21 °C", "101 кПа", "50 %"},
                     QStringLiteral("Лаборатория"),
                     QStringLiteral("ST"),
                     QStringLiteral("ООО «Газсервис»"),
                     {}};
    const double volumes[] = {0.0, 2.2, 3.96};
    for (int p = 0; p < 3; ++p) {
        Cylinder c;
        c.number = "Б-" + std::to_string(p);
        c.gasCode = p == 0 ? 0 : 1;
        c.certified = volumes[p];
        c.expires = dateOf(QDate::currentDate().addYears(1));
        setup.cylinders.push_back(c);
        setup.cylinderNumbers.push_back(*journal->addCylinder(c));
    }
    std::vector<AnalyzerInfo> infos;
    for (int i = 0; i < 2; ++i)
        infos.push_back(analyzerInfo(ids[std::size_t(i)], i + 1,
                                     *run->latestAnswer(ids[std::size_t(i)]), method));
    QVERIFY2(run->begin(setup, infos, &why), qPrintable(why));

#ifdef ZTA_LAB
    // The protocols as the lab gets them when the window finishes.
    zta::lab::Outbox outbox;
    QVERIFY(outbox.open(dir.filePath("outbox.sqlite"), nullptr));
    zta::lab::LabLink lab(core, outbox, {"lab", "ST"});
    run->setFinishedHook([&lab](const BatchOutcome& o, const BatchSetup& s) {
        QCOMPARE(lab.verificationFinished(o, s), 0);
    });
#endif
    const QString folder = dir.filePath("protocols");
    VerifyWindow window(std::move(journal), std::move(run), folder);
    // The bench's switch applies point 1's zero gas (the air the simulator starts in) and fails
    // at the others, which the operator then applies by hand.
    window.setGasCommand(QStringLiteral(
        R"(test "$ZTA_POINT" = 1 && test "$ZTA_CYLINDER" = Б-0 && test "$ZTA_UNIT" = vol || exit 3)"));
    zta::ScriptedDialogs scripted;
    zta::setDialogs(&scripted);
    struct Restore {
        ~Restore() { zta::setDialogs(nullptr); }
    } restore;
    window.show();
    auto* gas = window.findChild<QPushButton*>("gas");
    auto* next = window.findChild<QPushButton*>("next");
    auto* adjust = window.findChild<QPushButton*>("adjust");
    auto* table = window.findChild<QTableWidget*>("batchTable");
    auto* instruction = window.findChild<QLabel*>("instruction");
    for (int p = 0; p < 3; ++p) {
        if (p > 0) {
            QVERIFY2(QTest::qWaitFor([&] { return gas->isEnabled(); }, kWaitMs),
                     qPrintable(instruction->text()));
            QVERIFY2(instruction->text().contains(
                         QStringLiteral("команда подачи газа для точки %1 не удалась (код 3)")
                             .arg(p + 1)),
                     qPrintable(instruction->text()));
            QVERIFY2(instruction->text().contains(QStringLiteral("баллона Б-%1").arg(p)),
                     qPrintable(instruction->text()));
            bus->control("gas " + std::to_string(volumes[p]) + " vol");
            QTest::mouseClick(gas, Qt::LeftButton);
        }
        QVERIFY2(QTest::qWaitFor([&] { return next->isEnabled(); }, kWaitMs),
                 qPrintable(instruction->text()));
        if (p == 0) {
            // Analyzer 2 reads 8 in clean air: "Подстройка" names it and the command before
            // it sends; a "Cancel" sends nothing.
            table->selectRow(1);
            scripted.answer(zta::Dialogs::ResultCancel);
            QTest::mouseClick(adjust, Qt::LeftButton);
            QCOMPARE(scripted.boxes().size(), std::size_t(1));
            QVERIFY2(scripted.boxes()[0].text.contains(
                         QStringLiteral("Точка 1: Установка нуля в приборах № 2 (зав. № 7002)?")),
                     qPrintable(scripted.boxes()[0].text));
            QVERIFY(next->isEnabled());
            QTest::mouseClick(adjust, Qt::LeftButton);
            QVERIFY(!next->isEnabled());
            QVERIFY2(QTest::qWaitFor([&] { return next->isEnabled(); }, kWaitMs),
                     qPrintable(instruction->text()));
        }
        QTest::mouseClick(next, Qt::LeftButton);
    }
    QVERIFY(QTest::qWaitFor([&] { return window.outcome() != nullptr; }, kWaitMs));
    line.disconnect(10000);

    const BatchOutcome& outcome = *window.outcome();
    QVERIFY2(outcome.errors.isEmpty(), qPrintable(outcome.errors.join('\n')));
    QVERIFY(!outcome.stopped);
    QCOMPARE(outcome.analyzers.size(), std::size_t(2));
    const int year = QDate::currentDate().year();
    QCOMPARE(outcome.analyzers[0].number, QStringLiteral("ST-%1-1").arg(year));
    QCOMPARE(outcome.analyzers[1].number, QStringLiteral("ST-%1-2").arg(year));
    QVERIFY(outcome.analyzers[0].verdict.pass);
    QVERIFY(!outcome.analyzers[0].verdict.adjusted);
    // Zeroed at point 1, right at the others: "годен" as left, and out of tolerance as found.
    const Verdict& zeroed = outcome.analyzers[1].verdict;
    QVERIFY2(zeroed.pass, zeroed.failed.empty() ? "" : zeroed.failed.front().c_str());
    QVERIFY(zeroed.adjusted);
    QVERIFY(zeroed.outOfToleranceAsFound);
    QVERIFY(zeroed.asFoundFailed ==
            std::vector<std::string>{
                "точка 1: до регулировки погрешность 8.00 %НКПР при пределе ±5.00"});
    for (const auto& a : outcome.analyzers) {
        QFile pdf(a.file);
        QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(a.file));
        QVERIFY(pdf.read(5) == "%PDF-");
    }
    QVERIFY(QFile::exists(outcome.summaryCsv));
#ifdef ZTA_LAB
    const auto sent = outbox.nextBatch(0, 100);
    QCOMPARE(sent.size(), std::size_t(2));
    for (std::size_t i = 0; i < 2; ++i) {
        const auto j = zta::lab::Json::parse(sent[i].payload);
        QCOMPARE(sent[i].kind, std::string("verification"));
        QCOMPARE(j["protocol"].get<std::string>(), outcome.analyzers[i].number.toStdString());
        QCOMPARE(j["line"].get<std::string>(), bus->portPath());
        QCOMPARE(j["analyzer"]["factory"].get<std::string>(), std::to_string(7001 + i));
        QCOMPARE(j["verdict"].get<std::string>(), std::string("годен"));
        QCOMPARE(j["schema"].get<int>(), 2);
        QCOMPARE(j["chainHash"].get<std::string>(), outcome.analyzers[i].chainHash.toStdString());
        QCOMPARE(j["chainHash"].get<std::string>().size(), std::size_t(64));
        QCOMPARE(j["adjusted"].get<bool>(), i == 1);
        QCOMPARE(j["outOfToleranceAsFound"].get<bool>(), i == 1);
        QCOMPARE(j["points"][0]["asFound"]["conforms"].get<bool>(), i == 0);
        QCOMPARE(j["points"][0]["asLeft"]["conforms"].get<bool>(), true);
        QFile pdf(outcome.analyzers[i].file);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(j["pdf"].get<std::string>())),
                 pdf.readAll());
    }
#endif
    QCOMPARE(table->item(0, VerifyWindow::ColVerdict)->text(), QStringLiteral("годен"));
    QCOMPARE(table->item(1, VerifyWindow::ColVerdict)->text(),
             QStringLiteral("годен после регулировки"));
    QVERIFY(window.findChild<QLabel*>("result")->text().contains(folder));
}

QTEST_MAIN(VerifyWindowTest)
#include "verify_window_test.moc"
