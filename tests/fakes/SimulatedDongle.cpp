/*
 * Emulates the dongle as a server on a Unix SOCK_SEQPACKET socket, one packet per report: a
 * serving thread accepts one host at a time, keeps a history of received packets and answers
 * dongle and earbud commands from its Identity. Tests push unsolicited reports through the same
 * sendReport path, whose m_sendMutex keeps reports from interleaving. A separate audio thread
 * streams audio reports, at real time or paced by a consumer callback, when a recording starts or
 * a test calls startAudio. start must succeed before anything can be sent; stop joins both
 * threads.
 */
#include "fakes/SimulatedDongle.h"
#include "support/TimeScale.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr uint8_t kReportId = 0x55;
constexpr uint8_t kSofDongle = 0x60;
constexpr uint8_t kSofEarbud = 0x61;
constexpr uint8_t kSofFirstPart = 0x62;
constexpr uint8_t kSofContinuation = 0x63;
// Earbud answers carry bit 7 in the high byte of their command id.
constexpr uint8_t kAnswerBit = 0x80;
constexpr uint8_t kEndOfList = 15;

// The item's length byte counts the type byte too: a 6-byte value goes out as 7, the type, then
// the 6 bytes.
void appendItem(std::vector<uint8_t>& payload, uint8_t type, std::span<const uint8_t> value)
{
    payload.push_back(static_cast<uint8_t>(value.size() + 1));
    payload.push_back(type);
    payload.insert(payload.end(), value.begin(), value.end());
}

// A pairing entry's value is the device address, one connected byte, then the name without a
// terminating zero, as a type-1 item.
std::vector<uint8_t> pairingItem(const SimulatedDongle::PairedDevice& device)
{
    std::vector<uint8_t> value(device.mac.begin(), device.mac.end());
    value.push_back(device.connected ? 1 : 0);
    value.insert(value.end(), device.name.begin(), device.name.end());
    std::vector<uint8_t> item;
    appendItem(item, 1, value);
    return item;
}

// A SOCK_SEQPACKET recv() of 0 is either an empty packet or the end of the connection;
// only a hang-up on the socket tells them apart.
bool peerHungUp(int fd)
{
    pollfd peer{fd, POLLRDHUP, 0};
    // A zero timeout keeps this from blocking; any hang-up or error bit counts as the peer gone.
    return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

std::string errnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

std::vector<uint8_t> statusOk()
{
    return {0x02, 0x01, 0x01};
}

} // namespace

SimulatedDongle::SimulatedDongle(std::string socketPath)
    : SimulatedDongle(std::move(socketPath), Identity())
{
}

SimulatedDongle::SimulatedDongle(std::string socketPath, Identity identity)
    : m_socketPath(std::move(socketPath))
    , m_identity(std::move(identity))
{
}

SimulatedDongle::~SimulatedDongle()
{
    stop();
}

bool SimulatedDongle::start()
{
    // Calling start again while running does nothing and reports success.
    if (m_running)
        return true;
    // Each failure stores its reason under m_mutex for lastError and returns false.
    const auto fail = [this](std::string reason) {
        std::lock_guard lock(m_mutex);
        m_lastError = std::move(reason);
        return false;
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_socketPath.empty())
        return fail("no socket path given");
    // sun_path needs room for the terminating zero, so a path of exactly sizeof sun_path bytes is
    // refused.
    if (m_socketPath.size() >= sizeof address.sun_path)
        return fail("socket path is " + std::to_string(m_socketPath.size()) + " bytes long; at most "
                    + std::to_string(sizeof address.sun_path - 1) + " fit in a Unix socket address");
    std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);

    struct stat existing {};
    // An existing path is replaced only if it is a socket nobody accepts connections on; any other
    // kind of file is left untouched.
    if (::lstat(m_socketPath.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return fail(m_socketPath + " exists and is not a socket; not replacing it");
        // A socket someone still listens on belongs to a running simulator.
        const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0
            && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        if (live)
            return fail("another simulator is listening on " + m_socketPath);
        // ENOENT here means the socket vanished after lstat, which counts as removed.
        if (::unlink(m_socketPath.c_str()) != 0 && errno != ENOENT)
            return fail(errnoText("cannot remove the stale socket " + m_socketPath));
    } else if (errno != ENOENT) {
        return fail(errnoText("cannot use " + m_socketPath));
    }

    m_listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return fail(errnoText("cannot make a socket"));
    if (::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listenFd, 4) != 0) {
        const std::string reason = errnoText("cannot listen on " + m_socketPath);
        ::close(m_listenFd);
        m_listenFd = -1;
        return fail(reason);
    }
    struct stat made {};
    // The socket's device and inode are kept so stop unlinks the path only while it still names
    // this very socket, not one bound there later.
    if (::stat(m_socketPath.c_str(), &made) == 0) {
        m_socketDevice = made.st_dev;
        m_socketInode = made.st_ino;
    }
    // The eventfd exists only to wake serve's poll when stop is called.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_running = true;
    // m_running is set before the thread starts so serve's loop is entered rather than skipped.
    m_thread = std::thread([this] { serve(); });
    return true;
}

std::string SimulatedDongle::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

void SimulatedDongle::stop()
{
    // Audio stops even when the socket was never started, so the audio thread never outlives the
    // simulator.
    stopAudio();
    // Unplugged, the dongle has no power: whatever it recorded has ended.
    m_recording = Recording::none;
    if (!m_running)
        return;
    m_running = false;
    const uint64_t one = 1;
    // The eventfd write wakes serve's poll; it sees m_running false and returns, and only after
    // the join are the descriptors it polls closed.
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    closeClient();
    ::close(m_listenFd);
    ::close(m_wakeFd);
    m_listenFd = m_wakeFd = -1;
    struct stat current {};
    // Unlinks only if the path is still the socket made by start, compared by device and inode.
    if (::lstat(m_socketPath.c_str(), &current) == 0 && S_ISSOCK(current.st_mode) && current.st_dev == m_socketDevice
        && current.st_ino == m_socketInode)
        ::unlink(m_socketPath.c_str());
}

bool SimulatedDongle::hasClient() const
{
    std::lock_guard lock(m_mutex);
    return m_clientFd >= 0;
}

bool SimulatedDongle::waitForClient(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The timeout passes through testsupport::scaled; the wait ends as soon as serve signals
    // m_changed with a client in place.
    return m_changed.wait_for(lock, testsupport::scaled(timeout), [this] { return m_clientFd >= 0; });
}

std::vector<SimulatedDongle::ReceivedPacket> SimulatedDongle::receivedPackets() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy so callers read it without holding m_mutex while serve keeps appending; only
    // the newest kHistoryLimit packets are kept.
    return std::vector<ReceivedPacket>(m_received.begin(), m_received.end());
}

std::vector<std::vector<uint8_t>> SimulatedDongle::dongleCommandsReceived(uint8_t id) const
{
    std::vector<std::vector<uint8_t>> commands;
    for (const auto& packet : receivedPackets())
        if (packet.bytes.size() > 3 && packet.bytes[1] == 0x60 && packet.bytes[3] == id)
            commands.push_back(packet.bytes);
    return commands;
}

bool SimulatedDongle::waitForPackets(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // Counts packets still in the history, which clearReceivedPackets and the history limit can
    // shrink.
    return m_changed.wait_for(lock, testsupport::scaled(timeout), [&] { return m_received.size() >= count; });
}

void SimulatedDongle::clearReceivedPackets()
{
    std::lock_guard lock(m_mutex);
    m_received.clear();
}

void SimulatedDongle::setPacketObserver(std::function<void(const ReceivedPacket&)> observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

void SimulatedDongle::serve()
{
    while (m_running) {
        int clientFd;
        {
            std::lock_guard lock(m_mutex);
            // The client descriptor is read under m_mutex because closeClient on another thread
            // may change it.
            clientFd = m_clientFd;
        }
        pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}, {clientFd, POLLIN, 0}};
        // poll waits without a timeout; a failed poll, such as one interrupted by a signal, is
        // simply retried.
        if (::poll(fds, clientFd >= 0 ? 3 : 2, -1) < 0)
            continue;
        if (!m_running)
            return;
        if (fds[1].revents & POLLIN) {
            const int accepted = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                std::lock_guard lock(m_mutex);
                // A second host is accepted and then closed at once, so its connect succeeds but
                // it is hung up on.
                if (m_clientFd >= 0) {
                    // One host at a time, like a USB device.
                    ::close(accepted);
                } else {
                    m_clientFd = accepted;
                    // A new host session: nobody watches the play state yet, and the
                    // earbuds' link has not been told to this host.
                    m_watching = false;
                    m_linkReported = false;
                    m_changed.notify_all();
                }
            }
        }
        // POLLHUP and POLLERR also lead to recv, so a hang-up is noticed and the client is closed.
        if (clientFd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            uint8_t buffer[256];
            // One packet per wake-up; with SOCK_SEQPACKET anything past 256 bytes of a packet is
            // discarded.
            const ssize_t received = ::recv(clientFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (received < 0 || (received == 0 && peerHungUp(clientFd))) {
                closeClient();
                continue;
            }
            if (received == 0)
                continue; // an empty packet carries no report
            ReceivedPacket packet{Clock::now(), std::vector<uint8_t>(buffer, buffer + received)};
            std::function<void(const ReceivedPacket&)> observer;
            bool silent;
            {
                // Whether it is answered is settled as it is received: a test that has
                // seen it arrive may end the silence at once without this answer racing
                // its own.
                std::lock_guard lock(m_mutex);
                silent = packet.bytes.size() >= 4 && packet.bytes[0] == kReportId && packet.bytes[1] == kSofDongle
                    && m_silentCommands.count(packet.bytes[3]) != 0;
                m_received.push_back(packet);
                // The history is capped at kHistoryLimit, dropping the oldest packet first.
                if (m_received.size() > kHistoryLimit)
                    m_received.pop_front();
                observer = m_observer;
            }
            m_changed.notify_all();
            // The observer runs outside m_mutex, so it may call this simulator's locking
            // accessors, and it runs before the answer is sent.
            if (observer)
                observer(packet);
            if (!silent)
                answer(packet.bytes);
        }
    }
}

void SimulatedDongle::closeClient()
{
    // m_sendMutex is taken first, as sendReport does, so the descriptor is never closed in the
    // middle of a send and the two locks always nest in one order.
    std::lock_guard sendLock(m_sendMutex);
    std::lock_guard lock(m_mutex);
    if (m_clientFd >= 0)
        ::close(m_clientFd);
    m_clientFd = -1;
    m_changed.notify_all();
}

bool SimulatedDongle::sendReport(std::vector<uint8_t> report)
{
    std::lock_guard sendLock(m_sendMutex);
    int fd;
    {
        std::lock_guard lock(m_mutex);
        fd = m_clientFd;
    }
    if (fd < 0)
        return false;
    // Counts as sent only if the whole packet went out; MSG_NOSIGNAL turns a vanished peer into an
    // error instead of SIGPIPE.
    return ::send(fd, report.data(), report.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(report.size());
}

// Sends the bytes exactly as given, with no header or padding, for reports a test builds itself.
bool SimulatedDongle::pushRawReport(std::span<const uint8_t> report)
{
    return sendReport(std::vector<uint8_t>(report.begin(), report.end()));
}

std::vector<uint8_t> SimulatedDongle::dongleReport(uint8_t id, std::span<const uint8_t> payload)
{
    // Header: report id, kSofDongle, payload length plus 3, command id; zero-padded to
    // kReportSize, or longer if the payload needs it. A 3-byte payload gets length byte 6.
    std::vector<uint8_t> report(std::max(payload.size() + 4, kReportSize));
    report[0] = kReportId;
    report[1] = kSofDongle;
    report[2] = static_cast<uint8_t>(payload.size() + 3);
    report[3] = id;
    std::ranges::copy(payload, report.begin() + 4);
    return report;
}

std::vector<std::vector<uint8_t>> SimulatedDongle::earbudReports(uint16_t id, std::span<const uint8_t> payload,
                                                                 bool longHeader)
{
    // The answer bit goes into the id's high byte: 0x5505 goes out as 0xD5 then 0x05.
    const uint8_t high = static_cast<uint8_t>((id >> 8) | kAnswerBit);
    const uint8_t low = static_cast<uint8_t>(id & 0xFF);
    const size_t headerSize = longHeader ? 11 : 7;
    const size_t n = payload.size();
    // lengthField is byte 4 (short form) or byte 6 (long form): for a first part it gives
    // the whole packet's payload length.
    auto header = [&](uint8_t sof, size_t partLength, size_t lengthField) {
        if (longHeader)
            return std::vector<uint8_t>{kReportId, sof, static_cast<uint8_t>(partLength + 8), 0xFF, 0x01, 0x00,
                                        static_cast<uint8_t>(lengthField), 0x00, 0x0F, high, low};
        return std::vector<uint8_t>{kReportId, sof, static_cast<uint8_t>(partLength + 4), kReportId,
                                    static_cast<uint8_t>(lengthField), high, low};
    };
    std::vector<std::vector<uint8_t>> reports;
    // A payload that fits after the header goes out in one kSofEarbud report; the short form's
    // length field is the payload length plus 4, the long form's the payload length itself.
    if (headerSize + n <= kReportSize) {
        auto report = header(kSofEarbud, n, longHeader ? n : n + 4);
        report.insert(report.end(), payload.begin(), payload.end());
        report.resize(kReportSize);
        reports.push_back(std::move(report));
        return reports;
    }
    // First part, then continuation parts [55][63][L][L payload bytes].
    const size_t firstLength = kReportSize - headerSize;
    auto first = header(kSofFirstPart, firstLength, longHeader ? n + 8 : n + 4);
    first.insert(first.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(firstLength));
    reports.push_back(std::move(first));
    for (size_t offset = firstLength; offset < n;) {
        const size_t length = std::min(n - offset, kReportSize - 3);
        std::vector<uint8_t> part{kReportId, kSofContinuation, static_cast<uint8_t>(length)};
        part.insert(part.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                    payload.begin() + static_cast<std::ptrdiff_t>(offset + length));
        part.resize(kReportSize);
        reports.push_back(std::move(part));
        offset += length;
    }
    return reports;
}

bool SimulatedDongle::pushDongleReport(uint8_t id, std::span<const uint8_t> payload)
{
    return sendReport(dongleReport(id, payload));
}

bool SimulatedDongle::pushEarbudReport(uint16_t id, std::span<const uint8_t> payload, bool longHeader)
{
    // Parts go out in order, and sending stops at the first part that fails.
    for (auto& report : earbudReports(id, payload, longHeader)) {
        if (!sendReport(std::move(report)))
            return false;
    }
    return true;
}

bool SimulatedDongle::pushSppState(SppState state)
{
    {
        std::lock_guard lock(m_mutex);
        // The stored link state is what a later command 6 consults to decide whether to report the
        // link.
        m_identity.earbudsLinked = state == SppState::up;
        // Told now: the dongle need not tell it again on this connection.
        m_linkReported = true;
    }
    return sendSppState(state);
}

bool SimulatedDongle::earbudsLinked() const
{
    std::lock_guard lock(m_mutex);
    return m_identity.earbudsLinked;
}

bool SimulatedDongle::sendSppState(SppState state)
{
    // failed goes out as type 2 value 0, up as type 1 value 1, down as type 1 value 0.
    const uint8_t type = state == SppState::failed ? 2 : 1;
    const uint8_t value = state == SppState::up ? 1 : 0;
    const std::vector<uint8_t> payload{0x02, type, value};
    return pushDongleReport(9, payload);
}

bool SimulatedDongle::pushCallState(bool inCall)
{
    bool ended = true;
    // The call's audio is what a call recording records: with the call it ends, and the
    // host hears of it from the dongle alone, with no audio after the end report. A stop
    // command crossing it is still answered (the host may have sent one meanwhile).
    auto recording = Recording::call;
    // The compare-exchange ends only a call recording, and only once: if a stop command or an
    // earlier end already cleared m_recording, no second record end is sent.
    if (!inCall && m_recording.compare_exchange_strong(recording, Recording::none)) {
        stopAudio();
        ended = sendRecordEnd();
    }
    const std::vector<uint8_t> payload{0x02, 0x01, static_cast<uint8_t>(inCall ? 1 : 0)};
    // The call state report goes out even if the record end failed; the result is true only if
    // both succeeded.
    return pushDongleReport(19, payload) && ended;
}

bool SimulatedDongle::pushPlayState(bool playing)
{
    bool watching;
    {
        std::lock_guard lock(m_mutex);
        m_playing = playing;
        watching = m_watching;
    }
    // The play state is reported only to a host watching it; otherwise it is only stored for the
    // next watch request and the push counts as success.
    return !watching || sendPlayState(playing);
}

bool SimulatedDongle::watchingPlayState() const
{
    std::lock_guard lock(m_mutex);
    return m_watching;
}

bool SimulatedDongle::sendPlayState(bool playing)
{
    const std::vector<uint8_t> payload{0x02, 0x01, static_cast<uint8_t>(playing ? 1 : 0)};
    return pushDongleReport(25, payload);
}

bool SimulatedDongle::pushMuteState(bool muted)
{
    m_identity.muted = muted;
    const std::vector<uint8_t> payload{0x02, 0x01, static_cast<uint8_t>(muted ? 1 : 0)};
    return pushDongleReport(28, payload);
}

bool SimulatedDongle::pushRecordEnd()
{
    // Unlike pushCallState, this ends any recording, and audio is stopped before the end report so
    // no audio follows it.
    m_recording = Recording::none;
    stopAudio();
    return sendRecordEnd();
}

bool SimulatedDongle::sendRecordEnd()
{
    const std::vector<uint8_t> payload{0x02, 0x01, 0x00};
    return pushDongleReport(23, payload);
}

bool SimulatedDongle::pushSerialNumbers(const std::string& left, const std::string& right,
                                        const std::string& chargeCase, bool longHeader)
{
    // [0] then [n][type][text][0] per serial number.
    std::vector<uint8_t> payload{0};
    const std::pair<uint8_t, const std::string*> entries[] = {{1, &left}, {2, &right}, {3, &chargeCase}};
    for (const auto& [type, text] : entries) {
        payload.push_back(static_cast<uint8_t>(text->size() + 2));
        payload.push_back(type);
        payload.insert(payload.end(), text->begin(), text->end());
        payload.push_back(0);
    }
    return pushEarbudReport(0x550B, payload, longHeader);
}

void SimulatedDongle::startAudio(std::vector<uint8_t> speakerFrames, std::vector<uint8_t> micFrames, bool call)
{
    // A test thread and the serving thread may start and stop the stream at once.
    std::lock_guard control(m_audioControlMutex);
    // Any running stream is stopped and joined first, so at most one audio thread exists.
    stopAudioLocked();
    constexpr size_t kFrame = 40;
    // Both channels are cut to whole 40-byte frames; an empty speaker channel starts nothing, and
    // an empty mic channel repeats the speaker's.
    speakerFrames.resize(speakerFrames.size() / kFrame * kFrame);
    micFrames.resize(micFrames.size() / kFrame * kFrame);
    if (speakerFrames.empty())
        return;
    if (micFrames.empty())
        micFrames = speakerFrames;
    m_audioReports = 0;
    m_speakerFrames = 0;
    m_micFrames = 0;
    m_audioRunning = true;
    AudioPace pace;
    std::function<size_t()> taken;
    size_t window, limit;
    bool endAfterLimit;
    {
        std::lock_guard lock(m_audioMutex);
        // Pacing settings are copied at start, so later changes apply to the next stream only.
        pace = m_pace;
        taken = m_framesTaken;
        window = m_window;
        limit = m_frameLimit;
        endAfterLimit = m_endAfterLimit;
    }
    m_audioThread = std::thread([this, speaker = std::move(speakerFrames), mic = std::move(micFrames), call, pace,
                                 taken = std::move(taken), window, limit, endAfterLimit] {
        // Real pace: one frame per channel every 20 ms, measured from the start so that
        // scheduling delays do not add up.
        const auto start = Clock::now();
        size_t speakerAt = 0;
        size_t micAt = 0;
        for (uint64_t tick = 0;; ++tick) {
            // A nonzero limit ends the stream after that many ticks of one frame per channel; with
            // endAfterLimit it also clears the recording and sends the record end itself.
            if (limit != 0 && tick >= limit) {
                if (endAfterLimit) {
                    m_recording = Recording::none;
                    sendRecordEnd();
                }
                return;
            }
            if (pace == AudioPace::realTime) {
                std::unique_lock lock(m_audioMutex);
                // Waits for an absolute time, tick 50 at start plus 1000 ms, so one late wake-up
                // does not shift later ticks; a stop ends the wait at once.
                if (m_audioStop.wait_until(lock, start + std::chrono::milliseconds(20 * tick),
                                           [this] { return !m_audioRunning.load(); }))
                    return;
            } else {
                // Paced mode runs at most window frames ahead of what the consumer has taken,
                // checking every 100 microseconds; with no callback it sends as fast as it can.
                while (taken && tick > taken() + window && m_audioRunning.load())
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                if (!m_audioRunning.load())
                    return;
            }
            auto send = [&](uint8_t type, const std::vector<uint8_t>& frames, size_t& at, std::atomic<size_t>& count) {
                std::vector<uint8_t> payload;
                appendItem(payload, type, std::span(frames).subspan(at, kFrame));
                // Each channel wraps to its start when it runs out, so a short sample loops for as
                // long as the stream runs.
                at = (at + kFrame) % frames.size();
                // Counters rise only for reports actually sent; with no host attached the ticks go
                // on but nothing is counted.
                if (pushDongleReport(22, payload)) {
                    ++m_audioReports;
                    ++count;
                }
            };
            send(1, speaker, speakerAt, m_speakerFrames);
            // A media recording sends only the speaker channel; a call sends the microphone too.
            if (call)
                send(2, mic, micAt, m_micFrames);
        }
    });
}

void SimulatedDongle::setAudioPace(AudioPace pace, std::function<size_t()> framesTaken, size_t window)
{
    std::lock_guard lock(m_audioMutex);
    m_pace = pace;
    m_framesTaken = std::move(framesTaken);
    m_window = window;
}

void SimulatedDongle::setAudioFrameLimit(size_t frames, bool endRecord)
{
    std::lock_guard lock(m_audioMutex);
    m_frameLimit = frames;
    m_endAfterLimit = endRecord;
}

void SimulatedDongle::stopAudio()
{
    std::lock_guard control(m_audioControlMutex);
    stopAudioLocked();
}

void SimulatedDongle::stopAudioLocked()
{
    {
        std::lock_guard lock(m_audioMutex);
        m_audioRunning = false;
    }
    m_audioStop.notify_all();
    // A thread cannot join itself, so a stop reached on the audio thread leaves it joinable for a
    // later stop to join.
    if (m_audioThread.joinable() && m_audioThread.get_id() != std::this_thread::get_id())
        m_audioThread.join();
}

void SimulatedDongle::setAudioForRecordings(std::vector<uint8_t> speakerFrames, std::vector<uint8_t> micFrames)
{
    std::lock_guard lock(m_audioMutex);
    m_recordingSpeaker = std::move(speakerFrames);
    m_recordingMic = std::move(micFrames);
}

bool SimulatedDongle::pushStatus(std::span<const uint8_t> attributes, bool longHeader)
{
    return pushEarbudReport(0x5504, attributes, longHeader);
}

void SimulatedDongle::answer(const std::vector<uint8_t>& packet)
{
    // Packets shorter than 4 bytes or not starting with kReportId get no answer.
    if (packet.size() < 4 || packet[0] != kReportId)
        return;
    if (packet[1] == kSofDongle) {
        // The handler's payload starts after the 4-byte header, so its payload[2] is packet byte
        // 6.
        answerDongleCommand(packet[3], std::span<const uint8_t>(packet).subspan(4));
        return;
    }
    if (packet[1] != kSofEarbud)
        return;
    // The long form is recognised by 0xFF, 0x01 after the length byte, as earbudReports writes it;
    // its command id then sits at bytes 9 and 10 instead of 5 and 6.
    const bool longHeader = packet.size() >= 11 && packet[3] == 0xFF && packet[4] == 0x01;
    if (!longHeader && packet.size() < 7)
        return;
    m_longHeader = longHeader;
    const size_t at = longHeader ? 9 : 5;
    answerEarbudCommand(static_cast<uint16_t>((packet[at] << 8) | packet[at + 1]), longHeader);
}

void SimulatedDongle::setSilentCommand(uint8_t id, bool silent)
{
    // serve reads this set under the same lock when a packet arrives, so a change applies from the
    // next packet on.
    std::lock_guard lock(m_mutex);
    if (silent)
        m_silentCommands.insert(id);
    else
        m_silentCommands.erase(id);
}

void SimulatedDongle::dropAnswers(uint8_t id, size_t count)
{
    std::lock_guard lock(m_mutex);
    // Drops add up: two calls dropping one each drop the next two answers to that id.
    m_droppedAnswers[id] += count;
}

bool SimulatedDongle::answerDropped(uint8_t id)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_droppedAnswers.find(id);
    if (it == m_droppedAnswers.end())
        return false;
    // Each drop is used up once; the entry is removed when its count reaches zero.
    if (--it->second == 0)
        m_droppedAnswers.erase(it);
    return true;
}

void SimulatedDongle::answerDongleCommand(uint8_t id, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> reply;
    switch (id) {
    case 1:
        // The identity answers echo the command id and wrap their value as a type-1 item; the
        // serial number goes out as its raw bytes with no terminator.
        appendItem(reply, 1, m_identity.dongleMac);
        pushDongleReport(1, reply);
        break;
    case 2:
        appendItem(reply, 1,
                   std::span(reinterpret_cast<const uint8_t*>(m_identity.serialNumber.data()),
                             m_identity.serialNumber.size()));
        pushDongleReport(2, reply);
        break;
    case 3: {
        // The version answer puts two zero bytes before the four version bytes.
        const std::vector<uint8_t> value{0, 0, m_identity.dongleVersion[0], m_identity.dongleVersion[1],
                                         m_identity.dongleVersion[2], m_identity.dongleVersion[3]};
        appendItem(reply, 1, value);
        pushDongleReport(3, reply);
        break;
    }
    case 6: {
        // Command 6 is answered under id 7, with the earbuds' address in reversed byte order.
        std::vector<uint8_t> reversed(m_identity.earbudsMac.rbegin(), m_identity.earbudsMac.rend());
        appendItem(reply, 1, reversed);
        pushDongleReport(7, reply);
        // Earbuds take longer to link again over the air than a host takes to identify a
        // dongle just plugged in: their link is told after the host has asked for them.
        bool relinked;
        {
            std::lock_guard lock(m_mutex);
            // The link is reported at most once per host session: only if the earbuds are linked
            // and the host has not yet been told since it connected.
            relinked = m_identity.earbudsLinked && !m_linkReported;
            m_linkReported = m_linkReported || relinked;
        }
        if (relinked)
            sendSppState(SppState::up);
        break;
    }
    case 10: {
        // As many entries per report as fit, then the end marker.
        constexpr size_t room = kReportSize - 4;
        for (const auto& device : m_identity.pairList) {
            const auto item = pairingItem(device);
            if (!reply.empty() && reply.size() + item.size() > room) {
                pushDongleReport(10, reply);
                reply.clear();
            }
            reply.insert(reply.end(), item.begin(), item.end());
        }
        if (reply.size() + 2 > room) {
            pushDongleReport(10, reply);
            reply.clear();
        }
        reply.push_back(1);
        reply.push_back(kEndOfList);
        pushDongleReport(10, reply);
        break;
    }
    case 12:
        // The payload is [7][1][address]; forget that device. Forgetting the connected
        // earbuds drops their link, which the dongle reports.
        if (payload.size() >= 8) {
            auto& list = m_identity.pairList;
            const auto gone = std::find_if(list.begin(), list.end(), [&](const PairedDevice& d) {
                return std::equal(d.mac.begin(), d.mac.end(), payload.begin() + 2);
            });
            if (gone == list.end())
                break;
            // Only a connected entry with the earbuds' address drops the link; pushSppState then
            // also marks the link as told.
            const bool linkDrops = gone->connected && gone->mac == m_identity.earbudsMac;
            list.erase(gone);
            if (linkDrops)
                pushSppState(SppState::down);
        }
        break;
    case 13: {
        // Connects that headset, which takes the dongle's one link from any other; the
        // answer comes first, then the earbuds' link state as it now is.
        const auto& list = m_identity.pairList;
        // A short payload or an unknown address gets {0x02, 0x01, 0x00} and leaves every
        // connection as it was.
        const auto wanted = payload.size() >= 8 ? std::find_if(list.begin(), list.end(),
                                                               [&](const PairedDevice& d) {
                                                                   return std::equal(d.mac.begin(), d.mac.end(),
                                                                                     payload.begin() + 2);
                                                               })
                                                : list.end();
        if (wanted == list.end()) {
            pushDongleReport(13, std::vector<uint8_t>{0x02, 0x01, 0x00});
            break;
        }
        const auto mac = wanted->mac;
        // Exactly the chosen device becomes connected, and every other entry disconnected.
        for (auto& device : m_identity.pairList)
            device.connected = device.mac == mac;
        pushDongleReport(13, statusOk());
        // The link goes up only if the chosen device is the earbuds; any other headset reports it
        // down.
        pushSppState(mac == m_identity.earbudsMac ? SppState::up : SppState::down);
        break;
    }
    case 17:
    case 20: {
        // A dropped answer is used up whether or not the start is accepted.
        const bool dropped = answerDropped(id);
        // With m_startAccepted false the start is refused: the recording state stays as it was and
        // no audio starts.
        if (!m_startAccepted) {
            if (!dropped)
                pushDongleReport(id, std::vector<uint8_t>{0x02, 0x01, 0x00});
            break;
        }
        // 17 starts a call recording and 20 a media one; audio starts after the answer, only if
        // recording audio was set, with the mic channel for calls alone.
        m_recording = id == 17 ? Recording::call : Recording::media;
        if (!dropped)
            pushDongleReport(id, statusOk());
        std::vector<uint8_t> speaker, mic;
        {
            std::lock_guard lock(m_audioMutex);
            speaker = m_recordingSpeaker;
            mic = m_recordingMic;
        }
        if (!speaker.empty())
            startAudio(std::move(speaker), std::move(mic), id == 17);
        break;
    }
    case 18:
    case 21:
        // The stop joins the audio thread before answering, so no audio report follows the stop
        // answer.
        m_recording = Recording::none;
        stopAudio();
        if (!answerDropped(id))
            pushDongleReport(id, statusOk());
        break;
    case 24: {
        // [2][1][1] asks to watch the play state, [2][1][2] to stop watching it.
        const bool watch = payload.size() >= 3 && payload[2] == 1;
        bool playing;
        {
            std::lock_guard lock(m_mutex);
            m_watching = watch;
            playing = m_playing;
        }
        pushDongleReport(id, statusOk());
        // A watcher is told the state it watches at once, not only at its next change.
        if (watch)
            sendPlayState(playing);
        break;
    }
    case 26:
        // The earbuds take the new state and the dongle reports it, as it does for a
        // change made on the earbuds themselves.
        if (payload.size() >= 3) {
            // The state changes only with at least 3 payload bytes, then goes out through
            // pushMuteState as report 28.
            m_identity.muted = payload[2] == 1;
            pushMuteState(m_identity.muted);
        }
        break;
    case 27:
        // The mute query is answered under the mute report id 28, not under its own 27.
        reply = {0x02, 0x01, static_cast<uint8_t>(m_identity.muted ? 1 : 0)};
        pushDongleReport(28, reply);
        break;
    default:
        break;
    }
}

void SimulatedDongle::answerEarbudCommand(uint16_t id, bool longHeader)
{
    // Every earbud answer starts with a 0 byte before its items.
    std::vector<uint8_t> reply{0};
    switch (id) {
    case 0x5500: {
        // The earbuds' version answer puts four zero bytes before the four version bytes.
        const std::vector<uint8_t> value{0, 0, 0, 0, m_identity.earbudsVersion[0], m_identity.earbudsVersion[1],
                                         m_identity.earbudsVersion[2], m_identity.earbudsVersion[3]};
        appendItem(reply, 1, value);
        pushEarbudReport(0x5500, reply, longHeader);
        break;
    }
    case 0x5505:
        // Command 0x5505 is answered under the status report id 0x5504 through pushStatus.
        pushStatus(m_identity.status, longHeader);
        break;
    case 0x5A11: {
        // The earbuds' own connection list: the dongle, connected.
        std::vector<uint8_t> value(m_identity.dongleMac.begin(), m_identity.dongleMac.end());
        value.push_back(0x01);
        const std::string name = "Sonquill Dongle";
        value.insert(value.end(), name.begin(), name.end());
        appendItem(reply, 1, value);
        pushEarbudReport(0x5A11, reply, longHeader);
        break;
    }
    default:
        break;
    }
}
