/*
 * Derives MP3 and WAV paths from each other by swapping a trailing three-letter suffix, and
 * extracts a file's extension.
 */
#include "foundation/audio/AudioFilePaths.h"

namespace {

// A plain suffix test with no dot required: both "a.wav" and "awav" end with "wav".
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string swapSuffix(const std::string& path, const std::string& from, const std::string& to)
{
    if (!endsWith(path, from)) {
        return path;
    }
    return path.substr(0, path.size() - from.size()) + to;
}

} // namespace

bool AudioFilePaths::hasWavSuffix(const std::string& path)
{
    return endsWith(path, "wav");
}

bool AudioFilePaths::hasMp3Suffix(const std::string& path)
{
    return endsWith(path, "mp3");
}

std::string AudioFilePaths::mp3PathForWavPath(const std::string& wavPath)
{
    return swapSuffix(wavPath, "wav", "mp3");
}

std::string AudioFilePaths::wavPathForMp3Path(const std::string& mp3Path)
{
    return swapSuffix(mp3Path, "mp3", "wav");
}

// A dot in a folder name does not count: "dir.v2/file" gives "", "a.tar.gz" gives "gz" and "file."
// gives "".
std::string AudioFilePaths::extension(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return path.substr(dot + 1);
}
