#pragma once

#include "fakes/SampleCallTranscript.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The audio a simulated dongle plays: 16 kHz mono 16-bit PCM read from a WAV file (or a
// headerless .pcm file) and encoded to 40-byte G.722.1 frames with the application's
// own codec, as the earbuds would send it.
class DongleAudioFile {
public:
    // The PCM of the file; none when it cannot be read or is a WAV of another format.
    static std::optional<std::vector<uint8_t>> readPcm(const std::string& path);
    // The file's G.722.1 frames; none when it cannot be read or holds less than one frame.
    static std::optional<std::vector<uint8_t>> encodedFrames(const std::string& path);
    static std::vector<uint8_t> encode(const std::vector<uint8_t>& pcm);
    // A sine tone (little-endian samples), for making input files.
    static std::vector<uint8_t> tone(double hertz, int amplitude, double seconds);
    // A call of two voices, far end and microphone, each a 2 s tone of its own loudness
    // (the fake speech service hears them as different words), written as WAV files into
    // the folder and encoded; none when the files cannot be written.
    static std::optional<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> twoVoiceCall(const std::string& folder);

    // The sample record's call (the two MP3 channels and the sentence file in
    // sampleFolder): the frames the dongle sends for each channel, and its transcript for
    // the fake speech service, made from the same audio. The MP3s are decoded in the
    // work folder.
    struct SampleCall {
        std::vector<uint8_t> farEndFrames;
        std::vector<uint8_t> micFrames;
        std::shared_ptr<const SampleCallTranscript> transcript;
    };
    static std::optional<SampleCall> sampleCall(const std::string& sampleFolder, const std::string& workFolder);
};
