#pragma once

#include <string>

// libminizip is loaded the first time an archive is written (the log export), not when
// the program starts. MinizipLibrary.cpp defines the zip* functions this program calls,
// each loading the library on first use and calling the real one; without the library
// they fail as it does (no archive, an error code), and the export reports it.
namespace miniziplibrary {

// Loads it now if it was not yet; false with the reason when it cannot be.
bool load(std::string* error = nullptr);
bool isLoaded();
// Names another library to load in its place; only before the first load (false after
// it). For tests of a system without a loadable libminizip.
bool useLibraryForTesting(const std::string& soname);

} // namespace miniziplibrary
