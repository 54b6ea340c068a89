#pragma once

#include "foundation/records/EPSentenceModel.h"
#include "screens/detail/KitDetailCellDelegate.h"

#include <QTextDocument>

#include <memory>
#include <string>
#include <vector>

class QPainter;

// One paragraph of the record detail's transcript, as the transcript list draws it: the
// text with an optional speaker prefix, tagged ranges, search matches and the sentence
// being played coloured, and the translation below. Laid out once when made; the list
// keeps it while the record is shown. A click plays the record from the clicked sentence.
class KitDetailCell {
public:
    static constexpr int kTextWidth = 556;
    static constexpr int kTopInset = 6;
    static constexpr int kBottomInset = 6;
    static constexpr int kTranslationGap = 4;

    KitDetailCell();
    ~KitDetailCell();
    KitDetailCell(const KitDetailCell&) = delete;
    KitDetailCell& operator=(const KitDetailCell&) = delete;

    void refresh(const EPSentenceModelPtr& model, bool shouldShowName);
    void doRefresh();
    // Redraws (doRefresh) when its paragraph is among the ids of a highlight change; true then.
    bool higlightChange(const std::vector<std::string>& ids);
    // The row's height: insets, the text with its prefix and the translation when shown.
    int height() const;
    // Draws the row with its top left corner at the origin of the painter.
    void paint(QPainter& painter) const;
    // The click at a point of the cell: plays from the sentence under it.
    void gestureFireAt(const QPointF& point);
    // The character (UTF-16 index into prefix + body) at a point of the cell, -1 for none.
    int characterIndexAt(const QPointF& point) const;

    KitDetailCellDelegate* delegate = nullptr;

    const EPSentenceModelPtr& model() const { return m_model; }
    bool shouldShowName() const { return m_shouldShowName; }
    int nameLen() const { return m_nameLen; }
    bool searchMatched() const { return m_searchMatched; }
    const QTextDocument& rawText() const { return m_text; }
    const QTextDocument& translation() const { return m_translation; }
    bool translationVisible() const { return m_translationVisible; }

    // The height of text laid out in the given width with a system font of that pixel size
    // and line height multiple (percent); shared with the list's item sizes.
    static qreal textHeight(const QString& text, int pixelSize, int lineHeightPercent, qreal width);
    // The item height for a paragraph: insets, the text (with its prefix) and the
    // translation when there is one.
    static int itemHeight(const EPSentenceModel& paragraph, const QString& prefix);
    // The same from the texts' widths in their fonts, without laying them out: exact for
    // text that wraps without word breaks (Chinese), close otherwise.
    static int estimatedItemHeight(const EPSentenceModel& paragraph, const QString& prefix);
    // The texts an estimate measures, which any thread can make: the paragraph text with
    // its prefix, and the translation.
    struct EstimateTexts {
        QString text;
        QString translation;
        static EstimateTexts of(const EPSentenceModel& paragraph, const QString& prefix);
    };
    // The estimate from texts made beforehand (main thread only: it measures with fonts).
    static int estimatedItemHeight(const EstimateTexts& texts);

private:
    // Drawing reads the laid-out documents; QTextDocument draws only through a non-const call.
    mutable QTextDocument m_text;
    mutable QTextDocument m_translation;
    bool m_translationVisible = false;
    EPSentenceModelPtr m_model;
    bool m_shouldShowName = false;
    int m_nameLen = 0;
    bool m_searchMatched = false;
};
