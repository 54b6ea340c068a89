#pragma once

#include <QObject>

class QWidget;

// Whether the toolkit's buttons and sliders show their focus ring. The ring tells a
// person working the keyboard where a key press will go; to someone using the mouse it
// is noise, most of all on a page that just appeared and handed the focus to its first
// link. So the ring shows on the focused control only while the keyboard is in use: from
// a key press (Tab, the arrows, Space, ...) until the next mouse click, as browsers do.
// Text fields are not asked: their ring marks where typing goes, however they got it.
class KeyboardFocusCue : public QObject {
    Q_OBJECT
public:
    // Starts watching the application's input; later calls do nothing. It runs when the
    // application is made, and every control that draws the ring calls it too.
    static void install();
    // The widget has the focus and the keyboard is in use.
    static bool showsRing(const QWidget* widget);
    static bool keyboardInUse();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyboardFocusCue(QObject* parent);
    void setKeyboardInUse(bool inUse);

    bool m_keyboardInUse = false;
};
