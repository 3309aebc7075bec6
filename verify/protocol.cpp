// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/protocol.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <memory>

#include "core/gas_table.h"
#include "verify/texts.h"

static void loadFontResources() { Q_INIT_RESOURCE(verify_fonts); }

namespace zta::verify {

namespace {

QString num(double v, int decimals) { return QString::fromStdString(number(v, decimals)); }
QString num(const std::optional<double>& v, int decimals) { return v ? num(*v, decimals) : "-"; }
QString gasName(int code) {
    const GasInfo* gas = gasByCode(code);
    return gas ? QString::fromUtf8(gas->name) : QString::number(code);
}
QString date(Date d) { return QString::fromStdString(dateText(d)); }

// The embedded family, loaded once from the resources.
QString family() {
    static const QString loaded = [] {
        loadFontResources();
        const int id = QFontDatabase::addApplicationFont(":/zta/fonts/DejaVuSans.ttf");
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.front();
    }();
    return loaded;
}

// A page that fills from the top and turns when full.
class Sheet {
  public:
    Sheet(QPdfWriter& writer) : writer_(writer), painter_(&writer) {
        const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
        width_ = page.width();
        bottom_ = page.height();
        normal_ = QFont(family(), 10);
        bold_ = QFont(family(), 10, QFont::Bold);
        title_ = QFont(family(), 14, QFont::Bold);
        small_ = QFont(family(), 8);
        smallBold_ = QFont(family(), 8, QFont::Bold);
    }
    bool ok() const { return painter_.isActive(); }
    const QFont& normal() const { return normal_; }
    const QFont& bold() const { return bold_; }
    const QFont& title() const { return title_; }
    const QFont& small() const { return small_; }

    void text(const QString& line, const QFont& font, Qt::Alignment align = Qt::AlignLeft) {
        painter_.setFont(font);
        const QRect box =
            painter_.boundingRect(QRect(0, 0, width_, bottom_), align | Qt::TextWordWrap, line);
        need(box.height());
        painter_.drawText(QRect(0, y_, width_, box.height()), align | Qt::TextWordWrap, line);
        y_ += box.height();
    }
    void gap(double lines = 0.5) { y_ += int(QFontMetrics(normal_, &writer_).height() * lines); }
    // An empty frame `lines` high with a caption in its corner, for a stamp or a mark.
    void box(const QString& caption, double lines) {
        const int height = int(QFontMetrics(normal_, &writer_).height() * lines);
        need(height);
        painter_.setFont(small_);
        const QRect frame(0, y_, width_ / 2, height);
        painter_.drawRect(frame);
        const int pad = QFontMetrics(small_, &writer_).height() / 4;
        painter_.drawText(frame.adjusted(pad, pad, -pad, -pad), Qt::AlignLeft | Qt::AlignTop,
                          caption);
        y_ += height;
    }

    // Columns as shares of the width; the header repeats on a new page.
    void table(const QStringList& header, const std::vector<QStringList>& rows,
               const std::vector<double>& shares) {
        drawRow(header, shares, smallBold_);
        for (const QStringList& row : rows) {
            if (!drawRow(row, shares, small_)) continue;
            drawRow(header, shares, smallBold_);
            drawRow(row, shares, small_);
        }
    }

  private:
    bool need(int height) {
        if (y_ + height <= bottom_) return false;
        writer_.newPage();
        y_ = 0;
        return true;
    }
    // True when the page turned before the row: the caller repeats the header.
    bool drawRow(const QStringList& cells, const std::vector<double>& shares, const QFont& font) {
        painter_.setFont(font);
        const int pad = QFontMetrics(font, &writer_).height() / 4;
        int height = 0;
        std::vector<int> widths;
        for (size_t i = 0; i < shares.size(); ++i) {
            widths.push_back(int(shares[i] * width_));
            const QRect box = painter_.boundingRect(QRect(0, 0, widths.back() - 2 * pad, bottom_),
                                                    Qt::TextWordWrap, cells.value(int(i)));
            height = std::max(height, box.height() + 2 * pad);
        }
        const bool turned = need(height);
        if (turned) return true;
        int x = 0;
        for (size_t i = 0; i < widths.size(); ++i) {
            painter_.drawRect(QRect(x, y_, widths[i], height));
            painter_.drawText(QRect(x + pad, y_ + pad, widths[i] - 2 * pad, height - 2 * pad),
                              Qt::TextWordWrap, cells.value(int(i)));
            x += widths[i];
        }
        y_ += height;
        return false;
    }

    QPdfWriter& writer_;
    QPainter painter_;
    int width_ = 0;
    int bottom_ = 0;
    int y_ = 0;
    QFont normal_, bold_, title_, small_, smallBold_;
};

// A writer set for an archival A4 document; the bytes land in `buffer`.
std::unique_ptr<QPdfWriter> archivalWriter(QBuffer& buffer, const QString& title) {
    auto writer = std::make_unique<QPdfWriter>(&buffer);
    writer->setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
    writer->setPageSize(QPageSize(QPageSize::A4));
    writer->setPageMargins(QMarginsF(20, 15, 15, 15), QPageLayout::Millimeter);
    writer->setResolution(300);
    writer->setTitle(title);
    writer->setCreator("ZTA-K7");
    return writer;
}

bool ready(QString* error) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        *error = "Протокол: нет графической части программы (QGuiApplication)";
        return false;
    }
    if (family().isEmpty()) {
        *error = "Протокол: шрифт DejaVu Sans не загружен из ресурсов программы";
        return false;
    }
    return true;
}

void header(Sheet& s, const QString& lab, const QString& station, const Conditions& c,
            const QDateTime& when, const QString& owner = {}) {
    if (!lab.isEmpty()) s.text(lab, s.bold());
    if (!owner.isEmpty()) s.text(QStringLiteral("Владелец (заказчик): %1").arg(owner), s.normal());
    s.text(QStringLiteral("Рабочее место: %1").arg(station), s.normal());
    s.text(QStringLiteral("Дата: %1").arg(when.toString("yyyy-MM-dd HH:mm")), s.normal());
    s.text(QStringLiteral("Поверитель: %1").arg(c.operatorName), s.normal());
    s.text(QStringLiteral("Условия: температура %1, давление %2, влажность %3")
               .arg(c.temperature, c.pressure, c.humidity),
           s.normal());
}

void signatures(Sheet& s, bool mark = false) {
    s.gap(2);
    s.text("Поверитель  ____________________  /____________________/", s.normal());
    s.gap(1);
    s.text("Утвердил (руководитель)  ____________________  /____________________/", s.normal());
    s.gap(1);
    s.text("Дата  ____________________", s.normal());
    if (mark) {
        s.gap(1);
        s.box("Место для знака поверки", 4);
    }
}

const PointResult* find(const std::vector<PointResult>& results, int point, bool after) {
    for (const PointResult& r : results)
        if (r.point == point && r.afterAdjustment == after) return &r;
    return nullptr;
}

QString readingText(const PointResult* r, Unit unit) {
    if (!r) return "-";
    if (r->status != PointStatus::Done) return QString::fromUtf8(statusText(r->status));
    return num(r->averageLel, 2) + " %НКПР" +
           (unit == Unit::VolumePercent ? " (" + num(r->averageUnit, 3) + " % об.)" : QString());
}

QString pointCell(const PointResult* r, Unit unit) {
    if (!r) return "-";
    if (r->status != PointStatus::Done) return QString::fromUtf8(statusText(r->status));
    return readingText(r, unit) + "\nпогрешность " + num(r->error.errorLel, 2);
}

QString conformity(const PointResult* r) {
    if (!r || r->status != PointStatus::Done) return "-";
    return r->error.pass ? "соответствует" : "не соответствует";
}

QString conclusion(const Verdict& v) {
    QString text = QString::fromStdString(verdictText(v));
    if (v.adjusted && v.complete) text += " после регулировки";
    return text;
}

QString lines(const std::vector<std::string>& items, const char* separator = "; ") {
    QStringList out;
    for (const std::string& item : items) out << QString::fromStdString(item);
    return out.join(QString::fromUtf8(separator));
}

}  // namespace

QString protocolNumber(const QString& station, int year, int sequence) {
    return QStringLiteral("%1-%2-%3").arg(station).arg(year).arg(sequence);
}

QByteArray protocolPdf(const ProtocolData& d, QString* error) {
    if (!ready(error)) return {};
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        auto writer = archivalWriter(buffer, "Протокол поверки № " + d.number);
        Sheet s(*writer);
        if (!s.ok()) {
            *error = "Протокол: PDF не открыт для записи";
            return {};
        }
        s.text("Протокол поверки № " + d.number, s.title(), Qt::AlignHCenter);
        s.gap();
        header(s, d.lab, d.station, d.conditions, d.date, d.owner);
        s.gap();
        const AnalyzerInfo& a = d.analyzer;
        s.text(QStringLiteral("Газоанализатор ZTA-K7, заводской № %1, сетевой № %2, газ: %3, "
                              "диапазон %4 %5")
                   .arg(a.factoryNumber)
                   .arg(a.networkNumber)
                   .arg(gasName(a.gasCode), num(a.range, 2), QString::fromUtf8(unitText(a.unit))),
               s.normal());
        s.text(QStringLiteral("Разрешение (шаг индикации): %1")
                   .arg(QString::fromStdString(resolutionText(a))),
               s.normal());
        // The software line names only what the analyzer told.
        QStringList software;
        if (!a.softwareVersion.empty())
            software << "версия " + QString::fromStdString(a.softwareVersion);
        if (!a.softwareId.empty())
            software << "идентификатор " + QString::fromStdString(a.softwareId);
        if (!software.isEmpty())
            s.text("Программное обеспечение: " + software.join(", "), s.normal());
        s.text(QStringLiteral("Методика: %1, версия %2; межповерочный интервал %3 мес.")
                   .arg(QString::fromStdString(d.method.name))
                   .arg(d.method.version)
                   .arg(d.method.intervalMonths),
               s.normal());
        s.text(
            "Правило принятия решения: " + QString::fromStdString(decisionText(d.method.decision)),
            s.normal());
        s.gap();
        s.text("Поверочные газовые смеси", s.bold());
        std::vector<QStringList> cylinders;
        for (size_t i = 0; i < d.cylinders.size(); ++i) {
            const Cylinder& c = d.cylinders[i];
            cylinders.push_back(
                {QString::number(i + 1), QString::fromStdString(c.number),
                 QString::fromStdString(c.certificate),
                 num(c.certified, 3) + " " + QString::fromUtf8(unitText(c.unit)),
                 "±" + num(c.uncertainty.value, 3) +
                     (c.uncertainty.relative ? " %" : " " + QString::fromUtf8(unitText(c.unit))),
                 date(c.expires)});
        }
        s.table({"Точка", "Баллон", "Паспорт", "Значение", "Неопределённость", "Годен до"},
                cylinders, {0.08, 0.16, 0.2, 0.2, 0.2, 0.16});
        for (const QString& w : d.warnings) s.text("Внимание: " + w, s.small());
        s.gap();
        s.text("Результаты по точкам", s.bold());
        std::vector<QStringList> points;
        for (size_t i = 0; i < d.method.points.size(); ++i) {
            const MethodPoint& p = d.method.points[i];
            const PointResult* before = find(d.results, int(i), false);
            const PointResult* after = find(d.results, int(i), true);
            const PointResult* last = after ? after : before;
            points.push_back({QString::number(i + 1) + "\n" + num(p.nominalPercent, 0) + " % диап.",
                              last ? num(last->certifiedLel, 2) : "-",
                              last && last->status == PointStatus::Done
                                  ? "±" + num(last->error.limitLel, 2)
                                  : "-",
                              pointCell(before, a.unit), conformity(before),
                              pointCell(after, a.unit), conformity(after)});
        }
        s.table({"Точка", "Аттестовано, %НКПР", "Предел, %НКПР", "До регулировки",
                 "Вывод до регулировки", "После регулировки", "Вывод после регулировки"},
                points, {0.09, 0.11, 0.1, 0.18, 0.17, 0.18, 0.17});
        s.gap();
        const PointResult* timed = find(d.results, d.method.t90Point, false);
        QString t90 = QStringLiteral("Время установления t0,9: %1 с при пределе %2 с")
                          .arg(timed ? num(timed->t90, 1) : "-", num(d.method.t90LimitS, 1));
        if (timed && timed->t90 && timed->t90SampleGap > 0)
            t90 += QStringLiteral(
                       " (отсчёты у пересечения 90 % через %1 с, шаг индикации "
                       "соответствует %2 с)")
                       .arg(num(timed->t90SampleGap, 1), num(timed->t90StepShare, 1));
        s.text(t90, s.normal());
        if (d.method.checkThresholds) {
            for (int relay = 1; relay <= 2; ++relay) {
                const int threshold = relay == 1 ? a.threshold1 : a.threshold2;
                const PointResult* tripped = nullptr;
                for (const PointResult& r : d.results)
                    if (!r.afterAdjustment && !tripped &&
                        (relay == 1 ? r.relay1Trip : r.relay2Trip))
                        tripped = &r;
                QString where = "не измерено";
                if (tripped) {
                    const double on = *(relay == 1 ? tripped->relay1Trip : tripped->relay2Trip);
                    const auto off = relay == 1 ? tripped->relay1Off : tripped->relay2Off;
                    where = QStringLiteral("между %1 (реле выключено) и %2 (включено) %НКПР")
                                .arg(num(off.value_or(on), 1), num(on, 1));
                }
                s.text(QStringLiteral("Порог %1: %2 %НКПР (допуск ±%3), срабатывание %4")
                           .arg(relay)
                           .arg(threshold)
                           .arg(num(d.method.thresholdToleranceLel, 1), where),
                       s.normal());
            }
        }
        if (d.stopped) s.text("Поверка остановлена до завершения.", s.normal());
        s.gap();
        s.text(QStringLiteral("Заключение: %1").arg(conclusion(d.verdict)), s.title());
        for (const std::string& item : d.verdict.failed)
            s.text("- " + QString::fromStdString(item), s.normal());
        if (d.verdict.adjusted) {
            s.text("Регулировка: " + lines(d.verdict.adjustedItems), s.normal());
            s.text(d.verdict.outOfToleranceAsFound
                       ? "До регулировки вне допуска: " + lines(d.verdict.asFoundFailed)
                       : QStringLiteral("До регулировки в пределах допуска."),
                   s.normal());
        }
        for (const std::string& note : d.verdict.notes)
            s.text("Примечание: " + QString::fromStdString(note), s.normal());
        if (d.due.isValid()) s.text("Действительно до: " + d.due.toString(Qt::ISODate), s.bold());
        signatures(s, true);
    }
    return buffer.data();
}

QByteArray summaryPdf(const SummaryData& d, QString* error) {
    if (!ready(error)) return {};
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        auto writer = archivalWriter(buffer, "Сводка поверки");
        Sheet s(*writer);
        if (!s.ok()) {
            *error = "Сводка: PDF не открыт для записи";
            return {};
        }
        s.text("Сводка поверки", s.title(), Qt::AlignHCenter);
        s.gap();
        header(s, d.lab, d.station, d.conditions, d.date);
        s.text(QStringLiteral("Методика: %1, версия %2")
                   .arg(QString::fromStdString(d.methodName.toStdString()))
                   .arg(d.methodVersion),
               s.normal());
        s.gap();
        std::vector<QStringList> rows;
        for (const SummaryLine& l : d.lines) {
            QStringList failed;
            for (const std::string& f : l.verdict.failed) failed << QString::fromStdString(f);
            if (l.verdict.outOfToleranceAsFound)
                failed << "до регулировки: " + lines(l.verdict.asFoundFailed);
            rows.push_back(
                {l.number.isEmpty() ? "-" : l.number, QString::number(l.analyzer.factoryNumber),
                 QString::number(l.analyzer.networkNumber), conclusion(l.verdict),
                 l.due.isValid() ? l.due.toString(Qt::ISODate) : "-", failed.join("; ")});
        }
        s.table({"Протокол", "Заводской №", "Сетевой №", "Заключение", "Действительно до",
                 "Не выполнено"},
                rows, {0.18, 0.11, 0.09, 0.16, 0.13, 0.33});
        signatures(s);
    }
    return buffer.data();
}

namespace {
QString csvField(const QString& text) {
    QString v = text;
    bool isNumber = false;
    v.toDouble(&isNumber);
    if (!isNumber && !v.isEmpty() && QString("=+-@\t\r").contains(v.front())) v.prepend('\'');
    if (v.contains(QRegularExpression("[\";\\n\\r]"))) v = '"' + v.replace("\"", "\"\"") + '"';
    return v;
}
}  // namespace

QByteArray summaryCsv(const SummaryData& d) {
    // Columns added later go at the end: readers of the first five keep them.
    QString out =
        "протокол;заводской номер;сетевой номер;заключение;не выполнено;после регулировки;"
        "вне допуска до регулировки;действительно до\n";
    for (const SummaryLine& l : d.lines) {
        out += QStringList{csvField(l.number),
                           QString::number(l.analyzer.factoryNumber),
                           QString::number(l.analyzer.networkNumber),
                           QString::fromStdString(verdictText(l.verdict)),
                           csvField(lines(l.verdict.failed)),
                           l.verdict.adjusted ? "да" : "нет",
                           csvField(lines(l.verdict.asFoundFailed)),
                           l.due.isValid() ? l.due.toString(Qt::ISODate) : QString()}
                   .join(';') +
               "\n";
    }
    return out.toUtf8();
}

}  // namespace zta::verify
