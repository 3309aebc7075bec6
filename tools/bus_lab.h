// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What zta-bus's commands with --lab tell on standard error (the build with the lab link).

#include <QString>
#include <cstdint>
#include <string>

#include "lablink/lab_client.h"

namespace zta::bus {

// The lab link's state as it changes, on the client's thread.
void printLabState(lab::LinkState state, const std::string& text);
// "N messages <what> <path>" when any are there.
void reportOutbox(std::int64_t length, const char* what, const QString& path);

}  // namespace zta::bus
