/*
 * Turns audio files into raw 16-bit PCM, encodes that PCM with the dongle codec, and builds
 * two-channel test calls from it. readPcm hands back a non-WAVE file whole; for a WAVE file it
 * returns only the "data" chunk, and only if an earlier "fmt " chunk gave PCM, mono, 16000 Hz and
 * 16 bits. encodedFrames runs readPcm and then encode. twoVoiceCall writes two tones through
 * EPWAVEHelper and encodes them. sampleCall copies two mp3 files, decodes each to a wav beside it,
 * and encodes the PCM read from that wav.
 */
#include "fakes/DongleAudioFile.h"

#include "device/codec/STAudioCodec.h"
#include "foundation/audio/EPWAVEHelper.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    // Little-endian: the bytes 01 02 03 04 give 0x04030201; callers must keep at + 3 inside the
    // vector.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

} // namespace

std::optional<std::vector<uint8_t>> DongleAudioFile::readPcm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<uint8_t> bytes {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Only the first four characters of each literal are compared; the terminating zero is not.
    const bool wave = bytes.size() >= 12 && std::equal(bytes.begin(), bytes.begin() + 4, "RIFF")
        && std::equal(bytes.begin() + 8, bytes.begin() + 12, "WAVE");
    // Anything that is not RIFF/WAVE counts as raw PCM as it stands, so an empty file gives an
    // empty vector, not nullopt.
    if (!wave)
        return bytes;
    // Walk the chunks: the format must be what the dongle carries, the samples follow "data".
    bool formatOk = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = le32(bytes, at + 4);
        const size_t body = at + 8;
        // A "fmt " body shorter than 16 bytes leaves formatOk as it was; a later "fmt " chunk
        // overwrites an earlier verdict.
        if (std::equal(bytes.begin() + long(at), bytes.begin() + long(at) + 4, "fmt ") && body + 16 <= bytes.size())
            formatOk = le16(bytes, body) == 1 && le16(bytes, body + 2) == 1 && le32(bytes, body + 4) == 16000
                && le16(bytes, body + 14) == 16;
        if (std::equal(bytes.begin() + long(at), bytes.begin() + long(at) + 4, "data")) {
            // A "data" chunk with no accepted format before it fails.
            if (!formatOk)
                return std::nullopt;
            // A size running past the end of the file is cut to the bytes actually there.
            const size_t end = std::min(bytes.size(), body + size);
            return std::vector<uint8_t>(bytes.begin() + long(body), bytes.begin() + long(end));
        }
        // Odd-sized chunks carry a pad byte: a size of 7 puts the next header at body + 8.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::vector<uint8_t> DongleAudioFile::encode(const std::vector<uint8_t>& pcm)
{
    return STAudioCodec::encodeBuffer(pcm);
}

std::optional<std::vector<uint8_t>> DongleAudioFile::encodedFrames(const std::string& path)
{
    const auto pcm = readPcm(path);
    // Fails when there is less than one codec frame of PCM.
    if (!pcm || pcm->size() < STAudioCodec::kPcmFrameBytes)
        return std::nullopt;
    return encode(*pcm);
}

std::vector<uint8_t> DongleAudioFile::tone(double hertz, int amplitude, double seconds)
{
    // Rate fixed at 16000: 2.0 s gives 32000 samples, which is 64000 bytes.
    const auto samples = static_cast<size_t>(seconds * 16000);
    std::vector<uint8_t> pcm(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        const auto value = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hertz * double(i) / 16000)));
        // Low byte first, the order le16 reads back.
        pcm[2 * i] = uint8_t(uint16_t(value) & 0xFF);
        pcm[2 * i + 1] = uint8_t(uint16_t(value) >> 8);
    }
    return pcm;
}

std::optional<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> DongleAudioFile::twoVoiceCall(const std::string& folder)
{
    const std::string speakerFile = folder + "/far-end.wav";
    const std::string micFile = folder + "/microphone.wav";
    EPWAVEHelper::writeWaveHeaderData(speakerFile, tone(440, 10200, 2.0));
    EPWAVEHelper::writeWaveHeaderData(micFile, tone(300, 3900, 2.0));
    auto speakerFrames = encodedFrames(speakerFile);
    auto micFrames = encodedFrames(micFile);
    if (!speakerFrames || !micFrames)
        return std::nullopt;
    return std::pair {std::move(*speakerFrames), std::move(*micFrames)};
}

std::optional<DongleAudioFile::SampleCall> DongleAudioFile::sampleCall(const std::string& sampleFolder,
                                                                       const std::string& workFolder)
{
    std::string error;
    auto sentences = SampleCallTranscript::readSentences(sampleFolder + "/Sentence.json", error);
    if (!sentences)
        return std::nullopt;
    // Index 0 is the speaker and becomes farEndFrames; index 1 is the mic.
    std::vector<uint8_t> pcm[2];
    const char* const channels[] = {"speaker", "mic"};
    for (int i = 0; i < 2; ++i) {
        const std::string mp3 = workFolder + "/sample_" + channels[i] + ".mp3";
        std::error_code copyError;
        std::filesystem::copy_file(sampleFolder + "/1594020600000_" + channels[i] + ".mp3", mp3,
                                   std::filesystem::copy_options::overwrite_existing, copyError);
        if (copyError)
            return std::nullopt;
        // Its result is not checked, so a missing wav shows up as readPcm failing below.
        EPWAVEHelper::decodeMp3File(mp3);
        auto decoded = readPcm(workFolder + "/sample_" + channels[i] + ".wav");
        if (!decoded || decoded->size() < STAudioCodec::kPcmFrameBytes)
            return std::nullopt;
        pcm[i] = std::move(*decoded);
    }
    SampleCall call;
    call.farEndFrames = encode(pcm[0]);
    call.micFrames = encode(pcm[1]);
    // What the application hears is what it decodes from the frames.
    call.transcript = std::make_shared<const SampleCallTranscript>(STAudioCodec::decodeBuffer(call.farEndFrames),
                                                                   STAudioCodec::decodeBuffer(call.micFrames),
                                                                   std::move(*sentences));
    return call;
}
