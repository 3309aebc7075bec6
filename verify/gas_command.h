// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bench's own gas switch, run for a point instead of the operator's "Газ подан": `sh -c CMD`
// with the point and its cylinder in the environment; exit 0 within the limit means the gas is
// applied. zta-bus verify and the guided window run the same command the same way.

#include <QProcess>
#include <QString>

#include "verify/models.h"

namespace zta::verify {

inline constexpr int kGasCommandLimitMs = 60000;

// Starts CMD for `point` (from 0) with ZTA_POINT (from 1), ZTA_CYLINDER, ZTA_CONCENTRATION and
// ZTA_UNIT set. Its output goes nowhere, its errors to ours.
void startGasCommand(QProcess& process, const QString& command, int point,
                     const Cylinder& cylinder);

// What became of a run that ended or was given up: empty when the gas is applied, else the
// reason in the operator's words.
QString gasCommandFailure(const QProcess& process, int point, bool timedOut);

}  // namespace zta::verify
