// The recording engines end to end, from dongle reports to the speech socket and the
// record store, in a temporary home.
//
// AudioReportToSpeechSocket: a media recording; audio reports are handed to the
// command protocol as the HID thread does, at the dongle's pace (one 20 ms frame per
// report), and each 1280-byte chunk is timed from the report that completes it to
// the moment the recognition client's socket has written it. Counters in ms.
//
// TwoHourCall/120/1: a call of two hours (two channels) played by the simulated dongle as fast
// as it is taken, that is as fast as the recognition sockets write it out, with the fake
// speech service as a child process so that its own logs do not count. Reports the
// resident memory growth from the end of the first minute to the start of the last (MB),
// the allocator's live heap and anonymous memory growth, and the CPU time (user + system)
// per recorded minute (s). TwoHourCall/120/0 is the same call recorded without
// transcription: the audio path alone.
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"

#include "base/NotificationCenter.h"
#include "support/BenchCallHome.h"
#include "base/UserDefaults.h"
#include "device/DongleKitManager.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "fakes/DongleAudioFile.h"
#include "fakes/FakeSpeechServer.h"
#include "fakes/SimulatedDongle.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/SecretStore.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <mutex>
#include <malloc.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kAppId = "ab12cd";
const char* const kAccessKey = "AKID012345";
const char* const kSecret = "0123456789abcdefghijABCDEFGHIJ01";

// Runs the main thread's events, sleeping while there are none (a busy loop would take a
// core from the threads being measured), until the condition holds or time is up.
bool runEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QTimer wake;
    wake.start(10);
    const auto end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A field of /proc/self/status in MB ("VmRSS", "RssAnon", "RssFile").
double statusMegabytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

double residentMegabytes()
{
    return statusMegabytes("VmRSS");
}

// Bytes the allocator has handed out and not had back.
double heapMegabytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A temporary home, the simulated dongle with its far end and microphone encoded from
// two tones, the transport, the command protocol and a hub of their own.
struct Rig {
    std::string home;
    std::unique_ptr<SimulatedDongle> dongle;
    std::unique_ptr<HidManager> hid;
    std::shared_ptr<DongleKitManager> hub;
    std::shared_ptr<CommandManager> commands;
    std::vector<uint8_t> speakerFrames;
    std::vector<uint8_t> micFrames;

    bool setUp()
    {
        home = (std::filesystem::temp_directory_path() / "sk-bench-engine-XXXXXX").string();
        if (mkdtemp(home.data()) == nullptr)
            return false;
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("SONQUILL_SPEECH_APP_ID", kAppId, 1);
        setenv("SONQUILL_SPEECH_ACCESS_KEY", kAccessKey, 1);
        setenv("SONQUILL_SPEECH_SECRET_KEY", kSecret, 1);
        base::UserDefaults::resetForTesting();
        UserAccountManager::resetForTesting(std::make_shared<NoSecretStore>());
        EPPhoneCallPersistenceManager::resetForTesting();

        speakerFrames = DongleAudioFile::encode(DongleAudioFile::tone(440, 10200, 4.0));
        micFrames = DongleAudioFile::encode(DongleAudioFile::tone(300, 3900, 4.0));
        dongle = std::make_unique<SimulatedDongle>(home + "/dongle.sock");
        dongle->setAudioForRecordings(speakerFrames, micFrames);
        if (!dongle->start())
            return false;
        hid = std::make_unique<HidManager>(std::make_unique<HidSocketBackend>(dongle->socketPath()));
        hub = DongleKitManager::create({.watchSoundDevices = false});
        commands = CommandManager::create(*hid, hub);
        if (!runEventsUntil([&] { return hub->hidConnected(); }, std::chrono::seconds(10)))
            return false;
        dongle->pushSppState(SimulatedDongle::SppState::up);
        return runEventsUntil([&] { return hub->sppConnected(); }, std::chrono::seconds(10));
    }

    ~Rig()
    {
        KitCallRecordEngine::resetForTesting(std::nullopt);
        KitA2DPRecordEngine::resetForTesting(std::nullopt);
        commands.reset();
        hid.reset();
        dongle.reset();
        hub.reset();
        runEventsUntil([] { return false; }, std::chrono::milliseconds(100));
        EPPhoneCallPersistenceManager::resetForTesting();
        if (!home.empty())
            std::filesystem::remove_all(home);
    }
};

std::vector<uint8_t> audioReport(const std::vector<uint8_t>& frames, size_t index, uint8_t type)
{
    const size_t at = (index * 40) % frames.size();
    std::vector<uint8_t> payload {41, type};
    payload.insert(payload.end(), frames.begin() + long(at), frames.begin() + long(at + 40));
    return SimulatedDongle::dongleReport(22, payload);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void AudioReportToSpeechSocket(benchmark::State& state)
{
    const size_t frames = size_t(state.range(0));
    for (auto _ : state) {
        Rig rig;
        FakeSpeechServer speech({kAppId, kAccessKey, kSecret});
        if (!rig.setUp() || !speech.listen()) {
            state.SkipWithError("rig not ready");
            return;
        }
        setenv("SONQUILL_SPEECH_HOST", speech.url().c_str(), 1);
        KitA2DPRecordEngine::resetForTesting(KitRecordEnginePeers {rig.commands, rig.hub});
        auto& engine = KitA2DPRecordEngine::shared();
        engine.openSession();
        if (!runEventsUntil([&] { return engine.sessionWorking(); }, std::chrono::seconds(10))) {
            state.SkipWithError("no session");
            return;
        }
        // The stretch is started by hand: the simulator's own stream stays off.
        engine.a2dpRecordStartResult(true);
        if (!runEventsUntil([&] { return engine.recEngine().isDidOpen(); }, std::chrono::seconds(10))) {
            state.SkipWithError("no speech session");
            return;
        }
        // Each binary message of 1280 bytes goes out as 1288 bytes (header, length, mask).
        constexpr qint64 kMessageBytes = 1288;
        std::mutex writtenMutex;
        std::vector<Clock::time_point> written;
        qint64 writtenBytes = 0;
        engine.recEngine().setBytesWrittenObserverForTesting([&](int64_t bytes) {
            const auto now = Clock::now();
            std::lock_guard lock(writtenMutex);
            writtenBytes += bytes;
            while (qint64(written.size() + 1) * kMessageBytes <= writtenBytes)
                written.push_back(now);
        });
        const auto writtenCount = [&] {
            std::lock_guard lock(writtenMutex);
            return written.size();
        };

        std::vector<Clock::time_point> fed(frames);
        std::atomic<bool> done {false};
        std::thread feeder([&] {
            const auto start = Clock::now();
            for (size_t i = 0; i < frames; ++i) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
                const auto report = audioReport(rig.speakerFrames, i, 1);
                fed[i] = Clock::now();
                rig.commands->onReceiveData(report);
            }
            done = true;
        });
        runEventsUntil([&] { return done.load() && writtenCount() >= frames / 2; }, std::chrono::seconds(60 + frames / 25));
        feeder.join();
        engine.recEngine().setBytesWrittenObserverForTesting({});

        std::vector<double> latencies;
        for (size_t chunk = 0; chunk < written.size() && 2 * chunk + 1 < frames; ++chunk)
            latencies.push_back(std::chrono::duration<double, std::milli>(written[chunk] - fed[2 * chunk + 1]).count());
        if (latencies.size() < frames / 2) {
            state.SkipWithError("chunks missing");
            return;
        }
        state.counters["median_ms"] = percentile(latencies, 0.5);
        state.counters["p99_ms"] = percentile(latencies, 0.99);
        state.counters["max_ms"] = percentile(latencies, 1.0);
        state.counters["chunks"] = double(latencies.size());
        engine.closeSession();
        runEventsUntil([&] { return !engine.sessionWorking(); }, std::chrono::seconds(5));
    }
}
BENCHMARK(AudioReportToSpeechSocket)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The fake speech service as a child process; its url, or "" when it did not start.
std::string startSpeechService(QProcess& process)
{
    process.setProgram(SK_FAKE_SPEECH_PATH);
    process.setArguments({"--frames-per-word", "25", "--words-per-segment", "4"});
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForStarted(5000))
        return "";
    const auto end = Clock::now() + std::chrono::seconds(10);
    QByteArray output;
    while (Clock::now() < end && !output.contains('\n')) {
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
    }
    const QByteArray prefix = "SONQUILL_SPEECH_HOST=";
    const auto at = output.indexOf(prefix);
    if (at < 0)
        return "";
    return output.mid(at + prefix.size()).split('\n').front().trimmed().toStdString();
}

void TwoHourCall(benchmark::State& state)
{
    const size_t minutes = size_t(state.range(0));
    const bool transcribe = state.range(1) != 0;
    const size_t frames = minutes * 60 * 50;
    for (auto _ : state) {
        Rig rig;
        QProcess speechProcess;
        if (!rig.setUp()) {
            state.SkipWithError("rig not ready");
            return;
        }
        const std::string url = startSpeechService(speechProcess);
        if (url.empty()) {
            state.SkipWithError("fake speech service did not start");
            return;
        }
        setenv("SONQUILL_SPEECH_HOST", url.c_str(), 1);
        auto recording = UserAccountManager::shared().appSetting().recordingSetting();
        recording.convertTextInRecording = transcribe;
        UserAccountManager::shared().setRecordingSetting(recording);
        KitCallRecordEngine::resetForTesting(KitRecordEnginePeers {rig.commands, rig.hub});
        auto& engine = KitCallRecordEngine::shared();
        int stops = 0;
        auto observer = base::NotificationCenter::defaultCenter().addObserver(
            KitCallRecordStopNotification, [&](const base::Notification&) { ++stops; });

        // As fast as taken: the stream stays a second ahead of what the recognition sockets
        // have written out, so that no backlog builds up anywhere between the dongle and the
        // (slower) speech service. Until both sessions are open the decoded audio counts.
        std::atomic<int64_t> takenFrames {0};
        rig.dongle->setAudioPace(
            SimulatedDongle::AudioPace::asFastAsTaken, [&takenFrames] { return size_t(takenFrames.load()); }, 50);
        std::atomic<int64_t> speakerWritten {0}, micWritten {0};
        engine.speakerRecEngine().setBytesWrittenObserverForTesting([&](int64_t bytes) { speakerWritten += bytes; });
        engine.micRecEngine().setBytesWrittenObserverForTesting([&](int64_t bytes) { micWritten += bytes; });
        std::optional<int64_t> framesBeforeOpen;
        rig.dongle->setAudioFrameLimit(frames, true);

        const double cpuAtStart = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        engine.startCallRecord();
        double rssAfterFirstMinute = 0;
        double rssPeak = 0;
        double heapAfterFirstMinute = 0;
        double anonAfterFirstMinute = 0;
        double anonPeak = 0;
        runEventsUntil(
            [&] {
                if (!framesBeforeOpen) {
                    if (engine.speakerRecEngine().isDidOpen() && engine.micRecEngine().isDidOpen())
                        framesBeforeOpen = engine.curAudioTime() / 20;
                    takenFrames = engine.curAudioTime() / 20;
                } else {
                    // Each 1288-byte message carries two frames of one channel; the slower channel counts.
                    takenFrames = *framesBeforeOpen + std::min(speakerWritten.load(), micWritten.load()) / 1288 * 2;
                }
                const int64_t audioMs = engine.curAudioTime();
                // From the end of the first minute to the start of the last: the steady
                // state of a long recording, without the one-time filing at its end.
                if (audioMs >= 60'000 && audioMs < int64_t(minutes - 1) * 60'000) {
                    const double rss = residentMegabytes();
                    if (rssAfterFirstMinute == 0) {
                        rssAfterFirstMinute = rss;
                        heapAfterFirstMinute = heapMegabytes();
                        anonAfterFirstMinute = statusMegabytes("RssAnon");
                    }
                    rssPeak = std::max(rssPeak, rss);
                    anonPeak = std::max(anonPeak, statusMegabytes("RssAnon"));
                }
                return stops > 0;
            },
            std::chrono::minutes(30));
        const double cpu = cpuSeconds() - cpuAtStart;
        observer.dispose();
        engine.speakerRecEngine().setBytesWrittenObserverForTesting({});
        engine.micRecEngine().setBytesWrittenObserverForTesting({});
        if (stops == 0) {
            state.SkipWithError("the call did not end");
            return;
        }
        const auto record = engine.dataSource().recordModel();
        state.counters["recorded_min"] = double(record->duration) / 60000.0;
        state.counters["rss_after_1min_MB"] = rssAfterFirstMinute;
        state.counters["rss_growth_MB"] = rssPeak - rssAfterFirstMinute;
        // Of that, what the allocator still has handed out (the transcript kept for the screen).
        state.counters["heap_growth_MB"] = heapMegabytes() - heapAfterFirstMinute;
        state.counters["anon_growth_MB"] = anonPeak - anonAfterFirstMinute;
        state.counters["cpu_s_per_recorded_min"] = cpu / (double(record->duration) / 60000.0);
        state.counters["wall_s"] = double(wall.elapsed()) / 1000.0;
        state.counters["sentences"] = double(engine.dataSource().rawItems().size());
        speechProcess.terminate();
        speechProcess.waitForFinished(3000);
    }
}
// Arguments: minutes, transcription on (1) or recording only (0).
BENCHMARK(TwoHourCall)->Args({120, 1})->Args({120, 0})->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
