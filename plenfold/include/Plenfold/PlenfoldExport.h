#pragma once

// The library is built with hidden symbols; only what carries this mark is exported.
#if defined(PLENFOLD_BUILDING_LIBRARY)
#define PLENFOLD_EXPORT __attribute__((visibility("default")))
#else
#define PLENFOLD_EXPORT
#endif
