#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Date and time texts for the screens, in the user's time zone and locale. Word texts
// are localisation keys; without a translation the key itself shows. A null QDateTime or
// a null QString is a missing input.
class VeskNSDate {
public:
    // The present moment; tests put in a fixed one.
    static QDateTime now();
    static void setNowForTesting(std::function<QDateTime()> now);

    static QString getAMorPM(const QDateTime& date);
    static QString getMorOrAft(const QDateTime& date);
    static QString timeFormatTo12h(const QDateTime& date);
    static QString timeFormat(const QDateTime& date);
    static QString stringFromDate(const QDateTime& date);
    static QString dateFormat(const QDateTime& date);
    static QString dateFormat_yyyymmdd(const QString& text);
    static QString timeFormatTo12hForSound(const QString& text);
    static QString getTodayOrTomorrowString(const QDateTime& date);
    static QString getTodayOrTomorrow(const QString& text);
    static bool isTodayStr(const QString& text);
    static QString getWeekNum(const QString& text);
    static QString getWeekNum(const QDateTime& date);
    static QString getTodayString();
    static QString getTodayDetailString();
    static QString getCurDateString();
    static QString getCurrentHourString();
    // Local wall-clock time read as UTC.
    QDateTime getNowDateFromatAnDate(const QDateTime& date) const;
    static bool isInCurrentWeek(const QDateTime& date);
    static QString getYearString(const QDateTime& date);
    static std::optional<QString> getRobotAnswerListDataFormatString(const QDateTime& date);
    // 0 today, 1 tomorrow in the same month, 2 same week (from Monday), 3 same year, 4 other.
    static unsigned dateTypeForDate(const QDateTime& date);
    static QString getCallRecordDetailDataString(const QDateTime& date);
    static std::optional<QString> getCallRecordListDateString(const QDateTime& date);
    static QString getShareStringWithTimestamp(uint64_t milliseconds);
    static QString getDefaultTitleStringWithTimeStamp(uint64_t milliseconds);
};

// The date line of the record detail: "yyyy/M/d HH:mm".
QString detailDateString(uint64_t milliseconds);
// The default title of a new record: "MM月dd日 HH时mm分", the pattern used as it is.
QString recordTitleString(uint64_t milliseconds);
// A hexadecimal address with its byte pairs in reverse order; a last odd digit is dropped.
QString reverseHexBytePairs(const QString& text);
