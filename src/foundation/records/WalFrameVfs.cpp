/*
 * Registers a SQLite file layer that wraps the Unix layer and sends an appended write-ahead log
 * frame's header and page in one write. vfsOpen places a WalFile and the Unix layer's file in the
 * one block SQLite gives for a file, and gives kWalMethods only to log files. Every other file and
 * every layer call passes straight to the Unix layer through pAppData. walWrite holds a 24-byte
 * header written at the log's end and joins it with the write that follows it. Reads, other
 * writes, truncation, sync, size queries, file controls and close first write out a held header.
 */
#include "foundation/records/WalFrameVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace {

// The name SQLite knows the layer by; callers get it through WalFrameVfs::name().
constexpr const char* kName = "sk-wal-frames";
// A header-sized write is how a frame header is recognised.
constexpr int kFrameHeaderSize = 24;

// A write-ahead log opened through the layer: the Unix layer's file follows it in the
// memory SQLite gives for a file.
struct WalFile {
    // First member, so the sqlite3_file* SQLite passes in is this struct's address, which wal()
    // relies on.
    sqlite3_file base;
    // Points just past this struct, into the same block; set in vfsOpen.
    sqlite3_file* real;
    // The end of the log as written through this file since it last began at offset 0:
    // a frame's header written there is the header of a frame being appended, whose page
    // SQLite writes next. Headers it rewrites in place (after a transaction overwrote a
    // frame) lie below it and go out at once.
    sqlite3_int64 end;
    // A frame's header held back until its page comes.
    bool held;
    // The page this header waits for starts kFrameHeaderSize bytes after this offset.
    sqlite3_int64 heldOffset;
    unsigned char header[kFrameHeaderSize];
    // Header and page together, for the one write.
    unsigned char* joined;
    // Capacity of joined; it grows to the largest header-plus-page seen and is freed at close.
    int joinedSize;
};

// The Unix layer's file follows at an 8-byte boundary.
static_assert(sizeof(WalFile) % 8 == 0);

// The Unix layer, stored in pAppData by registered().
sqlite3_vfs* realVfs(sqlite3_vfs* vfs)
{
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// Valid only for files opened with SQLITE_OPEN_WAL, the only ones given kWalMethods.
WalFile* wal(sqlite3_file* file)
{
    return reinterpret_cast<WalFile*>(file);
}

const sqlite3_io_methods* real(WalFile* file)
{
    return file->real->pMethods;
}

// Example: a 32-byte log header at 0 sets end to 32; a 24-byte frame header at 32 and a 4096-byte
// page at 56 then move it to 4152.
void noteWritten(WalFile* file, sqlite3_int64 offset, int amount)
{
    if (offset == 0)
        file->end = 0; // a new log's header: SQLite starts over from the beginning
    file->end = std::max(file->end, offset + amount);
}

int writeThrough(WalFile* file, const void* data, int amount, sqlite3_int64 offset)
{
    // end moves only when the write succeeds, so it never counts bytes that did not reach the
    // file.
    const int rc = real(file)->xWrite(file->real, data, amount, offset);
    if (rc == SQLITE_OK)
        noteWritten(file, offset, amount);
    return rc;
}

int writeHeld(WalFile* file)
{
    if (!file->held)
        return SQLITE_OK;
    // Cleared first, so the header is written at most once; its error goes back to the caller.
    file->held = false;
    return writeThrough(file, file->header, kFrameHeaderSize, file->heldOffset);
}

int walClose(sqlite3_file* file)
{
    WalFile* w = wal(file);
    // The held header goes out before closing; its error wins over the close's, but the Unix file
    // is closed either way.
    const int held = writeHeld(w);
    const int closed = real(w)->xClose(w->real);
    // A log that never joined a frame has a null buffer here, which sqlite3_free accepts.
    sqlite3_free(w->joined);
    w->joined = nullptr;
    return held != SQLITE_OK ? held : closed;
}

int walRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    WalFile* w = wal(file);
    // The read may cover the held header's bytes, so they must be in the file first.
    if (const int rc = writeHeld(w); rc != SQLITE_OK)
        return rc;
    return real(w)->xRead(w->real, buffer, amount, offset);
}

int walWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    WalFile* w = wal(file);
    // SQLite's page right after the held header. Example: header held at 32, a 4096-byte page at
    // 56 becomes one 4120-byte write at 32.
    if (w->held && offset == w->heldOffset + kFrameHeaderSize) {
        const int size = kFrameHeaderSize + amount;
        if (w->joinedSize < size) {
            // On allocation failure the old buffer and size stay, and the header and page go out
            // as two writes below.
            if (auto* grown = static_cast<unsigned char*>(sqlite3_realloc(w->joined, size)); grown != nullptr) {
                w->joined = grown;
                w->joinedSize = size;
            }
        }
        if (w->joinedSize >= size) {
            std::memcpy(w->joined, w->header, kFrameHeaderSize);
            std::memcpy(w->joined + kFrameHeaderSize, data, static_cast<size_t>(amount));
            w->held = false;
            return writeThrough(w, w->joined, size, w->heldOffset);
        }
        // No room to join them: the two writes SQLite asked for.
    }
    if (const int rc = writeHeld(w); rc != SQLITE_OK)
        return rc;
    // Only a header-sized write at the log's current end, past offset 0, is held; headers
    // rewritten in place below end go out at once.
    if (amount == kFrameHeaderSize && offset == w->end && offset > 0) {
        std::memcpy(w->header, data, kFrameHeaderSize);
        w->heldOffset = offset;
        w->held = true;
        // SQLite is told the write succeeded; a later read, write, truncate, sync, size query,
        // file control or close puts it in the file.
        return SQLITE_OK;
    }
    return writeThrough(w, data, amount, offset);
}

int walTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    WalFile* w = wal(file);
    if (const int rc = writeHeld(w); rc != SQLITE_OK)
        return rc;
    // Truncation can cut below end (to 0 when the log restarts), so end shrinks with the file and
    // a header at the new end is held again.
    const int rc = real(w)->xTruncate(w->real, size);
    if (rc == SQLITE_OK)
        w->end = std::min(w->end, size);
    return rc;
}

int walSync(sqlite3_file* file, int flags)
{
    WalFile* w = wal(file);
    // The held header must be in the file before it is synced.
    if (const int rc = writeHeld(w); rc != SQLITE_OK)
        return rc;
    return real(w)->xSync(w->real, flags);
}

int walFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    WalFile* w = wal(file);
    // The size reported must include the held header's bytes.
    if (const int rc = writeHeld(w); rc != SQLITE_OK)
        return rc;
    return real(w)->xFileSize(w->real, size);
}

// Locks, sector size and device characteristics leave the file's bytes alone, so a held header
// stays held across them.
int walLock(sqlite3_file* file, int level)
{
    return real(wal(file))->xLock(wal(file)->real, level);
}

int walUnlock(sqlite3_file* file, int level)
{
    return real(wal(file))->xUnlock(wal(file)->real, level);
}

int walCheckReservedLock(sqlite3_file* file, int* reserved)
{
    return real(wal(file))->xCheckReservedLock(wal(file)->real, reserved);
}

int walFileControl(sqlite3_file* file, int operation, void* argument)
{
    WalFile* w = wal(file);
    // The file control reaches the Unix file, so a held header is written out first.
    if (const int rc = writeHeld(w); rc != SQLITE_OK)
        return rc;
    return real(w)->xFileControl(w->real, operation, argument);
}

int walSectorSize(sqlite3_file* file)
{
    return real(wal(file))->xSectorSize(wal(file)->real);
}

int walDeviceCharacteristics(sqlite3_file* file)
{
    return real(wal(file))->xDeviceCharacteristics(wal(file)->real);
}

// SQLite asks a log file for the version-1 methods only: shared memory and memory
// mapping belong to the database file, which keeps the Unix layer's own methods.
const sqlite3_io_methods kWalMethods = {
    1,
    walClose,
    walRead,
    walWrite,
    walTruncate,
    walSync,
    walFileSize,
    walLock,
    walUnlock,
    walCheckReservedLock,
    walFileControl,
    walSectorSize,
    walDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// SQLite hands over szOsFile bytes per file: for a log the WalFile comes first and the Unix file
// follows it.
int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    sqlite3_vfs* unix = realVfs(vfs);
    // Every other file is the Unix layer's own, in the same memory.
    if ((flags & SQLITE_OPEN_WAL) == 0)
        return unix->xOpen(unix, name, file, flags, outFlags);
    WalFile* w = wal(file);
    // Zeroes held, end and joined: a freshly opened log holds nothing and owns no buffer.
    std::memset(w, 0, sizeof(WalFile));
    // The Unix file starts right after the WalFile; the static_assert keeps it on an 8-byte
    // boundary.
    w->real = reinterpret_cast<sqlite3_file*>(w + 1);
    const int rc = unix->xOpen(unix, name, w->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (w->real->pMethods != nullptr)
            w->real->pMethods->xClose(w->real);
        // Null methods tell SQLite there is nothing to close for this file.
        w->base.pMethods = nullptr;
        return rc;
    }
    w->base.pMethods = &kWalMethods;
    return SQLITE_OK;
}

// The layer's remaining methods pass the Unix layer through unchanged.
int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncDirectory)
{
    return realVfs(vfs)->xDelete(realVfs(vfs), name, syncDirectory);
}

int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result)
{
    return realVfs(vfs)->xAccess(realVfs(vfs), name, flags, result);
}

int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    return realVfs(vfs)->xFullPathname(realVfs(vfs), name, size, out);
}

void* vfsDlOpen(sqlite3_vfs* vfs, const char* name)
{
    return realVfs(vfs)->xDlOpen(realVfs(vfs), name);
}

void vfsDlError(sqlite3_vfs* vfs, int size, char* message)
{
    realVfs(vfs)->xDlError(realVfs(vfs), size, message);
}

void (*vfsDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void)
{
    return realVfs(vfs)->xDlSym(realVfs(vfs), library, symbol);
}

void vfsDlClose(sqlite3_vfs* vfs, void* library)
{
    realVfs(vfs)->xDlClose(realVfs(vfs), library);
}

int vfsRandomness(sqlite3_vfs* vfs, int size, char* out)
{
    return realVfs(vfs)->xRandomness(realVfs(vfs), size, out);
}

int vfsSleep(sqlite3_vfs* vfs, int microseconds)
{
    return realVfs(vfs)->xSleep(realVfs(vfs), microseconds);
}

int vfsCurrentTime(sqlite3_vfs* vfs, double* now)
{
    return realVfs(vfs)->xCurrentTime(realVfs(vfs), now);
}

int vfsGetLastError(sqlite3_vfs* vfs, int size, char* message)
{
    return realVfs(vfs)->xGetLastError(realVfs(vfs), size, message);
}

int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now)
{
    return realVfs(vfs)->xCurrentTimeInt64(realVfs(vfs), now);
}

sqlite3_vfs* registered()
{
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    // The layer declares version 2 and forwards xCurrentTimeInt64, so the Unix layer must have
    // both.
    if (unix == nullptr || unix->iVersion < 2 || unix->xCurrentTimeInt64 == nullptr)
        return nullptr;
    // Static: SQLite keeps the pointer after registration, so the layer must outlive every
    // connection.
    static sqlite3_vfs layer = {};
    layer.iVersion = 2;
    // Room for the WalFile ahead of the Unix file in every file opened, logs or not.
    layer.szOsFile = static_cast<int>(sizeof(WalFile)) + unix->szOsFile;
    layer.mxPathname = unix->mxPathname;
    layer.zName = kName;
    layer.pAppData = unix;
    layer.xOpen = vfsOpen;
    layer.xDelete = vfsDelete;
    layer.xAccess = vfsAccess;
    layer.xFullPathname = vfsFullPathname;
    layer.xDlOpen = vfsDlOpen;
    layer.xDlError = vfsDlError;
    layer.xDlSym = vfsDlSym;
    layer.xDlClose = vfsDlClose;
    layer.xRandomness = vfsRandomness;
    layer.xSleep = vfsSleep;
    layer.xCurrentTime = vfsCurrentTime;
    layer.xGetLastError = vfsGetLastError;
    layer.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    // Registered as not the default, so only opens naming this layer go through it.
    return sqlite3_vfs_register(&layer, 0) == SQLITE_OK ? &layer : nullptr;
}

} // namespace

const char* WalFrameVfs::name()
{
    // Runs once, as a static's initializer, so the layer is registered at most once; a failed
    // registration caches null and is not retried.
    static const char* const name = [] {
        sqlite3_vfs* layer = registered();
        return layer != nullptr ? layer->zName : nullptr;
    }();
    return name;
}
