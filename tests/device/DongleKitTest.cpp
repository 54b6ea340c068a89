/*
 * Tests the dongle hub both over a live simulated link and on its own. The fixtures bring up a
 * simulated dongle, the HID transport, the command protocol and a fake business API. The tests
 * then check the packets the dongle receives, the hub's subjects and the API requests it records.
 * Each test scripts the model lookup through scriptApi or m_api->script, and it knows an answer
 * has arrived when m_modelAnswers grows. Small helpers reduce packets to lists of integers so that
 * expectations stay short.
 */
#include "device/DongleKitFixture.h"
#include "device/EarbudsInfoModel.h"
#include "device/EarbudsModelType.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;
using Reply = FakeBusinessApi::Reply;

// Builds a lookup answer holding the six string fields that the info model decodes; only
// headset_type varies, and that field alone picks the model type.
json info(const std::string& headsetType)
{
    return {{"sn", "SN1"},     {"left_mac", "L"},           {"right_mac", "R"},
            {"left_sn", "LS"}, {"headset_type", headsetType}, {"right_sn", "RS"}};
}

// The model-type packets among those sent: the value byte of each setHeadsetModelType.
std::vector<int> modelTypesSent(const std::vector<Bytes>& packets)
{
    // A packet counts only if it is 7 bytes long with 0x60 at index 1 and 0x08 at index 3; its
    // last byte (index 6) is taken as the value, so a qualifying packet ending in 3 adds 3.
    std::vector<int> types;
    for (const auto& p : packets) {
        if (p.size() == 7 && p[1] == 0x60 && p[3] == 0x08)
            types.push_back(p[6]);
    }
    return types;
}

// The dongle command ids among the packets, in order.
std::vector<int> dongleCommands(const std::vector<Bytes>& packets)
{
    std::vector<int> ids;
    // Every packet of at least four bytes with 0x60 at index 1 adds its fourth byte; the size
    // check keeps shorter packets from being indexed out of range.
    for (const auto& p : packets) {
        if (p.size() >= 4 && p[1] == 0x60)
            ids.push_back(p[3]);
    }
    return ids;
}

// The earbuds answer as model "W63" on the fake business API.
class DongleKitIdentified : public DongleKitFixture {
protected:
    // The key is the earbuds' address the hub is expected to hold, so this answer serves the
    // single lookup made during SetUp.
    void scriptApi() override { m_api->script("headset/mac/to/info", Reply::success({{"A4C1385E029B", info("W63")}})); }
};

TEST_F(DongleKitIdentified, IdentifiesTheDongleThenLooksTheEarbudsUpAndSendsTheirModel)
{
    // Reads allPackets because SetUp cleared the received list once the answer arrived, and the
    // identification commands were sent before that clear.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return modelTypesSent(allPackets()).size() == 1; }));
    // Serial number, address and version, then the earbuds' address, then the model.
    EXPECT_EQ(dongleCommands(allPackets()), (std::vector<int>{2, 1, 3, 6, 8}));
    // W63 yields value 3, the same raw value that vanta has in the model-type table test below.
    EXPECT_EQ(modelTypesSent(allPackets()), std::vector<int>{3});
    EXPECT_TRUE(m_hub->hidConnected());
    EXPECT_TRUE(m_hub->HIDConnectedChangedSubject.value());
    EXPECT_EQ(m_hub->dongleSN(), "SQD2306A00017");
    EXPECT_EQ(m_hub->dongleMac(), "001A7DDA7113");
    EXPECT_EQ(m_hub->earbudMac(), "A4C1385E029B");

    const auto requests = m_api->requestsFor("headset/mac/to/info");
    ASSERT_EQ(requests.size(), 1u);
    // The address goes out as a one-element array under param.mac.
    EXPECT_EQ(requests[0].body["param"]["mac"], json::array({"A4C1385E029B"}));
    EXPECT_EQ(m_hub->earbudsTypeChangedSubject.value(), EarbudsModelType::vanta);
    EXPECT_EQ(m_commands->earbudType.load(), 3);
    ASSERT_TRUE(m_hub->earbudsInfo().has_value());
    EXPECT_EQ(m_hub->earbudsInfo()->headset_type, "W63");
}

TEST_F(DongleKitIdentified, UnplugTearsTheLinkDownInOrderAndReplugBringsBothBack)
{
    std::mutex mutex;
    std::vector<std::string> events;
    auto add = [&](const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    };
    // rfind at position 0 is a prefix test, so only log lines starting with "HID IO Ready" are
    // recorded; the expected strings keep the trailing space of the logged line.
    LogHelper::setObserverForTesting([&](const std::string& line) {
        if (line.rfind("HID IO Ready", 0) == 0)
            add(line);
    });
    base::rx::DisposeBag bag;
    // An observer of the unplug finds both links down already.
    m_hub->HIDConnectedChangedSubject.asObservable().skip(1).subscribe([&](bool v) {
        // Reading sppConnected inside the HID observer checks that SPP is already down when HID's
        // false arrives; otherwise the event reads "SPP still up" and the order check fails.
        add(v ? "HID true" : m_hub->sppConnected() ? "HID false, SPP still up" : "HID false");
    }).disposed(bag);
    m_hub->SPPConnectedChangedSubject.asObservable().skip(1).subscribe([&](bool v) { add(v ? "SPP true" : "SPP false"); }).disposed(bag);

    // The HID thread stores each flag before it logs and notifies, so the flags alone
    // would end the wait before the notifications are in: wait for those.
    const auto eventCount = [&] {
        std::lock_guard lock(mutex);
        return events.size();
    };
    m_dongle->pushSppState(SimulatedDongle::SppState::up);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return m_hub->sppConnected() && eventCount() >= 1; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, std::vector<std::string>{"SPP true"});
        events.clear();
    }

    // Stopping the dongle should yield three events in order: the IO-ready log line, HID false,
    // then SPP false.
    m_dongle->stop();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !m_hub->hidIOReady() && eventCount() >= 3; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, (std::vector<std::string>{"HID IO Ready false ", "HID false", "SPP false"}));
        events.clear();
    }
    EXPECT_FALSE(m_hub->hidConnected());
    EXPECT_EQ(m_hub->earbudsTypeChangedSubject.value(), EarbudsModelType::vanta) << "the model outlives the link";

    // The dongle links its earbuds again once it is identified: the model is looked up
    // while the earbuds' link is still down, as at the first connect.
    ASSERT_TRUE(m_dongle->start());
    // lookups() reaching 2 shows that the replug repeats the model lookup exactly once.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return m_hub->hidConnected() && lookups() == 2 && eventCount() >= 3; }));
    // The observer is cleared while the mutex and events it captures by reference are still alive.
    LogHelper::setObserverForTesting({});
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"HID IO Ready true ", "HID true", "SPP true"}));
}

using DongleKitLookup = DongleKitFixture;

TEST_F(DongleKitLookup, ResultsSetTheModelByMemberAndEmptyResultsDropTheLink)
{
    struct Case {
        const char* name;
        json result;
        EarbudsModelType type;
        std::vector<int> sent;
        bool sppAfter;
    } cases[] = {
        // Members are handled in the decoded object's order (here by key): the last wins.
        {"two models", {{"AA", info("W62")}, {"BB", info("W63")}}, EarbudsModelType::vanta, {2, 3}, true},
        {"unknown code", {{"AA", info("W61")}}, EarbudsModelType::other, {}, true},
        {"empty code", {{"AA", info("")}}, EarbudsModelType::other, {}, true},
        {"undecodable member skipped", {{"AA", {{"sn", nullptr}}}, {"BB", info("W64")}}, EarbudsModelType::orsa, {4}, true},
        {"empty result", json::object(), EarbudsModelType::other, {}, false},
    };
    for (const auto& c : cases) {
        // Each case resets the link flag so the lookup is not skipped.
        m_hub->setSppConnected(false);
        // Starts from mirel, which no case produces, so a case that left the model unchanged would
        // fail the type check.
        m_hub->earbudsTypeChangedSubject.accept(EarbudsModelType::mirel);
        // The link flag is false, so the lookup runs; the relay is set to see it drop.
        m_hub->SPPConnectedChangedSubject.accept(true);
        m_api->script("headset/mac/to/info", Reply::success(c.result));
        m_dongle->clearReceivedPackets();
        const size_t before = lookups();
        const size_t answered = m_modelAnswers;
        // With the link down, setting the address starts one lookup; the wait needs both the new
        // request and an answer reaching the hub.
        m_hub->setEarbudMac("AABBCCDDEEFF");
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return lookups() == before + 1 && m_modelAnswers > answered; }))
            << c.name;
        EXPECT_EQ(m_hub->earbudsTypeChangedSubject.value(), c.type) << c.name;
        // In the empty-result case the link drops, so the command side's earbudType is left
        // unchecked.
        if (c.sppAfter) {
            EXPECT_EQ(m_commands->earbudType.load(), rawValue(c.type)) << c.name;
        }
        // For "two models", W62 and then W63 are each sent, giving {2, 3}. Only the final model,
        // vanta, remains on the hub.
        EXPECT_EQ(modelTypesSent(packets(c.sent.size())), c.sent) << c.name;
        EXPECT_EQ(m_hub->SPPConnectedChangedSubject.value(), c.sppAfter) << c.name;
    }
}

TEST_F(DongleKitLookup, NoLookupWhileTheEarbudsAreLinkedOrWhenTheServerFails)
{
    m_hub->setSppConnected(true);
    m_hub->setEarbudMac("AABBCCDDEEFF");
    // With SPP up, setting the address must start no lookup, so after settling the count stays at
    // SetUp's one while the new address is still stored.
    settle(200ms);
    EXPECT_EQ(lookups(), 1u);
    EXPECT_EQ(m_hub->earbudMac(), "AABBCCDDEEFF");

    m_hub->setSppConnected(false);
    m_hub->earbudsTypeChangedSubject.accept(EarbudsModelType::orsa);
    // A failure reply is still requested once, but afterwards the model keeps its earlier value,
    // orsa.
    m_api->script("headset/mac/to/info", Reply::failure("100001", "busy"));
    m_hub->setEarbudMac("AABBCCDDEEFF");
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return lookups() == 2; }));
    settle(200ms);
    EXPECT_EQ(m_hub->earbudsTypeChangedSubject.value(), EarbudsModelType::orsa);
}

TEST(DongleKitHub, SettersLogAndEmitAsTheLinkNeeds)
{
    auto hub = DongleKitManager::create({.watchSoundDevices = false});
    DeviceLogCapture log;
    std::vector<std::string> events;
    base::rx::DisposeBag bag;
    hub->SPPConnectedChangedSubject.asObservable().skip(1).subscribe([&](bool v) { events.push_back(v ? "spp true" : "spp false"); }).disposed(bag);
    hub->earbudsSppConnectFailSubject.subscribe([&](bool) { events.push_back("fail"); }).disposed(bag);

    hub->setHidIOReady(true);
    // Repeating the same ready value logs nothing more, so the ready step runs only once.
    hub->setHidIOReady(true);
    EXPECT_EQ(log.count("HID IO Ready true"), 1) << "the ready step runs once";

    hub->setSppConnected(true);
    hub->setSppConnected(true);
    // Unlike the ready flag, setSppConnected logs and emits on every call, even on a repeat.
    EXPECT_EQ(log.count("SPP Connected true"), 2);
    // The first fail call emits "fail" and drops SPP to false; the second call adds no event at
    // all.
    hub->setSppConnectFail(true);
    hub->setSppConnectFail(true);
    EXPECT_EQ(events, (std::vector<std::string>{"spp true", "spp true", "fail", "spp false"}));

    // Setting a property from two threads at once leaves one whole value.
    std::thread other([&] {
        for (int i = 0; i < 2000; ++i)
            hub->setEarbudVer("1.2.3.4-from-the-hid-thread");
    });
    for (int i = 0; i < 2000; ++i) {
        hub->setEarbudVer("9.9");
        const auto v = hub->earbudVer();
        ASSERT_TRUE(v == "9.9" || v == "1.2.3.4-from-the-hid-thread") << v;
    }
    other.join();
}

TEST(DongleKitHub, EarbudsModelTypeCodesRawValuesAndImages)
{
    struct Case {
        EarbudsModelType type;
        int64_t raw;
        const char* code;
        const char* image;
    } cases[] = {
        {EarbudsModelType::other, 0, "W60", "dongle_connect_other"},
        {EarbudsModelType::mirel, 2, "W62", "dongle_connect_mirel"},
        {EarbudsModelType::vanta, 3, "W63", "dongle_connect_vanta_black"},
        {EarbudsModelType::orsa, 4, "W64", "dongle_connect_orsa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.type), c.raw);
        EXPECT_EQ(earbudsModelTypeFromRawValue(c.raw), c.type);
        EXPECT_EQ(earbudsModelTypeFromHeadsetType(c.code), c.type);
        EXPECT_EQ(connectImage(c.type), c.image);
    }
    // 1 lies between known values and -1 and 5 lie outside the range; none of them maps to a
    // model.
    for (const int64_t raw : {1, -1, 5})
        EXPECT_FALSE(earbudsModelTypeFromRawValue(raw).has_value()) << raw;
    // Codes match exactly and by case; any other code, including an empty one, falls back to
    // other.
    for (const char* code : {"W61", "", "w63", "W630"})
        EXPECT_EQ(earbudsModelTypeFromHeadsetType(code), EarbudsModelType::other) << code;

    EXPECT_EQ(EarbudsInfoModel::decode(info("W62")).headset_type, "W62");
    // Encoding a decoded model and decoding it again gives an equal model.
    EXPECT_EQ(EarbudsInfoModel::decode(EarbudsInfoModel::decode(info("W62")).encode()), EarbudsInfoModel::decode(info("W62")));
    for (const char* key : {"sn", "left_mac", "right_mac", "left_sn", "headset_type", "right_sn"}) {
        for (const json& bad : {json(), json(7)}) {
            auto value = info("W62");
            // For sn the key is removed rather than set to null, so a missing field must throw as
            // well.
            if (bad.is_null() && std::string(key) == "sn")
                value.erase(key);
            else
                value[key] = bad;
            EXPECT_THROW(EarbudsInfoModel::decode(value), json::exception) << key;
        }
    }
}

// The earbuds information describes itself for the log: one line with the fields sorted
// by name, and a JSON object of strings.
TEST(DongleKitHub, EarbudsInfoDescribesItsFields)
{
    const EarbudsInfoModel model = EarbudsInfoModel::decode(info("W62"));
    EXPECT_EQ(model.description(), "EarbudsInfoModel(headset_type: \"W62\", left_mac: \"L\", left_sn: \"LS\", "
                                   "right_mac: \"R\", right_sn: \"RS\", sn: \"SN1\")");
    EXPECT_EQ(model.styledDescription(ReflectedStringConvertible::Style::normal), model.description());
    const std::string text = model.styledDescription(ReflectedStringConvertible::Style::json);
    EXPECT_EQ(json::parse(text), info("W62"));
    // The JSON style also sorts member names, so headset_type comes before sn.
    EXPECT_LT(text.find("\"headset_type\""), text.find("\"sn\"")) << "member names sorted";
}

} // namespace
