/*
 * Drives EPAudioRecEngine against a local FakeSpeechServer (and a HostileSpeechServer for size
 * limits), turning the Qt event loop with processEventsUntil and then reading what the server
 * logged for each connection. The fixture points the client at the fake server through environment
 * variables and attaches a RecordingDelegate that keeps every callback. It also captures the
 * client's log lines through LogHelper's test observer so tests can count them. Audio is put from
 * DispatchQueue threads as the recording engines put it. Each frame carries a loudness class that
 * the server records, so frameClasses lets a test compare order and completeness.
 */
#include "speech/EPAudioRecEngine.h"
#include "foundation/log/LogHelper.h"

#include "ScopedEnvironment.h"
#include "base/DispatchQueue.h"
#include "base/EventLoopThread.h"
#include "fakes/FakeSpeechServer.h"
#include "fakes/HostileSpeechServer.h"
#include "speech/SpeechLimits.h"
#include "support/TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using testsupport::processEventsUntil;
using Script = FakeSpeechServer::Script;
using namespace std::chrono_literals;

namespace {

// The server checks each connection's signature against these same keys, which is what
// log.signatureValid reports.
const FakeSpeechServer::Credentials kCredentials {"ab12cd", "AKID012345", "0123456789abcdefghijABCDEFGHIJ01"};

// Keeps every callback in vectors that the tests read after waiting; audioOffset and
// sessionWorking are the answers the client asks its owner for.
class RecordingDelegate : public EPAudioRecEngineDelegate {
public:
    // One entry per recEngineDidClosedWithCode; an empty closes vector is how tests see that the
    // owner was never told of a failure.
    struct Close {
        int64_t code;
        std::string reason;
        bool wasClean;
    };

    void recEngineDidReceiveResult(EPAudioRecEngine&, const EPRecResultModel& result) override
    {
        results.push_back(result);
    }
    void recEngineDidClosedWithCode(EPAudioRecEngine&, int64_t code, const std::string& reason, bool wasClean) override
    {
        closes.push_back({code, reason, wasClean});
    }
    void recEngineDidReceiveSessionId(EPAudioRecEngine&, const std::string& sessionId, const std::string&) override
    {
        sessionIds.push_back(sessionId);
    }
    // The client takes this when a session opens: with 1000 here, audioTimeOffset() is 1000 and
    // result times start from 1000 ms.
    std::optional<uint64_t> getCurAudioOffset() override { return audioOffset; }
    // Set to false, the client stops retrying after a drop instead of reconnecting (see
    // NoReconnectionOnceTheOwnersSessionIsOver).
    bool isOnSessionWorking() override { return sessionWorking; }
    void recEngineDidReceiveTranslateErrorCode(EPAudioRecEngine&, const std::string& code) override
    {
        translateErrors.push_back(code);
    }

    // The final text so far, in order.
    std::string finalText() const
    {
        // Partial results are skipped; a final piece's prefixPunctuation, when present, goes
        // before its content, so punctuation given that way lands between segments.
        std::string text;
        for (const auto& piece : results)
            if (piece.isFinish)
                text += piece.prefixPunctuation.value_or("") + piece.content;
        return text;
    }

    std::vector<EPRecResultModel> results;
    std::vector<Close> closes;
    std::vector<std::string> sessionIds;
    std::vector<std::string> translateErrors;
    uint64_t audioOffset = 0;
    bool sessionWorking = true;
};

class EPAudioRecEngineTest : public ::testing::Test {
protected:
    // The server must listen before url() is read, and the environment must be set before start(),
    // which reads host and keys then (an empty secret makes start fail).
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        env.set("SONQUILL_SPEECH_HOST", server.url());
        env.set("SONQUILL_SPEECH_APP_ID", kCredentials.appId);
        env.set("SONQUILL_SPEECH_ACCESS_KEY", kCredentials.accessKeyId);
        env.set("SONQUILL_SPEECH_SECRET_KEY", kCredentials.accessKeySecret);
        engine.setDelegate(delegate);
        // 1.5 s instead of the real watchdog time keeps failure tests short; only the give-up test
        // restores kConnectTimeout.
        engine.setConnectTimeoutForTesting(1500ms);
        // Lines can be logged from the socket thread as well as the main one, so they are stored
        // under logMutex, which logCount also takes.
        LogHelper::setObserverForTesting([this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logLines.push_back(line);
        });
    }
    // Removes the observer so nothing later calls into this fixture's captured this after it is
    // gone.
    void TearDown() override { LogHelper::setObserverForTesting(nullptr); }

    // Puts the frames from an audio-provider queue, as the recording engines do.
    void feed(EPAudioRecEngine& target, const std::vector<int>& classes)
    {
        // sync blocks until every frame has been put, so a count checked right after feed already
        // sees all of them.
        provider.sync([&] {
            for (const int loudness : classes)
                target.putRecordData(FakeSpeechServer::frameOfClass(loudness));
        });
    }
    static std::vector<int> classes(std::initializer_list<std::pair<int, int>> runs)
    {
        // Expands runs of (class, count): {{1, 5}, {2, 5}} gives five 1s then five 2s, ten
        // entries.
        std::vector<int> out;
        for (const auto& [loudness, count] : runs)
            out.insert(out.end(), static_cast<size_t>(count), loudness);
        return out;
    }
    bool waitForFrames(size_t connection, size_t frames, std::chrono::milliseconds timeout = 5s)
    {
        // The count check comes first so that connections()[connection] is only indexed once that
        // connection exists.
        return processEventsUntil(
            [&] { return server.connectionCount() > connection && server.connections()[connection].frames >= frames; },
            timeout);
    }
    bool waitUntilOpen() { return processEventsUntil([&] { return engine.isDidOpen(); }); }
    // Counts lines that contain the needle, not occurrences: a line holding it twice counts once.
    size_t logCount(const std::string& needle)
    {
        std::lock_guard lock(logMutex);
        size_t count = 0;
        for (const auto& line : logLines)
            count += line.find(needle) != std::string::npos ? 1 : 0;
        return count;
    }

    ScopedEnvironment env;
    FakeSpeechServer server {kCredentials};
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    // Built without a thread, so it uses the shared socket thread that default-built clients have
    // in common.
    EPAudioRecEngine engine;
    base::DispatchQueue provider {"VskKit.audioWoringQueue.call"};
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

TEST_F(EPAudioRecEngineTest, StreamsWholeFramesInOrderAfterStartedAndEndsCleanly)
{
    Script script;
    // The service confirms the session 200 ms after the connection, so frames fed before then
    // reach a client that is connecting but not open.
    script.start = Script::Start::Delayed;
    script.startedDelayMs = 200;
    script.codeInStarted = true; // a "started" that carries a code still counts as started
    server.setDefaultScript(script);
    delegate->audioOffset = 1000;

    ASSERT_TRUE(engine.startWithLang("cn", "finance"));
    ASSERT_TRUE(processEventsUntil([&] { return server.connectionCount() == 1; }));
    feed(engine, {1, 1, 1});
    // Each of the three early frames is dropped and logged once; framesBeforeStarted being 0 below
    // confirms none went out.
    EXPECT_EQ(logCount("转写 引擎未开启 不传输音频数据"), 3u);

    ASSERT_TRUE(waitUntilOpen());
    EXPECT_TRUE(engine.engineWorking());
    EXPECT_EQ(engine.audioTimeOffset(), 1000u);
    EXPECT_EQ(delegate->sessionIds, std::vector<std::string> {"session-0"});
    // Three words of five frames each, then three more for a second segment.
    const auto sent = classes({{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}});
    feed(engine, sent);
    ASSERT_TRUE(waitForFrames(0, sent.size()));
    ASSERT_TRUE(processEventsUntil([&] { return delegate->finalText() == "一二三。四五六"; })) << delegate->finalText();

    engine.stop();
    // stop() changes the state at once, before the server has seen the end frame.
    EXPECT_TRUE(engine.isOnStoping());
    EXPECT_FALSE(engine.isDidOpen());
    ASSERT_TRUE(processEventsUntil([&] { return server.connections()[0].disconnected; }));

    const auto& log = server.connections()[0];
    EXPECT_TRUE(log.problems.empty()) << log.problems.front();
    EXPECT_TRUE(log.signatureValid);
    EXPECT_EQ(log.query.at("lang"), "cn");
    EXPECT_EQ(log.query.at("pd"), "finance");
    EXPECT_EQ(log.framesBeforeStarted, 0u);
    EXPECT_EQ(log.frameClasses, sent);
    // The end frame is the only text message the client sent on this connection.
    EXPECT_EQ(log.textsReceived, std::vector<std::string> {"{\"end\": true}"});
    // A stop the owner asked for is not reported as a close.
    EXPECT_TRUE(delegate->closes.empty());

    // Times are on the recording's clock: 40 ms per frame from the start of the session.
    const auto& first = delegate->results.front();
    EXPECT_EQ(first.bg, 1000);
    EXPECT_EQ(first.ed, 1000 + 5 * 40);
    const auto lastFinal = std::find_if(delegate->results.rbegin(), delegate->results.rend(),
                                        [](const EPRecResultModel& piece) { return piece.isFinish; });
    EXPECT_EQ(lastFinal->bg, 1000 + 15 * 40);
    EXPECT_EQ(lastFinal->ed, 1000 + 30 * 40);
}

TEST_F(EPAudioRecEngineTest, StopSendsFramesStillQueuedBeforeTheEndFrame)
{
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waitUntilOpen());
    const auto sent = classes({{7, 12}});
    // Put from the main thread and stopped at once: all twelve frames must still reach the server
    // ahead of the end frame.
    for (const int loudness : sent)
        engine.putRecordData(FakeSpeechServer::frameOfClass(loudness));
    engine.stop();
    ASSERT_TRUE(processEventsUntil([&] { return server.connections()[0].disconnected; }));
    const auto& log = server.connections()[0];
    EXPECT_TRUE(log.problems.empty()) << log.problems.front();
    EXPECT_EQ(log.frames, sent.size());
    EXPECT_TRUE(log.endReceived);
    // Audio after the stop is dropped.
    feed(engine, {1});
    // The logs so far hold no such line, since the client was open before, so exactly one means
    // the one frame after the stop was dropped.
    EXPECT_EQ(logCount("转写 引擎未开启 不传输音频数据"), 1u);
}

// Audio goes from the provider's queue to the socket on the socket thread: it is
// written out while the main thread runs no events at all, and arrives whole and in order.
TEST_F(EPAudioRecEngineTest, AudioIsWrittenWhileTheMainThreadIsBusy)
{
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waitUntilOpen());
    EXPECT_NE(engine.socketThread(), QThread::currentThread());
    std::mutex writtenMutex;
    std::condition_variable writtenChanged;
    int64_t written = 0;
    // Called on the socket thread, so the running total is kept under writtenMutex and signalled
    // to the waiting main thread.
    engine.setBytesWrittenObserverForTesting([&](int64_t bytes) {
        std::lock_guard lock(writtenMutex);
        written += bytes;
        writtenChanged.notify_all();
    });
    const auto sent = classes({{3, 6}, {5, 6}});
    provider.async([&] {
        for (const int loudness : sent)
            engine.putRecordData(FakeSpeechServer::frameOfClass(loudness));
    });
    {
        // The main thread only waits here: a frame that needed it would never be written.
        std::unique_lock lock(writtenMutex);
        EXPECT_TRUE(writtenChanged.wait_for(lock, testsupport::scaled(10s), [&] {
            // Twelve frames of kFrameBytes each must be written; no Qt events run while waiting,
            // so only the socket thread can make this true.
            return written >= int64_t(sent.size() * FakeSpeechServer::kFrameBytes);
        })) << written;
    }
    // Detached before the locals it captures go out of scope.
    engine.setBytesWrittenObserverForTesting({});
    ASSERT_TRUE(waitForFrames(0, sent.size()));
    EXPECT_EQ(server.connections()[0].frameClasses, sent);
}

// A call's two channels as the call engine runs them: the provider's queue and both
// clients' sockets on one thread. Audio put there goes out in the wake-up that put it:
// the socket thread is never woken to take it, and each channel arrives whole and in
// order, the frames put before a stop ahead of the end frame.
TEST_F(EPAudioRecEngineTest, AudioPutOnTheSocketThreadGoesOutWithoutWakingIt)
{
    // One event-loop thread carries both clients' sockets and the provider queue, as a call does.
    const auto thread = base::EventLoopThread::create("VskKit.audioWoringQueue.call");
    EPAudioRecEngine speaker(thread);
    EPAudioRecEngine mic(thread);
    base::DispatchQueue callProvider("VskKit.audioWoringQueue.call", thread);
    auto micDelegate = std::make_shared<RecordingDelegate>();
    speaker.setDelegate(delegate);
    mic.setDelegate(micDelegate);
    EXPECT_EQ(speaker.socketThread(), thread->thread());
    EXPECT_EQ(mic.socketThread(), thread->thread());
    ASSERT_TRUE(speaker.start());
    ASSERT_TRUE(processEventsUntil([&] { return speaker.isDidOpen(); }));
    // The mic starts after the speaker is open, so the speaker is server connection 0 and the mic
    // connection 1.
    ASSERT_TRUE(mic.start());
    ASSERT_TRUE(processEventsUntil([&] { return mic.isDidOpen(); }));

    // Wake-up counts taken after both are open; any change after feeding would mean a frame needed
    // the socket thread woken.
    const uint64_t speakerWakeUps = speaker.socketWakeUpsForTesting();
    const uint64_t micWakeUps = mic.socketWakeUpsForTesting();
    const auto speakerSent = classes({{8, 10}, {3, 10}});
    const auto micSent = classes({{2, 10}, {5, 10}});
    // Bursts of five chunks a channel, interleaved as the provider decodes them.
    for (size_t burst = 0; burst < 4; ++burst)
        callProvider.async([&, burst] {
            for (size_t i = burst * 5; i < burst * 5 + 5; ++i) {
                speaker.putRecordData(FakeSpeechServer::frameOfClass(speakerSent[i]));
                mic.putRecordData(FakeSpeechServer::frameOfClass(micSent[i]));
            }
        });
    ASSERT_TRUE(waitForFrames(0, speakerSent.size()));
    ASSERT_TRUE(waitForFrames(1, micSent.size()));
    EXPECT_EQ(speaker.socketWakeUpsForTesting(), speakerWakeUps);
    EXPECT_EQ(mic.socketWakeUpsForTesting(), micWakeUps);

    const auto lastBurst = classes({{6, 7}});
    // sync makes the seven-frame last burst fully put before stop, so each channel's expected log
    // is its twenty frames then seven 6s, then the end frame.
    callProvider.sync([&] {
        for (const int loudness : lastBurst) {
            speaker.putRecordData(FakeSpeechServer::frameOfClass(loudness));
            mic.putRecordData(FakeSpeechServer::frameOfClass(loudness));
        }
    });
    speaker.stop();
    mic.stop();
    ASSERT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 0; }));
    for (const auto& [index, sent] : {std::pair {size_t(0), speakerSent}, std::pair {size_t(1), micSent}}) {
        const auto& log = server.connections()[index];
        auto expected = sent;
        expected.insert(expected.end(), lastBurst.begin(), lastBurst.end());
        EXPECT_EQ(log.frameClasses, expected) << index;
        EXPECT_TRUE(log.endReceived) << index;
        EXPECT_TRUE(log.problems.empty()) << log.problems.front();
    }
    EXPECT_TRUE(delegate->closes.empty());
    EXPECT_TRUE(micDelegate->closes.empty());
}

// Put on the socket thread, as in a call, audio keeps flowing across a dropped
// connection: the new connection carries none of it before its session is confirmed,
// and none put for the dropped one.
TEST_F(EPAudioRecEngineTest, OnTheSocketThreadAReconnectionCarriesOnlyItsOwnAudio)
{
    Script dropping;
    // Only the first connection drops, after four frames; the reconnection uses the default
    // script.
    dropping.dropAfterFrames = 4;
    server.setScriptForConnection(0, dropping);
    const auto thread = base::EventLoopThread::create("VskKit.audioWoringQueue.call");
    EPAudioRecEngine client(thread);
    client.setDelegate(delegate);
    std::atomic<bool> pumping = true;
    std::atomic<bool> pumpStopped = false;
    std::function<void()> pump;
    // Destroyed first: its queued work runs while the client and the pump are alive.
    base::DispatchQueue callProvider("VskKit.audioWoringQueue.call", thread);
    // Reschedules itself every 5 ms on the call thread while pumping is set; pumpStopped marks the
    // last run, after which nothing more is queued.
    pump = [&] {
        client.putRecordData(FakeSpeechServer::frameOfClass(2));
        if (pumping)
            callProvider.asyncAfter(5ms, pump);
        else
            pumpStopped = true;
    };
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(processEventsUntil([&] { return client.isDidOpen(); }));
    callProvider.async(pump);
    // Ten frames on connection 1 means the reconnection was confirmed and audio flowed again.
    const bool reconnected = waitForFrames(1, 10, 10s);
    pumping = false;
    // Waits for the pump's last run so no queued call touches the client after this point.
    ASSERT_TRUE(processEventsUntil([&] { return pumpStopped.load(); }));
    ASSERT_TRUE(reconnected);

    client.stop();
    ASSERT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 0; }));
    ASSERT_EQ(server.connectionCount(), 2u);
    for (const auto& log : server.connections()) {
        EXPECT_EQ(log.framesBeforeStarted, 0u) << log.index;
        EXPECT_TRUE(log.problems.empty()) << log.problems.front();
    }
    // Exactly four: frames put while the first connection was dropped were not replayed onto the
    // second.
    EXPECT_EQ(server.connections()[0].frames, 4u);
    EXPECT_TRUE(server.connections()[1].endReceived);
    EXPECT_TRUE(delegate->closes.empty());
}

// A client that goes away while its socket thread still has frames to send, an end frame
// to write or a close to finish: nothing is left running, nothing reports into the client
// that is gone, and its connections close.
TEST_F(EPAudioRecEngineTest, ClientDestroyedWithWorkOnItsSocketThread)
{
    // Each pass uses a fresh client but the fixture's delegate, so the closes check after the loop
    // covers both passes.
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped, then destroyed" : "destroyed while open");
        auto client = std::make_unique<EPAudioRecEngine>();
        client->setDelegate(delegate);
        ASSERT_TRUE(client->start());
        ASSERT_TRUE(processEventsUntil([&] { return client->isDidOpen(); }));
        // Fifty frames queued just before destruction leave the socket thread with writes pending.
        provider.sync([&] {
            for (int i = 0; i < 50; ++i)
                client->putRecordData(FakeSpeechServer::frameOfClass(4));
        });
        if (stopFirst)
            client->stop();
        client.reset();
        // The server seeing every connection closed shows the socket was closed even when the
        // client was only destroyed.
        EXPECT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 0; }));
    }
    EXPECT_TRUE(delegate->closes.empty());
}

// The clients' sockets share one thread: a client that goes away mid-stream takes only its
// own frames and connection with it; the other's audio keeps flowing, whole and in order.
TEST_F(EPAudioRecEngineTest, ClientGoingAwayLeavesTheOtherStreamingOnTheSharedThread)
{
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waitUntilOpen());
    auto other = std::make_unique<EPAudioRecEngine>();
    auto otherDelegate = std::make_shared<RecordingDelegate>();
    other->setDelegate(otherDelegate);
    ASSERT_TRUE(other->start());
    ASSERT_TRUE(processEventsUntil([&] { return other->isDidOpen(); }));
    EXPECT_EQ(other->socketThread(), engine.socketThread());

    const auto sent = classes({{2, 10}, {6, 10}, {3, 10}});
    base::DispatchQueue otherProvider("VskKit.audioWoringQueue.other");
    // The first ten frames go asynchronously, so they can still be in flight while the other
    // client is destroyed.
    provider.async([&] {
        for (size_t i = 0; i < 10; ++i)
            engine.putRecordData(FakeSpeechServer::frameOfClass(sent[i]));
    });
    otherProvider.sync([&] {
        for (int i = 0; i < 50; ++i)
            other->putRecordData(FakeSpeechServer::frameOfClass(4));
    });
    other.reset();
    // The remaining twenty frames; all thirty must arrive in order on connection 0.
    feed(engine, std::vector<int>(sent.begin() + 10, sent.end()));
    ASSERT_TRUE(waitForFrames(0, sent.size()));
    // One open connection left means the destroyed client's connection closed while this one
    // stayed.
    ASSERT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 1; }));
    EXPECT_EQ(server.connections()[0].frameClasses, sent);
    EXPECT_TRUE(server.connections()[0].problems.empty());
    EXPECT_TRUE(otherDelegate->closes.empty());

    engine.stop();
    ASSERT_TRUE(processEventsUntil([&] { return server.connections()[0].disconnected; }));
    EXPECT_TRUE(server.connections()[0].endReceived);
}

TEST_F(EPAudioRecEngineTest, StartTwiceOpensOneConnection)
{
    ASSERT_TRUE(engine.startWithLang("en", "medical"));
    // The second start still returns true but only logs once and opens nothing.
    ASSERT_TRUE(engine.start());
    EXPECT_EQ(logCount("已经在连接中或连上了 不重复连接"), 1u);
    ASSERT_TRUE(waitUntilOpen());
    // Gives a second connection, if one were opened, time to reach the server.
    processEventsUntil([] { return false; }, 200ms);
    ASSERT_EQ(server.connectionCount(), 1u);
    // Domains are only for Chinese.
    EXPECT_EQ(server.connections()[0].query.at("lang"), "en");
    // The "medical" domain is not sent for "en", and domainParam reads back empty.
    EXPECT_EQ(server.connections()[0].query.count("pd"), 0u);
    EXPECT_EQ(engine.domainParam(), "");
}

TEST_F(EPAudioRecEngineTest, EmptyLanguageConnectsAsChinese)
{
    ASSERT_TRUE(engine.startWithLang("", "medical"));
    ASSERT_TRUE(waitUntilOpen());
    EXPECT_EQ(server.connections()[0].query.at("lang"), "cn");
    EXPECT_EQ(engine.languageParam(), "cn");
}

TEST_F(EPAudioRecEngineTest, StartFailsWithoutCredentials)
{
    // An empty secret key is enough for start() to fail before any connection is tried.
    env.set("SONQUILL_SPEECH_SECRET_KEY", "");
    EXPECT_FALSE(engine.start());
    EXPECT_FALSE(engine.isOnConnecting());
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(server.connectionCount(), 0u);
}

// The one real-time run of the connect watchdog: a service that never confirms the session
// gets the first attempt and three reconnections, 3.5 s each, then the owner hears code 0.
TEST_F(EPAudioRecEngineTest, GivesUpAfterThreeReconnectionsWhenTheServiceNeverAnswers)
{
    Script silent;
    // The server never sends "started", so every attempt runs until the watchdog.
    silent.start = Script::Start::Withheld;
    server.setDefaultScript(silent);
    engine.setConnectTimeoutForTesting(EPAudioRecEngine::kConnectTimeout);

    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(processEventsUntil([&] { return !delegate->closes.empty(); }, 40s));
    // Four attempts, each given the full watchdog time; a loaded machine may add to it.
    const auto elapsed = std::chrono::steady_clock::now() - began;
    // Four attempts of 3500 ms make 14000 ms; the lower bound allows 200 ms early, the upper a
    // scaled margin for load.
    EXPECT_GE(elapsed, 4 * 3500ms - 200ms);
    EXPECT_LT(elapsed, 4 * 3500ms + testsupport::scaled(15s));

    // Waits for any extra attempt or second close before counting.
    processEventsUntil([] { return false; }, 300ms);
    ASSERT_EQ(server.connectionCount(), 4u);
    ASSERT_EQ(delegate->closes.size(), 1u);
    EXPECT_EQ(delegate->closes[0].code, 0);
    EXPECT_EQ(delegate->closes[0].reason, "");
    EXPECT_FALSE(delegate->closes[0].wasClean);
    EXPECT_FALSE(engine.engineWorking());
    // The budget ends at zero after the three reconnections.
    EXPECT_EQ(engine.retryCount(), 0u);
    EXPECT_EQ(logCount("重试次数已归零 不再重试"), 1u);
    // Every attempt is signed anew, and abandoned attempts are closed.
    std::set<std::string> uuids;
    for (const auto& log : server.connections()) {
        EXPECT_TRUE(log.signatureValid);
        uuids.insert(log.signedUuid);
    }
    EXPECT_EQ(uuids.size(), 4u);
    EXPECT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 0; }));
}

TEST_F(EPAudioRecEngineTest, ConnectionsThatNeverOpenSpendTheBudgetAndTellTheOwner)
{
    // Nothing listening, and a peer that takes the TCP connection but hangs up before the
    // WebSocket handshake: both are failures, not clean closes.
    QTcpServer hangsUp;
    ASSERT_TRUE(hangsUp.listen(QHostAddress::LocalHost));
    int accepted = 0;
    // Accepts each TCP connection and aborts it at once, before any WebSocket handshake.
    QObject::connect(&hangsUp, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = hangsUp.nextPendingConnection()) {
            ++accepted;
            socket->abort();
            socket->deleteLater();
        }
    });
    // With the fake stopped, its URL refuses connections for the first case.
    server.stopListening();
    const struct {
        const char* name;
        std::string host;
    } cases[] = {
        {"refused", server.url()},
        {"closed before the handshake", "ws://127.0.0.1:" + std::to_string(hangsUp.serverPort())},
    };
    for (const auto& peer : cases) {
        SCOPED_TRACE(peer.name);
        env.set("SONQUILL_SPEECH_HOST", peer.host);
        // The delegate and log are shared by both cases, so each case clears them before counting.
        delegate->closes.clear();
        {
            std::lock_guard lock(logMutex);
            logLines.clear();
        }
        ASSERT_TRUE(engine.start());
        ASSERT_TRUE(processEventsUntil([&] { return !delegate->closes.empty(); }));
        processEventsUntil([] { return false; }, 300ms);
        ASSERT_EQ(delegate->closes.size(), 1u);
        EXPECT_EQ(delegate->closes[0].code, 0);
        EXPECT_FALSE(delegate->closes[0].wasClean);
        EXPECT_EQ(engine.retryCount(), 0u);
        EXPECT_FALSE(engine.isOnConnecting());
        // Four failures are the first attempt and three reconnections; three lines report the
        // remaining budget and one reports it spent.
        EXPECT_EQ(logCount("webSocket FailWithError error"), 4u);
        EXPECT_EQ(logCount("剩余重试次数"), 3u);
        EXPECT_EQ(logCount("重试次数已归零 不再重试"), 1u);
        EXPECT_EQ(logCount("wasClean: 1"), 0u);
    }
    // Only the second case reaches hangsUp: four attempts, four accepted.
    EXPECT_EQ(accepted, 4);
}

TEST_F(EPAudioRecEngineTest, DropFollowedByRefusedReconnectionsSpendsTheBudget)
{
    Script dropping;
    dropping.dropAfterFrames = 2;
    server.setScriptForConnection(0, dropping);
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waitUntilOpen());
    // Listening stops once open, so every reconnection after the drop is refused.
    server.stopListening();
    feed(engine, {1, 1});
    ASSERT_TRUE(processEventsUntil([&] { return !delegate->closes.empty(); }));
    processEventsUntil([] { return false; }, 300ms);
    ASSERT_EQ(delegate->closes.size(), 1u);
    EXPECT_EQ(delegate->closes[0].code, 0);
    EXPECT_EQ(delegate->closes[0].reason, "");
    EXPECT_FALSE(engine.engineWorking());
    EXPECT_EQ(logCount("剩余重试次数"), 3u);
    EXPECT_EQ(logCount("重试次数已归零 不再重试"), 1u);
    // The refused attempts never reach the fake server, which counts only the first connection.
    EXPECT_EQ(server.connectionCount(), 1u);

    // The service comes back: the next recording starts afresh.
    ASSERT_TRUE(server.listen(server.port()));
    ASSERT_TRUE(engine.start());
    EXPECT_TRUE(waitUntilOpen());
    // A new recording starts with the full budget of three again.
    EXPECT_EQ(engine.retryCount(), 3u);
}

TEST_F(EPAudioRecEngineTest, DropAfterStartedReconnectsWithAFullBudget)
{
    // Four sessions in a row are dropped after some audio; each "started" refills the budget,
    // so the fifth still connects.
    Script dropping;
    dropping.dropAfterFrames = 4;
    for (size_t i = 0; i < 4; ++i)
        server.setScriptForConnection(i, dropping);
    ASSERT_TRUE(engine.start());

    QTimer pump;
    // Feeds a frame every 5 ms from the main thread across all five sessions.
    QObject::connect(&pump, &QTimer::timeout, [&] { engine.putRecordData(FakeSpeechServer::frameOfClass(2)); });
    pump.start(5);
    // Ten frames on connection index 4 means the fifth session opened after four drops.
    ASSERT_TRUE(waitForFrames(4, 10, 10s));
    pump.stop();

    EXPECT_EQ(server.connectionCount(), 5u);
    EXPECT_TRUE(engine.isDidOpen());
    EXPECT_EQ(engine.retryCount(), 3u);
    // One reconnection per drop: no attempt ever found another one under way.
    EXPECT_EQ(logCount("已经在连接中了 不重复连接"), 0u);
    EXPECT_EQ(delegate->sessionIds.size(), 5u);
    EXPECT_TRUE(delegate->closes.empty());
    for (const auto& log : server.connections())
        EXPECT_EQ(log.framesBeforeStarted, 0u);
}

TEST_F(EPAudioRecEngineTest, DropBeforeStartedSpendsTheBudget)
{
    Script dropAtOnce;
    // Every connection drops before confirming a session, so no "started" refills the budget: four
    // connections and one close.
    dropAtOnce.dropAfterFrames = 0;
    server.setDefaultScript(dropAtOnce);
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(processEventsUntil([&] { return !delegate->closes.empty(); }));
    processEventsUntil([] { return false; }, 300ms);
    EXPECT_EQ(server.connectionCount(), 4u);
    EXPECT_EQ(delegate->closes.size(), 1u);
}

TEST_F(EPAudioRecEngineTest, NoReconnectionOnceTheOwnersSessionIsOver)
{
    Script dropping;
    dropping.dropAfterFrames = 2;
    server.setDefaultScript(dropping);
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waitUntilOpen());
    // Changed only after the session opened, so the drop two frames later finds the owner's
    // session over.
    delegate->sessionWorking = false;
    feed(engine, {1, 1});
    ASSERT_TRUE(processEventsUntil([&] { return logCount("不在录音识别中 停止重试") == 1; }));
    processEventsUntil([] { return false; }, 300ms);
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_FALSE(engine.engineWorking());
    EXPECT_TRUE(delegate->closes.empty());
}

TEST_F(EPAudioRecEngineTest, ErrorCodeStopsTheAudioAndTellsTheOwner)
{
    Script failing;
    failing.errorCode = "10110";
    // The error comes after three frames of an open session.
    failing.errorAfterFrames = 3;
    server.setDefaultScript(failing);
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waitUntilOpen());
    feed(engine, {1, 1, 1});
    ASSERT_TRUE(processEventsUntil([&] { return !delegate->closes.empty(); }));
    EXPECT_EQ(delegate->closes[0].code, 0);
    // The error is reported as code 0, reason "Engine Error", not clean, and the client is no
    // longer open.
    EXPECT_EQ(delegate->closes[0].reason, "Engine Error");
    EXPECT_FALSE(delegate->closes[0].wasClean);
    EXPECT_FALSE(engine.isDidOpen());

    feed(engine, {1, 1});
    processEventsUntil([] { return false; }, 200ms);
    // Still three: the two frames fed after the error were not sent.
    EXPECT_EQ(server.connections()[0].frames, 3u);
    EXPECT_EQ(server.connectionCount(), 1u);

    // The next start replaces the errored socket: the old one is closed and reports nothing.
    server.setDefaultScript(Script {});
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waitUntilOpen());
    ASSERT_TRUE(processEventsUntil([&] { return server.connections()[0].disconnected; }));
    processEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(server.connectionCount(), 2u);
    // Closing the errored socket on restart adds no close report.
    EXPECT_EQ(delegate->closes.size(), 1u);
    EXPECT_TRUE(engine.isDidOpen());
    // Fifteen frames of class 4 are expected to give three final words.
    feed(engine, classes({{4, 15}}));
    ASSERT_TRUE(processEventsUntil([&] { return delegate->finalText() == "四四四"; })) << delegate->finalText();
}

TEST_F(EPAudioRecEngineTest, TranslationErrorReachesTheOwnerAndKeepsTheSession)
{
    Script translationError;
    // This code, unlike the one above, keeps the session open and reaches the owner as a translate
    // error.
    translationError.errorCode = "37003";
    server.setDefaultScript(translationError);
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(processEventsUntil([&] { return !delegate->translateErrors.empty(); }));
    EXPECT_EQ(delegate->translateErrors, std::vector<std::string> {"37003"});
    EXPECT_TRUE(engine.isDidOpen());
    EXPECT_TRUE(delegate->closes.empty());
    feed(engine, classes({{3, 5}}));
    EXPECT_TRUE(waitForFrames(0, 5));
}

TEST_F(EPAudioRecEngineTest, CleanCloseUnaskedDoesNotReconnect)
{
    Script closing;
    // The server ends the session with a clean close after three frames.
    closing.closeAfterFrames = 3;
    server.setDefaultScript(closing);
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waitUntilOpen());
    feed(engine, {1, 1, 1});
    ASSERT_TRUE(processEventsUntil([&] { return !engine.isDidOpen(); }));
    processEventsUntil([] { return false; }, 300ms);
    // One connection and no close report: a clean close is neither retried nor reported.
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_TRUE(delegate->closes.empty());
}

TEST_F(EPAudioRecEngineTest, StopWhileConnectingAbandonsThePendingConnection)
{
    Script slow;
    slow.start = Script::Start::Delayed;
    // The session is confirmed 300 ms after connecting, leaving room to stop while connecting.
    slow.startedDelayMs = 300;
    server.setDefaultScript(slow);
    delegate->audioOffset = 5000;
    ASSERT_TRUE(engine.startWithLang("en", ""));
    ASSERT_TRUE(processEventsUntil([&] { return server.connectionCount() == 1; }));
    engine.stop();
    EXPECT_FALSE(engine.isOnConnecting());
    ASSERT_TRUE(processEventsUntil([&] { return server.connections()[0].disconnected; }));
    // Half a second covers the delayed confirmation; none must reach the client or the owner.
    processEventsUntil([] { return false; }, 500ms);
    EXPECT_FALSE(engine.isDidOpen());
    EXPECT_TRUE(delegate->sessionIds.empty());

    // The next recording gets its own connection, language and offset.
    delegate->audioOffset = 0;
    ASSERT_TRUE(engine.startWithLang("ja", ""));
    ASSERT_TRUE(waitUntilOpen());
    EXPECT_EQ(server.connectionCount(), 2u);
    EXPECT_EQ(server.connections()[1].query.at("lang"), "ja");
    EXPECT_EQ(engine.audioTimeOffset(), 0u);
}

TEST_F(EPAudioRecEngineTest, TwoClientsAtOnceDoNotMix)
{
    Script numeric;
    numeric.numericStrings = true;
    // Connection 1 will be the mic, which starts after the engine has opened.
    server.setScriptForConnection(1, numeric);
    auto micDelegate = std::make_shared<RecordingDelegate>();
    EPAudioRecEngine mic;
    mic.setDelegate(micDelegate);
    mic.setEngineTag("我方");
    // With setMinVad both connections are expected to carry eng_vad_mdn=2 in their query.
    mic.setMinVad(true);
    engine.setEngineTag("对方");
    engine.setMinVad(true);
    base::DispatchQueue micProvider("VskKit.audioWoringQueue.mic");

    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waitUntilOpen());
    ASSERT_TRUE(mic.start());
    ASSERT_TRUE(processEventsUntil([&] { return mic.isDidOpen(); }));

    // Interleave the two channels from two queues.
    for (int i = 0; i < 30; ++i) {
        // Thirty frames per channel, from two queues, so the channels interleave in time.
        provider.async([&] { engine.putRecordData(FakeSpeechServer::frameOfClass(8)); });
        micProvider.async([&] { mic.putRecordData(FakeSpeechServer::frameOfClass(2)); });
    }
    ASSERT_TRUE(waitForFrames(0, 30));
    ASSERT_TRUE(waitForFrames(1, 30));
    ASSERT_TRUE(processEventsUntil([&] { return delegate->finalText() == "八八八。八八八"; })) << delegate->finalText();
    ASSERT_TRUE(processEventsUntil([&] { return micDelegate->finalText() == "二二二。二二二"; }))
        << micDelegate->finalText();
    for (const auto& log : server.connections()) {
        EXPECT_TRUE(log.problems.empty());
        EXPECT_EQ(log.query.at("eng_vad_mdn"), "2");
    }
    engine.stop();
    mic.stop();
    EXPECT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 0; }));
}

TEST_F(EPAudioRecEngineTest, NeverLogsTheSignatureOrTheSecret)
{
    Script dropping;
    dropping.dropAfterFrames = 5;
    server.setScriptForConnection(0, dropping);
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waitUntilOpen());
    feed(engine, classes({{1, 5}}));
    ASSERT_TRUE(processEventsUntil([&] { return server.connectionCount() == 2 && engine.isDidOpen(); }));
    feed(engine, classes({{1, 15}}));
    ASSERT_TRUE(waitForFrames(1, 15));
    engine.stop();
    processEventsUntil([&] { return server.openConnectionCount() == 0; });

    // Two connections, two URL log lines, each with the auth string masked.
    EXPECT_EQ(logCount("authString=***"), 2u);
    std::lock_guard lock(logMutex);
    for (const auto& connection : server.connections()) {
        const std::string auth = connection.query.at("authString");
        // The signature is the part after the last URL-encoded comma; secret, whole auth string
        // and signature must each appear in no log line.
        const std::string signature = auth.substr(auth.rfind("%2C") + 3);
        for (const auto& line : logLines) {
            EXPECT_EQ(line.find(kCredentials.accessKeySecret), std::string::npos) << line;
            EXPECT_EQ(line.find(auth), std::string::npos) << line;
            EXPECT_EQ(line.find(signature), std::string::npos) << line;
        }
    }
}

} // namespace

TEST_F(EPAudioRecEngineTest, AMessagePastTheLimitIsDroppedAndTheSessionGoesOn)
{
    using Kind = HostileSpeechServer::Script::Kind;
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"a 10 MB result in one frame", Kind::oversizedResult},
        {"continuation frames without end", Kind::endlessContinuation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hostile server per case; only its first connection misbehaves.
        HostileSpeechServer hostile;
        ASSERT_TRUE(hostile.listen());
        env.set("SONQUILL_SPEECH_HOST", hostile.url());
        HostileSpeechServer::Script attack;
        attack.kind = c.kind;
        hostile.setScriptForConnection(0, attack);
        HostileSpeechServer::Script after;
        after.finalTexts = {"会话继续"};
        // Later connections deliver one final text, which shows the session went on after the
        // drop.
        hostile.setDefaultScript(after);
        delegate->results.clear();
        {
            std::lock_guard lock(logMutex);
            logLines.clear();
        }

        ASSERT_TRUE(engine.startWithLang("cn", ""));
        ASSERT_TRUE(processEventsUntil([&] { return delegate->finalText() == "会话继续"; }, 20s))
            << "a new connection carries the session on";
        // The client ended the first connection as the protocol says for a message too big.
        ASSERT_TRUE(processEventsUntil([&] { return hostile.connection(0).disconnected; }, 10s));
        // The client closed the bad connection with 1009, and stopped it before 64 MiB had been
        // written.
        EXPECT_EQ(hostile.connection(0).closeCodeReceived.value_or(0), 1009);
        EXPECT_LT(hostile.connection(0).hostileBytesWritten, 64ull * 1024 * 1024);
        EXPECT_EQ(hostile.connectionCount(), 2u);
        EXPECT_EQ(logCount("已丢弃"), 1u);
        // The one result is the second connection's final text; nothing from the dropped message
        // got through.
        EXPECT_EQ(delegate->results.size(), 1u) << "nothing of the dropped message reached the owner";
        EXPECT_TRUE(delegate->closes.empty());
        engine.stop();
        // Lets events from the stop run before this case's server goes out of scope.
        processEventsUntil([] { return false; }, 50ms);
    }
}

TEST_F(EPAudioRecEngineTest, AMessageJustUnderTheLimitIsTaken)
{
    HostileSpeechServer hostile;
    ASSERT_TRUE(hostile.listen());
    env.set("SONQUILL_SPEECH_HOST", hostile.url());
    HostileSpeechServer::Script big;
    big.kind = HostileSpeechServer::Script::Kind::oversizedResult;
    // Sixteen bytes under the limit, so the message must be accepted whole.
    big.messageBytes = size_t(SpeechLimits::kMaxMessageBytes) - 16;
    hostile.setDefaultScript(big);
    ASSERT_TRUE(engine.startWithLang("cn", ""));
    ASSERT_TRUE(processEventsUntil([&] { return !delegate->results.empty(); }, 20s));
    // Content longer than the limit minus 400 shows nearly all of the message reached the owner;
    // one connection shows no reconnection.
    EXPECT_GT(delegate->results.front().content.size(), size_t(SpeechLimits::kMaxMessageBytes) - 400);
    EXPECT_EQ(hostile.connectionCount(), 1u);
    engine.stop();
}
