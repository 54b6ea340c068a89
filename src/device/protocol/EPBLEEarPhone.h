/*
 * One earbud: the shared part fields plus in-case, worn and gesture values.
 */
#pragma once

#include "device/protocol/EPDevice.h"

#include <cstdint>

// One earbud.
class EPBLEEarPhone : public EPDevice {
public:
    bool inBox = false;
    bool wared = false;
    int32_t gesture = 0;
    int32_t callingGesture = 0;
};
