#pragma once

#include "foundation/records/EPRecordModel.h"

// Removes a deleted record's files: its channel audio and its volume-tag logs. Only
// files inside the home directory's "Documents" are ever removed; folders stay.
class EPRecordFileHelper {
public:
    static EPRecordFileHelper& shared();

    // Missing files and failed removals are ignored silently.
    void deleteFiles(const EPRecordModel& record) const;
};
