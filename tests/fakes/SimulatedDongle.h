#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// A dongle that is not there: it listens on a Unix sequenced-packet socket, where each
// packet is one HID report, and answers the dongle commands with plausible reports. Every
// packet it receives is kept with its arrival time, so tests can check bytes and pacing.
//
// It keeps its state the way the device does. Earbuds that are linked stay paired with it
// through an unplug: once it is plugged in again and the host has identified it, it links
// them again and reports the link by itself. While the host watches the play state it is
// told whether media plays, at once when it asks to watch and then on every change. A call
// that ends while the dongle records it ends its recording, as the device does.
class SimulatedDongle {
public:
    using Clock = std::chrono::steady_clock;

    struct ReceivedPacket {
        Clock::time_point time;
        std::vector<uint8_t> bytes;
    };

    struct PairedDevice {
        std::array<uint8_t, 6> mac;
        bool connected = false;
        std::string name;
    };

    // What the dongle and its earbuds report about themselves.
    struct Identity {
        std::array<uint8_t, 6> dongleMac{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
        std::string serialNumber = "SQD2306A00017";
        std::array<uint8_t, 4> dongleVersion{1, 0, 3, 12};
        // The earbuds' address in display order; the dongle sends it reversed.
        std::array<uint8_t, 6> earbudsMac{0xA4, 0xC1, 0x38, 0x5E, 0x02, 0x9B};
        std::array<uint8_t, 4> earbudsVersion{2, 1, 0, 7};
        std::vector<PairedDevice> pairList{
            {{0xA4, 0xC1, 0x38, 0x5E, 0x02, 0x9B}, true, "Sonquill Buds"},
            {{0x70, 0x3A, 0x0E, 0x11, 0x22, 0x33}, false, "办公室耳机"},
        };
        // Earbud status: left 80 %, right 76 % charging, case 55 %, both worn, left master.
        std::vector<uint8_t> status{0x02, 0x01, 0x50, 0x02, 0x02, 0xCC, 0x02, 0x03, 0x37,
                                    0x02, 0x04, 0x24, 0x02, 0x05, 0xE2};
        bool muted = false;
        // The earbuds are on and linked, or link again as soon as the dongle is plugged in.
        bool earbudsLinked = false;
    };

    static constexpr size_t kReportSize = 64;
    // Packets kept for receivedPackets(); older ones are forgotten, so that a long session
    // does not grow without bound.
    static constexpr size_t kHistoryLimit = 10000;

    explicit SimulatedDongle(std::string socketPath);
    SimulatedDongle(std::string socketPath, Identity identity);
    ~SimulatedDongle();

    SimulatedDongle(const SimulatedDongle&) = delete;
    SimulatedDongle& operator=(const SimulatedDongle&) = delete;

    // Listens on the socket and serves one client at a time. A socket left by a simulator
    // that is gone is replaced; anything else at the path (a file, a directory, a socket
    // another simulator listens on) is left alone and start() fails, saying why in
    // lastError().
    bool start();
    // Closes the client and the socket: for the host, the dongle is unplugged. The socket
    // file is removed only while it is still the one this simulator made.
    void stop();
    std::string lastError() const;

    const std::string& socketPath() const { return m_socketPath; }
    bool hasClient() const;
    // Waits for a client; the bound is stretched by the test time scale.
    bool waitForClient(std::chrono::milliseconds timeout) const;

    std::vector<ReceivedPacket> receivedPackets() const;
    // The dongle commands (packet type 0x60) with this id among the received packets.
    std::vector<std::vector<uint8_t>> dongleCommandsReceived(uint8_t id) const;
    bool waitForPackets(size_t count, std::chrono::milliseconds timeout) const;
    void clearReceivedPackets();
    // Dongle commands with this id are received (and logged) but not answered, so a test
    // can feed the answer itself without the real one racing it. Silence is settled as a
    // command is received: once a test has seen it arrive, it may end the silence.
    void setSilentCommand(uint8_t id, bool silent);
    // Called on the simulator's thread for every packet, before it is answered.
    void setPacketObserver(std::function<void(const ReceivedPacket&)> observer);

    // Sends one report as it stands (the host sees exactly these bytes).
    bool pushRawReport(std::span<const uint8_t> report);
    // A dongle report [55][60][n+3][id][payload], padded to 64 bytes.
    bool pushDongleReport(uint8_t id, std::span<const uint8_t> payload);
    // An earbud report in the short or long header form; a payload longer than one report
    // holds goes out as a first part and continuation parts.
    bool pushEarbudReport(uint16_t id, std::span<const uint8_t> payload, bool longHeader = false);
    // The earbuds' status report with the given attributes.
    bool pushStatus(std::span<const uint8_t> attributes, bool longHeader = false);

    // Reports of the dongle's own making.
    // Report 9: the earbuds' link is up, down, or failed; the dongle keeps that state.
    enum class SppState { up, down, failed };
    bool pushSppState(SppState state);
    bool earbudsLinked() const;
    // Report 19: a phone call began or ended. A call that ends while the dongle records it
    // ends the recording first: the stream stops and the dongle reports the end (report
    // 23), then the call state.
    bool pushCallState(bool inCall);
    // Media started or stopped playing through the dongle's sound card. The dongle keeps
    // the state and tells it (report 25) only while the host watches it: false only when a
    // report was due and the host could not be reached.
    bool pushPlayState(bool playing);
    bool watchingPlayState() const;
    // Report 28: the earbuds' microphone mute state.
    bool pushMuteState(bool muted);
    // Report 23: the dongle ended the recording itself.
    bool pushRecordEnd();
    // What the dongle records: nothing, a call (from an accepted start command 17) or
    // media (20). A stop command, the dongle's own end of it or an unplug ends it.
    enum class Recording { none, call, media };
    Recording recording() const { return m_recording; }
    // Earbud report 0x550B: serial numbers of the left and right earbud and of the case.
    bool pushSerialNumbers(const std::string& left, const std::string& right, const std::string& chargeCase,
                           bool longHeader = false);

    // Streams recorded audio as the dongle does: every 20 ms one report 22 with the next
    // 40-byte G.722.1 frame of the far end (type 1) and, for a call, one with the next
    // frame of the microphone (type 2). Frames are taken in turn from the given runs and
    // start over at the end; the stream runs until stopAudio() or stop().
    void startAudio(std::vector<uint8_t> speakerFrames, std::vector<uint8_t> micFrames, bool call);
    void stopAudio();
    // Reports of audio sent since startAudio(), in all and per channel.
    size_t audioReportsSent() const { return m_audioReports; }
    size_t speakerFramesSent() const { return m_speakerFrames; }
    size_t micFramesSent() const { return m_micFrames; }

    // How fast audio goes out: one frame per channel every 20 ms as the dongle does, or
    // as fast as the host takes it. With a probe of the frames (per channel) the host has
    // taken, the stream stays at most `window` frames ahead of it; without one only the
    // socket holds it back.
    enum class AudioPace { realTime, asFastAsTaken };
    void setAudioPace(AudioPace pace, std::function<size_t()> framesTaken = {}, size_t window = 50);
    // Ends every stream after this many frames per channel (0: never); with endRecord the
    // dongle then reports the end of the recording itself (report 23).
    void setAudioFrameLimit(size_t frames, bool endRecord);
    // How the dongle answers the start commands (17, 20): a refused start streams nothing.
    void setRecordStartAccepted(bool accepted) { m_startAccepted = accepted; }
    // The next `count` answers to the recording command with this id (17, 18, 20, 21) are
    // lost on their way: the dongle carries the command out, but the host never hears so.
    void dropAnswers(uint8_t id, size_t count = 1);

    // Answers the recording commands (17, 20) by starting the audio stream with these
    // frames, and the stop commands (18, 21) by stopping it.
    void setAudioForRecordings(std::vector<uint8_t> speakerFrames, std::vector<uint8_t> micFrames);

    // Header form of the last earbud command received (the host picks it by earbud type).
    bool lastEarbudHeaderWasLong() const { return m_longHeader; }

    // The reports a dongle report or an earbud report travels in, as sent to the host.
    static std::vector<uint8_t> dongleReport(uint8_t id, std::span<const uint8_t> payload);
    static std::vector<std::vector<uint8_t>> earbudReports(uint16_t id, std::span<const uint8_t> payload,
                                                           bool longHeader = false);

private:
    void serve();
    void closeClient();
    void answer(const std::vector<uint8_t>& packet);
    void answerDongleCommand(uint8_t id, std::span<const uint8_t> payload);
    void answerEarbudCommand(uint16_t id, bool longHeader);
    bool sendReport(std::vector<uint8_t> report);
    void stopAudioLocked();
    bool sendSppState(SppState state);
    bool sendPlayState(bool playing);
    bool sendRecordEnd();
    // Whether this answer is one that dropAnswers() asked to lose; counts it if so.
    bool answerDropped(uint8_t id);

    const std::string m_socketPath;
    Identity m_identity;
    int m_listenFd = -1;
    int m_clientFd = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_longHeader{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<ReceivedPacket> m_received;
    std::string m_lastError;
    // The socket file this simulator made (device and inode), to remove only that one.
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
    std::function<void(const ReceivedPacket&)> m_observer;
    std::set<uint8_t> m_silentCommands;
    std::map<uint8_t, size_t> m_droppedAnswers;
    // Under m_mutex: media plays; the host of this connection watches the play state; the
    // earbuds' link has been reported on this connection.
    bool m_playing = false;
    bool m_watching = false;
    bool m_linkReported = false;
    std::mutex m_sendMutex;
    // Held while the stream thread is started or joined.
    std::mutex m_audioControlMutex;
    std::thread m_audioThread;
    std::atomic<bool> m_audioRunning{false};
    std::atomic<size_t> m_audioReports{0};
    std::mutex m_audioMutex;
    std::condition_variable m_audioStop;
    std::vector<uint8_t> m_recordingSpeaker;
    std::vector<uint8_t> m_recordingMic;
    std::atomic<size_t> m_speakerFrames{0};
    std::atomic<size_t> m_micFrames{0};
    AudioPace m_pace = AudioPace::realTime;
    std::function<size_t()> m_framesTaken;
    size_t m_window = 50;
    size_t m_frameLimit = 0;
    bool m_endAfterLimit = false;
    std::atomic<bool> m_startAccepted{true};
    std::atomic<Recording> m_recording{Recording::none};
};
