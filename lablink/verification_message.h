// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "lablink/lab_messages.h"
#include "verify/batch_run.h"

namespace zta::lab {

// What a "verification" message says of one analyzer of a finished procedure, beside the
// envelope: its verdict, the protocol's number and the protocol's PDF (base64).
Json verificationBody(const verify::BatchOutcome& outcome,
                      const verify::BatchOutcome::Analyzer& analyzer,
                      const verify::BatchSetup& setup);

}  // namespace zta::lab
