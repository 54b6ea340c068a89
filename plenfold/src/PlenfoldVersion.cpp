/*
 * Exports the library's version as C symbols: a number and a string.
 */
#include <Plenfold/Plenfold.h>

extern "C" {
const double PlenfoldVersionNumber = 1.0;
const char PlenfoldVersionString[] = PLENFOLD_VERSION_STRING;
}
