#pragma once

#include "foundation/records/EPRecordModel.h"

// Removes a deleted record's files: its channel audio and its volume-tag logs. Only
// files inside the application's data folder are ever removed; folders stay.
class EPRecordFileHelper {
public:
    static EPRecordFileHelper& shared();

    // Missing files and failed removals are ignored silently.
    void deleteFiles(const EPRecordModel& record) const;
};
