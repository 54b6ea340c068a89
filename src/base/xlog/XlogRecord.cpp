/*
 * Converts log records to and from a little-endian byte layout. serialize appends one
 * length-prefixed record to a growing buffer, and parse takes one back off the front of a span,
 * advancing it only on success. get reads integers of any width, cut trims text so a multi-byte
 * UTF-8 character is never split, and getString reads a length-prefixed string without passing the
 * record's declared end.
 */
#include "base/xlog/XlogRecord.h"

#include <cstring>
#include <limits>
#include <type_traits>

namespace base::xlog {

namespace {

// The 41 bytes every record has before its strings: level, seconds, microseconds, three ids and
// line.
constexpr size_t kFixedPart = 1 + 8 + 4 + 8 + 8 + 8 + 4;

// Assembles in the unsigned type, low byte first, then casts back, so signed values round-trip:
// bytes FF FF FF FF read as int32_t give -1.
template <class T>
T get(const uint8_t* p)
{
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        u |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    return static_cast<T>(u);
}

// The longest prefix of at most max bytes that does not split a UTF-8 sequence.
std::string_view cut(std::string_view text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t end = max;
    // Steps back over continuation bytes (10xxxxxx); text[max] is in range because size > max
    // here. For "aé" (61 C3 A9) with max 2, text[2] is A9, so end becomes 1 and the result is "a".
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

template <class LengthType>
bool getString(const uint8_t*& p, const uint8_t* end, std::string& text)
{
    // Checks room for the length field first, then for the payload, so a length reaching past the
    // record fails instead of reading beyond it.
    if (static_cast<size_t>(end - p) < sizeof(LengthType))
        return false;
    const size_t length = get<LengthType>(p);
    p += sizeof(LengthType);
    if (static_cast<size_t>(end - p) < length)
        return false;
    text.assign(reinterpret_cast<const char*>(p), length);
    p += length;
    return true;
}

} // namespace

void XlogRecord::serialize(const XlogRecordInfo& info, std::string_view message, std::vector<uint8_t>& out,
                           size_t maxMessage)
{
    // Sized once and filled in place: this runs on every log call.
    const auto tag = cut(info.tag, UINT16_MAX);
    const auto fileName = cut(info.fileName, UINT16_MAX);
    const auto functionName = cut(info.functionName, UINT16_MAX);
    const auto text = cut(cut(message, maxMessage), UINT32_MAX);
    // The total excludes the u32 length field itself. With all strings empty it is 41 + 2 + 2 + 2
    // + 4 = 51, and the buffer grows by 55.
    const size_t length = kFixedPart + 2 + tag.size() + 2 + fileName.size() + 2 + functionName.size() + 4 + text.size();
    const size_t start = out.size();
    // Resized before data() is taken, because resizing may reallocate and move the bytes.
    out.resize(start + 4 + length);
    uint8_t* p = out.data() + start;
    const auto putAt = [&p](auto value) {
        using U = std::make_unsigned_t<decltype(value)>;
        const auto u = static_cast<U>(value);
        for (size_t i = 0; i < sizeof(U); ++i)
            p[i] = static_cast<uint8_t>(u >> (8 * i));
        p += sizeof(U);
    };
    const auto putText = [&p](std::string_view piece) {
        // memcpy must not get a null pointer, which an empty view may hold, even with a zero size.
        if (!piece.empty())
            std::memcpy(p, piece.data(), piece.size());
        p += piece.size();
    };
    putAt(static_cast<uint32_t>(length));
    putAt(static_cast<uint8_t>(info.level));
    putAt(static_cast<int64_t>(info.seconds));
    putAt(static_cast<int32_t>(info.microseconds));
    putAt(static_cast<int64_t>(info.processId));
    putAt(static_cast<int64_t>(info.threadId));
    putAt(static_cast<int64_t>(info.mainThreadId));
    putAt(static_cast<int32_t>(info.line));
    putAt(static_cast<uint16_t>(tag.size()));
    putText(tag);
    putAt(static_cast<uint16_t>(fileName.size()));
    putText(fileName);
    putAt(static_cast<uint16_t>(functionName.size()));
    putText(functionName);
    putAt(static_cast<uint32_t>(text.size()));
    putText(text);
}

std::optional<XlogRecord> XlogRecord::parse(std::span<const uint8_t>& bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    const size_t length = get<uint32_t>(bytes.data());
    // Also rejects lengths below the fixed part, so the fixed-offset reads below stay inside the
    // record.
    if (length > bytes.size() - 4 || length < kFixedPart)
        return std::nullopt;
    const uint8_t* p = bytes.data() + 4;
    const uint8_t* end = p + length;
    XlogRecord record;
    record.level = p[0];
    record.seconds = get<int64_t>(p + 1);
    record.microseconds = get<int32_t>(p + 9);
    record.processId = get<int64_t>(p + 13);
    record.threadId = get<int64_t>(p + 21);
    record.mainThreadId = get<int64_t>(p + 29);
    record.line = get<int32_t>(p + 37);
    p += kFixedPart;
    // p != end rejects bytes left over inside the declared length.
    if (!getString<uint16_t>(p, end, record.tag) || !getString<uint16_t>(p, end, record.fileName)
        || !getString<uint16_t>(p, end, record.functionName) || !getString<uint32_t>(p, end, record.message)
        || p != end)
        return std::nullopt;
    // Reached only when every check passes; a failed parse leaves the span where it was.
    bytes = bytes.subspan(4 + length);
    return record;
}

std::string XlogRecord::levelName(int32_t level)
{
    static constexpr const char* kNames[] = {"V", "D", "I", "W", "E", "F"};
    // Levels outside 0..5 come back as their number, for example 7 gives "7".
    if (level >= 0 && level < 6)
        return kNames[level];
    return std::to_string(level);
}

} // namespace base::xlog
