#include "base/SystemLog.h"
#include "base/xlog/XlogCrypto.h"
#include "base/xlog/XlogDecoder.h"
#include "foundation/log/LogHelper.h"
#include "support/MemoryKeeper.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <sys/xattr.h>
#include <unistd.h>

using base::xlog::XlogCrypto;
using base::xlog::XlogDecoder;
using base::xlog::XlogRecord;
namespace fs = std::filesystem;

namespace {

class LogHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SONQUILL_LOG_PUBLIC_KEY", XlogCrypto::toHex(m_keys.publicKey).c_str(), 1);
        LogHelper::xlogInit();
    }

    void TearDown() override
    {
        LogHelper::xLogDeinit();
        unsetenv("SONQUILL_LOG_PUBLIC_KEY");
    }

    std::vector<XlogRecord> loggedRecords()
    {
        LogHelper::xLogFlush();
        XlogDecoder decoder(m_keys.privateKey);
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(LogHelper::logDirectory()))
            if (entry.path().extension() == ".xlog")
                files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        std::vector<XlogRecord> records;
        for (const auto& file : files) {
            auto result = decoder.decodeFile(file);
            EXPECT_TRUE(result.problems.empty());
            records.insert(records.end(), result.records.begin(), result.records.end());
        }
        return records;
    }

    testsupport::TemporaryHome m_home;
    XlogCrypto::KeyPair m_keys = *XlogCrypto::generateKeyPair();
};

} // namespace

TEST_F(LogHelperTest, KitLogWritesOneInfoRecordWithTheCallersPlace)
{
    const int64_t before = ::time(nullptr);
    const int line = __LINE__ + 1;
    KITLOG(1, "a");
    const auto records = loggedRecords();
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r.message, "1 a ");
    EXPECT_EQ(r.level, 2);
    EXPECT_EQ(r.tag, "_");
    EXPECT_EQ(r.fileName, "LogHelperTest.cpp");
    EXPECT_EQ(r.functionName, "TestBody");
    EXPECT_EQ(r.line, line);
    EXPECT_EQ(r.processId, 0);
    EXPECT_EQ(r.threadId, static_cast<int64_t>(::syscall(SYS_gettid)));
    EXPECT_EQ(r.mainThreadId, static_cast<int64_t>(::getpid()));
    EXPECT_GE(r.seconds, before);
    EXPECT_LE(r.seconds, ::time(nullptr));
    EXPECT_TRUE(fs::exists(LogHelper::logDirectory() + "/EPLOG.mmap"));
}

// The ids are read once per thread; each thread, and a forked child, still logs its own.
TEST_F(LogHelperTest, EveryThreadAndForkedChildLogsItsOwnIds)
{
    KITLOG("main");
    int64_t otherThread = 0;
    std::thread([&otherThread] {
        otherThread = static_cast<int64_t>(::syscall(SYS_gettid));
        KITLOG("thread");
    }).join();
    // Closed before the fork, as a process that forks must: the writer thread stays behind.
    LogHelper::xLogDeinit();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LogHelper::xlogInit();
        KITLOG("child", ::getpid());
        LogHelper::xLogDeinit();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    LogHelper::xlogInit();
    const auto records = loggedRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].threadId, static_cast<int64_t>(::syscall(SYS_gettid)));
    EXPECT_EQ(records[1].threadId, otherThread);
    EXPECT_EQ(records[1].mainThreadId, static_cast<int64_t>(::getpid()));
    EXPECT_EQ(records[2].message, "child " + std::to_string(child) + " ");
    EXPECT_EQ(records[2].threadId, child);
    EXPECT_EQ(records[2].mainThreadId, child);
}

TEST_F(LogHelperTest, MessagesAreJoinedAndCleaned)
{
    const struct {
        std::vector<std::string> items;
        std::string logged;
    } cases[] = {
        {{"1", "a"}, "1 a "},
        {{}, ""},
        {{"line\\nbreak"}, "line\nbreak "},
        {{"say \\\"hi\\\""}, "say \"hi\" "},
        {{"C:\\dir\\file"}, "C:dirfile "},
        {{"end\\"}, "end "},
        {{"\\\\n"}, "\n "}, // the first backslash is dropped only after \n is replaced
        {{"grüße", "日本"}, "grüße 日本 "},
    };
    for (const auto& c : cases)
        kitLog(c.items, true, "/src/Some.swift", "f()", 7);
    const auto records = loggedRecords();
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].message, cases[i].logged) << i;
}

TEST_F(LogHelperTest, KeepsOnlyTheLastPathComponent)
{
    const struct {
        std::string path;
        std::string logged;
    } cases[] = {{"a/b/C.ext", "C.ext"}, {"C.ext", "C.ext"}, {"/abs/dir/", ""}, {"", ""}};
    for (const auto& c : cases)
        kitLog({"x"}, true, c.path, "f", 1);
    const auto records = loggedRecords();
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].fileName, cases[i].logged) << cases[i].path;
}

TEST_F(LogHelperTest, DisabledCallsWriteNothing)
{
    kitLog({"hidden"}, false, "a/B.swift", "f", 1);
    EXPECT_TRUE(loggedRecords().empty());
}

TEST_F(LogHelperTest, OtherEntryPointsReachTheSameLog)
{
    DebugLogHelper::shared().addLogWithFileName("x/y/Old.m", 42, "-[Old run]", "from old code");
    LogHelper::logWithLevelFormat(2, "_", "/p/F.cpp", 9, "g", "%d-%s", 7, "x");
    LogHelper::logWithLevel(1, "_", "/p/F.cpp", 10, "g", "below the lowest level");
    const auto records = loggedRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].fileName, "Old.m");
    EXPECT_EQ(records[0].line, 42);
    EXPECT_EQ(records[0].functionName, "-[Old run]");
    EXPECT_EQ(records[0].message, "from old code ");
    EXPECT_EQ(records[1].fileName, "/p/F.cpp");
    EXPECT_EQ(records[1].message, "7-x");
    EXPECT_EQ(&DebugLogHelper::shared(), &DebugLogHelper::shared());
}

TEST_F(LogHelperTest, RecordsWrittenAfterCloseAreDroppedAndReopeningGoesOn)
{
    KITLOG("first");
    LogHelper::xLogDeinit();
    KITLOG("while closed");
    LogHelper::xLogFlush();
    LogHelper::xlogInit();
    KITLOG("second");
    const auto records = loggedRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "first ");
    EXPECT_EQ(records[1].message, "second ");
}

TEST_F(LogHelperTest, MarksTheFolderWhereTheFilesystemAllowsIt)
{
    // The folder exists from the first open on, so the second open can mark it.
    LogHelper::xLogDeinit();
    LogHelper::xlogInit();
    char value = 0;
    const auto size = ::getxattr(LogHelper::logDirectory().c_str(), "user.com.apple.MobileBackup", &value, 1);
    if (size < 0 && (errno == ENOTSUP || errno == EPERM))
        GTEST_SKIP() << "no user attributes on this filesystem";
    ASSERT_EQ(size, 1);
    EXPECT_EQ(value, 1);
}

TEST(LogHelperWithoutKeyTest, StaysClosedAndSaysSoInTheSystemLog)
{
    testsupport::TemporaryHome home;
    unsetenv("SONQUILL_LOG_PUBLIC_KEY");
    std::vector<std::string> lines;
    base::SystemLog::setSinkForTesting([&lines](const std::string& line) { lines.push_back(line); });
    LogHelper::xlogInit();
    KITLOG("nowhere");
    LogHelper::xLogFlush();
    LogHelper::xLogDeinit();
    base::SystemLog::setSinkForTesting({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("LOG_PUBLIC_KEY"), std::string::npos);
    EXPECT_FALSE(fs::exists(LogHelper::logDirectory()));
}

// A child logs as fast as it can and reports every line that kitLog() returned from; it is
// killed in the middle of the burst. Every reported line must be in the log after the next
// start, unless a record says how many lines were dropped at that place.
TEST_F(LogHelperTest, KillDuringABurstLeavesNoSilentGap)
{
    LogHelper::xLogDeinit();
    const int killAfter[] = {1, 700, 5000, 20000, 60000};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            LogHelper::xlogInit();
            for (int32_t i = 0;; ++i) {
                KITLOG("burst", round, i);
                if (::write(pipe[1], &i, sizeof i) != sizeof i)
                    ::_exit(2);
            }
        }
        ::close(pipe[1]);
        int32_t last = -1;
        int32_t value = 0;
        while (last + 1 < killAfter[round] && ::read(pipe[0], &value, sizeof value) == sizeof value)
            last = value;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Lines reported between our last read and the kill count too.
        while (::read(pipe[0], &value, sizeof value) == sizeof value)
            last = value;
        ::close(pipe[0]);
        ASSERT_GE(last, killAfter[round] - 1);

        LogHelper::xlogInit(); // recovers what the child left in the cache
        const auto records = loggedRecords();
        LogHelper::xLogDeinit();
        const std::string prefix = "burst " + std::to_string(round) + " ";
        std::vector<bool> seen(static_cast<size_t>(last) + 1, false);
        uint64_t announcedDrops = 0;
        int32_t previous = -1;
        for (const auto& record : records) {
            if (record.message.find("log records dropped") != std::string::npos) {
                announcedDrops += std::stoull(record.message);
                continue;
            }
            if (record.message.rfind(prefix, 0) != 0)
                continue;
            const int32_t i = std::stoi(record.message.substr(prefix.size()));
            EXPECT_GT(i, previous) << "out of order";
            previous = i;
            if (i <= last)
                seen[static_cast<size_t>(i)] = true;
        }
        const auto missing = static_cast<uint64_t>(std::count(seen.begin(), seen.end(), false));
        EXPECT_LE(missing, announcedDrops) << "of " << last + 1 << " reported lines";
    }
    LogHelper::xlogInit(); // for TearDown
}

// Four threads log as fast as they can and record each line once kitLog() has returned for
// it; the process is killed at a random moment of its burst or of its start. The next one
// starts at once, before the killed one is gone, and every other round starts beside a
// first instance that holds the log open. Every returned line must be in the log after
// the next open, unless a record says how many lines were dropped.
TEST_F(LogHelperTest, KillsAtRandomMomentsOfAFourThreadBurstLoseNoReturnedLine)
{
    constexpr int kThreads = 4;
    constexpr int kKills = 54;
    // Children killed in a row before the log is read back.
    constexpr int kChain = 6;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killAfterMs(10, 150);

    // Each thread of a child stores here the index of the last line kitLog() returned for:
    // shared with the children and cheap enough not to slow the burst down.
    using Returned = std::array<std::array<std::atomic<int32_t>, kThreads>, kKills>;
    void* shared = ::mmap(nullptr, sizeof(Returned), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto& returned = *new (shared) Returned();
    for (auto& child : returned)
        for (auto& index : child)
            index.store(-1);

    LogHelper::xLogDeinit();
    for (int first = 0; first < kKills; first += kChain) {
        // A first instance of the application, idle, that holds the log open. A process of
        // its own: a fork beside a running writer thread could inherit a lock it held.
        pid_t firstInstance = -1;
        if ((first / kChain) % 2 == 1) {
            int pipe[2];
            ASSERT_EQ(::pipe(pipe), 0);
            firstInstance = ::fork();
            ASSERT_GE(firstInstance, 0);
            if (firstInstance == 0) {
                LogHelper::xlogInit();
                (void)!::write(pipe[1], "r", 1);
                for (;;)
                    ::pause();
            }
            char byte = 0;
            ASSERT_EQ(::read(pipe[0], &byte, 1), 1);
            ::close(pipe[0]);
            ::close(pipe[1]);
        }
        std::vector<pid_t> killed;
        for (int child = first; child < std::min(first + kChain, kKills); ++child) {
            int pipe[2];
            ASSERT_EQ(::pipe(pipe), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(pipe[0]);
                LogHelper::xlogInit();
                const int started = pipe[1];
                auto burst = [child, &returned, started](int32_t thread) {
                    for (int32_t i = 0;; ++i) {
                        KITLOG("burst", child, thread, i);
                        returned[static_cast<size_t>(child)][static_cast<size_t>(thread)].store(i);
                        if (thread == 0 && i == 0 && ::write(started, "s", 1) != 1)
                            ::_exit(2);
                    }
                };
                for (int32_t t = 1; t < kThreads; ++t)
                    std::thread(burst, t).detach();
                burst(0);
            }
            ::close(pipe[1]);
            // Most kills fall 10-150 ms into the burst; one child in each chain is killed
            // that long after the fork, which may be while it opens the log and recovers.
            const auto delay = std::chrono::milliseconds(killAfterMs(random));
            if (child % kChain != kChain - 1) {
                pollfd ready{pipe[0], POLLIN, 0};
                char byte = 0;
                ASSERT_EQ(::poll(&ready, 1, testsupport::scaledMs(10000)), 1) << "child " << child << " never logged";
                ASSERT_EQ(::read(pipe[0], &byte, 1), 1);
            }
            std::this_thread::sleep_for(delay);
            ::kill(pid, SIGKILL);
            killed.push_back(pid);
            ::close(pipe[0]);
        }
        if (firstInstance > 0) {
            ::kill(firstInstance, SIGTERM);
            ::waitpid(firstInstance, nullptr, 0);
        }
        for (const pid_t pid : killed) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status)) << "a child ended early: " << status;
        }

        LogHelper::xlogInit(); // recovers what the last child left in the cache
        const auto records = loggedRecords();
        LogHelper::xLogDeinit();
        std::map<std::pair<int, int>, std::vector<bool>> seen;
        uint64_t announcedDrops = 0;
        for (const auto& record : records) {
            if (record.message.find("log records dropped") != std::string::npos) {
                announcedDrops += std::stoull(record.message);
                continue;
            }
            int child = 0;
            int thread = 0;
            int index = 0;
            ASSERT_EQ(std::sscanf(record.message.c_str(), "burst %d %d %d", &child, &thread, &index), 3)
                << record.message;
            auto& lines = seen[{child, thread}];
            if (static_cast<size_t>(index) >= lines.size())
                lines.resize(static_cast<size_t>(index) + 1, false);
            lines[static_cast<size_t>(index)] = true;
        }
        uint64_t missing = 0;
        std::string where;
        for (int child = first; child < std::min(first + kChain, kKills); ++child) {
            for (int t = 0; t < kThreads; ++t) {
                const auto& lines = seen[{child, t}];
                // Read once the child is gone: no line can return after this.
                const int32_t last = returned[static_cast<size_t>(child)][static_cast<size_t>(t)].load();
                int32_t lost = 0;
                for (int32_t i = 0; i <= last; ++i)
                    lost += static_cast<size_t>(i) < lines.size() && lines[static_cast<size_t>(i)] ? 0 : 1;
                if (lost > 0)
                    where += " child " + std::to_string(child) + " thread " + std::to_string(t) + ": "
                        + std::to_string(lost) + " of " + std::to_string(last + 1) + ";";
                missing += static_cast<uint64_t>(lost);
            }
        }
        ASSERT_LE(missing, announcedDrops) << "lines missing:" << where;
        // The next chain starts on an empty folder, so that reading back stays short.
        for (const auto& entry : fs::directory_iterator(LogHelper::logDirectory()))
            if (entry.path().extension() == ".xlog")
                fs::remove(entry.path());
    }
    ::munmap(shared, sizeof(Returned));
    LogHelper::xlogInit(); // for TearDown
}

// A crash, then a short start that opens the log and closes it at once (the second launch
// that hands over and exits, or a start and quit), then a look at the log: every line the
// crashed process logged must be there. A chain of children each log from four threads and
// are killed 10-150 ms into the burst, each reaped before the next starts; then a process
// opens the log and closes it without logging a line, and the day's log is decoded as the
// decoding tool does. Every line a child returned from must be in it, unless a record says
// how many lines were dropped.
//
// Something else may keep a killed process's memory, and its mapping of the cache file,
// past the reap: a system monitor reading its maps, a helper it was starting. The cache's
// lock is not on that mapping and goes with the process. Here the last child was starting
// a helper, which shares its memory until a moment after the short start began.
TEST_F(LogHelperTest, AShortStartAfterAChainOfKillsBringsBackEveryReturnedLine)
{
    constexpr int kThreads = 4;
    constexpr int kMaxChain = 20;
    constexpr int kRounds = 3;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> chainLength(12, kMaxChain);
    std::uniform_int_distribution<int> killAfterMs(10, 150);

    struct Shared {
        // Per child and thread, the index of the last line kitLog() returned for.
        std::array<std::array<std::atomic<int32_t>, kThreads>, kMaxChain> returned;
        std::atomic<pid_t> helper{-1};
    };
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto& shared = *new (memory) Shared();

    LogHelper::xLogDeinit();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (auto& child : shared.returned)
            for (auto& index : child)
                index.store(-1);
        shared.helper.store(-1);
        const int chain = chainLength(random);
        int release[2];
        ASSERT_EQ(::pipe(release), 0);
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t shortStart = -1;
        for (int child = 0; child < chain; ++child) {
            const bool last = child == chain - 1;
            int pipe[2];
            ASSERT_EQ(::pipe(pipe), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Never left logging behind a test that stopped half-way.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::close(pipe[0]);
                LogHelper::xlogInit();
                // Killed only once the helper holds nothing but the memory.
                if (last)
                    shared.helper.store(testsupport::startMemoryKeeper(release[0]));
                const int started = pipe[1];
                auto burst = [round, child, &shared, started](int32_t thread) {
                    for (int32_t i = 0;; ++i) {
                        KITLOG("burst", round, child, thread, i);
                        shared.returned[static_cast<size_t>(child)][static_cast<size_t>(thread)].store(i);
                        if (thread == 0 && i == 0 && ::write(started, "s", 1) != 1)
                            ::_exit(2);
                    }
                };
                for (int32_t t = 1; t < kThreads; ++t)
                    std::thread(burst, t).detach();
                burst(0);
            }
            ::close(pipe[1]);
            pollfd ready{pipe[0], POLLIN, 0};
            char byte = 0;
            ASSERT_EQ(::poll(&ready, 1, testsupport::scaledMs(10000)), 1) << "child " << child << " never logged";
            ASSERT_EQ(::read(pipe[0], &byte, 1), 1);
            ::close(pipe[0]);
            if (last) {
                ASSERT_GT(shared.helper.load(), 0) << "the last child started no helper";
                // The short start's process is there already; it opens the log on a byte.
                shortStart = ::fork();
                ASSERT_GE(shortStart, 0);
                if (shortStart == 0) {
                    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                    if (::read(go[0], &byte, 1) != 1)
                        ::_exit(2);
                    LogHelper::xlogInit();
                    LogHelper::xLogDeinit();
                    ::_exit(0);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(random)));
            ::kill(pid, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status)) << "child " << child << " ended early: " << status;
        }

        // The short start; the helper lets go of the last child's memory once the start has
        // ended, or half a second after it began, whichever comes first.
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        int status = 0;
        bool ended = false;
        const auto letGo = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::milliseconds(500));
        while (!ended && std::chrono::steady_clock::now() < letGo) {
            ended = ::waitpid(shortStart, &status, WNOHANG) == shortStart;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(::write(release[1], "r", 1), 1);
        ASSERT_EQ(::waitpid(shared.helper.load(), nullptr, 0), shared.helper.load());
        if (!ended) {
            ASSERT_EQ(::waitpid(shortStart, &status, 0), shortStart);
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (const int fd : {release[0], release[1], go[0], go[1]})
            ::close(fd);

        XlogDecoder decoder(m_keys.privateKey);
        std::map<std::pair<int, int>, std::vector<bool>> seen;
        uint64_t announcedDrops = 0;
        std::vector<std::string> problems;
        for (const auto& entry : fs::directory_iterator(LogHelper::logDirectory())) {
            if (entry.path().extension() != ".xlog")
                continue;
            auto result = decoder.decodeFile(entry.path().string());
            problems.insert(problems.end(), result.problems.begin(), result.problems.end());
            for (const auto& record : result.records) {
                if (record.message.find("log records dropped") != std::string::npos) {
                    announcedDrops += std::stoull(record.message);
                    continue;
                }
                int inRound = 0;
                int child = 0;
                int thread = 0;
                int index = 0;
                ASSERT_EQ(std::sscanf(record.message.c_str(), "burst %d %d %d %d", &inRound, &child, &thread, &index),
                          4)
                    << record.message;
                if (inRound != round)
                    continue;
                auto& lines = seen[{child, thread}];
                if (static_cast<size_t>(index) >= lines.size())
                    lines.resize(static_cast<size_t>(index) + 1, false);
                lines[static_cast<size_t>(index)] = true;
            }
        }
        EXPECT_TRUE(problems.empty()) << problems.front();
        uint64_t missing = 0;
        std::string where;
        for (int child = 0; child < chain; ++child) {
            for (int t = 0; t < kThreads; ++t) {
                const auto& lines = seen[{child, t}];
                const int32_t last = shared.returned[static_cast<size_t>(child)][static_cast<size_t>(t)].load();
                int32_t lost = 0;
                int32_t firstLost = -1;
                for (int32_t i = 0; i <= last; ++i) {
                    if (static_cast<size_t>(i) < lines.size() && lines[static_cast<size_t>(i)])
                        continue;
                    if (lost++ == 0)
                        firstLost = i;
                }
                if (lost > 0)
                    where += " child " + std::to_string(child + 1) + " of " + std::to_string(chain) + ", thread "
                        + std::to_string(t) + ": " + std::to_string(lost) + " of " + std::to_string(last + 1)
                        + " from line " + std::to_string(firstLost) + ";";
                missing += static_cast<uint64_t>(lost);
            }
        }
        ASSERT_LE(missing, announcedDrops) << "lines missing:" << where;
        for (const auto& entry : fs::directory_iterator(LogHelper::logDirectory()))
            if (entry.path().extension() == ".xlog")
                fs::remove(entry.path());
    }
    ::munmap(memory, sizeof(Shared));
    LogHelper::xlogInit(); // for TearDown
}
