#pragma once

#include <QObject>

#include <functional>

class QKeyEvent;

// Watches every key press of the application for Command+N: the Ctrl key with the key
// where N sits, whatever the layout types there (Shift, Alt and Super may be held too),
// and reports it, without ever taking the key away from the widget it is meant for. A
// press in a hot-key field is only recorded there.
class CommandNMonitor : public QObject {
    Q_OBJECT
public:
    // Reports only while the condition holds.
    CommandNMonitor(std::function<bool()> enabled, std::function<void()> onCommandN, QObject* parent = nullptr);
    ~CommandNMonitor() override;

    static bool isCommandN(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> m_enabled;
    std::function<void()> m_onCommandN;
};
