// Feeds arbitrary files to the log decoder, as a user hands it whatever file they have:
// block headers, lengths, compressed and encrypted payloads. Every record it reads must
// format into a line.
#include "base/xlog/XlogDecoder.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto decoder = base::xlog::XlogDecoder::fromHex(std::string(64, '1'));
    if (!decoder)
        __builtin_trap();
    const base::xlog::XlogDecoder::Result result = decoder->decode(std::span<const uint8_t>(data, size));
    for (const auto& record : result.records)
        (void)base::xlog::XlogDecoder::format(record);
    return 0;
}
