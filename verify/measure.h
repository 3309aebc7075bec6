// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The arithmetic of one point: when a reading has settled, the response time from the samples
// of a rise, where a relay switched, and the error against the certified value.

#include <optional>
#include <vector>

#include "verify/models.h"

namespace zta::verify {

struct Sample {
    double t = 0.0;    // steady seconds
    double lel = 0.0;  // the analyzer's concentration, %НКПР
    bool relay1 = false;
    bool relay2 = false;
};

// Settled at `now`: the samples since `now - rule.seconds` moved less than `rule.bandPercent` %
// of `rangeLel`, or less than two display steps `stepLel` where that is wider (a last digit
// that flickers between two neighbours, up and down, is settled; one still creeping one way is
// not), and the samples (those after `since`) reach back over that whole window.
bool settledAt(const std::vector<Sample>& samples, double since, double now, double rangeLel,
               const SettleRule& rule, double stepLel = 0.0);

struct ResponseTime {
    double seconds = 0.0;
    // How finely it was resolved: the time between the two samples around the 90 % crossing
    // (0 when a sample fell on it), and the share of it one display step stands for.
    double sampleGap = 0.0;
    double stepShare = 0.0;
};
// Seconds from `appliedAt` until the reading first reached 90 % of the step from `startLel` to
// `settledLel`, interpolated between the two samples around that crossing. Nothing when the
// step is empty or the samples never cross.
std::optional<ResponseTime> responseTime(const std::vector<Sample>& samples, double appliedAt,
                                         double startLel, double settledLel, double stepLel = 1.0);

// Where a relay switched on: between the last reading with it off and the first with it on
// (taken after `appliedAt`); the relay switched somewhere in that interval.
struct RelayTrip {
    double off = 0.0;
    double on = 0.0;
};
std::optional<RelayTrip> relayTrip(const std::vector<Sample>& samples, double appliedAt, int relay);

enum class TripJudgement {
    Within,     // the interval meets threshold +- tolerance
    Outside,    // the whole interval lies outside it
    TooCoarse,  // wider than the tolerance band and meets it: the sampling cannot tell
};
TripJudgement judgeTrip(double offLel, double onLel, double threshold, double tolerance);

struct PointError {
    double errorLel = 0.0;
    double errorUnit = 0.0;  // in the analyzer's unit
    double limitLel = 0.0;
    bool pass = false;
};
// `guardLel`: the expanded uncertainty the decision rule adds to the error (0: simple acceptance).
PointError pointError(double averageLel, double certifiedLel, const ErrorLimit& limit,
                      Unit analyzerUnit, int gasCode, double guardLel = 0.0);

}  // namespace zta::verify
