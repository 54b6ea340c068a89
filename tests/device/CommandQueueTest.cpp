#include "device/DongleLinkFixture.h"
#include "foundation/log/LogHelper.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

using CommandQueue = DongleLinkFixture;

TEST_F(CommandQueue, CommandsQueuedTogetherLeaveInOrderFiftyMillisecondsApart)
{
    std::this_thread::sleep_for(100ms);
    const auto queued = Clock::now();
    m_commands->getDongleKitMac();
    m_commands->getDongleKitSN();
    m_commands->getDongleKitVersion();
    ASSERT_TRUE(m_dongle->waitForPackets(3, 5s));
    const auto packets = m_dongle->receivedPackets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].bytes[3], 1);
    EXPECT_EQ(packets[1].bytes[3], 2);
    EXPECT_EQ(packets[2].bytes[3], 3);
    // The n-th command leaves n pacing gaps after they were queued. Measured from the
    // queueing at the dongle: a late delivery only adds to it, where the gap between two
    // arrivals would shrink when the earlier one is delayed.
    EXPECT_GE(millisecondsBetween(queued, packets[1].time), 45.0);
    EXPECT_GE(millisecondsBetween(queued, packets[2].time), 95.0);
}

TEST_F(CommandQueue, CommandQueuedWhileIdleLeavesAtOnce)
{
    // An idle queue sends at once instead of waiting out a pacing gap. A loaded machine
    // can delay one delivery, so the best of three tries counts.
    double best = 1e9;
    for (size_t attempt = 0; attempt < 3 && best >= 40.0; ++attempt) {
        std::this_thread::sleep_for(200ms);
        const auto queued = Clock::now();
        m_commands->startCallRecord();
        ASSERT_TRUE(m_dongle->waitForPackets(attempt + 1, 5s));
        best = std::min(best, millisecondsBetween(queued, m_dongle->receivedPackets()[attempt].time));
    }
    EXPECT_LT(best, 40.0);
}

TEST_F(CommandQueue, ModeAndPairingListChangeBeforeThePacketIsQueued)
{
    // The simulator's answer would close the list before it is looked at.
    m_dongle->setSilentCommand(10, true);
    EXPECT_FALSE(m_commands->tempDeviceArray().has_value());
    m_commands->getPairList();
    ASSERT_TRUE(m_commands->tempDeviceArray().has_value());
    EXPECT_TRUE(m_commands->tempDeviceArray()->empty());

    m_commands->startCallRecord();
    EXPECT_TRUE(m_commands->hfpRecordMode);
    m_commands->stopCallRecord();
    EXPECT_TRUE(m_commands->hfpRecordMode);
    m_commands->startA2dpRecord();
    EXPECT_FALSE(m_commands->hfpRecordMode);
    ASSERT_TRUE(m_dongle->waitForPackets(4, 5s));
}

TEST_F(CommandQueue, PacketSentWithoutDongleIsDroppedNotKept)
{
    DeviceLogCapture log;
    m_dongle->stop();
    ASSERT_TRUE(waitFor([&] { return !m_commands->hidConnected.load(); }));

    m_commands->stopA2dpRecord();
    ASSERT_TRUE(waitFor([&] { return log.count("没有找到设备 - ") == 1; }));
    ASSERT_TRUE(m_dongle->start());
    ASSERT_TRUE(waitFor([&] { return m_commands->hidConnected.load(); }));
    m_commands->getEarbudsMuteState();
    ASSERT_TRUE(m_dongle->waitForPackets(1, 5s));
    std::this_thread::sleep_for(100ms);
    const auto packets = m_dongle->receivedPackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].bytes[3], 0x1B);
}

} // namespace
