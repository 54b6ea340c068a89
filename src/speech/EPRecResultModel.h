#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One piece of transcript from the speech service. Times are milliseconds on the
// recording's clock (the service's times plus the audio position at which the service
// confirmed the session).
struct EPRecResultModel {
    bool isFinish = false;
    // The piece starts a new paragraph: a paragraph mark or a change of speaker.
    bool shouldSplitParagraph = false;
    // A mark at the start of a segment that ends the previous sentence.
    std::optional<std::string> prefixPunctuation;
    std::string content;
    // The first piece of a message: prefixPunctuation followed by content; later pieces: content.
    std::string rawContent;
    // For a final last piece: the segment as JSON text.
    std::string quorResult;
    // The speaker label that started the piece; "0" means no change.
    std::string rl;
    int64_t bg = 0;
    int64_t ed = 0;
    uint64_t seg_id = 0;
};

// A speaker role; declared beside the piece, nothing fills it yet.
struct EPRole {
    int32_t roleId = 0;
    std::string roleName;
};
