// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The lab link's settings as a person gives them (command line, dialog, saved bench), shared
// by the station and zta-bus. No library behind it: a build without the lab link still reads
// and keeps them, and says it cannot use them.

#include <string>
#include <string_view>

namespace zta::lab {

struct LabOptions {
    std::string url;  // mqtt://HOST[:PORT] or mqtts://...; empty: no lab
    std::string ca;   // the CA file for mqtts://
    std::string site;
    std::string station;  // empty: the verification settings' station name, else the host name
    std::string user;
    std::string passwordFile;  // empty: ZTA_LAB_PASSWORD, if set
    std::string outbox;        // empty: the user's data folder
    bool empty() const {
        return url.empty() && ca.empty() && site.empty() && station.empty() && user.empty() &&
               passwordFile.empty() && outbox.empty();
    }
    friend bool operator==(const LabOptions&, const LabOptions&) = default;
};

struct LabOptionSpec {
    const char* name;  // without the leading dashes
    const char* valueName;
    const char* help;
    std::string LabOptions::*field;
};

inline constexpr LabOptionSpec kLabOptions[] = {
    {"lab", "mqtt[s]://HOST[:PORT]", "Publish to the lab's broker.", &LabOptions::url},
    {"lab-ca", "CA.pem", "The lab's certificate authority, for mqtts://.", &LabOptions::ca},
    {"lab-site", "NAME", "The lab's site: topics go under zta/NAME/.", &LabOptions::site},
    {"lab-station", "NAME", "This bench's name at the lab (the host name).", &LabOptions::station},
    {"lab-user", "USER", "The broker's user name.", &LabOptions::user},
    {"lab-password-file", "FILE",
     "The broker's password, from a file only its owner may read (else ZTA_LAB_PASSWORD).",
     &LabOptions::passwordFile},
    {"lab-outbox", "FILE",
     "The outbox kept until the lab has stored each message (the user's data folder).",
     &LabOptions::outbox},
};

// The field of "--lab-site" and the like; null for any other argument.
inline std::string LabOptions::*labOptionField(std::string_view argument) {
    if (argument.substr(0, 2) != "--") return nullptr;
    argument.remove_prefix(2);
    for (const LabOptionSpec& o : kLabOptions)
        if (argument == o.name) return o.field;
    return nullptr;
}

}  // namespace zta::lab
