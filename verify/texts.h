// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <string>

namespace zta::verify {

// Why a text typed into a field that the protocols print cannot be taken, naming the field:
// control characters, bidirectional overrides and isolates (they reorder what is printed), and,
// where the program draws (a QGuiApplication), characters the protocols' embedded font lacks.
// Empty when the text can be printed as it is.
QString textProblem(const QString& field, const QString& text);

// A number as the protocols print it: `decimals` places, a decimal point, no "-0".
std::string number(double value, int decimals);

}  // namespace zta::verify
