// SPDX-License-Identifier: GPL-3.0-or-later
// zta-lab's settings file: what it takes, and the line it names when it does not.
#include "labd/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace zta::labd;

class ConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zta-lab-config-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text, int mode = 0644) {
        const std::string path = (dir / name).string();
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::filesystem::path dir;
};

TEST_F(ConfigFile, TheKeysItTakes) {
    Config c;
    std::string error;
    const auto path = write("ok.conf",
                            "# the lab\n"
                            "database = host=db dbname=zta_lab user=zta_ingest\n"
                            "\n"
                            "broker = mqtts://broker.lab:9883\n"
                            "ca_file = /etc/zta-lab/ca.pem\n"
                            "user = ingest\n"
                            "client_id = zta-lab-2\n"
                            "group = lab-a\n"
                            "batch = 500\n"
                            "batch_ms = 250\n");
    ASSERT_TRUE(readConfig(path, c, error)) << error;
    EXPECT_EQ(c.database, "host=db dbname=zta_lab user=zta_ingest");
    EXPECT_EQ(c.brokerHost, "broker.lab");
    EXPECT_EQ(c.brokerPort, 9883);
    EXPECT_TRUE(c.tls);
    EXPECT_EQ(c.caFile, "/etc/zta-lab/ca.pem");
    EXPECT_EQ(c.user, "ingest");
    EXPECT_EQ(c.clientId, "zta-lab-2");
    EXPECT_EQ(c.group, "lab-a");
    EXPECT_EQ(c.batchMessages, 500);
    EXPECT_EQ(c.batchMs, 250);
    EXPECT_FALSE(c.password);
}

TEST_F(ConfigFile, ABadLineIsNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {"database\n", ":1: ждётся ключ = значение"},
        {"# c\ncolour = red\n", ":2: неизвестный ключ colour"},
        {"broker = http://x\n", "mqtt://"},
        {"broker = mqtt://x:0\n", "порт"},
        {"broker = mqtt://:1883\n", "нет имени хоста"},
        {"group = a/b\n", "группа"},
        {"group = \n", "группа"},
        {"client_id =\n", "client_id"},
        {"batch = 0\n", "batch"},
        {"batch = many\n", "batch"},
        {"batch_ms = 99999999999\n", "batch_ms"},
    };
    for (const auto& [text, expected] : cases) {
        Config c;
        std::string error;
        EXPECT_FALSE(readConfig(write("bad.conf", text), c, error)) << text;
        EXPECT_NE(error.find(expected), std::string::npos) << text << " -> " << error;
    }
    Config c;
    std::string error;
    EXPECT_FALSE(readConfig((dir / "missing.conf").string(), c, error));
    EXPECT_NE(error.find("missing.conf"), std::string::npos) << error;
}

TEST_F(ConfigFile, ThePasswordFileMustBeTheOwnersAlone) {
    const auto open = write("password", "s3cret\n", 0644);
    const auto conf = write("p.conf", "password_file = " + open + "\n");
    Config c;
    std::string error;
    EXPECT_FALSE(readConfig(conf, c, error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    ::chmod(open.c_str(), 0600);
    ASSERT_TRUE(readConfig(conf, c, error)) << error;
    EXPECT_EQ(c.password, "s3cret");

    // A bare name is one of the service's credentials.
    write("broker-password", "from-systemd\n", 0400);
    ::setenv("CREDENTIALS_DIRECTORY", dir.c_str(), 1);
    Config d;
    ASSERT_TRUE(readConfig(write("q.conf", "password_file = broker-password\n"), d, error))
        << error;
    ::unsetenv("CREDENTIALS_DIRECTORY");
    EXPECT_EQ(d.password, "from-systemd");
}

}  // namespace
