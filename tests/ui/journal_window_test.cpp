// SPDX-License-Identifier: GPL-3.0-or-later
// "Журнал поверок": a journal of three protocols from two procedures, searched by each filter
// and their combinations, a protocol saved and opened again byte for byte, the check finding a
// row edited or removed with sqlite3, and a journal that is missing or is no journal.
#include "verifyui/journal_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/verify_control.h"
#include "station_support.h"
#include "ui/dialogs.h"
#include "verify/batch_run.h"
#include "verify/settings.h"

using namespace zta;
using namespace zta::verify;

namespace {

// Stored bytes a re-print must give back exactly: binary, with a line end of each kind.
QByteArray pdfBytes(const QString& number) {
    QByteArray b = "%PDF-1.4\r\n%\xe2\xe3\xcf\xd3\n" + number.toUtf8() + "\r";
    for (int i = 0; i < 256; ++i) b.append(char(i));
    return b + "\n%%EOF\n";
}

QString year() { return QString::number(QDate::currentDate().year()); }
QString numberOf(int sequence) { return QStringLiteral("ST-%1-%2").arg(year()).arg(sequence); }

AnalyzerInfo analyzer(int factory, int network) {
    AnalyzerInfo a;
    a.id = network;
    a.factoryNumber = factory;
    a.networkNumber = network;
    a.gasCode = 1;
    return a;
}

Conditions by(const char* operatorName) {
    Conditions c;
    c.operatorName = QString::fromUtf8(operatorName);
    return c;
}

// The journal the window reads, written through the journal's own API.
struct SampleJournal {
    SampleJournal() {
        path = dir.filePath("journal.sqlite");
        QString why;
        if (!journal->open(path, &why)) qFatal("%s", qPrintable(why));
        auto cylinder = [&](const char* number) {
            Cylinder c;
            c.number = number;
            c.gasCode = 1;
            c.certified = 2.2;
            c.made = dateOf(QDate::currentDate().addMonths(-1));
            c.expires = dateOf(QDate::currentDate().addYears(1));
            return *journal->addCylinder(c);
        };
        const qint64 b1 = cylinder("Б-1"), b2 = cylinder("Б-2"), b9 = cylinder("Б-9");
        const qint64 first = *journal->beginProcedure({"МП-К7",
                                                       1,
                                                       {b1, b2},
                                                       {analyzer(1001, 1), analyzer(1002, 2)},
                                                       by("Иванова"),
                                                       "ST",
                                                       {}});
        add(first, 1, 1001, true, 1);
        add(first, 2, 1002, false, 2);
        journal->endProcedure(first, "finished");
        const qint64 second = *journal->beginProcedure(
            {"МП-К7", 2, {b9}, {analyzer(2001, 5)}, by("Петров"), "ST", {}});
        add(second, 3, 2001, true);  // as a journal written before network numbers were
        journal->endProcedure(second, "finished");
    }
    void add(qint64 procedure, int sequence, int factory, bool pass, int network = -1) {
        if (!journal->addProtocol(procedure, numberOf(sequence), factory, pass,
                                  pdfBytes(numberOf(sequence)), {network}))
            qFatal("%s", qPrintable(journal->lastError()));
    }
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<Journal> journal = std::make_unique<Journal>();
};

// sqlite3 on the file, as anyone with the file could; its exit code and output.
std::pair<int, QString> sqlite(const QString& path, const QString& sql) {
    QProcess p;
    p.start("sqlite3", {path, sql});
    if (!p.waitForFinished(30000)) return {-1, "sqlite3 did not run"};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput())};
}

QStringList numbersShown(const JournalWindow& window) {
    auto* table = window.findChild<QTableWidget*>("protocols");
    QStringList numbers;
    for (int row = 0; row < table->rowCount(); ++row)
        numbers << table->item(row, JournalWindow::ColNumber)->text();
    return numbers;
}

int rowOf(const JournalWindow& window, const QString& number) {
    return int(numbersShown(window).indexOf(number));
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(cannot read)");
}

struct Scripted {
    Scripted() { setDialogs(&dialogs); }
    ~Scripted() { setDialogs(nullptr); }
    ScriptedDialogs dialogs;
};

}  // namespace

class JournalWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void filters_data();
    void filters();
    void rowsNameTheProcedure();
    void reprintGivesTheStoredBytes();
    void aJournalNoLongerWrittenOpens();
    void checkNamesAnEditedOrRemovedRow();
    void aJournalThatCannotBeReadIsTold_data();
    void aJournalThatCannotBeReadIsTold();
    void theMenuOpensTheStationsJournal();
};

void JournalWindowTest::filters_data() {
    QTest::addColumn<QString>("factory");
    QTest::addColumn<int>("fromDays");  // from today; 99: no date filter
    QTest::addColumn<int>("toDays");
    QTest::addColumn<int>("verdict");  // 0 все, 1 годен, 2 не годен
    QTest::addColumn<QString>("cylinder");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QString>("status");

    const QList<int> all{1, 2, 3};
    QTest::newRow("no filter") << "" << 99 << 0 << 0 << "" << all << "Протоколов: 3";
    QTest::newRow("factory number") << "1002" << 99 << 0 << 0 << "" << QList<int>{2} << "";
    QTest::newRow("factory number with spaces")
        << " 2001 " << 99 << 0 << 0 << "" << QList<int>{3} << "";
    QTest::newRow("unknown factory number")
        << "9999" << 99 << 0 << 0 << "" << QList<int>{} << "Протоколов, подходящих под отбор, нет.";
    QTest::newRow("factory number not a number")
        << "10a" << 99 << 0 << 0 << "" << QList<int>{}
        << "Заводской номер — целое число: «10a» не подходит.";
    QTest::newRow("passed") << "" << 99 << 0 << 1 << "" << QList<int>{1, 3} << "";
    QTest::newRow("failed") << "" << 99 << 0 << 2 << "" << QList<int>{2} << "";
    QTest::newRow("cylinder of the first procedure")
        << "" << 99 << 0 << 0 << "Б-2" << QList<int>{1, 2} << "";
    QTest::newRow("cylinder of the second procedure")
        << "" << 99 << 0 << 0 << "Б-9" << QList<int>{3} << "";
    QTest::newRow("cylinder never used") << "" << 99 << 0 << 0 << "Б-3" << QList<int>{} << "";
    QTest::newRow("today") << "" << 0 << 0 << 0 << "" << all << "";
    QTest::newRow("yesterday") << "" << -1 << -1 << 0 << "" << QList<int>{} << "";
    QTest::newRow("tomorrow") << "" << 1 << 1 << 0 << "" << QList<int>{} << "";
    QTest::newRow("a week up to today") << "" << -7 << 0 << 0 << "" << all << "";
    QTest::newRow("a span typed backwards") << "" << 0 << -7 << 0 << "" << all << "";
    QTest::newRow("a span that ends yesterday") << "" << -7 << -1 << 0 << "" << QList<int>{} << "";
    QTest::newRow("factory number and verdict that do not meet")
        << "1001" << 99 << 0 << 2 << "" << QList<int>{} << "";
    QTest::newRow("cylinder, verdict and day")
        << "" << 0 << 0 << 1 << "Б-1" << QList<int>{1} << "Протоколов: 1";
}

void JournalWindowTest::filters() {
    QFETCH(QString, factory);
    QFETCH(int, fromDays);
    QFETCH(int, toDays);
    QFETCH(int, verdict);
    QFETCH(QString, cylinder);
    QFETCH(QList<int>, shown);
    QFETCH(QString, status);

    Scripted scripted;
    SampleJournal sample;
    JournalWindow window;
    QVERIFY(window.openJournal(sample.path));
    QCOMPARE(numbersShown(window), (QStringList{numberOf(1), numberOf(2), numberOf(3)}));
    window.findChild<QLineEdit*>("factory")->setText(factory);
    const QDate today = QDate::currentDate();
    window.findChild<QDateEdit*>("dateFrom")->setDate(today.addDays(fromDays == 99 ? 0 : fromDays));
    window.findChild<QDateEdit*>("dateTo")->setDate(today.addDays(fromDays == 99 ? 0 : toDays));
    window.findChild<QCheckBox*>("dateOn")->setChecked(fromDays != 99);
    window.findChild<QComboBox*>("verdict")->setCurrentIndex(verdict);
    window.findChild<QLineEdit*>("cylinder")->setText(cylinder);

    QStringList expected;
    for (int n : shown) expected << numberOf(n);
    QCOMPARE(numbersShown(window), expected);
    QCOMPARE(int(window.shown().size()), int(shown.size()));
    if (!status.isEmpty()) QCOMPARE(window.findChild<QLabel*>("status")->text(), status);
    QVERIFY(scripted.dialogs.boxes().empty());

    QTest::mouseClick(window.findChild<QPushButton*>("resetFilters"), Qt::LeftButton);
    QCOMPARE(numbersShown(window).size(), 3);
}

void JournalWindowTest::rowsNameTheProcedure() {
    Scripted scripted;
    SampleJournal sample;
    JournalWindow window;
    QVERIFY(window.openJournal(sample.path));
    auto* table = window.findChild<QTableWidget*>("protocols");
    const struct {
        int sequence;
        const char* factory;
        const char* network;
        const char* verdict;
        const char* method;
        const char* operatorName;
    } rows[] = {{1, "1001", "1", "годен", "МП-К7, версия 1", "Иванова"},
                {2, "1002", "2", "не годен", "МП-К7, версия 1", "Иванова"},
                {3, "2001", "5", "годен", "МП-К7, версия 2", "Петров"}};
    for (const auto& r : rows) {
        const int row = rowOf(window, numberOf(r.sequence));
        QVERIFY(row >= 0);
        auto text = [&](int column) { return table->item(row, column)->text(); };
        QCOMPARE(text(JournalWindow::ColFactory), QString::fromUtf8(r.factory));
        QCOMPARE(text(JournalWindow::ColNetwork), QString::fromUtf8(r.network));
        QCOMPARE(text(JournalWindow::ColVerdict), QString::fromUtf8(r.verdict));
        QCOMPARE(text(JournalWindow::ColMethod), QString::fromUtf8(r.method));
        QCOMPARE(text(JournalWindow::ColOperator), QString::fromUtf8(r.operatorName));
        QVERIFY(text(JournalWindow::ColDate)
                    .startsWith(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))));
    }

    // Protocols written while the window is open show at "Обновить". Two analyzers whose
    // factory number was never set are told apart by their network numbers; a row without
    // one names both candidates.
    const qint64 unset = *sample.journal->beginProcedure(
        {"МП-К7", 2, {}, {analyzer(0, 7), analyzer(0, 8)}, {}, "ST", {}});
    sample.add(unset, 4, 0, false, 8);
    sample.add(unset, 5, 0, false, 7);
    sample.add(unset, 6, 0, false);
    QCOMPARE(numbersShown(window).size(), 3);
    QTest::mouseClick(window.findChild<QPushButton*>("refresh"), Qt::LeftButton);
    QCOMPARE(numbersShown(window).mid(3), (QStringList{numberOf(4), numberOf(5), numberOf(6)}));
    const QString networks[] = {"8", "7", "7, 8"};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(table->item(3 + i, JournalWindow::ColNetwork)->text(), networks[i]);
}

void JournalWindowTest::reprintGivesTheStoredBytes() {
    Scripted scripted;
    SampleJournal sample;
    JournalWindow window;
    QVERIFY(window.openJournal(sample.path));
    auto* save = window.findChild<QPushButton*>("save");
    auto* open = window.findChild<QPushButton*>("open");
    QVERIFY(!save->isEnabled());
    QVERIFY(!window.saveSelected());
    QCOMPARE(scripted.dialogs.boxes().back().text, QStringLiteral("Выберите протокол в таблице."));

    window.findChild<QTableWidget*>("protocols")->selectRow(rowOf(window, numberOf(2)));
    QVERIFY(save->isEnabled() && open->isEnabled());
    QTemporaryDir out;
    // A name typed without its extension gets ".pdf".
    scripted.dialogs.paths.push_back(out.filePath("copy"));
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(contents(out.filePath("copy.pdf")), pdfBytes(numberOf(2)));
    QCOMPARE(scripted.dialogs.fileAsks.back().mode, Dialogs::FileMode::Save);
    // Saved again over the first copy: the same bytes, no more.
    scripted.dialogs.paths.push_back(out.filePath("copy.pdf"));
    QVERIFY(window.saveSelected());
    QCOMPARE(contents(out.filePath("copy.pdf")), pdfBytes(numberOf(2)));

    // A folder that is not there: told, nothing claimed.
    const int boxes = int(scripted.dialogs.boxes().size());
    scripted.dialogs.paths.push_back(out.filePath("no/such/folder/p.pdf"));
    QVERIFY(!window.saveSelected());
    QCOMPARE(int(scripted.dialogs.boxes().size()), boxes + 1);
    QVERIFY(scripted.dialogs.boxes().back().text.startsWith(
        QStringLiteral("Протокол %1 не сохранён в ").arg(numberOf(2))));

    QUrl opened;
    window.setOpener([&](const QUrl& url) {
        opened = url;
        return true;
    });
    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY(opened.isLocalFile());
    QCOMPARE(opened.fileName(), numberOf(2) + ".pdf");
    QCOMPARE(contents(opened.toLocalFile()), pdfBytes(numberOf(2)));

    // No viewer: told, with the way out.
    window.setOpener([](const QUrl&) { return false; });
    QVERIFY(!window.openSelected());
    QVERIFY(scripted.dialogs.boxes().back().text.contains(QStringLiteral("Сохранить PDF…")));
}

// The station's journal after its batch ended: no writer, no files beside it.
void JournalWindowTest::aJournalNoLongerWrittenOpens() {
    Scripted scripted;
    SampleJournal sample;
    sample.journal.reset();
    QVERIFY(!QFile::exists(sample.path + "-wal"));
    JournalWindow window;
    QVERIFY(window.openJournal(sample.path));
    QCOMPARE(numbersShown(window).size(), 3);
    QVERIFY(window.checkJournal().empty());
    QVERIFY(scripted.dialogs.boxes().back().icon == Dialogs::Icon::Information);
}

void JournalWindowTest::checkNamesAnEditedOrRemovedRow() {
    Scripted scripted;
    SampleJournal sample;
    JournalWindow window;
    QVERIFY(window.openJournal(sample.path));
    auto* check = window.findChild<QPushButton*>("check");
    auto* result = window.findChild<QLabel*>("checkResult");
    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(result->text(),
             QStringLiteral("Журнал проверен: все записи целы, ни одна не изменена и не удалена."));
    QCOMPARE(scripted.dialogs.boxes().back().icon, Dialogs::Icon::Information);

    // The second protocol's verdict turned into a pass behind the journal's back.
    const auto id = sqlite(sample.path, QStringLiteral("SELECT id FROM entries WHERE kind = "
                                                       "'protocol' AND data LIKE '%1002%';"));
    QCOMPARE(id.first, 0);
    const qint64 edited = id.second.trimmed().toLongLong();
    QVERIFY(edited > 0);
    const auto update =
        sqlite(sample.path, QStringLiteral("DROP TRIGGER entries_no_update; UPDATE entries SET "
                                           "data = replace(data, '\"pass\":false', "
                                           "'\"pass\":true') WHERE id = %1;")
                                .arg(edited));
    QVERIFY2(update.first == 0, qPrintable(update.second));
    QVERIFY(window.checkJournal().size() == 1);
    const QString changed = QStringLiteral("запись %1 изменена после записи").arg(edited);
    QCOMPARE(result->text(), QStringLiteral("Журнал изменён после записи (1):\n") + changed);
    QCOMPARE(scripted.dialogs.boxes().back().icon, Dialogs::Icon::Warning);
    QVERIFY(scripted.dialogs.boxes().back().text.contains(changed));
    // The changed protocol is marked where it is shown.
    auto* table = window.findChild<QTableWidget*>("protocols");
    QCOMPARE(table->item(rowOf(window, numberOf(2)), JournalWindow::ColVerdict)->text(),
             QStringLiteral("годен (запись изменена!)"));
    QCOMPARE(table->item(rowOf(window, numberOf(1)), JournalWindow::ColVerdict)->text(),
             QStringLiteral("годен"));

    // A cylinder's row removed: the row after it names the gap.
    const auto removed =
        sqlite(sample.path, "DROP TRIGGER entries_no_delete; DELETE FROM entries WHERE id = 2;");
    QVERIFY2(removed.first == 0, qPrintable(removed.second));
    const auto rows = window.checkJournal();
    QCOMPARE(int(rows.size()), 2);
    QVERIFY(
        result->text().contains(QStringLiteral("перед записью 3 запись удалена или вставлена")));
    QVERIFY(result->text().contains(changed));
}

void JournalWindowTest::aJournalThatCannotBeReadIsTold_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("missing") << "missing"
                             << "файла нет (он появится с первой поверкой)";
    QTest::newRow("a folder") << "folder"
                              << "это не файл";
    QTest::newRow("text") << "text"
                          << "это не журнал поверок";
    QTest::newRow("another database") << "database"
                                      << "это не журнал поверок";
}

void JournalWindowTest::aJournalThatCannotBeReadIsTold() {
    QFETCH(QString, kind);
    QFETCH(QString, said);
    Scripted scripted;
    QTemporaryDir dir;
    QString path = dir.filePath("journal.sqlite");
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "text") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    } else if (kind == "database") {
        QCOMPARE(sqlite(path, "CREATE TABLE notes (text TEXT);").first, 0);
    }
    const QByteArray before = kind == "folder" ? QByteArray() : contents(path);

    JournalWindow window;
    QVERIFY(!window.openJournal(path));
    QCOMPARE(int(scripted.dialogs.boxes().size()), 1);
    const auto& box = scripted.dialogs.boxes()[0];
    QCOMPARE(box.icon, Dialogs::Icon::Error);
    QVERIFY2(box.text.startsWith(QStringLiteral("Журнал поверок %1: ").arg(path)) &&
                 box.text.contains(said),
             qPrintable(box.text));
    QCOMPARE(window.findChild<QLabel*>("status")->text(), box.text);
    QVERIFY(window.shown().empty());
    QVERIFY(!window.findChild<QPushButton*>("check")->isEnabled());
    // Looked at, not touched: a missing journal is not made, another file is not changed.
    if (kind == "missing") QVERIFY(!QFile::exists(path));
    if (kind != "folder") QCOMPARE(contents(path), before);
}

void JournalWindowTest::theMenuOpensTheStationsJournal() {
    TestStation st;
    VerifyControl& control = st.app->verifyControl();
    const QString settingsFile = st.dir.filePath("verification.json");
    control.setSettingsPath(settingsFile);
    const QString missing = st.dir.filePath("journal.sqlite");
    control.setJournalPath(missing);
    auto* item = st.frame->findChild<QAction*>("verifyJournalAction");
    QVERIFY(item);
    item->trigger();
    QCOMPARE(int(st.dialogs.boxes().size()), 1);
    QVERIFY(st.dialogs.boxes()[0].text.contains(missing));
    // The window stays, to choose another journal; the one chosen is the station's from then.
    QVERIFY(control.journalWindow());
    SampleJournal sample;
    st.dialogs.paths.push_back(sample.path);
    QTest::mouseClick(control.journalWindow()->findChild<QPushButton*>("chooseJournal"),
                      Qt::LeftButton);
    QCOMPARE(numbersShown(*control.journalWindow()).size(), 3);
    control.journalWindow()->close();
    QVERIFY(QTest::qWaitFor([&] { return !control.journalWindow(); }, 10000));
    item->trigger();
    QVERIFY(control.journalWindow());
    QCOMPARE(control.journalWindow()->journalPath(), sample.path);
    QCOMPARE(int(st.dialogs.boxes().size()), 1);
    // Kept for the next start, and for the next batch's protocols.
    QString warning;
    QCOMPARE(readSettings(settingsFile, &warning).journalPath, sample.path);
    QVERIFY(warning.isEmpty());
    QCOMPARE(control.journalPath(), sample.path);
}

QTEST_MAIN(JournalWindowTest)
#include "journal_window_test.moc"
