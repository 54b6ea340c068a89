#pragma once

#include "base/DispatchQueue.h"
#include "device/audio/AudioProviderSourceType.h"
#include "device/audio/KitRecordAudioProviderDelegate.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// The audio sink of one recording engine. The engine hands it the G.722.1 frames
// of one or two channels; on its own serial queue the provider decodes them with
// one codec state per channel, meters every 20 ms, appends the PCM to the
// channel's WAV file (behind a 44-byte placeholder for the header written later)
// and hands the PCM on to the delegate in 1280-byte chunks.
//
// Callers only queue work; everything, including the delegate calls, runs on
// the queue "VskKit.audioWoringQueue.<label>" (its own thread, or the one its owner gives). Blocks that come in a burst (the
// HID thread hands them over a batch at a time) wake the queue once: they are
// processed together, in order, and before anything queued after them.
class KitRecordAudioProvider {
public:
    static constexpr size_t kChunkBytes = 1280;
    static constexpr size_t kLevelBlockBytes = 640;
    static constexpr size_t kHeaderPlaceholderBytes = 44;

    explicit KitRecordAudioProvider(const std::string& label);
    // The queue runs on that event-loop thread: the delegate is called there, so that
    // what it hands to objects living on the thread is taken in the same wake-up.
    KitRecordAudioProvider(const std::string& label, std::shared_ptr<base::EventLoopThread> thread);
    ~KitRecordAudioProvider();

    KitRecordAudioProvider(const KitRecordAudioProvider&) = delete;
    KitRecordAudioProvider& operator=(const KitRecordAudioProvider&) = delete;

    // Starts a recording: a new decoder stream per channel and, when data is
    // saved, the channel files opened for appending (a second start with the same
    // record id appends to the same files).
    void startWithRecordID(const std::string& recordId, AudioProviderSourceType type);
    // One block of frames of one channel: the speaker channel (or the only one) or the mic.
    void enqueueRawAudioData(std::vector<uint8_t> frames, bool isSpeaker);
    // Ends the recording. The completion runs on the queue once the files are
    // flushed and closed, so whoever reads them next can wait for it.
    void stop(std::function<void()> completion = nullptr);
    // stop(), then waits for it. Safe to call from the queue itself.
    void stopAndWait();

    bool shouldSaveData() const;
    void setShouldSaveData(bool save);

    std::weak_ptr<KitRecordAudioProviderDelegate> delegate() const;
    void setDelegate(std::weak_ptr<KitRecordAudioProviderDelegate> delegate);

    base::DispatchQueue& audioWoringQueue() { return *m_queue; }

    // Element-wise maximum of two level lists; the longer list's tail follows
    // unchanged (on equal lengths the second counts as the longer).
    static std::vector<double> compositArray(const std::vector<double>& first, const std::vector<double>& second);
    // One level per whole 640-byte block: the largest sample, never below 0, / 32768.
    static std::vector<double> pcmToAverageAmplitude(std::span<const uint8_t> pcm);

private:
    struct Block {
        std::vector<uint8_t> frames;
        bool isSpeaker;
    };
    // Blocks that one queued drain processes; blocks enqueued while it is open join it.
    struct Batch {
        std::deque<Block> blocks;
    };

    // Queues other work: blocks enqueued later go to a new batch behind it.
    void queueWork(std::function<void()> work);
    // Runs on the queue: processes the batch's blocks, including those that join it
    // meanwhile, until it is empty, closes it and writes the files out.
    void drain(const std::shared_ptr<Batch>& batch);

    // All of these run on the queue.
    void start(const std::string& recordId, AudioProviderSourceType type);
    void process(const std::vector<uint8_t>& frames, bool isSpeaker);
    void finish();
    bool openFileWithCallRecordID(const std::string& recordId);
    std::FILE* innerFileCreate(const std::string& path);
    void appendBuffer(const uint8_t* bytes, size_t size, bool isSpeaker);
    void flushFiles();
    // A write or flush failed (errno tells): logs it the first time in a recording and
    // returns the error to report, 0 when it was reported already. Under the file lock.
    int writeFailed(const char* function);
    // Tells the delegate about a failure writeFailed() returned; nothing for 0.
    void reportWriteFailure(int failure);
    void closeFile();
    std::shared_ptr<KitRecordAudioProviderDelegate> lockedDelegate() const;

    std::vector<uint8_t> m_speakerDataCache;
    std::vector<uint8_t> m_micDataCache;
    bool m_isStarted = false;
    std::FILE* m_cSpeakerFilePtr = nullptr;
    std::FILE* m_cMicFilePtr = nullptr;
    bool m_writeFailureLogged = false;
    std::atomic<bool> m_shouldSaveData{true};
    mutable std::mutex m_delegateMutex;
    std::weak_ptr<KitRecordAudioProviderDelegate> m_delegate;
    int64_t m_speakerAudioCodec = 0;
    int64_t m_micAudioCodec = 0;
    AudioProviderSourceType m_type = AudioProviderSourceType::Media;
    std::vector<double> m_speakerVolumes;
    std::vector<double> m_micVolumes;
    std::mutex m_fileMutex;
    // PCM of the block being processed and the chunk being handed out; kept to reuse
    // their memory.
    std::vector<uint8_t> m_pcm;
    std::vector<uint8_t> m_chunk;
    std::mutex m_batchMutex;
    std::shared_ptr<Batch> m_openBatch;
    // Last member: destroyed first, so queued work finishes while the rest is alive.
    std::unique_ptr<base::DispatchQueue> m_queue;
};
