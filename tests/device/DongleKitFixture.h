#pragma once

#include "device/DongleKitManager.h"
#include "device/HidTestDelegate.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "fakes/FakeBusinessApi.h"
#include "fakes/SimulatedDongle.h"
#include "network/ApiAccountBridge.h"
#include "support/TestSupport.h"

#include "base/MainQueue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The whole receive side over a simulated dongle: transport, command protocol and a hub
// of its own, with the business API answered by the fake server. SetUp waits until the
// dongle is identified and the earbuds' first lookup has been answered.
class DongleKitFixture : public ::testing::Test {
protected:
    static constexpr const char* kKeyPrefix = "hubK3yPr";

    void SetUp() override
    {
        m_api = std::make_unique<FakeBusinessApi>(kKeyPrefix);
        ASSERT_TRUE(m_api->listen());
        setenv("SONQUILL_API_BASE_URL", m_api->baseUrl().c_str(), 1);
        setenv("SONQUILL_API_KEY_PREFIX", kKeyPrefix, 1);
        setenv("SONQUILL_API_GID", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", 1);
        ApiAccountBridge::setTokenProvider([] { return std::string("hub-test-token"); });
        scriptApi();
        m_dongle = std::make_unique<SimulatedDongle>(m_folder.path() + "/dongle.sock", identity());
        m_dongle->setPacketObserver([this](const SimulatedDongle::ReceivedPacket& packet) {
            std::lock_guard lock(m_allMutex);
            m_allPackets.push_back(packet.bytes);
        });
        ASSERT_TRUE(m_dongle->start());
        m_hid = std::make_unique<HidManager>(std::make_unique<HidSocketBackend>(m_dongle->socketPath()));
        m_hub = DongleKitManager::create({.watchSoundDevices = false});
        // Every answered lookup sets the model, the same or another: that is how a test
        // knows an answer has reached the hub.
        m_hub->earbudsTypeChangedSubject.asObservable().skip(1).subscribe([this](EarbudsModelType) { ++m_modelAnswers; })
            .disposed(m_fixtureBag);
        m_commands = CommandManager::create(*m_hid, m_hub);
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return m_hub->hidConnected(); }));
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return lookups() == 1 && m_modelAnswers >= 1; }));
        m_dongle->clearReceivedPackets();
    }

    void TearDown() override
    {
        m_fixtureBag.dispose();
        m_commands.reset();
        m_hid.reset();
        m_dongle.reset();
        m_hub.reset();
        settle();
        m_api.reset();
        ApiAccountBridge::setTokenProvider({});
        for (const char* name : {"SONQUILL_API_BASE_URL", "SONQUILL_API_KEY_PREFIX", "SONQUILL_API_GID"})
            unsetenv(name);
    }

    // Scripts the fake server before the link starts; the default answers every address.
    virtual void scriptApi() {}
    virtual SimulatedDongle::Identity identity() const { return {}; }

    size_t lookups() const { return m_api->requestsFor("headset/mac/to/info").size(); }

    // Runs the main thread's events for a moment, so queued main-thread work is done.
    static void settle(std::chrono::milliseconds time = std::chrono::milliseconds(100))
    {
        testsupport::processEventsUntil([] { return false; }, time);
    }

    // One report as the HID thread would hand it over.
    void feed(const std::vector<uint8_t>& report) { m_commands->onReceiveData(report); }
    void feed(const std::vector<std::vector<uint8_t>>& reports)
    {
        for (const auto& report : reports)
            feed(report);
    }

    // Packets the dongle received since the last clear, once at least `count` are there.
    std::vector<std::vector<uint8_t>> packets(size_t count)
    {
        m_dongle->waitForPackets(count, std::chrono::seconds(5));
        std::vector<std::vector<uint8_t>> bytes;
        for (const auto& packet : m_dongle->receivedPackets())
            bytes.push_back(packet.bytes);
        return bytes;
    }

    // Every packet the dongle received, clears or not.
    std::vector<std::vector<uint8_t>> allPackets()
    {
        std::lock_guard lock(m_allMutex);
        return m_allPackets;
    }

    testsupport::TemporaryDirectory m_folder;
    std::mutex m_allMutex;
    std::vector<std::vector<uint8_t>> m_allPackets;
    base::rx::DisposeBag m_fixtureBag;
    // Lookup answers that reached the hub (each sets the earbuds' model).
    size_t m_modelAnswers = 0;
    std::unique_ptr<FakeBusinessApi> m_api;
    std::unique_ptr<SimulatedDongle> m_dongle;
    std::unique_ptr<HidManager> m_hid;
    std::shared_ptr<DongleKitManager> m_hub;
    std::shared_ptr<CommandManager> m_commands;
};

// Collects what the dispatcher hands to the three delegates, and on which thread.
class RecordingDelegate : public CommandManagerHFPDelegate,
                          public CommandManagerA2dpDelegate,
                          public CommandManagerPairListDelegate {
public:
    explicit RecordingDelegate(std::string name = "")
        : m_name(std::move(name))
    {
    }

    void callRecordStartResult(bool status) override { add("callRecordStartResult", status); }
    void callRecordStopResult(bool status) override { add("callRecordStopResult", status); }
    void onCallRecordEnd() override { add("onCallRecordEnd"); }
    void onCallRecordData(std::span<const uint8_t> data, bool isSpeaker) override
    {
        add("onCallRecordData", isSpeaker, data.size());
    }
    void a2dpRecordStartResult(bool status) override { add("a2dpRecordStartResult", status); }
    void a2dpRecordStopResult(bool status) override { add("a2dpRecordStopResult", status); }
    void onA2dpRecordEnd() override { add("onA2dpRecordEnd"); }
    void onA2dpRecordData(std::span<const uint8_t> data) override { add("onA2dpRecordData", true, data.size()); }
    void onA2dpPlayObserve(bool status) override { add("onA2dpPlayObserve", status); }
    void onA2dpPlayStateChange(bool playing) override { add("onA2dpPlayStateChange", playing); }
    void onReceivePairList(const std::vector<EPClassicDevice>& devices) override
    {
        std::lock_guard lock(m_mutex);
        m_lists.push_back(devices);
        m_calls.push_back(m_name + "onReceivePairList" + (base::MainQueue::isMainThread() ? " main" : " other"));
    }

    std::vector<std::string> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<std::vector<EPClassicDevice>> lists()
    {
        std::lock_guard lock(m_mutex);
        return m_lists;
    }

private:
    void add(const std::string& call, std::optional<bool> flag = std::nullopt, std::optional<size_t> size = std::nullopt)
    {
        std::string line = m_name + call;
        if (flag)
            line += *flag ? " YES" : " NO";
        if (size)
            line += " " + std::to_string(*size);
        line += base::MainQueue::isMainThread() ? " main" : " other";
        std::lock_guard lock(m_mutex);
        m_calls.push_back(line);
    }

    std::string m_name;
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::vector<EPClassicDevice>> m_lists;
};
