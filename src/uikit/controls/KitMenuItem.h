#pragma once

#include <QWidget>

class QLabel;

// One row of KitMenuView: its title over a highlight box that shows only while the
// pointer is over the row.
class KitMenuItem : public QWidget {
    Q_OBJECT
public:
    explicit KitMenuItem(const QString& title, QWidget* parent = nullptr);

    QLabel* nameLabel() const { return m_nameLabel; }
    QWidget* containerView() const { return m_containerView; }

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_nameLabel;
    QWidget* m_containerView;
};
