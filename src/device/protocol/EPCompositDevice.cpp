/*
 * Implements the composite device's derived answers: which earbuds are present, whether battery
 * and position allow an update, which version to show, and whether a target version is newer. All
 * of these rely on numericCompare for ordering. deviceType finds presence by comparing each
 * earbud's address with the absent text and stores the result. The update checks and
 * forceUpdateVersion branch on that result. Version texts are split on dots and compared by
 * numericCompare, not as plain strings.
 */
#include "device/protocol/EPCompositDevice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

const char* kAbsentMac = "FFFFFFFFFFFF";

// Splits on every dot and keeps empty pieces, so parts[0] always exists. Example: "1..2" gives
// "1", "", "2", and "" gives one empty piece.
std::vector<std::string> components(const std::string& version)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            return parts;
        start = dot + 1;
    }
}

// The first two components joined without separator.
std::string majorMinorText(const std::string& version)
{
    const auto parts = components(version);
    // Example: "1.2.3" gives "12", and "7" gives "7".
    return parts[0] + (parts.size() > 1 ? parts[1] : std::string());
}

bool isLower(const std::string& version, const std::string& than)
{
    return numericCompare(version, than) < 0;
}

} // namespace

int numericCompare(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (digitA && digitB) {
            size_t endA = i, endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])))
                ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])))
                ++endB;
            // Compare the runs by value without converting: strip leading zeros, then the
            // longer run is the larger number, else the texts decide.
            size_t startA = i, startB = j;
            // One digit is always kept, so "000" compares as "0". Example: "007" against "7" is
            // equal, and the walk continues after both runs.
            while (startA + 1 < endA && a[startA] == '0')
                ++startA;
            while (startB + 1 < endB && b[startB] == '0')
                ++startB;
            const size_t lengthA = endA - startA, lengthB = endB - startB;
            // Example: "1.10" against "1.9" gives 1, because the run 10 has two digits and 9 has
            // one.
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            const int order = a.compare(startA, lengthA, b, startB, lengthB);
            if (order != 0)
                return order < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // When one text is a prefix of the other, the longer one is greater. Example: "1.2.1" beats
    // "1.2".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

EPCompositDevice::EPCompositDevice()
    : leftEarPhone(std::make_shared<EPBLEEarPhone>())
    , rightEarPhone(std::make_shared<EPBLEEarPhone>())
    , chargeBox(std::make_shared<EPChargeBox>())
{
    // Fixed module numbers for each part, plus the earbuds' default gesture values.
    leftEarPhone->module = 0;
    leftEarPhone->gesture = 3;
    rightEarPhone->module = 1;
    rightEarPhone->gesture = 2;
    chargeBox->module = 2;
}

std::shared_ptr<EPCompositDevice> EPCompositDevice::copy() const
{
    auto other = std::make_shared<EPCompositDevice>();
    // Only these four fields carry over; every part value starts from the constructor defaults.
    other->deviceCategory = deviceCategory;
    other->wakeupTargetType = wakeupTargetType;
    other->ancType = ancType;
    other->twsConnectionEnable = twsConnectionEnable;
    return other;
}

int32_t EPCompositDevice::maxPower() const
{
    const int32_t left = leftEarPhone->bluetoothConnected ? leftEarPhone->power : 0;
    const int32_t right = rightEarPhone->bluetoothConnected ? rightEarPhone->power : 0;
    return std::max(left, right);
}

void EPCompositDevice::setState(uint64_t state)
{
    if (state == 0) {
        leftEarPhone->bluetoothConnected = false;
        rightEarPhone->bluetoothConnected = false;
    }
    m_state = state;
}

uint64_t EPCompositDevice::deviceType()
{
    // Only the exact absent text marks an earbud as missing; an empty address counts as present.
    // Example: left absent and right set gives 2.
    const bool left = leftEarPhone->mac != kAbsentMac;
    const bool right = rightEarPhone->mac != kAbsentMac;
    m_deviceType = left && right ? 0 : left ? 1 : right ? 2 : 3;
    return m_deviceType;
}

bool EPCompositDevice::currentPowerCanSupportOTA() const
{
    // Category 3, the default, needs 20 percent in all three parts; other categories need 30.
    // Example: category 3 with case 25, left 40 and right 19 fails unless the case is charging.
    const int32_t minimum = deviceCategory == 3 ? 20 : 30;
    if (chargeBox->power >= minimum && leftEarPhone->power >= minimum && rightEarPhone->power >= minimum)
        return true;
    return chargeBox->isCharging();
}

bool EPCompositDevice::currentEarPhonePositionCanSupportOTA()
{
    // Every present earbud must be in the case; with no earbud present the answer is false.
    switch (deviceType()) {
    case 0:
        return leftEarPhone->inBox && rightEarPhone->inBox;
    case 1:
        return leftEarPhone->inBox;
    case 2:
        return rightEarPhone->inBox;
    default:
        return false;
    }
}

std::string EPCompositDevice::displayDeviceVersion() const
{
    // On equal versions the left one is returned. Example: left "1.2.10" and right "1.2.9" returns
    // "1.2.9".
    if (numericCompare(leftEarPhone->version, rightEarPhone->version) > 0)
        return rightEarPhone->version;
    return leftEarPhone->version;
}

uint32_t EPCompositDevice::hex_firmware_ver() const
{
    uint32_t value = 0;
    // Each dot component becomes one base-256 digit. Example: "1.2.3" gives 1*65536 + 2*256 + 3 =
    // 66051. A component without leading digits counts as 0.
    for (const auto& component : components(displayDeviceVersion()))
        value = value * 256 + static_cast<uint32_t>(std::strtoul(component.c_str(), nullptr, 10));
    return value;
}

// Both earpieces count for a pair (type 0), one for a single left (1) or right (2) earpiece.
bool EPCompositDevice::anyConnectedEarPhone(const std::function<bool(const EPBLEEarPhone&)>& test)
{
    switch (deviceType()) {
    case 0:
        return test(*leftEarPhone) || test(*rightEarPhone);
    case 1:
        return test(*leftEarPhone);
    case 2:
        return test(*rightEarPhone);
    default:
        return false;
    }
}

bool EPCompositDevice::needUpgradeWithVersion(const std::string& version)
{
    const auto needs = [&](const EPBLEEarPhone& earPhone) {
        // An earbud reporting either of the two excluded version texts never counts as needing an
        // update.
        return earPhone.version != "255.255.255.255" && earPhone.version != "0.0.0.0"
            && isLower(earPhone.version, version);
    };
    return anyConnectedEarPhone(needs);
}

bool EPCompositDevice::needPatchUpgradeWithVersion(const std::string& version)
{
    const auto needs = [&](const EPBLEEarPhone& earPhone) {
        // Also requires the same first two components. Example: earbud "1.2.3" qualifies for
        // target "1.2.5" but not for target "1.3.0".
        return earPhone.version != "256.256.256.256" && isLower(earPhone.version, version)
            && numericCompare(majorMinorText(earPhone.version), majorMinorText(version)) == 0;
    };
    return anyConnectedEarPhone(needs);
}

void EPCompositDevice::forceUpdateVersion(const std::string& version)
{
    const uint64_t type = deviceType();
    // With no earbud present (type 3), neither version changes.
    if (type == 0 || type == 1)
        leftEarPhone->version = version;
    if (type == 0 || type == 2)
        rightEarPhone->version = version;
}

bool EPCompositDevice::isSingleEarPhoneWeared() const
{
    // True when exactly one earbud is worn.
    return leftEarPhone->wared != rightEarPhone->wared;
}

std::string EPCompositDevice::description() const
{
    return "左耳SN:" + leftEarPhone->sn + "\n右耳SN:" + rightEarPhone->sn + "\n左耳MAC:" + leftEarPhone->mac
        + "\n右耳MAC:" + rightEarPhone->mac + "\n左耳Version:" + leftEarPhone->version + "\n右耳Version:"
        + rightEarPhone->version + "\n盒子SN:" + chargeBox->sn + "\n盒子Version:" + chargeBox->version + "\n";
}

std::string EPCompositDevice::debugInfoString() const
{
    return "当前耳机SN号为：\nL:" + leftEarPhone->sn + "\nR:" + rightEarPhone->sn + "\nBOX:" + chargeBox->sn
        + "\nL_VER:" + leftEarPhone->version + "\nR_VER:" + rightEarPhone->version + "\n";
}
