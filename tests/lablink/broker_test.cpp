// SPDX-License-Identifier: GPL-3.0-or-later
// The lab link against a real Mosquitto on 127.0.0.1, with a stand-in for the ingest that acks
// every id it sees: nothing is lost when the broker or the publisher is killed, a refused
// password keeps the outbox, and mqtts:// works with a CA made here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <set>

#include "core/bench_core.h"
#include "lablink/lab_client.h"
#include "lablink/lab_session.h"
#include "net/net_support.h"

namespace {

using namespace zta::lab;
using zta::nettest::Child;
using zta::nettest::freePort;
using zta::nettest::listening;
using zta::nettest::readFile;
using zta::nettest::waitFor;

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
constexpr int kLong = 60000;  // the cap of every wait: the machine is busy

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Mosquitto as the README has it for a lab (persistence on, a short autosave interval).
class Broker {
  public:
    explicit Broker(std::string dir) : dir_(std::move(dir)) {}
    bool start(const std::string& extra = {}) {
        if (port == 0) {
            port = freePort();
            std::ofstream conf(dir_ + "/mosquitto.conf");
            conf << "persistence true\npersistence_location " << dir_ << "/\n"
                 << "autosave_interval 1\n"
                 << (::getuid() == 0 ? "user root\n" : "") << "listener " << port << " 127.0.0.1\n"
                 << (extra.empty() ? "allow_anonymous true\n" : extra);
        }
        if (!child_.start({kMosquitto, "-c", dir_ + "/mosquitto.conf"}, dir_ + "/mosquitto.log"))
            return false;
        return waitFor([this] { return listening(port); }, kLong);
    }
    void kill() { child_.stop(SIGKILL); }
    std::string log() const { return readFile(dir_ + "/mosquitto.log"); }
    int port = 0;

  private:
    std::string dir_;
    Child child_;
};

// ack_responder.py: every id it saw, in the order they came (a resent one again).
class Responder {
  public:
    bool start(const std::string& dir, int port, const std::string& user = {},
               const std::string& password = {}) {
        ids_ = dir + "/ids.txt";
        log_ = dir + "/responder.log";
        std::vector<std::string> argv{"/usr/bin/python3", ZTA_ACK_RESPONDER, std::to_string(port),
                                      ids_};
        if (!user.empty()) argv.insert(argv.end(), {user, password});
        if (!child_.start(argv, log_)) return false;
        return waitFor([this] { return readFile(log_).find("ready") != std::string::npos; }, kLong);
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> ids;
        std::istringstream in(readFile(ids_));
        std::string line;
        while (std::getline(in, line)) ids.push_back(line.substr(0, line.find(' ')));
        return ids;
    }
    bool sawAll(const std::vector<std::string>& wanted) const {
        const auto seen = ids();
        const std::set<std::string> have(seen.begin(), seen.end());
        return std::all_of(wanted.begin(), wanted.end(),
                           [&](const std::string& id) { return have.count(id) != 0; });
    }
    std::string log() const { return readFile(log_); }

  private:
    Child child_;
    std::string ids_, log_;
};

// A CA, a server certificate for 127.0.0.1 signed by it, and another CA nobody signed with.
bool makeCertificates(const std::string& d) {
    return run("(cd " + d +
               " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=lab-ca "
               "-keyout ca.key -out ca.pem"
               " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key "
               "-out server.csr"
               " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
               " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
               "-days 2 -extfile san.ext -out server.pem"
               " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca "
               "-keyout other.key -out other.pem) >/dev/null 2>&1");
}

// The broker's configuration lines for a TLS listener on `port` with the certificates above.
std::string tlsListener(const std::string& d, int port) {
    return "allow_anonymous true\nlistener " + std::to_string(port) + " 127.0.0.1\ncafile " + d +
           "/ca.pem\ncertfile " + d + "/server.pem\nkeyfile " + d + "/server.key\n";
}

bool available() {
    return ::access(kMosquitto, X_OK) == 0 &&
           std::system("/usr/bin/python3 -c 'import paho.mqtt.client' 2>/dev/null") == 0;
}

class LabBroker : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!available()) GTEST_SKIP() << "mosquitto or python3-paho-mqtt is not installed";
        std::string error;
        ASSERT_TRUE(outbox.open(dir.filePath("outbox.sqlite"), &error)) << error;
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    ClientSettings settings(int port) const {
        ClientSettings s;
        s.broker.host = "127.0.0.1";
        s.broker.port = port;
        s.origin = {"lab", "bench-1"};
        s.ackTimeoutMs = 2000;
        s.backoffFirstMs = 100;
        s.backoffMaxMs = 1000;
        return s;
    }
    // Adds `n` audit lines and returns their ids.
    std::vector<std::string> add(int n) {
        std::vector<std::string> ids;
        for (int i = 0; i < n; ++i) {
            OutboxMessage m;
            m.id = newId();
            m.kind = "audit";
            m.topic = topicOf({"lab", "bench-1"}, std::nullopt, "audit");
            Json j = envelope("audit", m.id, {"lab", "bench-1"}, std::nullopt, Clock::now());
            j["analyzer"] = nullptr;
            j["text"] = "строка " + std::to_string(added_++);
            m.payload = j.dump();
            EXPECT_TRUE(outbox.add(m)) << outbox.lastError();
            ids.push_back(m.id);
        }
        return ids;
    }
    bool drained(const Responder& responder, const std::vector<std::string>& ids) {
        return waitFor([&] { return responder.sawAll(ids) && outbox.length() == 0; }, kLong);
    }

    QTemporaryDir dir;
    Outbox outbox;
    int added_ = 0;
};

TEST_F(LabBroker, ABrokerKilledBeforeItSavedLosesNothing) {
    Broker broker(path(""));
    ASSERT_TRUE(broker.start()) << broker.log();
    Responder responder;
    ASSERT_TRUE(responder.start(path(""), broker.port)) << responder.log();
    LabClient client(outbox, settings(broker.port));
    std::string error;
    ASSERT_TRUE(client.start(&error)) << error;

    std::vector<std::string> ids = add(300);
    ASSERT_TRUE(waitFor([&] { return responder.ids().size() >= 50; }, kLong)) << responder.log();
    broker.kill();
    const auto more = add(300);
    ids.insert(ids.end(), more.begin(), more.end());
    ASSERT_TRUE(waitFor([&] { return client.state() != LinkState::Online; }, kLong));
    EXPECT_EQ(outbox.length() + client.acked(), 600) << "kept until acked, never on PUBACK";
    ASSERT_TRUE(broker.start()) << broker.log();
    EXPECT_TRUE(drained(responder, ids))
        << "outbox " << outbox.length() << ", " << client.stateText() << "\n"
        << responder.log();
}

// zta-bus poll --lab on simulated analyzers, killed while nobody acks, and started again.
TEST_F(LabBroker, APublisherKilledSendsTheRestInOrderWhenItComesBack) {
    zta::nettest::SimLine sim;
    ASSERT_EQ(sim.open({zta::nettest::analyzer(1), zta::nettest::analyzer(2)}), "");
    Broker broker(path(""));
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::string busOutbox = path("bus-outbox.sqlite");
    const std::vector<std::string> args{
        ZTA_BUS_PROGRAM, "poll",         "--port",
        sim.path(),      "--address",    "1,2",
        "--fast",        "--lab",        "mqtt://127.0.0.1:" + std::to_string(broker.port),
        "--lab-site",    "lab",          "--lab-station",
        "bench-1",       "--lab-outbox", busOutbox};
    Child bus;
    ASSERT_TRUE(bus.start(args, path("bus.log")));
    Outbox reader;
    ASSERT_TRUE(
        waitFor([&] { return reader.open(QString::fromStdString(busOutbox), nullptr); }, kLong));
    // Its length as the file has it (length() is the owner's count).
    ASSERT_TRUE(waitFor([&] { return reader.nextBatch(0, 30).size() >= 30; }, kLong))
        << readFile(path("bus.log"));
    bus.stop(SIGKILL);
    std::vector<std::string> waiting;
    for (const OutboxMessage& m : reader.nextBatch(0, 1000000)) waiting.push_back(m.id);
    ASSERT_GE(waiting.size(), 30u);

    Responder responder;
    ASSERT_TRUE(responder.start(path(""), broker.port)) << responder.log();
    ASSERT_TRUE(bus.start(args, path("bus.log")));
    ASSERT_TRUE(waitFor([&] { return responder.sawAll(waiting); }, kLong))
        << readFile(path("bus.log"));
    // In the outbox's order: each one's first arrival after the one before it.
    const auto seen = responder.ids();
    std::size_t last = 0;
    for (const std::string& id : waiting) {
        const auto at = std::size_t(std::find(seen.begin(), seen.end(), id) - seen.begin());
        EXPECT_GE(at, last) << id;
        last = at;
    }
    bus.stop(SIGTERM);
    EXPECT_NE(readFile(path("bus.log")).find("отключено"), std::string::npos);
    const std::string presence = path("presence.txt");
    ASSERT_TRUE(run("mosquitto_sub -p " + std::to_string(broker.port) +
                    " -t zta/lab/bench-1/presence -C 1 -W 20 > " + presence));
    EXPECT_NE(readFile(presence).find("\"state\":\"offline\""), std::string::npos)
        << readFile(presence);
}

TEST_F(LabBroker, ARefusedPasswordKeepsTheOutboxUntilItIsRight) {
    const std::string passwords = path("passwords");
    ASSERT_TRUE(run("mosquitto_passwd -c -b " + passwords + " bench right-one >/dev/null 2>&1"));
    Broker broker(path(""));
    ASSERT_TRUE(broker.start("allow_anonymous false\npassword_file " + passwords + "\n"))
        << broker.log();
    Responder responder;
    ASSERT_TRUE(responder.start(path(""), broker.port, "bench", "right-one")) << responder.log();
    const auto ids = add(40);

    ClientSettings wrong = settings(broker.port);
    wrong.user = "bench";
    wrong.password = "wrong-one";
    {
        LabClient client(outbox, wrong);
        std::string error;
        ASSERT_TRUE(client.start(&error)) << error;
        ASSERT_TRUE(waitFor([&] { return client.state() == LinkState::Refused; }, kLong))
            << client.stateText();
        EXPECT_NE(client.stateText().find("пароль"), std::string::npos) << client.stateText();
        EXPECT_EQ(client.stateText().find("wrong-one"), std::string::npos);
    }
    EXPECT_EQ(outbox.length(), 40);

    ClientSettings right = wrong;
    right.password = "right-one";
    LabClient client(outbox, right);
    std::string error;
    ASSERT_TRUE(client.start(&error)) << error;
    EXPECT_TRUE(drained(responder, ids)) << client.stateText();
}

TEST_F(LabBroker, TlsWithTheLabsOwnCertificateAuthority) {
    const std::string d = path("");
    ASSERT_TRUE(makeCertificates(d));
    Broker broker(d);
    const int tlsPort = freePort();
    ASSERT_TRUE(broker.start(tlsListener(d, tlsPort))) << broker.log();
    ASSERT_TRUE(waitFor([&] { return listening(tlsPort); }, kLong));
    Responder responder;
    ASSERT_TRUE(responder.start(d, broker.port)) << responder.log();
    const auto ids = add(30);

    ClientSettings tls = settings(tlsPort);
    tls.broker.tls = true;
    tls.caFile = d + "/other.pem";
    {
        LabClient stranger(outbox, tls);
        std::string error;
        ASSERT_TRUE(stranger.start(&error)) << error;
        ASSERT_TRUE(waitFor(
            [&] { return !stranger.stateText().empty() && stranger.state() == LinkState::Offline; },
            kLong));
        EXPECT_NE(stranger.state(), LinkState::Online);
    }
    EXPECT_EQ(outbox.length(), 30);

    tls.caFile = d + "/ca.pem";
    LabClient client(outbox, tls);
    std::string error;
    ASSERT_TRUE(client.start(&error)) << error;
    EXPECT_TRUE(drained(responder, ids)) << client.stateText() << "\n" << broker.log();
}

// The station's own way in: its options (as the command line, the dialog and the saved bench
// give them) to a session of outbox, link and client on its core.
class StationSession : public LabBroker {
  protected:
    LabOptions options(const std::string& url) const {
        LabOptions o;
        o.url = url;
        o.site = "lab";
        o.station = "bench-1";
        o.outbox = path("station-outbox.sqlite");
        return o;
    }
    bool start(const LabOptions& o) {
        std::string error;
        const auto setup = labSetup(o, &error);
        EXPECT_TRUE(setup) << error;
        if (!setup) return false;
        EXPECT_TRUE(session.start(*setup, &error)) << error;
        return session.running();
    }
    // Audit lines of the station through its link; the number added.
    int audit(int n) {
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(session.link()->audit(-1, std::nullopt, "событие " + std::to_string(i)))
                << session.link()->lastError();
        return n;
    }
    // Every message the responder saw, each once, and the outbox empty.
    void expectEachOnce(const Responder& responder, std::size_t n) {
        ASSERT_TRUE(waitFor(
            [&] { return session.outbox()->length() == 0 && responder.ids().size() >= n; }, kLong))
            << session.client()->stateText() << ", outbox " << session.outbox()->length() << "\n"
            << responder.log();
        const auto ids = responder.ids();
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), n);
        EXPECT_EQ(ids.size(), n) << "sent again though acked";
        EXPECT_EQ(session.client()->acked(), std::int64_t(n));
    }

    zta::QueueOfEvents queue;
    zta::BenchCore core{queue};
    LabSession session{core};
};

TEST_F(StationSession, OverTlsWithTheLabsCaAProtocolOfAMebibyteArrives) {
    const std::string d = path("");
    ASSERT_TRUE(makeCertificates(d));
    Broker broker(d);
    const int tlsPort = freePort();
    ASSERT_TRUE(broker.start(tlsListener(d, tlsPort))) << broker.log();
    ASSERT_TRUE(waitFor([&] { return listening(tlsPort); }, kLong));
    Responder responder;
    ASSERT_TRUE(responder.start(d, broker.port)) << responder.log();

    LabOptions o = options("mqtts://127.0.0.1:" + std::to_string(tlsPort));
    std::string error;
    EXPECT_FALSE(labSetup(o, &error)) << "mqtts:// without a CA";
    EXPECT_NE(error.find("--lab-ca"), std::string::npos) << error;
    o.ca = d + "/ca.pem";
    ASSERT_TRUE(start(o));
    const int lines = audit(20);
    zta::verify::BatchSetup setup;
    setup.method = zta::verify::defaultMethod("МП", 1, 100, zta::verify::Unit::Lel);
    zta::verify::BatchOutcome outcome;
    outcome.procedure = 1;
    zta::verify::AnalyzerInfo info;
    info.factoryNumber = 40001;
    info.gasCode = 1;
    info.networkNumber = 3;
    outcome.analyzers.push_back(
        {info, {true, {}}, "bench-1-2026-1", "", QByteArray(1 << 20, 'p'), {}, {}});
    EXPECT_EQ(session.link()->verificationFinished(outcome, setup), 0);
    expectEachOnce(responder, std::size_t(lines + 1));
    const std::string seen = readFile(path("ids.txt"));
    EXPECT_NE(seen.find(" verification zta/lab/bench-1/_/verification"), std::string::npos) << seen;
    EXPECT_NE(session.client()->stateText().find("на связи"), std::string::npos);
}

TEST_F(StationSession, ARefusedPasswordFileKeepsTheOutboxAndTheRightOneSendsEachOnce) {
    const std::string passwords = path("passwords");
    ASSERT_TRUE(run("mosquitto_passwd -c -b " + passwords + " bench right-one >/dev/null 2>&1"));
    Broker broker(path(""));
    ASSERT_TRUE(broker.start("allow_anonymous false\npassword_file " + passwords + "\n"))
        << broker.log();
    Responder responder;
    ASSERT_TRUE(responder.start(path(""), broker.port, "bench", "right-one")) << responder.log();

    const std::string secret = path("lab-password");
    std::ofstream(secret) << "wrong-one\n";
    ::chmod(secret.c_str(), 0644);
    LabOptions o = options("mqtt://127.0.0.1:" + std::to_string(broker.port));
    o.user = "bench";
    o.passwordFile = secret;
    std::string error;
    OptionsFault fault = OptionsFault::None;
    EXPECT_FALSE(labSetup(o, &error, &fault)) << "a password others may read";
    EXPECT_EQ(fault, OptionsFault::Environment);
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    EXPECT_EQ(error.find("wrong-one"), std::string::npos) << error;

    ::chmod(secret.c_str(), 0600);
    ASSERT_TRUE(start(o));
    const int lines = audit(25);
    ASSERT_TRUE(waitFor([&] { return session.client()->state() == LinkState::Refused; }, kLong))
        << session.client()->stateText();
    const std::string said = session.client()->stateText();
    EXPECT_NE(said.find("пароль"), std::string::npos) << said;
    EXPECT_EQ(said.find("wrong-one"), std::string::npos) << said;
    EXPECT_EQ(session.stop(), lines) << "every message waits for the right password";
    EXPECT_TRUE(responder.ids().empty());

    std::ofstream(secret, std::ios::trunc) << "right-one\n";
    ASSERT_TRUE(start(o));
    expectEachOnce(responder, std::size_t(lines));
}

}  // namespace
