#pragma once

#include <string>

// The FFmpeg libraries (and the hundred libraries of codecs they bring) are loaded the
// first time a decoder or encoder needs them, not when the program starts: most runs
// never convert a file. FfmpegLibraries.cpp defines the FFmpeg functions this program
// calls, each loading the libraries on first use and calling the real one; when they
// cannot be loaded the functions fail as FFmpeg does (an error code, or null).
namespace ffmpeglibraries {

// Loads them now if they were not yet; false with the reason when they cannot be.
bool load(std::string* error = nullptr);
bool isLoaded();

} // namespace ffmpeglibraries
