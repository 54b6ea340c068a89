#pragma once

#include "base/rx/PublishSubject.h"

#include <string>
#include <vector>

// Something that keeps recordings from being stored as they should: the user is told,
// in the application's language and with the place named, what happened and what was
// kept. Anything may report from any thread; the application shows each kind once.
struct StorageProblem {
    enum class Kind {
        dataFolderUnusable, // the data folder cannot be made or written
        diskFull,           // audio could not be written: the disk or the file size limit is full
        storeKeptAside,     // the record database was damaged; a fresh one replaces it
        storeNotWritable,   // the record database cannot be opened or written
    };
    Kind kind = Kind::dataFolderUnusable;
    // The folder, or for storeKeptAside the damaged database's new name.
    std::string path;

    std::string message() const;

    static void report(StorageProblem problem);
    // Every problem reported so far in this run, oldest first.
    static std::vector<StorageProblem> reported();
    static base::rx::PublishSubject<StorageProblem>& reportedSubject();
    static void resetForTesting();
};
