// Feeds arbitrary text to the recognition-message parser the way the speech client
// does: whatever parses as JSON is cut into pieces, with an arbitrary time offset.

#include "speech/EPRecResultParser.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(uint64_t))
        return 0;
    uint64_t offset = 0;
    std::memcpy(&offset, data, sizeof(offset));
    const auto message = nlohmann::json::parse(data + sizeof(offset), data + size, nullptr, false);
    if (message.is_discarded())
        return 0;
    const auto pieces = EPRecResultParser::parseMessageResult(message, offset);
    if (pieces.empty())
        __builtin_trap(); // the parser promises at least one piece
    (void)EPRecResultParser::parseTransResult(message);
    return 0;
}
