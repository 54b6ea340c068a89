#pragma once

// The file layer the record store opens its databases through: SQLite's own Unix layer,
// except that a write-ahead log frame goes to the file in one write instead of two.
//
// SQLite writes each frame as its 24-byte header and then, right after it, the page. A
// sentence filed commits three frames (the row, the sentence-id index, the transcript
// index), and a write call costs about as much as all of SQLite's own work for a frame
// (more on a virtual machine). Here the header of a frame appended at the end of the log
// is held back until the page that follows it comes, and both go out in one write.
// Nothing else changes: the bytes, their place in the file and the order in which they
// reach it stay SQLite's, and anything else done to the log first writes a header still
// held. The database file itself is the Unix layer's, untouched.
class WalFrameVfs {
public:
    // The registered layer's name for sqlite3_open_v2, or null (SQLite's default layer)
    // when it could not be registered.
    static const char* name();
};
