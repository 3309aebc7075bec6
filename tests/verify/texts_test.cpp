// SPDX-License-Identifier: GPL-3.0-or-later
// What a protocol prints is refused where it is typed when it could not be printed as typed:
// control characters, direction overrides that reorder a label, glyphs the embedded font lacks.
#include "verify/texts.h"

#include <gtest/gtest.h>

#include "pdf_tools.h"
#include "verify/plan.h"

namespace zta::verify {
namespace {

TEST(TextEntry, WhatCannotBePrintedAsTypedIsRefusedWithTheField) {
    needGui();
    const struct {
        const char* name;
        QString text;
        const char* named;  // nullptr: taken
    } cases[] = {
        {"Cyrillic, digits and signs", QString::fromUtf8("Иванова А. С., 21.5 °C ±2 %НКПР"),
         nullptr},
        {"NUL", QString::fromUtf8("Иван") + QChar(0) + "ов", "U+0000"},
        {"a tab", "a\tb", "U+0009"},
        {"a line break", "a\nb", "U+000A"},
        {"a right-to-left override", QString::fromUtf8("ST\u202E1-"), "U+202E"},
        {"an isolate", QString::fromUtf8("a\u2066b"), "U+2066"},
        {"a glyph the font lacks", QString::fromUtf8("漢"), "U+6F22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString problem = textProblem("Поверитель", c.text);
        if (!c.named) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
            continue;
        }
        EXPECT_TRUE(problem.startsWith("Поверитель: ")) << problem.toStdString();
        EXPECT_TRUE(problem.contains(c.named)) << problem.toStdString();
    }
}

// The plan's texts: the operator with a NUL was taken and then refused by the lab unseen.
TEST(TextEntry, APlanFieldThatCannotBePrintedIsRefused) {
    needGui();
    const QByteArray base = R"({"method": {"name": "M", "version": 1}, "cylinders": [1, 2, 3],
        "analyzers": [1], "operator": "OP", "lab": "LAB",
        "conditions": {"temperature": "T", "pressure": "P", "humidity": "H"}})";
    QString error;
    ASSERT_TRUE(parsePlan(base, &error)) << error.toStdString();
    const struct {
        const char* from;
        const char* to;
        const char* named;
    } cases[] = {
        {"\"OP\"", "\"O\\u0000P\"", "\"operator\""},
        {"\"LAB\"", "\"L\\u202eAB\"", "\"lab\""},
        {"\"T\"", "\"T\\u0007\"", "\"temperature\""},
        {"\"M\"", "\"M\\u2067\"", "\"method\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        QByteArray plan = base;
        plan.replace(c.from, c.to);
        EXPECT_FALSE(parsePlan(plan, &error));
        EXPECT_TRUE(error.contains(c.named)) << error.toStdString();
    }
}

}  // namespace
}  // namespace zta::verify
