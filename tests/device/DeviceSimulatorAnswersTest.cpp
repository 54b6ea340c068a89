#include "device/HidTestDelegate.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "device/protocol/EPBLEDataParser.h"
#include "device/protocol/HidCommand.h"
#include "fakes/SimulatedDongle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// The simulator's answers must parse as real reports do, or later tests built on it would
// test nothing. Packets go out raw here and the answers are read with the link's parsers.
class DeviceSimulatorAnswers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dongle.start());
        m_hid.setDelegate(m_delegate);
        ASSERT_TRUE(waitFor([&] { return m_delegate->connects == 1; }));
        ASSERT_TRUE(m_dongle.waitForClient(5s));
    }

    // Sends one packet and returns the parsed answers once `count` reports have come.
    std::vector<HidCommand> exchange(const std::vector<uint8_t>& packet, size_t count, int32_t earbudType = 0)
    {
        const size_t before = m_delegate->receivedReports().size();
        m_hid.sendData(packet);
        if (!waitFor([&] { return m_delegate->receivedReports().size() >= before + count; }))
            return {};
        std::vector<HidCommand> answers;
        const auto reports = m_delegate->receivedReports();
        for (size_t i = before; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].size(), 64u);
            if (auto command = HidCommand::initWithData(reports[i], earbudType))
                answers.push_back(std::move(*command));
        }
        return answers;
    }

    testsupport::TemporaryDirectory m_folder;
    SimulatedDongle m_dongle{m_folder.path() + "/dongle.sock"};
    std::shared_ptr<HidTestDelegate> m_delegate = std::make_shared<HidTestDelegate>();
    HidManager m_hid{std::make_unique<HidSocketBackend>(m_folder.path() + "/dongle.sock")};
};

TEST_F(DeviceSimulatorAnswers, IdentityCommandsAnswerWithTheirReports)
{
    const SimulatedDongle::Identity identity;
    auto answers = exchange({0x55, 0x60, 0x03, 0x01}, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].hid_command(), 1);
    auto items = CommandManager::getAttriArrayWithPayload(answers[0].payload());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].size(), 7u);
    EXPECT_TRUE(std::equal(identity.dongleMac.begin(), identity.dongleMac.end(), items[0].begin() + 1));

    answers = exchange({0x55, 0x60, 0x03, 0x02}, 1);
    ASSERT_EQ(answers.size(), 1u);
    items = CommandManager::getAttriArrayWithPayload(answers[0].payload());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::string(items[0].begin() + 1, items[0].end()), identity.serialNumber);

    answers = exchange({0x55, 0x60, 0x03, 0x03}, 1);
    ASSERT_EQ(answers.size(), 1u);
    items = CommandManager::getAttriArrayWithPayload(answers[0].payload());
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].size(), 7u);
    EXPECT_EQ(items[0][3], identity.dongleVersion[0]);
    EXPECT_EQ(items[0][6], identity.dongleVersion[3]);

    // The earbuds' address comes back in reverse order, as report 7.
    answers = exchange({0x55, 0x60, 0x03, 0x06}, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].hid_command(), 7);
    items = CommandManager::getAttriArrayWithPayload(answers[0].payload());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0][1], identity.earbudsMac[5]);
    EXPECT_EQ(items[0][6], identity.earbudsMac[0]);

    answers = exchange({0x55, 0x60, 0x03, 0x11}, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(CommandManager::getCommandStatus(answers[0]));
}

TEST_F(DeviceSimulatorAnswers, PairingListEndsWithItsMarker)
{
    SimulatedDongle::Identity identity;
    const auto answers = exchange({0x55, 0x60, 0x03, 0x0A}, 1);
    ASSERT_FALSE(answers.empty());
    std::vector<std::vector<uint8_t>> items;
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.hid_command(), 10);
        for (auto& item : CommandManager::getAttriArrayWithPayload(answer.payload()))
            items.push_back(std::move(item));
    }
    ASSERT_EQ(items.size(), identity.pairList.size() + 1);
    EXPECT_EQ(items.back(), std::vector<uint8_t>{15});
    EXPECT_EQ(items[1][7], 0) << "second entry not connected";
    EXPECT_EQ(std::string(items[1].begin() + 8, items[1].end()), identity.pairList[1].name);
}

TEST_F(DeviceSimulatorAnswers, StatusAnswersInTheHeaderFormItWasAskedIn)
{
    for (const int32_t type : {0, 2}) {
        const std::vector<uint8_t> request = type == 2
            ? std::vector<uint8_t>{0x55, 0x61, 0x08, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x0F, 0x55, 0x05}
            : std::vector<uint8_t>{0x55, 0x61, 0x04, 0x55, 0x04, 0x55, 0x05};
        const auto answers = exchange(request, 1, type);
        ASSERT_EQ(answers.size(), 1u) << type;
        EXPECT_EQ(answers[0].bud_command(), 0x5504) << type;
        EPCompositDevice device;
        EXPECT_TRUE(EPBLEDataParser::parseDeviceStatus(device, answers[0].payload())) << type;
        EXPECT_EQ(device.leftEarPhone->power, 80) << type;
        EXPECT_EQ(device.rightEarPhone->power, 76) << type;
        EXPECT_TRUE(device.rightEarPhone->isCharging()) << type;
        EXPECT_EQ(device.chargeBox->power, 55) << type;
        EXPECT_TRUE(device.masterHeadsetWeared) << type;
    }
}

TEST_F(DeviceSimulatorAnswers, LongEarbudReportsArriveInPartsThatAddUp)
{
    std::vector<uint8_t> payload(100);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(m_dongle.pushEarbudReport(0x550B, payload));
    ASSERT_TRUE(waitFor([&] { return m_delegate->receivedReports().size() == 2; }));
    const auto reports = m_delegate->receivedReports();
    auto first = HidCommand::initWithData(reports[0], 0);
    const auto second = HidCommand::initWithData(reports[1], 0);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->sof(), 0x62);
    EXPECT_EQ(first->bud_command(), 0x550B);
    EXPECT_EQ(first->realLen(), 100);
    EXPECT_EQ(second->sof(), 0x63);
    first->appendData(second->payload());
    EXPECT_EQ(first->payload(), payload);
}

} // namespace

namespace {

// The dongle answers in order: the reports that `act` brings about are those that come
// before the answer (report 28) to a mute query sent right after it.
class DeviceSimulatorState : public DeviceSimulatorAnswers {
protected:
    std::vector<HidCommand> reportsOf(const std::function<void()>& act)
    {
        const size_t before = m_delegate->receivedReports().size();
        act();
        const std::vector<uint8_t> muteQuery{0x55, 0x60, 0x03, 0x1B};
        m_hid.sendData(muteQuery);
        std::vector<HidCommand> brought;
        const bool fenced = waitFor([&] {
            brought.clear();
            const auto reports = m_delegate->receivedReports();
            for (size_t i = before; i < reports.size(); ++i) {
                auto command = HidCommand::initWithData(reports[i], 0);
                if (!command)
                    continue;
                if (command->hid_command() == 28)
                    return true;
                brought.push_back(std::move(*command));
            }
            return false;
        });
        EXPECT_TRUE(fenced) << "the mute query was not answered";
        return brought;
    }
    std::vector<HidCommand> reportsOf(const std::vector<uint8_t>& packet)
    {
        return reportsOf([&] { m_hid.sendData(packet); });
    }

    // Unplugged and plugged in again; the host's transport finds it again by itself.
    void replug()
    {
        const int connects = m_delegate->connects;
        m_dongle.stop();
        ASSERT_TRUE(m_dongle.start());
        ASSERT_TRUE(waitFor([&] { return m_delegate->connects == connects + 1; }));
        ASSERT_TRUE(m_dongle.waitForClient(5s));
    }

    // The reports by id, with the flag of those that carry one.
    static std::vector<std::string> told(const std::vector<HidCommand>& reports)
    {
        std::vector<std::string> seen;
        for (const auto& report : reports) {
            const bool flag = CommandManager::getCommandStatus(report);
            switch (report.hid_command()) {
            case 9:
                seen.push_back(flag ? "link up" : "link down");
                break;
            case 24:
                seen.push_back(flag ? "watch answered" : "watch refused");
                break;
            case 25:
                seen.push_back(flag ? "playing" : "paused");
                break;
            case 17:
                seen.push_back(flag ? "call recording started" : "call recording refused");
                break;
            case 18:
                seen.push_back("call recording stopped");
                break;
            case 19:
                seen.push_back(flag ? "call on" : "call off");
                break;
            case 20:
                seen.push_back("media recording started");
                break;
            case 21:
                seen.push_back("media recording stopped");
                break;
            case 22:
                seen.push_back("audio");
                break;
            case 23:
                seen.push_back("recording ended");
                break;
            default:
                seen.push_back("report " + std::to_string(report.hid_command()));
            }
        }
        return seen;
    }

    static inline const std::vector<uint8_t> kWatch{0x55, 0x60, 0x06, 0x18, 0x02, 0x01, 0x01};
    static inline const std::vector<uint8_t> kStopWatching{0x55, 0x60, 0x06, 0x18, 0x02, 0x01, 0x02};
    static inline const std::vector<uint8_t> kEarbudsAddress{0x55, 0x60, 0x03, 0x06};
    static inline const std::vector<uint8_t> kStartCallRecord{0x55, 0x60, 0x03, 0x11};
    static inline const std::vector<uint8_t> kStopCallRecord{0x55, 0x60, 0x03, 0x12};
    static inline const std::vector<uint8_t> kStartMediaRecord{0x55, 0x60, 0x03, 0x14};
    static inline const std::vector<uint8_t> kStopMediaRecord{0x55, 0x60, 0x03, 0x15};
};

const char* nameOf(SimulatedDongle::Recording recording)
{
    switch (recording) {
    case SimulatedDongle::Recording::call:
        return "call";
    case SimulatedDongle::Recording::media:
        return "media";
    default:
        return "none";
    }
}

// The reports told, without the audio streamed meanwhile.
std::vector<std::string> withoutAudio(std::vector<std::string> seen)
{
    seen.erase(std::remove(seen.begin(), seen.end(), "audio"), seen.end());
    return seen;
}

using Seen = std::vector<std::string>;

TEST_F(DeviceSimulatorState, WatchedPlayStateIsToldAtOnceAndOnEveryChange)
{
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "media plays" : "media paused");
        // Nobody watches: the change is kept, not told.
        EXPECT_EQ(told(reportsOf([&] { ASSERT_TRUE(m_dongle.pushPlayState(playing)); })), Seen{});
        // The watch is answered, then the state as it stands.
        EXPECT_EQ(told(reportsOf(kWatch)), (Seen{"watch answered", playing ? "playing" : "paused"}));
        EXPECT_TRUE(m_dongle.watchingPlayState());
        EXPECT_EQ(told(reportsOf([&] { ASSERT_TRUE(m_dongle.pushPlayState(!playing)); })),
                  (Seen{playing ? "paused" : "playing"}));
        EXPECT_EQ(told(reportsOf(kStopWatching)), (Seen{"watch answered"}));
        EXPECT_EQ(told(reportsOf([&] { ASSERT_TRUE(m_dongle.pushPlayState(playing)); })), Seen{});
    }

    // A dongle plugged in again watches nothing until it is asked to, and still knows
    // that media plays.
    ASSERT_TRUE(m_dongle.pushPlayState(true));
    ASSERT_EQ(told(reportsOf(kWatch)), (Seen{"watch answered", "playing"}));
    ASSERT_NO_FATAL_FAILURE(replug());
    EXPECT_FALSE(m_dongle.watchingPlayState());
    EXPECT_EQ(told(reportsOf([&] { ASSERT_TRUE(m_dongle.pushPlayState(true)); })), Seen{});
    EXPECT_EQ(told(reportsOf(kWatch)), (Seen{"watch answered", "playing"}));
}

// Linked earbuds stay paired with the dongle through an unplug: plugged in again, it
// links them and tells the host once the host has asked for them, after the address.
TEST_F(DeviceSimulatorState, EarbudsLinkedBeforeAnUnplugAreLinkedAgainAfterIt)
{
    struct Case {
        const char* name;
        std::vector<SimulatedDongle::SppState> before;
        Seen afterReplug;
    } cases[] = {
        {"linked", {SimulatedDongle::SppState::up}, {"report 7", "link up"}},
        {"link dropped", {SimulatedDongle::SppState::up, SimulatedDongle::SppState::down}, {"report 7"}},
        {"link failed", {SimulatedDongle::SppState::failed}, {"report 7"}},
        {"never linked", {}, {"report 7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reportsOf([&] {
            ASSERT_TRUE(m_dongle.pushSppState(SimulatedDongle::SppState::down));
            for (const auto state : c.before)
                ASSERT_TRUE(m_dongle.pushSppState(state));
        });
        // The link as it stands was told already: the address alone.
        EXPECT_EQ(told(reportsOf(kEarbudsAddress)), (Seen{"report 7"}));
        ASSERT_NO_FATAL_FAILURE(replug());
        EXPECT_EQ(told(reportsOf(kEarbudsAddress)), c.afterReplug);
        // Told once per plug.
        EXPECT_EQ(told(reportsOf(kEarbudsAddress)), (Seen{"report 7"}));
        EXPECT_EQ(m_dongle.earbudsLinked(), c.afterReplug.size() == 2);
    }

    // Earbuds that are on from the start are linked at the first plug too.
    SimulatedDongle::Identity on;
    on.earbudsLinked = true;
    SimulatedDongle second(m_folder.path() + "/second.sock", on);
    ASSERT_TRUE(second.start());
    auto delegate = std::make_shared<HidTestDelegate>();
    HidManager hid{std::make_unique<HidSocketBackend>(second.socketPath())};
    hid.setDelegate(delegate);
    ASSERT_TRUE(waitFor([&] { return delegate->connects == 1; }));
    ASSERT_TRUE(second.waitForClient(5s));
    hid.sendData(kEarbudsAddress);
    ASSERT_TRUE(waitFor([&] { return delegate->receivedReports().size() == 2; }));
    const auto reports = delegate->receivedReports();
    const auto link = HidCommand::initWithData(reports[1], 0);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->hid_command(), 9);
    EXPECT_TRUE(CommandManager::getCommandStatus(*link));
}

// A call that ends while the dongle records it ends that recording, as the device does:
// the stream stops, the end report comes, then the call state. A call that ends while
// nothing of it is recorded (media, a refused start, a recording already over) only tells
// the call state.
TEST_F(DeviceSimulatorState, ACallThatEndsEndsItsRecordingFirst)
{
    using Recording = SimulatedDongle::Recording;
    // Two seconds per channel at the dongle's pace: the stream runs until it is stopped.
    m_dongle.setAudioForRecordings(std::vector<uint8_t>(40 * 100, 0x11), std::vector<uint8_t>(40 * 100, 0x22));
    const auto send = [&](const std::vector<uint8_t>& packet) { return [&, packet] { reportsOf(packet); }; };
    struct Case {
        const char* name;
        std::function<void()> before;
        Seen atHangUp;
        Recording left;
    } cases[] = {
        {"call recorded", send(kStartCallRecord), {"recording ended", "call off"}, Recording::none},
        {"media recorded", send(kStartMediaRecord), {"call off"}, Recording::media},
        {"nothing recorded", [] {}, {"call off"}, Recording::none},
        {"start refused",
         [&] {
             m_dongle.setRecordStartAccepted(false);
             reportsOf(kStartCallRecord);
             m_dongle.setRecordStartAccepted(true);
         },
         {"call off"}, Recording::none},
        {"stopped by the host",
         [&] {
             reportsOf(kStartCallRecord);
             reportsOf(kStopCallRecord);
         },
         {"call off"}, Recording::none},
        {"ended by the dongle",
         [&] {
             reportsOf(kStartCallRecord);
             reportsOf([&] { ASSERT_TRUE(m_dongle.pushRecordEnd()); });
         },
         {"call off"}, Recording::none},
        {"unplugged and plugged in again",
         [&] {
             reportsOf(kStartCallRecord);
             replug();
         },
         {"call off"}, Recording::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(told(reportsOf([&] { ASSERT_TRUE(m_dongle.pushCallState(true)); })), (Seen{"call on"}));
        c.before();
        const auto hungUp = told(reportsOf([&] { ASSERT_TRUE(m_dongle.pushCallState(false)); }));
        EXPECT_EQ(withoutAudio(hungUp), c.atHangUp);
        EXPECT_STREQ(nameOf(m_dongle.recording()), nameOf(c.left));
        // No audio after the end report: the recording's last frame came before it.
        const auto end = std::find(hungUp.begin(), hungUp.end(), "recording ended");
        EXPECT_EQ(std::count(end, hungUp.end(), "audio"), 0);
        if (c.left == Recording::media) {
            // Media plays on through the end of a call, and is still recorded.
            const size_t sent = m_dongle.audioReportsSent();
            EXPECT_TRUE(waitFor([&] { return m_dongle.audioReportsSent() > sent; })) << "the media stream stopped";
            EXPECT_EQ(withoutAudio(told(reportsOf(kStopMediaRecord))), (Seen{"media recording stopped"}));
        }
    }

    // The host's stop that crossed the end is answered and ends nothing more; a second
    // hang-up tells the call state alone.
    reportsOf([&] { ASSERT_TRUE(m_dongle.pushCallState(true)); });
    reportsOf(kStartCallRecord);
    ASSERT_STREQ(nameOf(m_dongle.recording()), "call");
    reportsOf([&] { ASSERT_TRUE(m_dongle.pushCallState(false)); });
    const size_t streamed = m_dongle.audioReportsSent();
    EXPECT_EQ(told(reportsOf(kStopCallRecord)), (Seen{"call recording stopped"}));
    EXPECT_EQ(told(reportsOf([&] { ASSERT_TRUE(m_dongle.pushCallState(false)); })), (Seen{"call off"}));
    EXPECT_EQ(m_dongle.audioReportsSent(), streamed) << "audio after the recording ended";
}

} // namespace
