// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/measure.h"

#include <algorithm>
#include <cmath>

namespace zta::verify {

bool settledAt(const std::vector<Sample>& samples, double since, double now, double rangeLel,
               const SettleRule& rule, double stepLel) {
    const double from = now - rule.seconds;
    if (from < since) return false;
    bool covered = false;
    double lo = INFINITY, hi = -INFINITY;
    // A flicker goes both ways; a reading still creeping towards its value only one, and taking
    // it as settled would cut the step short and t0.9 with it.
    bool rose = false, fell = false;
    std::optional<double> previous;
    for (const Sample& s : samples) {
        if (s.t < since || s.t > now) continue;
        if (s.t <= from) {
            // The newest sample at or before the window's start stands for its beginning.
            covered = true;
            lo = hi = s.lel;
            rose = fell = false;
            previous = s.lel;
            continue;
        }
        lo = std::min(lo, s.lel);
        hi = std::max(hi, s.lel);
        if (previous) {
            rose = rose || s.lel > *previous;
            fell = fell || s.lel < *previous;
        }
        previous = s.lel;
    }
    if (!covered) return false;
    const double band = rule.bandPercent * rangeLel / 100.0;
    return hi - lo < band || (hi - lo < 2.0 * stepLel && rose && fell);
}

std::optional<ResponseTime> responseTime(const std::vector<Sample>& samples, double appliedAt,
                                         double startLel, double settledLel, double stepLel) {
    const double step = settledLel - startLel;
    if (!(std::fabs(step) > 0)) return std::nullopt;
    const double target = startLel + 0.9 * step;
    auto reached = [&](double lel) { return step > 0 ? lel >= target : lel <= target; };
    const Sample* before = nullptr;
    for (const Sample& s : samples) {
        if (s.t < appliedAt) {
            before = &s;
            continue;
        }
        if (reached(s.lel)) {
            ResponseTime r;
            double t = s.t;
            if (before && !reached(before->lel) && s.lel != before->lel) {
                const double gap = s.t - before->t;
                t = before->t + (target - before->lel) / (s.lel - before->lel) * gap;
                r.sampleGap = gap;
                r.stepShare = std::min(gap, stepLel / std::fabs(s.lel - before->lel) * gap);
            }
            r.seconds = std::max(0.0, t - appliedAt);
            return r;
        }
        before = &s;
    }
    return std::nullopt;
}

std::optional<RelayTrip> relayTrip(const std::vector<Sample>& samples, double appliedAt,
                                   int relay) {
    const Sample* lastOff = nullptr;
    for (const Sample& s : samples) {
        const bool on = relay == 1 ? s.relay1 : s.relay2;
        if (s.t >= appliedAt && on && lastOff) return RelayTrip{lastOff->lel, s.lel};
        lastOff = on ? nullptr : &s;
    }
    return std::nullopt;
}

TripJudgement judgeTrip(double offLel, double onLel, double threshold, double tolerance) {
    constexpr double kSlack = 1e-9;
    const double lo = std::min(offLel, onLel), hi = std::max(offLel, onLel);
    if (hi < threshold - tolerance - kSlack || lo > threshold + tolerance + kSlack)
        return TripJudgement::Outside;
    if (hi - lo > 2 * tolerance + kSlack) return TripJudgement::TooCoarse;
    return TripJudgement::Within;
}

PointError pointError(double averageLel, double certifiedLel, const ErrorLimit& limit,
                      Unit analyzerUnit, int gasCode, double guardLel) {
    PointError e;
    e.errorLel = averageLel - certifiedLel;
    e.errorUnit = fromLel(averageLel, analyzerUnit, gasCode).value_or(NAN) -
                  fromLel(certifiedLel, analyzerUnit, gasCode).value_or(NAN);
    e.limitLel = limitLel(limit, certifiedLel);
    // The limit itself passes; a reading typed with two decimals is no closer than this.
    e.pass = std::fabs(e.errorLel) + std::fabs(guardLel) <= e.limitLel + 1e-9;
    return e;
}

}  // namespace zta::verify
