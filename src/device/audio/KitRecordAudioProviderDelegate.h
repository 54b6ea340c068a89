#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Receives a recording's decoded audio. Both methods are called on the
// provider's queue; moving results to the main thread is the delegate's job.
class KitRecordAudioProviderDelegate {
public:
    virtual ~KitRecordAudioProviderDelegate() = default;

    // One chunk of 1280 bytes (40 ms) of 16 kHz mono 16-bit PCM of one channel.
    virtual void onAudioData(const std::vector<uint8_t>& data, int64_t pcmSize, bool isSpeaker) = 0;
    // The levels (0 to 1, one per 20 ms) of the frames just decoded. For a call this
    // is the merge of both channels' latest lists, always with isSpeaker true.
    virtual void onVolumeChanged(const std::vector<double>& volumes, bool isSpeaker) = 0;
    // A channel file could not be opened or written (errno): the recording's audio is
    // no longer being kept. Once per start.
    virtual void onAudioFileFailed(int error, const std::string& folder) { (void)error, (void)folder; }
};
