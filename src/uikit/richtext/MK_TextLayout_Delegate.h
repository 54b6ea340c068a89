#pragma once

// Told the size of the laid-out text when the layout sizes itself to its text. Always
// called on the main thread.
class MK_TextLayout_Delegate {
public:
    virtual ~MK_TextLayout_Delegate() = default;
    virtual void updateSize(double width, double height) = 0;
};
