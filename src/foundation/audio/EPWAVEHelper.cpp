/*
 * Handles the recordings' audio files. It writes, checks and repairs the 44-byte 16-bit mono WAV
 * header, reports duration and size, encodes WAV to MP3 with LAME and decodes MP3 back to WAV with
 * LAME's hip decoder. The M4A tasks (clipping, converting to WAV, mixing a record's channel files)
 * run as run* functions on the shared media queue. They read through AudioFileDecoder and
 * AudioMixer, write through M4aAudioWriter, and return an error text or nothing. MP3 encoding and
 * decoding write to a PendingFile, so the target appears only when complete, while M4A and WAV
 * outputs are removed first and written in place. The upload chain strings mixing, conversion and
 * encoding together.
 */
#include "foundation/audio/EPWAVEHelper.h"

#include "base/DispatchQueue.h"
#include "base/Environment.h"
#include "base/PrivateFile.h"
#include "base/MainQueue.h"
#include "foundation/audio/AudioFileDecoder.h"
#include "foundation/audio/AudioFilePaths.h"
#include "foundation/audio/AudioMixer.h"
#include "foundation/records/EPRecordModel.h"
#include "foundation/log/LogHelper.h"
#include "foundation/audio/M4aAudioWriter.h"

#include <lame.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

// The recordings are little-endian PCM, read and written as native int16_t.
static_assert(std::endian::native == std::endian::little);

namespace {

// A deleter for FILE handles, so every early return closes the file; a null handle is skipped.
struct FileCloser {
    void operator()(FILE* file) const
    {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};
using FilePointer = std::unique_ptr<FILE, FileCloser>;

// fopen() also opens folders for reading on Linux; only regular files count here.
FilePointer openRegularFile(const std::string& path, const char* mode)
{
    // Files this helper makes hold the user's recordings: owner only.
    FilePointer file(mode[0] == 'r' ? std::fopen(path.c_str(), mode) : base::PrivateFile::open(path, mode));
    if (file == nullptr) {
        return nullptr;
    }
    // fstat checks the opened file itself, not the path a second time. Anything but a regular
    // file, such as a folder, gives null, and the deleter closes the handle.
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    return file;
}

// Checks by path without opening the file; an empty path is rejected before stat.
bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Leaves the position at the end of the file, so callers that read afterwards must seek again;
// hasWaveMark seeks to 0 itself. A failing seek or an ftello error counts as length 0.
int64_t lengthOf(FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0) {
        return 0;
    }
    const off_t length = ftello(file);
    return length > 0 ? static_cast<int64_t>(length) : 0;
}

// Writes the low width bytes of value, lowest first: 0x3E80 with width 4 becomes 80 3E 00 00.
void putLittleEndian(uint8_t* at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Fits a 64-bit size into a 32-bit header field: negatives become 0, and anything above
// 4,294,967,295 becomes that maximum.
uint32_t clampToField(int64_t value)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

// Builds the 44-byte PCM header for 16-bit mono. The byte rate is rate × 2 and the block align is
// 2, so 16,000 Hz gives a byte rate of 32,000. Both size fields come from the caller.
std::array<uint8_t, EPWAVEHelper::kWaveHeaderSize> waveHeader(uint32_t riffSize, uint32_t dataSize, int64_t rate)
{
    std::array<uint8_t, EPWAVEHelper::kWaveHeaderSize> header{};
    uint8_t* h = header.data();
    std::memcpy(h, "RIFF", 4);
    putLittleEndian(h + 4, riffSize, 4);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    putLittleEndian(h + 16, 16, 4);
    putLittleEndian(h + 20, 1, 2); // PCM
    putLittleEndian(h + 22, 1, 2); // mono
    putLittleEndian(h + 24, clampToField(rate), 4);
    putLittleEndian(h + 28, clampToField(rate * 2), 4);
    putLittleEndian(h + 32, 2, 2);
    putLittleEndian(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    putLittleEndian(h + 40, dataSize, 4);
    return header;
}

// Looks only for "WAVE" at byte 8 of the first 12 bytes, not for "RIFF". A file shorter than 12
// bytes has no mark.
bool hasWaveMark(FILE* file)
{
    uint8_t start[12] = {};
    if (fseeko(file, 0, SEEK_SET) != 0 || std::fread(start, 1, sizeof(start), file) != sizeof(start)) {
        return false;
    }
    return std::memcmp(start + 8, "WAVE", 4) == 0;
}

// A recording whose header understates its length (more PCM was appended after the
// header was written) is read whole by the helpers that take the length from the file.
// Readers that trust the header need it corrected first: the 44-byte header of the
// recording format gets the sizes of the file as it is, its rate kept.
void repairWaveHeader(const std::string& path)
{
    FilePointer file = openRegularFile(path, "rb");
    if (file == nullptr) {
        return;
    }
    uint8_t header[EPWAVEHelper::kWaveHeaderSize] = {};
    if (std::fread(header, 1, sizeof(header), file.get()) != sizeof(header) || std::memcmp(header, "RIFF", 4) != 0
        || std::memcmp(header + 8, "WAVE", 4) != 0 || std::memcmp(header + 36, "data", 4) != 0) {
        return; // not the recording layout: leave it to the reader
    }
    // Reads the little-endian 32-bit header field at the given offset.
    const auto field = [&header](size_t at) {
        return uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 | uint32_t(header[at + 2]) << 16
               | uint32_t(header[at + 3]) << 24;
    };
    const int64_t length = lengthOf(file.get());
    // The handle is closed before writeWaveHeaderSampleRate reopens the file for update.
    file.reset();
    const uint32_t rate = field(24);
    // Nothing is rewritten when the data size already matches, as with a field of 32,000 for a
    // 32,044-byte file. Nothing is rewritten either when the rate field is 0, since the rewrite
    // would copy that rate.
    if (field(40) == clampToField(length - static_cast<int64_t>(EPWAVEHelper::kWaveHeaderSize)) || rate == 0) {
        return;
    }
    KITLOG("WAV header of", path, "names", field(40), "bytes of audio, the file holds",
           length - static_cast<int64_t>(EPWAVEHelper::kWaveHeaderSize));
    EPWAVEHelper::writeWaveHeaderSampleRate(path, rate);
}

// A file created next to the target with a unique name, renamed over the target only
// once it is complete, so that an interrupted run never leaves a truncated result.
class PendingFile {
public:
    // mkstemp replaces the six X's with a unique name and creates the file, so an interrupted run
    // leaves at most a stray file beside the target. When mkstemp fails, path() is empty and
    // file() is null.
    explicit PendingFile(const std::string& target) : m_target(target), m_path(target + ".XXXXXX")
    {
        const int descriptor = mkstemp(m_path.data());
        if (descriptor < 0) {
            m_path.clear();
            return;
        }
        m_file.reset(fdopen(descriptor, "wb+"));
        // When fdopen fails the descriptor is closed, but the created file stays under m_path, so
        // the destructor still removes it.
        if (m_file == nullptr) {
            ::close(descriptor);
        }
    }
    // Closes the handle first, then deletes the temporary file unless commit() has renamed it over
    // the target.
    ~PendingFile()
    {
        m_file.reset();
        if (!m_committed && !m_path.empty()) {
            std::remove(m_path.c_str());
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    FILE* file() const { return m_file.get(); }
    const std::string& path() const { return m_path; }
    bool close()
    {
        FILE* file = m_file.release();
        // Flushes stdio and syncs the descriptor before closing, so the data is on storage before
        // commit() renames the file. file() is null afterwards whatever the outcome.
        return file != nullptr && std::fflush(file) == 0 && fsync(fileno(file)) == 0 && std::fclose(file) == 0;
    }
    bool commit()
    {
        // rename replaces an existing target in one step. On failure the temporary file stays
        // uncommitted and the destructor removes it.
        m_committed = std::rename(m_path.c_str(), m_target.c_str()) == 0;
        return m_committed;
    }

private:
    std::string m_target;
    std::string m_path;
    FilePointer m_file;
    bool m_committed = false;
};

// The function-local static is initialized once, even when first calls race. Only
// safeConvertWavToMp3 takes this lock, around its check-then-encode sequence.
std::mutex& classLock()
{
    static std::mutex lock;
    return lock;
}

base::DispatchQueue& mediaQueue()
{
    // One queue, created on first use, shared by every M4A task of this file and by
    // performOnMediaQueue.
    static base::DispatchQueue queue("EPWAVEHelper.media");
    return queue;
}

// Appends the file size in mebibytes with six decimals: 1,572,864 bytes give "1.500000 MB". A
// missing file reads as 0.
std::string megabytes(const std::string& prefix, const std::string& path)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f MB",
                  static_cast<double>(EPWAVEHelper::sizeOfAudioFile(path)) / 1024.0 / 1024.0);
    return prefix + text;
}

int16_t toPcm16(float sample)
{
    // Scales by 32,767, rounds and clamps: 0.5 gives 16,384 (16,383.5 rounded away from zero), 1.2
    // gives 32,767 and -1.0 gives -32,767.
    const float scaled = std::round(sample * 32767.0F);
    return static_cast<int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
}

// A file that is already absent is not an error; any other failure returns its message.
std::optional<std::string> removeIfPresent(const std::string& path)
{
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
        return std::string("cannot remove ") + path + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

constexpr size_t kEncoderSamples = 8192;
// LAME's worst case for one call: 1.25 x samples + 7,200 bytes.
constexpr size_t kEncoderBufferBytes = kEncoderSamples * 5 / 4 + 7200;
constexpr size_t kDecoderPieceBytes = 418;
constexpr size_t kHeaderProbeBytes = 16;
// Smaller than any layer III frame (24 bytes at 8 kbps and 24 kHz).
constexpr size_t kDecoderFeedBytes = 16;
// One call of hip_decode1 returns at most one frame.
constexpr size_t kSamplesPerFrameMax = 1152;

// --- M4A work; every function here runs on the media queue ------------------------

std::optional<std::string> runClip(const std::string& source, uint64_t startTime, uint64_t endTime,
                                   const std::string& cacheFolder, const std::string& output)
{
    // Times are in milliseconds, and the range must not be empty.
    if (endTime <= startTime) {
        return std::string("empty time range");
    }
    if (!base::Environment::makePrivateDirectories(cacheFolder)) {
        return "cannot create " + cacheFolder;
    }
    if (auto error = removeIfPresent(output)) {
        return error;
    }
    AudioFileDecoder decoder;
    if (!decoder.open(source)) {
        return decoder.error();
    }
    const auto channels = static_cast<size_t>(decoder.channels());
    const auto rate = static_cast<uint64_t>(decoder.sampleRate());
    // Milliseconds become frame positions: at 16,000 Hz, a range of 1,500 to 4,000 ms covers
    // frames 24,000 up to 64,000.
    const uint64_t first = startTime * rate / 1000;
    const uint64_t last = endTime * rate / 1000;

    M4aAudioWriter writer;
    if (!writer.open(output, decoder.sampleRate(), decoder.channels())) {
        return writer.error();
    }
    uint64_t position = 0;
    uint64_t written = 0;
    std::vector<float> chunk;
    // Each chunk covers frames position to position + frames, and clamping the range into it picks
    // the part to keep. At position 20,000 with 8,000 frames, from is 4,000 and to is 8,000, so
    // frames 4,000 to 8,000 of the chunk are written. Reading stops once position reaches last.
    while (position < last) {
        chunk.clear();
        if (!decoder.read(chunk)) {
            break;
        }
        const uint64_t frames = chunk.size() / channels;
        const uint64_t from = std::clamp(first, position, position + frames) - position;
        const uint64_t to = std::clamp(last, position, position + frames) - position;
        if (to > from && !writer.write(chunk.data() + from * channels, to - from)) {
            return writer.error();
        }
        written += to - from;
        position += frames;
    }
    // read() also returns false at the plain end of the stream; only a non-empty error marks a
    // failure.
    if (!decoder.error().empty()) {
        return decoder.error();
    }
    // A start beyond the end of the audio writes nothing and counts as a failure rather than an
    // empty file.
    if (written == 0) {
        return std::string("the time range lies outside the audio");
    }
    if (!writer.finish()) {
        return writer.error();
    }
    return std::nullopt;
}

std::optional<std::string> runConvert(const std::string& source, const std::string& destination)
{
    KITLOG("\nM4A -> WAV\n");
    if (auto error = removeIfPresent(destination)) {
        KITLOG("error:", *error);
        return error;
    }
    std::string error;
    // Every audio stream of the source is decoded to the recording rate in mono and mixed into the
    // one WAV.
    const int streams = AudioFileDecoder::audioStreamCount(source, &error);
    if (streams < 0) {
        error = "cannot open " + source + ": " + error;
        KITLOG("error:", error);
        return error;
    }
    if (streams == 0) {
        KITLOG("can't add reader output... die!");
        return "no audio in " + source;
    }
    std::vector<std::unique_ptr<AudioFileDecoder>> decoders;
    for (int i = 0; i < streams; ++i) {
        auto decoder = std::make_unique<AudioFileDecoder>();
        if (!decoder->open(source, i, static_cast<int>(EPWAVEHelper::kRecordingSampleRate), 1)) {
            KITLOG("error:", decoder->error());
            return decoder->error();
        }
        decoders.push_back(std::move(decoder));
    }
    AudioMixer mixer(std::move(decoders));

    {
        FilePointer wav(base::PrivateFile::open(destination, "wb"));
        if (wav == nullptr) {
            error = "cannot create " + destination + ": " + std::strerror(errno);
            KITLOG("can't add asset writer input... die!");
            return error;
        }
        // The 44 zero bytes reserve room for the header. writeWaveHeaderSampleRate fills it in
        // from the final length after the file is closed.
        const std::array<uint8_t, EPWAVEHelper::kWaveHeaderSize> placeholder{};
        bool ok = std::fwrite(placeholder.data(), 1, placeholder.size(), wav.get()) == placeholder.size();
        std::vector<float> block;
        std::vector<int16_t> pcm;
        while (ok && mixer.read(block)) {
            pcm.resize(block.size());
            std::transform(block.begin(), block.end(), pcm.begin(), toPcm16);
            ok = std::fwrite(pcm.data(), sizeof(int16_t), pcm.size(), wav.get()) == pcm.size();
        }
        // A decoder failure is reported before a write failure, and either way the partial WAV is
        // removed.
        if (!mixer.error().empty()) {
            error = mixer.error();
        } else if (!ok || std::fclose(wav.release()) != 0) {
            error = "cannot write " + destination;
        }
        if (!error.empty()) {
            KITLOG("error:", error);
            std::remove(destination.c_str());
            return error;
        }
    }
    EPWAVEHelper::writeWaveHeaderSampleRate(destination, EPWAVEHelper::kRecordingSampleRate);
    KITLOG("wav size", EPWAVEHelper::sizeOfAudioFile(destination));
    KITLOG("m4a->wav 转换结束");

    // After a successful conversion the source file is deleted; a source that is already gone is
    // not an error.
    if (!isRegularFile(source)) {
        KITLOG("文件不存在");
        return std::nullopt;
    }
    if (std::remove(source.c_str()) != 0) {
        error = std::strerror(errno);
        KITLOG("删除临时temprecordAudio.m4a文件失败:" + error);
        return error;
    }
    KITLOG("删除临时temprecordAudio.m4a文件:" + source + "成功");
    return std::nullopt;
}

// Mixes those of the record's channel files that exist into one mono M4A at the recording rate.
// Each WAV first gets a header if it has none, and a corrected one if its header understates the
// length, so the decoder reads the whole recording.
std::optional<std::string> runComposit(const std::vector<std::string>& channels, const std::string& cacheFolder,
                                       const std::string& output)
{
    std::vector<std::unique_ptr<AudioFileDecoder>> decoders;
    for (const auto& path : channels) {
        // A record may have one channel only (microphone and media records).
        if (!isRegularFile(path)) {
            continue;
        }
        EPWAVEHelper::writeWaveHeaderIfNeed(path);
        repairWaveHeader(path);
        auto decoder = std::make_unique<AudioFileDecoder>();
        if (!decoder->open(path, 0, static_cast<int>(EPWAVEHelper::kRecordingSampleRate), 1)) {
            return decoder->error();
        }
        decoders.push_back(std::move(decoder));
    }
    // Fails only when none of the channel files exists.
    if (decoders.empty()) {
        return std::string("the record has no audio file");
    }
    if (!base::Environment::makePrivateDirectories(cacheFolder)) {
        return "cannot create " + cacheFolder;
    }
    if (auto error = removeIfPresent(output)) {
        return error;
    }
    // The mixer weights each source by 1/N, so two channels are averaged.
    AudioMixer mixer(std::move(decoders));
    M4aAudioWriter writer;
    if (!writer.open(output, static_cast<int>(EPWAVEHelper::kRecordingSampleRate), 1, true)) {
        return writer.error();
    }
    std::vector<float> block;
    while (mixer.read(block)) {
        if (!writer.write(block.data(), block.size())) {
            return writer.error();
        }
    }
    if (!mixer.error().empty()) {
        return mixer.error();
    }
    if (!writer.finish()) {
        return writer.error();
    }
    return std::nullopt;
}

// Microphone first, then speaker. An absent or empty path adds nothing, so the list has zero, one
// or two entries.
std::vector<std::string> channelPaths(const EPRecordModel& record)
{
    std::vector<std::string> paths;
    if (record.micAudioPath.has_value() && !record.micAudioPath->empty()) {
        paths.push_back(record.absoluteMicAudioPath());
    }
    if (record.speakerAudioPath.has_value() && !record.speakerAudioPath->empty()) {
        paths.push_back(record.absoluteOtherAudioPath());
    }
    return paths;
}

// Runs mixing to M4A, then M4A to WAV, then WAV to MP3, and moves the MP3 onto the M4A's name. The
// returned path therefore ends in ".m4a" but holds MP3 data. Any failing step yields nothing.
std::optional<std::string> runUploadChain(const std::vector<std::string>& channels, const std::string& cacheFolder)
{
    const std::string m4a = cacheFolder + "/composit.m4a";
    const std::string wav = cacheFolder + "/composit.wav";
    const std::string mp3 = AudioFilePaths::mp3PathForWavPath(wav);

    if (auto error = runComposit(channels, cacheFolder, m4a)) {
        KITLOG("导出失败 " + *error);
        return std::nullopt;
    }
    KITLOG(megabytes("合成完毕  ", m4a));
    // runConvert deletes composit.m4a on success, so from here on only composit.wav holds the
    // audio.
    if (runConvert(m4a, wav).has_value()) {
        return std::nullopt;
    }
    const bool encoded = EPWAVEHelper::innerWav(wav, mp3);
    // The WAV is removed whether or not the encoding succeeded.
    std::remove(wav.c_str());
    if (!encoded) {
        return std::nullopt;
    }
    if (std::rename(mp3.c_str(), m4a.c_str()) != 0) {
        KITLOG("cannot move", mp3, "to", m4a, std::strerror(errno));
        return std::nullopt;
    }
    return m4a;
}

} // namespace

// --- WAV headers, duration, size ----------------------------------------------------

void EPWAVEHelper::writeWaveHeaderData(const std::string& path, const std::vector<uint8_t>& pcm)
{
    // "wb+" creates or truncates the file, so the result is exactly this header followed by the
    // given PCM.
    FilePointer file(base::PrivateFile::open(path, "wb+"));
    if (file == nullptr) {
        KITLOG("EPWAVEHelper", "writeWaveHeaderData", "路径不存在");
        return;
    }
    const auto length = static_cast<int64_t>(pcm.size());
    // The RIFF size counts everything after the first eight bytes, which is the 36 remaining
    // header bytes plus the data: 32,000 bytes of PCM give 32,036.
    const auto header = waveHeader(clampToField(length + 36), clampToField(length), kRecordingSampleRate);
    if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()
        || (!pcm.empty() && std::fwrite(pcm.data(), 1, pcm.size(), file.get()) != pcm.size())
        || std::fclose(file.release()) != 0) {
        KITLOG("EPWAVEHelper", "writeWaveHeaderData", "写入失败", path);
    }
}

void EPWAVEHelper::writeWaveHeaderSampleRate(const std::string& path, int64_t sampleRate)
{
    // Rewrites the first 44 bytes with sizes from the file's current length, so PCM appended after
    // the header is covered. A 44,044-byte file gets a RIFF size of 44,036 and a data size of
    // 44,000.
    FilePointer file = openRegularFile(path, "rb+");
    if (file == nullptr) {
        KITLOG("EPWAVEHelper", "writeWaveHeaderSampleRate", "源文件不存在");
        return;
    }
    const int64_t length = lengthOf(file.get());
    // A file shorter than the header grows to exactly the header: no audio yet.
    const auto header = waveHeader(clampToField(std::max<int64_t>(length, kWaveHeaderSize) - 8),
                                   clampToField(length - static_cast<int64_t>(kWaveHeaderSize)), sampleRate);
    if (fseeko(file.get(), 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()
        || std::fclose(file.release()) != 0) {
        KITLOG("EPWAVEHelper", "writeWaveHeaderSampleRate", "写入失败", path);
    }
}

void EPWAVEHelper::writeWaveHeaderIfNeed(const std::string& path)
{
    // Only paths whose extension is exactly "wav" and that lack the "WAVE" mark are touched. The
    // header is then written over the file's first 44 bytes.
    if (AudioFilePaths::extension(path) != "wav" || isValidWaveHeaderExsit(path)) {
        return;
    }
    writeWaveHeaderSampleRate(path, kRecordingSampleRate);
}

bool EPWAVEHelper::isValidWaveHeaderExsit(const std::string& path)
{
    FilePointer file = openRegularFile(path, "rb");
    if (file == nullptr) {
        KITLOG("EPWAVEHelper", "isValidWaveHeaderExsit", "源文件不存在");
        return false;
    }
    // Only the "WAVE" mark at byte 8 is checked, not the rest of the header.
    return hasWaveMark(file.get());
}

double EPWAVEHelper::duraionOfWAVFileAtPath(const std::string& path)
{
    FilePointer file = openRegularFile(path, "rb");
    if (file == nullptr) {
        KITLOG("EPWAVEHelper", "duraionOfWAVFileAtPath", "源文件不存在");
        return 0.0;
    }
    int64_t length = lengthOf(file.get());
    // Shorter than a header: at most the placeholder of a recording that never got audio.
    if (length < static_cast<int64_t>(kWaveHeaderSize)) {
        return 0.0;
    }
    if (hasWaveMark(file.get())) {
        length -= static_cast<int64_t>(kWaveHeaderSize);
    }
    // Bytes divided by 32,000, which is 16-bit mono at 16,000 samples per second, whatever rate
    // the header names. A 320,044-byte file with a header lasts 10.0 s; without the mark the whole
    // length counts as audio.
    return static_cast<double>(length) / 1000.0 * 0.03125;
}

int64_t EPWAVEHelper::sizeOfAudioFile(const std::string& path)
{
    FilePointer file = openRegularFile(path, "rb");
    if (file == nullptr) {
        KITLOG("EPWAVEHelper", "sizeOfAudioFile", "源文件不存在");
        return 0;
    }
    // The length in bytes, header included; 0 for a missing or non-regular file.
    return lengthOf(file.get());
}

// --- MP3 ----------------------------------------------------------------------------

bool EPWAVEHelper::innerWav(const std::string& wavPath, const std::string& mp3Path)
{
    FilePointer wav = openRegularFile(wavPath, "rb");
    if (wav == nullptr) {
        KITLOG("innerWav", "wav源文件不存在");
        return false;
    }
    // With the "WAVE" mark the 44-byte header is skipped; without it the whole file is encoded as
    // raw PCM.
    if (fseeko(wav.get(), hasWaveMark(wav.get()) ? static_cast<off_t>(kWaveHeaderSize) : 0, SEEK_SET) != 0) {
        KITLOG("innerWav", "wav源文件无法读取", wavPath);
        return false;
    }
    // The tag writer reads the finished stream back, hence a file opened for update.
    PendingFile mp3(mp3Path);
    if (mp3.file() == nullptr) {
        KITLOG("innerWav", "mp3文件无法创建", mp3Path, std::strerror(errno));
        return false;
    }
    std::unique_ptr<lame_global_flags, decltype(&lame_close)> lame(lame_init(), &lame_close);
    if (lame == nullptr) {
        return false;
    }
    // LAME is told to expect mono input at the recording rate, matching what is read; the output
    // bitrate is left at LAME's default.
    lame_set_in_samplerate(lame.get(), static_cast<int>(kRecordingSampleRate));
    lame_set_mode(lame.get(), MONO);
    lame_set_num_channels(lame.get(), 1);
    if (lame_init_params(lame.get()) < 0) {
        KITLOG("innerWav", "lame_init_params failed");
        return false;
    }

    std::vector<int16_t> pcm(kEncoderSamples);
    std::vector<unsigned char> encoded(kEncoderBufferBytes);
    const auto bufferSize = static_cast<int>(encoded.size());
    // Writes the bytes LAME produced in the last call. A negative count is LAME's error code and
    // stops the encoding.
    auto append = [&](int result, const char* step) {
        if (result < 0) {
            KITLOG("innerWav", step, "failed", result);
            return false;
        }
        if (std::fwrite(encoded.data(), 1, static_cast<size_t>(result), mp3.file()) != static_cast<size_t>(result)) {
            KITLOG("innerWav", "mp3写入失败", mp3Path, std::strerror(errno));
            return false;
        }
        return true;
    };
    while (true) {
        const size_t count = std::fread(pcm.data(), sizeof(int16_t), pcm.size(), wav.get());
        // fread returns 0 both at the end and on an error, and ferror below tells the two apart. A
        // trailing odd byte is never read.
        if (count == 0) {
            break;
        }
        // The same buffer is passed for both channels; with one input channel only the first is
        // used.
        const int result = lame_encode_buffer(lame.get(), pcm.data(), pcm.data(), static_cast<int>(count),
                                              encoded.data(), bufferSize);
        if (!append(result, "lame_encode_buffer")) {
            return false;
        }
    }
    if (std::ferror(wav.get()) != 0) {
        KITLOG("innerWav", "wav源文件无法读取", wavPath);
        return false;
    }
    // Flushing emits the frames LAME still holds, and it must come before the tag is written.
    if (!append(lame_encode_flush(lame.get(), encoded.data(), bufferSize), "lame_encode_flush")) {
        return false;
    }
    // The tag describes the complete stream, so it follows the flush. LAME is closed afterwards,
    // and only then is the file synced and renamed over mp3Path.
    lame_mp3_tags_fid(lame.get(), mp3.file());
    lame.reset();
    // On any failure before commit, the PendingFile destructor deletes the temporary file, and an
    // MP3 already at mp3Path stays as it was.
    if (!mp3.close() || !mp3.commit()) {
        KITLOG("innerWav", "mp3写入失败", mp3Path, std::strerror(errno));
        return false;
    }
    return true;
}

void EPWAVEHelper::safeConvertWavToMp3(const std::string& wavPath)
{
    // The lock spans both the check and the encoding, so two calls through this function never
    // encode at the same time.
    std::lock_guard<std::mutex> guard(classLock());
    if (!AudioFilePaths::hasWavSuffix(wavPath)) {
        KITLOG("传入文件非wav");
        return;
    }
    const std::string mp3Path = AudioFilePaths::mp3PathForWavPath(wavPath);
    if (isRegularFile(mp3Path)) {
        const auto wavSize = static_cast<double>(sizeOfAudioFile(wavPath));
        const auto mp3Size = static_cast<double>(sizeOfAudioFile(mp3Path));
        // An existing MP3 sized 8 % to 12 % of the WAV is kept. For a 1,000,000-byte WAV, an MP3
        // of 80,000 to 120,000 bytes is left alone, and any other size is encoded again.
        if (wavSize * 0.08 <= mp3Size && mp3Size <= wavSize * 0.12) {
            KITLOG("mp3文件已存在 且状态正常 无需压缩");
            return;
        }
    }
    innerWav(wavPath, mp3Path);
}

// Takes no lock and always encodes. The derived path is returned whether or not encoding
// succeeded, and for a non-WAV path it is the input unchanged.
std::string EPWAVEHelper::transformWavToMp3(const std::string& wavPath)
{
    const std::string mp3Path = AudioFilePaths::mp3PathForWavPath(wavPath);
    if (!AudioFilePaths::hasWavSuffix(wavPath)) {
        KITLOG("传入文件非wav");
        return mp3Path;
    }
    innerWav(wavPath, mp3Path);
    return mp3Path;
}

void EPWAVEHelper::decodeMp3File(const std::string& mp3Path)
{
    KITLOG("decode MP3 begin", mp3Path);
    if (!AudioFilePaths::hasMp3Suffix(mp3Path)) {
        // The derived WAV path would be the MP3 itself.
        KITLOG("decode MP3", "传入文件非mp3", mp3Path);
        return;
    }
    FilePointer mp3 = openRegularFile(mp3Path, "rb");
    if (mp3 == nullptr) {
        KITLOG("EPWAVEHelper", "decodeMp3File", "源文件不存在");
        return;
    }

    std::array<short, kSamplesPerFrameMax> left{};
    std::array<short, kSamplesPerFrameMax> right{};
    // The stream header gives the channel count.
    mp3data_struct stream{};
    {
        // The probe decoder only reads headers, 16 bytes at a time, until one is parsed or the
        // file ends; it is released at the end of this block.
        std::unique_ptr<hip_global_flags, decltype(&hip_decode_exit)> probe(hip_decode_init(), &hip_decode_exit);
        if (probe == nullptr) {
            return;
        }
        std::array<unsigned char, kHeaderProbeBytes> piece{};
        while (stream.header_parsed == 0) {
            const size_t count = std::fread(piece.data(), 1, piece.size(), mp3.get());
            if (count == 0) {
                break;
            }
            hip_decode1_headers(probe.get(), piece.data(), count, left.data(), right.data(), &stream);
        }
    }
    if (stream.header_parsed == 0) {
        KITLOG("decode MP3", "no MP3 stream in", mp3Path);
        return;
    }
    // Any channel count other than 2 is treated as mono, and only the left buffer is written.
    const bool stereo = stream.stereo == 2;

    // A fresh decoder for the samples: the probe still holds the bytes it has seen, and
    // feeding the file again behind them would decode the first frames twice.
    std::unique_ptr<hip_global_flags, decltype(&hip_decode_exit)> hip(hip_decode_init(), &hip_decode_exit);
    if (hip == nullptr || fseeko(mp3.get(), 0, SEEK_SET) != 0) {
        return;
    }
    const std::string wavPath = AudioFilePaths::wavPathForMp3Path(mp3Path);
    // The WAV goes to a temporary file beside the target and replaces the target only after its
    // header is written.
    PendingFile wav(wavPath);
    if (wav.file() == nullptr) {
        KITLOG("EPWAVEHelper", "decodeMp3File", "路径不存在", wavPath);
        return;
    }
    const std::array<uint8_t, kWaveHeaderSize> placeholder{};
    bool ok = std::fwrite(placeholder.data(), 1, placeholder.size(), wav.file()) == placeholder.size();
    std::array<unsigned char, kDecoderPieceBytes> piece{};
    std::vector<int16_t> samples;
    while (ok) {
        const size_t count = std::fread(piece.data(), 1, piece.size(), mp3.get());
        if (count == 0) {
            break;
        }
        // The decoder answers 0 both for "needs more data" and for a frame that gives no
        // samples (the tag frame, a first frame whose bit reservoir is missing), and it
        // decodes at most one frame per call. Fed less than the smallest frame at a time,
        // no complete frame can be left behind in it after such a 0. A negative result
        // is a damaged frame: nothing is written and decoding goes on.
        for (size_t offset = 0; ok && offset < count; offset += kDecoderFeedBytes) {
            size_t feed = std::min(kDecoderFeedBytes, count - offset);
            unsigned char* bytes = piece.data() + offset;
            // The first call hands over the new bytes. Later calls pass no bytes and only pull
            // another frame the decoder already holds, until it answers 0 or less.
            while (ok) {
                const int decoded = hip_decode1(hip.get(), bytes, feed, left.data(), right.data());
                feed = 0;
                if (decoded <= 0) {
                    break;
                }
                samples.clear();
                // Stereo samples are interleaved left then right for each frame; mono takes the
                // left channel only.
                for (int i = 0; i < decoded; ++i) {
                    samples.push_back(left[static_cast<size_t>(i)]);
                    if (stereo) {
                        samples.push_back(right[static_cast<size_t>(i)]);
                    }
                }
                ok = std::fwrite(samples.data(), sizeof(int16_t), samples.size(), wav.file()) == samples.size();
            }
        }
    }
    // The decoder and the MP3 are released before the WAV is closed.
    hip.reset();
    mp3.reset();
    // The temporary file is closed and synced, then gets its header by path, and only then is
    // renamed over the target, so the target never holds the zeroed placeholder header.
    if (!ok || !wav.close()) {
        KITLOG("EPWAVEHelper", "decodeMp3File", "写入失败", wavPath);
        return;
    }
    KITLOG("decode MP3 Done", mp3Path);
    // The waveform reads only the samples behind byte 44: the header is 16 kHz mono
    // whatever the stream's own rate and channels.
    writeWaveHeaderSampleRate(wav.path(), kRecordingSampleRate);
    if (!wav.commit()) {
        KITLOG("EPWAVEHelper", "decodeMp3File", "写入失败", wavPath, std::strerror(errno));
    }
}

// --- M4A ----------------------------------------------------------------------------

void EPWAVEHelper::clipMP3ToM4aWithRecordPath(const std::string& path, uint64_t startTime, uint64_t endTime,
                                              ClipCompletion completion)
{
    // The cache directory is read on the calling thread, and the task captures copies of the path,
    // range, folder and completion.
    const std::string cacheFolder = base::Environment::cacheDirectory();
    mediaQueue().async([=] {
        KITLOG("开始剪裁音频");
        const std::string output = cacheFolder + "/clip.m4a";
        const auto error = runClip(path, startTime, endTime, cacheFolder, output);
        if (error) {
            KITLOG("剪裁m4a失败 " + *error);
        } else {
            KITLOG(megabytes("剪裁m4a完毕  ", output));
        }
        if (completion) {
            // The completion runs on the media queue. It always gets the output path, together
            // with false on failure.
            completion(output, !error.has_value());
        }
    });
}

void EPWAVEHelper::convetM4aToWav(const std::string& m4aPath, const std::string& destPath,
                                  ConvertCompletion completion)
{
    // As with clipping, the completion runs on the media queue and receives the error text or
    // nothing.
    mediaQueue().async([=] {
        const auto error = runConvert(m4aPath, destPath);
        if (completion) {
            completion(error);
        }
    });
}

void EPWAVEHelper::compositAudioWith(const EPRecordModel& record, const std::string& fileName,
                                     CompositCompletion completion)
{
    // The channel paths are taken from the record before queuing, so the task holds only copies
    // and the record need not outlive this call.
    const auto channels = channelPaths(record);
    const std::string cacheFolder = base::Environment::cacheDirectory();
    mediaQueue().async([=] {
        const std::string output = cacheFolder + "/" + fileName;
        const auto error = runComposit(channels, cacheFolder, output);
        // Logging and the completion run on the main queue, and the completion gets the output
        // path only on success.
        base::MainQueue::async([=] {
            if (error) {
                KITLOG("导出失败 " + *error);
            } else {
                KITLOG(megabytes("合成完毕  ", output));
            }
            if (completion) {
                completion(error ? std::nullopt : std::optional<std::string>(output), !error.has_value());
            }
        });
    });
}

void EPWAVEHelper::compositAudioForUpload(const EPRecordModel& record, CompositCompletion completion)
{
    const auto channels = channelPaths(record);
    const std::string cacheFolder = base::Environment::cacheDirectory();
    mediaQueue().async([=] {
        // The path is composit.m4a holding MP3 data, or nothing when any step failed.
        const auto path = runUploadChain(channels, cacheFolder);
        base::MainQueue::async([=] {
            if (completion) {
                completion(path, path.has_value());
            }
        });
    });
}

void EPWAVEHelper::performOnMediaQueue(std::function<void()> work)
{
    // The work runs on the same queue as this file's M4A tasks.
    mediaQueue().async(std::move(work));
}
