#include "base/PollEventDispatcher.h"

#include "support/TestSupport.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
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
        const auto before = eventfds();
        auto* dispatcher = new PollEventDispatcher;
        for (int fd : eventfds()) {
            if (std::find(before.begin(), before.end(), fd) == before.end())
                wakeFd = fd;
        }
        thread.setEventDispatcher(dispatcher);
        anchor->moveToThread(&thread);
        thread.start();
    }
    void TearDown() override
    {
        // quit() from another thread must end a loop that is blocked in poll.
        thread.quit();
        EXPECT_TRUE(thread.wait(testsupport::scaled(5s)));
    }

    // Keeps the loop inside a handler until the promise is kept; true once it is there.
    bool holdTheLoop(std::promise<void>& release)
    {
        QMetaObject::invokeMethod(anchor.get(), [this, released = release.get_future().share()] {
            record("busy");
            released.wait();
        });
        return waitFor([](const auto& events) { return contains(events, "busy"); });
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

    // The process's eventfds, as the kernel lists them.
    static std::vector<int> eventfds()
    {
        std::vector<int> fds;
        const QDir folder(QStringLiteral("/proc/self/fd"));
        for (const QString& name : folder.entryList(QDir::Files | QDir::System)) {
            if (QFileInfo(folder.filePath(name)).symLinkTarget().endsWith(QLatin1String("[eventfd]")))
                fds.push_back(name.toInt());
        }
        return fds;
    }
    // How many wake-ups were written to the loop's eventfd since the loop last read it.
    uint64_t unreadWakeUps() const
    {
        QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(wakeFd));
        if (!info.open(QIODevice::ReadOnly))
            return ~uint64_t(0);
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (line.startsWith("eventfd-count:"))
                return line.mid(14).trimmed().toULongLong(nullptr, 16);
        }
        return ~uint64_t(0);
    }

    int wakeFd = -1;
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

// A burst of posts that finds the loop busy, as a decoded burst's chunks find the socket
// thread, costs one eventfd write, not one each; once the loop has read the eventfd, the
// next post writes it again, so nothing posted later is left waiting.
TEST_F(PollEventDispatcherTest, ABurstOfPostsWritesTheWakeUpOnce)
{
    ASSERT_GE(wakeFd, 0);
    std::promise<void> release;
    ASSERT_TRUE(holdTheLoop(release));

    constexpr int kBurst = 100;
    std::vector<int> order;
    for (int i = 0; i < kBurst; ++i) {
        QMetaObject::invokeMethod(anchor.get(), [this, &order, i] {
            order.push_back(i);
            if (i == kBurst - 1)
                record("burst");
        });
    }
    EXPECT_EQ(unreadWakeUps(), 1u);
    release.set_value();
    ASSERT_TRUE(waitFor([](const auto& events) { return contains(events, "burst"); }));
    onThread([] {});
    ASSERT_EQ(order.size(), size_t(kBurst));
    for (int i = 0; i < kBurst; ++i)
        EXPECT_EQ(order[size_t(i)], i);

    // Asleep again with the eventfd read: one more post must wake it.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(5s);
    while (unreadWakeUps() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(unreadWakeUps(), 0u);
    QMetaObject::invokeMethod(anchor.get(), [this] { record("after"); });
    EXPECT_TRUE(waitFor([](const auto& events) { return contains(events, "after"); }));
}

// Posts that land while the loop wakes, between its read of the eventfd and its turn over
// the posted events, write no wake-up of their own: the turn that follows must still take
// them. Several posters each wait for their own post before the next, so a post left waiting
// stalls them all.
TEST_F(PollEventDispatcherTest, PostsRacingTheWakeUpAreNeverLeftWaiting)
{
    constexpr int kPosters = 3;
    constexpr int kRounds = 20000;
    std::atomic<int> done[kPosters] = {0, 0, 0};
    std::atomic<bool> stalled {false};
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([&, poster] {
            for (int round = 0; round < kRounds && !stalled; ++round) {
                QMetaObject::invokeMethod(anchor.get(), [&, poster] { done[poster].fetch_add(1); });
                const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(5s);
                while (done[poster].load() <= round) {
                    if (std::chrono::steady_clock::now() > deadline) {
                        stalled = true;
                        return;
                    }
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto& poster : posters)
        poster.join();
    EXPECT_FALSE(stalled);
    for (int poster = 0; poster < kPosters; ++poster)
        EXPECT_EQ(done[poster].load(), kRounds) << poster;
}

// A quit asked for while the loop runs a handler ends the loop once the handler returns.
TEST_F(PollEventDispatcherTest, AQuitDuringAHandlerEndsTheLoop)
{
    std::promise<void> release;
    ASSERT_TRUE(holdTheLoop(release));
    thread.quit();
    release.set_value();
    EXPECT_TRUE(thread.wait(testsupport::scaled(5s)));
}

// Two timers due in the same turn, the first deleting the object of the second: the second
// is not delivered to the deleted object.
TEST_F(PollEventDispatcherTest, ATimerWhoseObjectAnEarlierTimerDeletedDoesNotFire)
{
    class Ticking : public QObject {
    public:
        explicit Ticking(std::function<void()> onTick)
            : m_onTick(std::move(onTick))
        {
        }

    protected:
        void timerEvent(QTimerEvent*) override { m_onTick(); }

    private:
        std::function<void()> m_onTick;
    };
    QObject* second = nullptr;
    onThread([&] {
        second = new Ticking([this] { record("second"); });
        auto* first = new Ticking([this, &second] {
            if (second == nullptr)
                return;
            record("first");
            delete second;
            second = nullptr;
        });
        first->setParent(anchor.get());
        first->startTimer(1ms, Qt::PreciseTimer);
        second->startTimer(2ms, Qt::PreciseTimer);
        // Both fall due before the loop looks at its timers again.
        const auto due = std::chrono::steady_clock::now() + 3ms;
        while (std::chrono::steady_clock::now() < due)
            std::this_thread::yield();
    });
    ASSERT_TRUE(waitFor([](const auto& events) { return contains(events, "first"); }));
    onThread([&] { qDeleteAll(anchor->children()); });
    EXPECT_FALSE(contains(events, "second"));
}

// A coarse timer's deadline moves, by at most 5 % of its interval, towards the nearest
// round point of the monotonic clock that its interval is a multiple of; short and odd
// intervals keep theirs.
TEST(PollEventDispatcherCoarseTimers, DeadlinesMoveTowardsRoundPointsWithinTheirMargin)
{
    using Clock = PollEventDispatcher::Clock;
    const Clock::time_point second(std::chrono::seconds(1000));
    struct Case {
        qint64 interval;
        std::chrono::microseconds wanted;  // after a whole second of the clock
        std::chrono::microseconds expected;
    };
    const Case cases[] = {
        {100, 37000us, 32000us},    // 5 ms towards x.000
        {100, 98000us, 100000us},   // reaches x.100
        {100, 300000us, 300000us},  // already round
        {2000, 930000us, 1000000us}, // a whole second, 100 ms away at most
        {2000, 400000us, 300000us},
        {150, 20000us, 12500us},    // multiples of 50 ms
        {30, 7000us, 7000us},       // no round point divides 30 ms
        {10, 7000us, 7000us},       // too short to move
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PollEventDispatcher::coarseDeadline(second + c.wanted, c.interval), second + c.expected)
            << c.interval << " ms at +" << c.wanted.count() << " us";
    }
}

// Two repeating coarse timers started 20 ms apart, of 50 and 100 ms: once their deadlines
// have reached the round points, the slower one always fires in a turn of the faster one
// instead of waking the thread on its own.
TEST_F(PollEventDispatcherTest, RelatedCoarseTimersComeToShareTheirWakes)
{
    int turn = 0;
    std::vector<int> fastTurns, slowTurns;
    onThread([&] {
        QObject::connect(thread.eventDispatcher(), &QAbstractEventDispatcher::awake, anchor.get(), [&] { ++turn; },
                         Qt::DirectConnection);
        auto* fast = new QTimer(anchor.get());
        fast->setTimerType(Qt::CoarseTimer);
        QObject::connect(fast, &QTimer::timeout, fast, [&] { fastTurns.push_back(turn); });
        auto* slow = new QTimer(anchor.get());
        slow->setTimerType(Qt::CoarseTimer);
        QObject::connect(slow, &QTimer::timeout, slow, [&] {
            slowTurns.push_back(turn);
            if (slowTurns.size() == 15)
                record("slow");
        });
        fast->start(50ms);
        const auto later = std::chrono::steady_clock::now() + 20ms;
        while (std::chrono::steady_clock::now() < later)
            std::this_thread::yield();
        slow->start(100ms);
    });
    ASSERT_TRUE(waitFor([](const auto& events) { return contains(events, "slow"); }));
    onThread([&] { qDeleteAll(anchor->children()); });
    // Ten periods bring either timer to its round point from anywhere.
    for (size_t i = 12; i < 15; ++i) {
        EXPECT_NE(std::find(fastTurns.begin(), fastTurns.end(), slowTurns[i]), fastTurns.end())
            << "firing " << i << " of the slower timer woke the thread on its own";
    }
}

} // namespace
