#pragma once

#include "uikit/richtext/MK_AsyncView.h"
#include "uikit/richtext/MK_TapManager.h"
#include "uikit/richtext/MK_TapResponse.h"
#include "uikit/richtext/MK_TextLayout.h"
#include "uikit/richtext/MK_TextLayout_Delegate.h"

#include <optional>

// A label that lays its text out itself, with inline pictures and widgets, a line limit
// and an alignment, draws it into a picture (on the drawing thread when isAsync is set)
// and handles taps on ranges marked with MK_TapStringAttr.
//
// Sizing: by default the label draws in its own size. With
// setTranslatesAutoresizingMaskIntoConstraints(false) it sizes itself to its text: its
// size hint becomes the laid-out size, within its maximum size.
class MK_Label : public MK_AsyncView, public MK_TextLayout_Delegate {
    Q_OBJECT
public:
    using Alignment = MK_TextAlignment;

    explicit MK_Label(QWidget* parent = nullptr);
    ~MK_Label() override;

    const std::optional<AttributedString>& attributeStr() const { return m_attributeStr; }
    void setAttributeStr(std::optional<AttributedString> text);
    // The label's working copy of the text, which highlighting changes.
    const std::optional<AttributedString>& text() const { return m_text; }
    bool ishasDraw() const { return m_ishasDraw; }

    // The layout whose lines the taps read (the lines of the last installed drawing).
    const MK_TextLayout& layout() const { return m_layout; }
    MK_TapManager& tapManager() { return m_tapManager; }

    int numberOfLine() const { return m_layout.numberOfLine; }
    void setNumberOfLine(int lines);
    Alignment alignment() const { return m_layout.alignment; }
    void setAlignment(Alignment alignment);
    const std::function<bool(const AttributedString&, int)>& makeNewLineEarlyConditionBlock() const
    {
        return m_layout.makeNewLineEarlyConditionBlock;
    }
    void setMakeNewLineEarlyConditionBlock(std::function<bool(const AttributedString&, int)> block);
    const QStringList& wordSeparatorArr() const { return m_layout.wordSeparatorArr; }
    void setWordSeparatorArr(const QStringList& separators);
    void setMeasurer(std::shared_ptr<const MK_TextMeasurer> measurer);

    bool translatesAutoresizingMaskIntoConstraints() const { return m_translatesAutoresizing; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates);

    void updateSize(double width, double height) override;
    QSize sizeHint() const override;

    // Adds attributes to the working text over a range and draws again.
    void addAttributesAndRedraw(const TextAttributes& attributes, MK_TapResponse::Range range);
    // Adds attributes to a text and draws again the label that shows it, if any.
    static void addAttributesAndRedraw(AttributedString& text, const TextAttributes& attributes,
                                       MK_TapResponse::Range range);

    // Replaces the working text (the tap manager's highlight and restore): the widgets of
    // the old text's accessories are taken off the label, and the label draws again.
    void replaceWorkingText(AttributedString text);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void installDrawing(MK_AsyncDrawing drawing) override;

private:
    void removeAccessoryViews();
    void refresh();
    std::function<MK_AsyncDrawing()> prepareDrawing();

    std::optional<AttributedString> m_attributeStr;
    std::optional<AttributedString> m_text;
    bool m_ishasDraw = false;
    MK_TextLayout m_layout;
    MK_TapManager m_tapManager;
    bool m_translatesAutoresizing = true;
    QSize m_autoSize;
};

Q_DECLARE_METATYPE(QPointer<MK_Label>)
