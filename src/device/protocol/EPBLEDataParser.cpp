/*
 * Decodes the earbuds' status attributes and their advertising bytes into an EPCompositDevice:
 * battery level, charging, link, in-case and worn flags for both earbuds and the case.
 * parseDeviceStatus walks the attributes with forEachAttribute and applies each known type through
 * the small helpers. Afterwards it derives the case link and the master earbud's worn state.
 * deviceInfoFromBoraddcastData fills a new device from fixed byte offsets using the same helpers.
 */
#include "device/protocol/EPBLEDataParser.h"

#include "foundation/log/LogHelper.h"

#include <cstdio>
#include <string>

namespace {

// Attribute types of the status payload; any other type is skipped.
enum StatusAttribute : uint8_t {
    LeftBattery = 1,
    RightBattery = 2,
    CaseBattery = 3,
    Positions = 4,
    Links = 5,
    AbsoluteMac = 7,
};

const char* yesNo(bool value)
{
    return value ? "是" : "否";
}

// A battery byte: the low 7 bits are the level; 0x80..0xFE mean charging; 0xFF means
// the part did not report.
void applyBattery(EPDevice& part, uint8_t b, bool setsLink)
{
    // Example: 0x85 gives level 5 and charging. 0xFF gives level 127 and not charging, because the
    // signed cast maps it to exactly -1. The case passes false here, so its link comes from
    // updateCaseLink instead.
    part.power = b & 0x7F;
    part.charging = static_cast<int8_t>(b) < -1;
    if (setsLink)
        part.bluetoothConnected = b != 0xFF;
}

std::string batteryLine(const char* who, const EPDevice& part)
{
    return std::string(who) + " 电量:%" + std::to_string(part.power) + " 充电中:" + yesNo(part.charging);
}

void applyPositions(EPCompositDevice& device, uint8_t b)
{
    // Bits 0x80 and 0x20 are the left earbud's in-case and worn flags, and 0x10 and 0x04 the
    // right's. The bits 0x40 and 0x08 between them are only logged.
    device.leftEarPhone->inBox = (b & 0x80) != 0;
    device.leftEarPhone->wared = (b & 0x20) != 0;
    device.rightEarPhone->inBox = (b & 0x10) != 0;
    device.rightEarPhone->wared = (b & 0x04) != 0;
}

void updateCaseLink(EPCompositDevice& device)
{
    // The case counts as linked only while an earbud sits in it and its level is at most 100. A
    // case byte of 0xFF (level 127) therefore leaves it unlinked.
    if (device.leftEarPhone->inBox || device.rightEarPhone->inBox)
        device.chargeBox->bluetoothConnected = device.chargeBox->power <= 100;
    else
        device.chargeBox->bluetoothConnected = false;
}

} // namespace

bool EPBLEDataParser::parseDeviceStatus(EPCompositDevice& device, std::span<const uint8_t> payload)
{
    // An empty payload changes nothing and reports no change.
    if (payload.empty())
        return false;
    // The master stays the left earbud unless a links attribute has bit 0x08 set.
    bool masterIsLeft = true;
    forEachAttribute(payload, [&](uint8_t type, std::span<const uint8_t> value) {
        // Every case below skips an attribute with an empty value; b is 0 only as a placeholder
        // for those.
        const uint8_t b = value.empty() ? 0 : value[0];
        const bool hasByte = !value.empty();
        switch (type) {
        case LeftBattery:
            if (hasByte) {
                applyBattery(*device.leftEarPhone, b, true);
                KITLOG(batteryLine("左耳", *device.leftEarPhone));
            }
            break;
        case RightBattery:
            if (hasByte) {
                applyBattery(*device.rightEarPhone, b, true);
                KITLOG(batteryLine("右耳", *device.rightEarPhone));
            }
            break;
        case CaseBattery:
            if (hasByte) {
                applyBattery(*device.chargeBox, b, false);
                KITLOG(batteryLine("盒子", *device.chargeBox));
            }
            break;
        case Positions:
            if (hasByte) {
                applyPositions(device, b);
                KITLOG(std::string("左耳 盒子中:") + yesNo(b & 0x80) + " 空中:" + yesNo(b & 0x40) + " 佩戴:"
                           + yesNo(b & 0x20));
                KITLOG(std::string("右耳 盒子中:") + yesNo(b & 0x10) + " 空中:" + yesNo(b & 0x08) + " 佩戴:"
                           + yesNo(b & 0x04));
            }
            break;
        case Links:
            if (hasByte) {
                // Bit 0x08, the bit shown in the right earbud's log line, moves the master to the
                // right earbud.
                if (b & 0x08)
                    masterIsLeft = false;
                KITLOG(std::string("左耳 与APP连接:") + yesNo(b & 0x80) + " 与经典蓝牙连接:" + yesNo(b & 0x40)
                           + " 和右耳连接:" + yesNo(b & 0x20));
                KITLOG(std::string("右耳 与APP连接:") + yesNo(b & 0x10) + " 与经典蓝牙连接:" + yesNo(b & 0x08)
                           + " 和左耳连接:" + yesNo(b & 0x04));
                KITLOG(std::string("充电盒 和左耳连接:") + yesNo(b & 0x02) + " 和左耳连接:" + yesNo(b & 0x01));
            }
            break;
        case AbsoluteMac:
            // Only a 6-byte value is taken, written as 12 upper-case hex digits; any other length
            // leaves absoluteMac as it was.
            if (value.size() == 6) {
                std::string text;
                char digits[3];
                for (const uint8_t byte : value) {
                    std::snprintf(digits, sizeof digits, "%02X", byte);
                    text += digits;
                }
                KITLOG("absolute Mac " + text);
                if (!text.empty())
                    device.absoluteMac = text;
            }
            break;
        default:
            break;
        }
    });

    // Runs after all attributes, so the case link sees in-case flags and the case level from this
    // payload as well as from earlier ones.
    updateCaseLink(device);

    const auto& master = masterIsLeft ? device.leftEarPhone : device.rightEarPhone;
    const bool worn = master->wared;
    // Compares against the stored flag even when this payload moved the master. Example: stored
    // false and the right master now worn returns true.
    const bool changed = worn != device.masterHeadsetWeared;
    device.masterHeadsetWeared = worn;
    device.masterInLeftEarPhone = masterIsLeft;
    KITLOG("主耳机 佩戴情况 " + std::to_string(worn ? 1 : 0));
    return changed;
}

std::shared_ptr<EPCompositDevice> EPBLEDataParser::deviceInfoFromBoraddcastData(std::span<const uint8_t> data)
{
    auto device = std::make_shared<EPCompositDevice>();
    // Fewer than 6 bytes give a device with the constructor defaults.
    if (data.size() < 6)
        return device;
    // Byte 2 holds the in-case bits at the same positions as the status attribute; the worn flags
    // are not read here.
    device->leftEarPhone->inBox = (data[2] & 0x80) != 0;
    device->rightEarPhone->inBox = (data[2] & 0x10) != 0;
    applyBattery(*device->leftEarPhone, data[3], true);
    applyBattery(*device->rightEarPhone, data[4], true);
    applyBattery(*device->chargeBox, data[5], false);
    // A level above 100 becomes 0 first, so here an earbud in the case always marks the case
    // linked.
    if (device->chargeBox->power > 100)
        device->chargeBox->power = 0;
    updateCaseLink(*device);
    return device;
}
