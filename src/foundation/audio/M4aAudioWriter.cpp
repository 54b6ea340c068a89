/*
 * Encodes interleaved float audio to AAC and muxes it into an M4A file through FFmpeg. open()
 * builds every encoder and muxer object into one State, creates the file and writes the header.
 * write() splits each block into per-channel planes and queues them in a sample FIFO;
 * encodeFrames() cuts the FIFO into encoder-sized frames, and drainPackets() moves whatever the
 * encoder returns into the file. finish() encodes the short remainder, flushes the encoder and
 * writes the trailer. Every failure goes through fail(), which frees the State and deletes the
 * partial file, so after an error later calls return false.
 */
#include "foundation/audio/M4aAudioWriter.h"

#include "base/PrivateFile.h"

#include "foundation/audio/AudioFileDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// About what a music export spends on speech: plenty for 16 kHz recordings.
constexpr int64_t kBitRatePerChannel = 64000;

} // namespace

// Owns every FFmpeg object of one open file. Destroying it releases them all, so resetting m_state
// is how both fail() and finish() let go of the encoder and the muxer.
struct M4aAudioWriter::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Set only once avio_open has succeeded, because format->pb may be closed only after it was
    // opened.
    bool fileOpen = false;
    bool headerWritten = false;
    // Presentation time of the next frame, counted in samples. The time base is 1/sampleRate, so
    // with 1024-sample frames the frames get 0, 1024, 2048, and so on.
    int64_t nextPts = 0;
    // One scratch buffer per channel, reused by every write(). Its size is also the channel count
    // that write() deinterleaves by.
    std::vector<std::vector<float>> planes;

    ~State()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo != nullptr) {
            av_audio_fifo_free(fifo);
        }
        avcodec_free_context(&codec);
        if (format != nullptr) {
            if (fileOpen) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }
};

M4aAudioWriter::M4aAudioWriter() = default;

// A writer dropped after open() but before a successful finish() frees its State first, which
// closes the output, and then deletes the incomplete file.
M4aAudioWriter::~M4aAudioWriter()
{
    if (m_state != nullptr && !m_finished) {
        m_state.reset();
        std::remove(m_path.c_str());
    }
}

// The message becomes "what: <FFmpeg error text>" when an FFmpeg code is given. The file is
// deleted only while a State exists, so a writer that has already failed or finished keeps its
// file.
bool M4aAudioWriter::fail(const std::string& what, int code)
{
    m_error = code != 0 ? what + ": " + avErrorText(code) : what;
    if (m_state != nullptr) {
        m_state.reset();
        std::remove(m_path.c_str());
    }
    return false;
}

bool M4aAudioWriter::open(const std::string& path, int sampleRate, int channels, bool optimizeForNetwork)
{
    m_path = path;
    m_finished = false;
    m_error.clear();
    m_state = std::make_unique<State>();
    State& s = *m_state;

    // The FFmpeg native encoder is asked for by name, so an FFmpeg build that lacks it fails here
    // before any file is created.
    const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
    if (encoder == nullptr) {
        return fail("no AAC encoder");
    }
    // Naming the "ipod" muxer fixes the M4A container whatever extension the path has.
    int result = avformat_alloc_output_context2(&s.format, nullptr, "ipod", path.c_str());
    if (result < 0 || s.format == nullptr) {
        return fail("cannot set up the M4A muxer", result);
    }
    s.stream = avformat_new_stream(s.format, nullptr);
    s.codec = avcodec_alloc_context3(encoder);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (s.stream == nullptr || s.codec == nullptr || s.frame == nullptr || s.packet == nullptr) {
        return fail("out of memory");
    }
    // Planar float is the layout this encoder takes, which is why write() splits the interleaved
    // input into planes.
    s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.codec->sample_rate = sampleRate;
    av_channel_layout_default(&s.codec->ch_layout, channels);
    // For example, stereo gives 2 × 64000 = 128000 bit/s.
    s.codec->bit_rate = kBitRatePerChannel * channels;
    s.codec->time_base = AVRational{1, sampleRate};
    // MP4-family containers keep the codec setup in the header, so the encoder must put it in
    // extradata instead of in the stream.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) {
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    result = avcodec_open2(s.codec, encoder, nullptr);
    if (result < 0) {
        return fail("cannot open the AAC encoder", result);
    }
    // Copies the opened encoder's parameters, including its extradata, into the stream so the
    // muxer can describe it.
    result = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    if (result < 0) {
        return fail("cannot describe the AAC stream", result);
    }
    s.stream->time_base = s.codec->time_base;
    // Starts at four encoder frames; av_audio_fifo_write enlarges the FIFO when a block is larger.
    s.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, s.codec->frame_size * 4);
    if (s.fifo == nullptr) {
        return fail("out of memory");
    }
    result = avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        return fail("cannot create " + path, result);
    }
    // Applied right after the file is created, before any audio reaches it.
    base::PrivateFile::restrict(path);
    s.fileOpen = true;
    AVDictionary* options = nullptr;
    if (optimizeForNetwork) {
        av_dict_set(&options, "movflags", "+faststart", 0);
    }
    // The muxer takes the options it recognises from the dictionary, and whatever is left is freed
    // just below.
    result = avformat_write_header(s.format, &options);
    av_dict_free(&options);
    if (result < 0) {
        return fail("cannot write the M4A header", result);
    }
    s.headerWritten = true;
    s.planes.resize(static_cast<size_t>(channels));
    return true;
}

// `frames` counts samples per channel, so `interleaved` must hold frames × channels floats. Only
// whole encoder frames are encoded here; the remainder waits in the FIFO for the next write or for
// finish().
bool M4aAudioWriter::write(const float* interleaved, size_t frames)
{
    if (m_state == nullptr || m_finished) {
        return false;
    }
    State& s = *m_state;
    const size_t channels = s.planes.size();
    std::vector<void*> pointers(channels);
    // For example, stereo L0 R0 L1 R1 becomes plane 0 = L0 L1 and plane 1 = R0 R1.
    for (size_t c = 0; c < channels; ++c) {
        s.planes[c].resize(frames);
        for (size_t i = 0; i < frames; ++i) {
            s.planes[c][i] = interleaved[i * channels + c];
        }
        pointers[c] = s.planes[c].data();
    }
    const int written = av_audio_fifo_write(s.fifo, pointers.data(), static_cast<int>(frames));
    if (written < static_cast<int>(frames)) {
        return fail("out of memory");
    }
    return encodeFrames(false);
}

// Encodes frame_size samples at a time while the FIFO holds that many. When draining, it also
// encodes a last, shorter frame. For example, with frame_size 1024 and 2500 queued samples,
// write() sends two frames and keeps 452, and finish() sends those 452 as a final frame.
bool M4aAudioWriter::encodeFrames(bool draining)
{
    State& s = *m_state;
    const int frameSize = s.codec->frame_size;
    while (av_audio_fifo_size(s.fifo) >= frameSize || (draining && av_audio_fifo_size(s.fifo) > 0)) {
        const int count = std::min(frameSize, av_audio_fifo_size(s.fifo));
        // The encoder may still reference the previous buffer, so the frame is cleared and given a
        // fresh buffer each turn.
        av_frame_unref(s.frame);
        s.frame->nb_samples = count;
        s.frame->format = s.codec->sample_fmt;
        s.frame->sample_rate = s.codec->sample_rate;
        av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
        int result = av_frame_get_buffer(s.frame, 0);
        if (result < 0) {
            return fail("out of memory", result);
        }
        if (av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(s.frame->data), count) < count) {
            return fail("audio buffer error");
        }
        s.frame->pts = s.nextPts;
        s.nextPts += count;
        result = avcodec_send_frame(s.codec, s.frame);
        if (result < 0) {
            return fail("cannot encode", result);
        }
        if (!drainPackets()) {
            return false;
        }
    }
    return true;
}

// Writes every packet the encoder has ready. EAGAIN means it needs more input and EOF means it is
// fully flushed; both end the loop as success.
bool M4aAudioWriter::drainPackets()
{
    State& s = *m_state;
    while (true) {
        int result = avcodec_receive_packet(s.codec, s.packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return true;
        }
        if (result < 0) {
            return fail("cannot encode", result);
        }
        // avformat_write_header may change the stream's time base, so packet times are converted
        // from the encoder's 1/sampleRate.
        av_packet_rescale_ts(s.packet, s.codec->time_base, s.stream->time_base);
        s.packet->stream_index = s.stream->index;
        result = av_interleaved_write_frame(s.format, s.packet);
        if (result < 0) {
            return fail("cannot write " + m_path, result);
        }
    }
}

// The order matters. First the FIFO remainder is encoded, then a null frame flushes the encoder's
// delayed packets, and only then can the trailer (and, with faststart, the moved index) be written
// and the file closed.
bool M4aAudioWriter::finish()
{
    if (m_state == nullptr || m_finished) {
        return false;
    }
    State& s = *m_state;
    if (!encodeFrames(true)) {
        return false;
    }
    int result = avcodec_send_frame(s.codec, nullptr);
    if (result < 0) {
        return fail("cannot flush the encoder", result);
    }
    if (!drainPackets()) {
        return false;
    }
    result = av_write_trailer(s.format);
    if (result < 0) {
        return fail("cannot finish " + m_path, result);
    }
    result = avio_closep(&s.format->pb);
    // Cleared whatever the result, because avio_closep has already released pb and the State's
    // destructor must not close it again.
    s.fileOpen = false;
    if (result < 0) {
        return fail("cannot close " + m_path, result);
    }
    // Set before the State is released, so the destructor keeps the finished file.
    m_finished = true;
    m_state.reset();
    return true;
}
