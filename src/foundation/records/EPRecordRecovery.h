#pragma once

#include <string>
#include <vector>

// Gives back what a recording that never reached its end left on disk: the process was
// killed, the power went, the session ended, the store could not take the record. At
// launch, before anything records, every channel file that still carries the provider's
// placeholder header gets the header a normal stop writes (from its length), and every
// recording with audio but no record row gets its row back, its stored sentences
// closed and linked. Nothing is deleted.
class EPRecordRecovery {
public:
    struct Result {
        std::vector<std::string> repairedFiles;
        std::vector<std::string> recoveredRecordIds;
    };

    // The 44 bytes the audio provider puts in front of the PCM until the recording is
    // filed: the character '0' and 43 zero bytes.
    static bool hasProviderPlaceholder(const std::string& path);

    static Result recoverInterruptedRecords();
};
