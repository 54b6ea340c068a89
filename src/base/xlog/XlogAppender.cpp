// Log file format (all integers little-endian)
//
// A log file <prefix>_<yyyymmdd>.xlog is a sequence of blocks, each a 108-byte header and
// its payload:
//
//   0   4  magic "SQXL"                 32   8  key check: TEA of the all-ones block
//   4   1  version (1)                  40  64  the session's ephemeral public key (X, Y)
//   5   1  kind: 1 deflated, 2 plain   104   4  CRC-32 of bytes 0..103
//   6   2  header size (108)
//   8   4  sequence number within the session
//  12   4  record count
//  16   4  payload length
//  20   4  record bytes before compression
//  24   4  CRC-32 of the payload as stored
//  28   4  reserved (0)
//
// The payload is a run of records (XlogRecord.h). Kind 1 compresses them with raw deflate
// (no zlib header) in one stream per block; kind 2 leaves them uncompressed and is written
// only when a cache slot is recovered after a crash. Either way the stored bytes are
// encrypted with TEA (32 cycles) in counter mode: the keystream block for byte i is the
// encryption of (sequence, domain | i / 8), domain 0x80000000 for kind 1 and 0 for kind 2.
//
// Every log session makes a new secp256k1 key pair. The TEA key is the first 16 bytes of
// SHA-256 over the X coordinate of the ECDH shared point (the raw coordinate, not a hashed
// secret of a library), between the session's private key and the configured public key.
// A reader with the configured private key repeats the agreement with the header's
// ephemeral key; the key check tells a wrong key from a damaged payload. A reader skips a
// block whose (ephemeral key, sequence) it has already read: a slot recovered after a kill
// that came between writing a block and clearing its cache slot repeats that block.
//
// The cache file <prefix>.mmap (<prefix>.<n>.mmap, n from 2, for a process that found it
// held by another, or still to be appended to a log file another process holds the lock
// of; its holder keeps an flock() lock on a descriptor of it that is never
// mapped, and closes no descriptor of it until it lets it go) is a 64-byte header ("SQXC",
// version, slot count, slot capacity) and slots of two 128-byte header copies followed by
// the payload area. Writers append encrypted records to the active slot and then rewrite
// the older header copy, so a kill at any point leaves one copy that describes whole
// records. A slot's keystream is computed ahead by the writer thread, which keeps
// encryption on the caller cheap.
#include "base/xlog/XlogAppender.h"

#include "base/Environment.h"
#include "base/xlog/XlogBlockHeader.h"
#include "base/xlog/XlogCrypto.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace base::xlog {

namespace {

constexpr std::array<uint8_t, 4> kCacheMagic = {'S', 'Q', 'X', 'C'};
constexpr uint32_t kCacheVersion = 1;
constexpr size_t kCacheHeaderSize = 64;
// Where the cache header keeps the number of records dropped and not yet reported in the
// log: a record dropped just before a kill is still counted at the next open.
constexpr size_t kDroppedCountOffset = 16;
constexpr size_t kHeaderStride = 128;
constexpr size_t kSlotCount = 3;
// The main cache file and those of processes that found it held.
constexpr size_t kCacheFiles = 8;
constexpr int64_t kOneDay = 24 * 3600;

size_t slotStride(size_t capacity)
{
    return 2 * kHeaderStride + capacity;
}

void put32(uint8_t* p, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool writeAll(int fd, const struct iovec* parts, int count)
{
    std::vector<struct iovec> rest(parts, parts + count);
    size_t index = 0;
    while (index < rest.size()) {
        const ssize_t written = ::writev(fd, rest.data() + index, static_cast<int>(rest.size() - index));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        auto left = static_cast<size_t>(written);
        while (index < rest.size() && left >= rest[index].iov_len) {
            left -= rest[index].iov_len;
            ++index;
        }
        if (index < rest.size()) {
            rest[index].iov_base = static_cast<uint8_t*>(rest[index].iov_base) + left;
            rest[index].iov_len -= left;
        }
    }
    return true;
}

struct RecoveredBlock {
    XlogBlockHeader header;
    std::vector<uint8_t> payload;
};

// The slots of an old cache file that still hold records, oldest first.
std::vector<RecoveredBlock> recoverCache(const std::vector<uint8_t>& file)
{
    std::vector<RecoveredBlock> blocks;
    if (file.size() < kCacheHeaderSize || !std::equal(kCacheMagic.begin(), kCacheMagic.end(), file.data())
        || get32(file.data() + 4) != kCacheVersion)
        return blocks;
    const size_t count = get32(file.data() + 8);
    const size_t capacity = get32(file.data() + 12);
    if (count == 0 || count > 64 || capacity == 0 || file.size() < kCacheHeaderSize + count * slotStride(capacity))
        return blocks;
    for (size_t slot = 0; slot < count; ++slot) {
        const uint8_t* base = file.data() + kCacheHeaderSize + slot * slotStride(capacity);
        const uint8_t* payload = base + 2 * kHeaderStride;
        std::optional<XlogBlockHeader> best;
        for (size_t copy = 0; copy < 2; ++copy) {
            auto header = XlogBlockHeader::decode({base + copy * kHeaderStride, XlogBlockHeader::kSize});
            if (!header || header->kind != XlogBlockHeader::kPlain || header->payloadLength > capacity
                || header->recordCount == 0
                || static_cast<uint32_t>(crc32(0, payload, header->payloadLength)) != header->payloadCrc)
                continue;
            if (!best || header->recordCount > best->recordCount)
                best = header;
        }
        if (best)
            blocks.push_back({*best, std::vector<uint8_t>(payload, payload + best->payloadLength)});
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const auto& a, const auto& b) { return a.header.sequence < b.header.sequence; });
    return blocks;
}

// Where the whole blocks of a log file of `size` bytes end, walking from `from`, the end of
// blocks known to be whole (from the start when it lies past the end). A block cut short at
// the end is not counted; bytes that are not our blocks end the walk at `size`, left for the
// reader to report.
off_t wholeBlocksEnd(int fd, off_t from, off_t size)
{
    off_t at = from <= size ? from : 0;
    std::array<uint8_t, XlogBlockHeader::kSize> bytes{};
    while (at < size) {
        if (size - at < static_cast<off_t>(bytes.size()))
            break;
        if (::pread(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
            return size;
        const auto header = XlogBlockHeader::decode(bytes);
        if (!header)
            return size;
        const off_t end = at + static_cast<off_t>(bytes.size()) + header->payloadLength;
        if (end > size)
            break;
        at = end;
    }
    return at;
}

// A process killed while it wrote a block leaves that block cut short at the end of the
// file. Its records are still in its cache and come back as a block of their own, so the
// stump is cut off before anything is appended behind it, where a reader would take it
// for damage. Returns the file's size after.
off_t trimTornTail(int fd, off_t from)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return -1;
    const off_t at = wholeBlocksEnd(fd, from, info.st_size);
    if (at < info.st_size && ::ftruncate(fd, at) != 0)
        return info.st_size;
    return at;
}

bool readAll(int fd, std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Takes the lock of a cache file on `fd`, a descriptor of its own that is never mapped and is
// closed on exec. The lock belongs to that descriptor's open file: it goes the moment the
// process that took it is gone, in any pid namespace, whatever still holds the process's
// memory (a system monitor reading its maps, a helper sharing it), because only the
// mapping's own open file lives on with that memory. A file
// another process holds is left to it at once: one that lives on (a second instance) keeps
// it, and what one still going away left there is recovered by a later open.
//
// flock(), not fcntl(): an fcntl() lock belongs to the process and would go when any other
// descriptor of the file in it is closed, and it would not keep a second appender of the
// same process off the file. On NFS, though, flock() is carried out as a whole-file fcntl()
// lock, so a holder closes no descriptor of its cache file before it lets the file go: the
// mapping keeps its own descriptor open for as long as it is mapped, and everything else
// reads and truncates through the lock's.
bool lockCacheFile(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// A descriptor for mapping the cache file whose lock `lockFd` holds: an open file of its
// own, so that the mapping, which may outlive the process, never carries the lock. Kept
// open until the file is unmapped (lockCacheFile). -1 when the path no longer names that
// file.
int openForMapping(const std::string& path, int lockFd)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat locked {};
    struct stat opened {};
    if (::fstat(lockFd, &locked) != 0 || ::fstat(fd, &opened) != 0 || locked.st_ino != opened.st_ino
        || locked.st_dev != opened.st_dev) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string localDate(time_t now)
{
    struct tm local {};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

} // namespace

struct XlogAppender::Impl {
    // A cache slot: two header copies and the payload area, inside the mapping.
    struct Slot {
        uint8_t* base = nullptr;
        uint32_t sequence = 0;
        uint32_t length = 0;
        uint32_t records = 0;
        uint32_t crc = 0;
        std::vector<uint8_t> keystream;
    };

    // Sealed work for the writer: a full cache slot.
    struct Unit {
        int slot = -1;
        uint32_t records = 0;
    };

    mutable std::mutex mutex;
    std::condition_variable wake;
    // Signalled when the writer hands cache slots back.
    std::condition_variable slotFreed;
    bool open = false;
    bool stopping = false;
    XlogConfig config;
    XlogCrypto::Session session;
    std::array<uint8_t, 8> keyCheck{};

    // The cache file's lock: a descriptor of its own, never mapped, closed on exec.
    int cacheLockFd = -1;
    // The descriptor the cache file is mapped through, open while the mapping is.
    int cacheMapFd = -1;
    // Which of the cache files this process holds; 0 is the main one.
    size_t cacheIndex = 0;
    std::string cachePath;
    uint8_t* mapping = nullptr;
    size_t mappingSize = 0;
    bool fileBacked = false;
    // Cache files left by earlier processes that open() could not recover because another
    // process held the log file's lock: locked by this process (the descriptor is the
    // lock's) and recovered by the writer before anything else.
    struct OwedRecovery {
        int fd = -1;
        std::string path;
    };
    std::vector<OwedRecovery> owed;

    std::vector<Slot> slots;
    std::deque<int> ready;
    int activeSlot = -1;
    std::deque<Unit> sealed;
    uint64_t dropped = 0;
    uint64_t droppedUnreported = 0;
    uint64_t waited = 0;
    // A caller waited the whole bound in vain; until the writer frees a slot, callers drop
    // at once instead of each waiting again.
    bool stalled = false;
    std::deque<std::function<void()>> tasks;
    std::chrono::steady_clock::time_point lastSeal;
    std::thread writer;
    // Set by the writer as it ends, signalled on writerEnd.
    bool writerEnded = false;
    // A close() stopped waiting for the writer: the writer lets the files go itself as it
    // ends, and clears this once it has.
    bool leftRunning = false;
    std::condition_variable writerEnd;

    // Owned by the writer thread once it runs.
    uint32_t nextSequence = 1;
    int logFd = -1;
    std::string logPath;
    // Where the blocks this process has seen whole end in the log file.
    off_t logEnd = 0;
    z_stream zstream{};
    bool zstreamReady = false;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> compressed;

    size_t capacity() const { return config.cacheSlotCapacity; }
    time_t now() const { return config.clock ? config.clock() : ::time(nullptr); }
    std::atomic<size_t> maxMessage{0};

    // --- caller side, with the mutex held ---

    void writeSlotHeader(Slot& slot, size_t copy)
    {
        XlogBlockHeader header;
        header.kind = XlogBlockHeader::kPlain;
        header.sequence = slot.sequence;
        header.recordCount = slot.records;
        header.payloadLength = slot.length;
        header.plainLength = slot.length;
        header.payloadCrc = slot.crc;
        header.keyCheck = keyCheck;
        header.ephemeralPublicKey = session.ephemeralPublicKey;
        header.encode(std::span<uint8_t, XlogBlockHeader::kSize>(slot.base + copy * kHeaderStride,
                                                                 XlogBlockHeader::kSize));
    }

    void appendToSlot(Slot& slot, const std::vector<uint8_t>& record)
    {
        uint8_t* out = slot.base + 2 * kHeaderStride + slot.length;
        const uint8_t* key = slot.keystream.data() + slot.length;
        for (size_t i = 0; i < record.size(); ++i)
            out[i] = record[i] ^ key[i];
        slot.crc = static_cast<uint32_t>(crc32(slot.crc, out, static_cast<uInt>(record.size())));
        slot.length += static_cast<uint32_t>(record.size());
        slot.records += 1;
        // The copy not describing the previous state is the one to overwrite.
        writeSlotHeader(slot, slot.records % 2);
    }

    bool activeHasRecords() const { return activeSlot >= 0 && slots[activeSlot].records > 0; }

    void sealActive()
    {
        if (activeSlot < 0 || slots[activeSlot].records == 0)
            return;
        sealed.push_back(Unit{activeSlot, slots[activeSlot].records});
        activeSlot = -1;
        lastSeal = std::chrono::steady_clock::now();
        wake.notify_all();
    }

    bool activateNext()
    {
        if (ready.empty())
            return false;
        activeSlot = ready.front();
        ready.pop_front();
        return true;
    }

    // Waits, within the bound, until a cache slot can take records again.
    bool waitForSlot(std::unique_lock<std::mutex>& lock)
    {
        if (stalled)
            return false;
        ++waited;
        const auto deadline = std::chrono::steady_clock::now() + config.maxWaitForCache;
        if (slotFreed.wait_until(lock, deadline, [this] { return !open || activeSlot >= 0 || !ready.empty(); }))
            return open;
        stalled = true;
        return false;
    }

    // Copies the record into the cache. Only once it is there may write() return: a kill
    // then leaves it for the next open to recover.
    bool place(const std::vector<uint8_t>& record, std::unique_lock<std::mutex>& lock, bool countDrop = true)
    {
        if (record.size() > capacity()) {
            // Only absurdly long file or function names get here.
            ++dropped;
            return false;
        }
        for (;;) {
            if (!open)
                return false;
            if (activeSlot >= 0 && slots[activeSlot].length + record.size() > capacity())
                sealActive();
            if (activeSlot >= 0 || activateNext())
                break;
            if (!waitForSlot(lock)) {
                if (countDrop) {
                    ++dropped;
                    ++droppedUnreported;
                    persistDroppedCount();
                }
                return false;
            }
        }
        auto& slot = slots[activeSlot];
        appendToSlot(slot, record);
        // Hand half-full slots to the writer while another slot is free, so that a burst
        // finds the writer already at work.
        if (slot.length >= capacity() / 2 && !ready.empty()) {
            sealActive();
            activateNext();
        }
        return true;
    }

    void reportDrops(std::unique_lock<std::mutex>& lock)
    {
        if (droppedUnreported == 0)
            return;
        timeval now{};
        gettimeofday(&now, nullptr);
        const std::string note = std::to_string(droppedUnreported) + " log records dropped: the writer fell behind";
        XlogRecordInfo info;
        info.level = kLevelWarn;
        info.tag = "xlog";
        info.seconds = now.tv_sec;
        info.microseconds = static_cast<int32_t>(now.tv_usec);
        std::vector<uint8_t> record;
        XlogRecord::serialize(info, note, record);
        if (place(record, lock, false)) {
            droppedUnreported = 0;
            persistDroppedCount();
        }
    }

    void persistDroppedCount()
    {
        if (mapping != nullptr)
            put32(mapping + kDroppedCountOffset,
                  static_cast<uint32_t>(std::min<uint64_t>(droppedUnreported, UINT32_MAX)));
    }

    // --- writer side ---

    void prepareSlot(Slot& slot)
    {
        // Invalidate the second copy first: until copy 0 is rewritten it still describes
        // the records just written, which a reader then skips as a repeat.
        std::memset(slot.base + kHeaderStride, 0, XlogBlockHeader::kSize);
        slot.sequence = nextSequence++;
        slot.length = 0;
        slot.records = 0;
        slot.crc = 0;
        slot.keystream.resize(capacity());
        XlogCrypto::keystream(session.key, slot.sequence, XlogBlockHeader::kDomainPlain, slot.keystream);
        writeSlotHeader(slot, 0);
    }

    enum class Append { written, failed, busy };

    // Appends the records an old cache file holds to the log file. `dropped` becomes the
    // count of records the old process dropped and had not reported. `failed` when the log
    // file did not take them all; the file then keeps them, and its count, for a later
    // open. Without `mayWait`, `busy` when another process holds the writers' lock of the
    // log file: nothing waits for it, and the file keeps its records (a block appended
    // before the lock was found taken comes again with the rest, and a reader skips the
    // repeat).
    Append recoverCacheFile(int fd, bool mayWait, uint64_t& dropped)
    {
        dropped = 0;
        std::vector<uint8_t> old;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size < 64 * 1024 * 1024) {
            old.resize(static_cast<size_t>(info.st_size));
            if (::pread(fd, old.data(), old.size(), 0) != static_cast<ssize_t>(old.size()))
                old.clear();
        }
        Append result = Append::written;
        for (auto& block : recoverCache(old)) {
            const Append appended = appendBlock(block.header, block.payload.data(), block.payload.size(), mayWait);
            if (appended == Append::busy)
                return Append::busy;
            if (appended == Append::failed)
                result = Append::failed;
        }
        if (result == Append::written && old.size() >= kCacheHeaderSize
            && std::equal(kCacheMagic.begin(), kCacheMagic.end(), old.data()) && get32(old.data() + 4) == kCacheVersion)
            dropped = get32(old.data() + kDroppedCountOffset);
        return result;
    }

    // Recovers, on the writer thread and before anything of this session, the cache files
    // whose recovery open() found the log file's lock taken for. The wait for the lock is
    // the writer's; the records stay in those files until the log file has them all.
    void recoverOwed()
    {
        std::vector<OwedRecovery> files;
        {
            std::lock_guard lock(mutex);
            files.swap(owed);
        }
        for (auto& file : files) {
            uint64_t dropped = 0;
            if (recoverCacheFile(file.fd, true, dropped) == Append::written) {
                // This process holds its lock: the path still names it.
                ::unlink(file.path.c_str());
                std::lock_guard lock(mutex);
                droppedUnreported += dropped;
                persistDroppedCount();
            }
            ::close(file.fd);
        }
    }

    bool ensureLogFile()
    {
        const std::string path = config.directory + "/" + config.namePrefix + "_" + localDate(now()) + ".xlog";
        if (logFd >= 0 && path == logPath)
            return true;
        if (logFd >= 0)
            ::close(logFd);
        Environment::makePrivateDirectories(config.directory);
        logFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        logPath = logFd >= 0 ? path : std::string();
        logEnd = 0;
        return logFd >= 0;
    }

    bool writeBlock(const XlogBlockHeader& header, const uint8_t* payload, size_t length)
    {
        return appendBlock(header, payload, length, true) == Append::written;
    }

    Append appendBlock(const XlogBlockHeader& header, const uint8_t* payload, size_t length, bool mayWait)
    {
        if (!ensureLogFile())
            return Append::failed;
        std::array<uint8_t, XlogBlockHeader::kSize> bytes{};
        header.encode(bytes);
        // Every process on the folder appends under this lock, so a block cut short behind
        // the lock's holder is that of a process that died while writing it: cut it off.
        for (;;) {
            if (::flock(logFd, mayWait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0)
                break;
            if (errno == EWOULDBLOCK)
                return Append::busy;
            if (errno != EINTR)
                break;
        }
        struct stat before {};
        bool known = ::fstat(logFd, &before) == 0;
        if (known && before.st_size != logEnd) {
            const off_t trimmed = trimTornTail(logFd, logEnd);
            known = trimmed >= 0;
            before.st_size = trimmed;
        }
        struct iovec parts[2] = {{bytes.data(), bytes.size()}, {const_cast<uint8_t*>(payload), length}};
        const bool written = writeAll(logFd, parts, 2);
        // Leave no half block behind for the next attempt to follow.
        if (!written && known && ::ftruncate(logFd, before.st_size) != 0) {
        }
        if (known)
            logEnd = before.st_size + (written ? static_cast<off_t>(bytes.size() + length) : 0);
        ::flock(logFd, LOCK_UN);
        return written ? Append::written : Append::failed;
    }

    // The log file this process appends to, read through its own descriptor (closing
    // another would let the lock below go on NFS) under the lock every process on the folder
    // appends under, so no block is half written while it is read: up to the end of the
    // last whole block, without the stump of one whose writer died. None while no log file
    // is open.
    std::optional<XlogAppender::HeldFileCopy> copyLogFile()
    {
        if (logFd < 0)
            return std::nullopt;
        while (::flock(logFd, LOCK_EX) != 0 && errno == EINTR) {
        }
        XlogAppender::HeldFileCopy copy;
        copy.path = logPath;
        struct stat info {};
        if (::fstat(logFd, &info) == 0) {
            copy.bytes.resize(static_cast<size_t>(wholeBlocksEnd(logFd, logEnd, info.st_size)));
            copy.readable = readAll(logFd, copy.bytes);
        } else {
            copy.readable = false;
        }
        ::flock(logFd, LOCK_UN);
        if (!copy.readable)
            copy.bytes.clear();
        return copy;
    }

    bool deflateRecords(const uint8_t* plain, size_t length)
    {
        if (!zstreamReady || deflateReset(&zstream) != Z_OK)
            return false;
        compressed.resize(deflateBound(&zstream, static_cast<uLong>(length)));
        zstream.next_in = const_cast<uint8_t*>(plain);
        zstream.avail_in = static_cast<uInt>(length);
        zstream.next_out = compressed.data();
        zstream.avail_out = static_cast<uInt>(compressed.size());
        if (deflate(&zstream, Z_FINISH) != Z_STREAM_END)
            return false;
        compressed.resize(compressed.size() - zstream.avail_out);
        return true;
    }

    bool writeUnit(Unit& unit)
    {
        Slot& slot = slots[unit.slot];
        scratch.resize(slot.length);
        const uint8_t* stored = slot.base + 2 * kHeaderStride;
        for (size_t i = 0; i < slot.length; ++i)
            scratch[i] = stored[i] ^ slot.keystream[i];
        const uint8_t* plain = scratch.data();
        const size_t length = slot.length;
        const uint32_t sequence = slot.sequence;
        XlogBlockHeader header;
        header.sequence = sequence;
        header.recordCount = unit.records;
        header.plainLength = static_cast<uint32_t>(length);
        header.keyCheck = keyCheck;
        header.ephemeralPublicKey = session.ephemeralPublicKey;
        if (deflateRecords(plain, length)) {
            header.kind = XlogBlockHeader::kDeflated;
        } else {
            // Not expected with zlib; keep the records rather than lose them.
            header.kind = XlogBlockHeader::kPlain;
            compressed.assign(plain, plain + length);
        }
        std::fill(scratch.begin(), scratch.end(), 0);
        XlogCrypto::applyKeystream(session.key, header.sequence, header.domain(), 0, compressed);
        header.payloadLength = static_cast<uint32_t>(compressed.size());
        header.payloadCrc = static_cast<uint32_t>(crc32(0, compressed.data(), static_cast<uInt>(compressed.size())));
        return writeBlock(header, compressed.data(), compressed.size());
    }

    void cleanUp()
    {
        int64_t maxAlive = 0;
        {
            std::lock_guard lock(mutex);
            maxAlive = config.maxAliveSeconds;
        }
        DIR* dir = ::opendir(config.directory.c_str());
        if (dir == nullptr)
            return;
        const time_t limit = now() - static_cast<time_t>(maxAlive);
        const std::string head = config.namePrefix + "_";
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() <= head.size() + 5 || name.compare(0, head.size(), head) != 0
                || name.compare(name.size() - 5, 5, ".xlog") != 0)
                continue;
            const std::string path = config.directory + "/" + name;
            struct stat info {};
            if (path == logPath || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            if (info.st_mtime < limit)
                ::unlink(path.c_str());
        }
        ::closedir(dir);
    }

    void run()
    {
        recoverOwed();
        std::unique_lock lock(mutex);
        bool retrying = false;
        for (;;) {
            const auto timeout = retrying ? std::chrono::milliseconds(1000) : config.sealInterval;
            // After a failed write the sealed work is still there; wait out the pause before
            // trying the disk again instead of spinning on it.
            const bool woken = wake.wait_for(
                lock, timeout, [&] { return stopping || !tasks.empty() || (!retrying && !sealed.empty()); });
            if (!woken && activeHasRecords() && std::chrono::steady_clock::now() - lastSeal >= config.sealInterval) {
                sealActive();
                if (!ready.empty())
                    activateNext();
            }
            std::deque<Unit> units;
            units.swap(sealed);
            std::deque<std::function<void()>> work;
            work.swap(tasks);
            const bool stop = stopping;
            lock.unlock();

            retrying = false;
            std::vector<int> freed;
            while (!units.empty()) {
                if (!writeUnit(units.front())) {
                    retrying = true;
                    break;
                }
                const int slot = units.front().slot;
                prepareSlot(slots[slot]);
                freed.push_back(slot);
                units.pop_front();
            }
            lock.lock();
            for (int slot : freed)
                ready.push_back(slot);
            if (!freed.empty()) {
                stalled = false;
                slotFreed.notify_all();
            }
            // What could not be written waits, in order, in front of anything sealed since.
            for (auto it = units.rbegin(); it != units.rend(); ++it)
                sealed.push_front(std::move(*it));
            // Tasks (a flush among them) run once the freed slots are back, so a caller
            // that a flush has released finds room in the cache.
            if (!work.empty()) {
                lock.unlock();
                for (auto& task : work)
                    task();
                lock.lock();
            }
            if (stop && (sealed.empty() || retrying) && tasks.empty())
                break;
        }
        writerEnded = true;
        writerEnd.notify_all();
        if (!leftRunning)
            return;
        lock.unlock();
        release();
        lock.lock();
        leftRunning = false;
        writerEnd.notify_all();
    }

    // Lets go of the files once the writer has ended: closes the log file, leaves the cache
    // file to the next open and clears the session's keys.
    void release()
    {
        if (logFd >= 0) {
            ::fdatasync(logFd);
            ::close(logFd);
            logFd = -1;
            logPath.clear();
        }
        std::lock_guard lock(mutex);
        // A cache file of its own, taken because the main one was held, goes once the log
        // file has every record it held; the main one stays.
        if (cacheLockFd >= 0 && cacheIndex > 0 && sealed.empty())
            ::unlink(cachePath.c_str());
        if (mapping != nullptr) {
            if (fileBacked)
                ::msync(mapping, mappingSize, MS_SYNC);
            ::munmap(mapping, mappingSize);
            mapping = nullptr;
        }
        // Unmapped first: nothing of this process writes to the file once another may take
        // it, which on NFS is already so once either of these descriptors is closed.
        if (cacheMapFd >= 0) {
            ::close(cacheMapFd);
            cacheMapFd = -1;
        }
        if (cacheLockFd >= 0) {
            ::close(cacheLockFd); // releases the lock
            cacheLockFd = -1;
        }
        // Not recovered (the writer never ran): they keep their records for a later open.
        for (auto& file : owed)
            ::close(file.fd);
        owed.clear();
        if (zstreamReady) {
            deflateEnd(&zstream);
            zstreamReady = false;
        }
        for (auto& slot : slots)
            std::fill(slot.keystream.begin(), slot.keystream.end(), 0);
        slots.clear();
        fileBacked = false;
        cacheIndex = 0;
        activeSlot = -1;
        session = {};
    }

    // Stops the writer, waiting for it at most `bound` when one is given. False when it
    // did not end in time: it is then left to let the files go itself.
    bool stop(std::optional<std::chrono::milliseconds> bound)
    {
        std::unique_lock lock(mutex);
        if (open) {
            open = false;
            sealActive();
            stopping = true;
            wake.notify_all();
            slotFreed.notify_all();
        }
        const auto ended = [this] { return !leftRunning; };
        if (leftRunning) {
            // A writer an earlier close() left: it lets the files go itself.
            if (!bound) {
                writerEnd.wait(lock, ended);
                return true;
            }
            return writerEnd.wait_for(lock, *bound, ended);
        }
        if (writer.joinable()) {
            const auto done = [this] { return writerEnded; };
            if (!bound)
                writerEnd.wait(lock, done);
            else if (!writerEnd.wait_for(lock, *bound, done)) {
                leftRunning = true;
                writer.detach();
                return false;
            }
            lock.unlock();
            writer.join();
        } else {
            lock.unlock();
        }
        release();
        return true;
    }

    // Seals what the cache holds and waits, at most `bound` when one is given, until the
    // writer has written and synced it.
    bool flushWithin(std::optional<std::chrono::milliseconds> bound)
    {
        // Shared with the task: it may run long after a caller stopped waiting.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        {
            std::lock_guard lock(mutex);
            if (!open)
                return true;
            sealActive();
            if (activeSlot < 0 && !ready.empty())
                activateNext();
            tasks.push_back([this, done] {
                if (logFd >= 0)
                    ::fdatasync(logFd);
                done->set_value();
            });
            wake.notify_all();
        }
        if (!bound) {
            finished.wait();
            return true;
        }
        return finished.wait_for(*bound) == std::future_status::ready;
    }

    // Has the writer run `task` and waits for its answer, at most `bound` when one is given.
    template <class T>
    std::optional<T> ask(std::function<T()> task, std::optional<std::chrono::milliseconds> bound)
    {
        auto answer = std::make_shared<std::promise<T>>();
        auto answered = answer->get_future();
        {
            std::lock_guard lock(mutex);
            if (!open)
                return std::nullopt;
            tasks.push_back([answer, task = std::move(task)] { answer->set_value(task()); });
            wake.notify_all();
        }
        if (bound && answered.wait_for(*bound) != std::future_status::ready)
            return std::nullopt;
        return answered.get();
    }
};

XlogAppender::XlogAppender()
    : m_impl(std::make_unique<Impl>())
{
}

XlogAppender::~XlogAppender()
{
    close();
}

bool XlogAppender::open(const XlogConfig& config)
{
    auto& d = *m_impl;
    {
        std::lock_guard lock(d.mutex);
        if (d.leftRunning)
            return false;
    }
    close();
    const auto peer = XlogCrypto::parsePublicKey(config.publicKeyHex);
    if (!peer || config.directory.empty() || config.namePrefix.empty() || config.cacheSlotCapacity < 4096)
        return false;
    auto session = XlogCrypto::newSession(*peer);
    if (!session || !Environment::makePrivateDirectories(config.directory))
        return false;

    d.config = config;
    d.maxMessage = config.cacheSlotCapacity / 2;
    d.session = *session;
    d.keyCheck = XlogCrypto::keyCheck(d.session.key);
    d.nextSequence = 1;
    d.stopping = false;
    d.writerEnded = false;
    d.dropped = d.droppedUnreported = d.waited = 0;
    d.stalled = false;
    d.sealed.clear();
    d.tasks.clear();
    d.ready.clear();
    d.owed.clear();

    if (deflateInit2(&d.zstream, config.compressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK)
        d.zstreamReady = true;

    // The cache: recover what the last process left, then map it afresh. The lock of a
    // cache file is taken on a descriptor that is never mapped, so it goes with the process
    // that holds it, even while something else keeps that process's memory (lockCacheFile):
    // the lines of a process killed and reaped are in the log when this returns, and nothing
    // waits here. A process that finds the main cache file held by one that lives on (a
    // second instance beside the first) takes a cache file of its own at once, so that a
    // kill loses nothing there either. Whichever of these files nobody holds is recovered
    // here and emptied, or, while another process holds the log file's writers' lock, by
    // the writer thread once it can have the lock.
    const std::string cacheFolder = config.cacheDirectory.empty() ? config.directory : config.cacheDirectory;
    Environment::makePrivateDirectories(cacheFolder);
    d.mappingSize = kCacheHeaderSize + kSlotCount * slotStride(config.cacheSlotCapacity);
    d.cachePath = cacheFolder + "/" + config.namePrefix + ".mmap";
    for (size_t index = 0; index < kCacheFiles; ++index) {
        const std::string path = cacheFolder + "/" + config.namePrefix
            + (index == 0 ? std::string() : "." + std::to_string(index + 1)) + ".mmap";
        const bool taking = d.cacheLockFd < 0;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (taking ? O_CREAT : 0), 0600);
        if (fd < 0)
            continue;
        // A file removed by the process that held it before we could lock it is gone for
        // the next open: try the path again.
        struct stat opened {};
        struct stat named {};
        if (!lockCacheFile(fd) || ::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0
            || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            const bool replaced = ::fstat(fd, &opened) == 0 && opened.st_nlink == 0;
            ::close(fd);
            if (replaced && taking)
                --index;
            continue;
        }
        uint64_t dropped = 0;
        const auto recovery = d.recoverCacheFile(fd, false, dropped);
        if (recovery == Impl::Append::busy) {
            // Another process holds the log file's lock (a stalled network home, a copy of
            // the folder): the launch does not wait for it. The file stays locked by this
            // process, with its records, and the writer appends them once it gets the lock;
            // this run takes a cache file of its own.
            d.owed.push_back({fd, path});
            continue;
        }
        const bool recovered = recovery == Impl::Append::written;
        d.droppedUnreported += dropped;
        if (!taking) {
            // Emptied only once the log file has every record it held.
            if (recovered)
                ::unlink(path.c_str());
            ::close(fd);
            continue;
        }
        // Records the log file could not take stay in the old cache for a later open: this
        // run keeps its records elsewhere rather than overwrite them.
        if (!recovered || ::ftruncate(fd, static_cast<off_t>(d.mappingSize)) != 0) {
            ::close(fd);
            continue;
        }
        // Only the lock holder removes a cache file, so the path still names this one.
        const int mapFd = openForMapping(path, fd);
        void* map = mapFd < 0 ? MAP_FAILED
                              : ::mmap(nullptr, d.mappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, mapFd, 0);
        if (map == MAP_FAILED) {
            if (mapFd >= 0)
                ::close(mapFd);
            ::close(fd);
            continue;
        }
        d.cacheLockFd = fd;
        d.cacheMapFd = mapFd;
        d.cachePath = path;
        d.cacheIndex = index;
        d.mapping = static_cast<uint8_t*>(map);
        d.fileBacked = true;
    }
    if (d.logFd >= 0)
        ::fdatasync(d.logFd);
    if (d.mapping == nullptr) {
        void* map = ::mmap(nullptr, d.mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            close();
            return false;
        }
        d.mapping = static_cast<uint8_t*>(map);
        d.fileBacked = false;
    }
    // Touching every page now keeps page faults out of the callers' path.
    std::memset(d.mapping, 0, d.mappingSize);
    std::copy(kCacheMagic.begin(), kCacheMagic.end(), d.mapping);
    put32(d.mapping + 4, kCacheVersion);
    put32(d.mapping + 8, kSlotCount);
    put32(d.mapping + 12, static_cast<uint32_t>(config.cacheSlotCapacity));

    d.slots.assign(kSlotCount, Impl::Slot{});
    for (size_t i = 0; i < kSlotCount; ++i) {
        d.slots[i].base = d.mapping + kCacheHeaderSize + i * slotStride(config.cacheSlotCapacity);
        d.prepareSlot(d.slots[i]);
        d.ready.push_back(static_cast<int>(i));
    }
    d.activeSlot = d.ready.front();
    d.ready.pop_front();
    d.lastSeal = std::chrono::steady_clock::now();
    d.tasks.push_back([&d] { d.cleanUp(); });
    {
        std::unique_lock lock(d.mutex);
        d.open = true;
        // Drops the last process counted but could not report yet.
        d.persistDroppedCount();
        d.reportDrops(lock);
    }
    d.writer = std::thread([&d] { d.run(); });
    return true;
}

void XlogAppender::close()
{
    m_impl->stop(std::nullopt);
}

bool XlogAppender::close(std::chrono::milliseconds bound)
{
    return m_impl->stop(bound);
}

bool XlogAppender::isOpen() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->open;
}

void XlogAppender::write(const XlogRecordInfo& info, std::string_view message)
{
    auto& d = *m_impl;
    thread_local std::vector<uint8_t> record;
    record.clear();
    // A record must fit into one slot; longer messages are cut.
    const size_t maxMessage = d.maxMessage.load(std::memory_order_relaxed);
    if (maxMessage == 0)
        return;
    XlogRecord::serialize(info, message, record, maxMessage);
    std::unique_lock lock(d.mutex);
    if (!d.open)
        return;
    d.reportDrops(lock);
    d.place(record, lock);
}

void XlogAppender::flush()
{
    m_impl->flushWithin(std::nullopt);
}

bool XlogAppender::flush(std::chrono::milliseconds bound)
{
    return m_impl->flushWithin(bound);
}

bool XlogAppender::setMaxAliveTime(int64_t seconds)
{
    auto& d = *m_impl;
    if (seconds < kOneDay)
        return false;
    std::lock_guard lock(d.mutex);
    if (!d.open)
        return false;
    d.config.maxAliveSeconds = seconds;
    d.tasks.push_back([&d] { d.cleanUp(); });
    d.wake.notify_all();
    return true;
}

bool XlogAppender::isCacheFileBacked() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->open && m_impl->fileBacked;
}

uint64_t XlogAppender::droppedRecords() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->dropped;
}

uint64_t XlogAppender::waitedRecords() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->waited;
}

std::string XlogAppender::cacheFilePath() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->cachePath;
}

std::optional<XlogAppender::HeldFiles> XlogAppender::copyHeldFiles(std::chrono::milliseconds bound) const
{
    auto& d = *m_impl;
    {
        std::lock_guard lock(d.mutex);
        if (!d.open)
            return HeldFiles{};
    }
    // On the writer thread, which alone writes blocks and prepares slots (without the
    // lock): while it copies, no record leaves the cache for the log file, so every record
    // is in exactly one of the two copies. The day is read there too: any log file the
    // writer opens later is of that day or a later one.
    return d.ask<HeldFiles>(
        [&d] {
            HeldFiles held;
            {
                // Under the lock, which callers append records with.
                std::lock_guard inner(d.mutex);
                if (d.fileBacked)
                    held.copies.push_back(
                        {d.cachePath, std::vector<uint8_t>(d.mapping, d.mapping + d.mappingSize), true});
                held.namePrefix = d.config.namePrefix;
            }
            if (auto log = d.copyLogFile())
                held.copies.push_back(std::move(*log));
            held.day = localDate(d.now());
            return held;
        },
        bound);
}

bool XlogAppender::HeldFiles::writerMayOpen(std::string_view fileName) const
{
    // <prefix>_<yyyymmdd>.xlog
    const std::string_view suffix = ".xlog";
    if (day.empty() || fileName.size() != namePrefix.size() + 1 + 8 + suffix.size()
        || fileName.substr(0, namePrefix.size()) != namePrefix || fileName[namePrefix.size()] != '_'
        || fileName.substr(fileName.size() - suffix.size()) != suffix)
        return false;
    const std::string_view date = fileName.substr(namePrefix.size() + 1, 8);
    if (!std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return date >= std::string_view(day);
}

} // namespace base::xlog
