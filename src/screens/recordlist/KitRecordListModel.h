#pragma once

#include <QAbstractListModel>

#include <memory>
#include <optional>
#include <vector>

// moc cannot read the record model's headers; the model is only referred to here.
class EPRecordModel;
using EPRecordModelPtr = std::shared_ptr<EPRecordModel>;

// The rows the record list shows, in the store's order, and the committed search text
// the rows mark.
class KitRecordListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        SubtitleRole,    // the preview, or "转写无文本"
        RawSubtitleRole, // the stored preview, for the highlight
        TimeRole,
        LocationRole,
        DurationRole,
        RecordTypeRole,
        RecordIdRole,
        SearchTextRole,
    };

    explicit KitRecordListModel(QObject* parent = nullptr);

    // Both give back the rows shown before, for the caller to free where it likes.
    std::vector<EPRecordModelPtr> setRecords(std::vector<EPRecordModelPtr> records);
    // The same list when its first `keptRows` rows show the same records as now: the rest
    // are added below them, keeping the view's place and current row.
    std::vector<EPRecordModelPtr> extendRecords(std::vector<EPRecordModelPtr> records, size_t keptRows);
    const std::vector<EPRecordModelPtr>& records() const { return m_records; }
    EPRecordModelPtr recordAt(int row) const;
    void setSearchText(const QString& text);
    const QString& searchText() const { return m_searchText; }
    // Seconds since 1970 that the time texts are measured against; the current time when unset.
    void setNowForTesting(std::optional<qint64> seconds) { m_now = seconds; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<EPRecordModelPtr> m_records;
    QString m_searchText;
    std::optional<qint64> m_now;
};
