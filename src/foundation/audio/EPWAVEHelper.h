#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class EPRecordModel;

// Operations on whole audio files: the 44-byte header of the recordings (16 kHz mono
// 16-bit PCM), their duration and size, WAV <-> MP3 with LAME, and the M4A work (clips,
// M4A to WAV, the mix of a record's two channels for backup). Class methods only.
//
// Paths are UTF-8. The M4A operations run one at a time on one serial media queue, so
// runs that share the fixed working files in the cache folder never overlap.
class EPWAVEHelper {
public:
    EPWAVEHelper() = delete;

    static constexpr int64_t kRecordingSampleRate = 16000;
    static constexpr size_t kWaveHeaderSize = 44;

    // Creates or truncates the file: header for 16 kHz with the buffer's length, then the buffer.
    static void writeWaveHeaderData(const std::string& path, const std::vector<uint8_t>& pcm);
    // Writes the header over the first 44 bytes of an existing file; the PCM behind them is untouched.
    static void writeWaveHeaderSampleRate(const std::string& path, int64_t sampleRate);
    // Gives a ".wav" that has no header one for 16 kHz.
    static void writeWaveHeaderIfNeed(const std::string& path);
    // True when bytes 8 to 11 read "WAVE".
    static bool isValidWaveHeaderExsit(const std::string& path);
    // Seconds at 32,000 bytes per second, from the file's length alone.
    static double duraionOfWAVFileAtPath(const std::string& path);
    // The file's length in bytes; 0 when it cannot be opened.
    static int64_t sizeOfAudioFile(const std::string& path);

    // Decodes an MP3 into the WAV beside it (same path with "wav" for its trailing "mp3").
    static void decodeMp3File(const std::string& mp3Path);
    // Encodes the WAV (16 kHz mono) into an MP3. The MP3 appears only once it is complete.
    static bool innerWav(const std::string& wavPath, const std::string& mp3Path);
    // Converts unless an MP3 of a plausible size (8 % to 12 % of the WAV) is already there.
    static void safeConvertWavToMp3(const std::string& wavPath);
    // Converts into the derived MP3 path and returns it, also when the conversion failed.
    static std::string transformWavToMp3(const std::string& wavPath);

    using ClipCompletion = std::function<void(const std::string& path, bool success)>;
    using ConvertCompletion = std::function<void(const std::optional<std::string>& error)>;
    using CompositCompletion = std::function<void(const std::optional<std::string>& path, bool success)>;

    // Cuts [startTime, endTime) milliseconds of any audio file into "clip.m4a" in the
    // cache folder. The completion runs on the media queue.
    static void clipMP3ToM4aWithRecordPath(const std::string& path, uint64_t startTime, uint64_t endTime,
                                           ClipCompletion completion);
    // Mixes every audio stream of the M4A into 16 kHz mono 16-bit PCM at destPath and
    // removes the M4A. The completion, on the media queue, gets an error or none.
    static void convetM4aToWav(const std::string& m4aPath, const std::string& destPath,
                               ConvertCompletion completion);
    // Mixes the record's microphone and far-end channels, both starting at 0, into one
    // M4A named fileName in the cache folder. A channel without a file adds nothing; a
    // channel file that cannot be read fails the mix. Completion on the main thread.
    static void compositAudioWith(const EPRecordModel& record, const std::string& fileName,
                                  CompositCompletion completion);
    // The mix as one 16 kHz mono MP3 for backup, under the "composit.m4a" name in the
    // cache folder. Exactly one completion, on the main thread, with the true outcome.
    static void compositAudioForUpload(const EPRecordModel& record, CompositCompletion completion);
    // Runs other audio-file work (a conversion, a measurement) on the same serial media
    // queue, so that it stays off the main thread and after the work queued before it.
    static void performOnMediaQueue(std::function<void()> work);
};
