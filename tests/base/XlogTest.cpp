#include "base/xlog/XlogAppender.h"
#include "base/xlog/XlogBlockHeader.h"
#include "base/xlog/XlogCrypto.h"
#include "base/xlog/XlogDecoder.h"
#include "support/MemoryKeeper.h"
#include "support/ProcessFileLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <poll.h>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

using namespace base::xlog;
namespace fs = std::filesystem;

namespace {

// Every message carries this text; it must never be found in the raw files.
const std::string kMarker = "plain-marker-Kq7";

// A wait for the writer that only a fault could use up.
const auto kLongWait = std::chrono::minutes(1);

XlogRecord expectedRecord(int thread, int index)
{
    XlogRecord record;
    record.level = thread % 6;
    record.tag = "_";
    record.fileName = "Worker" + std::to_string(thread) + ".cpp";
    record.functionName = "work(int)";
    record.line = index;
    record.seconds = 1'700'000'000 + index;
    record.microseconds = index % 1'000'000;
    record.processId = 0;
    record.threadId = 1000 + thread;
    record.mainThreadId = 999;
    record.message = kMarker + " thread " + std::to_string(thread) + " record " + std::to_string(index)
        + " «grüße» \n\"quoted\"";
    return record;
}

void writeRecord(XlogAppender& appender, const XlogRecord& r)
{
    XlogRecordInfo info;
    info.level = r.level;
    info.tag = r.tag;
    info.fileName = r.fileName;
    info.functionName = r.functionName;
    info.line = r.line;
    info.seconds = r.seconds;
    info.microseconds = r.microseconds;
    info.processId = r.processId;
    info.threadId = r.threadId;
    info.mainThreadId = r.mainThreadId;
    appender.write(info, r.message);
}

std::string dateDaysAgo(int days)
{
    const time_t when = ::time(nullptr) - static_cast<time_t>(days) * 24 * 3600;
    struct tm local {};
    localtime_r(&when, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

class XlogTest : public ::testing::Test {
protected:
    XlogTest()
        : m_keys(*XlogCrypto::generateKeyPair())
    {
    }

    XlogConfig config() const
    {
        XlogConfig c;
        c.directory = m_dir.path() + "/AppLog";
        c.namePrefix = "EPLOG";
        c.publicKeyHex = XlogCrypto::toHex(m_keys.publicKey);
        c.maxAliveSeconds = 14 * 24 * 3600;
        return c;
    }

    std::vector<std::string> logFiles() const
    {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(config().directory))
            if (entry.path().extension() == ".xlog")
                files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    // Every record of every log file, read with one decoder as the tool does.
    std::vector<XlogRecord> decodeAll(std::vector<std::string>* problems = nullptr) const
    {
        XlogDecoder decoder(m_keys.privateKey);
        std::vector<XlogRecord> records;
        for (const auto& file : logFiles()) {
            auto result = decoder.decodeFile(file);
            records.insert(records.end(), result.records.begin(), result.records.end());
            if (problems != nullptr)
                problems->insert(problems->end(), result.problems.begin(), result.problems.end());
        }
        return records;
    }

    testsupport::TemporaryDirectory m_dir;
    XlogCrypto::KeyPair m_keys;
};

} // namespace

TEST(XlogCryptoTest, TeaMatchesThePublishedVector)
{
    uint32_t v0 = 0, v1 = 0;
    XlogCrypto::teaEncrypt({0, 0, 0, 0}, v0, v1);
    EXPECT_EQ(v0, 0x41EA3A0Au);
    EXPECT_EQ(v1, 0x94BAA940u);
}

TEST(XlogCryptoTest, BothSidesAgreeOnTheKeyAndOnlyThem)
{
    const auto reader = *XlogCrypto::generateKeyPair();
    const auto stranger = *XlogCrypto::generateKeyPair();
    const auto session = XlogCrypto::newSession(reader.publicKey);
    ASSERT_TRUE(session);
    EXPECT_EQ(XlogCrypto::agreedKey(reader.privateKey, session->ephemeralPublicKey), session->key);
    EXPECT_NE(XlogCrypto::agreedKey(stranger.privateKey, session->ephemeralPublicKey), session->key);
    EXPECT_NE(XlogCrypto::newSession(reader.publicKey)->ephemeralPublicKey, session->ephemeralPublicKey);

    // Counter mode restores the bytes from any starting offset.
    std::vector<uint8_t> bytes(37);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    auto copy = bytes;
    XlogCrypto::applyKeystream(session->key, 5, 0, 0, copy);
    EXPECT_NE(copy, bytes);
    XlogCrypto::applyKeystream(session->key, 5, 0, 0, std::span(copy).first(11));
    XlogCrypto::applyKeystream(session->key, 5, 0, 11, std::span(copy).subspan(11));
    EXPECT_EQ(copy, bytes);
}

TEST(XlogCryptoTest, RejectsMalformedPublicKeys)
{
    const std::string valid = XlogCrypto::toHex(XlogCrypto::generateKeyPair()->publicKey);
    std::string upper = valid;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string offCurve = std::string(63, '0') + "1" + std::string(63, '0') + "1";
    std::string notHex = valid;
    notHex[10] = 'g';
    const struct {
        std::string key;
        bool accepted;
    } cases[] = {
        {valid, true}, {upper, true}, {"", false}, {valid.substr(2), false},
        {valid + "00", false}, {notHex, false}, {offCurve, false}, {std::string(128, '0'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XlogCrypto::parsePublicKey(c.key).has_value(), c.accepted) << c.key;
}

class XlogConcurrencyTest : public XlogTest, public ::testing::WithParamInterface<size_t> {};

// 4 x 25,000 records. With a small cache the callers outrun the writer and wait for it;
// nothing may be lost or reordered either way.
TEST_P(XlogConcurrencyTest, RecordsFromSeveralThreadsComeBackExactlyAndInOrder)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25'000;
    auto c = config();
    c.cacheSlotCapacity = GetParam();
    c.maxWaitForCache = std::chrono::seconds(60); // a loaded machine must not turn into drops here
    XlogAppender appender;
    ASSERT_TRUE(appender.open(c));
    EXPECT_TRUE(appender.isCacheFileBacked());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&appender, t] {
            for (int i = 0; i < kPerThread; ++i)
                writeRecord(appender, expectedRecord(t, i));
        });
    for (auto& thread : threads)
        thread.join();
    appender.flush();
    EXPECT_EQ(appender.droppedRecords(), 0u);

    std::vector<std::string> problems;
    const auto records = decodeAll(&problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(records.size(), size_t(kThreads * kPerThread));
    std::map<int64_t, int> next;
    for (const auto& record : records) {
        const int thread = static_cast<int>(record.threadId - 1000);
        ASSERT_EQ(record, expectedRecord(thread, next[record.threadId]));
        ++next[record.threadId];
    }

    // Neither the log files nor the cache may show a message in clear.
    appender.close();
    for (const auto& entry : fs::directory_iterator(c.directory)) {
        const auto bytes = testsupport::readFile(entry.path().string());
        EXPECT_EQ(bytes.find(kMarker), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find("Worker1.cpp"), std::string::npos) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(CacheSizes, XlogConcurrencyTest, ::testing::Values(size_t(4096), size_t(64 * 1024)));

TEST_F(XlogTest, FlushLeavesEverythingReadableWhileTheLogStaysOpen)
{
    XlogAppender appender;
    ASSERT_TRUE(appender.open(config()));
    for (int i = 0; i < 3; ++i)
        writeRecord(appender, expectedRecord(0, i));
    appender.flush();
    EXPECT_EQ(decodeAll().size(), 3u);
    writeRecord(appender, expectedRecord(0, 3));
    appender.flush();
    const auto records = decodeAll();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records.back(), expectedRecord(0, 3));
}

TEST_F(XlogTest, RecordsOfSeveralSessionsFollowEachOther)
{
    for (int session = 0; session < 3; ++session) {
        XlogAppender appender;
        ASSERT_TRUE(appender.open(config()));
        writeRecord(appender, expectedRecord(0, session));
    }
    const auto records = decodeAll();
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(records[i].line, i);
}

TEST_F(XlogTest, OpenFailsWithoutAValidKey)
{
    for (const std::string& key : {std::string(), std::string(128, 'f'), std::string("04") + std::string(126, '1')}) {
        auto c = config();
        c.publicKeyHex = key;
        XlogAppender appender;
        EXPECT_FALSE(appender.open(c)) << key;
        writeRecord(appender, expectedRecord(0, 0));
        appender.flush();
    }
    EXPECT_FALSE(fs::exists(config().directory + "/EPLOG.mmap"));
}

TEST_F(XlogTest, LongMessagesAreCutOnACharacterBoundary)
{
    auto c = config();
    c.cacheSlotCapacity = 4096;
    XlogAppender appender;
    ASSERT_TRUE(appender.open(c));
    auto record = expectedRecord(0, 0);
    record.message.clear();
    for (int i = 0; i < 3000; ++i)
        record.message += "é";
    writeRecord(appender, record);
    appender.close();
    const auto records = decodeAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_LE(records[0].message.size(), 2048u);
    EXPECT_GT(records[0].message.size(), 2000u);
    EXPECT_EQ(records[0].message.size() % 2, 0u);
    EXPECT_EQ(record.message.compare(0, records[0].message.size(), records[0].message), 0);
}

TEST_F(XlogTest, DecoderReportsDamageAndWrongKeysAndGoesOn)
{
    {
        XlogAppender appender;
        ASSERT_TRUE(appender.open(config()));
        for (int block = 0; block < 3; ++block) {
            writeRecord(appender, expectedRecord(0, block));
            appender.flush();
        }
    }
    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string original = testsupport::readFile(files[0]);
    const auto first = XlogBlockHeader::decode(std::span(reinterpret_cast<const uint8_t*>(original.data()), original.size()));
    ASSERT_TRUE(first);
    const size_t blockSize = XlogBlockHeader::kSize + first->payloadLength;

    // A flipped byte in the middle block's payload and a cut in the last one.
    std::string damaged = original;
    damaged[blockSize + 120] ^= 0x01;
    damaged.resize(damaged.size() - 5);
    auto result = XlogDecoder(m_keys.privateKey)
                      .decode(std::span(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size()));
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0], expectedRecord(0, 0));
    ASSERT_EQ(result.problems.size(), 2u);
    EXPECT_NE(result.problems[0].find("damaged"), std::string::npos) << result.problems[0];
    EXPECT_NE(result.problems[1].find("truncated"), std::string::npos) << result.problems[1];

    // Garbage in front of and between blocks is skipped.
    std::string noisy = "garbage" + original.substr(0, blockSize) + "xx" + original.substr(blockSize);
    result = XlogDecoder(m_keys.privateKey).decode(std::span(reinterpret_cast<const uint8_t*>(noisy.data()), noisy.size()));
    EXPECT_EQ(result.records.size(), 3u);
    EXPECT_EQ(result.problems.size(), 2u);

    const auto stranger = *XlogCrypto::generateKeyPair();
    result = XlogDecoder(stranger.privateKey).decodeFile(files[0]);
    EXPECT_TRUE(result.records.empty());
    ASSERT_EQ(result.problems.size(), 3u);
    EXPECT_NE(result.problems[0].find("another key"), std::string::npos) << result.problems[0];
}

TEST_F(XlogTest, OldLogFilesAreRemovedAfterOpen)
{
    const auto dir = config().directory;
    fs::create_directories(dir);
    const struct {
        std::string name;
        int age;
        bool kept;
    } files[] = {
        {"EPLOG_" + dateDaysAgo(15) + ".xlog", 15, false},
        {"EPLOG_" + dateDaysAgo(13) + ".xlog", 13, true},
        {"notes.txt", 30, true}, // not a log file
    };
    for (const auto& f : files) {
        const std::string path = dir + "/" + f.name;
        testsupport::writeFile(path, "x");
        const time_t when = ::time(nullptr) - static_cast<time_t>(f.age) * 24 * 3600;
        struct utimbuf times {when, when};
        ASSERT_EQ(::utime(path.c_str(), &times), 0);
    }
    XlogAppender appender;
    ASSERT_TRUE(appender.open(config()));
    appender.flush();
    for (const auto& f : files)
        EXPECT_EQ(fs::exists(dir + "/" + f.name), f.kept) << f.name;

    // A shorter age takes effect at once; less than a day is refused.
    EXPECT_FALSE(appender.setMaxAliveTime(3600));
    EXPECT_TRUE(appender.setMaxAliveTime(12 * 24 * 3600));
    appender.flush();
    EXPECT_FALSE(fs::exists(dir + "/" + files[1].name));
}

// The second process keeps a cache file of its own, removed again when it closes cleanly.
// It does not wait for the first, which lives on: a second launch beside a running one must
// not be held up. The first one's lock holds however its process opens and closes other
// descriptors of the file (a lock of the process, as fcntl() takes, would go with any of
// them), and keeps a second appender of the same process off the file.
TEST_F(XlogTest, ASecondProcessOnTheSameFolderStillLogs)
{
    XlogAppender first;
    XlogAppender second;
    ASSERT_TRUE(first.open(config()));
    for (const int flags : {O_RDONLY, O_RDWR}) {
        const int other = ::open(first.cacheFilePath().c_str(), flags | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ::close(other);
    }
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(second.open(config()));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
    EXPECT_TRUE(first.isCacheFileBacked());
    EXPECT_TRUE(second.isCacheFileBacked());
    EXPECT_NE(first.cacheFilePath(), second.cacheFilePath());
    const std::string secondCache = second.cacheFilePath();
    writeRecord(first, expectedRecord(0, 1));
    writeRecord(second, expectedRecord(1, 1));
    first.close();
    second.close();
    EXPECT_EQ(decodeAll().size(), 2u);
    EXPECT_FALSE(fs::exists(secondCache));
    EXPECT_TRUE(fs::exists(config().directory + "/EPLOG.mmap"));
}

namespace {

// Runs a child that opens the log and logs through `body`, and kills it with SIGKILL
// `killAfter` after `body` has reported on the pipe. Returns the child's report.
uint64_t runAndKill(const XlogConfig& config, const std::function<void(XlogAppender&, int)>& body,
                    std::chrono::milliseconds killAfter)
{
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        XlogAppender appender;
        if (!appender.open(config))
            ::_exit(3);
        body(appender, ready[1]);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    uint64_t report = 0;
    EXPECT_EQ(::read(ready[0], &report, sizeof report), ssize_t(sizeof report));
    std::this_thread::sleep_for(killAfter);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    return report;
}

} // namespace

TEST_F(XlogTest, KilledProcessLosesNothingThatReachedTheCache)
{
    constexpr int kRecords = 1500;
    auto c = config();
    c.cacheSlotCapacity = 32 * 1024; // some slots reach the log file, the rest stay cached
    const uint64_t dropped = runAndKill(
        c,
        [](XlogAppender& appender, int ready) {
            for (int i = 0; i < kRecords; ++i)
                writeRecord(appender, expectedRecord(0, i));
            const uint64_t dropped = appender.droppedRecords();
            (void)!::write(ready, &dropped, sizeof dropped);
        },
        std::chrono::milliseconds(0));
    ASSERT_EQ(dropped, 0u);
    const std::string cache = c.directory + "/EPLOG.mmap";
    ASSERT_TRUE(fs::exists(cache));

    XlogAppender next;
    ASSERT_TRUE(next.open(c));
    next.close();
    std::vector<std::string> problems;
    const auto records = decodeAll(&problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(records.size(), size_t(kRecords));
    for (int i = 0; i < kRecords; ++i)
        ASSERT_EQ(records[i], expectedRecord(0, i));
}

// On NFS, flock() is carried out as a whole-file fcntl() lock of the process, and the
// process loses it when it closes any descriptor of the file. A lock of that kind, taken
// here on the cache file and on the day's log file, stands in for it: from the open that
// recovers a killed process's records through writing, copying the held files and
// flushing, the appender must close no descriptor of either.
TEST_F(XlogTest, TheAppenderClosesNoDescriptorOfTheFilesItHolds)
{
    constexpr int kRecords = 300;
    auto c = config();
    c.cacheSlotCapacity = 4096; // slots fill and go to the log file while the lock is checked
    runAndKill(
        c,
        [](XlogAppender& appender, int ready) {
            for (int i = 0; i < kRecords; ++i)
                writeRecord(appender, expectedRecord(0, i));
            const uint64_t done = 1;
            (void)!::write(ready, &done, sizeof done);
        },
        std::chrono::milliseconds(0));
    const std::string cache = c.directory + "/EPLOG.mmap";
    const std::string log = c.directory + "/EPLOG_" + dateDaysAgo(0) + ".xlog";
    testsupport::ProcessFileLock lock(cache);
    testsupport::ProcessFileLock logLock(log);
    ASSERT_TRUE(lock.taken()) << "before the open";
    ASSERT_TRUE(logLock.taken()) << "before the open";
    XlogAppender appender;
    ASSERT_TRUE(appender.open(c));
    ASSERT_EQ(appender.cacheFilePath(), cache);
    EXPECT_TRUE(lock.held()) << "after the open";
    EXPECT_TRUE(logLock.held()) << "after the open";
    for (int i = 0; i < kRecords; ++i)
        writeRecord(appender, expectedRecord(1, i));
    appender.flush();
    EXPECT_TRUE(appender.setMaxAliveTime(2 * 24 * 3600));
    appender.flush();
    EXPECT_TRUE(lock.held()) << "after writing and flushing";
    EXPECT_TRUE(logLock.held()) << "after writing and flushing";
    // A copy of the held files, as the log export takes them: the cache's bytes, with the
    // records that wait in it (too few to fill a slot, so the writer leaves them there),
    // and the log file's.
    writeRecord(appender, expectedRecord(1, kRecords));
    writeRecord(appender, expectedRecord(1, kRecords + 1));
    const auto copies = appender.copyHeldFiles(kLongWait)->copies;
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].path, cache);
    EXPECT_TRUE(copies[0].readable);
    EXPECT_TRUE(std::string(copies[0].bytes.begin(), copies[0].bytes.end()) == lock.contents())
        << "not the cache's bytes";
    EXPECT_EQ(copies[1].path, log);
    EXPECT_TRUE(copies[1].readable);
    EXPECT_TRUE(std::string(copies[1].bytes.begin(), copies[1].bytes.end()) == logLock.contents())
        << "not the log file's bytes";
    EXPECT_TRUE(lock.held()) << "after a copy of the held files";
    EXPECT_TRUE(logLock.held()) << "after a copy of the held files";
    // The stand-in does go with a closed descriptor: letting the cache go drops it.
    appender.close();
    EXPECT_FALSE(lock.held()) << "after the close";
    EXPECT_FALSE(logLock.held()) << "after the close";
    EXPECT_TRUE(appender.copyHeldFiles(kLongWait)->copies.empty()) << "a closed appender holds no file";
    EXPECT_EQ(decodeAll().size(), size_t(2 * kRecords + 2)); // the killed process's records came back
}

// A copy of the log file holds whole blocks only: it waits for a block that another
// process on the folder is writing under the writers' lock, and leaves out the stump of
// one whose writer died halfway.
TEST_F(XlogTest, ACopyOfTheLogFileHoldsWholeBlocksOnly)
{
    XlogAppender appender;
    ASSERT_TRUE(appender.open(config()));
    writeRecord(appender, expectedRecord(0, 0));
    appender.flush();
    ASSERT_EQ(logFiles().size(), 1u);
    const std::string path = logFiles().front();
    const std::string block = testsupport::readFile(path); // the one block the flush wrote
    ASSERT_GT(block.size(), XlogBlockHeader::kSize);
    auto logCopy = [&](const std::vector<XlogAppender::HeldFileCopy>& copies) {
        for (const auto& copy : copies)
            if (copy.path == path && copy.readable)
                return std::string(copy.bytes.begin(), copy.bytes.end());
        return std::string("(no copy of the log file)");
    };

    const int other = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const size_t half = XlogBlockHeader::kSize + 4;
    ASSERT_EQ(::write(other, block.data(), half), ssize_t(half));
    auto copying = std::async(std::launch::async, [&] { return appender.copyHeldFiles(kLongWait)->copies; });
    EXPECT_EQ(copying.wait_for(testsupport::scaled(std::chrono::milliseconds(200))), std::future_status::timeout)
        << "the copy did not wait for the block being written";
    ASSERT_EQ(::write(other, block.data() + half, block.size() - half), ssize_t(block.size() - half));
    ::flock(other, LOCK_UN);
    EXPECT_TRUE(logCopy(copying.get()) == block + block);

    ASSERT_EQ(::write(other, block.data(), half), ssize_t(half));
    ::close(other);
    EXPECT_TRUE(logCopy(appender.copyHeldFiles(kLongWait)->copies) == block + block)
        << "the dead writer's stump is in the copy";
}

// A writer stuck in the writers' lock of the day's file (held by another process on a
// stalled network home): a flush and a copy of the held files give up at their bound and
// a close at its own, leaving the writer to finish by itself. What it could not write is
// in the cache file, from which the next process's open brings it back; once the lock
// comes free the writer finishes, every record is in the log once, and the appender
// opens again.
TEST_F(XlogTest, ACloseWithABoundLeavesAStuckWritersRecordsToTheCache)
{
    using namespace std::chrono_literals;
    const auto c = config();
    XlogAppender appender;
    ASSERT_TRUE(appender.open(c));
    writeRecord(appender, expectedRecord(0, 0));
    appender.flush();
    ASSERT_EQ(logFiles().size(), 1u);
    const int other = ::open(logFiles().front().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    for (int i = 1; i <= 3; ++i)
        writeRecord(appender, expectedRecord(0, i));
    const auto bound = 200ms;
    EXPECT_FALSE(appender.flush(bound));
    EXPECT_FALSE(appender.copyHeldFiles(bound).has_value());
    writeRecord(appender, expectedRecord(0, 4));
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_FALSE(appender.close(bound));
    EXPECT_LT(std::chrono::steady_clock::now() - closing, bound + testsupport::scaled(1s));
    EXPECT_FALSE(appender.isOpen());
    EXPECT_FALSE(appender.open(c)) << "opened again while its last writer still runs";

    // The next start, once this process is gone, finds the cache file as it is now.
    auto next = c;
    next.directory = m_dir.path() + "/next";
    fs::create_directories(next.directory);
    fs::copy_file(c.directory + "/EPLOG.mmap", next.directory + "/EPLOG.mmap");
    {
        XlogAppender nextStart;
        ASSERT_TRUE(nextStart.open(next));
        nextStart.close();
    }
    XlogDecoder decoder(m_keys.privateKey);
    std::vector<XlogRecord> recovered;
    for (const auto& entry : fs::directory_iterator(next.directory))
        if (entry.path().extension() == ".xlog")
            for (const auto& record : decoder.decodeFile(entry.path().string()).records)
                recovered.push_back(record);
    ASSERT_EQ(recovered.size(), 4u);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(recovered[i - 1], expectedRecord(0, i));

    ::close(other);
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::scaled(10s);
    bool reopened = false;
    while (!(reopened = appender.open(c)) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(reopened) << "the left writer never finished";
    appender.close();
    const auto records = decodeAll();
    ASSERT_EQ(records.size(), 5u);
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(records[i], expectedRecord(0, i));
}

// A process started while another holds the log open (a second instance, or the next
// start while a killed one is still going away) loses nothing to a kill either: the next
// open recovers both caches.
TEST_F(XlogTest, KilledProcessBesideAnotherLosesNothingThatReachedTheCache)
{
    constexpr int kRecords = 1500;
    auto c = config();
    c.cacheSlotCapacity = 32 * 1024;
    // The first process, idle, holds the log open. A process of its own: a fork beside a
    // running writer thread could inherit a lock that thread held.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        XlogAppender appender;
        if (!appender.open(c) || !appender.isCacheFileBacked())
            ::_exit(3);
        writeRecord(appender, expectedRecord(1, 0));
        (void)!::write(ready[1], "r", 1);
        for (;;)
            ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    const uint64_t dropped = runAndKill(
        c,
        [](XlogAppender& appender, int ready) {
            for (int i = 0; i < kRecords; ++i)
                writeRecord(appender, expectedRecord(0, i));
            const uint64_t dropped = appender.isCacheFileBacked() ? appender.droppedRecords() : UINT64_MAX;
            (void)!::write(ready, &dropped, sizeof dropped);
        },
        std::chrono::milliseconds(0));
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    ASSERT_EQ(dropped, 0u) << "the second process kept its cache in memory";

    XlogAppender next;
    ASSERT_TRUE(next.open(c));
    next.close();
    std::vector<std::string> problems;
    const auto records = decodeAll(&problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    std::vector<XlogRecord> killed;
    for (const auto& record : records)
        if (record.threadId == 1000)
            killed.push_back(record);
    ASSERT_EQ(killed.size(), size_t(kRecords));
    for (int i = 0; i < kRecords; ++i)
        ASSERT_EQ(killed[i], expectedRecord(0, i));
    EXPECT_EQ(records.size(), size_t(kRecords + 1));
    // Emptied once recovered: only the main cache file is left.
    size_t caches = 0;
    for (const auto& entry : fs::directory_iterator(c.directory))
        caches += entry.path().extension() == ".mmap" ? 1 : 0;
    EXPECT_EQ(caches, 1u);
}

TEST_F(XlogTest, KillInTheMiddleOfWritingLeavesAnUnbrokenPrefix)
{
    auto c = config();
    runAndKill(
        c,
        [](XlogAppender& appender, int ready) {
            for (int i = 0;; ++i) {
                writeRecord(appender, expectedRecord(0, i));
                if (i == 100) {
                    const uint64_t started = 1;
                    (void)!::write(ready, &started, sizeof started);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        },
        std::chrono::milliseconds(300));
    XlogAppender next;
    ASSERT_TRUE(next.open(c));
    next.close();
    const auto records = decodeAll();
    ASSERT_FALSE(records.empty());
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i], expectedRecord(0, static_cast<int>(i)));
}

// A writer that cannot reach the disk holds callers for the bound at most; the records
// lost meanwhile are counted in the first record that gets through afterwards.
TEST_F(XlogTest, StuckWriterCostsCallersABoundedWaitAndTheGapIsRecorded)
{
    auto c = config();
    c.cacheSlotCapacity = 4096;
    c.maxWaitForCache = std::chrono::milliseconds(100);
    XlogAppender appender;
    ASSERT_TRUE(appender.open(c));
    // The log folder turns into a file: no log file can be opened until it is back.
    const std::string moved = c.directory + ".moved";
    fs::rename(c.directory, moved);
    testsupport::writeFile(c.directory, "in the way");

    constexpr int kRecords = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i)
        writeRecord(appender, expectedRecord(0, i));
    const auto spent = std::chrono::steady_clock::now() - start;
    const uint64_t dropped = appender.droppedRecords();
    EXPECT_GT(dropped, 0u);
    EXPECT_GE(appender.waitedRecords(), 1u);
    // One caller waited the bound; the others did not wait again.
    EXPECT_LT(spent, std::chrono::seconds(2));

    fs::remove(c.directory);
    fs::rename(moved, c.directory);
    // Once the writer is through, the next record gets in behind the count of the lost.
    appender.flush();
    const XlogRecord after = expectedRecord(1, 0);
    writeRecord(appender, after);
    appender.close();
    EXPECT_EQ(appender.droppedRecords(), dropped);

    const auto records = decodeAll();
    ASSERT_FALSE(records.empty());
    size_t kept = 0;
    while (kept < records.size() && records[kept].threadId == 1000)
        ++kept;
    ASSERT_EQ(kept + dropped, size_t(kRecords));
    for (size_t i = 0; i < kept; ++i)
        ASSERT_EQ(records[i], expectedRecord(0, static_cast<int>(i)));
    ASSERT_EQ(records.size(), kept + 2);
    EXPECT_EQ(records[kept].level, kLevelWarn);
    EXPECT_EQ(records[kept].message, std::to_string(dropped) + " log records dropped: the writer fell behind");
    EXPECT_EQ(records[kept + 1], after);
}

// Records dropped while the writer was stuck, by a process killed before any later record
// could report them: the next open counts them in the log all the same, behind every
// record the cache still held.
TEST_F(XlogTest, DropsOfAKilledProcessAreCountedAtTheNextOpen)
{
    auto c = config();
    c.cacheSlotCapacity = 4096;
    c.maxWaitForCache = std::chrono::milliseconds(100);
    const std::string moved = c.directory + ".moved";
    constexpr int kRecords = 1000;
    const uint64_t dropped = runAndKill(
        c,
        [&](XlogAppender& appender, int ready) {
            fs::rename(c.directory, moved);
            testsupport::writeFile(c.directory, "in the way");
            for (int i = 0; i < kRecords; ++i)
                writeRecord(appender, expectedRecord(0, i));
            const uint64_t dropped = appender.droppedRecords();
            (void)!::write(ready, &dropped, sizeof dropped);
        },
        std::chrono::milliseconds(0));
    ASSERT_GT(dropped, 0u);
    fs::remove(c.directory);
    fs::rename(moved, c.directory);

    XlogAppender next;
    ASSERT_TRUE(next.open(c));
    next.close();
    const auto records = decodeAll();
    size_t kept = 0;
    while (kept < records.size() && records[kept].threadId == 1000)
        ++kept;
    for (size_t i = 0; i < kept; ++i)
        ASSERT_EQ(records[i], expectedRecord(0, static_cast<int>(i)));
    ASSERT_EQ(records.size(), kept + 1);
    EXPECT_EQ(records[kept].message, std::to_string(dropped) + " log records dropped: the writer fell behind");
    EXPECT_EQ(kept + dropped, size_t(kRecords));
}

// The day's file is named by the local date when its blocks are written; a block written
// after midnight starts the next day's file.
TEST_F(XlogTest, MidnightStartsTheNextDaysFile)
{
    struct tm evening {};
    evening.tm_year = 2026 - 1900;
    evening.tm_mon = 11;
    evening.tm_mday = 31;
    evening.tm_hour = 23;
    evening.tm_min = 59;
    evening.tm_sec = 59;
    evening.tm_isdst = -1;
    const time_t beforeMidnight = ::mktime(&evening);
    std::atomic<time_t> clock{beforeMidnight};
    auto c = config();
    c.clock = [&clock] { return clock.load(); };
    XlogAppender appender;
    ASSERT_TRUE(appender.open(c));
    writeRecord(appender, expectedRecord(0, 1));
    appender.flush();
    clock = beforeMidnight + 2;
    writeRecord(appender, expectedRecord(0, 2));
    appender.flush();
    writeRecord(appender, expectedRecord(0, 3));
    appender.close();

    ASSERT_EQ(logFiles(), (std::vector<std::string>{c.directory + "/EPLOG_20261231.xlog",
                                                    c.directory + "/EPLOG_20270101.xlog"}));
    XlogDecoder decoder(m_keys.privateKey);
    const auto first = decoder.decodeFile(logFiles()[0]);
    const auto second = decoder.decodeFile(logFiles()[1]);
    ASSERT_EQ(first.records.size(), 1u);
    EXPECT_EQ(first.records[0], expectedRecord(0, 1));
    ASSERT_EQ(second.records.size(), 2u);
    EXPECT_EQ(second.records[1], expectedRecord(0, 3));
}

// Input that is not a log file at all is an error with its reason, not an exception.
TEST_F(XlogTest, DecoderReportsFoldersAndUnreadableInputAsErrors)
{
    XlogDecoder decoder(m_keys.privateKey);
    ::mkfifo((m_dir.path() + "/fifo").c_str(), 0600);
    const std::pair<std::string, std::string> cases[] = {
        {m_dir.path(), "is a directory"},
        {m_dir.path() + "/missing.xlog", "No such file or directory"},
        {m_dir.path() + "/fifo", "not a regular file"},
    };
    for (const auto& [path, reason] : cases) {
        XlogDecoder::Result result;
        ASSERT_NO_THROW(result = decoder.decodeFile(path)) << path;
        ASSERT_TRUE(result.error.has_value()) << path;
        EXPECT_NE(result.error->find(reason), std::string::npos) << *result.error;
        EXPECT_NE(result.error->find(path), std::string::npos) << *result.error;
        EXPECT_EQ(result.problems.size(), 1u);
        EXPECT_TRUE(result.records.empty());
    }
    // An empty file is readable: no records, no error.
    testsupport::writeFile(m_dir.path() + "/empty.xlog", "");
    const auto empty = decoder.decodeFile(m_dir.path() + "/empty.xlog");
    EXPECT_FALSE(empty.error.has_value());
    EXPECT_TRUE(empty.problems.empty());
}

// --- A chain of killed writers, each ended by the next one's quick open ---
//
// Each writer of the chain opens the log (recovering what the one before it left), logs
// from four threads and is killed 10-60 ms into the burst, and reaped before the next one
// starts; a short start (a process that opens the log and closes it at once) ends the
// chain. Every killed writer was starting a helper that shares its memory, as posix_spawn's
// child does until it runs its program, and that has let go of its copies of the writer's
// descriptors, as every one of ours is closed on exec. The helper keeps that memory, and
// with it the writer's mapping of the cache file, past the reap, until the next open has
// returned. A system monitor reading the writer's /proc/PID/smaps keeps it the same way.
//
// The next open must neither wait for that memory nor miss the lines in the killed
// writer's cache, in the usual pid namespace and in a new one, where /proc/locks lists no
// lock of a process that has been reaped. Beside a live launch, a second launch takes a
// cache file of its own at once.

namespace {

constexpr int kChainWriters = 12;
constexpr int kChainThreads = 4;
// Who opens the log: the writers, then these.
enum ChainOpener : int { kShortStart = kChainWriters, kLiveLaunch, kSecondLaunch, kLastOpen, kChainOpeners };
// Which cache file an opener took.
enum ChainCache : int { kNoCache = 0, kMainCache, kOtherCache };
// A runner's exit status when this machine does not permit a new pid namespace.
constexpr int kNoNamespace = 77;

// Shared by the test and every process of the chain (an anonymous shared mapping).
struct ChainReport {
    // Per writer (and per launch, thread 0 only) and thread, the index of the last record
    // that write() returned for.
    std::array<std::array<std::atomic<int32_t>, kChainThreads>, kLastOpen> returned;
    std::array<std::atomic<int>, kChainOpeners> cache;
    std::array<std::atomic<pid_t>, kChainWriters> keeper;
    std::atomic<int64_t> secondLaunchOpenMicroseconds{-1};
    // The runner's reason for stopping early, or why no namespace could be made.
    char failure[512] = {};
};

void writeChainRecord(XlogAppender& appender, int writer, int thread, int32_t index)
{
    XlogRecordInfo info;
    info.tag = "chain";
    info.fileName = "Chain.cpp";
    info.functionName = "burst";
    info.line = index;
    info.threadId = 1000 + thread;
    char message[64];
    std::snprintf(message, sizeof message, "chain %d %d %d", writer, thread, index);
    appender.write(info, message);
}

std::string openerName(int opener)
{
    switch (opener) {
    case kShortStart:
        return "the short start";
    case kLiveLaunch:
        return "the live launch";
    case kSecondLaunch:
        return "the second launch";
    case kLastOpen:
        return "the last open";
    default:
        return "writer " + std::to_string(opener + 1) + " of " + std::to_string(kChainWriters);
    }
}

ChainCache cacheOf(const XlogAppender& appender)
{
    if (!appender.isCacheFileBacked())
        return kNoCache;
    const std::string path = appender.cacheFilePath();
    const std::string main = "/EPLOG.mmap";
    return path.size() > main.size() && path.compare(path.size() - main.size(), main.size(), main) == 0 ? kMainCache
                                                                                                        : kOtherCache;
}

// A writer of the chain: opens the log, starts its memory keeper and logs from four threads
// until it is killed. Reports on `started` once its first record is in.
[[noreturn]] void runChainWriter(const XlogConfig& config, ChainReport& report, int writer, int started, int release)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    static XlogAppender appender;
    if (!appender.open(config))
        ::_exit(3);
    report.cache[static_cast<size_t>(writer)].store(cacheOf(appender));
    // The helper the writer was starting: it keeps the writer's memory past its kill.
    const pid_t keeper = testsupport::startMemoryKeeper(release);
    if (keeper < 0)
        ::_exit(4);
    report.keeper[static_cast<size_t>(writer)].store(keeper);
    ::close(release);
    auto burst = [writer, &report, started](int thread) {
        for (int32_t i = 0;; ++i) {
            writeChainRecord(appender, writer, thread, i);
            report.returned[static_cast<size_t>(writer)][static_cast<size_t>(thread)].store(i);
            if (thread == 0 && i == 0 && ::write(started, "s", 1) != 1)
                ::_exit(2);
        }
    };
    for (int t = 1; t < kChainThreads; ++t)
        std::thread(burst, t).detach();
    burst(0);
    ::_exit(0);
}

// Where the chain's runner keeps a copy of the log as the short start left it.
std::string chainLogFolder(const XlogConfig& config)
{
    return config.directory + ".afterShortStart";
}

// Whether a byte arrived on `fd` within `bound`.
bool byteArrives(int fd, std::chrono::milliseconds bound)
{
    pollfd ready{fd, POLLIN, 0};
    int n = 0;
    do
        n = ::poll(&ready, 1, static_cast<int>(bound.count()));
    while (n < 0 && errno == EINTR);
    char byte = 0;
    return n == 1 && ::read(fd, &byte, 1) == 1;
}

// Whether `pid` ended within `bound`; its status then in `status`.
bool endsWithin(pid_t pid, std::chrono::milliseconds bound, int& status)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs the chain in this process, one of its own that the test forked (in a new pid
// namespace its first), and ends the process: 0 when every step went as planned, 1 with
// report.failure saying why not.
[[noreturn]] void runKillChain(const XlogConfig& config, ChainReport& report, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killAfterMs(10, 60);
    // An open that recovers a killed writer's cache takes some tens of milliseconds; one
    // that waits for the writer's memory to go would not end before this.
    const auto openBound = testsupport::scaled(std::chrono::seconds(2));
    const auto longBound = testsupport::scaled(std::chrono::seconds(10));
    std::vector<pid_t> children;
    auto fail = [&](const std::string& why) {
        std::snprintf(report.failure, sizeof report.failure, "%s", why.c_str());
        for (const pid_t pid : children)
            ::kill(pid, SIGKILL);
        ::_exit(1);
    };
    // The keeper of the writer killed last, and the pipe that lets it go.
    pid_t keeper = -1;
    int release = -1;
    auto releaseKeeper = [&] {
        if (release < 0)
            return;
        if (::write(release, "r", 1) != 1)
            fail("the memory keeper's pipe is gone");
        ::close(release);
        release = -1;
        int status = 0;
        if (!endsWithin(keeper, longBound, status))
            fail("the memory keeper did not end");
        keeper = -1;
    };
    // An opener reports on `fd` once its open has returned. It must return while the last
    // killed writer's memory is still kept, which then goes.
    auto awaitOpen = [&](int fd, const std::string& who) {
        const bool opened = byteArrives(fd, openBound);
        releaseKeeper();
        if (!opened)
            fail(byteArrives(fd, longBound) ? who + "'s open waited until the killed writer's memory was let go"
                                            : who + " never opened the log");
    };
    auto forkOrFail = [&] {
        const pid_t pid = ::fork();
        if (pid < 0)
            fail(std::string("fork: ") + std::strerror(errno));
        if (pid > 0)
            children.push_back(pid);
        return pid;
    };
    auto pipeOrFail = [&](int (&fds)[2]) {
        if (::pipe(fds) != 0)
            fail(std::string("pipe: ") + std::strerror(errno));
    };

    int go[2] = {-1, -1};
    int shortOpened[2] = {-1, -1};
    pid_t shortStart = -1;
    for (int writer = 0; writer < kChainWriters; ++writer) {
        const std::string name = openerName(writer);
        int started[2];
        int keep[2];
        pipeOrFail(started);
        pipeOrFail(keep);
        const pid_t pid = forkOrFail();
        if (pid == 0) {
            ::close(started[0]);
            ::close(keep[1]);
            if (release >= 0)
                ::close(release);
            runChainWriter(config, report, writer, started[1], keep[0]);
        }
        ::close(started[1]);
        ::close(keep[0]);
        // The writer's open recovers what the one before left, while its memory is kept.
        awaitOpen(started[0], name);
        ::close(started[0]);
        keeper = report.keeper[static_cast<size_t>(writer)].load();
        children.push_back(keeper);
        release = keep[1];
        if (writer == kChainWriters - 1) {
            // The short start's process is there already; it opens the log on a byte.
            pipeOrFail(go);
            pipeOrFail(shortOpened);
            shortStart = forkOrFail();
            if (shortStart == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::close(go[1]);
                ::close(shortOpened[0]);
                ::close(release);
                char byte = 0;
                if (::read(go[0], &byte, 1) != 1)
                    ::_exit(2);
                XlogAppender appender;
                if (!appender.open(config))
                    ::_exit(3);
                report.cache[kShortStart].store(cacheOf(appender));
                if (::write(shortOpened[1], "o", 1) != 1)
                    ::_exit(2);
                appender.close();
                ::_exit(0);
            }
            ::close(go[0]);
            ::close(shortOpened[1]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        if (!endsWithin(pid, longBound, status))
            fail(name + " was not reaped after its kill");
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
            fail(name + " ended before its kill, status " + std::to_string(status));
    }
    if (::write(go[1], "g", 1) != 1)
        fail("the short start is gone");
    awaitOpen(shortOpened[0], "the short start");
    int status = 0;
    if (!endsWithin(shortStart, longBound, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the short start did not close the log, status " + std::to_string(status));
    // The log as the short start left it, for the test to read: every line of the chain must
    // be in it, not only after some later open.
    std::error_code error;
    fs::create_directories(chainLogFolder(config), error);
    for (const auto& entry : fs::directory_iterator(config.directory, error))
        if (entry.path().extension() == ".xlog")
            fs::copy_file(entry.path(), chainLogFolder(config) + "/" + entry.path().filename().string(), error);
    if (error)
        fail("copying the log: " + error.message());

    // A live launch, and a second one beside it, which takes a cache file of its own at once
    // and logs there. The live one is killed; a last open brings back its lines.
    constexpr int32_t kLaunchRecords = 100;
    int liveReady[2];
    pipeOrFail(liveReady);
    const pid_t live = forkOrFail();
    if (live == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(liveReady[0]);
        static XlogAppender appender;
        if (!appender.open(config))
            ::_exit(3);
        report.cache[kLiveLaunch].store(cacheOf(appender));
        for (int32_t i = 0; i < kLaunchRecords; ++i) {
            writeChainRecord(appender, kLiveLaunch, 0, i);
            report.returned[kLiveLaunch][0].store(i);
        }
        if (::write(liveReady[1], "r", 1) != 1)
            ::_exit(2);
        for (;;)
            ::pause();
    }
    ::close(liveReady[1]);
    if (!byteArrives(liveReady[0], longBound))
        fail("the live launch never logged");
    ::close(liveReady[0]);
    const pid_t second = forkOrFail();
    if (second == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        XlogAppender appender;
        const auto before = std::chrono::steady_clock::now();
        if (!appender.open(config))
            ::_exit(3);
        report.secondLaunchOpenMicroseconds.store(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count());
        report.cache[kSecondLaunch].store(cacheOf(appender));
        for (int32_t i = 0; i < kLaunchRecords; ++i) {
            writeChainRecord(appender, kSecondLaunch, 0, i);
            report.returned[kSecondLaunch][0].store(i);
        }
        appender.close();
        ::_exit(0);
    }
    if (!endsWithin(second, longBound, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the second launch did not log and close, status " + std::to_string(status));
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
    const pid_t lastOpen = forkOrFail();
    if (lastOpen == 0) {
        XlogAppender appender;
        if (!appender.open(config))
            ::_exit(3);
        report.cache[kLastOpen].store(cacheOf(appender));
        appender.close();
        ::_exit(0);
    }
    if (!endsWithin(lastOpen, longBound, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the last open did not close the log, status " + std::to_string(status));
    ::_exit(0);
}

// What `unshare --pid --mount` does, with `--user --map-root-user` where that alone is not
// permitted; the process's next child is the first of the new pid namespace.
bool unshareForPidNamespace(std::string& why)
{
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) == 0)
        return true;
    const int plainError = errno;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) {
        why = std::string("unshare(CLONE_NEWPID | CLONE_NEWNS): ") + std::strerror(plainError)
            + "; with CLONE_NEWUSER too: " + std::strerror(errno);
        return false;
    }
    auto writeText = [&why](const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (!written)
            why = std::string("writing ") + path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return written;
    };
    return writeText("/proc/self/setgroups", "deny")
        && writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
        && writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// What `--mount-proc` does in the first process of the new namespace: a /proc of its own,
// which lists only what this namespace sees.
bool mountOwnProc(std::string& why)
{
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("making / private: ") + std::strerror(errno);
        return false;
    }
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        why = std::string("mounting /proc: ") + std::strerror(errno);
        return false;
    }
    return true;
}

class XlogKillChainTest : public XlogTest {
protected:
    XlogKillChainTest()
    {
        void* memory = ::mmap(nullptr, sizeof(ChainReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        m_report = new (memory) ChainReport();
        for (auto& writer : m_report->returned)
            for (auto& index : writer)
                index.store(-1);
    }

    ~XlogKillChainTest() override { ::munmap(m_report, sizeof(ChainReport)); }

    XlogConfig chainConfig() const
    {
        auto c = config();
        // A loaded machine must not turn into dropped records here.
        c.maxWaitForCache = std::chrono::seconds(60);
        return c;
    }

    // Runs the chain in a process of its own, in a new pid namespace or not; its exit status.
    int runChain(bool newPidNamespace, unsigned seed)
    {
        const XlogConfig c = chainConfig();
        ChainReport& report = *m_report;
        const pid_t runner = ::fork();
        if (runner < 0)
            return -1;
        if (runner == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (!newPidNamespace)
                runKillChain(c, report, seed);
            std::string why;
            if (!unshareForPidNamespace(why)) {
                std::snprintf(report.failure, sizeof report.failure, "%s", why.c_str());
                ::_exit(kNoNamespace);
            }
            const pid_t first = ::fork();
            if (first < 0)
                ::_exit(1);
            if (first == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getpid() != 1 || !mountOwnProc(why)) {
                    std::snprintf(report.failure, sizeof report.failure, "%s",
                                  ::getpid() != 1 ? "not the first process of a new pid namespace" : why.c_str());
                    ::_exit(kNoNamespace);
                }
                runKillChain(c, report, seed);
            }
            int status = 0;
            while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
            }
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        int status = 0;
        if (!endsWithin(runner, testsupport::scaled(std::chrono::seconds(90)), status)) {
            ::kill(runner, SIGKILL);
            ::waitpid(runner, &status, 0);
            ADD_FAILURE() << "the chain did not end";
            return -1;
        }
        if (!WIFEXITED(status))
            return 128 + WTERMSIG(status);
        return WEXITSTATUS(status);
    }

    void expectEveryReturnedLineLogged()
    {
        const ChainReport& report = *m_report;
        for (int opener = 0; opener < kChainOpeners; ++opener) {
            const int expected = opener == kSecondLaunch ? kOtherCache : kMainCache;
            const int took = report.cache[static_cast<size_t>(opener)].load();
            EXPECT_EQ(took, expected) << openerName(opener) << " took "
                                      << (took == kMainCache  ? "the main cache file"
                                              : took == kOtherCache ? "another cache file"
                                                                    : "no cache file");
        }
        const int64_t secondOpen = report.secondLaunchOpenMicroseconds.load();
        EXPECT_GE(secondOpen, 0);
        EXPECT_LT(secondOpen, testsupport::scaled(std::chrono::seconds(1)).count() * 1000)
            << "the second launch beside a live one waited";

        // The writers' lines as the short start left the log, the launches' at the end.
        std::map<std::pair<int, int>, std::vector<int32_t>> logged;
        for (const std::string& folder : {chainLogFolder(chainConfig()), chainConfig().directory}) {
            const bool chain = folder != chainConfig().directory;
            XlogDecoder decoder(m_keys.privateKey);
            ASSERT_TRUE(fs::is_directory(folder)) << folder;
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.path().extension() != ".xlog")
                    continue;
                const auto result = decoder.decodeFile(entry.path().string());
                EXPECT_TRUE(result.problems.empty()) << result.problems.front();
                for (const auto& record : result.records) {
                    int writer = 0;
                    int thread = 0;
                    int32_t index = 0;
                    ASSERT_EQ(std::sscanf(record.message.c_str(), "chain %d %d %d", &writer, &thread, &index), 3)
                        << "not a line of the chain: " << record.message;
                    if ((writer < kChainWriters) == chain)
                        logged[{writer, thread}].push_back(index);
                }
            }
        }
        uint64_t missing = 0;
        std::string where;
        for (int writer = 0; writer < kLastOpen; ++writer) {
            // The short start logs nothing.
            const int threads = writer < kChainWriters ? kChainThreads : writer == kShortStart ? 0 : 1;
            for (int thread = 0; thread < threads; ++thread) {
                const int32_t last = report.returned[static_cast<size_t>(writer)][static_cast<size_t>(thread)].load();
                const auto& lines = logged[{writer, thread}];
                // Each line once, in the order written; every returned one there.
                for (size_t i = 1; i < lines.size(); ++i)
                    ASSERT_GT(lines[i], lines[i - 1]) << "writer " << writer << " thread " << thread;
                std::vector<bool> seen(static_cast<size_t>(last + 1), false);
                for (const int32_t index : lines)
                    if (index >= 0 && index <= last)
                        seen[static_cast<size_t>(index)] = true;
                const auto lost = static_cast<uint64_t>(std::count(seen.begin(), seen.end(), false));
                if (lost > 0) {
                    const auto first = std::find(seen.begin(), seen.end(), false) - seen.begin();
                    where += " " + openerName(writer) + ", thread " + std::to_string(thread) + ": "
                        + std::to_string(lost) + " of " + std::to_string(last + 1) + " from line "
                        + std::to_string(first) + ";";
                }
                missing += lost;
            }
        }
        EXPECT_EQ(missing, 0u) << "lines missing:" << where;
        for (int writer = 0; writer < kLastOpen; ++writer) {
            if (writer != kShortStart) {
                EXPECT_GE(report.returned[static_cast<size_t>(writer)][0].load(), 0)
                    << openerName(writer) << " logged nothing";
            }
        }
    }

    ChainReport* m_report = nullptr;
};

} // namespace

TEST_F(XlogKillChainTest, EveryOpenAfterAKillBringsBackItsLinesWhileTheKilledMemoryIsKept)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("kill delays from seed " + std::to_string(seed));
    const int status = runChain(false, seed);
    ASSERT_EQ(status, 0) << m_report->failure;
    expectEveryReturnedLineLogged();
}

// A sandboxed desktop application or a container: the same chain in a pid namespace of its
// own, with a /proc of its own, as `unshare --pid --fork --mount-proc` runs it.
TEST_F(XlogKillChainTest, EveryOpenAfterAKillBringsBackItsLinesInANewPidNamespace)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("kill delays from seed " + std::to_string(seed));
    const int status = runChain(true, seed);
    if (status == kNoNamespace)
        GTEST_SKIP() << "a new pid namespace is not permitted here (unshare --pid --fork --mount-proc, also with "
                        "--user --map-root-user): "
                     << m_report->failure;
    ASSERT_EQ(status, 0) << m_report->failure;
    expectEveryReturnedLineLogged();
}

// Every descriptor of ours is closed on exec: a program a writer started, which outlives the
// writer's kill, holds none of its cache's lock, and the next open takes that cache at once.
TEST_F(XlogTest, AProgramStartedByAKilledProcessLeavesItsCacheToTheNextOpen)
{
    constexpr int kRecords = 500;
    auto c = config();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(ready[0]);
        XlogAppender appender;
        if (!appender.open(c))
            ::_exit(3);
        for (int i = 0; i < kRecords; ++i)
            writeRecord(appender, expectedRecord(0, i));
        // Started the way QProcess and posix_spawn start one: a descriptor not marked to
        // close on exec would be the program's from here on.
        char sleepName[] = "sleep";
        char forever[] = "30";
        char* argv[] = {sleepName, forever, nullptr};
        pid_t program = -1;
        if (::posix_spawnp(&program, "sleep", nullptr, nullptr, argv, environ) != 0)
            ::_exit(4);
        (void)!::write(ready[1], &program, sizeof program);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    pid_t program = -1;
    ASSERT_EQ(::read(ready[0], &program, sizeof program), ssize_t(sizeof program));
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    XlogAppender next;
    const bool opened = next.open(c);
    const std::string cache = next.cacheFilePath();
    next.close();
    ::kill(program, SIGKILL); // an orphan now, reaped by whoever adopted it
    ASSERT_TRUE(opened);
    EXPECT_EQ(cache, c.directory + "/EPLOG.mmap");
    const auto records = decodeAll();
    ASSERT_EQ(records.size(), size_t(kRecords));
    for (int i = 0; i < kRecords; ++i)
        ASSERT_EQ(records[i], expectedRecord(0, i));
}

// Another process holds the writers' lock of the day's log file (a copy of the folder, a
// process stuck on a stalled network home) when the next process starts: its open does not
// wait for that lock. What a killed process left in the cache stays there, kept by the new
// process, until the lock comes free, and is then appended ahead of the new session's
// records; a kill meanwhile loses neither, and nothing is appended twice.
TEST_F(XlogTest, AnOpenDoesNotWaitForTheLogFilesLockOfAnotherProcess)
{
    using namespace std::chrono_literals;
    const auto c = config();
    // A process that opens the log, logs `count` records and is killed; false when it did
    // not get that far in time.
    const auto killedAfterLogging = [&](int thread, int count) {
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        const pid_t child = ::fork();
        if (child < 0)
            return false;
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            XlogAppender appender;
            if (!appender.open(c))
                ::_exit(3);
            for (int i = 0; i < count; ++i)
                writeRecord(appender, expectedRecord(thread, i));
            (void)!::write(ready[1], "r", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        pollfd answer{ready[0], POLLIN, 0};
        char byte = 0;
        const bool logged = ::poll(&answer, 1, testsupport::scaledMs(10000)) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
        return logged;
    };
    const std::string dayFile = c.directory + "/EPLOG_" + dateDaysAgo(0) + ".xlog";
    const auto expectRecords = [&](const std::vector<std::pair<int, int>>& runs) {
        std::vector<std::string> problems;
        const auto records = decodeAll(&problems);
        EXPECT_TRUE(problems.empty()) << problems.front();
        std::vector<XlogRecord> expected;
        for (const auto& [thread, count] : runs)
            for (int i = 0; i < count; ++i)
                expected.push_back(expectedRecord(thread, i));
        ASSERT_EQ(records.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(records[i], expected[i]) << "record " << i;
    };

    // 1. A killed process's records wait in the cache; another process takes the lock.
    ASSERT_TRUE(killedAfterLogging(0, 20));
    const int other = ::open(dayFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    // 2. The next processes open at once, log and are killed before the lock comes free.
    EXPECT_TRUE(killedAfterLogging(1, 10)) << "the open waited for the log file's lock";
    EXPECT_TRUE(killedAfterLogging(2, 5)) << "the open waited for the log file's lock";
    EXPECT_EQ(fs::file_size(dayFile), 0u) << "written past another process's lock";

    // 3. One more with the lock still held, in this process: it opens at once; the writer
    // appends nothing until the lock is let go, then the killed ones' records come first.
    XlogAppender appender;
    auto opening = std::async(std::launch::async, [&] { return appender.open(c); });
    if (opening.wait_for(testsupport::scaled(5s)) != std::future_status::ready) {
        ::flock(other, LOCK_UN);
        opening.wait();
        appender.close();
        FAIL() << "the open waited for the log file's lock";
    }
    ASSERT_TRUE(opening.get());
    EXPECT_TRUE(appender.isCacheFileBacked());
    EXPECT_NE(appender.cacheFilePath(), c.directory + "/EPLOG.mmap") << "took the cache file it owes to the log";
    for (int i = 0; i < 7; ++i)
        writeRecord(appender, expectedRecord(3, i));
    EXPECT_FALSE(appender.flush(100ms));
    EXPECT_EQ(fs::file_size(dayFile), 0u) << "written past another process's lock";
    ::flock(other, LOCK_UN);
    ::close(other);
    ASSERT_TRUE(appender.flush(kLongWait));
    appender.close();
    // The killed processes' records, each once and in the order they were left, then this
    // session's; nothing is left over for the next open to append again.
    expectRecords({{0, 20}, {1, 10}, {2, 5}, {3, 7}});
    XlogAppender next;
    ASSERT_TRUE(next.open(c));
    next.close();
    expectRecords({{0, 20}, {1, 10}, {2, 5}, {3, 7}});
}
