#pragma once

#include <QLabel>
#include <QStringList>

// A wrapping label for a short message made of phrases ("云空间未开启，" "录音仅保存在本机"):
// where the whole message does not fit on one line, it breaks between phrases rather than
// wherever the last character that fits happens to fall, which in Chinese is often the
// middle of a word. A phrase wider than the label still wraps inside itself.
class PhraseWrapLabel : public QLabel {
public:
    explicit PhraseWrapLabel(const QStringList& phrases, QWidget* parent = nullptr);

    void setPhrases(const QStringList& phrases);
    const QStringList& phrases() const { return m_phrases; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void breakLines();

    QStringList m_phrases;
};
