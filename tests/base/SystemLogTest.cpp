// The system-log writer thread: it hands every line over in order, sleeps while nothing
// is queued, and hands over what is still queued when the process exits.
#include "base/SystemLog.h"
#include "support/TestSupport.h"
#include "support/ThreadWakeups.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The lines the writer thread hands over while the object lives.
class WriterOutput {
public:
    WriterOutput()
    {
        base::SystemLog::setOutputForTesting([this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
            m_arrived.notify_all();
        });
    }
    ~WriterOutput() { base::SystemLog::setOutputForTesting({}); }

    bool waitForCount(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, testsupport::scaled(10s), [&] { return m_lines.size() >= count; });
    }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::string> m_lines;
};

long writerRuns(const std::map<std::string, long>& woke)
{
    long runs = 0;
    for (const auto& [name, count] : woke) {
        if (name.rfind(std::string(base::SystemLog::kWriterThreadName) + " (", 0) == 0)
            runs += count;
    }
    return runs;
}

} // namespace

TEST(SystemLogWriter, HandsOverEveryLineInOrderAndSleepsWhileNothingIsQueued)
{
    WriterOutput output;
    // More than one batch: a long backlog and the lines after it.
    std::vector<std::string> written;
    for (int i = 0; i < 1500; ++i) {
        written.push_back("line " + std::to_string(i));
        base::SystemLog::write(written.back());
    }
    ASSERT_TRUE(output.waitForCount(written.size()));
    EXPECT_EQ(output.lines(), written);

    // Nothing queued: over a span the writer does not run at all (it used to look for
    // lines ten times a second). One run is allowed for the end of its last batch.
    const auto before = ThreadWakeups::now();
    std::this_thread::sleep_for(2s);
    const auto woke = ThreadWakeups::now().since(before, ThreadWakeups::Count::wakeups);
    EXPECT_LE(writerRuns(woke), 1) << ThreadWakeups::report(woke);

    // A line after the quiet still wakes it.
    base::SystemLog::write("after the quiet");
    ASSERT_TRUE(output.waitForCount(written.size() + 1));
    EXPECT_EQ(output.lines().back(), "after the quiet");
}

// A short run ends while its lines still wait for their batch: the exit hands them over.
TEST(SystemLogWriterDeathTest, ExitHandsOverTheLinesStillQueued)
{
    // The run that exits is a fresh process (a fork would inherit a writer without its
    // thread); it finds the file to write through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<testsupport::TemporaryDirectory> folder;
    const char* given = std::getenv("SK_SYSTEM_LOG_TEST_LINES");
    if (given == nullptr)
        folder.emplace();
    const std::string path = given != nullptr ? std::string(given) : folder->path() + "/lines.txt";
    setenv("SK_SYSTEM_LOG_TEST_LINES", path.c_str(), 1);
    EXPECT_EXIT(
        {
            static std::ofstream* file = new std::ofstream(path);
            base::SystemLog::setOutputForTesting([](const std::string& line) { *file << line << '\n' << std::flush; });
            for (int i = 0; i < 100; ++i)
                base::SystemLog::write("queued " + std::to_string(i));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    unsetenv("SK_SYSTEM_LOG_TEST_LINES");
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "queued 0");
    EXPECT_EQ(lines.back(), "queued 99");
}
