// SPDX-License-Identifier: GPL-3.0-or-later
// The journal window against a large journal: how long "Журнал поверок" takes to open on
// 5,000 protocols (each with a PDF of 40 KB, as a real one is) and how much memory it adds, and
// how long the start takes to find 3,000 procedures that never ended and list them. Goals:
// under 1 s and 50 MB for the window, under 2 s for the start. Prints figures; asserts nothing.
//
//   verify_journal_window_bench [protocols] [unfinished]     (default 5000 and 3000)

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "verify/journal.h"
#include "verifyui/journal_window.h"

namespace {

namespace v = zta::verify;

// The resident set of this process, in megabytes.
double residentMb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return 0;
}

v::ProcedureStart startOf(int analyzers) {
    v::ProcedureStart start{
        "МП-К7", 1, {1, 1, 1}, {}, {"Иванова А. С.", "21 °C", "101 кПа", "45 %"}, "ST"};
    for (int a = 0; a < analyzers; ++a) {
        v::AnalyzerInfo info;
        info.id = a;
        info.factoryNumber = 10000 + a;
        info.networkNumber = a + 1;
        start.analyzers.push_back(info);
    }
    return start;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int protocols = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int unfinished = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3000;
    QTemporaryDir dir;
    QString error;

    const QString full = dir.filePath("protocols.sqlite");
    {
        v::Journal journal;
        if (!journal.open(full, &error)) return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
        v::Cylinder air;
        air.number = "ВОЗДУХ";
        journal.addCylinder(air);
        QByteArray pdf(40 * 1024, '\0');
        qint64 procedure = 0;
        QElapsedTimer made;
        made.start();
        for (int i = 0; i < protocols; ++i) {
            if (i % 10 == 0) {
                procedure = *journal.beginProcedure(startOf(10));
                journal.endProcedure(procedure, "finished");
            }
            for (int b = 0; b < pdf.size(); b += 4)
                *reinterpret_cast<quint32*>(pdf.data() + b) =
                    QRandomGenerator::global()->generate();
            if (!journal.addProtocol(procedure, QStringLiteral("ST-2026-%1").arg(i + 1),
                                     10000 + i % 10, i % 7 != 0, pdf, {i % 10 + 1}))
                return std::fprintf(stderr, "%s\n", qPrintable(journal.lastError())), 1;
        }
        std::printf("made %d protocols in %lld ms\n", protocols,
                    static_cast<long long>(made.elapsed()));
    }
    {
        v::JournalWindow warmup;  // the widgets' first use costs what no journal does
        warmup.show();
        app.processEvents();
    }
    const double before = residentMb();
    QElapsedTimer timer;
    timer.start();
    v::JournalWindow window;
    window.show();
    window.openJournal(full);
    app.processEvents();
    const qint64 openMs = timer.elapsed();
    const double added = residentMb() - before;
    std::printf(
        "journal window: %zu protocols shown in %lld ms, %.1f MB more (goal: < 1000 ms, < 50 MB)\n",
        window.shown().size(), static_cast<long long>(openMs), added);

    const QString open = dir.filePath("unfinished.sqlite");
    {
        v::Journal journal;
        if (!journal.open(open, &error)) return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
        // As many finished as unfinished, in turn, each with a row of its own.
        for (int i = 0; i < 2 * unfinished; ++i) {
            const qint64 procedure = *journal.beginProcedure(startOf(5));
            journal.addRecord(procedure, "phase", {{"phase", "warmup"}, {"point", 0}});
            if (i % 2 == 1) journal.endProcedure(procedure, "finished");
        }
    }
    // What the start does: opens the journal, finds the procedures never ended, lists them.
    timer.restart();
    v::Journal journal;
    if (!journal.open(open, &error)) return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
    const auto found = journal.interrupted(false);
    QListWidget list;
    list.setUniformItemSizes(true);
    for (const v::StoredProcedure& p : found)
        list.addItem(QStringLiteral("№ %1: методика %2, версия %3, приборов: %4")
                         .arg(p.id)
                         .arg(p.start.methodName)
                         .arg(p.start.methodVersion)
                         .arg(p.start.analyzers.size()));
    list.show();
    app.processEvents();
    std::printf("start: %zu unfinished procedures (of %d) listed in %lld ms (goal: < 2000 ms)\n",
                found.size(), unfinished * 2, static_cast<long long>(timer.elapsed()));
    return 0;
}
