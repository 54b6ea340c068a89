/*
 * The charging case: the shared part fields plus one link flag per earbud, with read accessors.
 */
#pragma once

#include "device/protocol/EPDevice.h"

// The charging case.
class EPChargeBox : public EPDevice {
public:
    bool isConnectedToLeftEar() const { return connectedToLeftEar; }
    bool isConnectedToRightEar() const { return connectedToRightEar; }

    bool connectedToLeftEar = false;
    bool connectedToRightEar = false;
};
