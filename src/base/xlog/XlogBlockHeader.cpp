/*
 * Writes and reads the fixed header in front of each log block as 108 little-endian bytes: magic,
 * version, kind, the header size, sequence, record count, payload and plain lengths, payload CRC,
 * four zero bytes, the key check, the ephemeral public key, and last a CRC-32 of the 104 bytes
 * before it. encode() fills and seals a buffer; decode() accepts a span only when magic, version,
 * size field and that CRC all match.
 */
#include "base/xlog/XlogBlockHeader.h"

#include <zlib.h>

#include <algorithm>

namespace base::xlog {

namespace {

// 104: the header checksum covers every byte before it.
constexpr size_t kCrcOffset = XlogBlockHeader::kSize - 4;

void put32(uint8_t* p, uint32_t v)
{
    // Least significant byte first: 0x01020304 is stored as 04 03 02 01.
    for (size_t i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

void XlogBlockHeader::encode(std::span<uint8_t, kSize> out) const
{
    uint8_t* p = out.data();
    std::fill(p, p + kSize, 0);
    std::copy(kMagic.begin(), kMagic.end(), p);
    p[4] = kVersion;
    p[5] = kind;
    p[6] = static_cast<uint8_t>(kSize);
    p[7] = static_cast<uint8_t>(kSize >> 8);
    put32(p + 8, sequence);
    put32(p + 12, recordCount);
    put32(p + 16, payloadLength);
    put32(p + 20, plainLength);
    put32(p + 24, payloadCrc);
    // 28..31 reserved, zero
    std::copy(keyCheck.begin(), keyCheck.end(), p + 32);
    std::copy(ephemeralPublicKey.begin(), ephemeralPublicKey.end(), p + 40);
    put32(p + kCrcOffset, static_cast<uint32_t>(crc32(0, p, kCrcOffset)));
}

std::optional<XlogBlockHeader> XlogBlockHeader::decode(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kSize)
        return std::nullopt;
    const uint8_t* p = bytes.data();
    if (!std::equal(kMagic.begin(), kMagic.end(), p) || p[4] != kVersion || (p[6] | p[7] << 8) != kSize)
        return std::nullopt;
    if (get32(p + kCrcOffset) != static_cast<uint32_t>(crc32(0, p, kCrcOffset)))
        return std::nullopt;
    // The kind is checked only after the CRC, so an unknown kind in an otherwise intact header is
    // still refused.
    if (p[5] != kDeflated && p[5] != kPlain)
        return std::nullopt;
    XlogBlockHeader header;
    header.kind = p[5];
    header.sequence = get32(p + 8);
    header.recordCount = get32(p + 12);
    header.payloadLength = get32(p + 16);
    header.plainLength = get32(p + 20);
    header.payloadCrc = get32(p + 24);
    std::copy(p + 32, p + 40, header.keyCheck.begin());
    std::copy(p + 40, p + 104, header.ephemeralPublicKey.begin());
    return header;
}

} // namespace base::xlog
