#include "base/DispatchQueue.h"
#include "base/GlobalQueue.h"
#include "base/MainQueue.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(DispatchQueue, RunsWorkInSubmissionOrderFromManyThreads)
{
    base::DispatchQueue queue("test.order");
    std::vector<int> seen;
    std::vector<std::thread> producers;
    // Each producer submits its own increasing run; within one producer order must hold.
    std::mutex seenMutex;
    std::vector<std::vector<int>> perProducer(4);
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < 500; ++i)
                queue.async([&, p, i] {
                    perProducer[p].push_back(i);
                    seen.push_back(p);
                });
        });
    }
    for (auto& t : producers)
        t.join();
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 2000u);
    for (const auto& run : perProducer) {
        ASSERT_EQ(run.size(), 500u);
        for (int i = 0; i < 500; ++i)
            EXPECT_EQ(run[i], i);
    }
}

TEST(DispatchQueue, RunsOnOneThreadAndKnowsIt)
{
    base::DispatchQueue queue("test.thread");
    std::set<std::thread::id> threads;
    bool currentInside = false;
    for (int i = 0; i < 10; ++i)
        queue.async([&] { threads.insert(std::this_thread::get_id()); });
    queue.sync([&] { currentInside = queue.isCurrent(); });
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_TRUE(currentInside);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(DispatchQueue, SyncFromItsOwnThreadDoesNotDeadlock)
{
    base::DispatchQueue queue("test.reentrant");
    int value = 0;
    queue.sync([&] { queue.sync([&] { value = 7; }); });
    EXPECT_EQ(value, 7);
}

TEST(DispatchQueue, DelayedWorkWaitsAndDoesNotBlockOthers)
{
    base::DispatchQueue queue("test.delay");
    std::vector<std::string> order;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration delayedAt{};
    queue.asyncAfter(50ms, [&] {
        order.push_back("late");
        delayedAt = std::chrono::steady_clock::now() - start;
    });
    queue.async([&] { order.push_back("now"); });
    // Read on the queue itself, until the delayed work has run.
    size_t done = 0;
    const auto deadline = start + testsupport::scaled(5s);
    while (done < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        queue.sync([&] { done = order.size(); });
    }
    EXPECT_EQ(order, (std::vector<std::string>{"now", "late"}));
    EXPECT_GE(delayedAt, 50ms);
}

TEST(DispatchQueue, DestructionRunsQueuedWork)
{
    std::atomic<int> ran = 0;
    {
        base::DispatchQueue queue("test.drain");
        for (int i = 0; i < 100; ++i)
            queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(GlobalQueue, RunsWorkOffTheCallingThread)
{
    std::atomic<int> ran = 0;
    std::atomic<bool> offThread = true;
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 50; ++i)
        base::GlobalQueue::async([&] {
            if (std::this_thread::get_id() == caller)
                offThread = false;
            ++ran;
        });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return ran.load() == 50; }));
    EXPECT_TRUE(offThread.load());
}

TEST(MainQueue, RunsOnTheMainThreadInOrder)
{
    std::vector<int> order;
    std::atomic<bool> allOnMain = true;
    std::thread worker([&] {
        EXPECT_FALSE(base::MainQueue::isMainThread());
        for (int i = 0; i < 20; ++i)
            base::MainQueue::async([&, i] {
                if (QThread::currentThread() != QCoreApplication::instance()->thread())
                    allOnMain = false;
                order.push_back(i);
            });
    });
    worker.join();
    EXPECT_TRUE(base::MainQueue::isMainThread());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return order.size() == 20; }));
    EXPECT_TRUE(allOnMain.load());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(MainQueue, SyncFromAWorkerWaitsForTheMainThread)
{
    std::atomic<bool> done = false;
    int value = 0;
    std::thread worker([&] {
        base::MainQueue::sync([&] { value = base::MainQueue::isMainThread() ? 1 : -1; });
        done = true;
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(value, 1);
}
