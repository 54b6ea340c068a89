#pragma once

#include <QDialog>
#include <QStringList>

class MouseEffectCloseButton;
class QBoxLayout;
class QColor;
class QLabel;
class QWidget;
class TintColorButton;

// The frame the guide and help sheets share: a window-modal sheet without a title bar,
// the catalogue's background and a close button in its top-right corner that dismisses
// it. The subclass fills body().
class GuideSheet : public QDialog {
    Q_OBJECT
public:
    explicit GuideSheet(QWidget* parent = nullptr);

    // Shows the sheet over the window of `over`, deleted when it closes. Without a window
    // to present on, nothing is shown and the sheet is deleted.
    static void presentSheet(QWidget* over, QDialog* sheet);

    // Lines joined by line breaks, in the given pixel size and colour, with the lines
    // spaced at 1.2 times their height.
    static void setSpacedText(QLabel* label, const QStringList& lines, int pixelSize, const QColor& color);

    MouseEffectCloseButton* closeButton() const { return m_closeButton; }

    // A tab of a tabbed guide: the tab being shown has state off and stands out; the
    // others have state on.
    static TintColorButton* makeTabButton(const QString& title, QWidget* parent);
    // A text button in the accent colour, without a background of its own.
    static TintColorButton* makeLinkButton(const QString& title, QWidget* parent);

public slots:
    void closeButtonClick();

protected:
    QBoxLayout* body() const { return m_body; }
    static QLabel* makeLabel(const QString& text, int pixelSize, const QColor& color, QWidget* parent, bool bold = false);

private:
    MouseEffectCloseButton* m_closeButton = nullptr;
    QBoxLayout* m_body = nullptr;
};
