/*
 * Checks the bytes CommandManager sends for each command and how HidCommand::initWithData reads
 * 64-byte reports. The PacketFormat fixture provides m_commands and nextPacket(), which returns
 * the next packet sent. Tests compare hex text, so a mismatch prints as readable bytes. Parsing
 * tests pad a few leading bytes to a 64-byte report, then check each header field, the payload and
 * the "invalid data" log lines seen through DeviceLogCapture. Attribute tests cover the
 * length-prefixed attribute builders and the payload splitter.
 */
#include "device/DongleLinkFixture.h"
#include "foundation/log/LogHelper.h"
#include "device/protocol/CommandManager.h"
#include "device/protocol/HidCommand.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>

namespace {

// Reads whitespace-separated hex pairs; an empty text gives an empty vector, and std::stoul throws
// on a token that is not hex.
std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair)
        bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    return bytes;
}

// hexval writes each byte as two lowercase digits followed by a space, as the expected strings in
// BuildAndReadAttributes show.
std::string hexText(const std::vector<uint8_t>& bytes)
{
    return CommandManager::hexval(bytes);
}

// Zero-pads to a full 64-byte report; resize would also cut longer input down to 64.
std::vector<uint8_t> report64(const std::string& leading)
{
    auto bytes = hex(leading);
    bytes.resize(64, 0);
    return bytes;
}

EPClassicDevice phone()
{
    // mac and macData must hold the same six bytes, because the rows below expect them in the
    // packet.
    EPClassicDevice device;
    device.mac = "703A0E112233";
    device.macData = {0x70, 0x3A, 0x0E, 0x11, 0x22, 0x33};
    return device;
}

using PacketFormat = DongleLinkFixture;

TEST_F(PacketFormat, EveryCommandLeavesInItsByteLayout)
{
    struct Row {
        const char* name;
        int32_t earbudType;
        std::function<void(CommandManager&)> send;
        const char* bytes;
    };
    // Each row sets earbudType before sending, because the header form is chosen when the packet
    // leaves. Rows starting 55 60 are the same for every type. Rows starting 55 61 get a longer
    // header for type 2 than for types 0 and 3: 11 bytes against 7 for sendNotifyDeviceStatus.
    // setHeadsetModelType(260) sends 04, the low byte of 260, since 260 − 256 = 4.
    const Row rows[] = {
        {"getDongleKitMac", 0, [](CommandManager& c) { c.getDongleKitMac(); }, "55 60 03 01"},
        {"getDongleKitSN", 0, [](CommandManager& c) { c.getDongleKitSN(); }, "55 60 03 02"},
        {"getDongleKitVersion", 0, [](CommandManager& c) { c.getDongleKitVersion(); }, "55 60 03 03"},
        {"getHeadsetMac", 0, [](CommandManager& c) { c.getHeadsetMac(); }, "55 60 03 06"},
        {"setHeadsetModelType 3", 0, [](CommandManager& c) { c.setHeadsetModelType(3); }, "55 60 06 08 02 01 03"},
        {"setHeadsetModelType 260", 0, [](CommandManager& c) { c.setHeadsetModelType(260); }, "55 60 06 08 02 01 04"},
        {"getPairList", 0, [](CommandManager& c) { c.getPairList(); }, "55 60 03 0a"},
        {"deleteHeadsetPair", 0, [](CommandManager& c) { c.deleteHeadsetPair(phone()); },
         "55 60 0b 0c 07 01 70 3a 0e 11 22 33"},
        {"connectHeadset", 0, [](CommandManager& c) { c.connectHeadset(phone()); },
         "55 60 0b 0d 07 01 70 3a 0e 11 22 33"},
        {"startCallRecord", 0, [](CommandManager& c) { c.startCallRecord(); }, "55 60 03 11"},
        {"stopCallRecord", 0, [](CommandManager& c) { c.stopCallRecord(); }, "55 60 03 12"},
        {"startA2dpRecord", 0, [](CommandManager& c) { c.startA2dpRecord(); }, "55 60 03 14"},
        {"stopA2dpRecord", 0, [](CommandManager& c) { c.stopA2dpRecord(); }, "55 60 03 15"},
        {"observeA2dpPlayState YES", 0, [](CommandManager& c) { c.observeA2dpPlayState(true); }, "55 60 06 18 02 01 01"},
        {"observeA2dpPlayState NO", 0, [](CommandManager& c) { c.observeA2dpPlayState(false); }, "55 60 06 18 02 01 02"},
        {"setEarbudsMute YES", 0, [](CommandManager& c) { c.setEarbudsMute(true); }, "55 60 06 1a 02 01 01"},
        {"setEarbudsMute NO", 0, [](CommandManager& c) { c.setEarbudsMute(false); }, "55 60 06 1a 02 01 00"},
        {"getEarbudsMuteState", 0, [](CommandManager& c) { c.getEarbudsMuteState(); }, "55 60 03 1b"},
        // A dongle command is not affected by the earbud type.
        {"startCallRecord, type 2", 2, [](CommandManager& c) { c.startCallRecord(); }, "55 60 03 11"},

        {"getBudVersion, type 0", 0, [](CommandManager& c) { c.getBudVersion(); }, "55 61 07 55 07 55 00 02 01 07"},
        {"getBudVersion, type 2", 2, [](CommandManager& c) { c.getBudVersion(); },
         "55 61 0b ff 01 00 03 00 0f 55 00 02 01 07"},
        {"getBudVersion, type 3", 3, [](CommandManager& c) { c.getBudVersion(); }, "55 61 07 55 07 55 00 02 01 07"},
        {"sendNotifyDeviceStatus, type 0", 0, [](CommandManager& c) { c.sendNotifyDeviceStatus(); },
         "55 61 04 55 04 55 05"},
        {"sendNotifyDeviceStatus, type 2", 2, [](CommandManager& c) { c.sendNotifyDeviceStatus(); },
         "55 61 08 ff 01 00 00 00 0f 55 05"},
        {"getHeadsetPairList, type 0", 0, [](CommandManager& c) { c.getHeadsetPairList(); }, "55 61 04 55 04 5a 11"},
        {"getHeadsetPairList, type 2", 2, [](CommandManager& c) { c.getHeadsetPairList(); },
         "55 61 08 ff 01 00 00 00 0f 5a 11"},
        {"deviceOperate NO, type 0", 0, [](CommandManager& c) { c.deviceOperate(false, phone().macData); },
         "55 61 0c 55 0c 5a 12 07 01 70 3a 0e 11 22 33"},
        {"deviceOperate YES, type 2", 2, [](CommandManager& c) { c.deviceOperate(true, phone().macData); },
         "55 61 10 ff 01 00 08 00 0f 5a 12 07 02 70 3a 0e 11 22 33"},
    };
    // All rows share one CommandManager, and each packet is taken before the next row sends, so a
    // row's bytes cannot leak into the next.
    for (const auto& row : rows) {
        m_commands->earbudType = row.earbudType;
        row.send(*m_commands);
        EXPECT_EQ(hexText(nextPacket()), hexText(hex(row.bytes))) << row.name;
    }
}

// The type changes between the two sends, and each packet follows the type in force when it left:
// 11 bytes for type 2, 7 for type 3.
TEST_F(PacketFormat, HeaderFollowsTheEarbudTypeWhenThePacketLeaves)
{
    m_commands->earbudType = 2;
    m_commands->sendNotifyDeviceStatus();
    EXPECT_EQ(nextPacket().size(), 11u);
    m_commands->earbudType = 3;
    m_commands->sendNotifyDeviceStatus();
    EXPECT_EQ(nextPacket().size(), 7u);
}

struct ParseCase {
    const char* name;
    const char* report;
    int32_t deviceType;
    uint8_t sof;
    uint8_t len;
    uint8_t hidCommand;
    uint16_t budCommand;
    bool unfinished;
    uint8_t realLen;
    const char* payload;
};

TEST(PacketParsing, ReadsEveryHeaderForm)
{
    // len() is the whole packet length. For 0x60 it is the declared byte plus 1 (06 gives 7); for
    // 0x61, 0x62 and 0x63 it is the declared byte plus 3 (0b gives 14). The payload is cut at len,
    // so the long-header first part yields only "01". bud_command clears the top bit of its first
    // byte, so d5 04 reads as 0x5504. realLen is set only for first parts.
    const ParseCase cases[] = {
        {"dongle report", "55 60 06 11 02 01 01", 0, 0x60, 7, 0x11, 0, false, 0, "02 01 01"},
        {"dongle report without payload", "55 60 03 17", 0, 0x60, 4, 0x17, 0, false, 0, ""},
        {"earbud report", "55 61 07 55 07 d5 04 02 01 50", 0, 0x61, 10, 0, 0x5504, false, 0, "02 01 50"},
        {"earbud report, long header", "55 61 0b ff 01 00 03 00 0f d5 04 02 01 50", 2, 0x61, 14, 0, 0x5504, false, 0,
         "02 01 50"},
        {"earbud id without answer bit", "55 61 04 55 04 5a 11", 0, 0x61, 7, 0, 0x5A11, false, 0, ""},
        {"first part", "55 62 07 55 30 d5 0b 01 02 03", 0, 0x62, 10, 0, 0x550B, true, 44, "01 02 03"},
        {"first part, long header", "55 62 09 ff 01 00 34 00 0f d5 0b 01 02 03 04 05", 2, 0x62, 12, 0, 0x550B, true,
         44, "01"},
        {"continuation part", "55 63 04 aa bb cc dd", 0, 0x63, 7, 0, 0, true, 0, "aa bb cc dd"},
        {"continuation part, long header", "55 63 02 aa bb", 2, 0x63, 5, 0, 0, true, 0, "aa bb"},
    };
    for (const auto& c : cases) {
        const auto report = report64(c.report);
        const auto command = HidCommand::initWithData(report, c.deviceType);
        ASSERT_TRUE(command.has_value()) << c.name;
        EXPECT_EQ(command->report_id(), 0x55) << c.name;
        EXPECT_EQ(command->sof(), c.sof) << c.name;
        EXPECT_EQ(command->len(), c.len) << c.name;
        EXPECT_EQ(command->hid_command(), c.hidCommand) << c.name;
        // Continuation parts carry no bud command, so it is checked only for the other sofs.
        if (c.sof != 0x63) {
            EXPECT_EQ(command->bud_command(), c.budCommand) << c.name;
        }
        EXPECT_EQ(command->unFinishedPacket(), c.unfinished) << c.name;
        EXPECT_EQ(command->realLen(), c.realLen) << c.name;
        EXPECT_EQ(hexText(command->payload()), hexText(hex(c.payload))) << c.name;
    }
}

TEST(PacketParsing, HeaderLongerThanDeclaredLengthKeepsTheIdWithoutPayload)
{
    DeviceLogCapture log;
    // Declared 02 means a 3-byte packet, too short even for the 4-byte header. The command byte is
    // still read, the payload is empty, and one log line is written.
    const auto report = report64("55 60 02 11 02 01 01");
    const auto command = HidCommand::initWithData(report, 0);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->hid_command(), 0x11);
    EXPECT_TRUE(command->payload().empty());
    EXPECT_FALSE(CommandManager::getCommandStatus(*command));
    EXPECT_EQ(log.count("invalid data"), 1);
}

TEST(PacketParsing, DeclaredLengthPastTheReportDropsThePacket)
{
    DeviceLogCapture log;
    // 0x60 + 1 = 97 bytes declared, 0x7F + 3 = 130, 0xFC + 3 = 255: none fits in 64.
    for (const char* leading : {"55 60 60 16 02 01", "55 61 7f 55 7f d5 04 02 01", "55 63 fc 01 02"}) {
        const auto report = report64(leading);
        EXPECT_FALSE(HidCommand::initWithData(report, 0).has_value()) << leading;
    }
    EXPECT_EQ(log.count("invalid data"), 3);
    // A length that ends exactly at the report's end is whole.
    const auto full = report64("55 60 3f 16");
    const auto command = HidCommand::initWithData(full, 0);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->payload().size(), 60u);
}

TEST(PacketAttributes, BuildAndReadAttributes)
{
    // The first byte counts the type byte plus the value: uint32 0x12345678 becomes 05 02, then 78
    // 56 34 12, low byte first. Strings are read as hex digit pairs, so "abc" keeps only ab. The
    // default attribute uses type 1.
    EXPECT_EQ(hexText(CommandManager::dataForAttributeUint8Value(4, 9)), "02 04 09 ");
    EXPECT_EQ(hexText(CommandManager::dataForDefaultAttributeWithUint8Value(7)), "02 01 07 ");
    EXPECT_EQ(hexText(CommandManager::dataForAttributeData(3, hex("aa bb cc"))), "04 03 aa bb cc ");
    EXPECT_EQ(hexText(CommandManager::dataForAttributeWithoutValue(15)), "01 0f ");
    EXPECT_EQ(hexText(CommandManager::dataForAttributeUint32Value(2, 0x12345678)), "05 02 78 56 34 12 ");
    EXPECT_EQ(hexText(CommandManager::dataForAttributeString(1, "A4c1385E029B")), "07 01 a4 c1 38 5e 02 9b ");
    EXPECT_EQ(hexText(CommandManager::dataForAttributeString(1, "abc")), "02 01 ab ");

    struct Case {
        const char* payload;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"", {}},
        {"02 01 01", {"01 01 "}},
        {"02 01 01 03 07 aa bb", {"01 01 ", "07 aa bb "}},
        {"02 01 01 00 03 07 aa bb", {"01 01 "}},          // a zero length ends the list
        {"02 01 01 05 07 aa bb", {"01 01 "}},             // a truncated last attribute is dropped
        {"01 0f", {"0f "}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> items;
        // Each item comes back without its length byte: "02 01 01" yields "01 01".
        for (const auto& item : CommandManager::getAttriArrayWithPayload(hex(c.payload)))
            items.push_back(hexText(item));
        EXPECT_EQ(items, c.items) << c.payload;
    }
}

TEST(PacketAttributes, StatusIsTheFirstItemOfTypeOneWithValueOne)
{
    struct Case {
        const char* report;
        bool status;
    };
    // Only the first attribute counts. In "02 02 01 02 01 01" a later type-1 item with value 1
    // does not make the status true. An attribute without a value, or no payload at all, also
    // gives false.
    const Case cases[] = {
        {"55 60 06 11 02 01 01", true},
        {"55 60 06 11 02 01 00", false},
        {"55 60 06 11 02 02 01", false},
        {"55 60 09 11 02 02 01 02 01 01", false},
        {"55 60 05 11 01 01", false},
        {"55 60 03 11", false},
    };
    for (const auto& c : cases) {
        const auto command = HidCommand::initWithData(report64(c.report), 0);
        ASSERT_TRUE(command.has_value()) << c.report;
        EXPECT_EQ(CommandManager::getCommandStatus(*command), c.status) << c.report;
    }
}

} // namespace
