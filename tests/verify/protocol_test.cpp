// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/protocol.h"

#include <gtest/gtest.h>

#include "pdf_tools.h"
#include "verify/batch_run.h"

namespace zta::verify {
namespace {

using namespace std::chrono;

ProtocolData protocol() {
    ProtocolData d;
    d.number = protocolNumber("ST", 2026, 17);
    d.lab = "Лаборатория газового контроля";
    d.station = "ST";
    d.conditions = {"Петров П. П.", "21.5 °C", "100.8 кПа", "48 %"};
    d.date = QDateTime(QDate(2026, 12, 11), QTime(11, 30));
    d.analyzer.id = 3;
    d.analyzer.factoryNumber = 40217;
    d.analyzer.networkNumber = 12;
    d.analyzer.gasCode = 1;
    d.analyzer.unit = Unit::VolumePercent;
    d.analyzer.range = 4.4;
    d.analyzer.softwareVersion = "v1.4";
    d.analyzer.softwareId = "0123456789ABCDEF0123456789ABCDEF";
    d.analyzer.threshold1 = 20;
    d.analyzer.threshold2 = 50;
    d.method = defaultMethod("МП-К7 метан", 1, 100, Unit::Lel);
    d.method.version = 3;
    for (double v : {0.0, 2.2, 3.96}) {
        Cylinder c;
        c.number = v == 0 ? "ВОЗДУХ" : "Б-" + std::to_string(int(v * 100));
        c.gasCode = v == 0 ? 0 : 1;
        c.certified = v;
        c.certificate = "ПС-77";
        c.uncertainty = {2.0, true};
        c.expires = Date{year{2027}, month{5}, day{31}};
        d.cylinders.push_back(c);
    }
    PointResult zero;
    zero.point = 0;
    zero.averageLel = 6.4;
    zero.error = {6.4, 0.2816, 5.0, false};
    PointResult zeroAfter = zero;
    zeroAfter.afterAdjustment = true;
    zeroAfter.averageLel = 0.2;
    zeroAfter.error = {0.2, 0.0088, 5.0, true};
    PointResult mid;
    mid.point = 1;
    mid.status = PointStatus::NoContact;
    PointResult top;
    top.point = 2;
    top.certifiedLel = 90;
    top.averageLel = 91.25;
    top.averageUnit = 4.015;
    top.error = {1.25, 0.055, 5.0, true};
    top.t90 = 12.34;
    top.t90SampleGap = 0.8;
    top.t90StepShare = 0.1;
    top.relay1Off = 14.0;
    top.relay1Trip = 21.5;
    d.results = {zero, zeroAfter, mid, top};
    d.verdict = {false, {"точка 2: нет связи", "порог 2: реле не сработало"}};
    d.verdict.adjusted = true;
    d.verdict.adjustedItems = {"точка 1: Установка нуля"};
    d.verdict.outOfToleranceAsFound = true;
    d.verdict.asFoundFailed = {"точка 1: до регулировки погрешность 6.40 %НКПР при пределе ±5.00"};
    d.owner = "ООО «Газсервис»";
    d.warnings = {"Баллон № Б-220: неопределённость 1.00 %НКПР больше трети предела"};
    return d;
}

TEST(Protocol, ArchivalPdfWithTheEmbeddedFontAndEveryValue) {
    needGui();
    QString error;
    const QByteArray pdf = protocolPdf(protocol(), &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();

    const QString text = archivalText(pdf);
    for (const char* expected : {"Протокол поверки № ST-2026-17",
                                 "Лаборатория газового контроля",
                                 "Петров П. П.",
                                 "21.5 °C",
                                 "заводской № 40217, сетевой № 12, газ: Метан",
                                 "версия v1.4",
                                 "0123456789ABCDEF0123456789ABCDEF",
                                 "МП-К7 метан, версия 3",
                                 "ВОЗДУХ",
                                 "Б-396",
                                 "ПС-77",
                                 "2027-05-31",
                                 "6.40 %НКПР",
                                 "0.20 %НКПР",
                                 "нет связи",
                                 "91.25 %НКПР",
                                 "91.25 %НКПР (4.015",
                                 "соответствует",
                                 "t0,9: 12.3 с при пределе 30.0 с",
                                 "отсчёты у пересечения 90 % через 0.8",
                                 "соответствует 0.1 с",
                                 "Порог 1: 20 %НКПР (допуск ±5.0), срабатывание между 14.0",
                                 "и 21.5",
                                 "Порог 2: 50 %НКПР (допуск ±5.0), срабатывание не измерено",
                                 "Заключение: не годен после регулировки",
                                 "порог 2: реле не сработало",
                                 "Регулировка: точка 1: Установка нуля",
                                 "До регулировки вне допуска: точка 1: до регулировки",
                                 "не соответствует",
                                 "Владелец (заказчик): ООО «Газсервис»",
                                 "Разрешение (шаг индикации): 1 %НКПР",
                                 "Правило принятия решения: простое принятие",
                                 "межповерочный интервал 12 мес.",
                                 "Внимание: Баллон № Б-220",
                                 "Утвердил",
                                 "Место для знака поверки",
                                 "Поверитель"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n---\n"
                                                                << text.toStdString();
    EXPECT_FALSE(text.contains("Действительно до")) << "a failed analyzer has no due date";
}

TEST(Protocol, AGoodAnalyzerIsDueAndTheSoftwareLineSaysOnlyWhatItKnows) {
    needGui();
    ProtocolData d = protocol();
    d.verdict = {true, {}};
    d.due = QDate(2027, 12, 10);
    d.analyzer.softwareId.clear();
    d.method.decision = DecisionRule::GuardBand;
    QString error;
    QString text = archivalText(protocolPdf(d, &error));
    EXPECT_TRUE(text.contains("Заключение: годен")) << text.toStdString();
    EXPECT_TRUE(text.contains("Действительно до: 2027-12-10")) << text.toStdString();
    EXPECT_TRUE(text.contains("Программное обеспечение: версия v1.4")) << text.toStdString();
    EXPECT_FALSE(text.contains("идентификатор")) << text.toStdString();
    EXPECT_TRUE(text.contains("с защитной полосой")) << text.toStdString();
    d.analyzer.softwareVersion.clear();
    text = archivalText(protocolPdf(d, &error));
    EXPECT_FALSE(text.contains("Программное обеспечение")) << "no line for what it never told";
}

TEST(Protocol, TheDueDateIsTheIntervalLessOneDay) {
    struct Case {
        QDate verified;
        int months;
        QDate due;
    } cases[] = {
        {QDate(2026, 12, 13), 12, QDate(2027, 12, 12)},
        {QDate(2026, 1, 1), 6, QDate(2026, 6, 30)},
        {QDate(2026, 8, 31), 6, QDate(2027, 2, 27)},  // no 31 February: its last day, less one
        {QDate(2028, 2, 29), 12, QDate(2029, 2, 27)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validUntil(c.verified, c.months), c.due) << c.verified.toString().toStdString();
}

// Nothing is dropped or cut: a lab's name without spaces wider than the page, a cylinder's
// certificate that makes its row taller than a page, fifty failed items. Every character comes
// back from the PDF in order, every page is numbered "Лист N из M", and the table's header is
// on each page the table reaches.
TEST(Protocol, LongFieldsWrapAndTablesGoOnAcrossPages) {
    needGui();
    ProtocolData d = protocol();
    d.lab = QString(300, QChar(0x0416));  // "ЖЖЖ...": no space to break at
    std::string certificate;
    for (int i = 0; i < 900; ++i) certificate += "С-" + std::to_string(i) + " ";
    d.cylinders[1].certificate = certificate;
    for (int i = 0; i < 50; ++i) d.verdict.failed.push_back("пункт " + std::to_string(i));
    QString error;
    const QByteArray pdf = protocolPdf(d, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();

    const QString info = poppler("pdfinfo", {}, pdf);
    const QRegularExpressionMatch pages = QRegularExpression("Pages:\\s+(\\d+)").match(info);
    ASSERT_TRUE(pages.hasMatch()) << info.toStdString();
    const int total = pages.captured(1).toInt();
    EXPECT_GE(total, 3) << "the certificate alone is longer than a page";
    const QString text = poppler("pdftotext", {}, pdf);
    const QStringList sheets = text.split(QChar('\f'), Qt::SkipEmptyParts);
    ASSERT_EQ(sheets.size(), total);
    int withHeader = 0;
    for (int n = 1; n <= total; ++n) {
        EXPECT_TRUE(sheets[n - 1].contains(QStringLiteral("Лист %1 из %2").arg(n).arg(total)))
            << "page " << n;
        withHeader += sheets[n - 1].contains("Неопределённость") ? 1 : 0;
    }
    EXPECT_GE(withHeader, 2) << "the cylinders' table header on each page it reaches";

    QString flat = text;
    flat.remove(QRegularExpression("\\s"));
    EXPECT_TRUE(flat.contains(d.lab)) << "the lab's name, cut";
    QString cert = QString::fromStdString(certificate);
    cert.remove(QRegularExpression("\\s"));
    // The certificate's lines come back in order, across the pages, between the headers.
    QString certificateText;
    for (const QString& piece : flat.split(QRegularExpression("Лист\\d+из\\d+")))
        certificateText += piece;
    int at = 0;
    for (int i = 0; i < 900; i += 50) {
        const int found = certificateText.indexOf(QStringLiteral("С-%1").arg(i), at);
        EXPECT_GE(found, 0) << "С-" << i << " missing";
        if (found >= 0) at = found;
    }
    EXPECT_TRUE(flat.contains("пункт49")) << "the last failed item";
}

TEST(Protocol, SummaryAsPdfAndCsv) {
    needGui();
    SummaryData d;
    d.station = "ST";
    d.methodName = "МП-К7";
    d.methodVersion = 2;
    d.date = QDateTime(QDate(2026, 12, 11), QTime(12, 0));
    AnalyzerInfo a;
    a.factoryNumber = 101;
    a.networkNumber = 1;
    AnalyzerInfo b = a;
    b.factoryNumber = 102;
    b.networkNumber = 2;
    AnalyzerInfo c = a;
    c.factoryNumber = 103;
    c.networkNumber = 3;
    d.lines = {
        {"ST-2026-1", a, {true, {}}, {}},
        {"ST-2026-2",
         b,
         {false, {"точка 1: погрешность 6.40 %НКПР при пределе ±5.00", "точка 2: нет связи"}},
         {}},
        {"ST-2026-3", c, {false, {"=HYPERLINK(1)"}}, {}}};
    QString error;
    const QByteArray pdf = summaryPdf(d, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    const QString text = poppler("pdftotext", {"-layout"}, pdf);
    EXPECT_TRUE(text.contains("ST-2026-2")) << text.toStdString();
    EXPECT_TRUE(text.contains("не годен")) << text.toStdString();
    d.lines[0].due = QDate(2027, 12, 10);
    d.lines[0].verdict.adjusted = true;
    d.lines.push_back({"", c, {}, {}});
    d.lines.back().verdict.complete = false;
    EXPECT_EQ(summaryCsv(d).toStdString(),
              "протокол;заводской номер;сетевой номер;заключение;не выполнено;после регулировки;"
              "вне допуска до регулировки;действительно до\n"
              "ST-2026-1;101;1;годен;;да;;2027-12-10\n"
              "ST-2026-2;102;2;не годен;\"точка 1: погрешность 6.40 %НКПР при пределе ±5.00; "
              "точка 2: нет связи\";нет;;\n"
              "ST-2026-3;103;3;не годен;'=HYPERLINK(1);нет;;\n"
              ";103;3;поверка не завершена;;нет;;\n");
    const QString withUnfinished = poppler("pdftotext", {"-layout"}, summaryPdf(d, &error));
    EXPECT_TRUE(withUnfinished.contains(QStringLiteral("поверка не")))
        << withUnfinished.toStdString();
}

}  // namespace
}  // namespace zta::verify
