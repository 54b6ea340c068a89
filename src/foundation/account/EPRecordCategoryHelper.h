#pragma once

#include "foundation/account/EPRecordCategorySaver.h"

// The record categories in memory. The shared helper starts from the stored list, or an
// empty one, and never reads the user defaults again; whoever replaces `saver` stores it.
class EPRecordCategoryHelper {
public:
    static EPRecordCategoryHelper& shared();
    static void resetForTesting();

    EPRecordCategorySaver saver;

private:
    EPRecordCategoryHelper();
};
