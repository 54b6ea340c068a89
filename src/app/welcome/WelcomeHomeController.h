#pragma once

#include "base/rx/Rx.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class CommandManager;
class DongleKitManager;

// The first-connection screen: waits for the kit and the earbuds' data link, shows a
// sheet when the earbuds are not supported or their data link fails, and moves on to the
// success page once the link is up.
class WelcomeHomeController : public QWidget {
    Q_OBJECT
public:
    // How long the screen waits after appearing before it looks at the data link.
    static constexpr std::chrono::milliseconds kLinkWatchDelay{3000};
    static constexpr std::chrono::milliseconds kSheetDelay{400};

    explicit WelcomeHomeController(std::shared_ptr<DongleKitManager> hub = nullptr, CommandManager* commands = nullptr,
                                   QWidget* parent = nullptr);
    ~WelcomeHomeController() override;

    // Puts the success page in place of this screen (the window's content).
    void setSuccessHandler(std::function<void(QWidget* successPage)> handler) { m_showSuccess = std::move(handler); }
    // What the success page's two buttons lead to: the main screen, with or without the
    // dongle guide.
    void setEnterMainHandler(std::function<void(bool withGuide)> handler) { m_enterMain = std::move(handler); }

    // Off for a process that must not open the dongle link itself.
    void setStartsDeviceLink(bool starts) { m_startsLink = starts; }

    void observeFirstConnection();
    void guideButtonClick();
    void present(QDialog* sheet);
    void switchToSucessPage();
    // The sheets this screen has up: the connection guide and the notices.
    QList<QDialog*> presentedSheets() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Closes every sheet this screen presented; what the screen shows next must not sit
    // under a sheet of the welcome flow.
    void dismissPresentedSheets();
    void track(QDialog* sheet);

    std::shared_ptr<DongleKitManager> m_hub;
    CommandManager* m_commands = nullptr;
    std::function<void(QWidget*)> m_showSuccess;
    std::function<void(bool)> m_enterMain;
    QList<QPointer<QDialog>> m_sheets;
    bool m_switched = false;
    bool m_startsLink = true;
    // The subscriptions of the current appearance; replaced at each one.
    std::unique_ptr<base::rx::DisposeBag> m_bag;
};
