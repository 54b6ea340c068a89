#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

// A screen that is not built yet: its name and one plain line saying so, so that no
// one mistakes it for a working screen.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString& title, const QString& note, QWidget* parent = nullptr);

protected:
    QVBoxLayout* contentLayout() const { return m_layout; }

private:
    QVBoxLayout* m_layout = nullptr;
};
