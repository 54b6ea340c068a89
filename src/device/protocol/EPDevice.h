#pragma once

#include <cstdint>
#include <string>

// One part of the earbuds: an earbud or the charging case.
class EPDevice {
public:
    virtual ~EPDevice() = default;

    bool isCharging() const { return charging; }
    bool isBluetoothConnected() const { return bluetoothConnected; }

    bool charging = false;
    // The status report carried a value for this part.
    bool bluetoothConnected = false;
    // Battery level in percent as reported (7 bits).
    int32_t power = 0;
    std::string version;
    std::string hexVersion;
    std::string sn;
    std::string mac;
    // 0 left earbud, 1 right earbud, 2 charging case.
    uint64_t module = 0;
};
