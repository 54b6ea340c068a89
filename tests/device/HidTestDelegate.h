#pragma once

#include "foundation/log/LogHelper.h"
#include "device/hid/HidManagerDelegate.h"
#include "support/TimeScale.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

// Records what the transport delivers, for the transport tests.
class HidTestDelegate : public HidManagerDelegate {
public:
    void onDeviceConnected() override { ++connects; }
    void onDeviceDisconnected() override { ++disconnects; }
    void onReceiveData(std::span<const uint8_t> report) override
    {
        std::lock_guard lock(mutex);
        reports.emplace_back(report.begin(), report.end());
    }

    std::vector<std::vector<uint8_t>> receivedReports()
    {
        std::lock_guard lock(mutex);
        return reports;
    }

    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> reports;
};

// Polls until the condition holds; the HID thread does the work, so no event loop is needed.
// The bound is stretched by the test time scale.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(timeout);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Collects the link's log lines for the life of the object.
class DeviceLogCapture {
public:
    DeviceLogCapture()
    {
        LogHelper::setObserverForTesting([this](const std::string& message) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(message);
        });
    }
    ~DeviceLogCapture() { LogHelper::setObserverForTesting({}); }

    // Lines that start with the text.
    int count(const std::string& prefix)
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const auto& line : m_lines)
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
