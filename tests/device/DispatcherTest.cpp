/*
 * Drives the dispatching of incoming reports through DongleKitFixture. Each test builds raw
 * 64-byte reports with the helpers below, feeds them in, and checks the hub, m_commands and the
 * recording delegates. Dongle reports carry a one-byte id and a list of [length][type][value]
 * items. Earbud reports carry a two-byte id and may arrive split into a first part and
 * continuations. Some effects land at once, others only after settle() runs the main-thread
 * events, and packets sent back are read from the simulated dongle.
 */
#include "foundation/SharedSignals.h"
#include "device/DongleKitFixture.h"
#include "foundation/log/LogHelper.h"

#include "base/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// One dongle report for a one-byte report id, built by the simulator so the tests match what it
// sends.
Bytes dongle(uint8_t id, const Bytes& payload)
{
    return SimulatedDongle::dongleReport(id, payload);
}

// An earbud report may need several reports, so a list comes back. longHeader picks the header
// form used for earbud type 2.
std::vector<Bytes> earbud(uint16_t id, const Bytes& payload, bool longHeader = false)
{
    return SimulatedDongle::earbudReports(id, payload, longHeader);
}

// [length][type][value]
Bytes item(uint8_t type, const Bytes& value)
{
    // The length byte counts the type byte plus the value, so a six-byte address gives length 7.
    Bytes bytes{static_cast<uint8_t>(value.size() + 1), type};
    bytes.insert(bytes.end(), value.begin(), value.end());
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const auto& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// A pairing-list item of type 1: six address bytes, a connected byte of 1 or 0, then the name. The
// letter 'x' as the name gives length 9.
Bytes pairingEntry(const Bytes& mac, bool connected, const Bytes& name)
{
    Bytes value = mac;
    value.push_back(connected ? 1 : 0);
    value.insert(value.end(), name.begin(), name.end());
    return item(1, value);
}

// The earbud command id of an outgoing packet in the short header form.
uint16_t budCommand(const Bytes& packet)
{
    // Packets with 0x61 at byte 1 carry the id big-endian in bytes 5 and 6. For example, {0x55,
    // 0x61, 0x04, 0x55, 0x04, 0x55, 0x05} gives 0x5505. Other packets give 0.
    return packet.size() >= 7 && packet[1] == 0x61 ? static_cast<uint16_t>(packet[5] << 8 | packet[6]) : 0;
}

const Bytes kAddress{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

using Dispatcher = DongleKitFixture;

// Report 1 (dongle) keeps the byte order and report 7 (earbuds) reverses it. The hub and
// m_commands both hold the dongle address.
TEST_F(Dispatcher, AddressesOfDongleAndEarbudsComeInOppositeByteOrder)
{
    feed(dongle(1, item(1, kAddress)));
    EXPECT_EQ(m_hub->dongleMac(), "112233445566");
    EXPECT_EQ(m_commands->dongleMac(), "112233445566");

    feed(dongle(7, item(1, kAddress)));
    EXPECT_EQ(m_hub->earbudMac(), "665544332211");

    // Value 2 means the earbuds have no classic link: the address stays.
    feed(dongle(7, item(1, {0x02, 0, 0, 0, 0, 0})));
    EXPECT_EQ(m_hub->earbudMac(), "665544332211");
    // Only 7-byte items carry an address.
    feed(dongle(1, item(1, {0xAA, 0xBB})));
    EXPECT_EQ(m_hub->dongleMac(), "112233445566");
}

// In report 9, value 0 marks a failed link and publishes true once. Value 1 brings the link up,
// clears the failure and sends three earbud queries in a fixed order. An empty report brings it
// down.
TEST_F(Dispatcher, EarbudLinkStateSetsTheHubAndAsksTheEarbudsOnceUp)
{
    std::vector<bool> failures;
    auto failed = m_hub->earbudsSppConnectFailSubject.subscribe([&](bool value) { failures.push_back(value); });

    feed(dongle(9, item(2, {0x00})));
    EXPECT_FALSE(m_hub->sppConnected());
    EXPECT_TRUE(m_hub->sppConnectFail());
    EXPECT_EQ(failures, std::vector<bool>{true});

    feed(dongle(9, item(1, {0x01})));
    EXPECT_TRUE(m_hub->sppConnected());
    EXPECT_TRUE(m_commands->sppConnected);
    EXPECT_FALSE(m_hub->sppConnectFail());
    // The failed link sent nothing, so the first three packets are the queries caused by the up
    // state.
    const auto sent = packets(3);
    ASSERT_EQ(sent.size(), 3u) << "the failed link must not have sent anything";
    EXPECT_EQ(budCommand(sent[0]), 0x5505);
    EXPECT_EQ(budCommand(sent[1]), 0x5500);
    EXPECT_EQ(budCommand(sent[2]), 0x5A11);

    feed(dongle(9, {}));
    EXPECT_FALSE(m_hub->sppConnected());
    failed.dispose();
}

TEST_F(Dispatcher, PairingListIsCollectedUntilItsEndMarker)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    m_commands->setPairDelegate(delegate);
    // The test feeds the list itself; the simulator's own answer would race it.
    m_dongle->setSilentCommand(10, true);

    // Entries before the first getPairList have no list to go to.
    feed(dongle(10, concat({pairingEntry(kAddress, true, {'x'}), item(15, {})})));
    // An end marker with no request pending still hands the delegate an empty list.
    ASSERT_EQ(delegate->lists().size(), 1u);
    EXPECT_TRUE(delegate->lists()[0].empty());

    // getPairList opens a list; entries are gathered across reports until the marker arrives.
    m_commands->getPairList();
    // "耳机" cut inside its last character: the cut bytes are dropped from the name.
    const Bytes cut{0xE8, 0x80, 0xB3, 0xE6, 0x9C};
    feed(dongle(10, concat({pairingEntry(kAddress, true, {'B', 'u', 'd', 's', ' ', ' '}),
                            pairingEntry({1, 2, 3, 4, 5, 6}, false, cut)})));
    // The report without a marker adds entries but delivers nothing yet.
    EXPECT_EQ(delegate->lists().size(), 1u);
    feed(dongle(10, concat({pairingEntry({9, 9, 9, 9, 9, 9}, false, {}), item(15, {}),
                            pairingEntry({7, 7, 7, 7, 7, 7}, false, {'z'})})));
    ASSERT_EQ(delegate->lists().size(), 2u);
    const auto list = delegate->lists()[1];
    ASSERT_EQ(list.size(), 3u) << "items after the end marker are ignored";
    EXPECT_EQ(list[0].mac, "112233445566");
    // Trailing spaces in a name are kept.
    EXPECT_EQ(list[0].name, "Buds  ");
    EXPECT_TRUE(list[0].connected);
    EXPECT_EQ(list[1].mac, "010203040506");
    EXPECT_EQ(list[1].name, "耳");
    EXPECT_FALSE(list[1].connected);
    EXPECT_EQ(list[2].name, "");
    // An empty name still gives an entry, with its raw address bytes kept in macData.
    EXPECT_EQ(list[2].macData, (std::array<uint8_t, 6>{9, 9, 9, 9, 9, 9}));
}

// In report 22, item type 1 (30 bytes here) goes to the recording chosen by hfpRecordMode, and
// item type 2 (20 bytes) always goes to the call recording. Each channel's byte counter grows by
// its value size.
TEST_F(Dispatcher, AudioGoesToTheRecordingOfTheCurrentMode)
{
    // Two items of different sizes that fit one report, to tell them apart.
    const Bytes both = concat({item(1, Bytes(30, 0x5A)), item(2, Bytes(20, 0x11))});

    struct Case {
        bool callMode;
        std::vector<std::string> calls;
    } cases[] = {
        {true, {"onCallRecordData YES 30 main", "onCallRecordData NO 20 main"}},
        // The microphone channel goes to the call recording whatever the mode.
        {false, {"onA2dpRecordData YES 30 main", "onCallRecordData NO 20 main"}},
    };
    for (const auto& c : cases) {
        auto fresh = std::make_shared<RecordingDelegate>();
        m_commands->setHfpDelegate(fresh);
        m_commands->setA2dpDelegate(fresh);
        m_commands->hfpRecordMode = c.callMode;
        // Reset so that the counts below measure this report alone.
        m_commands->speakerDataBytesCount = 0;
        m_commands->micDataBytesCount = 0;
        feed(dongle(22, both));
        // Audio is handed over synchronously, before any event runs.
        EXPECT_EQ(fresh->calls(), c.calls) << "call mode " << c.callMode;
        EXPECT_EQ(m_commands->speakerDataBytesCount.load(), 30u);
        EXPECT_EQ(m_commands->micDataBytesCount.load(), 20u);
    }
}

// Report 23 clears the hub's call state at once. The end notice goes to the delegate of the
// current mode, but only after settle() runs the main-thread events.
TEST_F(Dispatcher, DeviceEndOfRecordingGoesToTheModesDelegateOnTheMainThread)
{
    for (const bool callMode : {false, true}) {
        auto delegate = std::make_shared<RecordingDelegate>();
        m_commands->setHfpDelegate(delegate);
        m_commands->setA2dpDelegate(delegate);
        m_commands->hfpRecordMode = callMode;
        m_hub->setCallState(true);
        feed(dongle(23, item(1, {0x00})));
        EXPECT_TRUE(delegate->calls().empty()) << "main-thread calls wait for the event loop";
        EXPECT_FALSE(m_hub->callState());
        settle();
        EXPECT_EQ(delegate->calls(),
                  std::vector<std::string>{callMode ? "onCallRecordEnd main" : "onA2dpRecordEnd main"});
    }
}

// Reports 17, 24 and 25 are fed while `first` is set, yet all results reach `second`. The delegate
// is looked up when the posted work runs, not when the report arrives. `first` is also released
// before settle().
TEST_F(Dispatcher, ResultsReachTheDelegateSetWhenTheyRun)
{
    auto first = std::make_shared<RecordingDelegate>("first ");
    auto second = std::make_shared<RecordingDelegate>("second ");
    m_commands->setHfpDelegate(first);
    m_commands->setA2dpDelegate(first);
    feed(dongle(17, item(1, {0x01})));
    feed(dongle(24, item(1, {0x01})));
    feed(dongle(25, item(1, {0x00})));
    m_commands->setHfpDelegate(second);
    m_commands->setA2dpDelegate(second);
    feed(dongle(18, {}));
    first.reset();
    settle();
    EXPECT_EQ(second->calls(), (std::vector<std::string>{"second callRecordStartResult YES main",
                                                         "second onA2dpPlayObserve YES main",
                                                         "second onA2dpPlayStateChange NO main",
                                                         "second callRecordStopResult NO main"}));
    // With no delegate at all the state still changes.
    m_commands->setHfpDelegate({});
    feed(dongle(19, item(1, {0x01})));
    EXPECT_TRUE(m_hub->callState());
    feed(dongle(28, item(1, {0x01})));
    EXPECT_TRUE(m_hub->earbudMuteState());
    feed(dongle(13, item(1, {0x01})));
    EXPECT_TRUE(m_hub->connectPairDeviceResult());
}

// A version item needs enough bytes: {0, 0, 1} is skipped and {0, 0, 1, 0, 3, 12} reads as
// 1.0.3.12. The earbud answer 0x5500 starts with one byte before its items, and {0, 0, 0, 0, 2, 1,
// 0, 7} reads as 2.1.0.7.
TEST_F(Dispatcher, VersionsAndStatusUpdateTheHubAndShortItemsAreSkipped)
{
    std::vector<std::string> dongleVersions;
    auto subscription = m_hub->dongleVersionChangedSubject.subscribe([&](const std::string& v) { dongleVersions.push_back(v); });
    // Too short to hold a version, then a real one.
    feed(dongle(3, concat({item(1, {0, 0, 1}), item(1, {0, 0, 1, 0, 3, 12})})));
    EXPECT_EQ(dongleVersions, std::vector<std::string>{"1.0.3.12"});
    feed(earbud(0x5500, concat({Bytes{0}, item(1, {0, 0, 0, 0, 9}), item(1, {0, 0, 0, 0, 2, 1, 0, 7})})));
    EXPECT_EQ(m_hub->earbudVer(), "2.1.0.7");
    subscription.dispose();

    const auto before = m_hub->device();
    // In status 0x5504, 0x50 sets the left to 80 and 0xE4 marks the right as charging.
    feed(earbud(0x5504, {0x02, 0x01, 0x50, 0x02, 0x02, 0xE4}));
    EXPECT_EQ(m_hub->device(), m_commands->device()) << "the hub publishes the protocol's own status object";
    EXPECT_EQ(m_hub->device()->leftEarPhone->power, 80);
    EXPECT_TRUE(m_hub->device()->rightEarPhone->charging);
    (void)before;
}

// The dongle address is fed first so its own entry is recognised. In the 0x5A11 answer, items
// after the end marker describe other connections. The phone, with state 0x21, is connected, so
// exactly one packet goes out: earbud command 0x5A12 with a type 1 item holding the phone's
// address.
TEST_F(Dispatcher, ExtraConnectionOfTheEarbudsIsDropped)
{
    feed(dongle(1, item(1, kAddress)));
    const Bytes phone{0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0};
    // Connected is the low nibble of the state byte.
    feed(earbud(0x5A11, concat({Bytes{0}, pairingEntry(kAddress, true, {'D'}), item(15, {}),
                                item(1, concat({phone, Bytes{0x21}, Bytes{'P'}})),
                                item(1, concat({Bytes{1, 1, 1, 1, 1, 1}, Bytes{0x01}}))})));
    const auto sent = packets(1);
    // This waits so that a second packet sent late would show up in the count.
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(m_dongle->receivedPackets().size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x55, 0x61, 0x0C, 0x55, 0x0C, 0x5A, 0x12, 0x07, 0x01, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0}));
}

TEST_F(Dispatcher, LongPacketIsDispatchedOnceAfterItsLastPart)
{
    // skip(1) leaves out the first emission, so only publications caused by the feeds below are
    // counted.
    int published = 0;
    auto subscription = m_hub->earbudsDeviceChangedSubject.asObservable().skip(1).subscribe(
        [&](const std::shared_ptr<EPCompositDevice>&) { ++published; });
    // realLen 40: a first part with 33 payload bytes, then a continuation with 7.
    Bytes payload;
    for (int i = 0; i < 20; ++i)
        payload.insert(payload.end(), {0x01, 0x00});
    // Byte 2 (37) less 4 gives the 33 payload bytes in this part, and byte 4 (44) less 4 gives the
    // whole length of 40. The continuation's byte 2 gives its 7 bytes.
    Bytes first{0x55, 0x62, 37, 0x55, 44, 0xD5, 0x04};
    first.insert(first.end(), payload.begin(), payload.begin() + 33);
    first.resize(64);
    Bytes rest{0x55, 0x63, 7};
    rest.insert(rest.end(), payload.begin() + 33, payload.end());
    rest.resize(64);
    feed(first);
    // Nothing is dispatched until the continuation completes the 40 bytes.
    EXPECT_EQ(published, 0);
    feed(rest);
    EXPECT_EQ(published, 1);
    // Both header forms, split by the simulator.
    for (const bool longHeader : {false, true}) {
        m_commands->earbudType = longHeader ? 2 : 0;
        Bytes status(150, 0);
        // The status payload is filled with three-byte attributes, too long for one report, so the
        // simulator splits it in both header forms; each split must publish once.
        for (size_t i = 0; i + 2 < status.size(); i += 3)
            status[i] = 2, status[i + 1] = 0x09, status[i + 2] = 0x01;
        feed(earbud(0x5504, status, longHeader));
    }
    EXPECT_EQ(published, 3);
    subscription.dispose();
}

// Each case feeds something malformed and then a good long packet, which must be
// dispatched exactly once: nothing crashes, nothing wedges the assembly.
TEST_F(Dispatcher, MalformedInputLeavesTheLinkReadyForTheNextGoodPacket)
{
    Bytes goodPayload;
    for (int i = 0; i < 40; ++i)
        goodPayload.insert(goodPayload.end(), {0x02, 0x09, 0x00});
    const auto good = earbud(0x5504, goodPayload);
    ASSERT_GE(good.size(), 2u);

    // The first part declares 40 bytes, but the continuation below claims 30 after 33 have
    // arrived.
    Bytes overshoot{0x55, 0x62, 37, 0x55, 44, 0xD5, 0x04};
    overshoot.resize(64);
    Bytes longContinuation{0x55, 0x63, 30};
    longContinuation.resize(64);
    // Byte 4 below 4 wraps the declared payload length.
    Bytes wrapped{0x55, 0x62, 61, 0x55, 0x02, 0xD5, 0x04};
    wrapped.resize(64);
    Bytes orphan{0x55, 0x63, 20};
    orphan.resize(64);
    // A length byte of 100 cannot fit a 64-byte report.
    Bytes tooLong{0x55, 0x60, 100, 0x03};
    tooLong.resize(64);
    Bytes shortReport = dongle(1, item(1, kAddress));
    shortReport.resize(63);

    struct Case {
        const char* name;
        std::vector<Bytes> reports;
        bool disconnectAfter = false;
    } cases[] = {
        {"overshooting long packet", {overshoot, longContinuation}},
        {"wrapped length", {wrapped, longContinuation}},
        {"orphan continuation", {orphan}},
        {"length byte above 64", {tooLong}},
        {"63-byte report", {shortReport}},
        {"first part cut off by an unplug", {good[0]}, true},
        {"short version items", {dongle(3, concat({item(1, {}), item(1, {0, 0, 7})})),
                                 earbud(0x5500, concat({Bytes{0}, item(1, {1, 2, 3})}))[0]}},
        {"empty dongle and earbud reports", {dongle(10, {}), dongle(22, {}), earbud(0x550B, {})[0],
                                             earbud(0x5A11, {})[0]}},
    };
    int published = 0;
    auto subscription = m_hub->earbudsDeviceChangedSubject.asObservable().skip(1).subscribe(
        [&](const std::shared_ptr<EPCompositDevice>&) { ++published; });
    for (const auto& c : cases) {
        published = 0;
        feed(c.reports);
        if (c.disconnectAfter) {
            // A reconnect must drop the half-assembled first part, or the good packet's parts
            // would join it.
            m_commands->onDeviceDisconnected();
            m_commands->onDeviceConnected();
        }
        EXPECT_EQ(published, 0) << c.name;
        feed(good);
        EXPECT_EQ(published, 1) << c.name;
    }
    subscription.dispose();
    // The short items of the version case leave the hub's dongle version as it was.
    EXPECT_EQ(m_hub->dongleVersion(), "1.0.3.12") << "short version items set nothing";
}

// Reports of 63 and 65 bytes are dropped before any logging or state change, so report 19 does not
// set the call state.
TEST_F(Dispatcher, ReportsOfOtherLengthsAreIgnoredSilently)
{
    DeviceLogCapture log;
    Bytes report = dongle(19, item(1, {0x01}));
    report.resize(63);
    feed(report);
    report.resize(65);
    feed(report);
    EXPECT_FALSE(m_hub->callState());
    EXPECT_EQ(log.count("incoming<<<"), 0);
}

TEST_F(Dispatcher, SpeedIsPostedFromTheCountsAndTheCountsRestart)
{
    std::vector<std::string> texts;
    auto observer = base::NotificationCenter::defaultCenter().addObserver(
        KitAudioTransferSpeedNotification,
        [&](const base::Notification& n) { texts.push_back(std::any_cast<std::string>(n.object)); });
    // Each call posts the two counts halved, then resets them to 0. For example, 64000 becomes
    // 32000 and 3 becomes 1.5, and the speaker shows 0 the second time because of the reset.
    m_commands->speakerDataBytesCount = 64000;
    m_commands->micDataBytesCount = 0;
    m_commands->calculateAvgSpeed();
    m_commands->micDataBytesCount = 3;
    m_commands->calculateAvgSpeed();
    observer.dispose();
    EXPECT_EQ(texts, (std::vector<std::string>{"Speaker 32000.000000 \nMic 0.000000", "Speaker 0.000000 \nMic 1.500000"}));
    EXPECT_EQ(m_commands->speakerDataBytesCount.load(), 0u);
    EXPECT_EQ(m_commands->micDataBytesCount.load(), 0u);
}

// The one real-time test of the speed timer: started by the dongle's answer on the HID
// thread, it posts there every 2 s from the audio received, and stops with the recording.
TEST_F(Dispatcher, SpeedTimerRunsOnTheHidThreadWhileARecordingRuns)
{
    struct Post {
        std::string text;
        bool onMain;
    };
    // The observer runs on the HID thread, so posts are guarded by a mutex.
    std::mutex mutex;
    std::vector<Post> posts;
    auto observer = base::NotificationCenter::defaultCenter().addObserver(
        KitAudioTransferSpeedNotification, [&](const base::Notification& n) {
            std::lock_guard lock(mutex);
            posts.push_back({std::any_cast<std::string>(n.object), base::MainQueue::isMainThread()});
        });
    auto delegate = std::make_shared<RecordingDelegate>();
    m_commands->setHfpDelegate(delegate);
    // Audio of 400 bytes per channel is played by the simulator while the call recording runs.
    m_dongle->setAudioForRecordings(Bytes(400, 0x33), Bytes(400, 0x44));
    m_commands->startCallRecord();
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return posts.size();
    };
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return count() >= 1; }, 5s));
    m_commands->stopCallRecord();
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] {
            const auto calls = delegate->calls();
            return std::find(calls.begin(), calls.end(), "callRecordStopResult YES main") != calls.end();
        },
        5s));
    const size_t afterStop = count();
    // This waits longer than the 2 s period, so one more post would appear if the timer had kept
    // running.
    settle(std::chrono::milliseconds(2300));
    observer.dispose();
    std::lock_guard lock(mutex);
    EXPECT_EQ(posts.size(), afterStop) << "the timer stops with the recording";
    EXPECT_FALSE(posts[0].onMain);
    // 50 reports per second per channel, 40 bytes each: about 2000 bytes per second.
    float speaker = 0, mic = 0;
    ASSERT_EQ(std::sscanf(posts[0].text.c_str(), "Speaker %f \nMic %f", &speaker, &mic), 2);
    // 50 reports per second times 40 bytes gives 2000. The window of 400 allows for timing.
    EXPECT_NEAR(speaker, 2000.0, 400.0);
    EXPECT_NEAR(mic, 2000.0, 400.0);
    const auto calls = delegate->calls();
    // The result waits for the main thread, so audio may already have come before it.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "callRecordStartResult YES main"), 1);
    // The audio arrives off the main thread, marked "other", at least 40 times before the
    // recording stopped.
    EXPECT_GE(std::count(calls.begin(), calls.end(), "onCallRecordData YES 40 other"), 40);
}

} // namespace
