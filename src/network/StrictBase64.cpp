/*
 * Encodes bytes as standard padded Base64 and decodes it back, refusing any text that is not
 * exactly in that form. Encoding packs each three bytes into a 24-bit number and emits four 6-bit
 * letters from the alphabet. Decoding reverses this through a 256-entry table built at compile
 * time.
 */
#include "network/StrictBase64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte maps to -1 except the 64 alphabet letters, which map to their index, so '=',
// whitespace and any non-ASCII byte read as invalid.
constexpr std::array<int8_t, 256> makeDecodeTable()
{
    std::array<int8_t, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto kDecode = makeDecodeTable();

} // namespace

std::string StrictBase64::encode(std::span<const uint8_t> bytes)
{
    std::string out;
    // Four letters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8
    // letters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One leftover byte gives two letters and "==", and two give three letters and "=". For the
    // single byte 0x4D, n is 0x4D0000, the letters are indexes 19 and 16, and the text is "TQ==".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = uint32_t(bytes[i]) << 16;
        if (rest == 2)
            n |= uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> StrictBase64::decode(std::string_view text)
{
    // Unpadded or truncated text is refused outright, since every group is four letters.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool lastGroup = i + 4 == text.size();
        int padding = 0;
        uint32_t n = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only in the last two places of the last group, and nothing after it.
                if (!lastGroup || j < 2)
                    return std::nullopt;
                ++padding;
                // Each '=' still shifts n by 6 so the data bits keep their place: "TQ==" gives n =
                // 19 << 18 | 16 << 12, whose top byte is 0x4D.
                n <<= 6;
                continue;
            }
            if (padding > 0)
                return std::nullopt;
            const int8_t value = kDecode[static_cast<uint8_t>(c)];
            if (value < 0)
                return std::nullopt;
            n = (n << 6) | static_cast<uint32_t>(value);
        }
        out.push_back(static_cast<uint8_t>(n >> 16));
        // One '=' leaves two bytes of the group, and two leave one.
        if (padding < 2)
            out.push_back(static_cast<uint8_t>(n >> 8));
        if (padding < 1)
            out.push_back(static_cast<uint8_t>(n));
    }
    return out;
}
