// SPDX-License-Identifier: GPL-3.0-or-later
#include "verifyui/verify_setup_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QSysInfo>
#include <QVBoxLayout>

#include "verify/texts.h"

namespace zta::verify {
namespace {

QDate toQDate(Date d) {
    return QDate(int(d.year()), int(unsigned(d.month())), int(unsigned(d.day())));
}

QDoubleSpinBox* number(double min, double max, double value, int decimals, const char* name) {
    auto* box = new QDoubleSpinBox;
    box->setRange(min, max);
    box->setDecimals(decimals);
    box->setValue(value);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QComboBox* unitBox(Unit unit) {
    auto* box = new QComboBox;
    box->addItem(QString::fromUtf8(unitText(Unit::VolumePercent)));
    box->addItem(QString::fromUtf8(unitText(Unit::Lel)));
    box->setCurrentIndex(unit == Unit::Lel ? 1 : 0);
    return box;
}

Unit unitOf(const QComboBox* box) {
    return box->currentIndex() == 1 ? Unit::Lel : Unit::VolumePercent;
}

}  // namespace

VerifySetupDialog::VerifySetupDialog(Journal& journal, std::vector<AnalyzerInfo> analyzers,
                                     Date today, QWidget* parent)
    : QDialog(parent), journal_(journal), analyzers_(std::move(analyzers)), today_(today) {
    setWindowTitle(QStringLiteral("Поверка"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* batchBox = new QGroupBox(QStringLiteral("Приборы"));
    auto* batchLayout = new QVBoxLayout(batchBox);
    batch_ = new QListWidget;
    batch_->setObjectName("batch");
    for (const AnalyzerInfo& a : analyzers_) {
        auto* item = new QListWidgetItem(
            QStringLiteral("%1 (зав. № %2)").arg(a.networkNumber).arg(a.factoryNumber), batch_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    batchLayout->addWidget(batch_);
    top->addWidget(batchBox);

    const int firstGas = analyzers_.empty() ? 1 : analyzers_[0].gasCode;
    const Method defaults =
        defaultMethod("МП-К7", firstGas >= 1 && firstGas <= 8 ? firstGas : 1, 100.0, Unit::Lel);
    auto* methodBox = new QGroupBox(QStringLiteral("Методика"));
    auto* form = new QFormLayout(methodBox);
    methodName_ = new QLineEdit(QString::fromStdString(defaults.name));
    methodName_->setObjectName("methodName");
    gasCode_ = new QSpinBox;
    gasCode_->setRange(1, 99);
    gasCode_->setValue(defaults.gasCode);
    range_ = number(0.001, 100000, defaults.range, 3, "range");
    rangeUnit_ = unitBox(defaults.rangeUnit);
    warmupMin_ = number(0, 240, defaults.warmupS / 60.0, 2, "warmup");
    t90Limit_ = number(1, 600, defaults.t90LimitS, 1, "t90Limit");
    errorLimit_ = number(0.1, 100, defaults.points[1].limit.value, 2, "errorLimit");
    settleBand_ = number(0.01, 50, defaults.settle.bandPercent, 2, "settleBand");
    settleSeconds_ = number(1, 3600, defaults.settle.seconds, 1, "settleSeconds");
    average_ = new QSpinBox;
    average_->setRange(1, 100);
    average_->setValue(defaults.averageCount);
    adjustment_ = new QCheckBox(QStringLiteral("разрешена подстройка (нуль, чувствительность)"));
    adjustment_->setChecked(defaults.adjustmentAllowed);
    interval_ = new QSpinBox;
    interval_->setObjectName("interval");
    interval_->setRange(1, 120);
    interval_->setValue(defaults.intervalMonths);
    decision_ = new QComboBox;
    decision_->setObjectName("decision");
    decision_->addItem(QStringLiteral("простое принятие"), int(DecisionRule::Simple));
    decision_->addItem(QStringLiteral("с защитной полосой (неопределённость ПГС)"),
                       int(DecisionRule::GuardBand));
    decision_->setToolTip(QString::fromStdString(decisionText(DecisionRule::Simple)) + "\n" +
                          QString::fromStdString(decisionText(DecisionRule::GuardBand)));
    form->addRow(QStringLiteral("Название"), methodName_);
    form->addRow(QStringLiteral("Код газа"), gasCode_);
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(range_);
    rangeRow->addWidget(rangeUnit_);
    form->addRow(QStringLiteral("Диапазон"), rangeRow);
    form->addRow(QStringLiteral("Прогрев, мин"), warmupMin_);
    form->addRow(QStringLiteral("Предел t0.9, с"), t90Limit_);
    form->addRow(QStringLiteral("Предел погрешности, %НКПР"), errorLimit_);
    form->addRow(QStringLiteral("Установление: размах, % диапазона"), settleBand_);
    form->addRow(QStringLiteral("Установление: за, с"), settleSeconds_);
    form->addRow(QStringLiteral("Усреднять показаний"), average_);
    form->addRow(adjustment_);
    form->addRow(QStringLiteral("Межповерочный интервал, мес."), interval_);
    form->addRow(QStringLiteral("Правило принятия решения"), decision_);
    top->addWidget(methodBox);
    layout->addLayout(top);

    auto* cylinders = new QGroupBox(QStringLiteral("Баллоны ПГС"));
    auto* grid = new QGridLayout(cylinders);
    const QStringList heads = {QStringLiteral("Точка"),
                               QStringLiteral("№ в журнале"),
                               QStringLiteral("Номер"),
                               QStringLiteral("Газ"),
                               QStringLiteral("Значение"),
                               QStringLiteral("Ед."),
                               QStringLiteral("Неопределённость"),
                               QStringLiteral("отн., %"),
                               QStringLiteral("Паспорт"),
                               QStringLiteral("Изготовлен"),
                               QStringLiteral("Годен до")};
    for (int c = 0; c < heads.size(); ++c) grid->addWidget(new QLabel(heads[c]), 0, c);
    for (int p = 0; p < kPoints; ++p) {
        PointFields f{};
        f.journalNumber = new QLineEdit;
        f.journalNumber->setPlaceholderText(QStringLiteral("—"));
        f.journalNumber->setToolTip(
            QStringLiteral("Номер баллона в журнале; пусто: данные баллона вводятся в строке"));
        f.number = new QLineEdit;
        const int wide = f.number->fontMetrics().horizontalAdvance(QStringLiteral("ПС-2026-0000"));
        f.number->setMinimumWidth(wide);
        f.gas = new QSpinBox;
        f.gas->setRange(0, 99);
        f.gas->setValue(p == 0 ? 0 : defaults.gasCode);
        f.gas->setToolTip(QStringLiteral("0: нулевой газ или чистый воздух"));
        f.value = number(0, 100000, 0, 4, "value");
        f.unit = unitBox(Unit::VolumePercent);
        f.uncertainty = number(0, 100000, 0, 4, "uncertainty");
        f.relative = new QCheckBox;
        f.certificate = new QLineEdit;
        f.certificate->setMinimumWidth(wide);
        f.made = new QDateEdit(toQDate(today));
        f.expires = new QDateEdit(toQDate(today).addYears(1));
        for (QDateEdit* date : {f.made, f.expires}) {
            date->setCalendarPopup(true);
            date->setDisplayFormat("yyyy-MM-dd");
        }
        grid->addWidget(new QLabel(QString::number(p + 1)), p + 1, 0);
        QWidget* row[] = {f.journalNumber, f.number,   f.gas,         f.value, f.unit,
                          f.uncertainty,   f.relative, f.certificate, f.made,  f.expires};
        for (int c = 0; c < 10; ++c) {
            row[c]->setObjectName(QStringLiteral("point%1_%2").arg(p + 1).arg(c));
            grid->addWidget(row[c], p + 1, c + 1);
        }
        points_.push_back(f);
    }
    layout->addWidget(cylinders);

    auto* condBox = new QGroupBox(QStringLiteral("Условия"));
    auto* cond = new QFormLayout(condBox);
    operator_ = new QLineEdit;
    operator_->setObjectName("operator");
    owner_ = new QLineEdit;
    owner_->setObjectName("owner");
    temperature_ = new QLineEdit;
    temperature_->setPlaceholderText(QStringLiteral("20 °C"));
    pressure_ = new QLineEdit;
    pressure_->setPlaceholderText(QStringLiteral("101,3 кПа"));
    humidity_ = new QLineEdit;
    humidity_->setPlaceholderText(QStringLiteral("60 %"));
    lab_ = new QLineEdit;
    lab_->setObjectName("lab");
    station_ = new QLineEdit(defaultStationName());
    station_->setObjectName("station");
    folder_ = new QLineEdit(defaultProtocolFolder());
    folder_->setObjectName("folder");
    gasCommand_ = new QLineEdit;
    gasCommand_->setObjectName("gasCommand");
    gasCommand_->setPlaceholderText(QStringLiteral("пусто: газ подаёт поверитель"));
    gasCommand_->setToolTip(
        QStringLiteral("Команда стенда, которая переключает газ для точки (sh -c), с "
                       "ZTA_POINT, ZTA_CYLINDER, ZTA_CONCENTRATION и ZTA_UNIT; код 0 за 60 с — "
                       "газ подан"));
    cond->addRow(QStringLiteral("Поверитель"), operator_);
    cond->addRow(QStringLiteral("Владелец (заказчик)"), owner_);
    cond->addRow(QStringLiteral("Температура"), temperature_);
    cond->addRow(QStringLiteral("Давление"), pressure_);
    cond->addRow(QStringLiteral("Влажность"), humidity_);
    cond->addRow(QStringLiteral("Лаборатория"), lab_);
    cond->addRow(QStringLiteral("Станция (начало номеров протоколов)"), station_);
    cond->addRow(QStringLiteral("Папка протоколов"), folder_);
    cond->addRow(QStringLiteral("Команда подачи газа"), gasCommand_);
    layout->addWidget(condBox);

    problems_ = new QLabel;
    problems_->setObjectName("problems");
    problems_->setWordWrap(true);
    problems_->setStyleSheet("color: #a00000");
    // The name goes into the protocols' file names: told as it is typed, not only at "OK".
    connect(station_, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString bad = stationNameProblem(text.trimmed());
        if (!bad.isEmpty())
            problems_->setText(bad);
        else if (problems_->text().startsWith(QStringLiteral("Имя рабочего места")))
            problems_->clear();
    });
    layout->addWidget(problems_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void VerifySetupDialog::setCylinder(int point, const Cylinder& c) {
    if (point < 0 || point >= kPoints) return;
    PointFields& f = points_[std::size_t(point)];
    f.journalNumber->clear();
    f.number->setText(QString::fromStdString(c.number));
    f.gas->setValue(c.gasCode);
    f.value->setValue(c.certified);
    f.unit->setCurrentIndex(c.unit == Unit::Lel ? 1 : 0);
    f.uncertainty->setValue(c.uncertainty.value);
    f.relative->setChecked(c.uncertainty.relative);
    f.certificate->setText(QString::fromStdString(c.certificate));
    f.made->setDate(toQDate(c.made));
    f.expires->setDate(toQDate(c.expires));
}

void VerifySetupDialog::setConditions(const Conditions& conditions, const QString& lab) {
    operator_->setText(conditions.operatorName);
    temperature_->setText(conditions.temperature);
    pressure_->setText(conditions.pressure);
    humidity_->setText(conditions.humidity);
    lab_->setText(lab);
}

void VerifySetupDialog::setSettings(const VerifySettings& settings) {
    settings_ = settings;
    station_->setText(settings.stationOrHost());
    // A name saved before the rule: shown as it is, to be changed before the batch starts.
    if (const QString bad = stationNameProblem(settings.stationOrHost()); !bad.isEmpty())
        problems_->setText(bad + QStringLiteral(". Измените его: протоколы, уже выданные под ним, "
                                                "сохраняют свои номера."));
    lab_->setText(settings.lab);
    folder_->setText(settings.protocolFolderOrDefault());
    gasCommand_->setText(settings.gasCommand);
}

VerifySettings VerifySetupDialog::settings() const {
    // A default left as it is stays the default, so that it follows the host and the user.
    VerifySettings s = settings_;
    const QString station = station_->text().trimmed();
    s.station =
        station == settings_.stationOrHost() && settings_.station.isEmpty() ? QString() : station;
    s.lab = lab_->text().trimmed();
    const QString folder = outputFolder();
    s.protocolFolder =
        folder == settings_.protocolFolderOrDefault() && settings_.protocolFolder.isEmpty()
            ? QString()
            : folder;
    s.gasCommand = gasCommand();
    return s;
}

QString VerifySetupDialog::outputFolder() const { return folder_->text().trimmed(); }

QString VerifySetupDialog::gasCommand() const { return gasCommand_->text().trimmed(); }

Method VerifySetupDialog::method() const {
    Method m = defaultMethod(methodName_->text().trimmed().toStdString(), gasCode_->value(),
                             range_->value(), unitOf(rangeUnit_));
    m.warmupS = warmupMin_->value() * 60.0;
    m.t90LimitS = t90Limit_->value();
    for (MethodPoint& p : m.points) p.limit = ErrorLimit{false, errorLimit_->value()};
    m.settle = SettleRule{settleBand_->value(), settleSeconds_->value()};
    m.averageCount = average_->value();
    m.adjustmentAllowed = adjustment_->isChecked();
    m.intervalMonths = interval_->value();
    m.decision = DecisionRule(decision_->currentData().toInt());
    return m;
}

std::optional<Cylinder> VerifySetupDialog::cylinderAt(int point, QString* why) const {
    const PointFields& f = points_[std::size_t(point)];
    const QString stored = f.journalNumber->text().trimmed();
    if (!stored.isEmpty()) {
        bool ok = false;
        const qint64 n = stored.toLongLong(&ok);
        const auto c = ok ? journal_.cylinder(n) : std::nullopt;
        if (!c)
            *why =
                QStringLiteral("Точка %1: баллона № %2 нет в журнале").arg(point + 1).arg(stored);
        return c;
    }
    if (f.number->text().trimmed().isEmpty()) {
        *why = QStringLiteral("Точка %1: укажите баллон (номер в журнале или его данные)")
                   .arg(point + 1);
        return std::nullopt;
    }
    Cylinder c;
    c.number = f.number->text().trimmed().toStdString();
    c.gasCode = f.gas->value();
    c.certified = f.value->value();
    c.unit = unitOf(f.unit);
    c.uncertainty = Uncertainty{f.uncertainty->value(), f.relative->isChecked()};
    c.certificate = f.certificate->text().trimmed().toStdString();
    c.made = dateOf(f.made->date());
    c.expires = dateOf(f.expires->date());
    return c;
}

QString VerifySetupDialog::check(QStringList* warnings) {
    if (chosenCount() == 0) return QStringLiteral("Выберите от 1 до 50 приборов");
    const Method m = method();
    const auto problems = methodProblems(m);
    if (!problems.empty())
        return QStringLiteral("Методика: %1").arg(QString::fromStdString(problems.front()));
    std::vector<AnalyzerInfo> chosen;
    for (int i = 0; i < batch_->count(); ++i)
        if (batch_->item(i)->checkState() == Qt::Checked)
            chosen.push_back(analyzers_[std::size_t(i)]);
    if (const QStringList refused = batchRefusals(chosen, m); !refused.isEmpty())
        return QStringLiteral("Не могут быть поверены по этой методике (снимите отметку): %1")
            .arg(refused.join("; "));
    for (int p = 0; p < kPoints; ++p) {
        QString why;
        const auto c = cylinderAt(p, &why);
        if (!c) return why;
        const CylinderCheck result = checkCylinder(*c, m, p, today_);
        const QString text =
            QStringLiteral("Точка %1. %2").arg(p + 1).arg(QString::fromStdString(result.message));
        if (result.refusal != CylinderRefusal::None) return text;
        if (result.uncertaintyWarning && warnings) warnings->push_back(text);
    }
    return {};
}

QString VerifySetupDialog::textsProblem() const {
    std::vector<std::pair<QString, const QLineEdit*>> fields = {
        {QStringLiteral("Методика"), methodName_},     {QStringLiteral("Поверитель"), operator_},
        {QStringLiteral("Температура"), temperature_}, {QStringLiteral("Давление"), pressure_},
        {QStringLiteral("Влажность"), humidity_},      {QStringLiteral("Лаборатория"), lab_}};
    for (int p = 0; p < kPoints; ++p) {
        fields.push_back(
            {QStringLiteral("Точка %1: номер баллона").arg(p + 1), points_[std::size_t(p)].number});
        fields.push_back(
            {QStringLiteral("Точка %1: паспорт").arg(p + 1), points_[std::size_t(p)].certificate});
    }
    for (const auto& [name, field] : fields)
        if (QString problem = textProblem(name, field->text()); !problem.isEmpty()) return problem;
    return {};
}

int VerifySetupDialog::chosenCount() const {
    int n = 0;
    for (int i = 0; i < batch_->count(); ++i)
        n += batch_->item(i)->checkState() == Qt::Checked ? 1 : 0;
    return n;
}

void VerifySetupDialog::accept() {
    QStringList warnings;
    QString refusal = check(&warnings);
    if (refusal.isEmpty() && chosenCount() > kMaxBatch)
        refusal = QStringLiteral("Выберите от 1 до 50 приборов");
    if (refusal.isEmpty() && station_->text().trimmed().isEmpty())
        refusal = QStringLiteral("Укажите имя станции: с него начинаются номера протоколов");
    if (refusal.isEmpty()) refusal = stationNameProblem(station_->text().trimmed());
    if (refusal.isEmpty()) refusal = textsProblem();
    if (refusal.isEmpty() && outputFolder().isEmpty())
        refusal = QStringLiteral("Укажите папку протоколов");
    if (!refusal.isEmpty()) {
        problems_->setText(refusal);
        return;
    }
    // A warning is shown once; "OK" again with the same warnings goes on.
    const QString warned = warnings.join('\n');
    if (!warned.isEmpty() && warned != warned_) {
        warned_ = warned;
        problems_->setText(warned + QStringLiteral("\nНажмите OK ещё раз, чтобы продолжить."));
        return;
    }
    Method m = method();
    if (!journal_.saveMethod(m)) {
        problems_->setText(journal_.lastError());
        return;
    }
    BatchSetup setup;
    setup.method = m;
    for (int p = 0; p < kPoints; ++p) {
        QString why;
        const auto c = cylinderAt(p, &why);
        const auto stored = c ? journal_.addCylinder(*c) : std::nullopt;
        if (!stored) {
            problems_->setText(c ? journal_.lastError() : why);
            return;
        }
        setup.cylinders.push_back(*c);
        setup.cylinderNumbers.push_back(*stored);
    }
    setup.conditions = Conditions{operator_->text().trimmed(), temperature_->text().trimmed(),
                                  pressure_->text().trimmed(), humidity_->text().trimmed()};
    setup.lab = lab_->text().trimmed();
    setup.station = station_->text().trimmed();
    setup.owner = owner_->text().trimmed();
    chosen_.clear();
    for (int i = 0; i < batch_->count(); ++i)
        if (batch_->item(i)->checkState() == Qt::Checked)
            chosen_.push_back(analyzers_[std::size_t(i)]);
    setup_ = setup;
    QDialog::accept();
}

}  // namespace zta::verify
