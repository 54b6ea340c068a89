#pragma once

#include "foundation/KitRecordingDisplayModel.h"

#include <QString>

#include <cstddef>
#include <string>
#include <vector>

// What a live bubble shows: its sentences' texts and translations, joined, and cut for
// display only, so that no text a peer sends can make a screen lay out more than it
// could ever show. The sentences themselves, and what is stored, keep their whole text.
//
// A sentence longer than kMaxSentenceChars shows its beginning and its newest words with
// an ellipsis between them. A bubble shows its newest sentences up to the character
// budget; when older ones are left out it starts with an ellipsis.
class KitLiveBubbleText {
public:
    // A spoken sentence is a few dozen characters; one of a few thousand fills a screen.
    static constexpr int kMaxSentenceChars = 2000;
    // At the list's width and text size this is some 130 lines, over 2,000 pixels: more
    // than a screen shows at once.
    static constexpr int kMaxBubbleChars = 6000;
    static constexpr QChar kEllipsis {0x2026};

    // Where a shown sentence's text sits in `text` (UTF-16 units).
    struct Span {
        size_t sentence = 0; // index into the bubble's sentences
        int start = 0;
        int length = 0;
    };

    QString text;
    QString translation;
    // The shown sentences, oldest first.
    std::vector<Span> spans;
    // Length of the last sentence's shown text when it is not final, else 0.
    int unfinishedLength = 0;
    // Length of the last sentence's shown translation while it is still pending, else 0.
    int pendingTranslationLength = 0;

    // The bubble's newest sentences within the character budget.
    static KitLiveBubbleText make(const KitRecordingDisplayModel& bubble, int maxChars = kMaxBubbleChars);
    // One sentence's text as shown: whole, or cut in the middle when too long.
    static QString displayed(const std::string& utf8, int maxChars = kMaxSentenceChars);
};
