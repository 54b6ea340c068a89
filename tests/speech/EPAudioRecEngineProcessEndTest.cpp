#include "speech/EPAudioRecEngine.h"

#include "ScopedEnvironment.h"
#include "base/EventLoopThread.h"
#include "fakes/FakeSpeechServer.h"
#include "support/TestSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

using namespace std::chrono_literals;

// A speech session that the service answers with an error code, that its owner starts
// again without a stop, and that ends with the process: the event loop ends, the state
// of the clients is read, the clients, their socket thread and the application object
// go, and the process exits. Each run is a process of its own (the child test below),
// as the end of a process is what is checked.
//
// SK_SPEECH_PROCESS_END_RUNS sets how many runs of free timing follow the forced ones
// (default 4). A long loop on a loaded machine looks for what the short one may miss:
// with "stress-ng --cpu 8" running beside it, SK_SPEECH_PROCESS_END_RUNS=500 and
// sk_speech_tests --gtest_filter=EPAudioRecEngineProcessEnd.*

namespace {

constexpr char kChildVariable[] = "SK_SPEECH_PROCESS_END_CHILD";
const FakeSpeechServer::Credentials kCredentials {"ab12cd", "AKID012345", "0123456789abcdefghijABCDEFGHIJ01"};

// The order of a process's end that a loaded machine can bring, made certain: the
// socket thread has ended as those waiting for it see it, but its own exit handlers run
// only after the TLS library's exit handler has run, and the process's last checks (the
// leak checker's) only after them.
std::atomic<bool> g_tlsLibraryEnded {false};
std::atomic<bool> g_processPastTlsLibraryEnd {false};
std::atomic<bool> g_heldThreadEnded {false};
pthread_key_t g_threadEndKey;
char g_firstRound = 0;
char g_lastRound = 0;

// A wait for a process's end: no event can be relied on then.
void waitUntil(const std::atomic<bool>& condition)
{
    const auto until = std::chrono::steady_clock::now() + testsupport::scaled(10s);
    while (!condition.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
}

void noteTlsLibraryEnd()
{
    g_tlsLibraryEnded = true;
}

// A thread's key destructors run in rounds; a value set again brings one more round, so
// the second call comes after the thread's other key destructors, the TLS library's too.
void onThreadEndKey(void* value)
{
    if (value == &g_firstRound) {
        pthread_setspecific(g_threadEndKey, &g_lastRound);
        return;
    }
    g_heldThreadEnded = true;
}

// A thread's C++ thread-locals go before its key destructors.
struct ThreadEndHold {
    ~ThreadEndHold() { waitUntil(g_processPastTlsLibraryEnd); }
};

void holdThisThreadsEnd()
{
    thread_local ThreadEndHold hold;
    (void)hold;
    pthread_setspecific(g_threadEndKey, &g_firstRound);
}

// Made before the TLS library is set up, so that its end comes after the library's exit
// handler.
struct ProcessEndOrder {
    bool armed = false;
    ~ProcessEndOrder()
    {
        if (!armed)
            return;
        if (!g_tlsLibraryEnded) {
            std::fputs("the TLS library was set up before the process's end order was; nothing was forced\n", stderr);
            std::_Exit(3);
        }
        g_processPastTlsLibraryEnd = true;
        waitUntil(g_heldThreadEnded);
    }
} g_processEndOrder;

// Starts a client again, without a stop, when the service reports an error code.
class RestartingOwner : public EPAudioRecEngineDelegate {
public:
    void recEngineDidClosedWithCode(EPAudioRecEngine& client, int64_t, const std::string& reason, bool) override
    {
        if (reason != "Engine Error")
            return;
        ++errors;
        // As an owner reacts: on a later turn of the event loop.
        QTimer::singleShot(0, qApp, [this, target = &client] {
            restarted.push_back(target->start());
            changed();
        });
    }
    void recEngineDidReceiveSessionId(EPAudioRecEngine&, const std::string&, const std::string&) override
    {
        changed();
    }
    bool isOnSessionWorking() override { return true; }

    int errors = 0;
    std::vector<bool> restarted;
    std::function<void()> changed = [] {};
};

struct Case {
    // "shared": the socket thread the clients without one of their owner's share;
    // "recording": a thread of its own with two clients, as a call recording runs its
    // two channels.
    std::string thread;
    // When the process quits: "reconnecting" (the new connections are being opened) or
    // "reopened" (the service confirmed the new sessions).
    std::string moment;
    bool holdThreadEnd = false;

    std::string text() const { return thread + "," + moment + "," + (holdThreadEnd ? "hold" : "free"); }
    static Case parse(const std::string& text)
    {
        Case parsed;
        const auto first = text.find(',');
        const auto second = text.find(',', first + 1);
        parsed.thread = text.substr(0, first);
        parsed.moment = text.substr(first + 1, second - first - 1);
        parsed.holdThreadEnd = text.substr(second + 1) == "hold";
        return parsed;
    }
};

} // namespace

TEST(EPAudioRecEngineProcessEnd, ErrorThenStartWithoutStopThenQuitEndsTheProcessCleanly)
{
    std::vector<Case> runs;
    for (const char* thread : {"shared", "recording"})
        for (const char* moment : {"reconnecting", "reopened"})
            runs.push_back({thread, moment, true});
    const char* freeRunsText = std::getenv("SK_SPEECH_PROCESS_END_RUNS");
    const int freeRuns = freeRunsText != nullptr ? std::atoi(freeRunsText) : 4;
    for (int i = 0; i < freeRuns; ++i) {
        Case free = runs[size_t(i) % 4];
        free.holdThreadEnd = false;
        runs.push_back(free);
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string run = runs[i].text();
        SCOPED_TRACE(run + " (run " + std::to_string(i) + ")");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kChildVariable, QString::fromStdString(run));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=EPAudioRecEngineProcessEndChild.*"});
        ASSERT_TRUE(child.waitForFinished(testsupport::scaledMs(60000)));
        const std::string output = QString::fromUtf8(child.readAll()).toStdString();
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
        ASSERT_EQ(child.exitCode(), 0) << output;
        ASSERT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        ASSERT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
}

TEST(EPAudioRecEngineProcessEndChild, Session)
{
    const char* caseText = std::getenv(kChildVariable);
    if (caseText == nullptr)
        GTEST_SKIP() << "runs only as the child of EPAudioRecEngineProcessEnd";
    const Case run = Case::parse(caseText);

    FakeSpeechServer server {kCredentials};
    ASSERT_TRUE(server.listen());
    ScopedEnvironment env;
    env.set("SONQUILL_SPEECH_HOST", server.url());
    env.set("SONQUILL_SPEECH_APP_ID", kCredentials.appId);
    env.set("SONQUILL_SPEECH_ACCESS_KEY", kCredentials.accessKeyId);
    env.set("SONQUILL_SPEECH_SECRET_KEY", kCredentials.accessKeySecret);
    auto owner = std::make_shared<RestartingOwner>();
    std::vector<std::unique_ptr<EPAudioRecEngine>> clients;
    if (run.thread == "shared") {
        clients.push_back(std::make_unique<EPAudioRecEngine>());
    } else {
        const auto thread = EPAudioRecEngine::makeSocketThread("VskKit.audioWoringQueue.call");
        clients.push_back(std::make_unique<EPAudioRecEngine>(thread));
        clients.push_back(std::make_unique<EPAudioRecEngine>(thread));
    }
    FakeSpeechServer::Script failing;
    failing.errorCode = "10105";
    // Every client's first connection is answered with the error, the next ones are not.
    for (size_t i = 0; i < clients.size(); ++i)
        server.setScriptForConnection(i, failing);
    for (const auto& client : clients) {
        client->setDelegate(owner);
        ASSERT_TRUE(client->start());
    }
    if (run.holdThreadEnd) {
        OPENSSL_atexit(&noteTlsLibraryEnd);
        ASSERT_EQ(pthread_key_create(&g_threadEndKey, &onThreadEndKey), 0);
        g_processEndOrder.armed = true;
        QMetaObject::invokeMethod(QAbstractEventDispatcher::instance(clients.front()->socketThread()),
                                  &holdThisThreadsEnd, Qt::BlockingQueuedConnection);
    }

    const auto ended = [&] {
        if (owner->restarted.size() < clients.size())
            return false;
        if (run.moment == "reconnecting")
            return true;
        for (const auto& client : clients)
            if (!client->isDidOpen())
                return false;
        return true;
    };
    owner->changed = [&] {
        if (ended())
            QCoreApplication::quit();
    };
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, qApp, &QCoreApplication::quit);
    bound.start(testsupport::scaled(20s));
    QCoreApplication::exec();

    // The clients' last state.
    ASSERT_TRUE(ended()) << "the sessions did not get as far as the case asks";
    EXPECT_EQ(owner->errors, int(clients.size()));
    EXPECT_EQ(owner->restarted, std::vector<bool>(clients.size(), true));
    for (const auto& client : clients) {
        if (run.moment == "reconnecting")
            EXPECT_TRUE(client->isDidOpen() || client->isOnConnecting());
        else
            EXPECT_TRUE(client->isDidOpen());
        EXPECT_FALSE(client->isOnStoping());
    }
    // The clients and their thread go here; the application object and the process
    // after the test.
}
