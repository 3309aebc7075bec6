// SPDX-License-Identifier: GPL-3.0-or-later
// zta-bus verify end to end: ten analyzers of zta-sim on a pseudo-terminal, the gas switched
// through the simulator's control socket by the bench's gas command, the gas model and the
// engine's clock both running faster by the same factor.
#if defined(ZTA_BUS_PROGRAM) && defined(ZTA_SIM_PROGRAM)

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "net/net_support.h"
#include "program_run.h"
#include "verify/journal.h"
#include "verify/pdf_tools.h"

namespace zta::verify {
namespace {

// The sensors' t0.9 of 30 s in the model is 10 s on the line; at 19200 baud the ten focused
// analyzers are each read about every 0.4 s, so the rise is sampled some twenty-five times.
constexpr int kTimeScale = 3;

// zta-sim as its own process, until the test ends.
class SimProcess {
  public:
    explicit SimProcess(const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        // The first line names the port, once the line and the control socket are there.
        if (FILE* f = fdopen(out[0], "r")) {
            char line[512] = {};
            ready_ = std::fgets(line, sizeof line, f) != nullptr &&
                     std::string(line).rfind("port: ", 0) == 0;
            out_ = f;
        }
    }
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) std::fclose(out_);
    }
    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    bool ready_ = false;
};

// The lab where the build and the machine have it: Mosquitto and the stand-in for the ingest
// that acks every id it sees. The run's --lab options, or none.
class Lab {
  public:
    explicit Lab(const std::string& dir) : dir_(dir) {
#if defined(ZTA_BUS_LAB) && defined(ZTA_ACK_RESPONDER)
        if (::access("/usr/sbin/mosquitto", X_OK) != 0 ||
            std::system("/usr/bin/python3 -c 'import paho.mqtt.client' 2>/dev/null") != 0)
            return;
        port_ = nettest::freePort();
        std::ofstream(dir_ + "/mosquitto.conf")
            << (::getuid() == 0 ? "user root\n" : "") << "listener " << port_
            << " 127.0.0.1\nallow_anonymous true\n";
        if (!broker_.start({"/usr/sbin/mosquitto", "-c", dir_ + "/mosquitto.conf"},
                           dir_ + "/mosquitto.log") ||
            !nettest::waitFor([this] { return nettest::listening(port_); }, 60000) ||
            !responder_.start(
                {"/usr/bin/python3", ZTA_ACK_RESPONDER, std::to_string(port_), dir_ + "/ids.txt"},
                dir_ + "/responder.log") ||
            !nettest::waitFor(
                [this] {
                    return nettest::readFile(dir_ + "/responder.log").find("ready") !=
                           std::string::npos;
                },
                60000))
            port_ = 0;
#endif
    }
    bool up() const { return port_ > 0; }
    std::string options() const {
        if (!up()) return {};
        return " --lab mqtt://127.0.0.1:" + std::to_string(port_) +
               " --lab-site lab --lab-station ST --lab-outbox " + dir_ + "/outbox.sqlite";
    }
    // The kinds of the messages the ingest got, one a line.
    std::string seen() const { return nettest::readFile(dir_ + "/ids.txt"); }
    std::string log() const { return nettest::readFile(dir_ + "/bus.err"); }

  private:
    std::string dir_;
    int port_ = 0;
    nettest::Child broker_, responder_;
};

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

TEST(BusVerify, TenSimulatedAnalyzersGetTheirVerdictsAndProtocols) {
    needGui();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();

    // The method as a lab would keep it, with a short warm-up so the run stays short.
    const QString journalPath = dir.filePath("journal.sqlite");
    {
        Journal journal;
        QString error;
        ASSERT_TRUE(journal.open(journalPath, &error)) << error.toStdString();
        Method method = defaultMethod("МП-К7 метан", 1, 100, Unit::Lel);
        method.warmupS = 60;
        method.t90LimitS = 45;
        ASSERT_TRUE(journal.saveMethod(method));
        ASSERT_EQ(method.version, 1);
    }

    std::vector<std::string> simArgs = {ZTA_SIM_PROGRAM,
                                        "--link",
                                        base + "/line",
                                        "--control",
                                        base + "/ctl",
                                        "--time-scale",
                                        std::to_string(kTimeScale)};
    for (int address = 1; address <= 12; ++address) {
        std::string a =
            "address=" + std::to_string(address) +
            ",baud=19200,wave=gas,gas=1,t90=30,warmup=0,factory=" + std::to_string(5000 + address);
        if (address == 2) a += ",offset=8";  // outside the 5 %НКПР
        if (address == 3) a += ",sensor=slow";
        if (address == 4) a += ",relay=dead";
        // Its last digit flickers between two neighbours: one display step, and good.
        if (address == 11) a += ",offset=0.5,noise=0.5";
        simArgs.insert(simArgs.end(), {"--analyzer", a});
    }
    SimProcess sim(simArgs);
    ASSERT_TRUE(sim.ready());

    // The bench's gas switch: the simulator's inlets; analyzer 5 goes silent in point 2 and
    // answers again before point 3.
    const std::string ctl = std::string(ZTA_SIM_PROGRAM) + " ctl " + base + "/ctl ";
    ASSERT_TRUE(
        writeFile(dir.filePath("gas.sh"),
                  QByteArray::fromStdString("set -e\n"
                                            "if [ \"$ZTA_POINT\" = 3 ]; then " +
                                            ctl + "power on --to 5 >/dev/null; fi\n" + ctl +
                                            "gas \"$ZTA_CONCENTRATION\" \"$ZTA_UNIT\" >/dev/null\n"
                                            "if [ \"$ZTA_POINT\" = 2 ]; then " +
                                            ctl +
                                            "power off --to 5 >/dev/null; fi\n"
                                            // Set for propane on the bench before point 3.
                                            "if [ \"$ZTA_POINT\" = 3 ]; then " +
                                            ctl + "set 12 code=2 >/dev/null; fi\n")));
    ASSERT_TRUE(writeFile(dir.filePath("plan.json"), R"({
  "method": {"name": "МП-К7 метан", "version": 1},
  "cylinders": [
    {"number": "ВОЗДУХ", "gas": 0, "certified": 0, "unit": "vol", "uncertainty": 0,
     "certificate": "-", "made": "2026-01-10", "expires": "2099-01-10"},
    {"number": "Б-2200", "gas": 1, "certified": 2.2, "unit": "vol", "uncertainty": 1.5,
     "uncertaintyRelative": true, "certificate": "ПС-1", "made": "2026-03-02",
     "expires": "2099-09-01"},
    {"number": "Б-4471", "gas": 1, "certified": 3.96, "unit": "vol", "uncertainty": 1.5,
     "uncertaintyRelative": true, "certificate": "ПС-2026-118", "made": "2026-03-02",
     "expires": "2099-09-01"}
  ],
  "analyzers": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
  "operator": "Иванова А. С.",
  "lab": "Лаборатория газового контроля",
  "conditions": {"temperature": "21.5 °C", "pressure": "100.8 кПа", "humidity": "48 %"}
})"));

    const Lab lab(base);
    const testing::ProgramRun run = testing::runProgram(
        std::string(ZTA_BUS_PROGRAM) + " verify --plan " + base + "/plan.json --port " + base +
        "/line --baud 19200 --journal " + journalPath.toStdString() + " --gas-command 'sh " + base +
        "/gas.sh' --out " + base + "/out --station ST --json --time-scale " +
        std::to_string(kTimeScale) + lab.options() + " < /dev/null 2> " + base + "/bus.err");
    EXPECT_EQ(run.status, 7) << "verified, not every one passed\n" << run.out;
    const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    const QJsonArray analyzers = result["analyzers"].toArray();
    ASSERT_EQ(analyzers.size(), 12) << run.out;

    const QString year = QString::number(QDate::currentDate().year());
    const std::map<int, std::vector<std::string>> failures = {
        {2,
         {"точка 1: погрешность 8.00 %НКПР при пределе ±5.00",
          "точка 2: погрешность 8.00 %НКПР при пределе ±5.00",
          "точка 3: погрешность 8.00 %НКПР при пределе ±5.00"}},
        {4, {"порог 1: реле не сработало", "порог 2: реле не сработало"}},
        // Back at point 3 with the gas it sensed while silent: no reading saw its relays switch.
        {5,
         {"точка 2: нет связи", "порог 1: срабатывание не измерено",
          "порог 2: срабатывание не измерено"}},
        {12, {"точка 3: газ прибора пропан, методика для метана"}},
    };
    for (int i = 0; i < 12; ++i) {
        const QJsonObject a = analyzers[i].toObject();
        const int address = i + 1;
        SCOPED_TRACE(address);
        EXPECT_EQ(a["address"].toInt(), address);
        EXPECT_EQ(a["factoryNumber"].toInt(), 5000 + address);
        EXPECT_EQ(a["protocol"].toString(), "ST-" + year + "-" + QString::number(address));
        std::vector<std::string> failed;
        for (const QJsonValue& item : a["failed"].toArray())
            failed.push_back(item.toString().toStdString());
        if (address == 3) {
            // The slow sensor: only its response time, some two minutes in the model's time.
            ASSERT_EQ(failed.size(), 1u) << run.out;
            EXPECT_EQ(failed[0].rfind("t0,9: ", 0), 0u) << failed[0];
        } else {
            const auto expected = failures.find(address);
            EXPECT_EQ(failed,
                      expected == failures.end() ? std::vector<std::string>{} : expected->second);
        }
        EXPECT_EQ(a["verdict"].toString(), failed.empty() ? "годен" : "не годен");
    }

    // A failed analyzer's protocol as it was written, and the same bytes in the journal.
    QFile file(analyzers[1].toObject()["file"].toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    const QString text = archivalText(pdf);
    for (const QString& expected :
         {"Протокол поверки № ST-" + year + "-2", QStringLiteral("заводской № 5002, сетевой № 2"),
          QStringLiteral("МП-К7 метан, версия 1"), QStringLiteral("Б-4471"),
          QStringLiteral("Иванова А. С."), QStringLiteral("Заключение: не годен"),
          QStringLiteral("точка 1: погрешность 8.00 %НКПР при пределе ±5.00")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n"
                                             << text.toStdString();
    Journal journal;
    QString error;
    ASSERT_TRUE(journal.open(journalPath, &error)) << error.toStdString();
    Journal::Filter filter;
    filter.factoryNumber = 5002;
    const auto stored = journal.protocols(filter);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(journal.protocolPdf(stored[0].id), pdf);
    EXPECT_TRUE(journal.interrupted().empty()) << "the procedure's end is recorded";
    EXPECT_TRUE(journal.check().empty());

    // The lab got each protocol before the run ended: it waits for the acks.
    if (lab.up()) {
        const std::string seen = lab.seen();
        std::size_t protocols = 0;
        for (std::size_t at = seen.find(" verification zta/lab/ST/"); at != std::string::npos;
             at = seen.find(" verification zta/lab/ST/", at + 1))
            ++protocols;
        EXPECT_EQ(protocols, 12u) << seen;
        EXPECT_NE(seen.find(" reading zta/lab/ST/"), std::string::npos);
        EXPECT_EQ(lab.log().find("stay in the outbox"), std::string::npos) << lab.log();
    }
}

// The journal's disk fills as the first point's gas is applied (the gas command holds the run's
// files to the journal's size then; its messages still fit): the run stops there, exit 1 with
// the cause, and nothing is issued as verified.
TEST(BusVerify, AJournalThatCannotBeWrittenStopsTheRun) {
    needGui();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    const QString journalPath = dir.filePath("journal.sqlite");
    {
        Journal journal;
        QString error;
        ASSERT_TRUE(journal.open(journalPath, &error)) << error.toStdString();
        Method method = defaultMethod("МП-К7 метан", 1, 100, Unit::Lel);
        method.warmupS = 1;
        ASSERT_TRUE(journal.saveMethod(method));
    }
    SimProcess sim({ZTA_SIM_PROGRAM, "--link", base + "/line", "--control", base + "/ctl",
                    "--time-scale", std::to_string(kTimeScale), "--analyzer",
                    "address=1,baud=19200,wave=gas,gas=1,warmup=0,factory=5001"});
    ASSERT_TRUE(sim.ready());
    const std::string ctl = std::string(ZTA_SIM_PROGRAM) + " ctl " + base + "/ctl ";
    ASSERT_TRUE(
        writeFile(dir.filePath("gas.sh"),
                  QByteArray::fromStdString(
                      "set -e\n"
                      "p=$$\n"
                      "while [ \"$p\" -gt 1 ] && [ \"$(ps -o comm= -p \"$p\")\" != zta-bus ]; do\n"
                      "  p=$(ps -o ppid= -p \"$p\" | tr -d ' ')\n"
                      "done\n"
                      "prlimit --pid \"$p\" --fsize=$(stat -c %s " +
                      journalPath.toStdString() + "-wal)\n" + ctl +
                      "gas \"$ZTA_CONCENTRATION\" \"$ZTA_UNIT\" >/dev/null\n")));
    ASSERT_TRUE(writeFile(dir.filePath("plan.json"), R"({
  "method": {"name": "МП-К7 метан", "version": 1},
  "cylinders": [
    {"number": "ВОЗДУХ", "gas": 0, "certified": 0, "unit": "vol", "uncertainty": 0,
     "certificate": "-", "made": "2026-01-10", "expires": "2099-01-10"},
    {"number": "Б-2200", "gas": 1, "certified": 2.2, "unit": "vol", "uncertainty": 1.5,
     "uncertaintyRelative": true, "certificate": "ПС-1", "made": "2026-03-02",
     "expires": "2099-09-01"},
    {"number": "Б-4471", "gas": 1, "certified": 3.96, "unit": "vol", "uncertainty": 1.5,
     "uncertaintyRelative": true, "certificate": "ПС-2026-118", "made": "2026-03-02",
     "expires": "2099-09-01"}
  ],
  "analyzers": [1],
  "operator": "Иванова А. С.",
  "conditions": {"temperature": "21.5 °C", "pressure": "100.8 кПа", "humidity": "48 %"}
})"));
    // A file over the limit is then a write that fails, as on a full disk, not a signal.
    ::signal(SIGXFSZ, SIG_IGN);
    const testing::ProgramRun run = testing::runProgram(
        std::string(ZTA_BUS_PROGRAM) + " verify --plan " + base + "/plan.json --port " + base +
        "/line --baud 19200 --journal " + journalPath.toStdString() + " --gas-command 'sh " + base +
        "/gas.sh' --out " + base + "/out --station ST --json --time-scale " +
        std::to_string(kTimeScale) + " < /dev/null 2> " + base + "/bus.err");
    ::signal(SIGXFSZ, SIG_DFL);
    const std::string err = nettest::readFile(base + "/bus.err");
    EXPECT_EQ(run.status, 1) << err;
    EXPECT_NE(err.find("поверка остановлена: Журнал поверок: запись не сохранена"),
              std::string::npos)
        << err;
    EXPECT_TRUE(QDir(dir.filePath("out")).entryList(QDir::Files).isEmpty())
        << "nothing issued: " << err;
    Journal journal;
    QString error;
    ASSERT_TRUE(journal.open(journalPath, &error)) << error.toStdString();
    EXPECT_TRUE(journal.protocols({}).empty());
    EXPECT_TRUE(journal.check().empty());
}

// A short run of a few simulated analyzers on the method the plan gives whole.
struct ShortRun {
    explicit ShortRun(const std::vector<std::string>& analyzers) {
        base = dir.path().toStdString();
        std::vector<std::string> args = {
            ZTA_SIM_PROGRAM, "--link", base + "/line", "--control", base + "/ctl",
            "--time-scale",  "10"};
        for (const std::string& a : analyzers) args.insert(args.end(), {"--analyzer", a});
        sim = std::make_unique<SimProcess>(args);
    }
    // zta-bus verify with `plan` and `gasScript`; standard error goes to bus.err.
    testing::ProgramRun verify(const QByteArray& plan, const std::string& gasScript) {
        writeFile(dir.filePath("plan.json"), plan);
        writeFile(dir.filePath("gas.sh"), QByteArray::fromStdString(gasScript));
        return testing::runProgram(
            std::string(ZTA_BUS_PROGRAM) + " verify --plan " + base + "/plan.json --port " + base +
            "/line --baud 19200 --journal " + base + "/journal.sqlite --gas-command 'sh " + base +
            "/gas.sh' --out " + base + "/out --station ST --json --time-scale 10 < /dev/null 2> " +
            base + "/bus.err");
    }
    std::string errors() const { return nettest::readFile(base + "/bus.err"); }
    std::string ctl() const { return std::string(ZTA_SIM_PROGRAM) + " ctl " + base + "/ctl "; }

    QTemporaryDir dir;
    std::string base;
    std::unique_ptr<SimProcess> sim;
};

// The method given whole in the plan, short enough for a test: no warm-up, settled in 10 s.
const char kShortPlan[] = R"({
  "method": {"name": "МП-К7 метан, коротко", "gas": 1, "warmup": 0,
             "settle": {"band": 1, "seconds": 10}, "settleTimeout": 120, "average": 3,
             "interval": 6, "decision": "simple"},
  "cylinders": [
    {"number": "ВОЗДУХ", "gas": 0, "certified": 0, "unit": "vol", "uncertainty": 0,
     "certificate": "-", "made": "2026-01-10", "expires": "2099-01-10"},
    {"number": "Б-2200", "gas": 1, "certified": 2.2, "unit": "vol", "uncertainty": 1.5,
     "uncertaintyRelative": true, "certificate": "ПС-1", "made": "2026-03-02",
     "expires": "2099-09-01"},
    {"number": "Б-4471", "gas": 1, "certified": 3.96, "unit": "vol", "uncertainty": 1.5,
     "uncertaintyRelative": true, "certificate": "ПС-2", "made": "2026-03-02",
     "expires": "2099-09-01"}
  ],
  "analyzers": [1, 2, 3],
  "operator": "Иванова А. С.",
  "owner": "ООО «Газсервис»",
  "conditions": {"temperature": "21.5 °C", "pressure": "100.8 кПа", "humidity": "48 %"}
})";

TEST(BusVerify, AnalyzersOfAnotherGasAreRefusedBeforeTheStart) {
    needGui();
    ShortRun bench({"address=1,baud=19200,wave=gas,gas=1,warmup=0",
                    "address=2,baud=19200,wave=gas,gas=2,warmup=0",
                    "address=3,baud=19200,wave=gas,gas=1,warmup=0,text=\"440 270 440 C3H8 %\""});
    ASSERT_TRUE(bench.sim->ready());
    const auto run = bench.verify(kShortPlan, "exit 0\n");
    EXPECT_EQ(run.status, 10) << run.out << bench.errors();
    const std::string err = bench.errors();
    EXPECT_NE(err.find("анализатор 2: газ пропан, методика для метана"), std::string::npos) << err;
    EXPECT_NE(err.find("анализатор 3: в тексте прибора газ «C3H8», в регистре газа метан"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("анализатор 1:"), std::string::npos) << err;
    EXPECT_FALSE(QDir(bench.dir.filePath("out")).exists()) << "nothing was begun";
}

TEST(BusVerify, AStoppedRunStatesOnlyWhatItFound) {
    needGui();
    ShortRun bench({"address=1,baud=19200,wave=gas,gas=1,warmup=0,factory=6001",
                    "address=2,baud=19200,wave=gas,gas=1,warmup=0,offset=8,factory=6002",
                    "address=3,baud=19200,wave=gas,gas=1,warmup=0,factory=6003"});
    ASSERT_TRUE(bench.sim->ready());
    // Clean air at point 1; the bench's gas fails at point 2 and the run stops there.
    const auto run = bench.verify(
        kShortPlan, "[ \"$ZTA_POINT\" = 1 ] || exit 1\n" + bench.ctl() + "gas off >/dev/null\n");
    EXPECT_EQ(run.status, 1) << run.out << bench.errors();
    const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    EXPECT_TRUE(result["stopped"].toBool());
    const QJsonArray analyzers = result["analyzers"].toArray();
    ASSERT_EQ(analyzers.size(), 3) << run.out;
    const QString year = QString::number(QDate::currentDate().year());
    for (int i : {0, 2}) {
        const QJsonObject a = analyzers[i].toObject();
        EXPECT_EQ(a["verdict"].toString(), "поверка не завершена") << i;
        EXPECT_TRUE(a["protocol"].isNull()) << "no number is used up for it";
        EXPECT_TRUE(a["dueDate"].isNull());
    }
    const QJsonObject failed = analyzers[1].toObject();
    EXPECT_EQ(failed["verdict"].toString(), "не годен");
    EXPECT_EQ(failed["failed"].toArray().size(), 1);
    EXPECT_EQ(failed["failed"][0].toString(), "точка 1: погрешность 8.00 %НКПР при пределе ±5.00");
    EXPECT_EQ(failed["protocol"].toString(), "ST-" + year + "-1");
    EXPECT_EQ(QDir(bench.dir.filePath("out")).entryList({"ST-*.pdf"}, QDir::Files).size(), 1);

    Journal journal;
    QString error;
    ASSERT_TRUE(journal.open(bench.dir.filePath("journal.sqlite"), &error)) << error.toStdString();
    EXPECT_EQ(journal.protocols({}).size(), 1u);
    const auto method = journal.method("МП-К7 метан, коротко", 1);
    ASSERT_TRUE(method) << "the plan's method is kept as version 1";
    EXPECT_EQ(method->intervalMonths, 6);
    EXPECT_EQ(method->warmupS, 0);
    // The same method again is the same version; a changed one the next.
    const QByteArray changed =
        QByteArray(kShortPlan).replace("\"interval\": 6", "\"interval\": 12");
    bench.verify(kShortPlan, "exit 1\n");
    bench.verify(changed, "exit 1\n");
    Journal again;
    ASSERT_TRUE(again.open(bench.dir.filePath("journal.sqlite"), &error));
    EXPECT_TRUE(again.method("МП-К7 метан, коротко", 2));
    EXPECT_FALSE(again.method("МП-К7 метан, коротко", 3));
}

TEST(BusVerify, HelpNamesEveryOptionAndExitCode) {
    const auto run = testing::runProgram(std::string(ZTA_BUS_PROGRAM) + " verify --help");
    EXPECT_EQ(run.status, 0);
    for (const char* expected :
         {"--plan", "--port", "--baud", "--journal", "--gas-command", "--out", "--station",
          "--json", "--time-scale", "--lab", "10 analyzers", "7 verified"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected;
}

}  // namespace
}  // namespace zta::verify

#endif
