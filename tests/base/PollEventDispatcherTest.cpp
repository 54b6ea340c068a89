#include "base/PollEventDispatcher.h"

#include "support/TestSupport.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A worker thread running its loop on the dispatcher, and what its handlers record.
class PollEventDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread.setEventDispatcher(new PollEventDispatcher);
        anchor->moveToThread(&thread);
        thread.start();
    }
    void TearDown() override
    {
        // quit() from another thread must end a loop that is blocked in poll.
        thread.quit();
        EXPECT_TRUE(thread.wait(testsupport::scaled(5s)));
    }

    // Runs work on the worker thread and returns when it is done.
    void onThread(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(anchor.get(), work, Qt::BlockingQueuedConnection);
    }
    void record(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& condition)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, testsupport::scaled(5s), [&] { return condition(events); });
    }
    static bool contains(const std::vector<std::string>& events, const std::string& event)
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    QThread thread;
    std::unique_ptr<QObject> anchor = std::make_unique<QObject>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

TEST_F(PollEventDispatcherTest, TimersFireInDeadlineOrderAndNotOnceStopped)
{
    std::vector<QTimer*> timers;
    int repeats = 0;
    int remaining = -2;
    onThread([&] {
        const auto singleShot = [&](int ms, std::function<void()> then) {
            auto* timer = new QTimer(anchor.get());
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, timer, [this, ms, then] {
                record(std::to_string(ms));
                if (then)
                    then();
            });
            timer->start(ms);
            timers.push_back(timer);
            return timer;
        };
        QTimer* late = singleShot(800, {});
        QTimer* stopped = singleShot(600, {});
        singleShot(400, [stopped, late, &remaining] {
            stopped->stop();
            remaining = late->remainingTime();
        });
        singleShot(200, {});
        auto* repeating = new QTimer(anchor.get());
        QObject::connect(repeating, &QTimer::timeout, repeating, [this, repeating, &repeats] {
            if (++repeats == 3) {
                repeating->stop();
                record("repeated");
            }
        });
        repeating->start(5);
    });
    ASSERT_TRUE(waitFor([](const auto& events) { return contains(events, "800"); }));
    onThread([] {}); // the handlers' writes are seen from here on
    std::vector<std::string> singleShots;
    std::copy_if(events.begin(), events.end(), std::back_inserter(singleShots),
                 [](const std::string& event) { return event != "repeated"; });
    EXPECT_EQ(singleShots, (std::vector<std::string> {"200", "400", "800"}));
    EXPECT_TRUE(contains(events, "repeated"));
    EXPECT_EQ(repeats, 3);
    // Asked at 400 ms of an 800 ms timer.
    EXPECT_GT(remaining, 0);
    EXPECT_LE(remaining, 400);
    onThread([&] { qDeleteAll(anchor->children()); });
}

TEST_F(PollEventDispatcherTest, SocketNotifiersReportDataWritabilityAndHangUp)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::string received;
    int writableReports = 0;
    onThread([&] {
        auto* reader = new QSocketNotifier(fds[0], QSocketNotifier::Read, anchor.get());
        QObject::connect(reader, &QSocketNotifier::activated, reader, [&, reader] {
            char buffer[64];
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got > 0) {
                received.append(buffer, size_t(got));
                record("data");
            } else {
                // At the peer's hang-up the notifier must be turned off, or poll keeps reporting it.
                reader->setEnabled(false);
                record("hang-up");
            }
        });
        auto* writer = new QSocketNotifier(fds[0], QSocketNotifier::Write, anchor.get());
        QObject::connect(writer, &QSocketNotifier::activated, writer, [&, writer] {
            ++writableReports;
            writer->setEnabled(false);
            record("writable");
        });
    });
    ASSERT_TRUE(waitFor([](const auto& events) { return contains(events, "writable"); }));
    ASSERT_EQ(::write(fds[1], "hello ", 6), 6);
    ASSERT_TRUE(waitFor([](const auto& events) { return contains(events, "data"); }));
    ASSERT_EQ(::write(fds[1], "world", 5), 5);
    ::close(fds[1]);
    ASSERT_TRUE(waitFor([](const auto& events) { return contains(events, "hang-up"); }));
    onThread([&] { qDeleteAll(anchor->children()); });
    EXPECT_EQ(received, "hello world");
    EXPECT_EQ(writableReports, 1);
    ::close(fds[0]);
}

// Work posted from several threads at once, as the audio providers post frames while the
// main thread posts commands: nothing is lost or reordered, and nothing waits for a turn
// of the loop that no one wakes.
TEST_F(PollEventDispatcherTest, WorkPostedFromManyThreadsArrivesWholeAndInOrder)
{
    constexpr int kPosters = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<int>> seen(kPosters);
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([&, poster] {
            for (int i = 0; i < kEach; ++i) {
                QMetaObject::invokeMethod(anchor.get(), [&, poster, i] {
                    seen[size_t(poster)].push_back(i);
                    if (i == kEach - 1)
                        record("done " + std::to_string(poster));
                });
            }
        });
    }
    for (auto& poster : posters)
        poster.join();
    ASSERT_TRUE(waitFor([](const auto& events) { return events.size() == size_t(kPosters); }));
    onThread([] {});
    for (int poster = 0; poster < kPosters; ++poster) {
        ASSERT_EQ(seen[size_t(poster)].size(), size_t(kEach)) << poster;
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(seen[size_t(poster)][size_t(i)], i) << poster;
    }

    // An object released on the thread goes while the loop runs.
    bool destroyed = false;
    onThread([&] {
        auto* released = new QObject;
        QObject::connect(released, &QObject::destroyed, [&] {
            destroyed = true;
            record("destroyed");
        });
        released->deleteLater();
    });
    EXPECT_TRUE(waitFor([](const auto& events) { return contains(events, "destroyed"); }));
}

} // namespace
