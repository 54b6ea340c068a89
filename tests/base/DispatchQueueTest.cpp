/*
 * Checks the ordering, threading and lifetime guarantees of base::DispatchQueue, and of the shared
 * GlobalQueue and MainQueue. The parameterized suite runs each queue test twice through make():
 * once with the queue on a thread of its own and once on an EventLoopThread. Most tests submit
 * work with async, then call sync with an empty or reading block. Work runs in submission order on
 * one thread, so once that sync returns, everything queued before it has run, and unguarded
 * vectors can be read. The event-loop tests put a second queue or a QObject on the same loop
 * thread, and the MainQueue tests pump the main thread's events while waiting.
 */
#include "base/DispatchQueue.h"
#include "base/EventLoopThread.h"
#include "base/GlobalQueue.h"
#include "base/MainQueue.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Every guarantee of the queue holds on its own thread and on an event-loop thread.
class DispatchQueueTest : public ::testing::TestWithParam<bool> {
protected:
    // Builds the queue under test; the parameter picks between a new EventLoopThread created under
    // the same label and a thread of the queue's own.
    static std::unique_ptr<base::DispatchQueue> make(const std::string& label)
    {
        if (GetParam())
            return std::make_unique<base::DispatchQueue>(label, base::EventLoopThread::create(label));
        return std::make_unique<base::DispatchQueue>(label);
    }
};

// The empty first argument leaves no prefix, and the name generator turns the bool into the
// suffixes OnAnEventLoopThread and OnItsOwnThread.
INSTANTIATE_TEST_SUITE_P(, DispatchQueueTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnAnEventLoopThread" : "OnItsOwnThread"; });

} // namespace

TEST_P(DispatchQueueTest, RunsWorkInSubmissionOrderFromManyThreads)
{
    const auto owned = make("test.order");
    base::DispatchQueue& queue = *owned;
    // seen and perProducer are written by the queued blocks without locking, so the test relies on
    // the queue running one block at a time.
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
    // This draining sync returns only after the 2000 blocks submitted before it have run.
    // Producers may interleave freely, but each producer's run of 0 to 499 must come back in
    // order.
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 2000u);
    for (const auto& run : perProducer) {
        ASSERT_EQ(run.size(), 500u);
        for (int i = 0; i < 500; ++i)
            EXPECT_EQ(run[i], i);
    }
}

TEST_P(DispatchQueueTest, RunsOnOneThreadAndKnowsIt)
{
    const auto owned = make("test.thread");
    base::DispatchQueue& queue = *owned;
    std::set<std::thread::id> threads;
    bool currentInside = false;
    for (int i = 0; i < 10; ++i)
        queue.async([&] { threads.insert(std::this_thread::get_id()); });
    // isCurrent is read inside a block, where it must be true, and again on the test thread
    // afterwards, where it must be false.
    queue.sync([&] { currentInside = queue.isCurrent(); });
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_TRUE(currentInside);
    EXPECT_FALSE(queue.isCurrent());
}

TEST_P(DispatchQueueTest, SyncFromItsOwnThreadDoesNotDeadlock)
{
    const auto owned = make("test.reentrant");
    base::DispatchQueue& queue = *owned;
    int value = 0;
    // The inner sync comes from the queue's own thread, so waiting for the queue there would wait
    // on itself; it must run the block at once.
    queue.sync([&] { queue.sync([&] { value = 7; }); });
    EXPECT_EQ(value, 7);
}

TEST_P(DispatchQueueTest, DelayedWorkWaitsAndDoesNotBlockOthers)
{
    const auto owned = make("test.delay");
    base::DispatchQueue& queue = *owned;
    std::vector<std::string> order;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration delayedAt{};
    // This block is submitted first but falls due 50 ms later, so the plain async queued after it
    // must run before it.
    queue.asyncAfter(50ms, [&] {
        order.push_back("late");
        delayedAt = std::chrono::steady_clock::now() - start;
    });
    queue.async([&] { order.push_back("now"); });
    // Read on the queue itself, until the delayed work has run.
    size_t done = 0;
    const auto deadline = start + testsupport::scaled(5s);
    // Polls order through sync so it is read on the queue's thread; the scaled deadline bounds the
    // wait on slow machines.
    while (done < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        queue.sync([&] { done = order.size(); });
    }
    EXPECT_EQ(order, (std::vector<std::string>{"now", "late"}));
    EXPECT_GE(delayedAt, 50ms);
}

TEST_P(DispatchQueueTest, DestructionRunsQueuedWorkAndDropsDelayedWorkNotYetDue)
{
    std::atomic<int> ran = 0;
    std::atomic<bool> lateRan = false;
    {
        // The queue is destroyed when this block ends. The 10 s delayed block is not due yet and
        // must be dropped. All 100 queued blocks must run, plus the one the 50th block queues
        // during the drain: 101 in all.
        const auto queue = make("test.drain");
        queue->asyncAfter(testsupport::scaled(10s), [&] { lateRan = true; });
        for (int i = 0; i < 100; ++i)
            queue->async([&] {
                // Work queued by queued work runs too.
                if (++ran == 50)
                    queue->async([&] { ++ran; });
            });
    }
    EXPECT_EQ(ran.load(), 101);
    EXPECT_FALSE(lateRan.load());
}

// On an event-loop thread the queue's work shares the thread with the objects living
// there: handing work from one to the other needs no other thread.
TEST(DispatchQueueOnAnEventLoop, SharesTheThreadWithItsObjectsAndOtherQueues)
{
    const auto loop = base::EventLoopThread::create("test.shared.loop");
    base::DispatchQueue first("test.first", loop);
    base::DispatchQueue second("test.second", loop);
    // A plain QObject moved to the loop thread stands for other objects living there; its queued
    // calls share the loop with both queues.
    auto* resident = new QObject;
    resident->moveToThread(loop->thread());

    std::mutex orderMutex;
    std::vector<std::string> order;
    std::atomic<bool> allOnTheLoop = true;
    // Both queues and the resident object call this. It flags any call made off the loop thread
    // and appends to order under a lock.
    const auto note = [&](std::string what) {
        if (QThread::currentThread() != loop->thread())
            allOnTheLoop = false;
        std::lock_guard lock(orderMutex);
        order.push_back(std::move(what));
    };
    for (int i = 0; i < 3; ++i) {
        first.async([&, i] { note("first" + std::to_string(i)); });
        second.async([&, i] { note("second" + std::to_string(i)); });
        QMetaObject::invokeMethod(resident, [&, i] { note("resident" + std::to_string(i)); }, Qt::QueuedConnection);
    }
    bool firstCurrent = false;
    first.sync([&] { firstCurrent = first.isCurrent(); });
    second.sync([] {});
    // Deletes the resident on its own thread, after the work posted to it has run.
    loop->runAndWait([resident] { delete resident; });
    EXPECT_TRUE(firstCurrent);
    EXPECT_FALSE(first.isCurrent());
    EXPECT_TRUE(allOnTheLoop.load());
    ASSERT_EQ(order.size(), 9u);
    // The size check keeps a prefix from matching longer entries. Order across sources is free,
    // but within one source it must be 0, 1, 2.
    for (const std::string prefix : {"first", "second", "resident"}) {
        std::vector<std::string> seen;
        std::copy_if(order.begin(), order.end(), std::back_inserter(seen),
                     [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0 && entry.size() == prefix.size() + 1; });
        EXPECT_EQ(seen, (std::vector<std::string> {prefix + "0", prefix + "1", prefix + "2"}));
    }
}

// A socket's handler (or any other work of the loop) that waits for the queue cannot let
// the queue run meanwhile: what was queued before runs first, in its place, then the work.
TEST(DispatchQueueOnAnEventLoop, SyncFromTheLoopOutsideTheQueueRunsWhatWasQueuedFirst)
{
    const auto loop = base::EventLoopThread::create("test.sync.loop");
    base::DispatchQueue queue("test.sync", loop);
    std::vector<std::string> order;
    bool currentInSync = false;
    // Everything in this lambda runs on the loop thread but outside the queue, as a socket handler
    // would.
    loop->runAndWait([&] {
        queue.async([&] { order.push_back("a"); });
        queue.async([&] { order.push_back("b"); });
        // The loop is busy here, so this sync cannot wait for it to run a and b; it must run them
        // first in its place, then its own block.
        queue.sync([&] {
            order.push_back("sync");
            // Inside the queue's work a sync runs at once.
            queue.sync([&] { currentInSync = queue.isCurrent(); });
        });
    });
    queue.sync([] {});
    EXPECT_EQ(order, (std::vector<std::string> {"a", "b", "sync"}));
    EXPECT_TRUE(currentInSync);
}

// The thread runs while anyone holds it and ends with its last holder, whichever that is.
TEST(DispatchQueueOnAnEventLoop, TheThreadEndsWithItsLastHolder)
{
    auto loop = base::EventLoopThread::create("test.end.loop");
    std::weak_ptr<base::EventLoopThread> watched = loop;
    auto queue = std::make_unique<base::DispatchQueue>("test.end", loop);
    std::atomic<bool> ended = false;
    // Connects to the finished signal of the thread the queue runs on, from inside that thread.
    queue->sync([&] {
        QObject::connect(QThread::currentThread(), &QThread::finished, [&] { ended = true; });
    });
    // Drops the test's own reference; the queue still holds the loop, so the thread must keep
    // running work.
    loop.reset();
    std::atomic<bool> ran = false;
    queue->sync([&] { ran = true; });
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(ended.load());
    ASSERT_FALSE(watched.expired());

    // The queue is the last holder, so destroying it ends the thread and frees the EventLoopThread
    // before reset returns.
    queue.reset();
    EXPECT_TRUE(watched.expired());
    // Destroying the last holder waited for the thread's end.
    EXPECT_TRUE(ended.load());
}

TEST(GlobalQueue, RunsWorkOffTheCallingThread)
{
    std::atomic<int> ran = 0;
    std::atomic<bool> offThread = true;
    const auto caller = std::this_thread::get_id();
    // Fifty blocks go to the global queue; any block that runs on the calling thread clears
    // offThread.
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
    // Posts from a worker thread, where isMainThread must be false; the blocks only run once the
    // main thread processes its events below.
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
    // Only the blocks touch order, and they run on the main thread in posting order while events
    // are processed here.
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
        // The worker blocks in sync until the main thread runs the block; value 1 records that it
        // ran on the main thread.
        base::MainQueue::sync([&] { value = base::MainQueue::isMainThread() ? 1 : -1; });
        done = true;
    });
    // Joining first would deadlock, because the worker waits on the main thread; so events are
    // processed until done is set, and the join comes after.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(value, 1);
}
