#pragma once

#include "base/rx/Disposable.h"
#include "foundation/records/EPSentenceModel.h"
#include "screens/detail/KitDetailCellDelegate.h"

#include <QTextDocument>
#include <QWidget>

// One paragraph of the record detail's transcript: the text with an optional speaker
// prefix, tagged ranges, search matches and the sentence being played coloured, and the
// translation below. A click plays the record from the clicked sentence.
class KitDetailCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTextWidth = 556;
    static constexpr int kTopInset = 6;
    static constexpr int kBottomInset = 6;
    static constexpr int kTranslationGap = 4;

    explicit KitDetailCell(QWidget* parent = nullptr);
    ~KitDetailCell() override;

    void refresh(const EPSentenceModelPtr& model, bool shouldShowName);
    void doRefresh();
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

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void higlightChange(const std::vector<std::string>& ids);

    QTextDocument m_text;
    QTextDocument m_translation;
    bool m_translationVisible = false;
    EPSentenceModelPtr m_model;
    bool m_shouldShowName = false;
    int m_nameLen = 0;
    bool m_searchMatched = false;
    base::rx::DisposeBag m_bag;
};
