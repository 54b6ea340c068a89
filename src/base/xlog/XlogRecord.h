#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base::xlog {

// Log levels: 0 verbose "V", 1 debug "D", 2 info "I", 3 warning "W", 4 error "E", 5 fatal "F".
enum XlogLevel : int32_t { kLevelVerbose = 0, kLevelDebug, kLevelInfo, kLevelWarn, kLevelError, kLevelFatal };

// What the caller hands to the appender with each message. The strings are only read
// during the call.
struct XlogRecordInfo {
    int32_t level = kLevelInfo;
    std::string_view tag;
    std::string_view fileName;
    std::string_view functionName;
    int32_t line = 0;
    int64_t seconds = 0;      // wall-clock time of the call
    int32_t microseconds = 0;
    int64_t processId = 0;
    int64_t threadId = 0;
    int64_t mainThreadId = 0;
};

// One record as it comes back out of a log file.
struct XlogRecord {
    int32_t level = 0;
    std::string tag;
    std::string fileName;
    std::string functionName;
    int32_t line = 0;
    int64_t seconds = 0;
    int32_t microseconds = 0;
    int64_t processId = 0;
    int64_t threadId = 0;
    int64_t mainThreadId = 0;
    std::string message;

    bool operator==(const XlogRecord&) const = default;

    // Serialized form inside a block (all integers little-endian):
    //   u32 length of what follows, u8 level, i64 seconds, i32 microseconds,
    //   i64 process id, i64 thread id, i64 main thread id, i32 line,
    //   u16 length + tag, u16 length + file, u16 length + function, u32 length + message.
    // Strings longer than their length field (the message: longer than maxMessage) are cut
    // on a UTF-8 character boundary.
    static void serialize(const XlogRecordInfo& info, std::string_view message, std::vector<uint8_t>& out,
                          size_t maxMessage = UINT32_MAX);

    // Reads one record from the front of the bytes and advances them; nothing when the
    // bytes do not hold a whole, well-formed record.
    static std::optional<XlogRecord> parse(std::span<const uint8_t>& bytes);

    // "V", "D", "I", "W", "E", "F", or the number for levels outside that range.
    static std::string levelName(int32_t level);
};

} // namespace base::xlog
