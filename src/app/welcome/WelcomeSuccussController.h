#pragma once

#include <QWidget>

#include <functional>

// Shown once the earbuds' data link came up for the first time; leads to the main screen.
class WelcomeSuccussController : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeSuccussController(std::function<void(bool withGuide)> enterMain, QWidget* parent = nullptr);

public slots:
    void clickUseGuiderButton();
    void clickEnterMainButton();

private:
    std::function<void(bool)> m_enterMain;
};
