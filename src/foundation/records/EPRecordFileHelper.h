#pragma once

#include "foundation/records/EPRecordModel.h"

#include <string>
#include <vector>

// Removes a deleted record's files: every file the application made for it. Only files
// inside the application's data folder are ever removed; folders stay.
class EPRecordFileHelper {
public:
    static EPRecordFileHelper& shared();

    // The record's channel audio, the copies made from it (the MP3 made from a WAV for
    // backup, the WAV a waveform decodes from an MP3), the audio files named after the
    // record in its kind's folder, and its volume-tag logs. Missing files and failed
    // removals are ignored silently.
    void deleteFiles(const EPRecordModel& record) const;
    // Those of the files above that are still there.
    std::vector<std::string> remainingFiles(const EPRecordModel& record) const;
};
