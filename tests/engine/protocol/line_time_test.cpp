// Times on the line: the simulated RTU clock with its overrides, dates built
// from fields read off a frame (impossible ones refused), BCD digits, and
// the acknowledge toggle.
#include <gtest/gtest.h>

#include "engine/protocol/ack_toggle.h"
#include "engine/protocol/line_time.h"
#include "engine/protocol/protocol.h"

namespace {

// Leaves wDayOfWeek unset, so a weekday checked in a test has to come from the function under
// test.
SYSTEMTIME Clock(int y, int mo, int d, int h, int mi, int s, int ms) {
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
}

TEST(RtuClockTest, OverridesReplaceOnlyTheFieldsTheyName) {
    const SYSTEMTIME clock = Clock(2023, 5, 17, 10, 20, 30, 400);
    // -1 keeps the clock's own field. The order is year, month, day, hour, minute, second,
    // millisecond.
    const RtuClockOverrides none{-1, -1, -1, -1, -1, -1, -1};
    // Ties the number of overrides to the protocol's field count, so that a change to one alone
    // does not compile.
    static_assert(std::tuple_size_v<RtuClockOverrides> == ProtocolData::RC_FIELDS);
    SYSTEMTIME st = RtuClockAt(clock, none);
    EXPECT_EQ(st.wYear, 2023);
    EXPECT_EQ(st.wMilliseconds, 400);
    // The weekday is worked out from the date, counting from Sunday as 0.
    EXPECT_EQ(st.wDayOfWeek, 3);  // a Wednesday

    st = RtuClockAt(clock, {2001, 12, -1, 23, -1, 59, 999});
    EXPECT_EQ(st.wYear, 2001);
    EXPECT_EQ(st.wMonth, 12);
    EXPECT_EQ(st.wDay, 17);
    EXPECT_EQ(st.wHour, 23);
    EXPECT_EQ(st.wMinute, 20);
    EXPECT_EQ(st.wSecond, 59);
    EXPECT_EQ(st.wMilliseconds, 999);

    // 31 set in a month of 30 days, or 29 February of a common year: the
    // month's last day; an override out of its range keeps the clock's own.
    EXPECT_EQ(RtuClockAt(Clock(2023, 4, 5, 0, 0, 0, 0), {-1, -1, 31, -1, -1, -1, -1}).wDay, 30);
    // The day is limited after the overrides are in place: the clock's own 31 meets the overridden
    // February and becomes 28.
    EXPECT_EQ(RtuClockAt(Clock(2023, 1, 31, 0, 0, 0, 0), {-1, 2, -1, -1, -1, -1, -1}).wDay, 28);
    // Each value is one past its range, so month 5, hour 10, minute 20 and millisecond 400 stay as
    // the clock has them.
    st = RtuClockAt(clock, {-1, 13, -1, 24, 60, -1, 1000});
    EXPECT_EQ(st.wMonth, 5);
    EXPECT_EQ(st.wHour, 10);
    EXPECT_EQ(st.wMinute, 20);
    EXPECT_EQ(st.wMilliseconds, 400);
}

TEST(RtuClockTest, NowFollowsTheLocalClock) {
    SYSTEMTIME before;
    GetLocalTime(&before);
    const SYSTEMTIME now = RtuClockNow({-1, 3, -1, -1, -1, -1, -1});
    EXPECT_EQ(now.wMonth, 3);
    // Not an equality, because the year may turn between the two readings of the clock.
    EXPECT_GE(now.wYear, before.wYear);
}

TEST(LineDateTest, ImpossibleFieldsAreRefused) {
    struct Case {
        LineDateFields f;
        bool possible;
    };
    // The first case is a leap day at the last millisecond, with the time fields at their upper
    // limits. Each of the others breaks one rule, and years of two or five digits are refused too.
    const Case cases[] = {
        {{2024, 2, 29, 23, 59, 59, 999}, true}, {{2023, 2, 29, 0, 0, 0, 0}, false}, {{2023, 0, 1, 0, 0, 0, 0}, false},
        {{2023, 13, 1, 0, 0, 0, 0}, false},     {{2023, 4, 31, 0, 0, 0, 0}, false}, {{2023, 1, 0, 0, 0, 0, 0}, false},
        {{2023, 1, 1, 24, 0, 0, 0}, false},     {{2023, 1, 1, 0, 60, 0, 0}, false}, {{2023, 1, 1, 0, 0, 60, 0}, false},
        {{2023, 1, 1, 0, 0, 0, 1000}, false},   {{2023, 1, 1, -1, 0, 0, 0}, false}, {{99, 1, 1, 0, 0, 0, 0}, false},
        {{10000, 1, 1, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f.year << "-" << c.f.month << "-" << c.f.day << " " << c.f.hour << ":"
                                        << c.f.minute << ":" << c.f.second << "." << c.f.millisecond);
        // Starts out null, so a valid status can only come from BuildLineDate.
        CQorDateTime out = CQorDateTime::Null();
        EXPECT_EQ(BuildLineDate(c.f, out), c.possible);
        EXPECT_EQ(out.GetStatus() == COleDateTime::valid, c.possible) << "a refused date leaves the stamp unset";
    }
    CQorDateTime out;
    ASSERT_TRUE(BuildLineDate({2024, 2, 29, 13, 7, 59, 500}, out));
    EXPECT_EQ(out.FormatDateTimeMs(), "Thu Feb 29 13:07:59 2024.500");
}

TEST(LineDateTest, DayOfYearAndDayCounts) {
    CQorDateTime out;
    // Day 1 is 1 January. In 2023 August ends on day 243, so day 245 is 2 September.
    ASSERT_TRUE(BuildLineDateFromDayOfYear(2023, 245, 13, 7, 59, 500, out));
    EXPECT_EQ(out.FormatDateTimeMs(), "Sat Sep  2 13:07:59 2023.500");
    ASSERT_TRUE(BuildLineDateFromDayOfYear(2024, 366, 0, 0, 0, 0, out));
    EXPECT_EQ(out.GetMonth(), 12);
    EXPECT_EQ(out.GetDay(), 31);
    // Day 366 exists in leap years only, so it passes for 2024 above and fails for 2023.
    for (int day : {0, 366, 999, -1}) EXPECT_FALSE(BuildLineDateFromDayOfYear(2023, day, 0, 0, 0, 0, out)) << day;
    EXPECT_FALSE(BuildLineDateFromDayOfYear(2023, 1, 25, 0, 0, 0, out));

    // A base date, whole days after it and milliseconds into that day: one day and 60000 ms after
    // 1 January 1970 is 2 January, 00:01.
    ASSERT_TRUE(BuildLineDateFromDays(1970, 1, 1, 1, 60000, out));
    EXPECT_EQ(out.FormatDateTimeMs(), "Fri Jan  2 00:01:00 1970.000");
    // A day has 86400000 ms, so the last one allowed is 86399999. A larger count is refused, not
    // carried into the next day.
    EXPECT_FALSE(BuildLineDateFromDays(1970, 1, 1, 1, 86400000, out));
    EXPECT_FALSE(BuildLineDateFromDays(1970, 1, 1, 1, -1, out));
    // Cut to 32 bits these counts would turn into -1 and 1 and give believable dates next to the
    // base, so they must be refused at full width.
    EXPECT_FALSE(BuildLineDateFromDays(1970, 1, 1, 0xFFFFFFFFLL, 0, out));
    EXPECT_FALSE(BuildLineDateFromDays(1970, 1, 1, -0xFFFFFFFFLL, 0, out));

    // The way back: one day since the base date, and 60000 ms for the minute plus 5.
    const SYSTEMTIME clock = Clock(1970, 1, 2, 0, 1, 0, 5);
    EXPECT_EQ(LineDaysSince(clock, 1970, 1, 1), 1);
    EXPECT_EQ(LineMsOfDay(clock), 60005);
}

TEST(LineDateTest, BcdDigits) {
    EXPECT_EQ(BcdToInt(0x245, 3), 245);
    EXPECT_EQ(BcdToInt(0x59, 2), 59);
    // A nibble above 9 in any place makes the whole number invalid, and -1 reports it.
    EXPECT_EQ(BcdToInt(0x5A, 2), -1);
    EXPECT_EQ(BcdToInt(0xF01, 3), -1);
    EXPECT_EQ(IntToBcd(245, 3), 0x245u);
    // Only the lowest three digits fit, so the thousands digit is dropped.
    EXPECT_EQ(IntToBcd(1234, 3), 0x234u);
}

TEST(AckToggleTest, FlipsOnlyAfterAnErrorFreeResponse) {
    CAckToggle toggle;
    EXPECT_EQ(toggle.Bit(), 0);
    // The answer tells whether the bit flipped. Error flags of 0 flip it, and any set flag, as
    // below, leaves it alone.
    EXPECT_TRUE(toggle.OnResponse(0));
    EXPECT_EQ(toggle.Bit(), 1);
    EXPECT_FALSE(toggle.OnResponse(0x8));  // a check-code error: the same bit again
    EXPECT_EQ(toggle.Bit(), 1);
    // false gives the current bit and true the opposite one. Asking does not change the toggle
    // itself.
    EXPECT_EQ(toggle.BitForRequest(false), 1);
    EXPECT_EQ(toggle.BitForRequest(true), 0);
    // A copy has its own state, so the Reset below does not reach it.
    CAckToggle copy = toggle;
    EXPECT_EQ(copy.Bit(), 1);
    toggle.Reset();
    EXPECT_EQ(toggle.Bit(), 0);
    EXPECT_EQ(copy.Bit(), 1);
}

}  // namespace
