#pragma once

// Only the public interface leaves the library; everything else is hidden.
#if defined(CHORDWELL_BUILDING)
#define CHORDWELL_EXPORT __attribute__((visibility("default")))
#else
#define CHORDWELL_EXPORT
#endif
