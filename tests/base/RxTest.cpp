/*
 * Exercises the reactive library through its public surface: relays and subjects as sources,
 * Disposable and DisposeBag as the handles that end a subscription, chained operators, delivery on
 * the main thread, and Single as a source with one outcome. Each test subscribes, pushes values
 * and compares what its callbacks collected. The threaded tests race emission, subscription and
 * disposal across std::threads and then check that no observer is left registered. The main-thread
 * cases need a QCoreApplication, and they use testsupport::processEventsUntil to run its event
 * queue until the queued values arrive.
 */
#include "base/rx/Rx.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace base::rx;

TEST(Rx, BehaviorRelayReplaysItsValueAndPublishSubjectDoesNot)
{
    // The relay starts at 1 and accept(2) replaces that value before anyone subscribes. Its
    // subscriber therefore gets 2 at once and 3 later, while the subject, having no subscriber
    // yet, drops its 2.
    BehaviorRelay<int> relay(1);
    PublishSubject<int> subject;
    relay.accept(2);
    subject.onNext(2);

    std::vector<int> fromRelay, fromSubject;
    // The bag is declared after the vectors, so it is destroyed first and ends both subscriptions
    // before the vectors their callbacks write to go away.
    DisposeBag bag;
    relay.subscribe([&](const int& v) { fromRelay.push_back(v); }).disposed(bag);
    subject.subscribe([&](const int& v) { fromSubject.push_back(v); }).disposed(bag);
    relay.accept(3);
    subject.onNext(3);

    EXPECT_EQ(fromRelay, (std::vector<int>{2, 3}));
    EXPECT_EQ(fromSubject, (std::vector<int>{3}));
    EXPECT_EQ(relay.value(), 3);
}

TEST(Rx, DisposingStopsDeliveryAndBagsDisposeOnDestruction)
{
    PublishRelay<int> relay;
    std::vector<int> seen;
    // Trace: 1 is seen, 2 arrives after dispose() and is missed, 3 reaches the bag's subscriber as
    // 30, and 4 comes after the bag's scope and is missed.
    Disposable single = relay.subscribe([&](const int& v) { seen.push_back(v); });
    relay.accept(1);
    single.dispose();
    relay.accept(2);
    {
        DisposeBag bag;
        relay.subscribe([&](const int& v) { seen.push_back(v * 10); }).disposed(bag);
        relay.accept(3);
    }
    relay.accept(4);
    EXPECT_EQ(seen, (std::vector<int>{1, 30}));
    EXPECT_EQ(relay.observerCount(), 0u);
}

TEST(Rx, SubjectsEndWithErrorOrCompletion)
{
    PublishSubject<int> subject;
    std::string events;
    // The three callbacks are for values, error and completion. After onError, both the later
    // onNext(2) and onCompleted are ignored, so the string grows only by "1" then "E".
    subject.asObservable().subscribe([&](const int& v) { events += std::to_string(v); },
                                     [&](Error e) { events += errorAs<std::runtime_error>(e) ? "E" : "?"; },
                                     [&] { events += "C"; });
    subject.onNext(1);
    subject.onError(makeError(std::runtime_error("boom")));
    subject.onNext(2);
    subject.onCompleted();
    // Late observers learn of the end at once.
    subject.asObservable().subscribe([&](const int&) { events += "x"; }, [&](Error) { events += "L"; });
    EXPECT_EQ(events, "1EL");
}

TEST(Rx, OperatorsTransformAndFilter)
{
    BehaviorSubject<int> subject(0);
    std::vector<std::string> seen;
    // Trace: skip(1) drops the 0 that BehaviorSubject replays on subscribe. filter keeps 2, 2, 4,
    // 4, 6, distinctUntilChanged collapses the repeats to 2, 4, 6, and map turns them into
    // strings.
    auto d = subject.asObservable()
                 .skip(1)
                 .filter([](const int& v) { return v % 2 == 0; })
                 .distinctUntilChanged()
                 .map([](const int& v) { return "v" + std::to_string(v); })
                 .subscribe([&](const std::string& s) { seen.push_back(s); });
    for (int v : {1, 2, 2, 3, 4, 4, 6})
        subject.onNext(v);
    EXPECT_EQ(seen, (std::vector<std::string>{"v2", "v4", "v6"}));
    d.dispose();
}

TEST(Rx, ObserveOnMainDeliversOnMainThreadAndNotAfterDispose)
{
    PublishRelay<int> relay;
    std::vector<int> seen;
    std::atomic<bool> onMain = true;
    Disposable d = relay.asObservable().observeOnMain().subscribe([&](const int& v) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            onMain = false;
        seen.push_back(v);
    });
    // The worker emits off the main thread. observeOnMain queues each value to the main event
    // loop, so seen is only touched on the main thread, and the values keep their order 0 to 4.
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            relay.accept(i);
    });
    worker.join();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return seen.size() == 5; }));
    EXPECT_TRUE(onMain.load());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));

    // Values already queued for the main thread are dropped once disposed.
    relay.accept(99);
    // 99 is already queued for the main thread, but dispose() runs before processEvents() delivers
    // it.
    d.dispose();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 5u);
}

TEST(Rx, DisposeFromAnotherThreadWhileEmittingStopsDelivery)
{
    PublishRelay<int> relay;
    // Both counters are atomics because the emitter thread and the test thread read and write them
    // together.
    std::atomic<long> delivered = 0;
    std::atomic<long> emitted = 0;
    Disposable d = relay.subscribe([&](const int&) { ++delivered; });
    std::atomic<bool> stop = false;
    std::thread emitter([&] {
        while (!stop.load()) {
            relay.accept(1);
            ++emitted;
        }
    });
    // The test waits for 100 deliveries so that dispose() races an emitter that is in full flow.
    while (delivered.load() < 100)
        std::this_thread::yield();
    d.dispose();
    const long atDispose = delivered.load();
    const long emittedAtDispose = emitted.load();
    // A further 2000 emissions after dispose() give any late delivery time to show up in the
    // count.
    while (emitted.load() < emittedAtDispose + 2000)
        std::this_thread::yield();
    stop = true;
    emitter.join();
    // At most the one delivery that was already under way when dispose() ran.
    EXPECT_LE(delivered.load() - atDispose, 1);
    EXPECT_EQ(relay.observerCount(), 0u);
}

TEST(Rx, ManyThreadsSubscribeEmitAndDisposeSafely)
{
    BehaviorRelay<int> relay(0);
    std::atomic<long> total = 0;
    std::vector<std::thread> threads;
    // Six threads each subscribe, accept and dispose 300 times on one relay. Each subscriber can
    // also see the replayed value and the other threads' emissions, so only a positive total is
    // checked.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                Disposable d = relay.subscribe([&](const int& v) { total += v; });
                relay.accept(1);
                d.dispose();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(relay.observerCount(), 0u);
    EXPECT_GT(total.load(), 0);
}

TEST(Single, DeliversOneOutcomeAndCancelsOnDispose)
{
    int cancelled = 0;
    std::function<void()> finish;
    // The subscribe function gets a SingleObserver and returns a Disposable whose action counts
    // cancellation. finish captures the observer by copy and is reassigned on each subscription,
    // so it drives the latest subscriber.
    auto single = Single<int>::create([&](SingleObserver<int> observer) {
        finish = [observer] {
            observer.success(1);
            observer.success(2);
            observer.failure(makeError(std::runtime_error("late")));
        };
        return Disposable([&] { ++cancelled; });
    });

    std::vector<int> values;
    int failures = 0;
    // success(1) is delivered. The later success(2) and the failure are ignored, because a Single
    // ends after its first outcome.
    single.subscribe([&](const int& v) { values.push_back(v); }, [&](Error) { ++failures; });
    finish();
    EXPECT_EQ(values, (std::vector<int>{1}));
    EXPECT_EQ(failures, 0);

    Disposable d = single.subscribe([&](const int& v) { values.push_back(v); });
    // Disposing the second subscription runs its cancel action, and the finish() call after it
    // delivers nothing. cancelled ends at one.
    d.dispose();
    finish();
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(cancelled, 1);
}

TEST(Single, MapFlatMapAndErrorsChain)
{
    // Trace: 21 becomes 42 through map, and flatMap turns 42 into the string "42".
    auto doubled = Single<int>::just(21).map([](const int& v) { return v * 2; });
    auto text = doubled.flatMap([](const int& v) { return Single<std::string>::just(std::to_string(v)); });
    std::string result;
    text.subscribe([&](const std::string& s) { result = s; });
    EXPECT_EQ(result, "42");

    std::string failure;
    // An error Single never calls flatMap's function; the original runtime_error reaches the
    // failure callback with its message "no".
    Single<int>::error(makeError(std::runtime_error("no")))
        .flatMap([](const int&) { return Single<int>::just(1); })
        .subscribe([&](const int&) { failure = "value"; },
                   [&](Error e) { failure = errorAs<std::runtime_error>(e)->what(); });
    EXPECT_EQ(failure, "no");
}

TEST(Single, ObserveOnMainDeliversOnMainThread)
{
    std::atomic<bool> delivered = false;
    bool onMain = false;
    auto single = Single<int>::create([](SingleObserver<int> observer) {
        // success is called from a detached thread. observeOnMain hands it to the main loop, so
        // the plain bool onMain is written and read on the main thread.
        std::thread([observer] { observer.success(5); }).detach();
        return Disposable();
    });
    single.observeOnMain().subscribe([&](const int&) {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        delivered = true;
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return delivered.load(); }));
    EXPECT_TRUE(onMain);
}
