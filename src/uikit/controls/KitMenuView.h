#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;
class KitMenuItem;

// A small popup list: a rounded, bordered box of 200 x 32 rows, 4 apart, the first 4
// below the top. The creator fills dataSource, sets clickBlock, calls reloadData(), adds
// the view to its screen and places it. Choosing a row reports its index and title and
// then removes the view (it deletes itself).
class KitMenuView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowWidth = 200;
    static constexpr int kRowHeight = 32;
    static constexpr int kSpacing = 4;

    explicit KitMenuView(QWidget* parent = nullptr);

    std::function<void(int, const QString&)> clickBlock;
    QStringList dataSource;

    void setupUI();
    void reloadData();
    QList<KitMenuItem*> items() const { return m_items; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void didSelect(int index);

    QScrollArea* m_scrollView = nullptr;
    QWidget* m_list = nullptr;
    QList<KitMenuItem*> m_items;
};
