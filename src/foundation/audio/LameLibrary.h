#pragma once

#include <string>

// libmp3lame is loaded the first time an MP3 is written or read, not when the program
// starts. LameLibrary.cpp defines the lame_* and hip_* functions this program calls, each
// loading the library on first use and calling the real one; without the library they
// fail as it does (no encoder or decoder, a negative result), so MP3 files are neither
// made nor decoded and the callers report it.
namespace lamelibrary {

// Loads it now if it was not yet; false with the reason when it cannot be.
bool load(std::string* error = nullptr);
bool isLoaded();
// Names another library to load in its place; only before the first load (false after
// it). For tests of a system without a loadable libmp3lame.
bool useLibraryForTesting(const std::string& soname);

} // namespace lamelibrary
