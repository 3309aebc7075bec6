// SPDX-License-Identifier: GPL-3.0-or-later
#include "lablink/verification_message.h"

#include <Qt>

#include "verify/models.h"
#include "verify/plan.h"

namespace zta::lab {
namespace {

namespace v = zta::verify;

const char* statusKey(v::PointStatus status) {
    switch (status) {
        case v::PointStatus::Done:
            return "measured";
        case v::PointStatus::NoContact:
            return "no-contact";
        case v::PointStatus::NotSettled:
            return "not-settled";
        case v::PointStatus::WrongGas:
            return "wrong-gas";
    }
    return "measured";
}

Json measurement(const v::PointResult* r) {
    if (!r) return nullptr;
    const bool done = r->status == v::PointStatus::Done;
    return {{"status", statusKey(r->status)},
            {"reading", done ? Json(r->averageLel) : Json(nullptr)},
            {"error", done ? Json(r->error.errorLel) : Json(nullptr)},
            {"conforms", done ? Json(r->error.pass) : Json(nullptr)}};
}

Json optionalNumber(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json verificationBody(const verify::BatchOutcome& outcome, const verify::BatchOutcome::Analyzer& a,
                      const verify::BatchSetup& setup) {
    Json body;
    body["schema"] = kVerificationSchema;
    body["analyzer"] = analyzerJson(
        a.info.factoryNumber > 0 ? std::optional<long long>(a.info.factoryNumber) : std::nullopt,
        a.info.networkNumber);
    body["procedure"] = outcome.procedure;
    body["protocol"] = a.number.toStdString();
    body["verdict"] = a.verdict.pass ? "годен" : "не годен";
    body["failed"] = a.verdict.failed;
    body["stopped"] = outcome.stopped;
    body["method"] = {{"name", setup.method.name}, {"version", setup.method.version}};
    body["operator"] = setup.conditions.operatorName.toStdString();
    body["gas"] = a.info.gasCode;
    body["resolution"] = v::resolutionText(a.info);
    body["decision"] = v::decisionKey(setup.method.decision);
    body["adjusted"] = a.verdict.adjusted;
    body["outOfToleranceAsFound"] = a.verdict.outOfToleranceAsFound;
    body["dueDate"] =
        a.due.isValid() ? Json(a.due.toString(Qt::ISODate).toStdString()) : Json(nullptr);
    // The journal's head as the protocol was sealed: the lab's copy anchors the chain too.
    body["chainHash"] = a.chainHash.isEmpty() ? Json(nullptr) : Json(a.chainHash.toStdString());
    Json points = Json::array();
    for (std::size_t p = 0; p < setup.method.points.size(); ++p) {
        const v::PointResult* before = nullptr;
        const v::PointResult* after = nullptr;
        for (const v::PointResult& r : a.results)
            if (r.point == int(p)) (r.afterAdjustment ? after : before) = &r;
        const v::PointResult* any = after ? after : before;
        points.push_back(
            {{"point", p + 1},
             {"certified", any ? Json(any->certifiedLel) : Json(nullptr)},
             {"limit", any && any->status == v::PointStatus::Done ? Json(any->error.limitLel)
                                                                  : Json(nullptr)},
             {"adjustment",
              after ? Json(v::adjustmentKey(setup.method.points[p].adjustment)) : Json(nullptr)},
             {"asFound", measurement(before)},
             {"asLeft", measurement(any)}});
    }
    body["points"] = points;
    body["t90"] = nullptr;
    Json relays = Json::array();
    for (const v::PointResult& r : a.results) {
        if (r.afterAdjustment) continue;
        if (r.point == setup.method.t90Point && r.t90)
            body["t90"] = {{"seconds", *r.t90},
                           {"limit", setup.method.t90LimitS},
                           {"sampleGap", r.t90SampleGap},
                           {"stepShare", r.t90StepShare}};
    }
    for (int relay = 1; relay <= 2; ++relay) {
        const int threshold = relay == 1 ? a.info.threshold1 : a.info.threshold2;
        if (threshold <= 0 || !setup.method.checkThresholds) continue;
        std::optional<double> off, on;
        for (const v::PointResult& r : a.results)
            if (!r.afterAdjustment && !on && (relay == 1 ? r.relay1Trip : r.relay2Trip)) {
                on = relay == 1 ? r.relay1Trip : r.relay2Trip;
                off = relay == 1 ? r.relay1Off : r.relay2Off;
            }
        relays.push_back({{"relay", relay},
                          {"threshold", threshold},
                          {"tolerance", setup.method.thresholdToleranceLel},
                          {"off", optionalNumber(off)},
                          {"on", optionalNumber(on)}});
    }
    body["relays"] = relays;
    body["pdf"] = a.pdf.toBase64().toStdString();
    return body;
}

}  // namespace zta::lab
