#pragma once

#include <QString>
#include <QStyledItemDelegate>

#include <cstdint>
#include <utility>
#include <vector>

// Paints one row of the record list: the kind icon, the title, the transcript preview,
// the time, place and duration, and the committed search text marked in the title and
// preview.
class KitRecordListCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 88;
    static constexpr int kSideInset = 12;

    explicit KitRecordListCell(QObject* parent = nullptr);

    // "今天", "昨天", the weekday, or "yyyy/M/d", for a moment and the current time
    // (seconds since 1970). Days count whole elapsed 24-hour periods.
    static QString recordTimeText(qint64 seconds, qint64 nowSeconds);
    // "< 1 分钟" below a minute, else the whole minutes followed by " 分钟".
    static QString durationText(uint64_t durationMs);
    // The catalogue image of a record kind; empty for a kind without one.
    static QString iconName(uint64_t recordType);
    // Every literal, case-sensitive occurrence of the search text: (start, length) pairs.
    static std::vector<std::pair<int, int>> matchRanges(const QString& text, const QString& search);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
