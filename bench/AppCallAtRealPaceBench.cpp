// A phone call recorded by the whole application at the dongle's own pace: what one minute
// of call costs in CPU.
//
// The application runs as a user has it: signed in, the main window shown, automatic call
// recording on. The simulated dongle (sonquill-dongle-sim) and the fake speech service
// (fake-speech) run as child processes, so that only the application's own work is counted:
// the dongle streams the two-voice sample call, far end and microphone, one 20 ms frame per
// channel every 20 ms, and the speech service answers with the sample's sentences. The
// earbuds report a call; the call recording starts by itself and the recording screen is
// shown with the live transcript. Once both recognition sessions are open and a settling
// second has passed, the call is watched for the benchmark's argument in seconds of call.
//
// BM_CallAtRealPace/<seconds>:
//   cpu_s_per_call_min       user + system CPU of the whole process per minute of call
//                            (the budget is 0.5 s)
//   main_cpu_s_per_call_min  the same for the main thread alone
//   call_s                   seconds of call audio the application received while watched
//   main_wakeups_per_s       the main thread's voluntary context switches per second
// Every thread that used CPU while watched is printed with its share, then the main
// thread's timers that fired and the widgets it painted (paint events and the pixels they
// covered) or laid out.
#include "../tests/support/TimerCensus.h"
#include "app/AppDelegate.h"
#include "app/KitWindowController.h"
#include "base/NotificationCenter.h"
#include "base/SystemLog.h"
#include "base/UserDefaults.h"
#include "device/codec/STAudioCodec.h"
#include "fakes/DongleAudioFile.h"
#include "fakes/FakeBusinessApi.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/UserAccountManager.h"
#include "support/BenchAccount.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "network/ApiAccountBridge.h"
#include "screens/recording/KitCallRecordingViewController.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "../tests/foundation/account/SettingsTestSupport.h"

#include <QDir>
#include <QPaintEvent>
#include <QPointer>
#include <QWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <string>
#include <vector>

namespace {

const char* const kAppId = "ab12cd";
const char* const kAccessKey = "AKID012345";
const char* const kSecret = "0123456789abcdefghijABCDEFGHIJ01";

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Called on the main thread.
double mainThreadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long mainThreadVoluntarySwitches()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// CPU seconds (user + system) of every thread of the process, by name and id.
std::map<std::string, double> threadCpuSeconds()
{
    std::map<std::string, double> threads;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The name is in parentheses and may hold spaces; the fields after it are plain.
        const auto open = line.indexOf('(');
        const auto close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // utime and stime are the stat file's 14th and 15th fields; state is the 3rd.
        if (fields.size() < 13)
            continue;
        const std::string name = line.mid(open + 1, close - open - 1).toStdString() + " (" + tid.toStdString() + ")";
        threads[name] = (fields[11].toDouble() + fields[12].toDouble()) / tick;
    }
    return threads;
}

void pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop, sleeping while nothing happens, until the condition holds or the
// bound has passed.
bool runUntil(const std::function<bool()>& condition, int boundMs)
{
    QTimer wake;
    wake.start(20);
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Counts what the main thread paints while it is installed, by widget: paint events and
// the area they covered, and the layout requests a widget was sent.
class PaintCensus : public QObject {
public:
    PaintCensus() { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintCensus() override { QCoreApplication::instance()->removeEventFilter(this); }

    std::string report() const
    {
        std::vector<const Counts*> all;
        for (const auto& [widget, counts] : m_counts)
            all.push_back(&counts);
        for (const Counts& counts : m_gone)
            all.push_back(&counts);
        std::multimap<int, std::string, std::greater<>> byCount;
        for (const Counts* entry : all) {
            const Counts& counts = *entry;
            std::string line = std::to_string(counts.paints) + "x " + counts.name;
            if (counts.paints > 0)
                line += ", " + std::to_string(counts.pixels / counts.paints) + " px each";
            if (counts.layouts > 0)
                line += ", " + std::to_string(counts.layouts) + " layout requests";
            byCount.emplace(counts.paints, line);
        }
        std::string text;
        for (const auto& [count, line] : byCount)
            text += "  " + line + "\n";
        return text.empty() ? std::string("  (nothing painted)\n") : text;
    }

protected:
    // Every event of the main thread passes here: the count must cost the thread next to
    // nothing, so a widget is named once, when it is first seen.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Paint && type != QEvent::LayoutRequest) || !watched->isWidgetType())
            return false;
        Counts& counts = m_counts[watched];
        if (counts.widget.isNull()) {
            // New, or another widget at the address of one destroyed meanwhile.
            if (!counts.name.empty())
                m_gone.push_back(std::exchange(counts, Counts {}));
            counts.widget = static_cast<QWidget*>(watched);
            counts.name = describe(counts.widget);
        }
        if (type == QEvent::LayoutRequest) {
            ++counts.layouts;
            return false;
        }
        ++counts.paints;
        for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
            counts.pixels += long(rect.width()) * rect.height();
        return false;
    }

private:
    struct Counts {
        QPointer<QWidget> widget;
        std::string name;
        int paints = 0;
        int layouts = 0;
        long pixels = 0;
    };
    // The widget and its nearest named ancestor, enough to tell the screen's parts apart.
    static std::string describe(const QWidget* widget)
    {
        std::string text = widget->metaObject()->className();
        if (!widget->objectName().isEmpty())
            return text + " '" + widget->objectName().toStdString() + "'";
        for (const QObject* at = widget->parent(); at != nullptr; at = at->parent()) {
            if (!at->objectName().isEmpty())
                return text + " in " + at->metaObject()->className() + " '" + at->objectName().toStdString() + "'";
        }
        return text;
    }

    std::unordered_map<const QObject*, Counts> m_counts;
    // Widgets destroyed while counted.
    std::vector<Counts> m_gone;
};

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The whole of a file, or "" when it cannot be read.
QByteArray fileText(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts a helper program with its output going to a file (read here only while it
// starts, so that reading it costs the process being measured nothing) and waits for the
// line that starts with `prefix`; the rest of that line, or none.
std::optional<std::string> startHelper(QProcess& process, const QString& program, const QStringList& arguments,
                                       const std::string& output, const QByteArray& prefix)
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QString::fromStdString(output));
    process.setStandardErrorFile(QString::fromStdString(output), QIODevice::Append);
    process.start();
    if (!process.waitForStarted(5000))
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && process.state() == QProcess::Running) {
        for (const QByteArray& line : fileText(output).split('\n'))
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed().toStdString();
        process.waitForFinished(50);
    }
    std::fprintf(stderr, "%s did not start:\n%s\n", qPrintable(program), fileText(output).constData());
    return std::nullopt;
}

// The application with its two peers; aborts when a step that must happen does not.
struct CallRig {
    std::string home;
    std::unique_ptr<FakeBusinessApi> api;
    QProcess dongle;
    QProcess speech;
    std::string dongleOutput;
    std::unique_ptr<KitWindowController> window;
    std::unique_ptr<AppDelegate> delegate;

    bool setUp(std::string& error)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sk-bench-call-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return false;
        home = pattern;
        const std::string work = home + "/work";
        std::filesystem::create_directories(work);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("SONQUILL_SPEECH_APP_ID", kAppId, 1);
        setenv("SONQUILL_SPEECH_ACCESS_KEY", kAccessKey, 1);
        setenv("SONQUILL_SPEECH_SECRET_KEY", kSecret, 1);
        base::SystemLog::setSinkForTesting([](const std::string&) {});

        // The sample call as the dongle sends it and as the application hears it.
        const std::string sample = std::string(SK_TEST_DATA_DIR) + "/../../resources/sample";
        const auto call = DongleAudioFile::sampleCall(sample, work);
        if (!call) {
            error = "the sample call could not be decoded";
            return false;
        }
        const std::string heardFarEnd = work + "/far-end.heard.pcm";
        const std::string heardMic = work + "/mic.heard.pcm";
        if (!writeFile(heardFarEnd, STAudioCodec::decodeBuffer(call->farEndFrames))
            || !writeFile(heardMic, STAudioCodec::decodeBuffer(call->micFrames))) {
            error = "cannot write the heard channels";
            return false;
        }
        const auto speechHost = startHelper(
            speech, QStringLiteral(SK_FAKE_SPEECH_PATH),
            {"--sample-far-end", QString::fromStdString(heardFarEnd), "--sample-mic", QString::fromStdString(heardMic),
             "--sample-sentences", QString::fromStdString(sample + "/Sentence.json")},
            work + "/speech.out", "SONQUILL_SPEECH_HOST=");
        if (!speechHost) {
            error = "fake-speech did not start";
            return false;
        }
        setenv("SONQUILL_SPEECH_HOST", speechHost->c_str(), 1);
        // The decoded sample channels, which the simulator encodes with the same codec.
        const std::string socket = home + "/dongle.sock";
        dongleOutput = work + "/dongle.out";
        if (!startHelper(dongle, QStringLiteral(SK_DONGLE_SIM_PATH),
                         {QString::fromStdString(socket), "--speaker-audio", QString::fromStdString(work + "/sample_speaker.wav"),
                          "--mic-audio", QString::fromStdString(work + "/sample_mic.wav")},
                         dongleOutput, "listening on")) {
            error = "sonquill-dongle-sim did not start";
            return false;
        }
        setenv("SONQUILL_DONGLE_SOCKET", socket.c_str(), 1);

        base::UserDefaults::resetForTesting();
        EPPhoneCallPersistenceManager::resetForTesting();
        auto store = std::make_shared<settingstest::MemorySecretStore>();
        UserAccountManager::resetForTesting(store);
        api = std::make_unique<FakeBusinessApi>("B3nchCal");
        if (!api->listen())
            return false;
        setenv("SONQUILL_API_BASE_URL", api->baseUrl().c_str(), 1);
        setenv("SONQUILL_API_KEY_PREFIX", "B3nchCal", 1);
        setenv("SONQUILL_API_GID", "0123456789abcdef0123456789abcdef", 1);
        ApiAccountBridge::setTokenProvider({});
        // Signed in during an earlier run, the guide finished, calls recorded by themselves.
        benchsupport::storeSignedInUser();
        auto recording = UserAccountManager::shared().appSetting().recordingSetting();
        recording.autoRecord = true;
        recording.convertTextInRecording = true;
        UserAccountManager::shared().setRecordingSetting(recording);
        UserAccountManager::resetForTesting(store);

        window = std::make_unique<KitWindowController>();
        AppDelegate::Options options;
        options.useTrayIcon = false;
        delegate = std::make_unique<AppDelegate>(window.get(), options);
        delegate->applicationDidFinishLaunching();
        window->resize(1100, 720);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            error = "the window was not shown";
            return false;
        }
        // The dongle is found, then the earbuds' link comes up.
        if (!runUntil([&] { return fileText(dongleOutput).contains(" bytes "); }, 30000)) {
            error = "the application did not find the dongle";
            return false;
        }
        return true;
    }

    void script(const char* line)
    {
        dongle.write(QByteArray(line) + '\n');
        dongle.waitForBytesWritten(1000);
    }

    ~CallRig()
    {
        delegate.reset();
        window.reset();
        pump(50);
        for (QProcess* process : {&dongle, &speech}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
        }
        api.reset();
        std::error_code error;
        if (!home.empty())
            std::filesystem::remove_all(home, error);
    }
};

void BM_CallAtRealPace(benchmark::State& state)
{
    const int watchedMs = int(state.range(0)) * 1000;
    for (auto _ : state) {
        CallRig rig;
        std::string error;
        if (!rig.setUp(error)) {
            state.SkipWithError(error.empty() ? "rig not ready" : error.c_str());
            return;
        }
        int stops = 0;
        auto observer = base::NotificationCenter::defaultCenter().addObserver(
            KitCallRecordStopNotification, [&](const base::Notification&) { ++stops; });
        rig.script("spp up");
        pump(500);
        rig.script("call on");
        auto* engine = KitCallRecordEngine::existing().get();
        const auto recordingShown = [&] {
            return engine != nullptr && engine->recording()
                && rig.window->findChild<KitCallRecordingViewController*>() != nullptr
                && engine->speakerRecEngine().isDidOpen() && engine->micRecEngine().isDidOpen();
        };
        if (!runUntil(recordingShown, 30000)) {
            state.SkipWithError("the call recording did not start with both speech sessions open");
            return;
        }
        pump(1000);

        const auto threadsBefore = threadCpuSeconds();
        const double processBefore = processCpuSeconds();
        const double mainBefore = mainThreadCpuSeconds();
        const long switchesBefore = mainThreadVoluntarySwitches();
        const int64_t audioBefore = engine->curAudioTime();
        TimerCensus census;
        PaintCensus paints;
        QElapsedTimer clock;
        clock.start();
        {
            // The main thread sleeps in its event loop meanwhile: nothing of the benchmark's
            // own wakes it.
            QEventLoop loop;
            QTimer::singleShot(watchedMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }

        const double wall = double(clock.nsecsElapsed()) / 1e9;
        const double process = processCpuSeconds() - processBefore;
        const double main = mainThreadCpuSeconds() - mainBefore;
        const long switches = mainThreadVoluntarySwitches() - switchesBefore;
        const double callSeconds = double(engine->curAudioTime() - audioBefore) / 1000.0;
        const auto threadsAfter = threadCpuSeconds();
        // What the watched call alone fired and painted, not the call's end.
        const std::string timerReport = census.report();
        const std::string paintReport = paints.report();
        state.SetIterationTime(wall);

        const bool stillRecording = engine->recording();
        // The dongle ends the call's recording; the record is filed.
        rig.script("end");
        runUntil([&] { return stops > 0; }, 10000);
        observer.dispose();
        if (!stillRecording || callSeconds <= 0) {
            state.SkipWithError("the recording ended while watched");
            return;
        }
        const double minutes = callSeconds / 60.0;
        state.counters["cpu_s_per_call_min"] = process / minutes;
        state.counters["main_cpu_s_per_call_min"] = main / minutes;
        state.counters["call_s"] = callSeconds;
        state.counters["main_wakeups_per_s"] = double(switches) / wall;

        std::vector<std::pair<double, std::string>> used;
        for (const auto& [name, cpu] : threadsAfter) {
            const auto found = threadsBefore.find(name);
            const double spent = cpu - (found == threadsBefore.end() ? 0.0 : found->second);
            if (spent > 0)
                used.emplace_back(spent, name);
        }
        std::sort(used.rbegin(), used.rend());
        std::printf("CPU per minute of call by thread (%.1f s of call in %.1f s):\n", callSeconds, wall);
        for (const auto& [spent, name] : used)
            std::printf("  %6.3f s  %s\n", spent / minutes, name.c_str());
        std::printf("main-thread timers that fired in %.1f s:\n%s", wall, timerReport.c_str());
        std::printf("widgets painted in %.1f s:\n%s", wall, paintReport.c_str());
    }
}

} // namespace

BENCHMARK(BM_CallAtRealPace)->Arg(30)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
