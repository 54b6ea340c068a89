#pragma once

#include "base/xlog/XlogCrypto.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace base::xlog {

// The fixed header in front of every block of a log file (layout in XlogAppender.cpp).
struct XlogBlockHeader {
    static constexpr size_t kSize = 108;
    static constexpr std::array<uint8_t, 4> kMagic = {'S', 'Q', 'X', 'L'};
    static constexpr uint8_t kVersion = 1;

    enum Kind : uint8_t {
        kDeflated = 1, // records compressed with raw deflate, then encrypted
        kPlain = 2,    // records encrypted without compression (a cache slot recovered after a crash)
    };

    // Keystream domains, so that the compressed and the uncompressed form of one sequence
    // number never share keystream.
    static constexpr uint32_t kDomainPlain = 0x00000000;
    static constexpr uint32_t kDomainDeflated = 0x80000000;

    uint8_t kind = kDeflated;
    uint32_t sequence = 0;
    uint32_t recordCount = 0;
    uint32_t payloadLength = 0;
    uint32_t plainLength = 0;
    uint32_t payloadCrc = 0;
    std::array<uint8_t, 8> keyCheck{};
    XlogCrypto::PublicKey ephemeralPublicKey{};

    uint32_t domain() const { return kind == kDeflated ? kDomainDeflated : kDomainPlain; }

    void encode(std::span<uint8_t, kSize> out) const;
    // Nothing unless the magic, version, size and header checksum are right.
    static std::optional<XlogBlockHeader> decode(std::span<const uint8_t> bytes);
};

} // namespace base::xlog
