/*
 * Defines, with C linkage, the lame_* encoding and hip_* decoding functions this program calls, so
 * callers reach libmp3lame only through these forwards. Each SK_FORWARD gives the return type, the
 * value returned when the library cannot be loaded (nullptr for the encoder and decoder handles,
 * -1 for int results), the function's name, its parameters and the arguments passed on.
 * SK_FORWARD_VOID does the same for a function with no result.
 */
#include "foundation/audio/LameLibrary.h"

#include "base/LibraryForward.h"
#include "foundation/OnDemandLibrary.h"

#include <lame.h>

// Ties the lamelibrary namespace to the shared object libmp3lame.so.0, which the forwards below
// load on their first call.
SK_ON_DEMAND_LIBRARY(lamelibrary, "libmp3lame.so.0", "MP3 library")

extern "C" {

// Encoding
SK_FORWARD(lame_global_flags*, nullptr, lame_init, (void), ())
SK_FORWARD(int, -1, lame_close, (lame_global_flags * gfp), (gfp))
SK_FORWARD(int, -1, lame_set_in_samplerate, (lame_global_flags * gfp, int rate), (gfp, rate))
SK_FORWARD(int, -1, lame_set_mode, (lame_global_flags * gfp, MPEG_mode mode), (gfp, mode))
SK_FORWARD(int, -1, lame_set_num_channels, (lame_global_flags * gfp, int channels), (gfp, channels))
// Used by the tests, which make stereo MP3 files of a chosen bit rate.
SK_FORWARD(int, -1, lame_set_brate, (lame_global_flags * gfp, int brate), (gfp, brate))
SK_FORWARD(int, -1, lame_init_params, (lame_global_flags * gfp), (gfp))
SK_FORWARD(int, -1, lame_encode_buffer,
           (lame_global_flags * gfp, const short int buffer_l[], const short int buffer_r[], const int nsamples,
            unsigned char* mp3buf, const int mp3buf_size),
           (gfp, buffer_l, buffer_r, nsamples, mp3buf, mp3buf_size))
SK_FORWARD(int, -1, lame_encode_flush, (lame_global_flags * gfp, unsigned char* mp3buf, int size), (gfp, mp3buf, size))
SK_FORWARD_VOID(lame_mp3_tags_fid, (lame_global_flags * gfp, FILE* fid), (gfp, fid))

// Decoding
SK_FORWARD(hip_t, nullptr, hip_decode_init, (void), ())
SK_FORWARD(int, -1, hip_decode_exit, (hip_t gfp), (gfp))
SK_FORWARD(int, -1, hip_decode1, (hip_t gfp, unsigned char* mp3buf, size_t len, short pcm_l[], short pcm_r[]),
           (gfp, mp3buf, len, pcm_l, pcm_r))
SK_FORWARD(int, -1, hip_decode1_headers,
           (hip_t gfp, unsigned char* mp3buf, size_t len, short pcm_l[], short pcm_r[], mp3data_struct* mp3data),
           (gfp, mp3buf, len, pcm_l, pcm_r, mp3data))

} // extern "C"
