// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/verify_control.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include "app/bus_tools.h"
#include "app/dialog_screenshots.h"
#include "app/lab_control.h"
#include "app/main_window.h"
#include "app/station.h"
#include "ui/bus_overview_dock.h"
#include "ui/dialogs.h"
#include "verify/plan.h"
#include "verifyui/verify_setup_dialog.h"
#include "verifyui/verify_window.h"

namespace zta {

namespace {
// The interrupted procedures' list: its answer for "Закрыть все".
constexpr int kCloseAll = 2;
}  // namespace

VerifyControl::VerifyControl(MainWindow& frame, BusTools& tools)
    : QObject(&frame), frame_(frame), tools_(tools) {
    setSettingsPath(verify::defaultSettingsPath());
    // Beside the station's own menus, before "Окно" and "Помощь".
    auto* menu = new QMenu(QStringLiteral("Поверка"), frame_.menuBar());
    QAction* before = nullptr;
    for (QAction* a : frame_.menuBar()->actions())
        if (!before && a->text() == QStringLiteral("Окно")) before = a;
    frame_.menuBar()->insertMenu(before, menu);
    QAction* item = menu->addAction(QStringLiteral("Поверка…"));
    item->setObjectName(QStringLiteral("verifyAction"));
    connect(item, &QAction::triggered, this, [this] { start({}); });
    QAction* journal = menu->addAction(QStringLiteral("Журнал поверок…"));
    journal->setObjectName(QStringLiteral("verifyJournalAction"));
    connect(journal, &QAction::triggered, this, &VerifyControl::showJournal);

    // The overview takes a selection of many rows: the batch.
    QTableView* table = tools_.overview().table();
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* fromOverview = new QAction(QStringLiteral("Поверка выбранных…"), table);
    fromOverview->setObjectName(QStringLiteral("verifySelected"));
    table->addAction(fromOverview);
    connect(fromOverview, &QAction::triggered, this, [this] {
        std::vector<AnalyzerId> ids;
        BusOverviewDock& overview = tools_.overview();
        for (const QModelIndex& index : overview.table()->selectionModel()->selectedRows())
            if (const AnalyzerId view = overview.viewAtTableRow(index.row())) ids.push_back(view);
        start(ids);
    });
}

VerifyControl::~VerifyControl() {
    // The window's run listens to the station's core: it goes first.
    delete window_.data();
    delete journalWindow_.data();
}

void VerifyControl::setSettingsPath(const QString& path) {
    settingsPath_ = path;
    QString warning;
    settings_ = verify::readSettings(path, &warning);
    if (!warning.isEmpty())
        dialogs().notify(warning, QStringLiteral("Поверка"), Dialogs::Icon::Warning, &frame_);
}

void VerifyControl::saveSettings(const verify::VerifySettings& settings) {
    if (settings.station == settings_.station && settings.lab == settings_.lab &&
        settings.protocolFolder == settings_.protocolFolder &&
        settings.journalPath == settings_.journalPath &&
        settings.gasCommand == settings_.gasCommand)
        return;
    settings_ = settings;
    QString why;
    if (!verify::writeSettings(settingsPath_, settings_, &why))
        dialogs().warning(why, QStringLiteral("Поверка"), &frame_);
}

void VerifyControl::setJournalPath(const QString& path) {
    verify::VerifySettings s = settings_;
    s.journalPath = path;
    saveSettings(s);
}

void VerifyControl::showJournal() {
    if (journalWindow_) {
        journalWindow_->openJournal(journalPath());
        journalWindow_->raise();
        journalWindow_->activateWindow();
        return;
    }
    auto* window = new verify::JournalWindow(&frame_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &verify::JournalWindow::journalChosen, this,
            [this](const QString& path) { setJournalPath(path); });
    journalWindow_ = window;
    // A journal that cannot be read has had its message; the window stays to choose another.
    window->openJournal(journalPath());
    window->show();
}

std::unique_ptr<verify::Journal> VerifyControl::openJournal() {
    QDir().mkpath(QFileInfo(journalPath()).absolutePath());
    auto journal = std::make_unique<verify::Journal>();
    QString why;
    if (!journal->open(journalPath(), &why)) {
        dialogs().error(why, QStringLiteral("Поверка"), &frame_);
        return nullptr;
    }
    return journal;
}

std::vector<verify::AnalyzerInfo> VerifyControl::answering(const std::vector<AnalyzerId>& ids,
                                                           const verify::Method& method) const {
    Line& line = frame_.station().line();
    std::vector<verify::AnalyzerInfo> infos;
    for (AnalyzerId id : ids.empty() ? line.analyzers() : ids) {
        const ReadingEvent* latest = line.latest(id);
        if (!latest || !latest->answered()) continue;
        infos.push_back(verify::analyzerInfo(id, latest->address, *latest, method));
    }
    return infos;
}

void VerifyControl::show(std::unique_ptr<verify::Journal> journal,
                         std::unique_ptr<verify::BatchRun> run, const QString& folder) {
    frame_.station().lab().watch(*run);
    window_ = new verify::VerifyWindow(std::move(journal), std::move(run), folder, &frame_);
    window_->setAttribute(Qt::WA_DeleteOnClose);
    window_->show();
}

void VerifyControl::start(const std::vector<AnalyzerId>& ids) {
    const QString caption = QStringLiteral("Поверка");
    if (window_) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    offerResume();
    if (window_) return;
    const auto infos = answering(ids, verify::defaultMethod("", 1, 100, verify::Unit::Lel));
    if (infos.empty()) {
        dialogs().warning(QStringLiteral("Нет отвечающих приборов: подключитесь к линии и "
                                         "дождитесь ответа приборов."),
                          caption, &frame_);
        return;
    }
    if (int(infos.size()) > verify::kMaxBatch) {
        dialogs().warning(
            QStringLiteral("В поверке от 1 до 50 приборов: выберите их в обзоре шины."), caption,
            &frame_);
        return;
    }
    auto journal = openJournal();
    if (!journal) return;
    verify::VerifySetupDialog setup(*journal, infos, verify::dateOf(QDate::currentDate()), &frame_);
    setup.setSettings(settings_);
    if (dialogs().run(setup) != QDialog::Accepted) return;
    saveSettings(setup.settings());
    // The method's range decides each analyzer's range where it does not report its own.
    std::vector<verify::AnalyzerInfo> chosen;
    for (const verify::AnalyzerInfo& a : setup.chosen())
        for (const verify::AnalyzerInfo& now :
             answering({static_cast<AnalyzerId>(a.id)}, setup.setup().method))
            chosen.push_back(now);
    auto run = std::make_unique<verify::BatchRun>(frame_.station().core(), *journal, timeScale_);
    QString why;
    if (chosen.empty() || !run->begin(setup.setup(), chosen, &why)) {
        dialogs().error(why.isEmpty() ? QStringLiteral("Выбранные приборы не отвечают") : why,
                        caption, &frame_);
        return;
    }
    show(std::move(journal), std::move(run), setup.outputFolder());
    window_->setGasCommand(setup.gasCommand());
}

void VerifyControl::savePictures(const QString& folder, int limitMs,
                                 std::function<void(bool)> done) {
    struct Pictures {
        QTemporaryDir scratch;
        QElapsedTimer since;
        qint64 gasAtMs = -1;
        QTimer timer;
        std::unique_ptr<verify::JournalWindow> journal;
        bool windowSaved = false;
    };
    auto state = std::make_shared<Pictures>();
    state->since.start();
    // Long enough into the point for the table to show readings settling.
    constexpr qint64 kIntoPointMs = 6000;
    auto finish = [this, state, done](bool ok) {
        state->timer.stop();
        delete window_.data();
        state->journal.reset();
        done(ok);
    };
    auto save = [folder](QWidget& w, const char* name) {
        const QString file = QDir(folder).filePath(QString::fromLatin1(name));
        const bool saved = w.grab().save(file);
        if (!saved) qCritical("cannot write %s", qPrintable(file));
        return saved;
    };
    connect(&state->timer, &QTimer::timeout, this, [=, this, raw = state.get()] {
        if (raw->since.elapsed() > limitMs) {
            qCritical("the verification pictures: no batch began within %d ms", limitMs);
            return finish(false);
        }
        if (!window_) {
            verify::Method method = verify::defaultMethod("МП-К7", 1, 100, verify::Unit::Lel);
            method.warmupS = 0;
            // The first point ends within the pictures' time: its failure is a protocol.
            method.settle.seconds = 10;
            method.averageCount = 3;
            const auto infos = answering({}, method);
            if (infos.size() < frame_.station().line().analyzers().size()) return;
            auto journal = std::make_unique<verify::Journal>();
            QString why;
            if (!journal->open(raw->scratch.filePath("journal.sqlite"), &why) ||
                !journal->saveMethod(method))
                return qCritical("%s", qPrintable(why)), finish(false);
            verify::BatchSetup setup{method,
                                     {},
                                     {},
                                     {QStringLiteral("Иванова А. С."), QStringLiteral("21.5 °C"),
                                      QStringLiteral("100.8 кПа"), QStringLiteral("48 %")},
                                     QStringLiteral("Лаборатория газового контроля"),
                                     QStringLiteral("ГК1"),
                                     QStringLiteral("ООО «Газсервис»"),
                                     {}};
            for (const verify::Cylinder& c : pictureCylinders()) {
                setup.cylinders.push_back(c);
                setup.cylinderNumbers.push_back(journal->addCylinder(c).value_or(0));
            }
            auto run = std::make_unique<verify::BatchRun>(frame_.station().core(), *journal);
            // The run hears readings from now on; it begins with the next ones.
            if (!run->begin(setup, infos, &why))
                return qCritical("%s", qPrintable(why)), finish(false);
            show(std::move(journal), std::move(run), raw->scratch.filePath("protocols"));
            window_->resize(1100, 420);
            return;
        }
        if (raw->gasAtMs < 0) {
            if (window_->run().procedure()->phase() != verify::Phase::AwaitGas) return;
            window_->confirmGas();
            raw->gasAtMs = raw->since.elapsed();
            return;
        }
        if (raw->since.elapsed() - raw->gasAtMs < kIntoPointMs) return;
        if (!raw->windowSaved) {
            raw->windowSaved = true;
            if (!save(*window_, "verify_window.png")) return finish(false);
            return;
        }
        // Stopped once the point is measured: what failed there has its protocol.
        if (window_->run().procedure()->phase() == verify::Phase::Measuring) return;
        bool ok = true;
        window_->stopAnswered();
        raw->journal = std::make_unique<verify::JournalWindow>();
        // The check's box would hold the picture: its result shows in the window.
        ScriptedDialogs quiet;
        setDialogs(&quiet);
        ok = raw->journal->openJournal(raw->scratch.filePath("journal.sqlite")) && ok;
        raw->journal->checkJournal();
        setDialogs(nullptr);
        raw->journal->resize(1100, 420);
        raw->journal->show();
        QCoreApplication::processEvents();
        ok = save(*raw->journal, "verify_journal.png") && ok;
        finish(ok);
    });
    state->timer.start(200);
}

void VerifyControl::offerResume() {
    if (window_ || !QFileInfo::exists(journalPath())) return;
    auto journal = openJournal();
    if (!journal) return;
    const QString caption = QStringLiteral("Поверка");
    // Their starts only: a list of thousands opens at once, one question for all of them.
    const std::vector<verify::StoredProcedure> open = journal->interrupted(false);
    if (open.empty()) return;
    QDialog dialog(&frame_);
    dialog.setObjectName("interrupted");
    dialog.setWindowTitle(QStringLiteral("Прерванные поверки"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(
        QStringLiteral("Прервано поверок: %1. Выберите одну и нажмите «Продолжить»: она пойдёт "
                       "с точки, на которой остановилась. «Закрыть все» закрывает их; измеренное "
                       "остаётся в журнале. «Позже» оставляет их прерванными.")
            .arg(open.size()));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* list = new QListWidget;
    list->setObjectName("procedures");
    list->setUniformItemSizes(true);
    for (const verify::StoredProcedure& stored : open)
        list->addItem(QStringLiteral("№ %1: методика %2, версия %3, приборов: %4, рабочее место %5")
                          .arg(stored.id)
                          .arg(stored.start.methodName)
                          .arg(stored.start.methodVersion)
                          .arg(stored.start.analyzers.size())
                          .arg(stored.start.station));
    list->setCurrentRow(int(open.size()) - 1);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Продолжить"), QDialogButtonBox::AcceptRole);
    QPushButton* closeAll =
        buttons->addButton(QStringLiteral("Закрыть все"), QDialogButtonBox::DestructiveRole);
    closeAll->setObjectName("closeAll");
    buttons->addButton(QStringLiteral("Позже"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(closeAll, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(kCloseAll); });
    layout->addWidget(buttons);
    dialog.resize(640, 400);
    const int answer = dialogs().run(dialog);
    if (answer == kCloseAll) {
        std::vector<qint64> ids;
        for (const verify::StoredProcedure& stored : open) ids.push_back(stored.id);
        if (!journal->endProcedures(ids, QStringLiteral("closed")))
            dialogs().error(journal->lastError(), caption, &frame_);
        return;
    }
    const int row = list->currentRow();
    if (answer != QDialog::Accepted || row < 0 || row >= int(open.size())) return;
    const auto stored = journal->procedure(open[std::size_t(row)].id);
    const auto method = stored
                            ? journal->method(stored->start.methodName, stored->start.methodVersion)
                            : std::nullopt;
    auto run = std::make_unique<verify::BatchRun>(frame_.station().core(), *journal, timeScale_);
    QString why;
    // Its protocols go where the settings send every batch's: the folder that numbers them.
    if (method && run->resume(*stored, answering({}, *method), settings_.lab, &why)) {
        show(std::move(journal), std::move(run), settings_.protocolFolderOrDefault());
        return;
    }
    dialogs().error(QStringLiteral("Поверку № %1 не продолжить: %2. Она остаётся прерванной: "
                                   "подключитесь к линии и выберите «Поверка…», она будет "
                                   "предложена снова.")
                        .arg(open[std::size_t(row)].id)
                        .arg(why.isEmpty() ? QStringLiteral("методика не найдена в журнале") : why),
                    caption, &frame_);
}

}  // namespace zta
