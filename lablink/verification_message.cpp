// SPDX-License-Identifier: GPL-3.0-or-later
#include "lablink/verification_message.h"

namespace zta::lab {

Json verificationBody(const verify::BatchOutcome& outcome, const verify::BatchOutcome::Analyzer& a,
                      const verify::BatchSetup& setup) {
    Json body;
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
    body["pdf"] = a.pdf.toBase64().toStdString();
    return body;
}

}  // namespace zta::lab
