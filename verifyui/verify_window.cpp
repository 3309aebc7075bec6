// SPDX-License-Identifier: GPL-3.0-or-later
#include "verifyui/verify_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "ui/dialogs.h"
#include "verify/gas_command.h"

namespace zta::verify {
namespace {

constexpr int kRefreshMs = 200;

QString fixed(double v, int decimals = 2) { return QString::number(v, 'f', decimals); }

// The analyzer's latest result at `point`: after the adjustment if there is one.
const PointResult* resultAt(const std::vector<PointResult>& results, int point) {
    const PointResult* found = nullptr;
    for (const PointResult& r : results)
        if (r.point == point && (!found || r.afterAdjustment)) found = &r;
    return found;
}

}  // namespace

VerifyWindow::VerifyWindow(std::unique_ptr<Journal> journal, std::unique_ptr<BatchRun> run,
                           const QString& folder, QWidget* parent)
    : QWidget(parent, Qt::Window),
      journal_(std::move(journal)),
      run_(std::move(run)),
      folder_(folder),
      analyzers_(run_->procedure()->analyzers()) {
    setWindowTitle(QStringLiteral("Поверка: %1, версия %2")
                       .arg(QString::fromStdString(run_->setup().method.name))
                       .arg(run_->setup().method.version));
    auto* layout = new QVBoxLayout(this);
    instruction_ = new QLabel;
    instruction_->setObjectName("instruction");
    instruction_->setWordWrap(true);
    QFont big = instruction_->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    instruction_->setFont(big);
    layout->addWidget(instruction_);

    table_ = new QTableWidget(int(analyzers_.size()), Columns);
    table_->setObjectName("batchTable");
    table_->setHorizontalHeaderLabels({QStringLiteral("Прибор"), QStringLiteral("Прогрев"),
                                       QStringLiteral("Показание"), QStringLiteral("Состояние"),
                                       QStringLiteral("t0.9, с"), QStringLiteral("Реле 1 / 2"),
                                       QStringLiteral("Точка"), QStringLiteral("Заключение")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < int(analyzers_.size()); ++row)
        for (int c = 0; c < Columns; ++c) table_->setItem(row, c, new QTableWidgetItem);
    layout->addWidget(table_);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const QString& text, const char* name, void (VerifyWindow::*slot)()) {
        auto* b = new QPushButton(text);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        return b;
    };
    gas_ = button(QStringLiteral("Газ подан"), "gas", &VerifyWindow::confirmGas);
    next_ = button(QStringLiteral("Следующая точка"), "next", &VerifyWindow::nextPoint);
    adjust_ = button(QStringLiteral("Подстройка"), "adjust", &VerifyWindow::adjustSelected);
    adjust_->setToolTip(
        QStringLiteral("Нуль или чувствительность выбранных приборов (всех, если "
                       "ни один не выбран), затем точка измеряется снова"));
    repeatPoint_ =
        button(QStringLiteral("Повторить точку"), "repeatPoint", &VerifyWindow::repeatPoint);
    repeatAnalyzer_ = button(QStringLiteral("Повторить точку для выбранных"), "repeatAnalyzer",
                             &VerifyWindow::repeatAnalyzer);
    buttons->addStretch();
    stop_ = button(QStringLiteral("Стоп"), "stop", &VerifyWindow::stop);
    layout->addLayout(buttons);

    result_ = new QLabel;
    result_->setObjectName("result");
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(result_);

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] {
        run_->tick();
        finishIfDone();
        refresh();
    });
    timer_->start(kRefreshMs);
    refresh();
    resize(900, 480);
}

void VerifyWindow::setGasCommand(const QString& command) {
    gasCommand_ = command.trimmed();
    refresh();
}

void VerifyWindow::runGasCommand() {
    const Procedure& p = *run_->procedure();
    gasAsked_ = true;
    gasFailure_.clear();
    if (!gasProcess_) {
        gasProcess_ = new QProcess(this);
        connect(gasProcess_, &QProcess::finished, this, [this] { gasCommandEnded(false); });
        connect(gasProcess_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) gasCommandEnded(false);
        });
        gasLimit_ = new QTimer(this);
        gasLimit_->setSingleShot(true);
        connect(gasLimit_, &QTimer::timeout, this, [this] {
            gasProcess_->kill();
            gasProcess_->waitForFinished(5000);
            gasCommandEnded(true);
        });
    }
    gasLimit_->start(kGasCommandLimitMs);
    startGasCommand(*gasProcess_, gasCommand_, p.point(), p.cylinders().at(std::size_t(p.point())));
}

void VerifyWindow::gasCommandEnded(bool timedOut) {
    if (!gasLimit_->isActive() && !timedOut) return;  // the limit's kill already answered
    gasLimit_->stop();
    const QString failure = gasCommandFailure(*gasProcess_, run_->procedure()->point(), timedOut);
    if (failure.isEmpty() && run_->procedure()->phase() == Phase::AwaitGas)
        run_->confirmGas();
    else
        gasFailure_ = failure;
    refresh();
}

VerifyWindow::~VerifyWindow() {
    if (gasProcess_ && gasProcess_->state() != QProcess::NotRunning) {
        gasProcess_->kill();
        gasProcess_->waitForFinished(5000);
    }
    // A window closed in the middle keeps what was measured: the procedure ends as stopped.
    if (!outcome_) {
        run_->stop();
        run_->finish(folder_);
    }
}

void VerifyWindow::closeEvent(QCloseEvent* event) {
    if (!outcome_) {
        if (!dialogs().question(QStringLiteral("Остановить поверку? Измеренное сохранится в "
                                               "журнале; протокол получат только приборы, у "
                                               "которых уже найдено несоответствие."),
                                windowTitle(), this)) {
            event->ignore();
            return;
        }
        stopAnswered();
    }
    event->accept();
}

std::vector<AnalyzerId> VerifyWindow::selectedAnalyzers() const {
    std::vector<AnalyzerId> ids;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        ids.push_back(analyzers_[std::size_t(index.row())].id);
    return ids;
}

void VerifyWindow::confirmGas() {
    run_->confirmGas();
    refresh();
}

void VerifyWindow::nextPoint() {
    run_->next();
    finishIfDone();
    refresh();
}

void VerifyWindow::adjustSelected() {
    std::vector<AnalyzerId> ids = selectedAnalyzers();
    if (ids.empty())
        for (const AnalyzerInfo& a : analyzers_) ids.push_back(a.id);
    const Procedure& p = *run_->procedure();
    const int point = p.point();
    if (point >= int(p.method().points.size())) return;
    const Adjustment a = p.method().points[std::size_t(point)].adjustment;
    const Command command = commandFor(a);
    // A command to an analyzer changes it: the operator sees to which ones before it goes.
    QStringList names;
    for (AnalyzerId id : ids)
        for (const AnalyzerInfo& info : analyzers_)
            if (info.id == id)
                names << QStringLiteral("№ %1 (зав. № %2)")
                             .arg(info.networkNumber)
                             .arg(info.factoryNumber);
    const Cylinder& c = p.cylinders().at(std::size_t(point));
    const QString value = command == Command::Zero ? QString()
                                                   : QStringLiteral(" по баллону %1 (%2 %3)")
                                                         .arg(QString::fromStdString(c.number))
                                                         .arg(c.certified)
                                                         .arg(QString::fromUtf8(unitText(c.unit)));
    if (!dialogs().question(
            QStringLiteral("Точка %1: %2%3 в приборах %4?\nРезультат до "
                           "регулировки останется в протоколе.")
                .arg(point + 1)
                .arg(QString::fromUtf8(commandText(command)), value, names.join(", ")),
            windowTitle(), this))
        return;
    run_->adjust(ids);
    refresh();
}

void VerifyWindow::repeatPoint() {
    run_->repeat(run_->procedure()->point(), {});
    refresh();
}

void VerifyWindow::repeatAnalyzer() {
    const auto ids = selectedAnalyzers();
    if (!ids.empty()) run_->repeat(run_->procedure()->point(), ids);
    refresh();
}

void VerifyWindow::stop() {
    if (outcome_) return;
    if (!dialogs().question(QStringLiteral("Остановить поверку? Измеренное сохранится в журнале; "
                                           "протокол получат только приборы, у которых уже "
                                           "найдено несоответствие."),
                            windowTitle(), this))
        return;
    stopAnswered();
}

void VerifyWindow::stopAnswered() {
    run_->stop();
    finishIfDone();
    refresh();
}

void VerifyWindow::finishIfDone() {
    const Phase phase = run_->procedure()->phase();
    if (outcome_ || (phase != Phase::Finished && phase != Phase::Stopped)) return;
    timer_->stop();
    outcome_ = run_->finish(folder_);
    QStringList lines;
    lines << (!outcome_->journalFailure.isEmpty()
                  ? QStringLiteral("Поверка остановлена: журнал не принял запись.")
              : outcome_->stopped ? QStringLiteral("Поверка остановлена; измеренное сохранено.")
                                  : QStringLiteral("Поверка закончена."));
    lines << QStringLiteral("Протоколы в папке %1:").arg(folder_);
    for (const auto& a : outcome_->analyzers) {
        QString verdict = QString::fromStdString(verdictText(a.verdict));
        if (a.verdict.adjusted && a.verdict.complete)
            verdict += QStringLiteral(" после регулировки");
        if (a.number.isEmpty())
            lines << QStringLiteral("№ %1 (зав. № %2): %3, протокола нет")
                         .arg(a.info.networkNumber)
                         .arg(a.info.factoryNumber)
                         .arg(verdict);
        else
            lines << QStringLiteral("%1 (зав. № %2): %3 — %4")
                         .arg(a.number)
                         .arg(a.info.factoryNumber)
                         .arg(verdict, a.file);
    }
    lines << QStringLiteral("Сводка: %1, %2").arg(outcome_->summaryPdf, outcome_->summaryCsv);
    for (const QString& e : outcome_->errors) lines << e;
    result_->setText(lines.join('\n'));
    // Said at once and not only in the window's last line: the run was not stored.
    if (!outcome_->journalFailure.isEmpty())
        dialogs().error(QStringLiteral("Поверка остановлена: запись в журнал не удалась.\n%1\n"
                                       "Освободите место или выберите другой журнал и повторите "
                                       "поверку: её результаты не сохранены, протоколы не выданы.")
                            .arg(outcome_->journalFailure),
                        windowTitle(), this);
    emit ended();
}

QString VerifyWindow::instruction() const {
    const Procedure& p = *run_->procedure();
    const int point = p.point();
    switch (p.phase()) {
        case Phase::Warmup: {
            double left = 0.0;
            bool waiting = false;
            for (const AnalyzerInfo& a : analyzers_) {
                const auto l = p.warmupLeft(a.id);
                if (!l)
                    waiting = true;
                else
                    left = std::max(left, *l);
            }
            return waiting ? QStringLiteral("Прогрев: ожидание первого ответа приборов")
                           : QStringLiteral("Прогрев: осталось %1 с").arg(std::ceil(left));
        }
        case Phase::AwaitGas: {
            const Cylinder& c = p.cylinders().at(std::size_t(point));
            if (!gasCommand_.isEmpty() && gasFailure_.isEmpty())
                return QStringLiteral("Точка %1: газ из баллона %2 подаёт команда стенда")
                    .arg(point + 1)
                    .arg(QString::fromStdString(c.number));
            if (!gasFailure_.isEmpty())
                return QStringLiteral(
                           "Точка %1: %2. Подайте газ из баллона %3 (%4 %5) вручную и "
                           "нажмите «Газ подан»")
                    .arg(point + 1)
                    .arg(gasFailure_)
                    .arg(QString::fromStdString(c.number))
                    .arg(c.certified)
                    .arg(QString::fromUtf8(unitText(c.unit)));
            return QStringLiteral(
                       "Точка %1: подайте газ из баллона %2 (%3 %4) и нажмите «Газ подан»")
                .arg(point + 1)
                .arg(QString::fromStdString(c.number))
                .arg(c.certified)
                .arg(QString::fromUtf8(unitText(c.unit)));
        }
        case Phase::Measuring:
            return QStringLiteral("Точка %1: измерение, ждите установления показаний")
                .arg(point + 1);
        case Phase::PointDone:
            return QStringLiteral("Точка %1 измерена").arg(point + 1);
        case Phase::Finished:
            return QStringLiteral("Поверка закончена");
        case Phase::Stopped:
            return QStringLiteral("Поверка остановлена");
    }
    return {};
}

void VerifyWindow::refresh() {
    const Procedure& p = *run_->procedure();
    const Phase phase = p.phase();
    const int point = p.point();
    // Each time a point comes to await its gas, the bench's switch runs once for it.
    if (phase != Phase::AwaitGas)
        gasAsked_ = false;
    else if (!gasCommand_.isEmpty() && !gasAsked_)
        runGasCommand();
    instruction_->setText(instruction());
    const bool over = phase == Phase::Finished || phase == Phase::Stopped;
    const bool switching = gasProcess_ && gasProcess_->state() != QProcess::NotRunning;
    gas_->setEnabled(phase == Phase::AwaitGas && !switching);
    next_->setEnabled(phase == Phase::PointDone);
    const bool adjustable = p.method().adjustmentAllowed && point < int(p.method().points.size()) &&
                            p.method().points[std::size_t(point)].adjustment != Adjustment::None;
    adjust_->setEnabled(phase == Phase::PointDone && adjustable);
    repeatPoint_->setEnabled(phase == Phase::PointDone);
    repeatAnalyzer_->setEnabled(phase == Phase::PointDone);
    stop_->setEnabled(!over);

    for (int row = 0; row < int(analyzers_.size()); ++row) {
        const AnalyzerInfo& a = analyzers_[std::size_t(row)];
        const auto id = static_cast<zta::AnalyzerId>(a.id);
        auto set = [&](int column, const QString& text) {
            table_->item(row, column)->setText(text);
        };
        set(ColAnalyzer,
            QStringLiteral("%1 (зав. № %2)").arg(a.networkNumber).arg(a.factoryNumber));
        const auto left = p.warmupLeft(a.id);
        set(ColWarmup, !left       ? QStringLiteral("ждёт ответа")
                       : *left > 0 ? QStringLiteral("%1 с").arg(std::ceil(*left))
                                   : QStringLiteral("готов"));
        const ReadingEvent* latest = run_->latestAnswer(id);
        const bool contact = run_->inContact(id);
        set(ColReading, !contact ? QStringLiteral("нет связи")
                        : latest ? fixed(latest->readings.concentration) + QStringLiteral(" %НКПР")
                                 : QString());
        const auto results = p.results(a.id);
        const PointResult* r = resultAt(results, point);
        set(ColState, phase == Phase::Measuring && !r ? QStringLiteral("установление")
                      : r                             ? QString::fromUtf8(statusText(r->status))
                                                      : QString());
        set(ColT90, r && r->t90 ? fixed(*r->t90, 1) : QString());
        auto trip = [](const std::optional<double>& t) {
            return t ? fixed(*t, 1) : QStringLiteral("—");
        };
        auto interval = [&](const std::optional<double>& off, const std::optional<double>& on) {
            return on && off ? fixed(*off, 0) + "…" + fixed(*on, 0) : trip(on);
        };
        set(ColRelays, r ? interval(r->relay1Off, r->relay1Trip) + " / " +
                               interval(r->relay2Off, r->relay2Trip)
                         : QString());
        set(ColPoint,
            !r ? QString()
            : r->status != PointStatus::Done
                ? QString::fromUtf8(statusText(r->status))
                : QStringLiteral("%1: %2 %НКПР (±%3)")
                      .arg(r->error.pass ? QStringLiteral("в норме") : QStringLiteral("вне нормы"),
                           fixed(r->error.errorLel), fixed(r->error.limitLel)));
        if (over) {
            const Verdict v = p.verdict(a.id);
            QStringList items;
            for (const std::string& f : v.failed) items << QString::fromStdString(f);
            QString text = QString::fromStdString(verdictText(v));
            if (v.adjusted && v.complete) text += QStringLiteral(" после регулировки");
            if (!items.isEmpty()) text += ": " + items.join("; ");
            set(ColVerdict, text);
        }
    }
}

}  // namespace zta::verify
