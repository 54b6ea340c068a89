#pragma once

#include <QScrollArea>

namespace Plenfold {

class MenuScroller;

// The menu's list viewport. Its own scroll bars stay off; a slim overlay scroller
// shows the position instead. With scrolling off, wheel events over the list are
// swallowed so that nothing behind the menu scrolls either.
class ScrollView : public QScrollArea {
    Q_OBJECT
    Q_PROPERTY(bool isScrollingEnabled READ isScrollingEnabled)
public:
    explicit ScrollView(QWidget* parent = nullptr);

    bool isScrollingEnabled() const { return m_isScrollingEnabled; }
    void setScrollingEnabled(bool enabled) { m_isScrollingEnabled = enabled; }

    // Installs or removes the overlay scroller.
    void setHasVerticalScroller(bool has);
    MenuScroller* verticalScroller() const { return m_scroller; }

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeScroller();

    bool m_isScrollingEnabled = true;
    MenuScroller* m_scroller = nullptr;
};

} // namespace Plenfold
