#pragma once

#include "device/protocol/EPClassicDevice.h"

#include <vector>

// Receives the dongle's pairing list once its end marker has arrived, on the HID thread,
// which waits for the call: implementations keep the list and move screen work on.
class CommandManagerPairListDelegate {
public:
    virtual ~CommandManagerPairListDelegate() = default;

    virtual void onReceivePairList(const std::vector<EPClassicDevice>& devices) = 0;
};
