/*
 * Turns the bytes of a log file back into records. decode() slides over the bytes one at a time
 * until a header decodes, checks that the payload fits and matches its CRC, finds the TEA key for
 * the block's ephemeral public key, decrypts, inflates deflated blocks and parses the records,
 * collecting a text for every fault instead of stopping. Agreed keys and already decoded
 * (ephemeral key, sequence) pairs stay in the decoder between calls, so one decoder fed several
 * files agrees once per session and passes over a block it meets a second time. decodeFile() reads
 * a path with system calls and hands the bytes to decode().
 */
#include "base/xlog/XlogDecoder.h"

#include "base/xlog/XlogBlockHeader.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <iterator>

namespace base::xlog {

namespace {

// Inflates a raw deflate stream; nothing when the bytes are not one.
std::optional<std::vector<uint8_t>> inflateRaw(std::span<const uint8_t> input, size_t expected)
{
    // Window bits of -15 select raw deflate, with no zlib header or trailer.
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return std::nullopt;
    std::vector<uint8_t> out(expected);
    stream.next_in = const_cast<uint8_t*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    // Only an exact fit counts: the stream must end, use every input byte and fill exactly
    // `expected` bytes; a longer output stops inflate short of the stream's end and a shorter one
    // leaves room, so both are refused.
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0 && stream.avail_out == 0;
    inflateEnd(&stream);
    if (!whole)
        return std::nullopt;
    return out;
}

std::string blockName(size_t offset, uint32_t sequence)
{
    return "block " + std::to_string(sequence) + " at offset " + std::to_string(offset);
}

} // namespace

XlogDecoder::XlogDecoder(const XlogCrypto::PrivateKey& privateKey)
    : m_privateKey(privateKey)
{
}

std::optional<XlogDecoder> XlogDecoder::fromHex(const std::string& privateKeyHex)
{
    auto key = XlogCrypto::parsePrivateKey(privateKeyHex);
    if (!key)
        return std::nullopt;
    return XlogDecoder(*key);
}

std::optional<XlogCrypto::TeaKey> XlogDecoder::keyFor(const XlogCrypto::PublicKey& ephemeral)
{
    // A failed agreement is stored too, as an empty optional, so a bad ephemeral key is tried once
    // rather than once per block.
    auto found = m_keys.find(ephemeral);
    if (found == m_keys.end())
        found = m_keys.emplace(ephemeral, XlogCrypto::agreedKey(m_privateKey, ephemeral)).first;
    return found->second;
}

XlogDecoder::Result XlogDecoder::decode(std::span<const uint8_t> file)
{
    Result result;
    size_t offset = 0;
    // SIZE_MAX means no run of unreadable bytes is open.
    size_t strayStart = SIZE_MAX;
    // The bytes behind a block already reported as bad are its own; they need no report.
    bool afterBadBlock = false;
    // Reports the open run up to `end`: a run from offset 10 to a header found at 25 reads "15
    // unreadable bytes at offset 10".
    auto reportStray = [&](size_t end) {
        if (strayStart != SIZE_MAX && !afterBadBlock) {
            result.problems.push_back(std::to_string(end - strayStart) + " unreadable bytes at offset "
                                      + std::to_string(strayStart));
        }
        strayStart = SIZE_MAX;
    };
    while (offset < file.size()) {
        auto header = XlogBlockHeader::decode(file.subspan(offset));
        if (!header) {
            if (strayStart == SIZE_MAX)
                strayStart = offset;
            ++offset;
            continue;
        }
        reportStray(offset);
        // A header decoded here had at least kSize bytes, so payloadStart never passes the file's
        // end and the length check below cannot underflow.
        const size_t payloadStart = offset + XlogBlockHeader::kSize;
        const std::string name = blockName(offset, header->sequence);
        // After any fault go on one byte further, not by the header's length: the length
        // itself may belong to a half-written block.
        if (header->payloadLength > file.size() - payloadStart) {
            result.problems.push_back(name + ": truncated");
            afterBadBlock = true;
            ++offset;
            continue;
        }
        std::vector<uint8_t> payload(file.begin() + static_cast<std::ptrdiff_t>(payloadStart),
                                     file.begin() + static_cast<std::ptrdiff_t>(payloadStart + header->payloadLength));
        if (static_cast<uint32_t>(crc32(0, payload.data(), static_cast<uInt>(payload.size()))) != header->payloadCrc) {
            result.problems.push_back(name + ": damaged (checksum mismatch)");
            afterBadBlock = true;
            ++offset;
            continue;
        }
        // The block's bytes are intact from here on, so the scan jumps past it whatever follows,
        // and unreadable bytes after it are reported again.
        offset = payloadStart + header->payloadLength;
        afterBadBlock = false;
        const auto key = keyFor(header->ephemeralPublicKey);
        // A block under another key is still well formed: it is skipped whole, not counted and not
        // marked as seen.
        if (!key || XlogCrypto::keyCheck(*key) != header->keyCheck) {
            result.problems.push_back(name + ": encrypted with another key");
            continue;
        }
        if (m_seen.count({header->ephemeralPublicKey, header->sequence}) != 0)
            continue; // a slot recovered after a crash that had already been written
        // Decrypts in place with the same counter stream the writer used: the block's sequence
        // number and the domain of its kind.
        XlogCrypto::applyKeystream(*key, header->sequence, header->domain(), 0, payload);
        std::vector<uint8_t> plain;
        if (header->kind == XlogBlockHeader::kDeflated) {
            auto inflated = inflateRaw(payload, header->plainLength);
            if (!inflated) {
                result.problems.push_back(name + ": damaged (cannot be decompressed)");
                continue;
            }
            plain = std::move(*inflated);
        } else {
            plain = std::move(payload);
        }
        std::vector<XlogRecord> records;
        std::span<const uint8_t> rest(plain);
        // Records are read until the plain bytes run out or one fails to parse; those read before
        // a failure are kept.
        while (!rest.empty()) {
            auto record = XlogRecord::parse(rest);
            if (!record)
                break;
            records.push_back(std::move(*record));
        }
        // Leftover bytes or a count that differs from the header mark the block damaged, yet its
        // readable records are still returned and the block is counted and marked as seen.
        if (!rest.empty() || records.size() != header->recordCount) {
            result.problems.push_back(name + ": damaged (" + std::to_string(records.size()) + " of "
                                      + std::to_string(header->recordCount) + " records readable)");
        }
        m_seen.insert({header->ephemeralPublicKey, header->sequence});
        ++result.blocks;
        std::move(records.begin(), records.end(), std::back_inserter(result.records));
    }
    reportStray(file.size());
    return result;
}

XlogDecoder::Result XlogDecoder::decodeFile(const std::string& path)
{
    // Read with plain system calls: a folder or an unreadable file is an answer with a
    // reason, never an exception.
    const auto failed = [&path](const std::string& reason) {
        Result result;
        result.error = path + ": " + reason;
        result.problems.push_back("cannot read " + path + ": " + reason);
        return result;
    };
    // O_NONBLOCK keeps the open from hanging on a FIFO, which fstat then refuses as not a regular
    // file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failed(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(std::strerror(error));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return failed("is a directory");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return failed("not a regular file");
    }
    // Sized from fstat, but the loop reads until end of file, growing by 64 KiB whenever full, and
    // the final resize cuts the vector to the bytes actually read.
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    for (;;) {
        if (done == bytes.size())
            bytes.resize(bytes.size() + 64 * 1024); // the file grew while we read it
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return failed(std::strerror(error));
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return decode(bytes);
}

std::string XlogDecoder::format(const XlogRecord& record)
{
    // Shown in the local time zone of the reading process.
    const time_t seconds = static_cast<time_t>(record.seconds);
    struct tm local {};
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    char micros[8];
    // The clamp keeps the text to a dot and six digits, which with the terminator fills the eight
    // bytes.
    std::snprintf(micros, sizeof micros, ".%06d", std::clamp(record.microseconds, 0, 999999));
    // Appended piece by piece: a long chain of operator+ trips a false -Wrestrict in GCC 12.
    std::string line;
    line.reserve(96 + record.fileName.size() + record.functionName.size() + record.message.size());
    // One line: [level][date time.micros][pid P, tid T, main M][tag][file:line, function] message.
    line.append("[").append(XlogRecord::levelName(record.level)).append("][").append(date).append(micros);
    line.append("][pid ").append(std::to_string(record.processId));
    line.append(", tid ").append(std::to_string(record.threadId));
    line.append(", main ").append(std::to_string(record.mainThreadId));
    line.append("][").append(record.tag).append("][").append(record.fileName).append(":");
    line.append(std::to_string(record.line)).append(", ").append(record.functionName).append("] ");
    line.append(record.message);
    return line;
}

} // namespace base::xlog
