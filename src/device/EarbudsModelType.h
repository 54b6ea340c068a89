#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The earbuds' model. The raw value chooses the earbud packet header (2 is the long one)
// and is the value sent to the dongle with setHeadsetModelType.
enum class EarbudsModelType : int64_t {
    other = 0,
    mirel = 2,
    vanta = 3,
    orsa = 4,
};

// The cases in declaration order.
inline constexpr std::array<EarbudsModelType, 4> kAllEarbudsModelTypes{
    EarbudsModelType::other, EarbudsModelType::mirel, EarbudsModelType::vanta, EarbudsModelType::orsa};

inline int64_t rawValue(EarbudsModelType type) { return static_cast<int64_t>(type); }
// None for raw value 1, negative values and values above 4.
std::optional<EarbudsModelType> earbudsModelTypeFromRawValue(int64_t raw);
// The lookup's headset_type: "W6" followed by the raw value; anything else is other.
EarbudsModelType earbudsModelTypeFromHeadsetType(const std::string& headsetType);
// "W60", "W62", ...
std::string headsetTypeCode(EarbudsModelType type);
// Name of the model's picture in the image catalogue.
std::string connectImage(EarbudsModelType type);
// The case name, for log lines.
std::string caseName(EarbudsModelType type);
