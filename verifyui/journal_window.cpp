// SPDX-License-Identifier: GPL-3.0-or-later
#include "verifyui/journal_window.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/dialogs.h"
#include "ui/file_io.h"

namespace zta::verify {
namespace {

const QString kCaption = QStringLiteral("Журнал поверок");
// The check's message names this many rows; the rest are counted.
constexpr int kRowsNamed = 20;
constexpr int kRowsMeasured = 200;

// A protocol's file name: its number, with what a file name cannot hold replaced.
QString fileNameOf(const StoredProtocol& p) {
    QString name = p.number;
    name.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|]")), QStringLiteral("_"));
    return name + QStringLiteral(".pdf");
}

}  // namespace

JournalWindow::JournalWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setWindowTitle(kCaption);
    auto* layout = new QVBoxLayout(this);

    auto* fileRow = new QHBoxLayout;
    fileLabel_ = new QLabel;
    fileLabel_->setObjectName("journalFile");
    fileLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileRow->addWidget(fileLabel_, 1);
    auto* other = new QPushButton(QStringLiteral("Другой файл журнала…"));
    other->setObjectName("chooseJournal");
    other->setToolTip(
        QStringLiteral("Журнал, который смотрит это окно и в который пишут следующие поверки"));
    connect(other, &QPushButton::clicked, this, &JournalWindow::chooseJournal);
    fileRow->addWidget(other);
    layout->addLayout(fileRow);

    auto* filters = new QHBoxLayout;
    auto labelled = [&](const QString& text, QWidget* w) {
        filters->addWidget(new QLabel(text));
        filters->addWidget(w);
    };
    factory_ = new QLineEdit;
    factory_->setObjectName("factory");
    factory_->setPlaceholderText(QStringLiteral("любой"));
    factory_->setMaximumWidth(110);
    labelled(QStringLiteral("Заводской №"), factory_);
    dateOn_ = new QCheckBox(QStringLiteral("Дата с"));
    dateOn_->setObjectName("dateOn");
    filters->addWidget(dateOn_);
    from_ = new QDateEdit(QDate::currentDate());
    from_->setObjectName("dateFrom");
    from_->setCalendarPopup(true);
    from_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    filters->addWidget(from_);
    to_ = new QDateEdit(QDate::currentDate());
    to_->setObjectName("dateTo");
    to_->setCalendarPopup(true);
    to_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    labelled(QStringLiteral("по"), to_);
    verdict_ = new QComboBox;
    verdict_->setObjectName("verdict");
    verdict_->addItems(
        {QStringLiteral("все"), QStringLiteral("годен"), QStringLiteral("не годен")});
    labelled(QStringLiteral("Заключение"), verdict_);
    cylinder_ = new QLineEdit;
    cylinder_->setObjectName("cylinder");
    cylinder_->setPlaceholderText(QStringLiteral("любой"));
    cylinder_->setMaximumWidth(110);
    labelled(QStringLiteral("Баллон №"), cylinder_);
    latest_ = new QCheckBox(QStringLiteral("последний по прибору"));
    latest_->setObjectName("latest");
    latest_->setToolTip(QStringLiteral("Только последний протокол каждого прибора"));
    filters->addWidget(latest_);
    dueOn_ = new QCheckBox(QStringLiteral("срок истекает за"));
    dueOn_->setObjectName("dueOn");
    dueOn_->setToolTip(
        QStringLiteral("Приборы, чья поверка действительна меньше указанного "
                       "числа дней или уже истекла"));
    filters->addWidget(dueOn_);
    dueDays_ = new QSpinBox;
    dueDays_->setObjectName("dueDays");
    dueDays_->setRange(0, 3650);
    dueDays_->setValue(30);
    labelled(QStringLiteral("дн."), dueDays_);
    auto* reset = new QPushButton(QStringLiteral("Сбросить"));
    reset->setObjectName("resetFilters");
    connect(reset, &QPushButton::clicked, this, &JournalWindow::resetFilters);
    filters->addWidget(reset);
    filters->addStretch();
    layout->addLayout(filters);

    connect(factory_, &QLineEdit::textChanged, this, &JournalWindow::applyFilter);
    connect(cylinder_, &QLineEdit::textChanged, this, &JournalWindow::applyFilter);
    connect(dateOn_, &QCheckBox::toggled, this, &JournalWindow::applyFilter);
    connect(from_, &QDateEdit::dateChanged, this, &JournalWindow::applyFilter);
    connect(to_, &QDateEdit::dateChanged, this, &JournalWindow::applyFilter);
    connect(verdict_, &QComboBox::currentIndexChanged, this, &JournalWindow::applyFilter);
    connect(latest_, &QCheckBox::toggled, this, &JournalWindow::applyFilter);
    connect(dueOn_, &QCheckBox::toggled, this, &JournalWindow::applyFilter);
    connect(dueDays_, &QSpinBox::valueChanged, this, &JournalWindow::applyFilter);

    table_ = new QTableWidget(0, Columns);
    table_->setObjectName("protocols");
    table_->setHorizontalHeaderLabels({QStringLiteral("Протокол"), QStringLiteral("Дата"),
                                       QStringLiteral("Заводской №"), QStringLiteral("Сетевой №"),
                                       QStringLiteral("Заключение"),
                                       QStringLiteral("Действительно до"),
                                       QStringLiteral("Методика"), QStringLiteral("Оператор")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // The columns fit the first rows: measuring thousands would hold the window's opening.
    table_->horizontalHeader()->setResizeContentsPrecision(kRowsMeasured);
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        const bool one = table_->currentRow() >= 0 && !table_->selectedItems().isEmpty();
        save_->setEnabled(one);
        open_->setEnabled(one);
    });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { openSelected(); });
    layout->addWidget(table_);

    status_ = new QLabel;
    status_->setObjectName("status");
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const QString& text, const char* name, auto slot) {
        auto* b = new QPushButton(text);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        return b;
    };
    save_ = button(QStringLiteral("Сохранить PDF…"), "save", [this] { saveSelected(); });
    save_->setToolTip(QStringLiteral("Протокол в точности таким, каким он был записан"));
    open_ = button(QStringLiteral("Открыть"), "open", [this] { openSelected(); });
    open_->setToolTip(
        QStringLiteral("Открывает протокол в программе просмотра PDF; "
                       "печать — из неё"));
    buttons->addStretch();
    check_ = button(QStringLiteral("Проверить журнал"), "check", [this] { checkJournal(); });
    check_->setToolTip(
        QStringLiteral("Находит записи журнала, изменённые или удалённые после записи"));
    button(QStringLiteral("Обновить"), "refresh", [this] { applyFilter(); });
    layout->addLayout(buttons);

    checkResult_ = new QLabel;
    checkResult_->setObjectName("checkResult");
    checkResult_->setWordWrap(true);
    checkResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(checkResult_);

    save_->setEnabled(false);
    open_->setEnabled(false);
    check_->setEnabled(false);
    resize(1000, 480);
}

JournalWindow::~JournalWindow() = default;

bool JournalWindow::openJournal(const QString& path) {
    path_ = path;
    fileLabel_->setText(QStringLiteral("Журнал: %1").arg(QDir::toNativeSeparators(path)));
    shown_.clear();
    procedures_.clear();
    changed_.clear();
    checkResult_->clear();
    journal_ = std::make_unique<Journal>();
    QString why;
    if (!journal_->openToRead(path, &why)) {
        journal_.reset();
        fill();
        status_->setText(why);
        check_->setEnabled(false);
        dialogs().error(why, kCaption, this);
        return false;
    }
    check_->setEnabled(true);
    applyFilter();
    return true;
}

void JournalWindow::resetFilters() {
    const QSignalBlocker a(factory_), b(cylinder_), c(dateOn_), d(verdict_), e(latest_), f(dueOn_);
    factory_->clear();
    cylinder_->clear();
    dateOn_->setChecked(false);
    latest_->setChecked(false);
    dueOn_->setChecked(false);
    verdict_->setCurrentIndex(0);
    applyFilter();
}

void JournalWindow::applyFilter() {
    if (!journal_) return;
    Journal::Filter filter;
    const QString factory = factory_->text().trimmed();
    if (!factory.isEmpty()) {
        bool ok = false;
        const int n = factory.toInt(&ok);
        if (!ok || n < 0) {
            shown_.clear();
            fill();
            status_->setText(
                QStringLiteral("Заводской номер — целое число: «%1» не подходит.").arg(factory));
            return;
        }
        filter.factoryNumber = n;
    }
    if (dateOn_->isChecked()) {
        // One day is a span from it to itself; a span typed backwards is taken as meant.
        QDate from = from_->date(), to = to_->date();
        if (to < from) std::swap(from, to);
        filter.from = from.toString(Qt::ISODate);
        filter.to = to.toString(Qt::ISODate);
    }
    if (verdict_->currentIndex() > 0) filter.pass = verdict_->currentIndex() == 1;
    filter.cylinder = cylinder_->text().trimmed();
    filter.latestOnly = latest_->isChecked();
    if (dueOn_->isChecked()) filter.dueWithinDays = dueDays_->value();
    shown_ = journal_->protocols(filter);
    fill();
    status_->setText(shown_.empty() ? QStringLiteral("Протоколов, подходящих под отбор, нет.")
                                    : QStringLiteral("Протоколов: %1").arg(shown_.size()));
}

const ProcedureStart* JournalWindow::procedureOf(qint64 id) {
    auto it = procedures_.find(id);
    if (it == procedures_.end()) it = procedures_.emplace(id, journal_->procedureStart(id)).first;
    return it->second ? &*it->second : nullptr;
}

void JournalWindow::fill() {
    table_->setUpdatesEnabled(false);
    table_->clearContents();
    table_->setRowCount(int(shown_.size()));
    for (int row = 0; row < int(shown_.size()); ++row) {
        const StoredProtocol& p = shown_[std::size_t(row)];
        const ProcedureStart* proc = procedureOf(p.procedure);
        QString network, method, operatorName;
        if (p.networkNumber >= 0) network = QString::number(p.networkNumber);
        if (proc) {
            // An older row without its network number: every analyzer of the batch that had
            // this factory number.
            QStringList candidates;
            for (const AnalyzerInfo& a : proc->analyzers)
                if (a.factoryNumber == p.factoryNumber)
                    candidates << QString::number(a.networkNumber);
            if (network.isEmpty()) network = candidates.join(QStringLiteral(", "));
            method = QStringLiteral("%1, версия %2").arg(proc->methodName).arg(proc->methodVersion);
            operatorName = proc->conditions.operatorName;
        }
        QString verdict = p.pass ? QStringLiteral("годен") : QStringLiteral("не годен");
        if (p.adjusted) verdict += QStringLiteral(" после регулировки");
        if (p.outOfToleranceAsFound) verdict += QStringLiteral(" (до регулировки вне допуска)");
        const bool changed = changed_.count(p.id) || changed_.count(p.procedure);
        if (changed) verdict += QStringLiteral(" (запись изменена!)");
        const QString texts[Columns] = {
            p.number,
            QDateTime::fromMSecsSinceEpoch(p.writtenMs)
                .toString(QStringLiteral("dd.MM.yyyy HH:mm")),
            QString::number(p.factoryNumber),
            network,
            verdict,
            p.dueDate.isValid() ? p.dueDate.toString(QStringLiteral("dd.MM.yyyy")) : QString(),
            method,
            operatorName};
        const bool overdue = p.dueDate.isValid() && p.dueDate < QDate::currentDate();
        for (int c = 0; c < Columns; ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            if (changed) item->setBackground(QColor(255, 200, 200));
            if (overdue && c == ColDue) item->setForeground(QColor(170, 0, 0));
            table_->setItem(row, c, item);
        }
    }
    table_->resizeColumnsToContents();
    table_->setUpdatesEnabled(true);
    save_->setEnabled(false);
    open_->setEnabled(false);
}

const StoredProtocol* JournalWindow::selected() {
    const int row = table_->currentRow();
    if (row < 0 || row >= int(shown_.size()) || table_->selectedItems().isEmpty()) {
        dialogs().information(QStringLiteral("Выберите протокол в таблице."), kCaption, this);
        return nullptr;
    }
    return &shown_[std::size_t(row)];
}

bool JournalWindow::saveSelected() {
    const StoredProtocol* p = selected();
    if (!p) return false;
    const auto file = dialogs().askFilePath(Dialogs::FileMode::Save,
                                            QStringLiteral("Сохранить протокол %1").arg(p->number),
                                            QStringLiteral("PDF (*.pdf)"), this);
    if (!file) return false;
    QString target = *file;
    if (QFileInfo(target).suffix().isEmpty()) target += QStringLiteral(".pdf");
    QString why = QStringLiteral("протокол не прочитан из журнала");
    const QByteArray pdf = journal_->protocolPdf(p->id);
    if (pdf.isEmpty() || !saveWholeFile(target, pdf, &why)) {
        dialogs().error(QStringLiteral("Протокол %1 не сохранён в %2: %3")
                            .arg(p->number, QDir::toNativeSeparators(target), why),
                        kCaption, this);
        return false;
    }
    status_->setText(QStringLiteral("Протокол %1 сохранён: %2")
                         .arg(p->number, QDir::toNativeSeparators(target)));
    return true;
}

bool JournalWindow::openSelected() {
    const StoredProtocol* p = selected();
    if (!p) return false;
    if (!copies_) copies_ = std::make_unique<QTemporaryDir>();
    const QString file = copies_->isValid() ? copies_->filePath(fileNameOf(*p)) : QString();
    QString why = QStringLiteral("нет временной папки");
    const QByteArray pdf = journal_->protocolPdf(p->id);
    if (pdf.isEmpty()) why = QStringLiteral("протокол не прочитан из журнала");
    if (file.isEmpty() || pdf.isEmpty() || !saveWholeFile(file, pdf, &why)) {
        dialogs().error(QStringLiteral("Протокол %1 не открыть: %2").arg(p->number, why), kCaption,
                        this);
        return false;
    }
    if (!opener_(QUrl::fromLocalFile(file))) {
        dialogs().error(QStringLiteral("Нет программы для просмотра PDF. Сохраните протокол "
                                       "кнопкой «Сохранить PDF…» и откройте его сами."),
                        kCaption, this);
        return false;
    }
    return true;
}

std::vector<ChangedRow> JournalWindow::checkJournal() {
    if (!journal_) return {};
    const std::vector<ChangedRow> found = journal_->check();
    changed_.clear();
    for (const ChangedRow& r : found) changed_.insert(r.id);
    // Shown as the file has it now, changed rows marked.
    procedures_.clear();
    applyFilter();
    if (found.empty()) {
        checkResult_->setStyleSheet({});
        checkResult_->setText(
            QStringLiteral("Журнал проверен: все записи целы, ни одна не изменена и не удалена."));
        dialogs().information(checkResult_->text(), kCaption, this);
        return found;
    }
    QStringList lines;
    for (std::size_t i = 0; i < found.size() && int(i) < kRowsNamed; ++i) lines << found[i].reason;
    if (int(found.size()) > kRowsNamed)
        lines << QStringLiteral("и ещё %1").arg(int(found.size()) - kRowsNamed);
    checkResult_->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold"));
    checkResult_->setText(QStringLiteral("Журнал изменён после записи (%1):\n%2")
                              .arg(found.size())
                              .arg(lines.join('\n')));
    dialogs().warning(checkResult_->text(), kCaption, this);
    return found;
}

void JournalWindow::chooseJournal() {
    const auto file =
        dialogs().askFilePath(Dialogs::FileMode::Open, QStringLiteral("Файл журнала поверок"),
                              QStringLiteral("Журнал поверок (*.sqlite)"), this);
    if (!file) return;
    if (openJournal(*file)) emit journalChosen(*file);
}

}  // namespace zta::verify
