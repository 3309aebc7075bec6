// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/verify_control.h"

#include <QAbstractItemView>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>

#include "app/bus_tools.h"
#include "app/lab_control.h"
#include "app/main_window.h"
#include "app/station.h"
#include "ui/bus_overview_dock.h"
#include "ui/dialogs.h"
#include "verify/plan.h"
#include "verifyui/verify_setup_dialog.h"
#include "verifyui/verify_window.h"

namespace zta {

VerifyControl::VerifyControl(MainWindow& frame, BusTools& tools)
    : QObject(&frame), frame_(frame), tools_(tools), journalPath_(verify::defaultJournalPath()) {
    // Beside the station's own menus, before "Окно" and "Помощь".
    auto* menu = new QMenu(QStringLiteral("Поверка"), frame_.menuBar());
    QAction* before = nullptr;
    for (QAction* a : frame_.menuBar()->actions())
        if (!before && a->text() == QStringLiteral("Окно")) before = a;
    frame_.menuBar()->insertMenu(before, menu);
    QAction* item = menu->addAction(QStringLiteral("Поверка…"));
    item->setObjectName(QStringLiteral("verifyAction"));
    connect(item, &QAction::triggered, this, [this] { start({}); });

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
}

std::unique_ptr<verify::Journal> VerifyControl::openJournal() {
    QDir().mkpath(QFileInfo(journalPath_).absolutePath());
    auto journal = std::make_unique<verify::Journal>();
    QString why;
    if (!journal->open(journalPath_, &why)) {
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
    if (dialogs().run(setup) != QDialog::Accepted) return;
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
}

void VerifyControl::offerResume() {
    if (window_ || !QFileInfo::exists(journalPath_)) return;
    auto journal = openJournal();
    if (!journal) return;
    const QString caption = QStringLiteral("Поверка");
    for (const verify::StoredProcedure& stored : journal->interrupted()) {
        const QString text =
            QStringLiteral(
                "Поверка № %1 (методика %2, версия %3, приборов: %4) была прервана.\n"
                "OK: продолжить её с точки, на которой она остановилась.\n"
                "Отмена: закрыть её; измеренное останется в журнале.")
                .arg(stored.id)
                .arg(stored.start.methodName)
                .arg(stored.start.methodVersion)
                .arg(stored.start.analyzers.size());
        if (!window_ && dialogs().question(text, caption, &frame_)) {
            const auto method =
                journal->method(stored.start.methodName, stored.start.methodVersion);
            auto run =
                std::make_unique<verify::BatchRun>(frame_.station().core(), *journal, timeScale_);
            QString why;
            if (method && run->resume(stored, answering({}, *method), {}, &why)) {
                show(std::move(journal), std::move(run), verify::defaultProtocolFolder());
                return;
            }
            dialogs().error(
                QStringLiteral("Поверку № %1 не продолжить: %2. Она остаётся прерванной: "
                               "подключитесь к линии и выберите «Поверка…», она будет "
                               "предложена снова.")
                    .arg(stored.id)
                    .arg(why.isEmpty() ? QStringLiteral("методика не найдена в журнале") : why),
                caption, &frame_);
            continue;
        }
        if (!journal->endProcedure(stored.id, QStringLiteral("closed")))
            dialogs().error(journal->lastError(), caption, &frame_);
    }
}

}  // namespace zta
