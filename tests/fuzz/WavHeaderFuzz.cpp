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
        const auto length = double(channel.length());
        int64_t sum = 0;
        for (const double at : {-1.0, 0.0, 0.5, length / 2, length - 1.5, length - 1, length, length + 3})
            sum += channel.sampleAt(at);
        if (std::abs(sum) > int64_t(8) * 32768)
            __builtin_trap();
    }
    return 0;
}
