#pragma once

#include <QSplitter>

// The split view of the main screen: a one-pixel divider in the catalogue's divider
// colour, which its user cannot drag.
class KitSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit KitSplitView(QWidget* parent = nullptr);

    static QColor dividerColor();

protected:
    QSplitterHandle* createHandle() override;
};
