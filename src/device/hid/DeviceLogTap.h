#pragma once

#include "foundation/LogHelper.h"

#include <functional>
#include <string>
#include <vector>

// Log lines of the dongle link go to the application log; tests that check what the
// link logged (a dropped packet, a malformed report) can also watch them here.
class DeviceLogTap {
public:
    using Observer = std::function<void(const std::string& message)>;

    // Replaces the observer; an empty function removes it. Called on any thread.
    static void setObserverForTesting(Observer observer);
    // Hands the joined message to the observer, if one is set.
    static void publish(const std::vector<std::string>& items);
};

#define DEVICE_LOG(...)                                                                                      \
    do {                                                                                                     \
        const auto deviceLogItems_ = ::logdetail::items(__VA_ARGS__);                                        \
        ::kitLog(deviceLogItems_, true, __FILE__, __func__, __LINE__);                                       \
        ::DeviceLogTap::publish(deviceLogItems_);                                                            \
    } while (0)
