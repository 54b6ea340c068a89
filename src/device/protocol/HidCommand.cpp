/*
 * Turns a HID report into a HidCommand and builds the outgoing bytes for dongle and earbud
 * commands. initWithData reads the start byte and picks the dongle or earbud header layout. It
 * then copies the payload that lies between the header and the declared length. rawData and
 * rawDataForBudCommand write the matching headers, and appendData grows a payload across parts.
 */
#include "device/protocol/HidCommand.h"

#include "foundation/log/LogHelper.h"

std::optional<HidCommand> HidCommand::initWithData(std::span<const uint8_t> report, int32_t deviceType)
{
    // The shortest header read below reaches byte 10 of the report.
    if (report.size() < 11) {
        KITLOG("invalid data");
        return std::nullopt;
    }
    HidCommand command;
    command.m_sof = report[1];
    size_t headerLength = 0;
    unsigned declaredLength = 0;
    // Dongle layout: [id][sof][len][command][payload], ending at len + 1. Example: a payload of 5
    // is sent with len 8 and read back as 9 bytes, 4 of them header.
    if (command.m_sof == kSofDongle) {
        command.m_hidCommand = report[3];
        headerLength = 4;
        declaredLength = report[2] + 1u;
    } else {
        // The long-header model reads the id from bytes 9 and 10 behind an 11-byte header; other
        // models read it from bytes 5 and 6 behind a 7-byte header.
        const bool longHeader = deviceType == kLongHeaderEarbudType;
        const uint8_t high = longHeader ? report[9] : report[5];
        const uint8_t low = longHeader ? report[10] : report[6];
        // Bit 7 of the high byte marks an answer and is not part of the id.
        command.m_budCommand = static_cast<uint16_t>(((high & 0x7F) << 8) | low);
        headerLength = longHeader ? 11 : 7;
        // The length byte plus 3 gives the end, matching the n + 4 or n + 8 that
        // rawDataForBudCommand writes there.
        declaredLength = report[2] + 3u;
        if (command.m_sof == kSofFirstPart) {
            command.m_unFinishedPacket = true;
            // A first part carries its length in byte 4 less 4, or byte 6 less 8, truncated to 8
            // bits.
            command.m_realLen = static_cast<uint8_t>(longHeader ? report[6] - 8 : report[4] - 4);
        } else if (command.m_sof == kSofContinuation) {
            command.m_unFinishedPacket = true;
            // A continuation's payload starts right after the length byte.
            headerLength = 3;
        }
    }
    command.m_len = static_cast<uint8_t>(declaredLength);
    // A length shorter than the header yields a command with an empty payload instead of nothing.
    if (headerLength > command.m_len) {
        KITLOG("invalid data");
        return command;
    }
    // The dongle never declares more than one report holds; a length past the end means
    // a corrupted report, and reading it would run off the buffer.
    if (command.m_len > report.size()) {
        KITLOG("invalid data");
        return std::nullopt;
    }
    command.m_payload.assign(report.begin() + static_cast<std::ptrdiff_t>(headerLength),
                             report.begin() + command.m_len);
    return command;
}

std::vector<uint8_t> HidCommand::rawData() const
{
    std::vector<uint8_t> bytes;
    bytes.reserve(4 + m_payload.size());
    bytes.push_back(kReportId);
    bytes.push_back(m_sof);
    // The length counts every byte after the report id.
    bytes.push_back(static_cast<uint8_t>(m_payload.size() + 3));
    bytes.push_back(m_hidCommand);
    bytes.insert(bytes.end(), m_payload.begin(), m_payload.end());
    return bytes;
}

std::vector<uint8_t> HidCommand::rawDataForBudCommand(int32_t earbudType) const
{
    const size_t n = m_payload.size();
    std::vector<uint8_t> bytes;
    bytes.reserve(11 + n);
    bytes.push_back(kReportId);
    bytes.push_back(m_sof);
    if (earbudType == kLongHeaderEarbudType) {
        bytes.push_back(static_cast<uint8_t>(n + 8));
        bytes.push_back(0xFF);
        bytes.push_back(0x01);
        bytes.push_back(0x00);
        bytes.push_back(static_cast<uint8_t>(n));
        bytes.push_back(0x00);
        bytes.push_back(0x0F);
    } else {
        bytes.push_back(static_cast<uint8_t>(n + 4));
        bytes.push_back(0x55);
        bytes.push_back(static_cast<uint8_t>(n + 4));
    }
    bytes.push_back(static_cast<uint8_t>(m_budCommand >> 8));
    bytes.push_back(static_cast<uint8_t>(m_budCommand & 0xFF));
    bytes.insert(bytes.end(), m_payload.begin(), m_payload.end());
    return bytes;
}

void HidCommand::appendData(std::span<const uint8_t> bytes)
{
    m_payload.insert(m_payload.end(), bytes.begin(), bytes.end());
}
