// Start to first window: the application beside a bare Qt Widgets window
// (AppStartBareWindow/main.cpp), measured in the same run, one after the other.
//
// - BM_AppStart/<signed_in>: signed_in 0, nobody is signed in and the login window comes
//   first; 1, a user signed in during an earlier run (the guide finished) and the main
//   window comes up on its device page. Each iteration starts the bare program, then the
//   application, each as a new process with SONQUILL_REPORT_FIRST_WINDOW set, and takes
//   the time from just before the process starts to the moment it reports its first
//   window exposed. It then waits until the process is idle (no processor time used for
//   half a second) and reads the shared libraries it has mapped and its proportional set
//   size, and ends it. One start of each, not counted, comes first, so that both find
//   their files in the page cache.
//   The application runs with a home of its own, the fake business API on loopback and
//   no dongle (the link looks for a socket that is not there); the signed-in user's
//   tokens are in the secret store of the session (scripts/with-test-services gives a
//   private one). On an X display (DISPLAY set) both programs run on it, else offscreen;
//   after a program has ended, the next one starts once the X server is idle again.
//   Counters, medians over the iterations: bare_ms, app_ms, ratio (app_ms / bare_ms, the
//   budget is at most 2), bare_libs and app_libs (shared libraries mapped), bare_pss_kb
//   and app_pss_kb (idle), app_webengine_libs (libraries of the web engine mapped: none
//   before a web sheet opens). The iteration time is the application's start.
#include "base/UserDefaults.h"
#include "fakes/FakeBusinessApi.h"
#include "foundation/account/UserAccountManager.h"
#include "support/BenchAccount.h"
#include "../tests/support/TimeScale.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kKeyPrefix = "B3nchSt4";

struct Launch {
    double startMs = 0;
    int libraries = 0;
    int webEngineLibraries = 0;
    long pssKb = 0;
};

void pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QByteArray readProc(qint64 pid, const char* file)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Processor time the process has used so far, in clock ticks (user and system).
long long cpuTicks(qint64 pid)
{
    const QByteArray stat = readProc(pid, "stat");
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

class Fixture {
public:
    Fixture()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sk-bench-start-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_root = pattern;
        m_api = std::make_unique<FakeBusinessApi>(kKeyPrefix);
        if (!m_api->listen())
            std::abort();
        seedSignedInHome();
    }
    ~Fixture()
    {
        m_api.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    FakeBusinessApi& api() { return *m_api; }

    QProcessEnvironment environment(bool signedIn) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString home = QString::fromStdString(homeFor(signedIn));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("SONQUILL_DONGLE_SOCKET"), home + QStringLiteral("/no-dongle.sock"));
        environment.insert(QStringLiteral("SONQUILL_API_BASE_URL"), QString::fromStdString(m_api->baseUrl()));
        environment.insert(QStringLiteral("SONQUILL_API_KEY_PREFIX"), QString::fromLatin1(kKeyPrefix));
        environment.insert(QStringLiteral("SONQUILL_API_GID"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        environment.insert(QStringLiteral("SONQUILL_REPORT_FIRST_WINDOW"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           environment.contains(QStringLiteral("DISPLAY")) ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
        // A sanitized build's leak report at the end would only slow the ending down.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        return environment;
    }

    // Starts the program, waits for its first window and for it to go idle, measures it
    // and ends it. Nothing when it does not report a window.
    std::optional<Launch> launch(const QString& program, bool signedIn, std::string& error)
    {
        QProcess process;
        process.setProcessEnvironment(environment(signedIn));
        process.setStandardErrorFile(QProcess::nullDevice());
        const auto started = std::chrono::steady_clock::now();
        process.start(program, {});
        QByteArray output;
        long long exposedNs = -1;
        QElapsedTimer clock;
        clock.start();
        const int bound = testsupport::scaledMs(60000);
        while (exposedNs < 0 && clock.elapsed() < bound && process.state() != QProcess::NotRunning) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            process.waitForReadyRead(1);
            output += process.readAllStandardOutput();
            const QRegularExpressionMatch match
                = QRegularExpression(QStringLiteral("first-window-exposed (\\d+)\\n")).match(QString::fromLatin1(output));
            if (match.hasMatch())
                exposedNs = match.captured(1).toLongLong();
        }
        if (exposedNs < 0) {
            error = program.toStdString() + " showed no window";
            end(process);
            return std::nullopt;
        }
        Launch launch;
        launch.startMs = double(exposedNs - std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count()) / 1e6;

        // Idle: no processor time used over two samples in a row.
        const qint64 pid = process.processId();
        long long before = cpuTicks(pid);
        int quiet = 0;
        clock.restart();
        while (quiet < 2 && clock.elapsed() < testsupport::scaledMs(20000)) {
            pump(250);
            const long long now = cpuTicks(pid);
            quiet = now == before ? quiet + 1 : 0;
            before = now;
        }
        QSet<QString> libraries;
        static const QRegularExpression sharedObject(QStringLiteral("\\.so(\\.[0-9.]+)?$"));
        for (const QByteArray& line : readProc(pid, "maps").split('\n')) {
            const int slash = line.indexOf('/');
            if (slash < 0)
                continue;
            const QString path = QString::fromLocal8Bit(line.mid(slash));
            if (sharedObject.match(path).hasMatch())
                libraries.insert(path);
        }
        launch.libraries = int(libraries.size());
        for (const QString& library : libraries)
            launch.webEngineLibraries += library.contains(QLatin1String("WebEngine")) ? 1 : 0;
        for (const QByteArray& line : readProc(pid, "smaps_rollup").split('\n')) {
            if (line.startsWith("Pss:"))
                launch.pssKb = line.mid(4).trimmed().split(' ').value(0).toLong();
        }
        end(process);
        return launch;
    }

private:
    std::string homeFor(bool signedIn) const { return m_root + (signedIn ? "/signed-in" : "/signed-out"); }

    // A user who signed in during an earlier run: the account in the settings of that
    // home, the tokens in the session's secret store.
    void seedSignedInHome()
    {
        const std::string home = homeFor(true);
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(homeFor(false));
        const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
        std::vector<std::optional<std::string>> saved;
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        base::UserDefaults::resetForTesting();
        UserAccountManager::resetForTesting();
        benchsupport::storeSignedInUser();
        for (size_t i = 0; i < saved.size(); ++i) {
            if (saved[i])
                setenv(names[i], saved[i]->c_str(), 1);
            else
                unsetenv(names[i]);
        }
        base::UserDefaults::resetForTesting();
        UserAccountManager::resetForTesting();
    }

    static void end(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(testsupport::scaledMs(10000))) {
            process.kill();
            process.waitForFinished(testsupport::scaledMs(10000));
        }
        waitForQuietDisplay();
    }

    // The X server tears a client down after the client has gone, for some tens of
    // milliseconds for a window as large as these; a program started meanwhile waits for
    // it in its own start (measured: the application's QApplication took 20 ms instead
    // of 10 right after the bare window, which ends without closing its connection).
    // Each program therefore starts on a display that is idle again: the server used no
    // processor time over one sample. Offscreen there is no server to wait for.
    static void waitForQuietDisplay()
    {
        const qint64 server = displayServerPid();
        if (server <= 0)
            return;
        long long before = cpuTicks(server);
        QElapsedTimer clock;
        clock.start();
        while (before >= 0 && clock.elapsed() < testsupport::scaledMs(5000)) {
            pump(20);
            const long long now = cpuTicks(server);
            if (now == before)
                return;
            before = now;
        }
    }

    // The X server of DISPLAY, from the lock file the server keeps for its display; 0
    // when there is none.
    static qint64 displayServerPid()
    {
        const QString display = QProcessEnvironment::systemEnvironment().value(QStringLiteral("DISPLAY"));
        const QRegularExpressionMatch number = QRegularExpression(QStringLiteral("^:(\\d+)")).match(display);
        if (!number.hasMatch())
            return 0;
        QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number.captured(1)));
        return lock.open(QIODevice::ReadOnly) ? lock.readAll().trimmed().toLongLong() : 0;
    }

    std::string m_root;
    std::unique_ptr<FakeBusinessApi> m_api;
};

template <typename T>
double median(std::vector<T> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? double(values[middle]) : (double(values[middle - 1]) + double(values[middle])) / 2.0;
}

void BM_AppStart(benchmark::State& state)
{
    static auto* fixture = new Fixture();
    const bool signedIn = state.range(0) != 0;
    const QString bare = QStringLiteral(SK_BARE_WINDOW_PATH);
    const QString app = QStringLiteral(SK_APP_PATH);
    std::string error;
    // Not counted: both programs' files into the page cache.
    if (!fixture->launch(bare, signedIn, error) || !fixture->launch(app, signedIn, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const size_t configRequestsBefore = fixture->api().requestsFor("base/config/bizall").size();
    std::vector<Launch> bareRuns, appRuns;
    for (auto _ : state) {
        const auto bareRun = fixture->launch(bare, signedIn, error);
        const auto appRun = bareRun ? fixture->launch(app, signedIn, error) : std::nullopt;
        if (!appRun) {
            state.SkipWithError(error.c_str());
            return;
        }
        bareRuns.push_back(*bareRun);
        appRuns.push_back(*appRun);
        state.SetIterationTime(appRun->startMs / 1000.0);
        std::printf("bare %7.1f ms %4d libraries %7ld kB PSS | application %7.1f ms %4d libraries (%d of the web engine) "
                    "%7ld kB PSS\n",
                    bareRun->startMs, bareRun->libraries, bareRun->pssKb, appRun->startMs, appRun->libraries,
                    appRun->webEngineLibraries, appRun->pssKb);
    }
    // Only a signed-in start asks for the server's configuration: proof that the main
    // window, not the login, was measured.
    if (signedIn && fixture->api().requestsFor("base/config/bizall").size() <= configRequestsBefore) {
        state.SkipWithError("the application did not find the signed-in user (is a secret store running?)");
        return;
    }
    auto pick = [](const std::vector<Launch>& runs, auto field) {
        std::vector<double> values;
        for (const Launch& run : runs)
            values.push_back(double(run.*field));
        return median(values);
    };
    const double bareMs = pick(bareRuns, &Launch::startMs);
    const double appMs = pick(appRuns, &Launch::startMs);
    state.counters["bare_ms"] = bareMs;
    state.counters["app_ms"] = appMs;
    state.counters["ratio"] = bareMs > 0 ? appMs / bareMs : 0;
    state.counters["bare_libs"] = pick(bareRuns, &Launch::libraries);
    state.counters["app_libs"] = pick(appRuns, &Launch::libraries);
    state.counters["bare_pss_kb"] = pick(bareRuns, &Launch::pssKb);
    state.counters["app_pss_kb"] = pick(appRuns, &Launch::pssKb);
    state.counters["app_webengine_libs"] = pick(appRuns, &Launch::webEngineLibraries);
}

} // namespace

BENCHMARK(BM_AppStart)->Arg(0)->Arg(1)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
