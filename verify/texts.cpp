// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/texts.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <cmath>
#include <cstdio>
#include <optional>

namespace zta::verify {

// The protocols' embedded family (protocol.cpp).
QString protocolFontFamily();

QString textProblem(const QString& field, const QString& text) {
    const bool drawing = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
                         !protocolFontFamily().isEmpty();
    std::optional<QFontMetrics> font;
    if (drawing) font.emplace(QFont(protocolFontFamily(), 10));
    for (const char32_t c : text.toUcs4()) {
        const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        const QString code = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        if (QChar::category(c) == QChar::Other_Control || bidi || c == 0xFFFD)
            return QStringLiteral("%1: недопустимый знак %2 (%3)")
                .arg(field, code,
                     bidi ? QStringLiteral("меняет направление текста")
                          : QStringLiteral("управляющий знак"));
        if (QChar::category(c) == QChar::Other_Surrogate ||
            QChar::category(c) == QChar::Other_NotAssigned)
            return QStringLiteral("%1: недопустимый знак %2").arg(field, code);
        if (font && !QChar::isSpace(c) && QChar::category(c) != QChar::Other_Format &&
            !font->inFontUcs4(c))
            return QStringLiteral("%1: знака %2 нет в шрифте протоколов").arg(field, code);
    }
    return {};
}

std::string number(double value, int decimals) {
    if (!std::isfinite(value)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
    return s;
}

}  // namespace zta::verify
