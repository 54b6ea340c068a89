#pragma once

#include "base/rx/Rx.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <variant>

class CommandNMonitor;
class KitSplitView;
class QFrame;
class QPropertyAnimation;
class QStackedWidget;
class QToolButton;

// One value per Ctrl+N pressed while the main screen shows; the device page starts a
// recording on it.
base::rx::PublishSubject<std::monostate>& commandNPressedSubject();

// The main screen: a narrow sidebar of three page buttons (device, records, settings)
// beside a content pane that shows one of three child screens, each created once, the
// first time it is shown (the device page when the screen first shows).
class KitMainViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSidebarWidth = 64;

    explicit KitMainViewController(QWidget* parent = nullptr);
    ~KitMainViewController() override;

    // 0 device page, 1 record page, 2 settings.
    int selectIndex() const { return m_selectIndex; }
    // The page, built now if it was not yet (as showing it would).
    QWidget* childScreen(int index);
    // The page if it has been built, else null.
    QWidget* builtChildScreen(int index) const;
    QToolButton* deviceButton() const { return m_buttons[0]; }
    QToolButton* recordButton() const { return m_buttons[1]; }
    QToolButton* settingButton() const { return m_buttons[2]; }
    // The marker's position beside the selected button: 0, 64 or 128.
    int selectedLinePosition() const { return m_markerPosition; }

    void showDevicePage();
    void showRecordPage();
    void showSettingPage();
    void updateSideButtons();
    void moveSelectedLine(int position);

    // Ctrl+N counts only while this screen is the main window's content and a user is
    // signed in.
    bool acceptsCommandN() const;
    void handleKeyDown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPage(int page);
    static QWidget* makeChild(int index);

    KitSplitView* m_mainSplitView = nullptr;
    QStackedWidget* m_contentPane = nullptr;
    QFrame* m_selectedLine = nullptr;
    QPropertyAnimation* m_lineAnimation = nullptr;
    std::array<QToolButton*, 3> m_buttons{};
    std::array<QWidget*, 3> m_children{};
    int m_selectIndex = 0;
    int m_markerPosition = 0;
    std::unique_ptr<CommandNMonitor> m_hotkeyMonitor;
    base::rx::DisposeBag m_bag;
};
