/*
 * Decodes one recording engine's audio frames on a serial queue, meters them, appends the PCM to
 * per-channel WAV files and passes it on to the delegate in fixed chunks. Callers reach the queue
 * in two ways. enqueueRawAudioData collects blocks into an open batch that a single queued drain
 * empties. queueWork closes that batch, so later blocks line up behind the queued work. start
 * resets the codec states and opens the files, process handles each block, and finish closes the
 * files. The file pointers, the delegate and the open batch each have their own mutex.
 */
#include "device/audio/KitRecordAudioProvider.h"

#include "base/Environment.h"
#include "base/PrivateFile.h"
#include "device/codec/STAudioCodec.h"
#include "foundation/log/LogHelper.h"

#include <cerrno>
#include <cstring>

namespace {

const char* const kMediaFolder = "Documents/A2DPRecord/Audio";
const char* const kCallFolder = "Documents/CallRecord/Audio";

std::string folderPath(const char* folder)
{
    // Resolved again on every call; both file opening and failure reports name the folder this
    // way.
    return base::Environment::containerPath(folder);
}

}  // namespace

// A null thread gives the queue a thread of its own.
KitRecordAudioProvider::KitRecordAudioProvider(const std::string& label)
    : KitRecordAudioProvider(label, nullptr)
{
}

KitRecordAudioProvider::KitRecordAudioProvider(const std::string& label, std::shared_ptr<base::EventLoopThread> thread)
    : m_queue(thread ? std::make_unique<base::DispatchQueue>("VskKit.audioWoringQueue." + label, std::move(thread))
                     : std::make_unique<base::DispatchQueue>("VskKit.audioWoringQueue." + label))
{
    // Runs as the first queued work, so the speaker codec exists before any start or block. The
    // mic codec stays 0 until a Call start.
    m_queue->async([this] { m_speakerAudioCodec = STAudioCodec::audioCodeInit(); });
}

KitRecordAudioProvider::~KitRecordAudioProvider()
{
    // Let the queue finish what was handed to it, then release files and states.
    m_queue.reset();
    // The queue is gone by now, so no queued work can touch the files while they close.
    closeFile();
    STAudioCodec::audioDestroy(m_speakerAudioCodec);
    // 0 means no Call recording ever created a mic codec.
    if (m_micAudioCodec != 0)
        STAudioCodec::audioDestroy(m_micAudioCodec);
}

void KitRecordAudioProvider::startWithRecordID(const std::string& recordId, AudioProviderSourceType type)
{
    // The type is read by the frame processing on the queue, so it is set there too.
    queueWork([this, recordId, type] { start(recordId, type); });
}

void KitRecordAudioProvider::enqueueRawAudioData(std::vector<uint8_t> frames, bool isSpeaker)
{
    std::lock_guard lock(m_batchMutex);
    // With no batch open, a new one is made and exactly one drain is queued for it. Blocks
    // arriving before that drain runs join the same batch, so three blocks in one burst give one
    // drain and one flush.
    if (!m_openBatch) {
        m_openBatch = std::make_shared<Batch>();
        m_queue->async([this, batch = m_openBatch] { drain(batch); });
    }
    // Pushed under the same lock that drain checks for emptiness under. A block is either taken by
    // the running drain or, once that batch is closed, starts a new one.
    m_openBatch->blocks.push_back(Block{std::move(frames), isSpeaker});
}

void KitRecordAudioProvider::queueWork(std::function<void()> work)
{
    std::lock_guard lock(m_batchMutex);
    // Closing the batch means any block enqueued after this work gets a new batch, whose drain is
    // queued behind the work. This keeps order.
    m_openBatch.reset();
    m_queue->async(std::move(work));
}

void KitRecordAudioProvider::drain(const std::shared_ptr<Batch>& batch)
{
    std::deque<Block> blocks;
    for (;;) {
        {
            std::lock_guard lock(m_batchMutex);
            if (batch->blocks.empty()) {
                // Only cleared if it is still the open batch; queueWork may already have replaced
                // it with a newer one.
                if (m_openBatch == batch)
                    m_openBatch.reset();
                break;
            }
            // Takes every waiting block under the lock, then decodes outside it, so enqueuers are
            // not held up while blocks are processed.
            blocks.swap(batch->blocks);
        }
        for (const Block& block : blocks)
            process(block.frames, block.isSpeaker);
        // Emptied so the next swap hands an empty deque back to the batch.
        blocks.clear();
    }
    // A burst is written out once it is processed: a process that dies loses at most
    // the audio of the burst still on its way, about a batch interval of the HID link.
    flushFiles();
}

void KitRecordAudioProvider::stop(std::function<void()> completion)
{
    queueWork([this, completion = std::move(completion)] {
        // The completion runs only after the files are closed.
        finish();
        if (completion)
            completion();
    });
}

void KitRecordAudioProvider::stopAndWait()
{
    {
        // Blocks enqueued after this call wait behind the stop.
        std::lock_guard lock(m_batchMutex);
        m_openBatch.reset();
    }
    // Blocks the caller until finish has run on the queue.
    m_queue->sync([this] { finish(); });
}

bool KitRecordAudioProvider::shouldSaveData() const
{
    // Atomic because callers may toggle it from any thread while the queue reads it in start and
    // openFileWithCallRecordID.
    return m_shouldSaveData.load();
}

void KitRecordAudioProvider::setShouldSaveData(bool save)
{
    m_shouldSaveData.store(save);
}

std::weak_ptr<KitRecordAudioProviderDelegate> KitRecordAudioProvider::delegate() const
{
    std::lock_guard lock(m_delegateMutex);
    return m_delegate;
}

void KitRecordAudioProvider::setDelegate(std::weak_ptr<KitRecordAudioProviderDelegate> delegate)
{
    std::lock_guard lock(m_delegateMutex);
    m_delegate = std::move(delegate);
}

std::shared_ptr<KitRecordAudioProviderDelegate> KitRecordAudioProvider::lockedDelegate() const
{
    std::lock_guard lock(m_delegateMutex);
    // The shared_ptr keeps the delegate alive for the whole of a process call, even if it is
    // replaced meanwhile.
    return m_delegate.lock();
}

std::vector<double> KitRecordAudioProvider::compositArray(const std::vector<double>& first,
                                                          const std::vector<double>& second)
{
    // On equal sizes this is false, so second is taken as the longer. Example: first {0.2, 0.5}
    // and second {0.4, 0.1, 0.3} give {0.4, 0.5, 0.3}.
    const bool firstLonger = first.size() > second.size();
    const std::vector<double>& longer = firstLonger ? first : second;
    const std::vector<double>& shorter = firstLonger ? second : first;
    std::vector<double> merged;
    merged.reserve(longer.size());
    for (size_t i = 0; i < shorter.size(); ++i)
        merged.push_back(longer[i] > shorter[i] ? longer[i] : shorter[i]);
    // The part of the longer list past the shorter one is copied unchanged.
    merged.insert(merged.end(), longer.begin() + long(shorter.size()), longer.end());
    return merged;
}

std::vector<double> KitRecordAudioProvider::pcmToAverageAmplitude(std::span<const uint8_t> pcm)
{
    std::vector<double> levels;
    levels.reserve(pcm.size() / kLevelBlockBytes);
    // Only whole blocks count: 1500 bytes give two levels, and the last 220 bytes are ignored.
    for (size_t block = 0; block + kLevelBlockBytes <= pcm.size(); block += kLevelBlockBytes) {
        // Starting at 0 means negative samples never count, so an all-negative block gives 0.
        int16_t peak = 0;
        for (size_t i = block; i < block + kLevelBlockBytes; i += 2) {
            int16_t sample;
            // memcpy reads the little sample without needing alignment, in the machine's own byte
            // order.
            std::memcpy(&sample, pcm.data() + i, sizeof(sample));
            if (sample > peak)
                peak = sample;
        }
        // The top sample 32767 gives about 0.99997, so levels stay below 1.
        levels.push_back(double(peak) / 32768.0);
    }
    return levels;
}

void KitRecordAudioProvider::start(const std::string& recordId, AudioProviderSourceType type)
{
    // Set before the files are opened, because openFileWithCallRecordID chooses names and folders
    // by m_type.
    m_type = type;
    m_isStarted = true;
    if (type == AudioProviderSourceType::Call)
        m_micDataCache.clear();
    m_speakerDataCache.clear();
    // A start without a stop before it must not leave the earlier files open.
    closeFile();
    // Only decided at start: when not saving, both file pointers stay null and appendBuffer writes
    // nothing.
    if (m_shouldSaveData.load())
        openFileWithCallRecordID(recordId);

    // A fresh decoder state, so a new recording does not carry on from the old stream.
    STAudioCodec::audioDestroy(m_speakerAudioCodec);
    m_speakerAudioCodec = STAudioCodec::audioCodeInit();
    // The mic codec and the level lists are reset only for Call; other types leave them as they
    // were.
    if (type == AudioProviderSourceType::Call) {
        if (m_micAudioCodec != 0)
            STAudioCodec::audioDestroy(m_micAudioCodec);
        m_micAudioCodec = STAudioCodec::audioCodeInit();
        m_speakerVolumes.clear();
        m_micVolumes.clear();
    }
}

void KitRecordAudioProvider::process(const std::vector<uint8_t>& frames, bool isSpeaker)
{
    // Blocks that come before a start or after finish are dropped.
    if (!m_isStarted)
        return;
    const int64_t codec = isSpeaker ? m_speakerAudioCodec : m_micAudioCodec;
    // Mic blocks are dropped until a Call start has created the mic codec.
    if (codec == 0)
        return;
    STAudioCodec::decodeBufferNoInit(frames, codec, m_pcm);
    const std::vector<uint8_t>& pcm = m_pcm;

    const std::shared_ptr<KitRecordAudioProviderDelegate> delegate = lockedDelegate();
    std::vector<double> levels = pcmToAverageAmplitude(pcm);
    // Other types report each channel's own levels with its own flag. Call merges the latest
    // levels of both channels and always reports them with the speaker flag.
    if (m_type != AudioProviderSourceType::Call) {
        if (delegate)
            delegate->onVolumeChanged(levels, isSpeaker);
    } else {
        (isSpeaker ? m_speakerVolumes : m_micVolumes) = std::move(levels);
        if (delegate)
            delegate->onVolumeChanged(compositArray(m_speakerVolumes, m_micVolumes), true);
    }

    appendBuffer(pcm.data(), pcm.size(), isSpeaker);

    std::vector<uint8_t>& cache = isSpeaker ? m_speakerDataCache : m_micDataCache;
    cache.insert(cache.end(), pcm.begin(), pcm.end());
    size_t taken = 0;
    // Only whole 1280-byte chunks go out, and the rest waits for the next block. Example: 300
    // cached bytes plus 2000 new ones give one chunk and leave 1020.
    while (cache.size() - taken >= kChunkBytes) {
        m_chunk.assign(cache.begin() + long(taken), cache.begin() + long(taken + kChunkBytes));
        taken += kChunkBytes;
        if (delegate)
            delegate->onAudioData(m_chunk, int64_t(kChunkBytes), isSpeaker);
    }
    // Erased once after the loop rather than per chunk.
    cache.erase(cache.begin(), cache.begin() + long(taken));
}

void KitRecordAudioProvider::finish()
{
    // Blocks processed after this are dropped until the next start.
    m_isStarted = false;
    // Files are closed whatever shouldSaveData says now: it may have changed
    // since the start, and an open file would lose its buffered tail.
    closeFile();
    if (m_type == AudioProviderSourceType::Call)
        m_micDataCache.clear();
    m_speakerDataCache.clear();
}

bool KitRecordAudioProvider::openFileWithCallRecordID(const std::string& recordId)
{
    // Returns false only when not saving; failed opens still return true and are reported below.
    if (!m_shouldSaveData.load())
        return false;
    std::FILE* speaker = nullptr;
    std::FILE* mic = nullptr;
    // Media gets one file named after the record id. Other types use the call folder with a
    // speaker file, plus a mic file only for Call.
    if (m_type == AudioProviderSourceType::Media) {
        const std::string folder = folderPath(kMediaFolder);
        base::Environment::makePrivateDirectories(folder);
        speaker = innerFileCreate(folder + "/" + recordId + ".wav");
    } else {
        const std::string folder = folderPath(kCallFolder);
        base::Environment::makePrivateDirectories(folder);
        speaker = innerFileCreate(folder + "/" + recordId + "_speaker.wav");
        if (m_type == AudioProviderSourceType::Call)
            mic = innerFileCreate(folder + "/" + recordId + "_mic.wav");
    }
    // errno is read here, before the lock and the delegate call, so the report carries the open
    // error.
    const int openError = errno;
    {
        std::lock_guard lock(m_fileMutex);
        m_cSpeakerFilePtr = speaker;
        m_cMicFilePtr = mic;
        // Cleared for each recording, so a new recording logs its first write failure again.
        m_writeFailureLogged = false;
    }
    // Marking the failure as logged here means later write failures in this recording return 0
    // from writeFailed and are not reported a second time.
    if (speaker == nullptr || (m_type == AudioProviderSourceType::Call && mic == nullptr)) {
        m_writeFailureLogged = true;
        if (const auto delegate = lockedDelegate())
            delegate->onAudioFileFailed(openError,
                                        folderPath(m_type == AudioProviderSourceType::Media ? kMediaFolder : kCallFolder));
    }
    return true;
}

std::FILE* KitRecordAudioProvider::innerFileCreate(const std::string& path)
{
    // The path goes to the file system as the UTF-8 bytes it is, so homes and
    // record ids with any characters work.
    std::FILE* file = base::PrivateFile::open(path, "ab+");
    if (file == nullptr) {
        KITLOG(std::string(__func__) + " cannot open <" + path + ">: " + std::strerror(errno));
        return nullptr;
    }
    // A new file starts with a placeholder that the WAV header replaces when the
    // recording is finished; an existing one already has it.
    if (std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) == 0) {
        uint8_t placeholder[kHeaderPlaceholderBytes] = {'0'};
        // A failed placeholder write is only logged; the file is still used.
        if (std::fwrite(placeholder, 1, sizeof(placeholder), file) != sizeof(placeholder) || std::fflush(file) != 0)
            KITLOG(std::string(__func__) + " cannot write the header placeholder of <" + path + ">");
    }
    KITLOG(std::string(__func__) + " 存储文件已打开 <" + path + ">");
    return file;
}

void KitRecordAudioProvider::appendBuffer(const uint8_t* bytes, size_t size, bool isSpeaker)
{
    int failure = 0;
    {
        std::lock_guard lock(m_fileMutex);
        std::FILE* file = isSpeaker ? m_cSpeakerFilePtr : m_cMicFilePtr;
        // Nothing is written when saving is off, opening failed or the PCM is empty.
        if (file == nullptr || size == 0)
            return;
        if (std::fwrite(bytes, 1, size, file) != size)
            failure = writeFailed(__func__);
    }
    // Reported after the file lock is released, so the delegate never runs while holding it.
    reportWriteFailure(failure);
}

void KitRecordAudioProvider::flushFiles()
{
    int failure = 0;
    {
        std::lock_guard lock(m_fileMutex);
        // Both files are flushed even after a failure, but only the first failure is kept.
        for (std::FILE* file : {m_cSpeakerFilePtr, m_cMicFilePtr}) {
            if (file != nullptr && std::fflush(file) != 0 && failure == 0)
                failure = writeFailed(__func__);
        }
    }
    reportWriteFailure(failure);
}

int KitRecordAudioProvider::writeFailed(const char* function)
{
    // Said once per recording: a full disk fails every write that follows.
    if (m_writeFailureLogged)
        return 0;
    // Falls back to EIO so the result is never 0, which reportWriteFailure would take as no
    // failure.
    const int failure = errno != 0 ? errno : EIO;
    KITLOG(std::string(function) + " cannot append audio: " + std::strerror(failure));
    m_writeFailureLogged = true;
    return failure;
}

void KitRecordAudioProvider::reportWriteFailure(int failure)
{
    if (failure == 0)
        return;
    if (const auto delegate = lockedDelegate())
        delegate->onAudioFileFailed(failure,
                                    folderPath(m_type == AudioProviderSourceType::Media ? kMediaFolder : kCallFolder));
}

void KitRecordAudioProvider::closeFile()
{
    std::lock_guard lock(m_fileMutex);
    // Uses pointers to the members so each one is nulled; a second closeFile then does nothing.
    for (std::FILE** file : {&m_cSpeakerFilePtr, &m_cMicFilePtr}) {
        if (*file == nullptr)
            continue;
        // A failed close is only logged, and the pointer is still cleared.
        if (std::fclose(*file) != 0)
            KITLOG(std::string(__func__) + " closing an audio file failed: " + std::strerror(errno));
        *file = nullptr;
    }
}
