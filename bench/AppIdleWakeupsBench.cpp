// The application left alone: signed in, the main window on one page, nothing recording.
//
// - BM_IdleWakeups/<page>/<dongle> (page 0 device, 1 records, 2 settings; dongle 0 absent,
//   1 present): the device link runs over the simulated dongle's socket. Absent, the socket
//   is not there and the link keeps looking for it, as it does after an unplug; present,
//   the simulated dongle is connected with its earbuds linked and says nothing. After a
//   settling second the whole process is watched for a few seconds, every thread of it.
//   process_wakeups_per_s: how often any thread of the process ran, per second (every
//   switch onto a CPU, after sleeping or after being put aside; the budget is at most 1);
//   process_voluntary_per_s: of these, the times a thread was woken from its sleep;
//   main_wakeups_per_s: the runs of the main thread alone; timer_events_per_s: timer
//   events the main thread delivered.
//   Every thread that ran is printed by name, and every timer that still fired on the
//   main thread by class, object name, interval and parents.
// - BM_IdleWakeupsWithoutSoundServer/<page>/<place> (page as above, the dongle absent): no
//   sound server where the application looks for one, as on a desktop whose server has
//   stopped or has not started yet. Place 0: PULSE_SERVER names a socket that is not there,
//   which the session watches and need not try; place 1: nothing names the server
//   (client.conf names none, the runtime folder has no socket), so that it could come
//   where no watch sees and the session also tries now and then. The same counters; the
//   budget is the same.
// - BM_IdleWakeupsAfterPlayback/<how>/<page> (how 0: the sample record played to its end
//   from a tap on its waveform near the end, 1: played from the start and paused after two
//   seconds; page 1 records, 0 device): the detail's play button, waveform and pause
//   button as a user has them, on the sound server the process finds (the test services'
//   has no module that would suspend its sinks). The watch begins 10 s after the end or
//   the pause. The same counters, and resident_mb, the process's resident memory then;
//   the first of these runs also gives first_play_resident_growth_mb, what the first
//   play of a record added to it.
#include "support/ProcessUsage.h"
#include "../tests/support/ThreadWakeups.h"
#include "../tests/support/TimerCensus.h"

#include "app/AppDelegate.h"
#include "app/KitMainViewController.h"
#include "app/KitWindowController.h"
#include "base/SystemLog.h"
#include "base/UserDefaults.h"
#include "fakes/FakeBusinessApi.h"
#include "fakes/SimulatedDongle.h"
#include "foundation/account/UserAccountManager.h"
#include "support/BenchAccount.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "network/ApiAccountBridge.h"
#include "device/DongleKitManager.h"
#include "device/audio/EPAudioPlayer.h"
#include "device/audio/PulseAudioSession.h"
#include "screens/container/KitRecordContainerViewController.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "screens/waveform/KitWaveView.h"
#include "../tests/foundation/account/SettingsTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kObservedMs = 5000;

// The main thread's entry in a count of threads: "name (pid)".
bool isMainThread(const std::string& name)
{
    return name.size() > 2 && name.ends_with("(" + std::to_string(getpid()) + ")");
}

void pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Application {
    Application()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sk-bench-idle-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        home = pattern;
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("SONQUILL_DONGLE_SOCKET", (home + "/no-dongle.sock").c_str(), 1);
        // The system log's writer thread runs as in the application; only its lines go nowhere.
        base::SystemLog::setOutputForTesting([](const std::string&) {});
        base::UserDefaults::resetForTesting();
        EPPhoneCallPersistenceManager::resetForTesting();
        auto store = std::make_shared<settingstest::MemorySecretStore>();
        UserAccountManager::resetForTesting(store);
        api = std::make_unique<FakeBusinessApi>("B3nchIdl");
        if (!api->listen())
            std::abort();
        setenv("SONQUILL_API_BASE_URL", api->baseUrl().c_str(), 1);
        setenv("SONQUILL_API_KEY_PREFIX", "B3nchIdl", 1);
        setenv("SONQUILL_API_GID", "0123456789abcdef0123456789abcdef", 1);
        ApiAccountBridge::setTokenProvider({});
        benchsupport::storeSignedInUser();
        UserAccountManager::resetForTesting(store);

        window = std::make_unique<KitWindowController>();
        AppDelegate::Options options;
        options.useTrayIcon = false;
        delegate = std::make_unique<AppDelegate>(window.get(), options);
        delegate->applicationDidFinishLaunching();
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowExposed(window.get()))
            std::abort();
        // The record list's first load and sync (made when its page is first built) are
        // something happening: they end first.
        delegate->mainVC()->childScreen(1);
        auto* list = delegate->mainVC()->findChild<KitRecordListViewController*>();
        QElapsedTimer clock;
        clock.start();
        while (!(api->requestsFor("transfer/record/sync/info").size() >= 1 && list->hasLoaded() && !list->isSyncing()
                 && !list->isLoading())
               && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ~Application()
    {
        delegate.reset();
        window.reset();
        pump(50);
        dongle.reset();
        api.reset();
        std::error_code error;
        std::filesystem::remove_all(home, error);
    }

    std::string home;
    // Plugs in the simulated dongle with linked earbuds, once.
    void plugDongle()
    {
        if (dongle)
            return;
        dongle = std::make_unique<SimulatedDongle>(home + "/no-dongle.sock");
        if (!dongle->start())
            std::abort();
        QElapsedTimer clock;
        clock.start();
        while (!dongle->hasClient() && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!dongle->hasClient() || !dongle->pushSppState(SimulatedDongle::SppState::up))
            std::abort();
        pump(2000);
    }

    std::unique_ptr<FakeBusinessApi> api;
    std::unique_ptr<SimulatedDongle> dongle;
    std::unique_ptr<KitWindowController> window;
    std::unique_ptr<AppDelegate> delegate;
};

Application& application()
{
    // One application for the process, as the device link is one. It goes while the Qt
    // application is still there: its recording engines finish on threads that end with it.
    static Application* app = [] {
        qAddPostRoutine([] { delete app; app = nullptr; });
        return new Application();
    }();
    return *app;
}

template <typename Condition>
bool pumpUntil(Condition condition, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

void watch(benchmark::State& state, const char* what)
{
    TimerCensus census;
    for (auto _ : state) {
        const auto before = ThreadWakeups::now();
        QElapsedTimer clock;
        clock.start();
        census.observe(kObservedMs);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const auto after = ThreadWakeups::now();
        const auto woke = after.since(before, ThreadWakeups::Count::runs);
        state.SetIterationTime(seconds);

        long mainWoke = 0;
        for (const auto& [name, count] : woke) {
            if (isMainThread(name))
                mainWoke += count;
        }
        state.counters["timer_events_per_s"] = census.total() / seconds;
        state.counters["main_wakeups_per_s"] = double(mainWoke) / seconds;
        state.counters["process_wakeups_per_s"] = double(ThreadWakeups::total(woke)) / seconds;
        state.counters["process_voluntary_per_s"] =
            double(ThreadWakeups::total(after.since(before, ThreadWakeups::Count::wakeups))) / seconds;
        std::printf("%s: main-thread timers that fired in %.1f s:\n%sthreads that ran:\n%s", what, seconds,
                    census.report().c_str(), ThreadWakeups::report(woke).c_str());
    }
}

void BM_IdleWakeups(benchmark::State& state)
{
    Application& app = application();
    if (state.range(1) != 0)
        app.plugDongle();
    KitMainViewController* main = app.delegate->mainVC();
    QToolButton* buttons[] = {main->deviceButton(), main->recordButton(), main->settingButton()};
    QTest::mouseClick(buttons[state.range(0)], Qt::LeftButton);
    pump(1000);
    char what[64];
    std::snprintf(what, sizeof what, "page %lld, dongle %lld", static_cast<long long>(state.range(0)),
                  static_cast<long long>(state.range(1)));
    watch(state, what);
}

void BM_IdleWakeupsWithoutSoundServer(benchmark::State& state)
{
    Application& app = application();
    const std::vector<const char*> names = {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_RUNTIME_PATH"};
    std::vector<std::optional<std::string>> old;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        old.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    // The session lets go of the server it had and follows the places named now, as the
    // application's hub asks it again.
    const auto follow = [&](const std::vector<std::optional<std::string>>& values) {
        for (size_t index = 0; index < names.size(); ++index) {
            if (values[index])
                setenv(names[index], values[index]->c_str(), 1);
            else
                unsetenv(names[index]);
        }
        PulseAudioSession::shared().resetForTesting();
        DongleKitManager::shared().kitClosre();
    };
    const std::string nowhere = app.home + "/no-sound-server";
    std::filesystem::create_directories(nowhere);
    if (state.range(1) == 0) {
        follow({"unix:" + nowhere + "/native", std::nullopt, std::nullopt});
    } else {
        std::ofstream(nowhere + "/client.conf") << "";
        follow({std::nullopt, nowhere + "/client.conf", nowhere});
    }
    KitMainViewController* main = app.delegate->mainVC();
    QToolButton* buttons[] = {main->deviceButton(), main->recordButton(), main->settingButton()};
    QTest::mouseClick(buttons[state.range(0)], Qt::LeftButton);
    pump(1000);
    char what[64];
    std::snprintf(what, sizeof what, "no sound server (%s), page %lld",
                  state.range(1) == 0 ? "named" : "nowhere named", static_cast<long long>(state.range(0)));
    watch(state, what);
    follow(old);
}

void BM_IdleWakeupsAfterPlayback(benchmark::State& state)
{
    Application& app = application();
    KitMainViewController* main = app.delegate->mainVC();
    QTest::mouseClick(main->recordButton(), Qt::LeftButton);
    // The list shows the sample record's detail first.
    auto* container = main->findChild<KitRecordContainerViewController*>();
    const auto shown = [&]() -> KitRecordDetailViewController* {
        auto* detail = container != nullptr ? qobject_cast<KitRecordDetailViewController*>(container->detail()) : nullptr;
        return detail != nullptr && !detail->isLoading() && detail->recordModel() ? detail : nullptr;
    };
    if (!pumpUntil([&] { return shown() != nullptr; }, 20000)) {
        state.SkipWithError("no record shown");
        return;
    }
    KitRecordDetailViewController* detail = shown();
    static bool played = false;
    const double residentBefore = residentMegabytes();
    const bool first = !played;
    played = true;

    if (state.range(0) == 0) {
        // A tap near the end of the waveform plays the last seconds.
        KitWaveView* wave = detail->waveView();
        QTest::mouseClick(wave, Qt::LeftButton, {}, QPoint(wave->width() * 9 / 10, wave->height() / 2));
        if (!pumpUntil([&] { return detail->hasPlayer() && detail->player().state() == EPAudioPlayer::playing; }, 20000)
            || !pumpUntil([&] { return detail->player().state() == EPAudioPlayer::paused; }, 60000)) {
            state.SkipWithError("the record did not play to its end");
            return;
        }
    } else {
        QTest::mouseClick(detail->playbackButton(), Qt::LeftButton);
        if (!pumpUntil([&] { return detail->hasPlayer() && detail->player().heardTime() >= 2.0; }, 20000)) {
            state.SkipWithError("the record did not play");
            return;
        }
        QTest::mouseClick(detail->playbackButton(), Qt::LeftButton);
    }
    pump(2000);
    if (first)
        state.counters["first_play_resident_growth_mb"] = residentMegabytes() - residentBefore;
    QToolButton* buttons[] = {main->deviceButton(), main->recordButton()};
    QTest::mouseClick(buttons[state.range(1)], Qt::LeftButton);
    pump(8000);
    state.counters["resident_mb"] = residentMegabytes();
    char what[64];
    std::snprintf(what, sizeof what, "%s, page %lld", state.range(0) == 0 ? "after the end" : "paused",
                  static_cast<long long>(state.range(1)));
    watch(state, what);
}

} // namespace

// The dongle-absent runs come first: the link is the process's one, and stays connected.
BENCHMARK(BM_IdleWakeupsWithoutSoundServer)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IdleWakeups)
    ->ArgsProduct({{0, 1, 2}, {0}})
    ->ArgsProduct({{0, 1, 2}, {1}})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IdleWakeupsAfterPlayback)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
