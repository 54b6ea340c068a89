/*
 * Turns dates into display texts in the system time zone. Words and format patterns go through
 * Localization, so a missing translation shows the built-in Chinese key. Every notion of today,
 * tomorrow or this week comes from now(), which tests can replace through setNowForTesting.
 * Invalid dates or unparsable strings give an empty text or std::nullopt. The free functions after
 * the class format millisecond timestamps and reverse two-character pairs.
 */
#include "foundation/VeskNSDate.h"

#include "foundation/Localization.h"

#include <QLocale>
#include <QTimeZone>

#include <mutex>

namespace {

std::mutex g_clockMutex;
// Empty unless a test installs a clock; guarded by g_clockMutex.
std::function<QDateTime()> g_now;

QString tr(const char* key)
{
    return QString::fromStdString(Localization::localized(key));
}

// Fills "%@", "%d" and "%ld" placeholders in order, as the format strings of the
// localisation tables use them.
QString fill(QString format, const QStringList& arguments)
{
    // `next` skips past each inserted argument, so placeholders inside an argument are never
    // filled. A surplus argument is dropped once no marker is left, and surplus markers stay in
    // the text.
    int next = 0;
    for (const auto& argument : arguments) {
        // The earliest of the three markers wins, so mixed kinds fill strictly from left to right.
        const QList<QString> markers{"%@", "%ld", "%d"};
        int at = -1;
        int length = 0;
        for (const auto& marker : markers) {
            const int found = format.indexOf(marker, next);
            if (found >= 0 && (at < 0 || found < at)) {
                at = found;
                length = int(marker.size());
            }
        }
        if (at < 0)
            break;
        format.replace(at, length, argument);
        next = at + int(argument.size());
    }
    return format;
}

QDateTime local(const QDateTime& date)
{
    return date.toTimeZone(QTimeZone::systemTimeZone());
}

QDateTime fromMilliseconds(uint64_t milliseconds)
{
    // Times beyond what a date can hold are clamped rather than wrapped.
    const qint64 ms = milliseconds > uint64_t(INT64_MAX) ? INT64_MAX : qint64(milliseconds);
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone());
}

QDate today()
{
    return local(VeskNSDate::now()).date();
}

QDateTime startOf(const QDate& day)
{
    return day.startOfDay(QTimeZone::systemTimeZone());
}

QString monthDayText(const QString& year, const QString& month, const QString& day)
{
    // Dates in the current year leave the year out.
    if (year.toInt() == today().year())
        return fill(tr("%@月%@日"), {month, day});
    return fill(tr("%@年%@月%@日"), {year, month, day});
}

QString weekdayWord(int dayOfWeek) // 1 Monday ... 7 Sunday
{
    static const char* const words[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
    // QDate::dayOfWeek of a valid date is 1 to 7, so the index stays in range.
    return tr(words[dayOfWeek - 1]);
}

} // namespace

QDateTime VeskNSDate::now()
{
    std::lock_guard lock(g_clockMutex);
    // The test clock is called while the lock is held.
    return g_now ? g_now() : QDateTime::currentDateTime();
}

void VeskNSDate::setNowForTesting(std::function<QDateTime()> now)
{
    std::lock_guard lock(g_clockMutex);
    g_now = std::move(now);
}

QString VeskNSDate::getAMorPM(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    return local(date).time().hour() < 12 ? tr("上午") : tr("下午");
}

QString VeskNSDate::getMorOrAft(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    // Hours 0–5 are early morning, 6–11 morning, 12 noon, 13–17 afternoon and 18–23 evening.
    const int hour = local(date).time().hour();
    if (hour < 6)
        return tr("凌晨");
    if (hour < 12)
        return tr("上午");
    if (hour == 12)
        return tr("中午");
    if (hour < 18)
        return tr("下午");
    return tr("晚上");
}

QString VeskNSDate::timeFormatTo12h(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    const QTime time = local(date).time();
    // Hour 0 reads 12 and hour 13 reads 1, so 00:05 gives 12:05 and 13:07 gives 1:07.
    int hour = time.hour() % 12;
    if (hour == 0)
        hour = 12;
    return QString::asprintf("%d:%02d", hour, time.minute());
}

QString VeskNSDate::timeFormat(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    return getMorOrAft(date) + timeFormatTo12h(date);
}

QString VeskNSDate::stringFromDate(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    // Joins the date, a morning or afternoon word and the 12-hour time, separated by spaces.
    return local(date).toString("yyyy-MM-dd") + " " + getAMorPM(date) + " " + timeFormatTo12h(date);
}

QString VeskNSDate::dateFormat(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    const QStringList parts = local(date).toString("yyyy-MM-dd").split('-');
    return monthDayText(parts[0], parts[1], parts[2]);
}

QString VeskNSDate::dateFormat_yyyymmdd(const QString& text)
{
    // The text must be a real yyyy-MM-dd date; it is then split as it stands, keeping the leading
    // zeros of month and day.
    if (text.isNull() || !QDate::fromString(text, "yyyy-MM-dd").isValid())
        return {};
    const QStringList parts = text.split('-');
    return monthDayText(parts[0], parts[1], parts[2]);
}

QString VeskNSDate::timeFormatTo12hForSound(const QString& text)
{
    const QTime time = text.isNull() ? QTime() : QTime::fromString(text, "HH:mm:ss");
    if (!time.isValid())
        return {};
    // Only afternoon hours are reduced: 00 stays 0, 12 stays 12 and 13 becomes 1. So 13:05:00
    // fills the hour-and-minute key with 1 and 5, and 13:00:00 uses the hour-only key.
    const int hour = time.hour() > 12 ? time.hour() - 12 : time.hour();
    if (time.minute() == 0)
        return fill(tr("%d点"), {QString::number(hour)});
    return fill(tr("%d点%d分"), {QString::number(hour), QString::number(time.minute())});
}

QString VeskNSDate::getTodayOrTomorrowString(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    // Counted from the start of today, so any time before midnight tonight, earlier days included,
    // reads as today. A time 30 hours after today's start reads as tomorrow.
    const qint64 seconds = startOf(today()).secsTo(date);
    if (seconds < 86400)
        return tr("今天");
    if (seconds < 172800)
        return tr("明天");
    if (seconds < 259200)
        return tr("后天");
    // The day pattern itself goes through translation.
    return local(date).toString(tr("MM月dd日"));
}

QString VeskNSDate::getTodayOrTomorrow(const QString& text)
{
    const QDate day = text.isNull() ? QDate() : QDate::fromString(text, "yyyy-MM-dd");
    if (!day.isValid())
        return {};
    // Both ends are starts of days, so only whole-day distances of zero, one or two days match;
    // any other day gives an empty text.
    const qint64 seconds = startOf(today()).secsTo(startOf(day));
    if (seconds == 0)
        return tr("今天");
    if (seconds == 86400)
        return tr("明天");
    if (seconds == 172800)
        return tr("后天");
    return {};
}

bool VeskNSDate::isTodayStr(const QString& text)
{
    if (text.size() < 10)
        return false;
    // Only the first ten characters are read, so a date followed by a time also counts.
    const QDate day = QDate::fromString(text.left(10), "yyyy-MM-dd");
    return day.isValid() && day == today();
}

QString VeskNSDate::getWeekNum(const QString& text)
{
    const QDate day = text.isNull() ? QDate() : QDate::fromString(text, "yyyy-MM-dd");
    if (!day.isValid())
        return {};
    return weekdayWord(day.dayOfWeek());
}

QString VeskNSDate::getWeekNum(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    return weekdayWord(local(date).date().dayOfWeek());
}

QString VeskNSDate::getTodayString()
{
    return local(now()).toString("yyyy-MM-dd");
}

QString VeskNSDate::getTodayDetailString()
{
    return local(now()).toString("yyyy-MM-dd HH:mm:ss");
}

QString VeskNSDate::getCurDateString()
{
    return local(now()).toString("yyyyMMddHHmmss");
}

QString VeskNSDate::getCurrentHourString()
{
    return local(now()).toString("HH:mm");
}

QDateTime VeskNSDate::getNowDateFromatAnDate(const QDateTime& date) const
{
    if (!date.isValid())
        return {};
    // The result is a UTC value whose clock reads the local wall time, shifted by the zone offset
    // at that instant.
    const int offset = QTimeZone::systemTimeZone().offsetFromUtc(date);
    return date.toUTC().addSecs(offset);
}

bool VeskNSDate::isInCurrentWeek(const QDateTime& date)
{
    if (!date.isValid())
        return false;
    const QDateTime current = now();
    const QDate day = today();
    // Qt counts Monday as 1; this shifts the numbering to 1 for Sunday through 7 for Saturday.
    const int weekday = day.dayOfWeek() % 7 + 1; // 1 Sunday ... 7 Saturday
    // Days to the next Monday: a Wednesday (4) gives 5, a Sunday gives 1 and a Monday gives 7, so
    // on a Monday it looks a full week ahead.
    const int days = weekday == 1 ? 1 : 9 - weekday;
    const QDateTime monday = startOf(day.addDays(days));
    // True for times from now up to the start of that next Monday; earlier moments of this week
    // fall outside.
    return current.secsTo(date) >= 0 && monday.secsTo(date) <= 0;
}

QString VeskNSDate::getYearString(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    return QString::number(local(date).date().year());
}

std::optional<QString> VeskNSDate::getRobotAnswerListDataFormatString(const QDateTime& date)
{
    if (!date.isValid())
        return std::nullopt;
    const QDateTime value = local(date);
    if (value.date() == today())
        return fill(tr("今天 %@"), {value.toString("HH:mm")});
    if (value.date() == today().addDays(-1))
        return fill(tr("昨天 %@"), {value.toString("HH:mm")});
    return value.toString("MM/dd HH:mm");
}

// Returns 0 for today, 1 for the following day in the same month, 2 for the same Monday-based week
// and year, 3 for the same year and 4 for any other date.
unsigned VeskNSDate::dateTypeForDate(const QDateTime& date)
{
    const QDate day = local(date).date();
    const QDate current = today();
    if (day == current)
        return 0;
    if (day.year() == current.year() && day.month() == current.month() && day.day() == current.day() + 1)
        return 1;
    // Weeks start on Monday; the same week means the same Monday within the same year.
    const QDate monday = day.addDays(1 - day.dayOfWeek());
    const QDate currentMonday = current.addDays(1 - current.dayOfWeek());
    if (day.year() == current.year() && monday == currentMonday)
        return 2;
    if (day.year() == current.year())
        return 3;
    return 4;
}

QString VeskNSDate::getCallRecordDetailDataString(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    return local(date).toString("yyyy/M/d HH:mm");
}

std::optional<QString> VeskNSDate::getCallRecordListDateString(const QDateTime& date)
{
    if (!date.isValid())
        return std::nullopt;
    const QDateTime value = local(date);
    const QDateTime current = local(now());
    if (value.date() == current.date())
        return tr("call_record_list_today");
    if (value.date() == current.date().addDays(-1))
        return tr("call_record_list_yesterday");
    // Whole months between the two count first; what is left counts in whole days.
    bool withinAMonth = false;
    qint64 days = 0;
    // A past date counts forward from it to now, and a future one back from now, giving a negative
    // day count. That negative count passes the under-7 test while the date is within a month.
    if (value <= current) {
        withinAMonth = value.addMonths(1) > current;
        // Whole days, truncated: 6 days and 23 hours count as 6.
        days = value.secsTo(current) / 86400;
    } else {
        withinAMonth = current.addMonths(1) > value;
        days = -(current.secsTo(value) / 86400);
    }
    if (withinAMonth && days < 7)
        return QLocale().dayName(value.date().dayOfWeek(), QLocale::LongFormat);
    return value.toString("yyyy/M/d");
}

QString VeskNSDate::getShareStringWithTimestamp(uint64_t milliseconds)
{
    return fromMilliseconds(milliseconds).toString("（yyyy-MM-dd HH_mm_ss）");
}

QString VeskNSDate::getDefaultTitleStringWithTimeStamp(uint64_t milliseconds)
{
    return fromMilliseconds(milliseconds).toString(tr("MM月dd日 HH时mm分"));
}

QString detailDateString(uint64_t milliseconds)
{
    return fromMilliseconds(milliseconds).toString("yyyy/M/d HH:mm");
}

QString recordTitleString(uint64_t milliseconds)
{
    // Same pattern as getDefaultTitleStringWithTimeStamp, but not translated.
    return fromMilliseconds(milliseconds).toString("MM月dd日 HH时mm分");
}

QString reverseHexBytePairs(const QString& text)
{
    QString out;
    // Starts at the last whole pair and walks back: "A1B2C3" gives "C3B2A1". An odd trailing
    // character is dropped, so "ABC" gives "AB".
    for (qsizetype at = (text.size() / 2 - 1) * 2; at >= 0; at -= 2)
        out += text.mid(at, 2);
    return out;
}
