#pragma once

#include <Plenfold/Configuration.h>
#include <Plenfold/MenuItem.h>
#include <Plenfold/PlenfoldExport.h>

#include <QList>
#include <QPoint>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

namespace Plenfold {

class ContentViewController;
class Window;

// A popup menu shown next to a widget (the sender) in a frameless window of its own
// that stays above the sender's window and moves with it. It closes when an item is
// picked, on a click elsewhere in the sender's window (the click still reaches its
// target), when the sender's window is deactivated, or on dismiss(). No keyboard
// navigation. Main thread only.
class PLENFOLD_EXPORT Menu : public QObject {
    Q_OBJECT
public:
    Menu();
    Menu(const std::optional<QString>& title, const QList<MenuItem>& items,
         std::shared_ptr<const Configuration> configuration);
    // A menu destroyed while shown closes its window at once and stops watching events.
    ~Menu() override;

    const QList<MenuItem>& items() const { return m_items; }
    int numberOfItems() const { return int(m_items.size()); }
    std::optional<MenuItem> selectedItem() const;
    std::optional<MenuItem> item(int index) const;
    std::optional<MenuItem> item(const QString& title) const;
    const std::optional<QString>& title() const { return m_title; }
    void setTitle(const std::optional<QString>& title) { m_title = title; }
    const std::shared_ptr<const Configuration>& configuration() const { return m_configuration; }

    // Sets the selection, then runs the item's action. Out-of-range indexes and
    // titles that match nothing are ignored. Titles compare canonically (NFC).
    void selectItem(int index);
    void selectItem(const QString& title);

    // An index outside 0...numberOfItems() is ignored.
    void insertItem(const MenuItem& item, int index);
    void addItem(const MenuItem& item);
    void addItems(const QList<MenuItem>& items);
    void removeItem(int index);
    // Removes every entry with the item's id (copies included).
    void removeItem(const MenuItem& item);
    void removeAllItems();
    void disableAllItems();
    void enableAllItems();

    // Shown, or still fading out.
    bool isShown() const { return m_window != nullptr; }

    void show(QWidget* sender, bool animated);
    void dismiss(bool animated);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ContentViewController;
    void contentViewControllerDidSelectItem(const QUuid& id);

    void positionWindow(QWidget* window, QWidget* sender);
    void addObservers(QWidget* parentWindow);
    void removeObservers();
    void handleLocalMouseDown(QObject* receiver);
    void parentWindowDidResignKey();
    void fadeInWindow(QWidget* window);
    void fadeOutWindowAndClose();
    void closeWindow();
    void selectAt(qsizetype index);

    QList<MenuItem> m_items;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_parentWindow;
    QPointer<QWidget> m_sender;
    QPoint m_parentPosition;
    bool m_observing = false;
    bool m_fadingOut = false;
    std::shared_ptr<const Configuration> m_configuration;
    std::optional<QUuid> m_selectedId;
    std::optional<QString> m_title;
};

} // namespace Plenfold
