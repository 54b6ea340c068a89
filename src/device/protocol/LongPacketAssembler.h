#pragma once

#include "device/protocol/HidCommand.h"

#include <optional>

// The dongle splits earbud packets longer than one report into a first part (0x62),
// which declares the whole payload's length, and continuation parts (0x63). This joins
// them. A part that cannot belong to the packet under way never wedges the link: a new
// first part always starts a new packet, a continuation with no first part is dropped,
// and a packet that grows past its declared length is dropped.
class LongPacketAssembler {
public:
    enum class Outcome {
        started,   // a first part was kept
        appended,  // a part was added, the packet is not whole yet
        completed, // the packet is whole and returned
        dropped,   // the part, and any packet under way, was dropped
    };

    struct Result {
        Outcome outcome = Outcome::dropped;
        std::optional<HidCommand> packet;
    };

    // Takes one part (a packet with unFinishedPacket set).
    Result feed(HidCommand part);
    // Forgets the packet under way, for instance when the dongle goes away.
    void reset() { m_cache.reset(); }
    bool isCollecting() const { return m_cache.has_value(); }

private:
    std::optional<HidCommand> m_cache;
};
