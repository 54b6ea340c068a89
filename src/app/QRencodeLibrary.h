#pragma once

#include <string>

// libqrencode is loaded the first time a QR code is made (the login's scan mode), not
// when the program starts. QRencodeLibrary.cpp defines the QRcode_* functions this
// program calls, each loading the library on first use and calling the real one; without
// the library no code is made (null), as when the text cannot be a code.
namespace qrencodelibrary {

// Loads it now if it was not yet; false with the reason when it cannot be.
bool load(std::string* error = nullptr);
bool isLoaded();
// Names another library to load in its place; only before the first load (false after
// it). For tests of a system without a loadable libqrencode.
bool useLibraryForTesting(const std::string& soname);

} // namespace qrencodelibrary
