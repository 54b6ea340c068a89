#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Base64 as the business API writes it: the standard alphabet with padding and no
// other character, not even a line break. Anything else is not Base64.
class StrictBase64 {
public:
    static std::string encode(std::span<const uint8_t> bytes);
    static std::optional<std::vector<uint8_t>> decode(std::string_view text);
};
