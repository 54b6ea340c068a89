/*
 * Checks how EPBLEDataParser::parseDeviceStatus fills an EPCompositDevice from a payload of
 * [length][type][value] attributes, and how the device model answers for power, copies and
 * versions. The length counts the type byte plus the value. As the cases use them, types 1, 2 and
 * 3 carry the left, right and case battery bytes, type 4 the positions, type 5 the link and type 7
 * a six-byte address. Each test builds a fresh device, feeds a hand-made payload and compares
 * fields. The parser's boolean result is read as whether the master earbud's worn state changed.
 */
#include "device/protocol/EPBLEDataParser.h"
#include "device/protocol/EPCompositDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The expected reading of one battery byte. Power and charging apply to both earbuds and the case
// alike; the link flag is checked on the earbuds only.
struct Battery {
    int32_t power;
    bool charging;
    bool connected;
};

TEST(DeviceStatus, BatteryBytesCarryLevelChargingAndLink)
{
    struct Case {
        uint8_t byte;
        Battery expected;
    };
    // From these pairs, the high bit means charging and the low seven bits give the level, so 0xE4
    // is 0x80 | 0x64: level 100, charging. Only 0xFF reads as not linked; 0xFE, read as 126 and
    // charging, shows that a high level alone does not mean that.
    const Case cases[] = {
        {0xFF, {127, false, false}}, // the earbud did not report
        {0xE4, {100, true, true}},
        {0x64, {100, false, true}},
        {0x80, {0, true, true}},
        {0xFE, {126, true, true}},
        {0x00, {0, false, true}},
    };
    for (const auto& c : cases) {
        EPCompositDevice device;
        // The same byte goes to the left earbud, the right earbud and the case, each as a two-byte
        // attribute.
        const std::vector<uint8_t> payload{0x02, 0x01, c.byte, 0x02, 0x02, c.byte, 0x02, 0x03, c.byte};
        EPBLEDataParser::parseDeviceStatus(device, payload);
        for (const EPDevice* part : {static_cast<const EPDevice*>(device.leftEarPhone.get()),
                                     static_cast<const EPDevice*>(device.rightEarPhone.get())}) {
            EXPECT_EQ(part->power, c.expected.power) << int(c.byte);
            EXPECT_EQ(part->isCharging(), c.expected.charging) << int(c.byte);
            EXPECT_EQ(part->isBluetoothConnected(), c.expected.connected) << int(c.byte);
        }
        EXPECT_EQ(device.chargeBox->power, c.expected.power) << int(c.byte);
        EXPECT_EQ(device.chargeBox->isCharging(), c.expected.charging) << int(c.byte);
    }
}

TEST(DeviceStatus, MaxPowerIgnoresAnEarbudWithoutLink)
{
    EPCompositDevice device;
    // The left byte is 0xFF, which reads as 127 and unlinked. The right byte 0x2D is 45, and
    // maxPower returns 45 rather than the left's larger 127.
    EPBLEDataParser::parseDeviceStatus(device, std::vector<uint8_t>{0x02, 0x01, 0xFF, 0x02, 0x02, 0x2D});
    EXPECT_EQ(device.leftEarPhone->power, 127);
    EXPECT_EQ(device.maxPower(), 45);
    device.setState(0);
    EXPECT_EQ(device.maxPower(), 0);
}

TEST(DeviceStatus, PositionsSetCaseAndWornAndTheCaseLinkFollows)
{
    struct Case {
        const char* name;
        uint8_t positions;
        uint8_t caseBattery;
        bool leftInBox, leftWorn, rightInBox, rightWorn, caseLinked;
    };
    // In 0xA4, bit 0x04 is the right earbud worn, as the master test below shows, so bits 0x80 and
    // 0x20 carry left-in-case and left-worn; 0x10 is right-in-case. In these cases the case counts
    // as linked only when an earbud sits in it and the case battery byte is not 0xFF.
    const Case cases[] = {
        {"left in case and worn, right worn", 0xA4, 0x37, true, true, false, true, true},
        {"same, case battery not reported", 0xA4, 0xFF, true, true, false, true, false},
        {"both out and not worn", 0x00, 0x37, false, false, false, false, false},
        {"in-the-air bits only", 0x48, 0x37, false, false, false, false, false},
        {"right in case", 0x10, 0x64, false, false, true, false, true},
    };
    for (const auto& c : cases) {
        EPCompositDevice device;
        const std::vector<uint8_t> payload{0x02, 0x03, c.caseBattery, 0x02, 0x04, c.positions};
        EPBLEDataParser::parseDeviceStatus(device, payload);
        EXPECT_EQ(device.leftEarPhone->inBox, c.leftInBox) << c.name;
        EXPECT_EQ(device.leftEarPhone->wared, c.leftWorn) << c.name;
        EXPECT_EQ(device.rightEarPhone->inBox, c.rightInBox) << c.name;
        EXPECT_EQ(device.rightEarPhone->wared, c.rightWorn) << c.name;
        EXPECT_EQ(device.chargeBox->isBluetoothConnected(), c.caseLinked) << c.name;
    }
}

TEST(DeviceStatus, ReportsChangesOfTheMasterEarbudsWornState)
{
    EPCompositDevice device;
    // Only the right earbud is worn; the left is master: nothing changed.
    EXPECT_FALSE(EPBLEDataParser::parseDeviceStatus(device, std::vector<uint8_t>{0x02, 0x04, 0x04}));
    EXPECT_FALSE(device.masterHeadsetWeared);
    EXPECT_TRUE(device.masterInLeftEarPhone);

    // Link bit 3 makes the right earbud master: its worn state is compared.
    const std::vector<uint8_t> rightMaster{0x02, 0x04, 0x04, 0x02, 0x05, 0x08};
    EXPECT_TRUE(EPBLEDataParser::parseDeviceStatus(device, rightMaster));
    EXPECT_TRUE(device.masterHeadsetWeared);
    EXPECT_FALSE(device.masterInLeftEarPhone);
    // The same payload fed again finds the worn state already true, so the call returns false.
    EXPECT_FALSE(EPBLEDataParser::parseDeviceStatus(device, rightMaster));

    // Each report starts from the left earbud again; positions stay from the last report.
    EXPECT_TRUE(EPBLEDataParser::parseDeviceStatus(device, std::vector<uint8_t>{0x02, 0x01, 0x50}));
    // The left earbud is master again. With positions 0x04 kept from the last report, the left is
    // not worn, so the state went from true to false and the call above returned true.
    EXPECT_FALSE(device.masterHeadsetWeared);
    EXPECT_TRUE(device.masterInLeftEarPhone);
    EXPECT_TRUE(device.rightEarPhone->wared);
}

TEST(DeviceStatus, AbsoluteAddressNeedsExactlySixBytes)
{
    EPCompositDevice device;
    // A length of 8 leaves seven value bytes, one too many, so no address is taken.
    EPBLEDataParser::parseDeviceStatus(device, std::vector<uint8_t>{0x08, 0x07, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_FALSE(device.absoluteMac.has_value());
    EPBLEDataParser::parseDeviceStatus(device, std::vector<uint8_t>{0x07, 0x07, 0xA4, 0xC1, 0x38, 0x5E, 0x02, 0x9B});
    EXPECT_EQ(device.absoluteMac, "A4C1385E029B");
}

TEST(DeviceStatus, MalformedPayloadsStopTheWalkButFinishTheReport)
{
    EPCompositDevice device;
    device.masterHeadsetWeared = true;
    EXPECT_FALSE(EPBLEDataParser::parseDeviceStatus(device, std::vector<uint8_t>{}));
    EXPECT_TRUE(device.masterHeadsetWeared) << "an empty payload changes nothing";

    // The second attribute claims more bytes than remain: only the first is applied, and
    // the case link and master state are still worked out.
    device = EPCompositDevice();
    device.chargeBox->bluetoothConnected = true;
    EXPECT_FALSE(EPBLEDataParser::parseDeviceStatus(device, std::vector<uint8_t>{0x02, 0x01, 0x3C, 0x09, 0x04, 0xA4}));
    EXPECT_EQ(device.leftEarPhone->power, 60);
    EXPECT_FALSE(device.leftEarPhone->inBox);
    // bluetoothConnected was set to true beforehand. Finishing the report works the case link out
    // again and clears it.
    EXPECT_FALSE(device.chargeBox->isBluetoothConnected());

    // A zero length ends the walk; unknown types are skipped.
    device = EPCompositDevice();
    EPBLEDataParser::parseDeviceStatus(device, std::vector<uint8_t>{0x02, 0x06, 0x11, 0x02, 0x02, 0x21, 0x00, 0x02, 0x01, 0x22});
    // Type 6 is skipped and type 2 sets the right earbud to 0x21. The 0x00 length then ends the
    // walk before the left's 0x22 is read.
    EXPECT_EQ(device.rightEarPhone->power, 0x21);
    EXPECT_EQ(device.leftEarPhone->power, 0);
}

// A new device's parts carry fixed module numbers and gestures. copy() keeps settings such as
// ancType and twsConnectionEnable, but starts worn state and battery afresh and gives the copy
// parts of its own.
TEST(DeviceModel, NewDeviceAndCopyDefaults)
{
    EPCompositDevice device;
    EXPECT_EQ(device.deviceCategory, 3u);
    EXPECT_EQ(device.wakeupTargetType, 1u);
    EXPECT_EQ(device.leftEarPhone->module, 0u);
    EXPECT_EQ(device.leftEarPhone->gesture, 3);
    EXPECT_EQ(device.rightEarPhone->module, 1u);
    EXPECT_EQ(device.rightEarPhone->gesture, 2);
    EXPECT_EQ(device.chargeBox->module, 2u);

    device.ancType = 2;
    device.twsConnectionEnable = true;
    device.masterHeadsetWeared = true;
    device.leftEarPhone->power = 80;
    const auto copy = device.copy();
    EXPECT_EQ(copy->ancType, 2u);
    EXPECT_TRUE(copy->twsConnectionEnable);
    EXPECT_FALSE(copy->masterHeadsetWeared);
    EXPECT_EQ(copy->leftEarPhone->power, 0);
    EXPECT_NE(copy->leftEarPhone, device.leftEarPhone);
}

TEST(DeviceModel, VersionsCompareByNumber)
{
    EPCompositDevice device;
    device.leftEarPhone->mac = "A4C1385E029B";
    device.rightEarPhone->mac = "A4C1385E029C";
    device.leftEarPhone->version = "1.10.0.2";
    device.rightEarPhone->version = "1.9.3.0";
    EXPECT_EQ(device.displayDeviceVersion(), "1.9.3.0");
    EXPECT_EQ(device.hex_firmware_ver(), (1u << 24) | (9u << 16) | (3u << 8));
    EXPECT_TRUE(device.needUpgradeWithVersion("1.10.0.0"));
    EXPECT_FALSE(device.needUpgradeWithVersion("1.9.0.0"));
    EXPECT_TRUE(device.needPatchUpgradeWithVersion("1.9.3.1"));
    EXPECT_FALSE(device.needPatchUpgradeWithVersion("2.0.0.0"));

    device.rightEarPhone->mac = "FFFFFFFFFFFF";
    EXPECT_EQ(device.deviceType(), 1u);
    EXPECT_FALSE(device.needUpgradeWithVersion("1.10.0.0"));
    device.forceUpdateVersion("3.0.0.0");
    EXPECT_EQ(device.leftEarPhone->version, "3.0.0.0");
    EXPECT_EQ(device.rightEarPhone->version, "1.9.3.0");
}

} // namespace
