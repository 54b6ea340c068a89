#pragma once

#include "device/protocol/EPBLEEarPhone.h"
#include "device/protocol/EPChargeBox.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The earbuds as a whole: two earbuds and the charging case. The link keeps one of these
// for the life of the process and updates it in place from the earbuds' status reports.
class EPCompositDevice {
public:
    EPCompositDevice();

    // A new object with new parts that takes over only the category, the wake-up target,
    // the noise-cancelling type and the TWS flag.
    std::shared_ptr<EPCompositDevice> copy() const;

    // The higher battery level of the two earbuds; an earbud without a link counts as 0.
    int32_t maxPower() const;

    uint64_t state() const { return m_state; }
    // State 0 means the earbuds are gone: both earbuds lose their link first.
    void setState(uint64_t state);

    // Which earbuds are present, derived from their addresses ("FFFFFFFFFFFF" = absent):
    // 0 both, 1 only the left, 2 only the right, 3 none. The result is also stored.
    uint64_t deviceType();
    bool currentPowerCanSupportOTA() const;
    bool currentEarPhonePositionCanSupportOTA();
    // The lower of the two earbuds' versions.
    std::string displayDeviceVersion() const;
    uint32_t hex_firmware_ver() const;
    bool needUpgradeWithVersion(const std::string& version);
    bool needPatchUpgradeWithVersion(const std::string& version);
    void forceUpdateVersion(const std::string& version);
    bool isSingleEarPhoneWeared() const;
    std::string description() const;
    std::string debugDescription() const { return description(); }
    std::string debugInfoString() const;

    bool isModelDevice() const { return modelDevice; }

    bool twsConnectionEnable = false;
    bool masterHeadsetWeared = false;
    bool masterInLeftEarPhone = false;
    bool wakeFunctionEnable = false;
    bool wearDetectEnable = false;
    bool translateFunctionEnable = false;
    bool isPBAPOpen = false;
    bool modelDevice = false;
    int32_t eqMode = 0;
    int32_t color = 0;
    uint64_t deviceCategory = 3;
    uint64_t wakeupTargetType = 1;
    uint64_t ancType = 0;
    std::shared_ptr<EPBLEEarPhone> leftEarPhone;
    std::shared_ptr<EPBLEEarPhone> rightEarPhone;
    std::shared_ptr<EPChargeBox> chargeBox;
    std::optional<std::string> samplingRate;
    // Address reported by the status report's absolute-address attribute.
    std::optional<std::string> absoluteMac;

private:
    bool anyConnectedEarPhone(const std::function<bool(const EPBLEEarPhone&)>& test);

    uint64_t m_state = 0;
    uint64_t m_deviceType = 0;
};

// Compares two texts the way version numbers compare: runs of digits by their value,
// everything else character by character. Returns -1, 0 or 1.
int numericCompare(const std::string& a, const std::string& b);
