// SPDX-License-Identifier: GPL-3.0-or-later
// The plan's fuzzer runs without a QGuiApplication, where the text check draws nothing: it
// needs no embedded font, and so no protocol writer with its resources.
#include <QString>

namespace zta::verify {
QString protocolFontFamily() { return {}; }
}  // namespace zta::verify
