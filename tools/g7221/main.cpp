// g7221 encode in.pcm out.g7221 | g7221 decode in.g7221 out.pcm
//
// Raw formats: PCM is 16 kHz mono signed 16-bit little-endian without a header;
// a .g7221 file is concatenated 40-byte frames (7 kHz mode, 16 kbit/s). "-" reads
// standard input or writes standard output.
//
// The input is streamed a block at a time, so memory stays the same for any length. The
// output goes to a temporary file beside the target and replaces it only when all went
// well, so a failed run leaves the target as it was.
#include "device/codec/G7221Decoder.h"
#include "device/codec/G7221Encoder.h"
#include "device/codec/G7221State.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Frames coded per read. Buffers hold 256 frames, so in decode mode one read is 256 × 40 = 10240
// bytes.
constexpr size_t kFramesPerBlock = 256;
constexpr size_t kFrameBytes = g7221::kFrameBytes;
constexpr size_t kPcmFrameBytes = g7221::kFrameSamples * 2;

void printUsage(std::FILE* to)
{
    std::fprintf(to, "usage: g7221 encode in.pcm out.g7221\n"
                     "       g7221 decode in.g7221 out.pcm\n"
                     "PCM is 16 kHz mono signed 16-bit little-endian without a header; G.722.1 is\n"
                     "40-byte frames (7 kHz mode, 16 kbit/s). \"-\" is standard input or output.\n");
}

// Prints the message and returns 1, so "return fail(...)" reports and exits in one step; the
// Output destructor then removes any temporary file.
int fail(const std::string& message)
{
    std::fprintf(stderr, "g7221: %s\n", message.c_str());
    return 1;
}

// Must be called straight after the failing call, before anything else can change errno.
std::string reason(const std::string& path)
{
    return path + ": " + std::strerror(errno);
}

// Reads until the buffer is full or the input ends; -1 on an error.
ssize_t readFully(int fd, uint8_t* buffer, size_t size)
{
    size_t done = 0;
    // Loops because read may return fewer bytes than asked, for example from a pipe. A short total
    // therefore means only that the input has ended.
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of input: returns the bytes read so far, which may be 0.
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// Writes every byte, continuing after partial writes and retrying on EINTR. Any error, or a write
// of zero bytes, returns false, so the loop cannot spin.
bool writeFully(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Owns the output descriptor and the temporary path. While temporary is set, the destructor closes
// the descriptor and unlinks the file, so every early return throws away the partial output.
// Clearing temporary after the rename keeps the finished file.
struct Output {
    std::string path;
    std::string temporary;
    int fd = -1;

    ~Output()
    {
        if (!temporary.empty()) {
            ::close(fd);
            ::unlink(temporary.c_str());
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        printUsage(stdout);
        return 0;
    }
    // Anything but encode or decode with exactly two paths prints the help to standard error and
    // exits with 2.
    if (argc != 4 || (std::strcmp(argv[1], "encode") != 0 && std::strcmp(argv[1], "decode") != 0)) {
        printUsage(stderr);
        return 2;
    }
    const bool encoding = std::strcmp(argv[1], "encode") == 0;
    const std::string inPath = argv[2];
    const std::string outPath = argv[3];

    int in = STDIN_FILENO;
    if (inPath != "-") {
        in = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return fail("cannot read " + reason(inPath));
    }
    // fstat works on the open descriptor, so the identity check below compares against the file
    // actually opened, standard input included.
    struct stat inInfo {};
    if (::fstat(in, &inInfo) != 0)
        return fail("cannot read " + reason(inPath));
    if (S_ISDIR(inInfo.st_mode))
        return fail("cannot read " + inPath + ": it is a directory");

    Output out;
    out.path = outPath;
    if (outPath == "-") {
        out.fd = STDOUT_FILENO;
    } else {
        // The umask can only be read by setting it, so it is set to 0 and restored at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // With a umask of 022 this gives 0644.
        mode_t mode = 0666 & ~mask;
        struct stat outInfo {};
        // An existing target keeps its permission bits, special bits included. A directory is
        // refused, and so is a target with the input's device and inode, so the input is never
        // replaced by its own conversion.
        if (::stat(outPath.c_str(), &outInfo) == 0) {
            mode = outInfo.st_mode & 07777;
            if (S_ISDIR(outInfo.st_mode))
                return fail("cannot write " + outPath + ": it is a directory");
            if (outInfo.st_dev == inInfo.st_dev && outInfo.st_ino == inInfo.st_ino)
                return fail("the output " + outPath + " is the input; choose another file");
        }
        // Builds a writable, NUL-terminated template: sizeof suffix counts the terminating NUL,
        // and mkostemp fills in the six X's in place. The temporary file sits in the target's
        // directory.
        std::vector<char> name(outPath.begin(), outPath.end());
        const char suffix[] = ".g7221-XXXXXX";
        name.insert(name.end(), suffix, suffix + sizeof suffix);
        out.fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (out.fd < 0)
            return fail("cannot write " + reason(outPath));
        // From here on, any failure makes the destructor delete the temporary file.
        out.temporary = name.data();
        // The finished file gets the mode a plain create (or the file it replaces) would have.
        ::fchmod(out.fd, mode);
    }

    // The frame sizes swap with the direction: encoding reads PCM frames and writes 40-byte
    // frames, and decoding does the reverse.
    const size_t inUnit = encoding ? kPcmFrameBytes : kFrameBytes;
    const size_t outUnit = encoding ? kFrameBytes : kPcmFrameBytes;
    std::vector<uint8_t> input(inUnit * kFramesPerBlock);
    std::vector<uint8_t> output(outUnit * kFramesPerBlock);
    // One codec state is kept for the whole run, across every frame and block.
    auto state = std::make_unique<g7221::G7221State>();
    int16_t samples[g7221::kFrameSamples];
    uint64_t total = 0;
    uint64_t badFrames = 0;
    size_t trailing = 0;
    for (;;) {
        const ssize_t got = readFully(in, input.data(), input.size());
        if (got < 0)
            return fail("cannot read " + reason(inPath));
        total += uint64_t(got);
        // Only whole frames are coded. Because readFully returns short only at the end, a
        // remainder can occur only in the last block: in decode mode, 1010 bytes give 25 frames
        // and 10 trailing bytes.
        const size_t frames = size_t(got) / inUnit;
        trailing = size_t(got) % inUnit;
        for (size_t f = 0; f < frames; ++f) {
            if (encoding) {
                // The bytes are copied into an int16_t array, so the samples are read in host byte
                // order.
                std::memcpy(samples, input.data() + f * kPcmFrameBytes, kPcmFrameBytes);
                g7221::G7221Encoder::encodeFrame(*state, samples, output.data() + f * kFrameBytes);
            } else {
                // A frame that fails the check still yields samples, which are written out; it is
                // only counted.
                if (g7221::G7221Decoder::decodeFrame(*state, input.data() + f * kFrameBytes, samples) != g7221::kFrameOk)
                    ++badFrames;
                std::memcpy(output.data() + f * kPcmFrameBytes, samples, kPcmFrameBytes);
            }
        }
        if (!writeFully(out.fd, output.data(), frames * outUnit))
            return fail("cannot write " + reason(outPath));
        // A short read means the input has ended. An input that exactly fills the buffer loops
        // once more; that read returns 0 and writes nothing.
        if (size_t(got) < input.size())
            break;
    }
    if (total == 0)
        return fail(inPath + " is empty: no " + std::string(encoding ? "PCM" : "G.722.1 frames") + " to "
                    + argv[1]);
    if (trailing != 0)
        std::fprintf(stderr, "g7221: ignoring %zu trailing bytes of %s\n", trailing, inPath.c_str());
    // Reached, for example, with 30 bytes of G.722.1: the trailing-bytes warning is printed first,
    // then the run fails.
    if (total < inUnit)
        return fail(inPath + " holds less than one " + (encoding ? "640-byte block of PCM" : "40-byte frame"));
    if (badFrames != 0)
        std::fprintf(stderr, "g7221: %llu frames failed the error check and were concealed\n",
                     static_cast<unsigned long long>(badFrames));

    // Only a real output file is synced and closed before the rename, so its data is on disk
    // before it takes the target's name.
    if (!out.temporary.empty()) {
        if (::fsync(out.fd) != 0 || ::close(out.fd) != 0) {
            // Set to -1 so the destructor does not close the descriptor again; temporary is still
            // set, so the file is unlinked.
            out.fd = -1;
            return fail("cannot write " + reason(outPath));
        }
        out.fd = -1;
        // rename replaces the target in one step, so a reader sees either the old file or the new
        // one.
        if (::rename(out.temporary.c_str(), outPath.c_str()) != 0)
            return fail("cannot write " + reason(outPath));
        // Clearing the path stops the destructor from deleting the finished file.
        out.temporary.clear();
    }
    return 0;
}
