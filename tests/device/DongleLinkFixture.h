/*
 * Starts a simulated dongle on a socket in a temporary folder, connects a HID manager to it and
 * builds a command manager with no hub. SetUp returns only once the command side reports the HID
 * link up, and TearDown releases the three in reverse order of creation.
 */
#pragma once

#include "device/HidTestDelegate.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "fakes/SimulatedDongle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

// The command side of the link over a simulated dongle.
class DongleLinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dongle = std::make_unique<SimulatedDongle>(m_folder.path() + "/dongle.sock");
        ASSERT_TRUE(m_dongle->start());
        m_hid = std::make_unique<HidManager>(std::make_unique<HidSocketBackend>(m_dongle->socketPath()));
        m_commands = CommandManager::create(*m_hid);
        ASSERT_TRUE(waitFor([&] { return m_commands->hidConnected.load(); }));
    }

    void TearDown() override
    {
        m_commands.reset();
        m_hid.reset();
        m_dongle.reset();
    }

    // The next packet the dongle receives after those already seen.
    std::vector<uint8_t> nextPacket()
    {
        // Returns an empty vector if no new packet arrives within five seconds.
        if (!m_dongle->waitForPackets(m_seen + 1, std::chrono::seconds(5)))
            return {};
        // m_seen advances only when a packet is returned, so each packet is handed out once.
        return m_dongle->receivedPackets()[m_seen++].bytes;
    }

    testsupport::TemporaryDirectory m_folder;
    std::unique_ptr<SimulatedDongle> m_dongle;
    std::unique_ptr<HidManager> m_hid;
    std::shared_ptr<CommandManager> m_commands;
    size_t m_seen = 0;
};
