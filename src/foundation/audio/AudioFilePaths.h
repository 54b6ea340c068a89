#pragma once

#include <string>

// The one rule that ties an MP3 to the WAV it was made from (and back). The uploader
// derives the object it puts from the same rule, so both sides must use this class.
// Only the trailing "wav"/"mp3" is swapped: a folder that happens to contain those
// letters ("wavs", "mp3-backup") keeps its name.
class AudioFilePaths {
public:
    static bool hasWavSuffix(const std::string& path);
    static bool hasMp3Suffix(const std::string& path);
    // The path with its trailing "wav" replaced by "mp3"; unchanged when it has none.
    static std::string mp3PathForWavPath(const std::string& wavPath);
    // The path with its trailing "mp3" replaced by "wav"; unchanged when it has none.
    static std::string wavPathForMp3Path(const std::string& mp3Path);
    // The text after the last "." of the last path component; empty when there is none.
    static std::string extension(const std::string& path);
};
