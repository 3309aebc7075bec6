// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/measure.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zta::verify {
namespace {

std::vector<Sample> series(std::initializer_list<std::pair<double, double>> points) {
    std::vector<Sample> s;
    for (auto [t, lel] : points) s.push_back({t, lel, false, false});
    return s;
}

TEST(Settling, ChangeBelowTheBandOverTheWholeWindow) {
    const SettleRule rule{1.0, 10.0};  // 1 %НКПР of a 100 %НКПР range over 10 s
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        double since, now;
        bool settled;
    } cases[] = {
        {"flat over 10 s", series({{0, 50}, {5, 50.4}, {10, 50.2}}), 0, 10, true},
        {"window not covered yet", series({{1, 50}, {5, 50}, {10, 50}}), 1, 10, false},
        {"gas applied too recently", series({{0, 50}, {5, 50}, {10, 50}}), 2, 10, false},
        {"moved 1 %НКПР exactly", series({{0, 50}, {5, 51}, {10, 50.5}}), 0, 10, false},
        {"old rise outside the window", series({{0, 10}, {4, 49.9}, {8, 50}, {16, 50.3}}), 0, 16,
         true},
        {"rise inside the window", series({{0, 10}, {8, 45}, {16, 50}}), 0, 16, false},
        {"sample at the window start stands for it", series({{0, 30}, {6, 50}, {16, 50.5}}), 0, 16,
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settledAt(c.samples, c.since, c.now, 100.0, rule), c.settled) << c.what;
}

// Whole-number readings of a 100 %НКПР range: the 1 % band is one display step, so a good
// analyzer whose last digit flickers must still settle, and a drift or a step must not.
TEST(Settling, AllowsForTheDisplayStep) {
    const SettleRule rule{1.0, 30.0};
    auto every = [](double from, double to, std::initializer_list<double> cycle) {
        std::vector<Sample> s;
        auto it = cycle.begin();
        for (double t = from; t <= to; t += 2.0) {
            s.push_back({t, *it, false, false});
            if (++it == cycle.end()) it = cycle.begin();
        }
        return s;
    };
    auto drift = [](double from, double to, double start, double perSecond) {
        std::vector<Sample> s;
        for (double t = from; t <= to; t += 2.0)
            s.push_back({t, std::round(start + perSecond * (t - from)), false, false});
        return s;
    };
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        double step;
        bool settled;
    } cases[] = {
        {"flickers between two neighbours", every(0, 40, {50, 51}), 1.0, true},
        {"flickers, rarely", every(0, 40, {50, 50, 50, 51}), 1.0, true},
        {"flicker without the step allowance", every(0, 40, {50, 51}), 0.0, false},
        {"wanders over three values", every(0, 40, {49, 50, 51}), 1.0, false},
        {"drifts 3 %НКПР in 40 s", drift(0, 40, 50, 0.075), 1.0, false},
        // Still creeping up: a slow sensor not yet at its value.
        {"creeps one and a half counts a window", drift(0, 40, 87.0, 0.05), 1.0, false},
        {"one count up, late in the window", drift(0, 40, 87.2, 1.0 / 30), 1.0, false},
        {"steps by 5 inside the window", every(0, 40, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 55}),
         1.0, false},
        {"steady", every(0, 40, {50}), 1.0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settledAt(c.samples, 0, 40, 100.0, rule, c.step), c.settled) << c.what;
    // A wide range: the band (1 % of 1000 = 10) is wider than two steps and rules.
    EXPECT_TRUE(settledAt(every(0, 40, {500, 509}), 0, 40, 1000.0, rule, 1.0));
}

TEST(ResponseTime, NinetyPercentOfTheStepInterpolated) {
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        double applied, start, settled;
        std::optional<double> t90;
    } cases[] = {
        // 90 % of 0 -> 50 is 45, crossed between 12 s (40) and 14 s (50): 13 s
        {"rise", series({{0, 0}, {12, 40}, {14, 50}, {20, 50}}), 0, 0, 50, 13.0},
        {"applied later", series({{-1, 0}, {10, 0}, {22, 40}, {24, 50}}), 10, 0, 50, 13.0},
        {"exact hit", series({{0, 0}, {5, 45}, {9, 50}}), 0, 0, 50, 5.0},
        // 90 % of 90 -> 0 is 9, crossed between 4 s (18) and 6 s (0): 5 s
        {"fall", series({{0, 90}, {4, 18}, {6, 0}}), 0, 90, 0, 5.0},
        {"step from 50 to 90", series({{0, 50}, {10, 80}, {20, 90}}), 0, 50, 90, 16.0},
        {"already there at the first sample", series({{0, 50}, {3, 50}}), 0, 0, 50, 0.0},
        {"no step", series({{0, 50}, {3, 50}}), 0, 50, 50, std::nullopt},
        {"never crossed", series({{0, 0}, {3, 20}}), 0, 0, 50, std::nullopt},
        // the crossing before the gas was applied is not the response
        {"sample before applied ignored", series({{-5, 0}, {-1, 0}, {2, 50}}), 0, 0, 50, 1.7},
    };
    for (const Case& c : cases) {
        const auto got = responseTime(c.samples, c.applied, c.start, c.settled);
        ASSERT_EQ(got.has_value(), c.t90.has_value()) << c.what;
        if (got) {
            EXPECT_NEAR(got->seconds, *c.t90, 1e-9) << c.what;
        }
    }
    // Its resolution: samples 2 s apart around the crossing, 10 %НКПР between them, so one
    // display step stands for 0.2 s of it.
    const auto rise = responseTime(series({{0, 0}, {12, 40}, {14, 50}}), 0, 0, 50, 1.0);
    ASSERT_TRUE(rise);
    EXPECT_DOUBLE_EQ(rise->sampleGap, 2.0);
    EXPECT_DOUBLE_EQ(rise->stepShare, 0.2);
}

TEST(RelayTrip, BetweenTheLastReadingOffAndTheFirstOn) {
    std::vector<Sample> s = {{0, 0, false, false}, {2, 15, false, false}, {4, 22, true, false},
                             {6, 41, true, false}, {8, 52, true, true},   {10, 50, true, true}};
    ASSERT_TRUE(relayTrip(s, 0, 1));
    EXPECT_EQ(relayTrip(s, 0, 1)->off, 15.0);
    EXPECT_EQ(relayTrip(s, 0, 1)->on, 22.0);
    EXPECT_EQ(relayTrip(s, 0, 2)->off, 41.0);
    EXPECT_EQ(relayTrip(s, 0, 2)->on, 52.0);
    EXPECT_FALSE(relayTrip(s, 5, 1)) << "on before the gas came is no switch in this rise";
    s[0].relay1 = true;
    s[1].relay1 = true;
    EXPECT_FALSE(relayTrip(s, 0, 1)) << "on from the start";
    for (Sample& x : s) x.relay2 = false;
    EXPECT_FALSE(relayTrip(s, 0, 2)) << "a dead relay";
}

TEST(RelayTrip, FailsOnlyWhenTheWholeIntervalIsOutside) {
    struct Case {
        const char* what;
        double off, on;
        TripJudgement judged;
    } cases[] = {
        // threshold 20 +- 5
        {"inside", 18, 21, TripJudgement::Within},
        {"ends at the tolerance", 10, 15, TripJudgement::Within},
        {"straddles the upper edge", 24, 27, TripJudgement::Within},
        {"wholly above", 26, 30, TripJudgement::Outside},
        {"wholly below", 5, 14, TripJudgement::Outside},
        {"coarse sampling across the band", 0, 45, TripJudgement::TooCoarse},
        {"coarse and wholly above", 26, 60, TripJudgement::Outside},
    };
    for (const Case& c : cases) EXPECT_EQ(judgeTrip(c.off, c.on, 20, 5), c.judged) << c.what;
}

TEST(PointErrors, AgainstTheCertifiedValueInBothUnits) {
    struct Case {
        double average, certified;
        ErrorLimit limit;
        Unit unit;
        double errorLel, errorUnit, limitLel;
        bool pass;
    } cases[] = {
        {52.0, 50.0, {}, Unit::Lel, 2.0, 2.0, 5.0, true},
        {55.0, 50.0, {}, Unit::Lel, 5.0, 5.0, 5.0, true},  // the limit itself passes
        {44.9, 50.0, {}, Unit::Lel, -5.1, -5.1, 5.0, false},
        {52.0, 50.0, {}, Unit::VolumePercent, 2.0, 0.088, 5.0, true},  // methane
        {93.0, 90.0, {true, 3.0}, Unit::Lel, 3.0, 3.0, 2.7, false},
        {92.0, 90.0, {true, 3.0}, Unit::Lel, 2.0, 2.0, 2.7, true},
        {-3.0, 0.0, {false, 2.5}, Unit::Lel, -3.0, -3.0, 2.5, false},
    };
    for (const Case& c : cases) {
        const PointError e = pointError(c.average, c.certified, c.limit, c.unit, 1);
        EXPECT_NEAR(e.errorLel, c.errorLel, 1e-9) << c.average;
        EXPECT_NEAR(e.errorUnit, c.errorUnit, 1e-9) << c.average;
        EXPECT_NEAR(e.limitLel, c.limitLel, 1e-9) << c.average;
        EXPECT_EQ(e.pass, c.pass) << c.average;
    }
    // The guard band: an error of 4 passes a limit of 5 with U = 1, not with U = 1.5.
    EXPECT_TRUE(pointError(54.0, 50.0, {}, Unit::Lel, 1, 1.0).pass);
    EXPECT_FALSE(pointError(54.0, 50.0, {}, Unit::Lel, 1, 1.5).pass);
    EXPECT_FALSE(pointError(46.0, 50.0, {}, Unit::Lel, 1, 1.5).pass);
}

}  // namespace
}  // namespace zta::verify
