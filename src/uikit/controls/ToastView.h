#pragma once

#include "uikit/controls/ToastDisplayStyle.h"

#include <QPointer>
#include <QWidget>

// A short message in a rounded coloured box near the top of a container: shown at
// once, fully opaque, for one second, then faded out linearly over one second, then
// gone (it deletes itself). It lies over the whole container but lets every click
// through to what is under it. Nobody keeps a reference to it.
class ToastView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeDelayMs = 1000;
    static constexpr int kFadeDurationMs = 1000;

    ToastView(const QString& message, ToastDisplayStyle style, int containerWidth);

    // Shows a toast on the container and returns it (for tests; callers ignore it).
    static QPointer<ToastView> makeToast(QWidget* container, const QString& message,
                                         ToastDisplayStyle style = ToastDisplayStyle::normal);

    const QString& message() const { return m_message; }
    ToastDisplayStyle style() const { return m_style; }
    const QSize& labelSize() const { return m_labelSize; }
    // The box in the toast's (that is, the container's) coordinates.
    const QRect& boxRect() const { return m_box; }
    // The opacity it is drawn at now.
    qreal opacity() const;

    static QFont font();
    // The text's colour, and the box's: the style's catalogue tone, darkened where the
    // text on it would read at less than kMinimumContrast (WCAG's level for body text).
    static constexpr double kMinimumContrast = 4.5;
    static QColor textColor();
    static QColor boxColor(ToastDisplayStyle style);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void placeInContainer();
    void startHideAnimation();

    QString m_message;
    ToastDisplayStyle m_style;
    QSize m_labelSize;
    QRect m_box;
};
