#pragma once

// How the lines of a paragraph are placed. The numbers of the alignments and the line
// break modes are those the screens pass around (left 0, right 1, centre 2, justified 3,
// natural 4; wrap by word 0, by character 1, clip 2, truncate head 3, tail 4, middle 5).
struct ParagraphStyle {
    enum Alignment { Left = 0, Right = 1, Center = 2, Justified = 3, Natural = 4 };
    enum LineBreakMode {
        ByWordWrapping = 0,
        ByCharWrapping = 1,
        ByClipping = 2,
        ByTruncatingHead = 3,
        ByTruncatingTail = 4,
        ByTruncatingMiddle = 5
    };

    int alignment = Natural;
    double lineSpacing = 0;
    double paragraphSpacingBefore = 0;
    int lineBreakMode = ByWordWrapping;
    // 0 means no bound.
    double minimumLineHeight = 0;
    double maximumLineHeight = 0;

    bool operator==(const ParagraphStyle&) const = default;
};
