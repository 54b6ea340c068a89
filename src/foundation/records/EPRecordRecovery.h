#pragma once

#include <set>
#include <string>
#include <vector>

// Gives back what a recording that never reached its end left on disk: the process was
// killed, the power went, the session ended, the store could not take the record. At
// launch, before anything records, every channel file that still carries the provider's
// placeholder header gets the header a normal stop writes (from its length), and every
// recording with audio but no record row gets its row back, its stored sentences
// closed and linked. A recording's files are never deleted.
//
// What a deleted record left is never taken for a recording: a delete that a run did not
// finish (the row went, some files stayed) is finished first, and a WAV beside an MP3 of
// the same name is the waveform's decoded copy of that MP3.
class EPRecordRecovery {
public:
    struct Result {
        std::vector<std::string> repairedFiles;
        std::vector<std::string> recoveredRecordIds;
        // Deleted records whose leftover files were removed now.
        std::vector<std::string> finishedDeletes;
    };

    // The 44 bytes the audio provider puts in front of the PCM until the recording is
    // filed: the character '0' and 43 zero bytes.
    static bool hasProviderPlaceholder(const std::string& path);

    static Result recoverInterruptedRecords();

private:
    // Removes the files of deleted records that are still there; the ids of deleted
    // records, which are not recordings to refile.
    static std::set<std::string> finishInterruptedDeletes(Result& result);
};
