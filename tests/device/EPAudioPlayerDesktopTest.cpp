/*
 * Tests the record player on a desktop sound server and its media-key control over a session bus
 * by checking what the player reports. The first test plays two generated tone files on the
 * server's default output and checks the states and times the delegate receives. The bus tests
 * start a private dbus-daemon once per process. They then drive the player from outside with
 * dbus-send and dbus-monitor child processes, which runTool runs while Qt events keep flowing so
 * the player's bus service can answer them. The FakePlaybackRig supplies the playback clock, so
 * positions follow exactly from rig.advance.
 */
#include "device/FakePlaybackRig.h"
#include "device/audio/EPAudioPlayer.h"
#include "device/audio/PulseAudioSession.h"
#include "device/audio/mpris/EPAudioPlayerRemote.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string toneFile(const std::string& folder, const std::string& name, double seconds)
{
    // The buffer holds 16-bit mono samples, two bytes each: 0.8 s gives 0.8 × kSampleRate samples
    // and twice that many bytes.
    std::vector<uint8_t> pcm(static_cast<size_t>(seconds * EPAudioPlayer::kSampleRate) * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        // A 440 Hz sine at amplitude 6000 stays well inside the int16 range, so no sample clips.
        const auto sample = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * double(i) / EPAudioPlayer::kSampleRate));
        std::memcpy(&pcm[2 * i], &sample, 2);
    }
    const std::string path = folder + "/" + name;
    EPWAVEHelper::writeWaveHeaderData(path, pcm);
    return path;
}

// Keeps every reported time and state in the order the player delivers them; the second time
// argument is ignored.
struct Recorder : EPAudioPlayerDelegate {
    void audioPlayerOnCurrentTime(float time, float) override { times.push_back(time); }
    void audioPlayerOnState(uint64_t state) override { states.push_back(state); }
    std::vector<float> times;
    std::vector<uint64_t> states;
};

// An exitCode of -1 means the program never started, timed out or did not exit normally.
struct ToolRun {
    int exitCode = -1;
    std::string output;
};

// Runs a helper program while the event loop goes on, so that it can talk to us.
ToolRun runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Merging stderr into stdout lets one readAll capture error text such as a missing destination
    // along with replies.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that fails to start yields the default ToolRun, exit code -1 and empty output.
    if (!process.waitForStarted(testsupport::scaledMs(5000)))
        return {};
    // Events must keep running here, because the player's bus service runs on this thread and a
    // blocking wait would leave dbus-send without an answer.
    testsupport::processEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 10s);
    ToolRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAll().toStdString();
    return run;
}

// The record goes to the sound server's default output, a null sink under the test
// services; its end and its progress come from what the server took.
TEST(RecordPlayerOnSoundServer, PlaysARecordToTheEndOnTheDefaultOutput)
{
    // The test is skipped unless the server reports a default output sink.
    if (PulseAudioSession::shared().snapshot().defaultSink.empty())
        GTEST_SKIP() << "no sound server with an output";
    testsupport::TemporaryDirectory folder;
    auto recorder = std::make_shared<Recorder>();
    // The files differ in length (0.8 s and 0.6 s), so the end and the last reported time come
    // from the longer one.
    EPAudioPlayer player(toneFile(folder.path(), "mic.wav", 0.8), toneFile(folder.path(), "far.wav", 0.6));
    player.setDelegate(recorder);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.isLoaded(); }));
    player.play();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == 1; }));
    // The stream check runs only when pactl ran and exited 0, so a machine without pactl still
    // passes the test.
    const ToolRun streams = runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                                          QStringLiteral("sink-inputs")});
    if (streams.exitCode == 0) {
        EXPECT_FALSE(streams.output.empty()) << "the server has our stream";
    }

    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == 2; }, 5s));
    // Exactly two state changes are expected: 1 on play and 2 at the end, with nothing repeated in
    // between.
    EXPECT_EQ(recorder->states, (std::vector<uint64_t>{1, 2}));
    ASSERT_GE(recorder->times.size(), 3u);
    // The last reported time must be 0.8 s within 0.01, the length of the longer file.
    EXPECT_NEAR(recorder->times.back(), 0.8, 0.01) << "the longer file was played out";
    EXPECT_TRUE(std::is_sorted(recorder->times.begin(), recorder->times.end()));
    // After the end, the position must return to 0 within 2 s while the player stays loaded.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.curTime() == 0.0; }, 2s));
    player.stop();
}

// A session bus of our own for this process, so that no desktop's media keys reach
// the test's players and no test player shows up on a desktop.
std::optional<std::string> privateSessionBus()
{
    // The static lambda runs once per process, so every fixture shares one daemon and later calls
    // return the cached address or nullopt.
    static std::optional<std::string> address = [] () -> std::optional<std::string> {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return std::nullopt;
        // The desktop's session configuration would start its portals and keyrings on
        // demand, and they outlive the bus: this one starts nothing.
        static QTemporaryDir folder;
        const QString config = folder.isValid() ? testsupport::PrivateSessionBus::writeConfig(folder.path()) : QString();
        if (config.isEmpty())
            return std::nullopt;
        QProcess daemon;
        // With --fork the launched process exits once the daemon is detached, so waitForFinished
        // returns. Both print options write to stdout, the address line first and the pid line
        // second.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--fork"),
                                                     QStringLiteral("--print-address=1"),
                                                     QStringLiteral("--print-pid=1")});
        if (!daemon.waitForFinished(testsupport::scaledMs(5000)) || daemon.exitCode() != 0)
            return std::nullopt;
        const QStringList lines = QString::fromUtf8(daemon.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // Fewer than two lines means the address or the pid is missing, so no bus is used.
        if (lines.size() < 2)
            return std::nullopt;
        // The pid is static so the capture-less lambda passed to atexit can reach it.
        static pid_t pid = static_cast<pid_t>(lines[1].trimmed().toLongLong());
        std::atexit([] { ::kill(pid, SIGTERM); });
        // Setting the variable before any bus connection points the player and every child
        // dbus-send or dbus-monitor at this bus, since QProcess children inherit the environment.
        setenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed().toUtf8().constData(), 1);
        return lines[0].trimmed().toStdString();
    }();
    return address;
}

class RecordPlayerMediaKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both the private bus and dbus-send must be available, or each test in the fixture is
        // skipped.
        if (!privateSessionBus() || QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty())
            GTEST_SKIP() << "dbus-daemon and dbus-send are needed";
    }

    ToolRun call(const QString& method, const QStringList& arguments = {})
    {
        // Extra arguments are appended after the method name, in dbus-send's typed form such as
        // int64:1000000.
        return runTool(QStringLiteral("dbus-send"),
                       QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                   QStringLiteral("--dest=") + EPAudioPlayerRemote::serviceName(),
                                   QStringLiteral("/org/mpris/MediaPlayer2"),
                                   QStringLiteral("org.mpris.MediaPlayer2.Player.") + method}
                           + arguments);
    }

    // The value must already be a typed dbus-send argument, for example variant:double:1.5.
    ToolRun setProperty(const QString& name, const QString& value)
    {
        return runTool(QStringLiteral("dbus-send"),
                       {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                        QStringLiteral("--dest=") + EPAudioPlayerRemote::serviceName(),
                        QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                        QStringLiteral("string:org.mpris.MediaPlayer2.Player"), QStringLiteral("string:") + name,
                        value});
    }

    // The position the bus gives, in microseconds.
    long long busPosition()
    {
        const std::string output = property(QStringLiteral("Position")).output;
        const size_t at = output.find("int64 ");
        // The number after the first "int64 " is parsed, so a reply containing "int64 500000"
        // gives 500000. A reply without it, for example an error, gives -1.
        return at == std::string::npos ? -1 : std::stoll(output.substr(at + 6));
    }

    ToolRun property(const QString& name)
    {
        return runTool(QStringLiteral("dbus-send"),
                       {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                        QStringLiteral("--dest=") + EPAudioPlayerRemote::serviceName(),
                        QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                        QStringLiteral("string:org.mpris.MediaPlayer2.Player"), QStringLiteral("string:") + name});
    }

    bool nameOnBus()
    {
        // The bus daemon itself is asked whether anyone owns the player's service name.
        const ToolRun run = runTool(QStringLiteral("dbus-send"),
                                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                 QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                 QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                                 QStringLiteral("string:") + EPAudioPlayerRemote::serviceName()});
        return run.output.find("boolean true") != std::string::npos;
    }

    testsupport::TemporaryDirectory m_folder;
    // rig.advance takes milliseconds of playback: advance(500) makes the bus report position
    // 500000 µs.
    FakePlaybackRig rig;
};

TEST_F(RecordPlayerMediaKeys, PlayAndPauseFromTheBusOnlyWhileEnabled)
{
    EPAudioPlayer player(toneFile(m_folder.path(), "mic.wav", 3), toneFile(m_folder.path(), "far.wav", 3), rig.backend());
    player.setTitle("05月06日 10时20分");
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.isLoaded(); }));
    EXPECT_FALSE(nameOnBus()) << "not on the bus before it is enabled";
    // With no owner of the name, dbus-send fails, so the exit code is nonzero and the player stays
    // in state 0.
    EXPECT_NE(call(QStringLiteral("Play")).exitCode, 0);
    EXPECT_EQ(player.state(), 0u);

    player.setCanReceiveRemoteControls(true);
    EXPECT_TRUE(nameOnBus());
    EXPECT_EQ(call(QStringLiteral("Play")).exitCode, 0);
    EXPECT_EQ(player.state(), 1u);
    rig.advance(500);
    EXPECT_NE(property(QStringLiteral("PlaybackStatus")).output.find("\"Playing\""), std::string::npos);
    EXPECT_NE(property(QStringLiteral("Position")).output.find("int64 500000"), std::string::npos);
    EXPECT_NE(property(QStringLiteral("Metadata")).output.find("05月06日 10时20分"), std::string::npos);

    EXPECT_EQ(call(QStringLiteral("Pause")).exitCode, 0);
    EXPECT_EQ(player.state(), 2u);
    EXPECT_EQ(call(QStringLiteral("PlayPause")).exitCode, 0);
    EXPECT_EQ(player.state(), 1u);
    // Stop from the bus leaves the player paused in state 2 at time 0 rather than unloading it.
    EXPECT_EQ(call(QStringLiteral("Stop")).exitCode, 0);
    EXPECT_EQ(player.state(), 2u);
    EXPECT_EQ(player.curTime(), 0.0) << "stopped from outside: paused at the start, still playable";
    EXPECT_NE(property(QStringLiteral("PlaybackStatus")).output.find("\"Paused\""), std::string::npos);

    player.setCanReceiveRemoteControls(false);
    EXPECT_FALSE(nameOnBus()) << "the name is gone once disabled";
    EXPECT_NE(call(QStringLiteral("Play")).exitCode, 0);
    EXPECT_EQ(player.state(), 2u);

    player.setCanReceiveRemoteControls(true);
    EXPECT_TRUE(nameOnBus()) << "and back when enabled again";
    // A local stop removes the name even though remote controls are still enabled.
    player.stop();
    EXPECT_FALSE(nameOnBus()) << "a stopped player leaves the bus";
}

TEST_F(RecordPlayerMediaKeys, SeekPositionAndRateFromTheBusAgreeWithThePlayer)
{
    EPAudioPlayer player(toneFile(m_folder.path(), "mic.wav", 3), toneFile(m_folder.path(), "far.wav", 4), rig.backend());
    player.setCanReceiveRemoteControls(true);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.isLoaded(); }));
    EXPECT_NE(property(QStringLiteral("CanSeek")).output.find("boolean true"), std::string::npos);

    // Seeked goes out on the bus; a monitor of our private bus keeps what it saw.
    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--session"),
                   QStringLiteral("type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked'")});
    ASSERT_TRUE(monitor.waitForStarted(testsupport::scaledMs(5000)));
    // The 300 ms pause gives the monitor time to register its match before the first seek can emit
    // Seeked.
    testsupport::processEventsUntil([] { return false; }, 300ms);
    std::string seen;
    // Output is accumulated into seen across calls, so a value matched once stays found for later
    // cases.
    auto seekedTo = [&](long long microseconds) {
        const std::string wanted = "int64 " + std::to_string(microseconds);
        return testsupport::processEventsUntil([&] {
            seen += monitor.readAllStandardOutput().toStdString();
            return seen.find(wanted) != std::string::npos;
        });
    };

    EXPECT_EQ(call(QStringLiteral("Play")).exitCode, 0);
    rig.advance(500);
    EXPECT_EQ(busPosition(), 500000);

    struct Case {
        const char* name;
        QString method;
        QStringList arguments;
        double expected; // seconds
        bool seeks;
    };
    // Traced from 0.5 s after advance(500): +1 s gives 1.5, −0.25 s gives 1.25, −9 s clamps to 0,
    // and SetPosition gives 2.25. A foreign track path or 3.5 s leaves 2.25 in place.
    const std::vector<Case> cases = {
        {"seek forward", QStringLiteral("Seek"), {QStringLiteral("int64:1000000")}, 1.5, true},
        {"seek back", QStringLiteral("Seek"), {QStringLiteral("int64:-250000")}, 1.25, true},
        {"seek before the start: the start", QStringLiteral("Seek"), {QStringLiteral("int64:-9000000")}, 0.0, true},
        {"set position", QStringLiteral("SetPosition"),
         {QStringLiteral("objpath:/org/sonquill/kit/record"), QStringLiteral("int64:2250000")}, 2.25, true},
        {"set position of another track: ignored", QStringLiteral("SetPosition"),
         {QStringLiteral("objpath:/org/sonquill/kit/other"), QStringLiteral("int64:100000")}, 2.25, false},
        {"set position past the end: ignored", QStringLiteral("SetPosition"),
         {QStringLiteral("objpath:/org/sonquill/kit/record"), QStringLiteral("int64:3500000")}, 2.25, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(c.method, c.arguments).exitCode, 0);
        EXPECT_NEAR(player.heardTime(), c.expected, 0.001);
        EXPECT_EQ(busPosition(), std::llround(c.expected * 1e6)) << "the bus and the player agree";
        EXPECT_EQ(player.state(), 1u) << "a seek keeps it playing";
        // Ignored cases emit no Seeked; they cannot be checked through seen anyway, because it
        // already holds "int64 2250000" from the case before.
        if (c.seeks) {
            EXPECT_TRUE(seekedTo(std::llround(c.expected * 1e6))) << seen;
        }
    }

    EXPECT_EQ(setProperty(QStringLiteral("Rate"), QStringLiteral("variant:double:1.5")).exitCode, 0);
    EXPECT_FLOAT_EQ(player.rate(), 1.5f);
    EXPECT_NE(property(QStringLiteral("Rate")).output.find("double 1.5"), std::string::npos);
    rig.advance(400);
    // 400 ms at rate 1.5 plays 0.6 s of the record, so the position moves from 2.25 to 2.85.
    EXPECT_NEAR(player.heardTime(), 2.25 + 0.6, 0.03) << "half as fast again";
    EXPECT_NEAR(busPosition() / 1e6, player.heardTime(), 1e-6);
    EXPECT_EQ(setProperty(QStringLiteral("Rate"), QStringLiteral("variant:double:9.0")).exitCode, 0);
    // A requested rate of 9.0 is clamped to kMaximumRate rather than rejected, and the call still
    // succeeds.
    EXPECT_FLOAT_EQ(player.rate(), EPAudioPlayer::kMaximumRate) << "held to what is offered";
    EXPECT_EQ(setProperty(QStringLiteral("Rate"), QStringLiteral("variant:double:0.0")).exitCode, 0);
    EXPECT_EQ(player.state(), 2u) << "rate 0 pauses";

    // Remote controls are disabled before the monitor is stopped, so the name leaves the private
    // bus before the test ends.
    player.setCanReceiveRemoteControls(false);
    monitor.terminate();
    monitor.waitForFinished(testsupport::scaledMs(5000));
}

} // namespace
