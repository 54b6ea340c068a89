/*
 * Decodes one audio stream of a media file with FFmpeg and converts it with libswresample into
 * interleaved float samples at the requested rate and channel count. open() builds the shared
 * State (demuxer, decoder, packet and frame) and picks the stream. read() then pulls frames in a
 * loop, feeding packets whenever the decoder asks for them, and hands each frame to convert(),
 * which creates the resampler on first use from the frame's real format. Every error goes through
 * fail(), which records the text and marks the decoder finished, so later read() calls return
 * false at once. A new open() discards the previous State.
 */
#include "foundation/audio/AudioFileDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <mutex>

// The buffer is sized to the library's longest message, and the message text is returned as a
// string.
std::string avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

namespace {

// Lowers library logging to errors once per process, whichever thread first opens a file. Both
// entry points call it before they touch a file.
void quietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Lists the container indices of the audio streams in container order, so ordinal n picks the n-th
// audio stream. With video at index 0 and audio at 1 and 2, ordinal 1 maps to index 2.
std::vector<int> audioStreams(const AVFormatContext* format)
{
    std::vector<int> indices;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            indices.push_back(static_cast<int>(i));
        }
    }
    return indices;
}

// When the given layout is unspecified or fails its check, this falls back to the default layout
// for its channel count, or to mono when that count is not positive. The caller owns the result
// and must uninit it.
AVChannelLayout layoutOf(const AVChannelLayout& given)
{
    AVChannelLayout layout{};
    if (given.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&given) == 0) {
        av_channel_layout_default(&layout, given.nb_channels > 0 ? given.nb_channels : 1);
    } else {
        av_channel_layout_copy(&layout, &given);
    }
    return layout;
}

} // namespace

struct AudioFileDecoder::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    bool inputDrained = false;

    // Each FFmpeg free function takes the member's address and accepts a null member. A State left
    // half built by a failing open() is therefore released the same way as a complete one.
    ~State()
    {
        swr_free(&resampler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

AudioFileDecoder::AudioFileDecoder() = default;
AudioFileDecoder::~AudioFileDecoder() = default;

// Opens and probes the file only to count its audio streams, closing it on every path. The error
// text is filled only when a pointer is passed.
int AudioFileDecoder::audioStreamCount(const std::string& path, std::string* error)
{
    quietLibraries();
    AVFormatContext* format = nullptr;
    int result = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (result >= 0) {
        result = avformat_find_stream_info(format, nullptr);
    }
    if (result < 0) {
        if (error != nullptr) {
            *error = avErrorText(result);
        }
        avformat_close_input(&format);
        return -1;
    }
    const int count = static_cast<int>(audioStreams(format).size());
    avformat_close_input(&format);
    return count;
}

// A code of 0 keeps the message alone; any other code appends the library's text. Marking the
// decoder finished makes every later read() return false, and returning false lets callers write
// return fail(...).
bool AudioFileDecoder::fail(const std::string& what, int code)
{
    m_error = code != 0 ? what + ": " + avErrorText(code) : what;
    m_finished = true;
    return false;
}

bool AudioFileDecoder::open(const std::string& path, int audioStreamOrdinal, int outputRate, int outputChannels)
{
    quietLibraries();
    // Replacing the State frees everything a previous open() held before the new file is opened.
    m_state = std::make_unique<State>();
    m_finished = false;
    m_error.clear();
    State& s = *m_state;

    int result = avformat_open_input(&s.format, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        return fail("cannot open " + path, result);
    }
    result = avformat_find_stream_info(s.format, nullptr);
    if (result < 0) {
        return fail("cannot read the streams of " + path, result);
    }
    const auto streams = audioStreams(s.format);
    if (audioStreamOrdinal < 0 || audioStreamOrdinal >= static_cast<int>(streams.size())) {
        return fail("no audio stream " + std::to_string(audioStreamOrdinal) + " in " + path);
    }
    s.streamIndex = streams[static_cast<size_t>(audioStreamOrdinal)];
    // Every other stream is discarded so the demuxer drops its packets. read() still checks the
    // stream index of each packet.
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        if (static_cast<int>(i) != s.streamIndex) {
            s.format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    const AVCodecParameters* parameters = s.format->streams[s.streamIndex]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
        return fail("no decoder for " + path);
    }
    s.codec = avcodec_alloc_context3(decoder);
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (s.codec == nullptr || s.packet == nullptr || s.frame == nullptr) {
        return fail("out of memory");
    }
    result = avcodec_parameters_to_context(s.codec, parameters);
    if (result >= 0) {
        result = avcodec_open2(s.codec, decoder, nullptr);
    }
    if (result < 0) {
        return fail("cannot open the decoder of " + path, result);
    }
    if (s.codec->sample_rate <= 0) {
        return fail("no sample rate in " + path);
    }
    // A header claiming more than any real audio is broken: converting from a rate of
    // gigahertz would take the resampler gigabytes and minutes for a few bytes of file.
    if (s.codec->sample_rate > kMaxInputSampleRate || s.codec->ch_layout.nb_channels > kMaxInputChannels) {
        return fail("unreadable audio format in " + path + ": " + std::to_string(s.codec->sample_rate) + " Hz, "
                    + std::to_string(s.codec->ch_layout.nb_channels) + " channels");
    }
    // A zero or negative request keeps the stream's own values. A 44.1 kHz stereo stream opened
    // with 0 and 0 gives 44100 and 2; opened with 16000 and 1 it gives 16000 and 1. The channel
    // count is never below 1.
    m_outputRate = outputRate > 0 ? outputRate : s.codec->sample_rate;
    m_outputChannels = outputChannels > 0 ? outputChannels : std::max(1, s.codec->ch_layout.nb_channels);
    return true;
}

bool AudioFileDecoder::convert(const void* framePointer, std::vector<float>& interleaved)
{
    State& s = *m_state;
    const auto* frame = static_cast<const AVFrame*>(framePointer);
    // The resampler is built on first use from the frame's own layout, rate and sample format,
    // which can differ from what the codec context held at open. A null frame (the final flush)
    // falls back to the codec context.
    if (s.resampler == nullptr) {
        AVChannelLayout inLayout = layoutOf(frame != nullptr ? frame->ch_layout : s.codec->ch_layout);
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, m_outputChannels);
        const int inRate = frame != nullptr && frame->sample_rate > 0 ? frame->sample_rate : s.codec->sample_rate;
        const auto inFormat = static_cast<AVSampleFormat>(frame != nullptr ? frame->format : s.codec->sample_fmt);
        int result = swr_alloc_set_opts2(&s.resampler, &outLayout, AV_SAMPLE_FMT_FLT, m_outputRate, &inLayout, inFormat,
                                         inRate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (result >= 0) {
            // Normalise the downmix matrix: stereo to mono becomes (L + R) / 2.
            av_opt_set_double(s.resampler, "rematrix_maxval", 1.0, 0);
            result = swr_init(s.resampler);
        }
        if (result < 0) {
            return fail("cannot set up the resampler", result);
        }
    }
    const int inSamples = frame != nullptr ? frame->nb_samples : 0;
    // This is an upper bound on output frames for this input plus what the resampler still
    // buffers. The buffer grows by that bound and then shrinks to what was produced: with 100
    // floats present, a capacity of 400 mono frames and 371 produced, it goes to 500, then to 471.
    const int capacity = swr_get_out_samples(s.resampler, inSamples);
    if (capacity < 0) {
        return fail("resampler error", capacity);
    }
    if (capacity == 0) {
        return true;
    }
    const size_t start = interleaved.size();
    interleaved.resize(start + static_cast<size_t>(capacity) * static_cast<size_t>(m_outputChannels));
    auto* out = reinterpret_cast<uint8_t*>(interleaved.data() + start);
    const int produced = swr_convert(s.resampler, &out, capacity,
                                     frame != nullptr ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                     inSamples);
    if (produced < 0) {
        // On failure the buffer gets back its length from before the call, so no garbage samples
        // remain.
        interleaved.resize(start);
        return fail("resampler error", produced);
    }
    interleaved.resize(start + static_cast<size_t>(produced) * static_cast<size_t>(m_outputChannels));
    return true;
}

bool AudioFileDecoder::read(std::vector<float>& interleaved)
{
    if (m_state == nullptr || m_finished) {
        return false;
    }
    State& s = *m_state;
    // The decoder drives the loop: a received frame goes through the resampler, EAGAIN means a
    // packet must be fed, and EOF ends the stream once the resampler is flushed.
    while (true) {
        int result = avcodec_receive_frame(s.codec, s.frame);
        if (result >= 0) {
            const size_t before = interleaved.size();
            const bool ok = convert(s.frame, interleaved);
            av_frame_unref(s.frame);
            if (!ok) {
                return false;
            }
            // The resampler can swallow a whole frame into its buffer. Decoding then goes on, so a
            // true return always means samples were appended.
            if (interleaved.size() > before) {
                return true;
            }
            continue;
        }
        if (result == AVERROR_EOF) {
            // Whatever the resampler still holds ends the stream.
            const size_t before = interleaved.size();
            // Without a resampler no frame was ever converted, so there is nothing to flush.
            // m_finished makes later calls return false while error() stays empty, which tells the
            // end apart from a failure.
            if (s.resampler != nullptr && !convert(nullptr, interleaved)) {
                return false;
            }
            m_finished = true;
            return interleaved.size() > before;
        }
        if (result != AVERROR(EAGAIN)) {
            return fail("cannot decode", result);
        }
        // After the end has been signalled, more input cannot be given; failing here keeps the
        // loop from spinning forever.
        if (s.inputDrained) {
            return fail("decoder wants input after the end");
        }
        result = av_read_frame(s.format, s.packet);
        if (result == AVERROR_EOF) {
            // A null packet puts the decoder into draining, so its last frames come out and
            // receiving then reports EOF.
            s.inputDrained = true;
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        if (result < 0) {
            return fail("cannot read", result);
        }
        if (s.packet->stream_index == s.streamIndex) {
            result = avcodec_send_packet(s.codec, s.packet);
            // A damaged packet is skipped as players do; a failing decoder is not.
            if (result < 0 && result != AVERROR_INVALIDDATA) {
                av_packet_unref(s.packet);
                return fail("cannot decode", result);
            }
        }
        // Every packet is released before the next av_read_frame, including those of other streams
        // and skipped damaged ones.
        av_packet_unref(s.packet);
    }
}
