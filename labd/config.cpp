// SPDX-License-Identifier: GPL-3.0-or-later
#include "labd/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zta::labd {
namespace {

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool positive(const std::string& text, int max, int& out) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::stoi(text);
    return out >= 1 && out <= max;
}

}  // namespace

bool parseBroker(const std::string& url, Config& c, std::string& error) {
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
        c.tls = false;
        c.brokerPort = 1883;
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        c.tls = true;
        c.brokerPort = 8883;
    } else {
        error = "адрес брокера " + url + ": нужен mqtt://ХОСТ[:ПОРТ] или mqtts://ХОСТ[:ПОРТ]";
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    const auto colon = rest.rfind(':');
    std::string host = rest;
    if (colon != std::string::npos && rest.find(']') == std::string::npos) {
        host = rest.substr(0, colon);
        if (!positive(rest.substr(colon + 1), 65535, c.brokerPort)) {
            error = "адрес брокера " + url + ": порт не число 1..65535";
            return false;
        }
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find_first_of("/@? ") != std::string::npos) {
        error = "адрес брокера " + url + ": нет имени хоста";
        return false;
    }
    c.brokerHost = host;
    return true;
}

bool readPasswordFile(const std::string& path, std::string& password, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "файл пароля " + path + ": " + std::strerror(errno);
        return false;
    }
    if (st.st_mode & 077) {
        error =
            "файл пароля " + path + " доступен не только владельцу: выполните chmod 600 " + path;
        return false;
    }
    std::ifstream in(path);
    if (!in || !std::getline(in, password)) {
        error = "файл пароля " + path + " пуст или не читается";
        return false;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

bool readConfig(const std::string& path, Config& c, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "файл настроек " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        auto bad = [&](const std::string& why) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        };
        if (eq == std::string::npos) return bad("ждётся ключ = значение");
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key == "database") {
            c.database = value;
        } else if (key == "broker") {
            std::string why;
            if (!parseBroker(value, c, why)) return bad(why);
        } else if (key == "ca_file") {
            c.caFile = value;
        } else if (key == "user") {
            c.user = value;
        } else if (key == "password_file") {
            c.passwordFile = value;
        } else if (key == "client_id") {
            if (value.empty()) return bad("пустой client_id");
            c.clientId = value;
        } else if (key == "group") {
            if (value.empty() || value.find_first_of("/+#") != std::string::npos)
                return bad("группа: непустое имя без / + #");
            c.group = value;
        } else if (key == "batch") {
            if (!positive(value, 100000, c.batchMessages)) return bad("batch: число 1..100000");
        } else if (key == "batch_ms") {
            if (!positive(value, 10000, c.batchMs)) return bad("batch_ms: число 1..10000");
        } else {
            return bad("неизвестный ключ " + key);
        }
    }
    if (!c.passwordFile.empty()) {
        // A bare name is one of the systemd service's credentials.
        const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
        if (c.passwordFile.front() != '/' && credentials)
            c.passwordFile = std::string(credentials) + "/" + c.passwordFile;
        std::string password;
        if (!readPasswordFile(c.passwordFile, password, error)) return false;
        c.password = password;
    }
    return true;
}

}  // namespace zta::labd
