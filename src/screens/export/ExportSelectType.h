#pragma once

#include <optional>

// What a record export writes; the raw values are the export sheet's radio-button tags.
enum class ExportSelectType : int {
    audioAndText = 1,
    audioOnly = 2,
    textOnly = 3,
};

inline std::optional<ExportSelectType> exportSelectTypeFromRawValue(int rawValue)
{
    if (rawValue < 1 || rawValue > 3)
        return std::nullopt;
    return static_cast<ExportSelectType>(rawValue);
}
