#pragma once

#include <cstdint>
#include <string>

// Told every change of a record's backup state (the values of EPRecordUploadState), on the
// main thread.
class KitRecordUploaderDelegate {
public:
    virtual ~KitRecordUploaderDelegate() = default;
    virtual void uploadStateChanged(uint64_t state, const std::string& recordId) = 0;
};
