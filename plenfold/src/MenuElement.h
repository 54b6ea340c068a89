#pragma once

#include <Plenfold/Configuration.h>
#include <Plenfold/MenuItem.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace Plenfold {

class CheckmarkView;
class Control;
class RowImageView;
class VerticallyCenteredTextField;

// Told when a row was clicked, after the row ran its item's action.
class MenuElementDelegate {
public:
    virtual ~MenuElementDelegate() = default;
    virtual bool menuElementMayBeginPick() = 0;
    virtual void menuElementDidClick(class MenuElement* element) = 0;
};

// One ordinary menu row: the item's custom widget, or a check mark, an image and
// a title over a Control that highlights and clicks. A disabled item is dimmed to
// half opacity and inert.
class MenuElement : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal alphaValue READ alphaValue)
    Q_PROPERTY(bool isSelected READ isSelected)
    Q_PROPERTY(bool hasCheckmark READ hasCheckmark)
public:
    MenuElement(const MenuItem& item, bool isSelected, std::shared_ptr<const Configuration> configuration,
                QWidget* parent = nullptr);
    ~MenuElement() override;

    void setDelegate(MenuElementDelegate* delegate) { m_delegate = delegate; }
    qreal alphaValue() const { return m_alphaValue; }
    bool isSelected() const { return m_isSelected; }
    bool hasCheckmark() const { return m_checkmark != nullptr; }
    CheckmarkView* checkmark() const { return m_checkmark; }
    QWidget* customView() const { return m_customView; }

    // Gives the borrowed custom widget back: out of the row, hidden, unparented.
    void releaseCustomView();

    void menuElementClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCustomView(QWidget* view);
    void layoutStandardRow(const MenuItem& item);
    void applyHoverState(bool hovered);

    std::function<void()> m_handler;
    MenuElementDelegate* m_delegate = nullptr;
    std::shared_ptr<const Configuration> m_configuration;
    bool m_isSelected;
    qreal m_alphaValue = 1;
    QPointer<QWidget> m_customView;
    CheckmarkView* m_checkmark = nullptr;
    Control* m_control = nullptr;
    QWidget* m_stack = nullptr;
    VerticallyCenteredTextField* m_titleField = nullptr;
    RowImageView* m_imageView = nullptr;
};

} // namespace Plenfold
