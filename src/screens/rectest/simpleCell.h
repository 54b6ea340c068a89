#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

// A row of the test screen's table: one label on a blue background.
class simpleCell : public QWidget {
    Q_OBJECT
public:
    explicit simpleCell(QWidget* parent = nullptr);

    QPointer<QLabel> label;

protected:
    void paintEvent(QPaintEvent* event) override;
};
