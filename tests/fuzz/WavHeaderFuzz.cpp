// Feeds arbitrary files to the readers of WAV headers: the header check and duration of
// the WAV helper, and the player's channel, which repairs a missing header, reads a
// recording's own format in place by walking its chunks and decodes anything else. A
// channel never reads outside its file.
#include "device/audio/PlaybackChannel.h"
#include "foundation/audio/EPWAVEHelper.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string& filePath()
{
    static std::string path;
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr ? folder : "/tmp") + "/wav-fuzz-XXXXXX";
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr)
        std::abort();
    filePath() = std::string(made) + "/input.wav";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = filePath();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::fclose(file);
        return 0;
    }
    std::fclose(file);

    (void)EPWAVEHelper::isValidWaveHeaderExsit(path);
    const double seconds = EPWAVEHelper::duraionOfWAVFileAtPath(path);
    if (!std::isfinite(seconds) || seconds < 0)
        __builtin_trap();
    const PlaybackChannel channel = PlaybackChannel::load(path, int(EPWAVEHelper::kRecordingSampleRate));
    if (channel.playable()) {
        // Windows across the start, the middle and past the end: outside the file is
        // silence, inside every sample is a 16-bit value.
        const int64_t length = channel.length();
        constexpr int64_t kWindow = 8;
        for (const int64_t from : {int64_t(-4), int64_t(0), length / 2, length - 3, length, length + 5}) {
            int32_t window[kWindow] = {};
            channel.addTo(window, from, kWindow);
            for (int64_t i = 0; i < kWindow; ++i) {
                const int64_t at = from + i;
                if ((at < 0 || at >= length) && window[i] != 0)
                    __builtin_trap();
                if (window[i] < -32768 || window[i] > 32767)
                    __builtin_trap();
            }
        }
    }
    return 0;
}
