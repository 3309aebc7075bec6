// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>
#include <variant>

#include "core/reading_columns.h"

namespace zta {

// The readings under their columns' keys, in zta-bus's JSON order (columns of an extended model
// only with one): zta-bus's output and the lab's messages. `Json` is an nlohmann JSON object
// type; the core itself does not depend on the library.
template <class Json>
void addReadingValues(Json& json, const Readings& r, const SlotTexts& texts) {
    for (ReadingColumn column : kJsonReadingColumns) {
        const ReadingColumnInfo& info = readingColumn(column);
        if (info.extendedOnly && !r.extendedModel) continue;
        const ReadingValue value = info.value(r, texts);
        // Hundredths on the wire: 4.4, not the nearest binary fraction's 4.4000000000000004.
        const bool hundredths = column == ReadingColumn::DeviceRange ||
                                column == ReadingColumn::DeviceMidGas ||
                                column == ReadingColumn::DeviceMaxGas;
        if (hundredths)
            json[info.key] = std::round(std::get<double>(value) * 100.0) / 100.0;
        else
            std::visit([&](const auto& v) { json[info.key] = v; }, value);
    }
}

}  // namespace zta
