#pragma once

#include <cstdint>
#include <string>

// Millisecond clock of records and sentences.
class EPTimestamp {
public:
    // The current time in ms since 1970 (seconds as a double times 1000, truncated).
    static int64_t timestamp();
    static std::string timestampString();

    // Ids of new records and sentences. Ids are the creation time in ms, but the two
    // channels of a call create their models within the same millisecond, and an insert
    // replaces a row with the same id: every id handed out here is larger than the one
    // before it, in every thread of the process (the larger of now and last + 1).
    static uint64_t uniqueTimestamp();
    static std::string uniqueIdString();
};
