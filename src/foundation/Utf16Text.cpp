/*
 * Counts lead bytes, a four-byte lead counting two: "a€😀" gives 4.
 */
#include "foundation/Utf16Text.h"

size_t Utf16Text::length(std::string_view utf8)
{
    size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80)
            continue; // continuation byte
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}
