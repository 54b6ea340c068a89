#pragma once

#include "uikit/richtext/MK_TextLine.h"
#include "uikit/richtext/MK_TextMeasurer.h"
#include "uikit/text/AttributedString.h"

#include <QPointer>
#include <QSizeF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MK_TapStringAttr;

enum class MK_TextAlignment { left, center, right };

// Turns a text and a box into lines, character by character (grapheme by grapheme),
// with accessories on the lines. Lines run from the top of the box (Qt's y axis points
// down). A layout is a value: the label copies it for each drawing, so that a drawing on
// another thread never shares it.
class MK_TextLayout {
public:
    struct Result {
        std::vector<std::shared_ptr<MK_TextLine>> lines;
        QSizeF size;
    };

    MK_TextLayout();

    std::optional<std::vector<std::shared_ptr<MK_TextLine>>> lineArray;
    // The widget that hosts accessory widgets and hears of the size in auto size
    // (a widget that is an MK_TextLayout_Delegate).
    QPointer<QWidget> delegate;
    int numberOfLine = 0;
    MK_TextAlignment alignment = MK_TextAlignment::left;
    bool isAutoLayoutSize = false;
    // Asked, when a line overflows inside a word, whether the word moves to the next line
    // whole. It may run on the drawing thread.
    std::function<bool(const AttributedString&, int)> makeNewLineEarlyConditionBlock;
    QStringList wordSeparatorArr;
    std::shared_ptr<const MK_TextMeasurer> measurer;

    // Lays the text out in the box and keeps the lines in lineArray. In auto size a side
    // of exactly 1.0 is unbounded, the result is the text's own size, and the delegate is
    // told it on the main thread.
    Result layout(const AttributedString& text, QSizeF size);

    // The tap target under a point measured from the top left of the box.
    std::shared_ptr<MK_TapStringAttr> tapAttribute(QPointF point) const;
};
