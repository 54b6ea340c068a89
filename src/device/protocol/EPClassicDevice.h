#pragma once

#include <array>
#include <cstdint>
#include <string>

// One classic-Bluetooth device known to the dongle or to the earbuds: an entry of a
// pairing list or of the earbuds' connection list.
class EPClassicDevice {
public:
    bool connected = false;
    std::string name;
    // 12 upper-case hex digits.
    std::string mac;
    // The same address as sent back to the dongle.
    std::array<uint8_t, 6> macData{};
};
