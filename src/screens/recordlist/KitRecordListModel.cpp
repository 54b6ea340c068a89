/*
 * Holds the shown records as shared pointers and serves each field to the delegate through its own
 * role. The committed search text is one more role, the same for every row.
 */
#include "screens/recordlist/KitRecordListModel.h"

#include "foundation/records/EPRecordModel.h"
#include "screens/recordlist/KitRecordListCell.h"

#include <QDateTime>

KitRecordListModel::KitRecordListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

std::vector<EPRecordModelPtr> KitRecordListModel::setRecords(std::vector<EPRecordModelPtr> records)
{
    beginResetModel();
    std::swap(m_records, records);
    endResetModel();
    // The old rows come back to the caller instead of being freed inside the reset.
    return records;
}

std::vector<EPRecordModelPtr> KitRecordListModel::extendRecords(std::vector<EPRecordModelPtr> records, size_t keptRows)
{
    if (records.size() <= keptRows) {
        std::swap(m_records, records);
        return records;
    }
    // Announces only the added tail. For example, keptRows 50 and 2000 records insert rows 50 to
    // 1999, and rows 0 to 49 stay in place.
    beginInsertRows(QModelIndex(), int(keptRows), int(records.size()) - 1);
    std::swap(m_records, records);
    endInsertRows();
    return records;
}

EPRecordModelPtr KitRecordListModel::recordAt(int row) const
{
    // Any out-of-range row, including the -1 of an invalid index, gives null.
    if (row < 0 || size_t(row) >= m_records.size())
        return nullptr;
    return m_records[size_t(row)];
}

void KitRecordListModel::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    // Every row is marked changed so the delegate repaints the new highlights.
    if (!m_records.empty())
        emit dataChanged(index(0), index(int(m_records.size()) - 1));
}

int KitRecordListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_records.size());
}

QVariant KitRecordListModel::data(const QModelIndex& index, int role) const
{
    auto record = recordAt(index.row());
    if (!index.isValid() || !record)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return QString::fromStdString(record->title.value_or(""));
    case SubtitleRole: {
        const std::string subtitle = record->subtitle.value_or("");
        return subtitle.empty() ? QStringLiteral("转写无文本") : QString::fromStdString(subtitle);
    }
    case RawSubtitleRole:
        return QString::fromStdString(record->subtitle.value_or(""));
    case TimeRole: {
        const qint64 now = m_now ? *m_now : QDateTime::currentSecsSinceEpoch();
        // createTime is in milliseconds and is divided to seconds. The test override of "now",
        // when set, keeps the text stable.
        return KitRecordListCell::recordTimeText(qint64(record->createTime / 1000), now);
    }
    case LocationRole:
        // A record without a location shows "-".
        return record->location ? QString::fromStdString(*record->location) : QStringLiteral("-");
    case DurationRole:
        return KitRecordListCell::durationText(record->duration);
    case RecordTypeRole:
        return qulonglong(record->recordType);
    case RecordIdRole:
        return QString::fromStdString(record->recordId.value_or(""));
    case SearchTextRole:
        return m_searchText;
    default:
        return {};
    }
}
