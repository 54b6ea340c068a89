// g7221 encode in.pcm out.g7221 | g7221 decode in.g7221 out.pcm
//
// Raw formats: PCM is 16 kHz mono signed 16-bit little-endian without a header;
// a .g7221 file is concatenated 40-byte frames (7 kHz mode, 16 kbit/s).
#include "device/codec/STAudioCodec.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: g7221 encode in.pcm out.g7221\n       g7221 decode in.g7221 out.pcm\n");
    return 2;
}

bool readAll(const char* path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

bool writeAll(const char* path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return usage();
    const std::string mode = argv[1];
    if (mode != "encode" && mode != "decode")
        return usage();

    std::vector<uint8_t> input;
    if (!readAll(argv[2], input)) {
        std::fprintf(stderr, "g7221: cannot read %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    const size_t unit = mode == "encode" ? STAudioCodec::kPcmFrameBytes : STAudioCodec::kFrameBytes;
    if (input.size() % unit != 0)
        std::fprintf(stderr, "g7221: ignoring %zu trailing bytes of %s\n", input.size() % unit, argv[2]);

    const int64_t handle = STAudioCodec::audioCodeInit();
    const std::vector<uint8_t> output = mode == "encode" ? STAudioCodec::encodeBufferNoInit(input, handle)
                                                         : STAudioCodec::decodeBufferNoInit(input, handle);
    STAudioCodec::audioDestroy(handle);

    if (!writeAll(argv[3], output)) {
        std::fprintf(stderr, "g7221: cannot write %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    return 0;
}
