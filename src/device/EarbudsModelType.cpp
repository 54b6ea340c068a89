/*
 * Maps the earbuds' model between its raw value, the lookup's headset_type code and the names used
 * for images and logs; every lookup walks kAllEarbudsModelTypes, so a case is found by these
 * lookups only once it is listed there.
 */
#include "device/EarbudsModelType.h"

std::optional<EarbudsModelType> earbudsModelTypeFromRawValue(int64_t raw)
{
    for (const auto type : kAllEarbudsModelTypes) {
        if (rawValue(type) == raw)
            return type;
    }
    return std::nullopt;
}

EarbudsModelType earbudsModelTypeFromHeadsetType(const std::string& headsetType)
{
    if (headsetType.empty())
        return EarbudsModelType::other;
    // The code is rebuilt for each case and compared whole: "W63" gives vanta, while "W61" or
    // "w63" match nothing and fall through to other.
    for (const auto type : kAllEarbudsModelTypes) {
        if (headsetTypeCode(type) == headsetType)
            return type;
    }
    return EarbudsModelType::other;
}

std::string headsetTypeCode(EarbudsModelType type)
{
    return "W6" + std::to_string(rawValue(type));
}

std::string connectImage(EarbudsModelType type)
{
    switch (type) {
    case EarbudsModelType::mirel:
        return "dongle_connect_mirel";
    case EarbudsModelType::vanta:
        return "dongle_connect_vanta_black";
    case EarbudsModelType::orsa:
        return "dongle_connect_orsa";
    case EarbudsModelType::other:
        break;
    }
    return "dongle_connect_other";
}

std::string caseName(EarbudsModelType type)
{
    switch (type) {
    case EarbudsModelType::mirel:
        return "mirel";
    case EarbudsModelType::vanta:
        return "vanta";
    case EarbudsModelType::orsa:
        return "orsa";
    case EarbudsModelType::other:
        break;
    }
    return "other";
}
