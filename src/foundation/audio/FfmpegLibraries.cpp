/*
 * Loads the FFmpeg shared libraries at run time with dlopen and defines the FFmpeg C functions
 * that the rest of the program calls, so that the program starts and runs even when those
 * libraries are absent. Loading happens at most once, on the first call of load() or of any
 * function that resolves a symbol. Each SK_FORWARD line gives a function's return type, the result
 * it falls back to (kUnavailable, nullptr or 0), its parameters and the arguments it passes on.
 * av_strerror is written out by hand and shows the same pattern: resolve the real symbol, call it
 * if found, otherwise give the fallback.
 */
#include "foundation/audio/FfmpegLibraries.h"

#include "base/LibraryForward.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Two steps so the version macro expands before it is turned into a string, giving
// "libavformat.so." followed by the header's major number rather than the macro's name.
#define SK_STRINGIFY_(x) #x
#define SK_STRINGIFY(x) SK_STRINGIFY_(x)

// The libraries the program was built against, by the major versions of their headers;
// each brings the ones it needs itself (libavcodec, libavutil).
constexpr const char* kLibraries[] = {
    "libavformat.so." SK_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswresample.so." SK_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
};

// Set only after every library has opened, so isLoaded() can read it without causing a load.
std::atomic<bool> g_loaded{false};

// The outcome of the single load attempt; handles follow the order of kLibraries.
struct Loaded {
    std::once_flag once;
    void* handles[std::size(kLibraries)] = {};
    std::string error;
    std::atomic<bool> ok{false};
};

// call_once makes the attempt exactly once, also under concurrent callers; a failure is never
// retried, so every later call sees the same result.
Loaded& loaded()
{
    static Loaded state;
    std::call_once(state.once, [] {
        for (size_t i = 0; i < std::size(kLibraries); ++i) {
            // Local: the codecs' symbols stay out of the program's own lookups.
            state.handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
            // Stops at the first library that fails; handles opened before it stay open, but ok
            // stays false, so resolve never uses them.
            if (!state.handles[i]) {
                const char* why = dlerror();
                // dlerror can return null, and then the library's file name serves as the message.
                state.error = why ? why : kLibraries[i];
                return;
            }
        }
        // Reached only when every entry of kLibraries opened.
        state.ok = true;
        g_loaded = true;
    });
    return state;
}

// Returns nullptr when loading failed or no handle has the symbol; otherwise the first match in
// kLibraries order. dlsym on a dlopen handle also searches the libraries that one pulled in, which
// is how libavcodec and libavutil symbols are found.
void* resolve(const char* name)
{
    Loaded& state = loaded();
    if (!state.ok)
        return nullptr;
    for (void* handle : state.handles) {
        if (void* function = dlsym(handle, name))
            return function;
    }
    return nullptr;
}

} // namespace

namespace ffmpeglibraries {

// Triggers the load if needed. Writes *error only on failure and only when error is non-null; on
// success it is left as the caller passed it.
bool load(std::string* error)
{
    Loaded& state = loaded();
    if (!state.ok && error)
        *error = state.error;
    return state.ok;
}

// Never loads anything: false until a load attempt has succeeded.
bool isLoaded()
{
    return g_loaded;
}

} // namespace ffmpeglibraries

extern "C" {

// A negative errno code in FFmpeg's convention, so callers that test for a result below 0 treat a
// missing library as an ordinary failure; av_strerror below gives it its own message.
constexpr int kUnavailable = AVERROR(ENOSYS);

// libavformat
SK_FORWARD(int, kUnavailable, avformat_open_input,
           (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
           (ps, url, fmt, options))
SK_FORWARD(int, kUnavailable, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options))
SK_FORWARD_VOID(avformat_close_input, (AVFormatContext * *s), (s))
SK_FORWARD(int, kUnavailable, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
SK_FORWARD(int, kUnavailable, avformat_alloc_output_context2,
           (AVFormatContext * *ctx, const AVOutputFormat* oformat, const char* format_name, const char* filename),
           (ctx, oformat, format_name, filename))
SK_FORWARD(AVStream*, nullptr, avformat_new_stream, (AVFormatContext * s, const AVCodec* c), (s, c))
SK_FORWARD_VOID(avformat_free_context, (AVFormatContext * s), (s))
SK_FORWARD(int, kUnavailable, avformat_write_header, (AVFormatContext * s, AVDictionary** options), (s, options))
SK_FORWARD(int, kUnavailable, av_interleaved_write_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
SK_FORWARD(int, kUnavailable, av_write_trailer, (AVFormatContext * s), (s))
SK_FORWARD(int, kUnavailable, avio_open, (AVIOContext * *s, const char* url, int flags), (s, url, flags))
SK_FORWARD(int, kUnavailable, avio_closep, (AVIOContext * *s), (s))

// libavcodec
SK_FORWARD(const AVCodec*, nullptr, avcodec_find_decoder, (enum AVCodecID id), (id))
SK_FORWARD(const AVCodec*, nullptr, avcodec_find_encoder_by_name, (const char* name), (name))
SK_FORWARD(AVCodecContext*, nullptr, avcodec_alloc_context3, (const AVCodec* codec), (codec))
SK_FORWARD_VOID(avcodec_free_context, (AVCodecContext * *avctx), (avctx))
SK_FORWARD(int, kUnavailable, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
           (avctx, codec, options))
SK_FORWARD(int, kUnavailable, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par),
           (codec, par))
SK_FORWARD(int, kUnavailable, avcodec_parameters_from_context, (AVCodecParameters * par, const AVCodecContext* codec),
           (par, codec))
SK_FORWARD(int, kUnavailable, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt))
SK_FORWARD(int, kUnavailable, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame))
SK_FORWARD(int, kUnavailable, avcodec_send_frame, (AVCodecContext * avctx, const AVFrame* frame), (avctx, frame))
SK_FORWARD(int, kUnavailable, avcodec_receive_packet, (AVCodecContext * avctx, AVPacket* avpkt), (avctx, avpkt))
SK_FORWARD(AVPacket*, nullptr, av_packet_alloc, (void), ())
SK_FORWARD_VOID(av_packet_free, (AVPacket * *pkt), (pkt))
SK_FORWARD_VOID(av_packet_unref, (AVPacket * pkt), (pkt))
SK_FORWARD_VOID(av_packet_rescale_ts, (AVPacket * pkt, AVRational tb_src, AVRational tb_dst), (pkt, tb_src, tb_dst))

// libavutil
SK_FORWARD(AVFrame*, nullptr, av_frame_alloc, (void), ())
SK_FORWARD_VOID(av_frame_free, (AVFrame * *frame), (frame))
SK_FORWARD_VOID(av_frame_unref, (AVFrame * frame), (frame))
SK_FORWARD(int, kUnavailable, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
SK_FORWARD_VOID(av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels), (ch_layout, nb_channels))
SK_FORWARD(int, kUnavailable, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src))
SK_FORWARD_VOID(av_channel_layout_uninit, (AVChannelLayout * channel_layout), (channel_layout))
SK_FORWARD(int, 0, av_channel_layout_check, (const AVChannelLayout* channel_layout), (channel_layout))
SK_FORWARD(AVAudioFifo*, nullptr, av_audio_fifo_alloc, (enum AVSampleFormat sample_fmt, int channels, int nb_samples),
           (sample_fmt, channels, nb_samples))
SK_FORWARD_VOID(av_audio_fifo_free, (AVAudioFifo * af), (af))
SK_FORWARD(int, kUnavailable, av_audio_fifo_write, (AVAudioFifo * af, void** data, int nb_samples), (af, data, nb_samples))
SK_FORWARD(int, kUnavailable, av_audio_fifo_read, (AVAudioFifo * af, void** data, int nb_samples), (af, data, nb_samples))
SK_FORWARD(int, 0, av_audio_fifo_size, (AVAudioFifo * af), (af))
SK_FORWARD(int, kUnavailable, av_dict_set, (AVDictionary * *pm, const char* key, const char* value, int flags),
           (pm, key, value, flags))
SK_FORWARD_VOID(av_dict_free, (AVDictionary * *m), (m))
SK_FORWARD(int, kUnavailable, av_opt_set_double, (void* obj, const char* name, double val, int search_flags),
           (obj, name, val, search_flags))
SK_FORWARD_VOID(av_log_set_level, (int level), (level))

int av_strerror(int errnum, char* errbuf, size_t errbuf_size)
{
    // Resolved once per process; if the libraries failed to load, the null result is kept and the
    // fallback below is used from then on.
    static const auto real = reinterpret_cast<int (*)(int, char*, size_t)>(resolve("av_strerror"));
    if (real)
        return real(errnum, errbuf, errbuf_size);
    // snprintf truncates to errbuf_size. Returning 0 tells the caller a message was written, as it
    // would for a real FFmpeg code.
    std::snprintf(errbuf, errbuf_size, "%s", errnum == kUnavailable ? "FFmpeg libraries not available" : "unknown error");
    return 0;
}

// libswresample
SK_FORWARD(int, kUnavailable, swr_alloc_set_opts2,
           (struct SwrContext * *ps, AVChannelLayout* out_ch_layout, enum AVSampleFormat out_sample_fmt,
            int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate,
            int log_offset, void* log_ctx),
           (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate, log_offset,
            log_ctx))
SK_FORWARD(int, kUnavailable, swr_init, (struct SwrContext * s), (s))
SK_FORWARD_VOID(swr_free, (struct SwrContext * *s), (s))
SK_FORWARD(int, kUnavailable, swr_get_out_samples, (struct SwrContext * s, int in_samples), (s, in_samples))
SK_FORWARD(int, kUnavailable, swr_convert,
           (struct SwrContext * s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
           (s, out, out_count, in, in_count))

} // extern "C"
