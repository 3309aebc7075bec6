// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace zta::labd {

struct Config {
    std::string database = "dbname=zta_lab";  // libpq conninfo
    std::string brokerHost = "127.0.0.1";
    int brokerPort = 1883;
    bool tls = false;
    std::string caFile;
    std::string user;
    std::string passwordFile;
    std::optional<std::string> password;
    std::string clientId = "zta-lab";
    std::string group = "zta-lab";  // the shared subscription's group
    int batchMessages = 2000;
    int batchMs = 100;
};

// key = value lines, # comments. False with a message naming the file and the line.
bool readConfig(const std::string& path, Config& config, std::string& error);
bool parseBroker(const std::string& url, Config& config, std::string& error);
// The first line of a file only its owner may read.
bool readPasswordFile(const std::string& path, std::string& password, std::string& error);

}  // namespace zta::labd
