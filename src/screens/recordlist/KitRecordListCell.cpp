/*
 * Formats a record's time, duration and kind icon, finds the search matches in a text, and paints
 * one list row from the model's roles. The row background is a rounded rectangle, inset 12 px at
 * the sides and 2 px top and bottom, filled only when the row is selected or hovered. Inside it, a
 * further 12/10 px inset holds three lines: the icon and title, the preview, and the time, place
 * and duration. The model's data() calls the static text helpers, so the view and the tests use
 * the same rules.
 */
#include "screens/recordlist/KitRecordListCell.h"

#include "screens/recordlist/KitRecordListModel.h"
#include "uikit/Asset.h"
#include "uikit/ImageAsset.h"

#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimeZone>

KitRecordListCell::KitRecordListCell(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QString KitRecordListCell::recordTimeText(qint64 seconds, qint64 nowSeconds)
{
    // The locale is fixed to zh_CN, so weekday and date texts are Chinese whatever the system
    // locale. The times are converted in local time.
    const QLocale locale(QStringLiteral("zh_CN"));
    const QDateTime then = QDateTime::fromSecsSinceEpoch(seconds);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(nowSeconds);
    const QString dateText = locale.toString(then.date(), QStringLiteral("yyyy/M/d"));
    // A moment after "now" gets the plain date instead of a relative word.
    if (then > now)
        return dateText;
    // Calendar components of the interval: whole years and months first, then the
    // whole 24-hour periods that remain.
    int months = 0;
    // Counts whole calendar months by addMonths. For example, Jan 31 to Mar 1: Jan 31 plus one
    // month clamps to the end of February, which is before Mar 1, so months is 1 and the date is
    // shown.
    while (then.addMonths(months + 1) <= now)
        ++months;
    if (months > 0)
        return dateText;
    // Days are elapsed 24-hour periods, not calendar days. For example, 23:00 yesterday to 08:00
    // today is 9 hours, so 0 days and the first relative word is returned. Days 2 through 6 give
    // the full weekday name; 7 days up to a month give the date.
    const qint64 days = then.secsTo(now) / 86400;
    if (days == 0)
        return QStringLiteral("今天");
    if (days == 1)
        return QStringLiteral("昨天");
    if (days <= 6)
        return locale.toString(then.date(), QStringLiteral("dddd"));
    return dateText;
}

QString KitRecordListCell::durationText(uint64_t durationMs)
{
    if (durationMs < 60000)
        return QStringLiteral("< 1 分钟");
    // Integer division truncates: 119999 ms is 1 minute.
    return QString::number(durationMs / 60000) + QStringLiteral(" 分钟");
}

QString KitRecordListCell::iconName(uint64_t recordType)
{
    // Only kinds 0, 1 and 3 have an image. Any other kind returns an empty name, and paint then
    // starts the title at the content edge.
    switch (recordType) {
    case 0:
        return QStringLiteral("icon_record_list_type_call");
    case 1:
        return QStringLiteral("icon_record_list_type_audio");
    case 3:
        return QStringLiteral("icon_record_list_type_mic");
    default:
        return {};
    }
}

std::vector<std::pair<int, int>> KitRecordListCell::matchRanges(const QString& text, const QString& search)
{
    std::vector<std::pair<int, int>> ranges;
    if (search.isEmpty())
        return ranges;
    qsizetype from = 0;
    while (true) {
        // Matches do not overlap, because the search resumes after each one: "aa" in "aaa" gives
        // only (0,2). Offsets are in UTF-16 units of the QString.
        const qsizetype at = text.indexOf(search, from, Qt::CaseSensitive);
        if (at < 0)
            break;
        ranges.emplace_back(int(at), int(search.size()));
        from = at + search.size();
    }
    return ranges;
}

namespace {

// One line of text, elided to the width, with the search matches marked.
void drawMarkedLine(QPainter* painter, const QRect& rect, const QString& text, const QFont& font, const QColor& color,
                    const QString& search)
{
    const QFontMetrics metrics(font);
    // The text is elided first and the matches are found in the shown string, so their offsets fit
    // the layout. A match cut off by the ellipsis is not marked.
    const QString shown = metrics.elidedText(text, Qt::ElideRight, rect.width());
    QTextLayout layout(shown, font);
    QList<QTextLayout::FormatRange> formats;
    for (const auto& [start, length] : KitRecordListCell::matchRanges(shown, search)) {
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = length;
        range.format.setBackground(Asset::Emphtone_Normal().color());
        range.format.setForeground(Asset::Alwaystone_F4().color());
        formats.append(range);
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(rect.width());
    layout.endLayout();
    painter->setPen(color);
    layout.draw(painter, QPointF(rect.left(), rect.top() + (rect.height() - metrics.height()) / 2.0));
}

} // namespace

void KitRecordListCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Paired with the restore at the end, so pen, font and render hints do not leak to other rows.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect box = option.rect.adjusted(kSideInset, 2, -kSideInset, -2);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (selected || hovered) {
        QPainterPath path;
        path.addRoundedRect(QRectF(box), 8, 8);
        painter->fillPath(path, selected ? Asset::Greytone_Normal().color() : Asset::Greytone_BG().color());
    }

    const QString search = index.data(KitRecordListModel::SearchTextRole).toString();
    const QRect content = box.adjusted(12, 10, -12, -10);

    // Kind icon and title on the first line.
    int titleLeft = content.left();
    const QString icon = iconName(index.data(KitRecordListModel::RecordTypeRole).toULongLong());
    if (!icon.isEmpty()) {
        if (auto image = ImageAsset::optionalImage(icon)) {
            image->paint(painter, QRect(content.left(), content.top() + 2, 16, 16));
            // The 22 px shift (16 px icon plus a 6 px gap) is applied only when the image exists.
            titleLeft += 22;
        }
    }
    QFont titleFont = option.font;
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    drawMarkedLine(painter, QRect(titleLeft, content.top(), content.right() - titleLeft, 20),
                   index.data(KitRecordListModel::TitleRole).toString(), titleFont,
                   Asset::Greytone_NormalD7().color(), search);

    // The preview: only the stored preview is marked, never the placeholder.
    QFont smallFont = option.font;
    smallFont.setPixelSize(12);
    const QString raw = index.data(KitRecordListModel::RawSubtitleRole).toString();
    // When the stored preview is empty the placeholder is drawn, and an empty search is passed so
    // the placeholder is never marked.
    drawMarkedLine(painter, QRect(content.left(), content.top() + 24, content.width(), 18),
                   index.data(KitRecordListModel::SubtitleRole).toString(), smallFont,
                   Asset::Greytone_NormalD5().color(), raw.isEmpty() ? QString() : search);

    // Time, place and duration on the last line.
    painter->setFont(smallFont);
    painter->setPen(Asset::Greytone_NormalD4().color());
    const QRect bottom(content.left(), content.bottom() - 16, content.width(), 16);
    const QString time = index.data(KitRecordListModel::TimeRole).toString();
    const QString place = index.data(KitRecordListModel::LocationRole).toString();
    const QString duration = index.data(KitRecordListModel::DurationRole).toString();
    const QFontMetrics metrics(smallFont);
    painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter, time);
    const int placeLeft = bottom.left() + metrics.horizontalAdvance(time) + 12;
    const int durationWidth = metrics.horizontalAdvance(duration);
    // The place gets what lies between the time and the duration, with 12 px gaps on each side,
    // and is elided to that width.
    const QRect placeRect(placeLeft, bottom.top(), bottom.right() - durationWidth - 12 - placeLeft, bottom.height());
    painter->drawText(placeRect, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(place, Qt::ElideRight, placeRect.width()));
    painter->drawText(bottom, Qt::AlignRight | Qt::AlignVCenter, duration);
    painter->restore();
}

QSize KitRecordListCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Every row is kRowHeight tall, which lets the view use uniform item sizes.
    return QSize(option.rect.width(), kRowHeight);
}
