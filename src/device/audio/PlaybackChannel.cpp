/*
 * Loads one record file as mono 16-bit samples and mixes a range of them into a 32-bit sum. load
 * first has EPWAVEHelper write a header where one is needed, then tries mapPlainWav, which maps
 * the file read-only and, when its "fmt " chunk says PCM, mono, 16-bit at the requested rate,
 * points m_data into the mapped "data" chunk. Otherwise AudioFileDecoder decodes the whole file
 * into m_samples. addTo reads from the mapping whenever m_mapped is set, and from m_samples
 * otherwise.
 */
#include "device/audio/PlaybackChannel.h"

#include "foundation/audio/AudioFileDecoder.h"
#include "foundation/audio/EPWAVEHelper.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const unsigned char* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

bool PlaybackChannel::mapPlainWav(const std::string& path, int sampleRate)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // Under 12 bytes there is no room for the RIFF and WAVE tags checked below, so such a file is
    // not mapped.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 12;
    void* mapping = regular ? ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                            : MAP_FAILED;
    ::close(fd);
    if (mapping == MAP_FAILED)
        return false;
    const auto size = static_cast<int64_t>(info.st_size);
    // Every later return unmaps through this deleter, unless the mapping has been moved into
    // m_mapped.
    std::shared_ptr<const void> file(mapping, [size](const void* p) { ::munmap(const_cast<void*>(p), size_t(size)); });
    const auto* bytes = static_cast<const unsigned char*>(mapping);
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    // Walk the chunks: "fmt " must say plain PCM in our format before "data" starts.
    bool formatMatches = false;
    int64_t at = 12;
    while (at + 8 <= size) {
        const unsigned char* chunk = bytes + at;
        const int64_t length = le32(chunk + 4);
        const int64_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || body + 16 > size)
                return false;
            const unsigned char* f = bytes + body;
            formatMatches = le16(f) == 1 && le16(f + 2) == 1 && le32(f + 4) == uint32_t(sampleRate)
                && le16(f + 12) == 2 && le16(f + 14) == 16;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // An odd offset would leave the int16_t samples misaligned.
            if (!formatMatches || body % 2 != 0)
                return false;
            // A header written before the recording ended may undercount or overcount:
            // never read past the file.
            const int64_t available = (size - body) / 2;
            m_length = std::min<int64_t>(length / 2, available);
            // A header field of 0 or 0xFFFFFFFF marks an unknown length, so everything up to the
            // end of the file is taken: with a 44-byte body offset and a 1,000,044-byte file, that
            // is 500,000 samples.
            if (length == 0 || length == 0xFFFFFFFF)
                m_length = available;
            m_data = reinterpret_cast<const int16_t*>(bytes + body);
            m_mapped = std::move(file);
            return true;
        }
        // Chunks are padded to an even length: a 3-byte chunk at 12 is followed by the next one at
        // 12+8+3+1=24.
        at = body + length + (length & 1);
    }
    return false;
}

PlaybackChannel PlaybackChannel::load(const std::string& path, int sampleRate)
{
    PlaybackChannel channel;
    EPWAVEHelper::writeWaveHeaderIfNeed(path);
    if (channel.mapPlainWav(path, sampleRate)) {
        channel.m_playable = true;
        return channel;
    }
    channel.m_length = 0;
    channel.m_data = nullptr;
    channel.m_mapped.reset();
    AudioFileDecoder decoder;
    if (!decoder.open(path, 0, sampleRate, 1)) {
        channel.m_error = decoder.error();
        return channel;
    }
    std::vector<float> block;
    while (true) {
        block.clear();
        // The loop stops only when a read fails and also returns nothing, so a last block that
        // comes with false is still kept.
        if (!decoder.read(block) && block.empty())
            break;
        for (const float value : block) {
            // 16-bit sources come back exactly: they were divided by 32768 on the way in.
            const float scaled = std::round(value * 32768.0f);
            channel.m_samples.push_back(static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f)));
        }
    }
    // A decode error drops every sample collected so far, so a channel is never left partly
    // loaded.
    if (!decoder.error().empty()) {
        channel.m_error = decoder.error();
        channel.m_samples.clear();
        return channel;
    }
    channel.m_playable = true;
    channel.m_length = static_cast<int64_t>(channel.m_samples.size());
    return channel;
}

void PlaybackChannel::addTo(int32_t* out, int64_t from, int64_t count) const
{
    const int16_t* samples = m_mapped ? m_data : m_samples.data();
    // Example: from -100, count 300, length 150 gives first 0 and end 150, so out[100..249] are
    // added and out[0..99] stay untouched, as silence.
    const int64_t first = std::max<int64_t>(from, 0);
    const int64_t end = std::min(from + count, length());
    for (int64_t at = first; at < end; ++at)
        out[at - from] += samples[at];
}
