// A call whose speech service floods the application with results, with the call
// recording screen and the floating subtitle window both showing the live text.
//
// ResultFlood/SECONDS/RATE: the far end's recognition socket gets RATE results a second
// for SECONDS seconds from a stand-in service on a thread of its own (each sentence three
// partial revisions and a final result, all in one paragraph, so that one bubble grows
// the whole time). The call ends the way the dongle ends it, right after the last result
// left the service. Counters (ms):
//   worst_stall   the longest the main thread did not turn its event loop (a 5 ms
//                 heartbeat measures the gaps) from the call's start to its filing;
//   filed_after   from the end of the call to the record being filed;
//   results       results the service sent; sentences: sentences stored.
#include "speech/engines/KitCallRecordEngine.h"

#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "support/BenchCallHome.h"
#include "fakes/HostileSpeechServer.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/SecretStore.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "screens/floating/EPWindow.h"
#include "screens/floating/FloatingWindowController.h"
#include "screens/recording/CurrentRecordMode.h"
#include "screens/recording/KitCallRecordingViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the main thread's events until the condition holds or time is up.
bool runEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Measures how long the main thread goes without turning its event loop.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 gap = m_last.nsecsElapsed();
            m_last.start();
            m_worst = std::max(m_worst, gap);
        });
    }
    void start()
    {
        m_worst = 0;
        m_last.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    // The longest gap beyond the heartbeat's own interval, in ms.
    double worstStallMs() const { return std::max(0.0, double(m_worst) / 1e6 - 5.0); }

private:
    QTimer m_timer;
    QElapsedTimer m_last;
    qint64 m_worst = 0;
};

// A temporary home and settings, and the call engine without a dongle: the bench plays
// the dongle's part by calling the engine's protocol callbacks.
struct Home : benchsupport::CallScreenHome {
    Home()
        : CallScreenHome("flood", {{"SONQUILL_SPEECH_APP_ID", "ab12cd"},
                                   {"SONQUILL_SPEECH_ACCESS_KEY", "AKID012345"},
                                   {"SONQUILL_SPEECH_SECRET_KEY", "0123456789abcdefghijABCDEFGHIJ01"}})
    {
    }
};

void ResultFlood(benchmark::State& state)
{
    const auto seconds = std::chrono::seconds(state.range(0));
    const int rate = int(state.range(1));
    double worstStall = 0;
    double filedAfter = 0;
    double results = 0;
    double sentences = 0;
    for (auto _ : state) {
        Home home;
        QThread serviceThread;
        serviceThread.start();
        auto* service = new HostileSpeechServer;
        HostileSpeechServer::Script flood;
        flood.kind = HostileSpeechServer::Script::Kind::flood;
        flood.resultsPerSecond = rate;
        flood.floodFor = seconds;
        service->setScriptForConnection(0, flood);
        service->moveToThread(&serviceThread);
        bool listening = false;
        QMetaObject::invokeMethod(service, [&] { listening = service->listen(); }, Qt::BlockingQueuedConnection);
        if (!listening) {
            state.SkipWithError("the stand-in service cannot listen");
            break;
        }
        setenv("SONQUILL_SPEECH_HOST", service->url().c_str(), 1);

        KitCallRecordingViewController screen;
        screen.resize(692, 560);
        screen.show();
        FloatingWindowController floating;
        floating.window()->show();
        // The first paint of the windows loads fonts and styles; the call starts after it.
        runEventsUntil([] { return false; }, std::chrono::milliseconds(300));

        // The call ends the way the dongle ends it: its end report reaches the main queue
        // as soon as the service has sent its last result.
        std::atomic<bool> floodDone {false};
        Clock::time_point endedAt;
        QObject::connect(service, &HostileSpeechServer::floodFinished, service, [&](size_t) {
            endedAt = Clock::now();
            floodDone = true;
            base::MainQueue::async([] { KitCallRecordEngine::shared().onCallRecordEnd(); });
        });
        bool filed = false;
        Clock::time_point filedAt;
        auto observer = base::NotificationCenter::defaultCenter().addObserver(
            KitCallRecordStopNotification, [&](const base::Notification&) {
                filedAt = Clock::now();
                filed = true;
            });

        StallMeter meter;
        meter.start();
        auto& engine = KitCallRecordEngine::shared();
        engine.callRecordStartResult(true);
        const bool done = runEventsUntil([&] { return filed; }, seconds + std::chrono::seconds(120));
        meter.stop();
        observer.dispose();
        if (!done) {
            state.SkipWithError("the call was not filed");
        } else {
            worstStall = std::max(worstStall, meter.worstStallMs());
            filedAfter = std::max(filedAfter, std::chrono::duration<double, std::milli>(filedAt - endedAt).count());
            results = double(service->connection(0).resultsSent);
            const auto& record = engine.dataSource().recordModel();
            sentences = double(EPPhoneCallPersistenceManager::sharedManager()
                                   .fetchAllSetenceByRecordId(record->recordId.value_or(""))
                                   .size());
        }
        QMetaObject::invokeMethod(service, [service] { delete service; }, Qt::BlockingQueuedConnection);
        serviceThread.quit();
        serviceThread.wait();
        runEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    state.counters["worst_stall"] = worstStall;
    state.counters["filed_after"] = filedAfter;
    state.counters["results"] = results;
    state.counters["sentences"] = sentences;
}

} // namespace

// The case to quote, and a short one to try the program out.
BENCHMARK(ResultFlood)->Args({30, 2000})->Args({5, 2000})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
