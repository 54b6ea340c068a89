#pragma once

#include <string>

// libpulse (and the fifteen libraries it brings: its common part, libsndfile with its
// codecs, D-Bus, systemd...) is loaded the first time the sound server is asked
// something, not when the program starts: the first window needs none of it.
// PulseLibrary.cpp defines the pa_* functions this program calls, each loading the
// library on first use and calling the real one; when it cannot be loaded the functions
// fail as libpulse does when no server can be reached (null, a negative result, a failed
// state), so callers see no sound server.
namespace pulselibrary {

// Loads it now if it was not yet; false with the reason when it cannot be.
bool load(std::string* error = nullptr);
bool isLoaded();

// Names another library to load in place of libpulse; only before the first load (false
// after it). For tests of a system without a loadable libpulse.
bool useLibraryForTesting(const std::string& soname);

} // namespace pulselibrary
