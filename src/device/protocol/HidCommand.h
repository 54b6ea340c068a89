#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// One packet of the dongle link. Outgoing packets are built field by field and turned
// into bytes with rawData()/rawDataForBudCommand(); incoming ones are parsed from one
// input report with initWithData().
//
// Every packet starts with the report id 0x55. A dongle command (0x60) carries an 8-bit
// id, an earbud command (0x61) a 16-bit id behind a 7-byte header, or an 11-byte header
// for earbuds of type 2. Earbud answers that do not fit in one report arrive as a first
// part (0x62) and continuation parts (0x63).
class HidCommand {
public:
    static constexpr uint8_t kReportId = 0x55;
    static constexpr uint8_t kSofDongle = 0x60;
    static constexpr uint8_t kSofEarbud = 0x61;
    static constexpr uint8_t kSofFirstPart = 0x62;
    static constexpr uint8_t kSofContinuation = 0x63;
    // Earbud type whose packets use the long (11-byte) earbud header.
    static constexpr int32_t kLongHeaderEarbudType = 2;

    // An outgoing dongle command with an empty payload.
    HidCommand() = default;

    // Parses one input report; deviceType is the earbuds' type at the time of parsing.
    // A report whose declared length runs past its end is dropped (no packet).
    static std::optional<HidCommand> initWithData(std::span<const uint8_t> report, int32_t deviceType);

    std::vector<uint8_t> rawData() const;
    std::vector<uint8_t> rawDataForBudCommand(int32_t earbudType) const;

    void appendData(std::span<const uint8_t> bytes);

    uint8_t report_id() const { return kReportId; }
    uint8_t sof() const { return m_sof; }
    void setSof(uint8_t sof) { m_sof = sof; }
    uint8_t len() const { return m_len; }
    void setLen(uint8_t len) { m_len = len; }
    uint8_t hid_command() const { return m_hidCommand; }
    void setHid_command(uint8_t command) { m_hidCommand = command; }
    bool unFinishedPacket() const { return m_unFinishedPacket; }
    uint8_t realLen() const { return m_realLen; }
    uint16_t bud_command() const { return m_budCommand; }
    void setBud_command(uint16_t command) { m_budCommand = command; }
    const std::vector<uint8_t>& payload() const { return m_payload; }

private:
    uint8_t m_sof = kSofDongle;
    uint8_t m_len = 0;
    uint8_t m_hidCommand = 0;
    bool m_unFinishedPacket = false;
    uint8_t m_realLen = 0;
    uint16_t m_budCommand = 0;
    std::vector<uint8_t> m_payload;
};
