/*
 * Checks the date and time text helpers of VeskNSDate, two free time-stamp helpers,
 * reverseHexBytePairs and Geometrics text measuring. The parameterized fixture runs each date test
 * once under Asia/Shanghai and once under UTC: it sets TZ, has the C runtime reread it, and pins
 * the helpers' present moment to Tuesday 2024-03-05 14:07:09 local time. Most expectations are
 * therefore fixed strings, and only the millisecond-based texts differ by zone. TearDown restores
 * the environment and the real clock, so tests outside the fixture are unaffected.
 */
#include "foundation/Geometrics.h"
#include "foundation/VeskNSDate.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace testsupport {
// Text layout needs fonts, which need a GUI application.
bool wantsGuiApplication()
{
    return true;
}
} // namespace testsupport

namespace {

// Runs the test body in one time zone with the present moment at a fixed local time.
class DateHelpers : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // getenv's pointer may be overwritten by the setenv below, so the old value is copied into
        // a std::string; m_hadTz separates an unset TZ from an empty one, so TearDown can restore
        // either exactly.
        const char* old = std::getenv("TZ");
        m_hadTz = old != nullptr;
        if (m_hadTz)
            m_oldTz = old;
        setenv("TZ", GetParam(), 1);
        // Without tzset the C runtime could keep the previous zone, and local-time conversions
        // would disagree with the parameter.
        tzset();
        setNow(2024, 3, 5, 14, 7, 9);
    }
    void TearDown() override
    {
        // The fixed clock is dropped before TZ is restored, so no later test sees a pinned
        // present.
        VeskNSDate::setNowForTesting(nullptr);
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
    {
        // Built in the system zone, so a given wall time names the same local moment under each
        // parameter.
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::systemTimeZone());
    }
    static void setNow(int y, int mo, int d, int h, int mi, int s)
    {
        const QDateTime now = at(y, mo, d, h, mi, s);
        // The lambda captures the QDateTime by value, so the fixed moment outlives this call.
        VeskNSDate::setNowForTesting([now] { return now; });
    }

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

} // namespace

TEST_P(DateHelpers, WordsAndClockTexts)
{
    // Guards that Qt follows TZ; otherwise the zone-dependent expectations below would test the
    // wrong zone.
    ASSERT_EQ(QTimeZone::systemTimeZoneId(), QByteArray(GetParam()));
    const QDateTime date = at(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(VeskNSDate::getAMorPM(date), "下午");
    EXPECT_EQ(VeskNSDate::getAMorPM(at(2024, 3, 5, 11, 59)), "上午");
    EXPECT_EQ(VeskNSDate::getAMorPM(QDateTime()), "");
    struct HourCase {
        int hour;
        const char* word;
        const char* twelve;
    };
    // Hour bands: 0–5 凌晨, 6–11 上午, 12 中午, 13–17 下午, 18–23 晚上. On the 12-hour clock both 0 and 12
    // show as 12.
    const HourCase hours[] = {{0, "凌晨", "12:00"}, {5, "凌晨", "5:00"}, {6, "上午", "6:00"}, {11, "上午", "11:00"},
                              {12, "中午", "12:00"}, {13, "下午", "1:00"}, {17, "下午", "5:00"}, {18, "晚上", "6:00"},
                              {23, "晚上", "11:00"}};
    for (const auto& c : hours) {
        EXPECT_EQ(VeskNSDate::getMorOrAft(at(2024, 3, 5, c.hour)), c.word) << c.hour;
        EXPECT_EQ(VeskNSDate::timeFormatTo12h(at(2024, 3, 5, c.hour)), c.twelve) << c.hour;
    }
    EXPECT_EQ(VeskNSDate::timeFormatTo12h(at(2024, 3, 5, 12, 30)), "12:30");
    EXPECT_EQ(VeskNSDate::timeFormat(date), "下午2:07");
    EXPECT_EQ(VeskNSDate::stringFromDate(date), "2024-03-05 下午 2:07");

    // The spoken form drops seconds and a zero minute part; midnight reads 0点, not 12点; an hour of
    // 25 or an empty string gives empty text.
    EXPECT_EQ(VeskNSDate::timeFormatTo12hForSound("14:07:09"), "2点7分");
    EXPECT_EQ(VeskNSDate::timeFormatTo12hForSound("14:00:00"), "2点");
    EXPECT_EQ(VeskNSDate::timeFormatTo12hForSound("12:05:00"), "12点5分");
    EXPECT_EQ(VeskNSDate::timeFormatTo12hForSound("00:00:00"), "0点");
    EXPECT_EQ(VeskNSDate::timeFormatTo12hForSound("25:00:00"), "");
    EXPECT_EQ(VeskNSDate::timeFormatTo12hForSound(QString()), "");
}

TEST_P(DateHelpers, DayTexts)
{
    // The year is shown only when it differs from the pinned year 2024.
    EXPECT_EQ(VeskNSDate::dateFormat(at(2024, 3, 5)), "03月05日");
    EXPECT_EQ(VeskNSDate::dateFormat(at(2023, 3, 5)), "2023年03月05日");
    EXPECT_EQ(VeskNSDate::dateFormat_yyyymmdd("2024-03-05"), "03月05日");
    EXPECT_EQ(VeskNSDate::dateFormat_yyyymmdd("2022-12-31"), "2022年12月31日");
    EXPECT_EQ(VeskNSDate::dateFormat_yyyymmdd("2024-13-05"), "");
    EXPECT_EQ(VeskNSDate::dateFormat_yyyymmdd(QString()), "");

    // The QDateTime form reports 今天 even for the day before today, and falls back to the month and
    // day from three days ahead; the string form at 343 gives empty text for both of these cases.
    EXPECT_EQ(VeskNSDate::getTodayOrTomorrowString(at(2024, 3, 4, 10)), "今天");
    EXPECT_EQ(VeskNSDate::getTodayOrTomorrowString(at(2024, 3, 5, 23, 59)), "今天");
    EXPECT_EQ(VeskNSDate::getTodayOrTomorrowString(at(2024, 3, 6)), "明天");
    EXPECT_EQ(VeskNSDate::getTodayOrTomorrowString(at(2024, 3, 7, 10)), "后天");
    EXPECT_EQ(VeskNSDate::getTodayOrTomorrowString(at(2024, 3, 8)), "03月08日");

    EXPECT_EQ(VeskNSDate::getTodayOrTomorrow("2024-03-05"), "今天");
    EXPECT_EQ(VeskNSDate::getTodayOrTomorrow("2024-03-06"), "明天");
    EXPECT_EQ(VeskNSDate::getTodayOrTomorrow("2024-03-07"), "后天");
    EXPECT_EQ(VeskNSDate::getTodayOrTomorrow("2024-03-08"), "");
    EXPECT_EQ(VeskNSDate::getTodayOrTomorrow("2024-03-04"), "");
    EXPECT_EQ(VeskNSDate::getTodayOrTomorrow("x"), "");

    // A date followed by a time still counts; a string too short to hold a whole date does not.
    EXPECT_TRUE(VeskNSDate::isTodayStr("2024-03-05 09:00"));
    EXPECT_FALSE(VeskNSDate::isTodayStr("2024-03-06"));
    EXPECT_FALSE(VeskNSDate::isTodayStr("2024-03"));
    EXPECT_FALSE(VeskNSDate::isTodayStr(QString()));

    // 2024-03-05 is a Tuesday, so 03-09 is Saturday and 03-10 Sunday.
    EXPECT_EQ(VeskNSDate::getWeekNum("2024-03-05"), "周二");
    EXPECT_EQ(VeskNSDate::getWeekNum("2024-03-10"), "周日");
    EXPECT_EQ(VeskNSDate::getWeekNum(at(2024, 3, 9, 12)), "周六");
    EXPECT_EQ(VeskNSDate::getWeekNum("bad"), "");

    // All four read the pinned present, 14:07:09 on 2024-03-05.
    EXPECT_EQ(VeskNSDate::getTodayString(), "2024-03-05");
    EXPECT_EQ(VeskNSDate::getTodayDetailString(), "2024-03-05 14:07:09");
    EXPECT_EQ(VeskNSDate::getCurDateString(), "20240305140709");
    EXPECT_EQ(VeskNSDate::getCurrentHourString(), "14:07");
    EXPECT_EQ(VeskNSDate::getYearString(at(2024, 3, 5)), "2024");
    EXPECT_EQ(VeskNSDate::getCallRecordDetailDataString(at(2024, 3, 5, 14, 7)), "2024/3/5 14:07");
}

TEST_P(DateHelpers, WeeksAndListDates)
{
    // From Tuesday 18:00 the current week ends exactly at Monday 03-11 00:00:00, which still
    // counts; one second later does not, and the past Monday 03-04 does not either.
    setNow(2024, 3, 5, 18, 0, 0);
    EXPECT_TRUE(VeskNSDate::isInCurrentWeek(at(2024, 3, 8)));
    EXPECT_TRUE(VeskNSDate::isInCurrentWeek(at(2024, 3, 11)));
    EXPECT_FALSE(VeskNSDate::isInCurrentWeek(at(2024, 3, 11, 0, 0, 1)));
    EXPECT_FALSE(VeskNSDate::isInCurrentWeek(at(2024, 3, 4)));
    // On a Sunday the week ends at the coming midnight.
    setNow(2024, 3, 10, 18, 0, 0);
    EXPECT_TRUE(VeskNSDate::isInCurrentWeek(at(2024, 3, 10, 23, 59)));
    EXPECT_FALSE(VeskNSDate::isInCurrentWeek(at(2024, 3, 11, 0, 0, 1)));

    setNow(2024, 3, 5, 14, 7, 9);
    struct TypeCase {
        QDateTime date;
        unsigned type;
    };
    // Types as asserted: 0 today, 1 tomorrow, 2 other days from Monday 03-04 to Sunday 03-10, 3
    // other days this year, 4 another year.
    const TypeCase types[] = {{at(2024, 3, 5, 1), 0},  {at(2024, 3, 6), 1},  {at(2024, 3, 10), 2},
                              {at(2024, 3, 4), 2},     {at(2024, 3, 11), 3}, {at(2024, 1, 1), 3},
                              {at(2023, 3, 5), 4}};
    for (const auto& c : types)
        EXPECT_EQ(VeskNSDate::dateTypeForDate(c.date), c.type) << c.date.toString().toStdString();

    // Today and yesterday get a word and the time; older dates get MM/dd and the time; an invalid
    // date gives no text.
    EXPECT_EQ(VeskNSDate::getRobotAnswerListDataFormatString(at(2024, 3, 5, 14, 7)), "今天 14:07");
    EXPECT_EQ(VeskNSDate::getRobotAnswerListDataFormatString(at(2024, 3, 4, 8, 1)), "昨天 08:01");
    EXPECT_EQ(VeskNSDate::getRobotAnswerListDataFormatString(at(2024, 2, 1, 9, 30)), "02/01 09:30");
    EXPECT_FALSE(VeskNSDate::getRobotAnswerListDataFormatString(QDateTime()));

    // Today and yesterday come back as keys, not translated text. Friday 03-01 gets the locale's
    // long weekday name (Qt day 5). Tuesday 02-27, exactly seven days before the pinned moment,
    // already gets the full date.
    EXPECT_EQ(VeskNSDate::getCallRecordListDateString(at(2024, 3, 5, 1)), "call_record_list_today");
    EXPECT_EQ(VeskNSDate::getCallRecordListDateString(at(2024, 3, 4, 1)), "call_record_list_yesterday");
    EXPECT_EQ(VeskNSDate::getCallRecordListDateString(at(2024, 3, 1, 9)),
              QLocale().dayName(5, QLocale::LongFormat));
    EXPECT_EQ(VeskNSDate::getCallRecordListDateString(at(2024, 2, 27, 14, 7, 9)), "2024/2/27");
    EXPECT_EQ(VeskNSDate::getCallRecordListDateString(at(2024, 2, 20)), "2024/2/20");
    EXPECT_FALSE(VeskNSDate::getCallRecordListDateString(QDateTime()));
}

TEST_P(DateHelpers, MillisecondTextsFollowTheTimeZone)
{
    // ms is 06:07:09 UTC; Shanghai is UTC+8 with no daylight saving, so the texts read 14:07:09
    // there, and epoch 0 reads 08:00.
    const bool shanghai = std::string(GetParam()) == "Asia/Shanghai";
    const uint64_t ms = uint64_t(QDateTime(QDate(2024, 3, 5), QTime(6, 7, 9), QTimeZone::utc()).toMSecsSinceEpoch());
    EXPECT_EQ(VeskNSDate::getShareStringWithTimestamp(ms),
              shanghai ? "（2024-03-05 14_07_09）" : "（2024-03-05 06_07_09）");
    EXPECT_EQ(VeskNSDate::getShareStringWithTimestamp(0),
              shanghai ? "（1970-01-01 08_00_00）" : "（1970-01-01 00_00_00）");
    EXPECT_EQ(VeskNSDate::getDefaultTitleStringWithTimeStamp(ms), shanghai ? "03月05日 14时07分" : "03月05日 06时07分");
    EXPECT_EQ(recordTitleString(ms), shanghai ? "03月05日 14时07分" : "03月05日 06时07分");
    EXPECT_EQ(recordTitleString(0), shanghai ? "01月01日 08时00分" : "01月01日 00时00分");
    EXPECT_EQ(detailDateString(ms), shanghai ? "2024/3/5 14:07" : "2024/3/5 06:07");

    const QDateTime utc(QDate(2024, 3, 5), QTime(6, 7, 9), QTimeZone::utc());
    // The result keeps the UTC spec but carries the local wall time, eight hours later under
    // Shanghai.
    const QDateTime moved = VeskNSDate().getNowDateFromatAnDate(utc);
    EXPECT_EQ(moved.timeSpec(), Qt::UTC);
    EXPECT_EQ(moved.time(), shanghai ? QTime(14, 7, 9) : QTime(6, 7, 9));
}

INSTANTIATE_TEST_SUITE_P(Zones, DateHelpers, ::testing::Values("Asia/Shanghai", "UTC"));

TEST(HexAddress, ReversesBytePairs)
{
    // Byte pairs are reversed as units; a trailing odd character is dropped, so "ABC" gives "AB".
    EXPECT_EQ(reverseHexBytePairs("A1B2C3"), "C3B2A1");
    EXPECT_EQ(reverseHexBytePairs("ABC"), "AB");
    EXPECT_EQ(reverseHexBytePairs("A"), "");
    EXPECT_EQ(reverseHexBytePairs(""), "");
}

TEST(Geometrics, MeasuresWrapsAndTruncatesHeadless)
{
    // Text measuring needs fonts, so the test stops at once without a QGuiApplication.
    ASSERT_NE(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr);
    const QFont font = Geometrics::systemFont(13);
    Geometrics::AttributedText text{"今天的会议讨论了新产品的发布计划 and the launch schedule for next quarter", font, {}};

    EXPECT_EQ(Geometrics::sizeForWidth(Geometrics::AttributedText{"", font, {}}, 100, 100), QSizeF(0, 0));
    const double oneLine = Geometrics::heightForWidth(text, Geometrics::kUnbounded);
    EXPECT_GT(oneLine, 10);
    EXPECT_LT(oneLine, 30);
    double previous = 1e9;
    // Height must never grow as width grows, and at 2000 the text fits on one line, equal to the
    // unbounded height.
    for (double width : {40.0, 80.0, 120.0, 200.0, 400.0, 800.0, 2000.0}) {
        const double height = Geometrics::heightForWidth(text, width);
        EXPECT_LE(height, previous) << width;
        previous = height;
    }
    EXPECT_DOUBLE_EQ(previous, oneLine);
    // At width 80 the mixed Chinese and English text wraps to more than two lines, and its
    // measured width stays within the limit.
    EXPECT_GT(Geometrics::heightForWidth(text, 80), 2 * oneLine);
    EXPECT_LE(Geometrics::sizeForWidth(text, 80, 1000).width(), 80);

    // A final line break adds nothing; one in the middle adds a line.
    const double withBreak = Geometrics::heightForWidth(Geometrics::AttributedText{"abc\n", font, {}}, 500);
    EXPECT_DOUBLE_EQ(withBreak, Geometrics::heightForWidth(Geometrics::AttributedText{"abc", font, {}}, 500));
    EXPECT_GT(Geometrics::heightForWidth(Geometrics::AttributedText{"abc\ndef", font, {}}, 500), withBreak);

    // Without a font the size is zero.
    EXPECT_EQ(Geometrics::sizeForWidth("abc", 100, 100, std::optional<QFont>()), QSizeF(0, 0));
    QTextCharFormat attributes;
    attributes.setFont(font);
    // A char format holding only the font must measure the same as the font itself.
    EXPECT_DOUBLE_EQ(Geometrics::widthForHeight("abc", 100, attributes), Geometrics::widthForHeight("abc", 100, font));

    struct Box {
        double width;
        double height;
    };
    // The 5×5 box is smaller than one line, so the cut may be the ellipsis alone; its fit is then
    // not checked.
    for (const Box box : {Box{60, oneLine}, Box{150, oneLine * 2}, Box{20, oneLine}, Box{5, 5}}) {
        const auto cut = Geometrics::attributedStringTruncatedToWidth(text, box.width, box.height);
        ASSERT_FALSE(cut.text.isEmpty());
        // Each cut must end with the ellipsis character U+2026 and be shorter than the original.
        EXPECT_TRUE(cut.text.endsWith(QChar(0x2026))) << box.width;
        EXPECT_LT(cut.text.size(), text.text.size());
        if (cut.text.size() > 1) {
            EXPECT_LE(Geometrics::widthForHeight(cut, box.height), box.width);
            EXPECT_LE(Geometrics::heightForWidth(cut, box.width), box.height);
        }
    }
    const auto whole = Geometrics::attributedStringTruncatedToWidth(text, 5000, 100);
    EXPECT_EQ(whole.text, text.text);
    const Geometrics::AttributedText two{"宽字", font, {}};
    // A two-character text comes back whole even in a 1×1 box rather than being cut.
    EXPECT_EQ(Geometrics::attributedStringTruncatedToWidth(two, 1, 1).text, "宽字");
}
