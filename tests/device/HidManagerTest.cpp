#include "base/PollEventDispatcher.h"
#include "foundation/log/LogHelper.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidReportDescriptor.h"
#include "device/hid/HidSocketBackend.h"
#include "device/hid/HidrawBackend.h"
#include "device/HidTestDelegate.h"
#include "fakes/SimulatedDongle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <map>
#include <queue>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The simulator as a separate program, so that killing it unplugs the dongle the way a
// crash or a pulled cable would.
class SimulatorProcess {
public:
    explicit SimulatorProcess(std::string socketPath)
        : m_socketPath(std::move(socketPath))
    {
    }
    ~SimulatorProcess() { kill(); }

    // Up once the program says it listens; a sanitized start on a busy machine takes seconds.
    bool start()
    {
        m_process = std::make_unique<QProcess>();
        m_process->start(QStringLiteral(SK_DONGLE_SIM_PATH), {QString::fromStdString(m_socketPath)});
        if (!m_process->waitForStarted(testsupport::scaledMs(30000)))
            return false;
        QByteArray output;
        const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(30s);
        while (!output.contains("listening on")) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_process->state() != QProcess::Running)
                return false;
            m_process->waitForReadyRead(int(left.count()));
            output += m_process->readAllStandardOutput();
        }
        return true;
    }

    void kill()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(testsupport::scaledMs(5000));
        m_process.reset();
    }

private:
    std::string m_socketPath;
    std::unique_ptr<QProcess> m_process;
};

TEST(HidManagerSocket, ConnectsOnceDisconnectsOnceWhenKilledAndReconnectsOnRestart)
{
    testsupport::TemporaryDirectory folder;
    const std::string socketPath = folder.path() + "/dongle.sock";
    SimulatorProcess simulator(socketPath);
    ASSERT_TRUE(simulator.start());

    auto delegate = std::make_shared<HidTestDelegate>();
    HidManager manager(std::make_unique<HidSocketBackend>(socketPath));
    manager.setDelegate(delegate);

    ASSERT_TRUE(waitFor([&] { return delegate->connects == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(delegate->connects, 1);
    EXPECT_EQ(delegate->disconnects, 0);
    EXPECT_TRUE(manager.hasDevice());

    simulator.kill();
    ASSERT_TRUE(waitFor([&] { return delegate->disconnects == 1; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(delegate->disconnects, 1);
    EXPECT_EQ(delegate->connects, 1);
    EXPECT_FALSE(manager.hasDevice());

    ASSERT_TRUE(simulator.start());
    ASSERT_TRUE(waitFor([&] { return delegate->connects == 2; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(delegate->connects, 2);
    EXPECT_EQ(delegate->disconnects, 1);
}

// A link to an in-process simulator over the socket backend, connected both ways.
class HidManagerSocketLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dongle.start());
        manager.setDelegate(delegate);
        ASSERT_TRUE(waitFor([&] { return delegate->connects == 1; }));
        ASSERT_TRUE(dongle.waitForClient(5s));
    }

    testsupport::TemporaryDirectory folder;
    SimulatedDongle dongle{folder.path() + "/dongle.sock"};
    std::shared_ptr<HidTestDelegate> delegate = std::make_shared<HidTestDelegate>();
    HidManager manager{std::make_unique<HidSocketBackend>(dongle.socketPath())};
};

TEST_F(HidManagerSocketLink, SendsPacketsUnpaddedAndForwardsReportsUnchanged)
{

    // Twelve bytes of an unknown dongle command: nothing answers, nothing is padded.
    const std::vector<uint8_t> packet{0x55, 0x60, 0x0B, 0x7E, 1, 2, 3, 4, 5, 6, 7, 8};
    manager.sendData(packet);
    ASSERT_TRUE(dongle.waitForPackets(1, 5s));
    const auto received = dongle.receivedPackets();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bytes, packet);
    EXPECT_EQ(received[0].bytes[0], HidManager::kOutputReportId);

    // Whatever the length, the transport passes the report on; filtering is the delegate's job.
    const std::vector<uint8_t> shortReport{0x55, 0x60, 0x04, 0x13, 0x02};
    std::vector<uint8_t> fullReport(64, 0);
    fullReport[0] = 0x55;
    fullReport[63] = 0xEE;
    ASSERT_TRUE(dongle.pushRawReport(shortReport));
    ASSERT_TRUE(dongle.pushRawReport(fullReport));
    ASSERT_TRUE(waitFor([&] { return delegate->receivedReports().size() == 2; }));
    EXPECT_EQ(delegate->receivedReports()[0], shortReport);
    EXPECT_EQ(delegate->receivedReports()[1], fullReport);
}

TEST(HidManagerSocket, WithoutDongleSendLogsAndDropsTheBytes)
{
    testsupport::TemporaryDirectory folder;
    DeviceLogCapture log;
    auto delegate = std::make_shared<HidTestDelegate>();
    HidManager manager(std::make_unique<HidSocketBackend>(folder.path() + "/nobody.sock"));
    manager.setDelegate(delegate);

    const std::vector<uint8_t> packet{0x55, 0x60, 0x03, 0x11};
    manager.sendData(packet);
    EXPECT_EQ(log.count("没有找到设备 - "), 1);
    EXPECT_EQ(log.count("发送数据失败!"), 0);

    // A dongle that appears later does not receive the dropped packet.
    SimulatedDongle dongle(folder.path() + "/nobody.sock");
    ASSERT_TRUE(dongle.start());
    ASSERT_TRUE(waitFor([&] { return delegate->connects == 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(dongle.receivedPackets().empty());
}

// A backend whose devices the test plugs and unplugs by hand.
class ScriptedBackend : public HidBackend {
public:
    class Device : public HidDeviceHandle {
    public:
        explicit Device(std::string path)
            : m_path(std::move(path))
        {
        }
        const std::string& path() const override { return m_path; }
        bool write(std::span<const uint8_t>, std::string&) override { return true; }
        void close() override {}

    private:
        std::string m_path;
    };

    void start(Events events) override { m_events = std::move(events); }
    std::shared_ptr<HidDeviceHandle> open(const std::string& path) override
    {
        return std::make_shared<Device>(path);
    }

    Events m_events;
};

TEST(HidManagerDevices, KeepsTheFirstDongleAndOnlyItsOwnRemovalClearsIt)
{
    auto backendOwner = std::make_unique<ScriptedBackend>();
    ScriptedBackend* backend = backendOwner.get();
    auto delegate = std::make_shared<HidTestDelegate>();
    HidManager manager(std::move(backendOwner));
    manager.setDelegate(delegate);
    // Events must come from the HID thread, as they do from real backends.
    auto onHidThread = [&](std::function<void()> work) {
        QMetaObject::invokeMethod(manager.hidThreadContext(), std::move(work), Qt::BlockingQueuedConnection);
    };
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(backend->m_events.deviceArrived); }));
    const std::vector<uint8_t> report{0x55, 0x60, 0x03, 0x01};

    onHidThread([&] { backend->m_events.deviceArrived("/dev/hidraw3"); });
    EXPECT_EQ(delegate->connects, 1);

    onHidThread([&] { backend->m_events.deviceArrived("/dev/hidraw7"); });
    onHidThread([&] { backend->m_events.reportReceived("/dev/hidraw7", report); });
    EXPECT_EQ(delegate->connects, 1) << "a second dongle must not replace the first";
    EXPECT_TRUE(delegate->receivedReports().empty()) << "reports of the waiting dongle are not ours";

    onHidThread([&] { backend->m_events.deviceRemoved("/dev/hidraw7"); });
    EXPECT_EQ(delegate->disconnects, 0) << "another device's removal must not clear ours";
    EXPECT_TRUE(manager.hasDevice());

    onHidThread([&] { backend->m_events.deviceArrived("/dev/hidraw7"); });
    onHidThread([&] { backend->m_events.deviceRemoved("/dev/hidraw3"); });
    EXPECT_EQ(delegate->disconnects, 1);
    EXPECT_EQ(delegate->connects, 2) << "the waiting dongle takes over";
    onHidThread([&] { backend->m_events.reportReceived("/dev/hidraw7", report); });
    EXPECT_EQ(delegate->receivedReports().size(), 1u);

    onHidThread([&] { backend->m_events.deviceRemoved("/dev/hidraw7"); });
    onHidThread([&] { backend->m_events.deviceRemoved("/dev/hidraw7"); });
    EXPECT_EQ(delegate->disconnects, 2);
    EXPECT_FALSE(manager.hasDevice());
}

TEST(HidManagerHidraw, WithoutDongleFindsNothingAndReportsNoDevice)
{
    DeviceLogCapture log;
    auto delegate = std::make_shared<HidTestDelegate>();
    HidManager manager(std::make_unique<HidrawBackend>());
    manager.setDelegate(delegate);
    ASSERT_TRUE(waitFor([&] { return log.count("HIDManager open") == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.count("HIDManager open成功!"), 1);
    EXPECT_EQ(log.count("发现设备"), 0);
    EXPECT_EQ(delegate->connects, 0);
    EXPECT_EQ(delegate->disconnects, 0);
    EXPECT_FALSE(manager.hasDevice());
    manager.sendData(std::vector<uint8_t>{0x55, 0x60, 0x03, 0x01});
    EXPECT_EQ(log.count("没有找到设备 - "), 1);
}

TEST(HidManagerHidraw, ReadsVendorAndProductFromHidId)
{
    struct Case {
        const char* hidId;
        std::optional<std::pair<uint16_t, uint16_t>> ids;
    };
    const Case cases[] = {
        {"0003:0000BE57:00000201", std::make_pair(uint16_t{0xBE57}, uint16_t{0x0201})},
        {"0003:0000be57:00000201", std::make_pair(uint16_t{0xBE57}, uint16_t{0x0201})},
        {"0005:0000046D:0000B01A", std::make_pair(uint16_t{0x046D}, uint16_t{0xB01A})},
        {"0003:0001BE57:00000201", std::nullopt},
        {"0003:BE57", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HidrawBackend::parseHidId(c.hidId), c.ids) << c.hidId;
}

TEST_F(HidManagerSocketLink, AnEmptyPacketIsNotAnUnplug)
{

    // Both ways: the simulator sends an empty packet, and gets one.
    ASSERT_TRUE(dongle.pushRawReport({}));
    const std::vector<uint8_t> report{0x55, 0x60, 0x04, 0x13, 0x02};
    ASSERT_TRUE(dongle.pushRawReport(report));
    ASSERT_TRUE(waitFor([&] { return delegate->receivedReports().size() == 1; }));
    EXPECT_EQ(delegate->receivedReports()[0], report);
    manager.sendData(std::vector<uint8_t>{});
    const std::vector<uint8_t> packet{0x55, 0x60, 0x03, 0x7E};
    manager.sendData(packet);
    ASSERT_TRUE(dongle.waitForPackets(1, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(delegate->disconnects, 0);
    EXPECT_TRUE(dongle.hasClient());
    EXPECT_EQ(dongle.receivedPackets().back().bytes, packet);

    dongle.stop();
    EXPECT_TRUE(waitFor([&] { return delegate->disconnects == 1; })) << "a real hang-up still unplugs";
}

// Counts the HID thread's passes that deliver reports: a pass ends when the thread's event
// loop comes back to its queue, where the first report of the pass left a marker.
class PassCountingDelegate : public HidTestDelegate {
public:
    void onReceiveData(std::span<const uint8_t> report) override
    {
        HidTestDelegate::onReceiveData(report);
        if (m_inPass)
            return;
        m_inPass = true;
        ++passes;
        QMetaObject::invokeMethod(context, [this] { m_inPass = false; }, Qt::QueuedConnection);
    }

    QObject* context = nullptr;
    std::atomic<int> passes{0};

private:
    bool m_inPass = false;  // HID thread only
};

// A call streams two reports every 20 ms. They reach the delegate unchanged and in order,
// a batch at a time rather than one wakeup of the HID thread each; a report after the
// stream still comes through on its own.
TEST(HidManagerSocketStream, ACallsReportsArriveInOrderABatchAtATime)
{
    testsupport::TemporaryDirectory folder;
    SimulatedDongle dongle(folder.path() + "/dongle.sock");
    ASSERT_TRUE(dongle.start());
    auto delegate = std::make_shared<PassCountingDelegate>();
    HidManager manager(std::make_unique<HidSocketBackend>(dongle.socketPath()));
    // The thread's wakes during a call run on the lean loop.
    EXPECT_NE(qobject_cast<PollEventDispatcher*>(manager.thread()->eventDispatcher()), nullptr);
    delegate->context = manager.hidThreadContext();
    manager.setDelegate(delegate);
    ASSERT_TRUE(waitFor([&] { return delegate->connects == 1; }));
    ASSERT_TRUE(dongle.waitForClient(5s));

    constexpr size_t kFrames = 50;
    std::vector<uint8_t> speaker, mic;
    for (size_t k = 0; k < kFrames; ++k) {
        speaker.insert(speaker.end(), 40, uint8_t(k));
        mic.insert(mic.end(), 40, uint8_t(0x80 + k));
    }
    std::vector<std::vector<uint8_t>> expected;
    for (size_t k = 0; k < kFrames; ++k) {
        for (const auto& [type, frames] : {std::pair{uint8_t{1}, &speaker}, std::pair{uint8_t{2}, &mic}}) {
            std::vector<uint8_t> item{41, type};
            item.insert(item.end(), frames->begin() + long(k * 40), frames->begin() + long(k * 40 + 40));
            expected.push_back(SimulatedDongle::dongleReport(22, item));
        }
    }
    dongle.setAudioFrameLimit(kFrames, false);
    dongle.startAudio(speaker, mic, true);
    ASSERT_TRUE(waitFor([&] { return delegate->receivedReports().size() >= expected.size(); }, 20s));
    EXPECT_EQ(delegate->receivedReports(), expected);
    EXPECT_LE(delegate->passes * 3, int(expected.size())) << "one wakeup per report";

    const std::vector<uint8_t> after{0x55, 0x60, 0x04, 0x13, 0x02};
    ASSERT_TRUE(dongle.pushRawReport(after));
    ASSERT_TRUE(waitFor([&] { return delegate->receivedReports().size() == expected.size() + 1; }));
    EXPECT_EQ(delegate->receivedReports().back(), after);
}

// While a stream is collected a batch at a time, a command's answer does not wait for the
// next batch: from the command on, reports are read as they come. (The interval is made
// far longer than any wait here, so that only the command can bring reports in.)
TEST(HidManagerSocketStream, AnAnswerDuringAStreamIsReadWhenItComes)
{
    testsupport::TemporaryDirectory folder;
    SimulatedDongle dongle(folder.path() + "/dongle.sock");
    ASSERT_TRUE(dongle.start());
    auto delegate = std::make_shared<HidTestDelegate>();
    HidManager manager(std::make_unique<HidSocketBackend>(dongle.socketPath(), std::chrono::minutes(30)));
    manager.setDelegate(delegate);
    ASSERT_TRUE(waitFor([&] { return delegate->connects == 1; }));
    ASSERT_TRUE(dongle.waitForClient(5s));

    dongle.startAudio(std::vector<uint8_t>(400, 0x11), std::vector<uint8_t>(400, 0x22), true);
    ASSERT_TRUE(waitFor([&] { return !delegate->receivedReports().empty(); }));
    const size_t first = delegate->receivedReports().size();
    ASSERT_TRUE(waitFor([&] { return dongle.audioReportsSent() >= first + 10; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(delegate->receivedReports().size(), first) << "the stream is held for the next batch";

    const std::vector<uint8_t> packet{0x55, 0x60, 0x03, 0x1B};
    manager.sendData(packet);
    ASSERT_TRUE(dongle.waitForPackets(1, 5s));
    const std::vector<uint8_t> answer{0x55, 0x60, 0x04, 0x1C, 0x02};
    ASSERT_TRUE(dongle.pushRawReport(answer));
    EXPECT_TRUE(waitFor([&] {
        const auto reports = delegate->receivedReports();
        return std::find(reports.begin(), reports.end(), answer) != reports.end();
    }));
}

// The hidraw reader thread takes every report queued behind the first, hands them on in
// one go and pauses for the batch interval while they come; a device that goes away mid-
// batch still hands on what it read, and a stop during the pause ends the loop.
TEST(HidrawReader, HandsOnWhatIsQueuedTogetherAndPausesBetweenBatches)
{
    using Report = std::vector<uint8_t>;
    struct Case {
        const char* name;
        // What each wait finds queued (none: the wait times out); -1 in place of a
        // report: the device is gone.
        std::vector<std::vector<int>> bursts;
        bool stopInPause;
        std::vector<std::vector<Report>> batches;
        int pauses;
        bool gone;
    };
    const Report r1{1}, r2{2, 2}, r3{3, 3, 3}, r4{4};
    const Case cases[] = {
        {"two bursts, then unplugged", {{1, 2, 3}, {}, {4}, {-1}}, false, {{r1, r2, r3}, {r4}}, 2, true},
        {"unplugged behind a report", {{1, 2, -1}}, false, {{r1, r2}}, 0, true},
        {"stopped while pausing", {{1}, {2}}, true, {{r1}}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<int, Report> reports{{1, r1}, {2, r2}, {3, r3}, {4, r4}};
        size_t burst = 0;
        size_t at = 0;
        std::vector<std::vector<Report>> batches;
        int pauses = 0;
        bool stopped = false;
        auto read = [&](uint8_t* buffer, size_t size, int timeoutMs) -> int {
            // A blocking wait moves on to the next burst once this one is used up.
            if (timeoutMs > 0 && burst < c.bursts.size() && at == c.bursts[burst].size()) {
                ++burst;
                at = 0;
                if (burst < c.bursts.size() && c.bursts[burst].empty())
                    return 0;
            }
            if (burst >= c.bursts.size()) {
                stopped = true;  // nothing more is scripted
                return 0;
            }
            if (at == c.bursts[burst].size())
                return 0;
            const int id = c.bursts[burst][at++];
            if (id < 0)
                return -1;
            const Report& report = reports[id];
            EXPECT_GE(size, HidBackend::kReadBufferSize);
            std::copy(report.begin(), report.end(), buffer);
            return int(report.size());
        };
        const bool gone = HidrawBackend::readBatches(
            read, [&](std::vector<Report> batch) { batches.push_back(std::move(batch)); },
            [&](std::chrono::milliseconds pause) {
                EXPECT_EQ(pause, HidBackend::kBatchInterval);
                ++pauses;
                stopped = stopped || c.stopInPause;
                return !c.stopInPause;
            },
            [&] { return stopped; });
        EXPECT_EQ(gone, c.gone);
        EXPECT_EQ(batches, c.batches);
        EXPECT_EQ(pauses, c.pauses);
    }
}

TEST(SimulatedDongleSocket, NeverTakesOverAPathItDidNotMake)
{
    testsupport::TemporaryDirectory folder;
    const std::string file = folder.path() + "/notes.txt";
    testsupport::writeFile(file, "keep me");
    SimulatedDongle onFile(file);
    EXPECT_FALSE(onFile.start());
    EXPECT_NE(onFile.lastError().find("not a socket"), std::string::npos) << onFile.lastError();
    EXPECT_EQ(testsupport::readFile(file), "keep me");

    const std::string socketPath = folder.path() + "/dongle.sock";
    SimulatedDongle first(socketPath);
    ASSERT_TRUE(first.start());
    SimulatedDongle second(socketPath);
    EXPECT_FALSE(second.start());
    EXPECT_NE(second.lastError().find("another simulator"), std::string::npos) << second.lastError();
    second.stop();
    struct stat info {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &info), 0) << "the failed one must not remove the live socket";

    // A socket left behind by a simulator that died is taken over.
    first.stop();
    const int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    SimulatedDongle third(socketPath);
    EXPECT_TRUE(third.start()) << third.lastError();

    SimulatedDongle tooLong(folder.path() + "/" + std::string(120, 'x'));
    EXPECT_FALSE(tooLong.start());
    EXPECT_NE(tooLong.lastError().find("at most"), std::string::npos) << tooLong.lastError();
}

TEST(SimulatedDongleSocket, KeepsABoundedHistory)
{
    testsupport::TemporaryDirectory folder;
    SimulatedDongle dongle(folder.path() + "/dongle.sock");
    ASSERT_TRUE(dongle.start());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, dongle.socketPath().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Unknown commands, so nothing is answered and the socket never fills.
    const uint8_t packet[] = {0x55, 0x60, 0x03, 0x7E};
    for (size_t i = 0; i < SimulatedDongle::kHistoryLimit + 500; ++i)
        ASSERT_EQ(::send(fd, packet, sizeof packet, 0), ssize_t(sizeof packet));
    const uint8_t last[] = {0x55, 0x60, 0x03, 0x7D};
    ASSERT_EQ(::send(fd, last, sizeof last, 0), ssize_t(sizeof last));
    ASSERT_TRUE(waitFor([&] {
        const auto packets = dongle.receivedPackets();
        return !packets.empty() && packets.back().bytes[3] == 0x7D;
    }));
    EXPECT_EQ(dongle.receivedPackets().size(), SimulatedDongle::kHistoryLimit);
    ::close(fd);
}

TEST(HidrawInterfaces, TheVendorDefinedInterfaceCarriesTheLink)
{
    // Consumer control (media keys): Usage Page 0x0C, Usage 0x01, Collection (Application).
    const std::vector<uint8_t> mediaKeys{0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02, 0xC0};
    // Vendor page 0xFF00 in two bytes, Usage 0x01, Collection, Report ID 0x55.
    const std::vector<uint8_t> vendor{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x55, 0xC0};
    // A long item before the usage page is skipped.
    const std::vector<uint8_t> vendorAfterLongItem{0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x06, 0xA0, 0xFF, 0x09, 0x01};

    EXPECT_EQ(HidReportDescriptor::usagePage(mediaKeys), 0x0Cu);
    EXPECT_EQ(HidReportDescriptor::usagePage(vendor), 0xFF00u);
    EXPECT_EQ(HidReportDescriptor::usagePage(vendorAfterLongItem), 0xFFA0u);
    EXPECT_EQ(HidReportDescriptor::usagePage(std::vector<uint8_t>{0x06, 0x00}), std::nullopt) << "cut short";
    EXPECT_EQ(HidReportDescriptor::usagePage(std::vector<uint8_t>{0xFE}), std::nullopt);

    using Interface = HidReportDescriptor::Interface;
    EXPECT_EQ(HidReportDescriptor::chooseInterfaces({Interface{"/dev/hidraw3", mediaKeys}, Interface{"/dev/hidraw4", vendor}}),
              std::vector<std::string>{"/dev/hidraw4"});
    EXPECT_EQ(HidReportDescriptor::chooseInterfaces({Interface{"/dev/hidraw4", vendor}, Interface{"/dev/hidraw5", mediaKeys}}),
              std::vector<std::string>{"/dev/hidraw4"});
    // A descriptor that cannot be read is tried rather than ignored.
    EXPECT_EQ(HidReportDescriptor::chooseInterfaces({Interface{"/dev/hidraw3", mediaKeys}, Interface{"/dev/hidraw6", {}}}),
              std::vector<std::string>{"/dev/hidraw6"});
    EXPECT_TRUE(HidrawBackend::readReportDescriptor("/dev/hidraw-none").empty());
    EXPECT_TRUE(HidrawBackend::readReportDescriptor("/dev/..").empty());
}

} // namespace
