#include "base/xlog/XlogAppender.h"
#include "base/xlog/XlogBlockHeader.h"
#include "base/xlog/XlogCrypto.h"
#include "base/xlog/XlogDecoder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

using namespace base::xlog;
namespace fs = std::filesystem;

namespace {

// Every message carries this text; it must never be found in the raw files.
const std::string kMarker = "plain-marker-Kq7";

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
// It does not wait for the first, which lives on: a process going away would be waited for
// (for seconds at most), a second launch beside a running one must not be held up.
TEST_F(XlogTest, ASecondProcessOnTheSameFolderStillLogs)
{
    XlogAppender first;
    XlogAppender second;
    ASSERT_TRUE(first.open(config()));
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
