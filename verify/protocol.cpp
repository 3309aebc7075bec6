// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/protocol.h"

#include <QBuffer>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QStringList>
#include <QTextLayout>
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

// The embedded family, loaded once from the resources with its bold face, so that neither
// face comes from whatever the system has installed.
QString family() {
    static const QString loaded = [] {
        loadFontResources();
        const int id = QFontDatabase::addApplicationFont(":/zta/fonts/DejaVuSans.ttf");
        const int bold = QFontDatabase::addApplicationFont(":/zta/fonts/DejaVuSans-Bold.ttf");
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (bold < 0 || families.isEmpty()) return QString();
        return families.front();
    }();
    return loaded;
}

// A document is drawn twice: the first time counts its pages, the second writes them with
// "Лист N из M". Used as `for (Passes passes; passes.next(buffer);)`.
class Passes {
  public:
    bool next(QBuffer& buffer) {
        if (pass_ == 2) return false;
        buffer.close();
        buffer.setData(QByteArray());
        buffer.open(QIODevice::WriteOnly);
        ++pass_;
        return true;
    }
    bool counting() const { return pass_ == 1; }
    int total = 0;

  private:
    int pass_ = 0;
};

// Pages that fill from the top and turn when full. Every text wraps to its width, a word
// without spaces where it must; a table row taller than what is left goes on on the next page,
// under its table's header again.
class Sheet {
  public:
    Sheet(QPdfWriter& writer, Passes& passes)
        : writer_(writer), passes_(passes), painter_(&writer) {
        const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
        width_ = page.width();
        normal_ = QFont(family(), 10);
        bold_ = QFont(family(), 10, QFont::Bold);
        title_ = QFont(family(), 14, QFont::Bold);
        small_ = QFont(family(), 8);
        smallBold_ = QFont(family(), 8, QFont::Bold);
        // The page's number lives below the text.
        footer_ = QFontMetrics(small_, &writer_).height() * 2;
        bottom_ = page.height() - footer_;
    }
    ~Sheet() {
        if (!ok()) return;
        footer();
        passes_.total = page_;
    }
    bool ok() const { return painter_.isActive(); }
    const QFont& normal() const { return normal_; }
    const QFont& bold() const { return bold_; }
    const QFont& title() const { return title_; }
    const QFont& small() const { return small_; }

    void text(const QString& text, const QFont& font, Qt::Alignment align = Qt::AlignLeft) {
        const int lineHeight = QFontMetrics(font, &writer_).height();
        for (const QString& line : lines(text, font, width_)) {
            if (y_ + lineHeight > bottom_) turn();
            painter_.setFont(font);
            painter_.drawText(QRect(0, y_, width_, lineHeight), align | Qt::AlignTop, line);
            y_ += lineHeight;
        }
    }
    void gap(double lines = 0.5) {
        y_ += int(QFontMetrics(normal_, &writer_).height() * lines);
        if (y_ > bottom_) turn();
    }
    // An empty frame `lines` high with a caption in its corner, for a stamp or a mark.
    void box(const QString& caption, double lines) {
        const int height = int(QFontMetrics(normal_, &writer_).height() * lines);
        if (y_ + height > bottom_) turn();
        painter_.setFont(small_);
        const QRect frame(0, y_, width_ / 2, height);
        painter_.drawRect(frame);
        const int p = pad(small_);
        painter_.drawText(frame.adjusted(p, p, -p, -p), Qt::AlignLeft | Qt::AlignTop, caption);
        y_ += height;
    }

    // Columns as shares of the width; the header repeats on every page the table reaches.
    void table(const QStringList& header, const std::vector<QStringList>& rows,
               const std::vector<double>& shares) {
        std::vector<int> widths;
        for (double share : shares) widths.push_back(int(share * width_));
        const Row head = layout(header, widths, smallBold_);
        // A header alone at the foot of a page goes with the first row to the next.
        const int first = rows.empty() ? 0
                                       : std::min(layout(rows.front(), widths, small_).height(),
                                                  lineHeight(small_) + 2 * pad(small_));
        if (y_ + head.height() + first > bottom_) turn();
        draw(head, widths, smallBold_, 0, head.count());
        for (const QStringList& cells : rows) {
            const Row row = layout(cells, widths, small_);
            int from = 0;
            while (from < row.count()) {
                // Whole on this page if it fits, else on a fresh one if it fits there; a row
                // taller than a page is cut between its lines.
                int room = roomFor(small_);
                const int left = row.count() - from;
                const bool fitsFresh = row.height() <= bottom_ - head.height();
                if ((from == 0 && room < left && fitsFresh) || room <= 0) {
                    turn();
                    draw(head, widths, smallBold_, 0, head.count());
                    room = roomFor(small_);
                }
                const int take = std::max(1, std::min(room, left));
                draw(row, widths, small_, from, from + take);
                from += take;
            }
        }
    }

  private:
    // A row's cells cut into the lines they are drawn as.
    struct Row {
        std::vector<QStringList> cells;
        int count() const {
            int n = 1;
            for (const QStringList& c : cells) n = std::max(n, int(c.size()));
            return n;
        }
        int height() const { return heightOf; }
        int heightOf = 0;
    };

    int lineHeight(const QFont& font) const { return QFontMetrics(font, &writer_).height(); }
    int pad(const QFont& font) const { return lineHeight(font) / 4; }
    // Lines of `font` that still fit in a table cell on this page.
    int roomFor(const QFont& font) const {
        return (bottom_ - y_ - 2 * pad(font)) / lineHeight(font);
    }

    QStringList lines(const QString& text, const QFont& font, int width) const {
        QStringList out;
        for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
            QTextLayout layout(paragraph, font, &writer_);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            const qsizetype before = out.size();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                out << paragraph.mid(line.textStart(), line.textLength());
            }
            layout.endLayout();
            if (out.size() == before) out << QString();
        }
        return out;
    }

    Row layout(const QStringList& cells, const std::vector<int>& widths, const QFont& font) const {
        Row row;
        for (std::size_t i = 0; i < widths.size(); ++i)
            row.cells.push_back(lines(cells.value(int(i)), font, widths[i] - 2 * pad(font)));
        row.heightOf = row.count() * lineHeight(font) + 2 * pad(font);
        return row;
    }

    void draw(const Row& row, const std::vector<int>& widths, const QFont& font, int from, int to) {
        painter_.setFont(font);
        const int p = pad(font), h = lineHeight(font);
        const int height = (to - from) * h + 2 * p;
        int x = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            painter_.drawRect(QRect(x, y_, widths[i], height));
            const QStringList& cell = row.cells[i];
            for (int l = from; l < to && l < int(cell.size()); ++l)
                painter_.drawText(QRect(x + p, y_ + p + (l - from) * h, widths[i] - 2 * p, h),
                                  Qt::AlignLeft | Qt::AlignTop, cell[l]);
            x += widths[i];
        }
        y_ += height;
    }

    void footer() {
        painter_.setFont(small_);
        const QString text =
            passes_.counting()
                ? QStringLiteral("Лист %1").arg(page_)
                : QStringLiteral("Лист %1 из %2").arg(page_).arg(std::max(passes_.total, page_));
        painter_.drawText(QRect(0, bottom_ + footer_ / 2, width_, footer_ / 2),
                          Qt::AlignRight | Qt::AlignBottom, text);
    }
    void turn() {
        footer();
        writer_.newPage();
        ++page_;
        y_ = 0;
    }

    QPdfWriter& writer_;
    Passes& passes_;
    QPainter painter_;
    int width_ = 0;
    int bottom_ = 0;
    int footer_ = 0;
    int y_ = 0;
    int page_ = 1;
    QFont normal_, bold_, title_, small_, smallBold_;
};

const char kCreator[] = "ZTA-K7";
const char kJournalNamespace[] = "https://zta-k7.example/ns/journal/1.0/";

QString xmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

// The document's XMP as the writer would make it, plus the journal's chain head in this
// program's namespace, declared by a PDF/A extension schema so that the file stays PDF/A-1b.
// The dates are the writer's own: taken the same second it starts the document.
QByteArray archivalXmp(const QString& title, const QString& chainHash) {
    const QString now =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    QString x;
    x += QStringLiteral(
             "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
             "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
             "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" rdf:about=\"\">\n"
             "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">%1</rdf:li></rdf:Alt></dc:title>\n"
             "</rdf:Description>\n"
             "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" rdf:about=\"\" "
             "xmp:CreatorTool=\"%2\" xmp:CreateDate=\"%3\" xmp:ModifyDate=\"%3\"/>\n"
             "<rdf:Description xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" rdf:about=\"\" "
             "pdf:Producer=\"Qt %4\"/>\n"
             "<rdf:Description xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" rdf:about=\"\" "
             "pdfaid:part=\"1\" pdfaid:conformance=\"B\"/>\n")
             .arg(xmlEscaped(title), QLatin1String(kCreator), now, QLatin1String(qVersion()));
    if (!chainHash.isEmpty())
        x += QStringLiteral(
                 "<rdf:Description rdf:about=\"\" "
                 "xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\" "
                 "xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\" "
                 "xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n"
                 "<pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType=\"Resource\">\n"
                 "<pdfaSchema:schema>ZTA-K7 verification journal</pdfaSchema:schema>\n"
                 "<pdfaSchema:namespaceURI>%1</pdfaSchema:namespaceURI>\n"
                 "<pdfaSchema:prefix>ztaj</pdfaSchema:prefix>\n"
                 "<pdfaSchema:property><rdf:Seq><rdf:li rdf:parseType=\"Resource\">\n"
                 "<pdfaProperty:name>chainHead</pdfaProperty:name>\n"
                 "<pdfaProperty:valueType>Text</pdfaProperty:valueType>\n"
                 "<pdfaProperty:category>internal</pdfaProperty:category>\n"
                 "<pdfaProperty:description>SHA-256 hash of the verification journal's chain "
                 "before this protocol's record</pdfaProperty:description>\n"
                 "</rdf:li></rdf:Seq></pdfaSchema:property>\n"
                 "</rdf:li></rdf:Bag></pdfaExtension:schemas>\n"
                 "</rdf:Description>\n"
                 "<rdf:Description xmlns:ztaj=\"%1\" rdf:about=\"\" ztaj:chainHead=\"%2\"/>\n")
                 .arg(QLatin1String(kJournalNamespace), xmlEscaped(chainHash));
    x += QStringLiteral("</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>");
    return x.toUtf8();
}

// A writer set for an archival A4 document; the bytes land in `buffer`.
std::unique_ptr<QPdfWriter> archivalWriter(QBuffer& buffer, const QString& title,
                                           const QString& chainHash = {}) {
    auto writer = std::make_unique<QPdfWriter>(&buffer);
    writer->setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
    writer->setPageSize(QPageSize(QPageSize::A4));
    writer->setPageMargins(QMarginsF(20, 15, 15, 15), QPageLayout::Millimeter);
    writer->setResolution(300);
    writer->setTitle(title);
    writer->setCreator(kCreator);
    if (!chainHash.isEmpty()) writer->setDocumentXmpMetadata(archivalXmp(title, chainHash));
    return writer;
}

}  // namespace

QString protocolFontFamily() { return family(); }

namespace {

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
    for (Passes passes; passes.next(buffer);) {
        auto writer = archivalWriter(buffer, "Протокол поверки № " + d.number, d.chainHash);
        Sheet s(*writer, passes);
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
        // The journal as it stood before this protocol: a copy of the protocol outside the
        // journal proves the records up to it were not rewritten since.
        if (!d.chainHash.isEmpty()) {
            s.gap();
            s.text(QStringLiteral("Контроль журнала поверок: %1").arg(d.chainHash.left(16)),
                   s.small());
        }
    }
    return buffer.data();
}

QString chainHashOf(const QByteArray& pdf) {
    static const QRegularExpression property(QStringLiteral("ztaj:chainHead=\"([0-9a-f]{64})\""));
    const QRegularExpressionMatch m = property.match(QString::fromLatin1(pdf));
    return m.hasMatch() ? m.captured(1) : QString();
}

QByteArray summaryPdf(const SummaryData& d, QString* error) {
    if (!ready(error)) return {};
    QBuffer buffer;
    for (Passes passes; passes.next(buffer);) {
        auto writer = archivalWriter(buffer, "Сводка поверки");
        Sheet s(*writer, passes);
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
