/*
 * Checks dates, time spans, the high-resolution clock and the local time cache against known
 * serials, strftime and the system's real-time clock. A date is a count of days from 1899-12-30
 * with the time of day as its fraction, so most comparisons go through TotalMs(), which turns it
 * into whole milliseconds. Tests of the current time take a reading before and after the one under
 * test and allow a few milliseconds. Tests that depend on the time zone set their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "core/date_time.h"
#include "core/local_time_cache.h"
#include "support/scoped_time_zone.h"

namespace {

// One millisecond as a fraction of a day.
constexpr double kMs = 1.0 / 86400000.0;

// Casts the fields without checking them, so a test can build impossible dates such as month 13.
SYSTEMTIME MakeSystemTime(int y, int mo, int d, int h, int mi, int s, int ms) {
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

// Milliseconds since the zero date of a date, exact to the millisecond.
LONGLONG TotalMs(const CQorDateTime& d) {
    // ToLinear undoes the folding of serials before the zero date, so -1.25 counts as -0.75 days.
    // Adding 0.5 before floor rounds to the nearest millisecond, for negative counts too, and
    // absorbs the rounding error of the double.
    return static_cast<LONGLONG>(std::floor(COleDateTime::ToLinear(d.m_dt) * 86400000.0 + 0.5));
}

// The local time right now from the real-time clock, independent of the
// clock under test.
CQorDateTime RealtimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    // The tm structure counts years from 1900 and months from 0, hence the two corrections.
    double days =
        static_cast<double>(DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) - DaysFromCivil(1899, 12, 30));
    double seconds = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + ts.tv_nsec / 1e9;
    return CQorDateTime(days + seconds / 86400.0);
}

}  // namespace

// Dates and the process clock made while this program's statics are being
// initialised, before or after those of the layers below (whichever way the
// linker orders them), are the dates they name.
const CQorDateTime s_dateMadeAtStartUp(2024, 2, 29);
// Reads the clock during static initialisation, so the clock has to be usable on its first call
// and not just once main has started.
const int s_clockYearAtStartUp = HiResClock().Now().GetYear();

TEST(CQorDateTime, DatesMadeDuringStartUpAreRight) {
    EXPECT_EQ(s_dateMadeAtStartUp.GetYear(), 2024);
    EXPECT_EQ(s_dateMadeAtStartUp.GetMonth(), 2);
    EXPECT_EQ(s_dateMadeAtStartUp.GetDay(), 29);
    EXPECT_EQ(s_clockYearAtStartUp, RealtimeNow().GetYear());
    EXPECT_EQ(HiResClock().Now().GetYear(), RealtimeNow().GetYear());
}

TEST(CQorDateTime, SerialsOfKnownDates) {
    struct Case {
        int y, mo, d, h, mi, s;
        double serial;
        int dayOfWeek;  // 1-7, Sunday = 1
    };
    // Before the zero date the whole part counts days backwards while the time of day still adds
    // to the magnitude: 1899-12-29 06:00 is -1 and 0.25, written -1.25. The year 100 and year 9999
    // rows are at the ends of the range.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0, 7},     {2000, 1, 1, 0, 0, 0, 36526.0, 7},     {1900, 1, 1, 0, 0, 0, 2.0, 2},
        {1900, 3, 1, 0, 0, 0, 61.0, 5},      {1970, 1, 1, 0, 0, 0, 25569.0, 5},     {2024, 2, 29, 12, 0, 0, 45351.5, 5},
        {2023, 1, 1, 18, 0, 0, 44927.75, 1}, {9999, 12, 31, 0, 0, 0, 2958465.0, 6}, {100, 1, 1, 0, 0, 0, -657434.0, 6},
        {1899, 12, 29, 6, 0, 0, -1.25, 6},   {1899, 12, 28, 18, 0, 0, -2.75, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h);
        COleDateTime dt(c.y, c.mo, c.d, c.h, c.mi, c.s);
        ASSERT_EQ(dt.GetStatus(), COleDateTime::valid);
        EXPECT_DOUBLE_EQ(dt.m_dt, c.serial);
        // And back from the serial to the fields.
        COleDateTime back(c.serial);
        EXPECT_EQ(back.GetYear(), c.y);
        EXPECT_EQ(back.GetMonth(), c.mo);
        EXPECT_EQ(back.GetDay(), c.d);
        EXPECT_EQ(back.GetHour(), c.h);
        EXPECT_EQ(back.GetDayOfWeek(), c.dayOfWeek);
    }
    EXPECT_DOUBLE_EQ(CQorDateTime(2000, 1, 1).m_dt, 36526.0);
}

TEST(CQorDateTime, FieldsOutOfRangeGiveAnInvalidDate) {
    // Each row breaks one rule, among them 29 February in a common year, hour 24 and a year below
    // 100.
    const SYSTEMTIME bad[] = {
        MakeSystemTime(2023, 13, 1, 0, 0, 0, 0), MakeSystemTime(2023, 2, 29, 0, 0, 0, 0),
        MakeSystemTime(2023, 4, 31, 0, 0, 0, 0), MakeSystemTime(2023, 1, 1, 24, 0, 0, 0),
        MakeSystemTime(2023, 1, 1, 0, 60, 0, 0), MakeSystemTime(99, 1, 1, 0, 0, 0, 0),
        MakeSystemTime(2023, 0, 1, 0, 0, 0, 0),  MakeSystemTime(2023, 1, 0, 0, 0, 0, 0),
    };
    for (const SYSTEMTIME& st : bad) {
        SCOPED_TRACE(testing::Message() << st.wYear << "-" << st.wMonth << "-" << st.wDay << " " << st.wHour << ":"
                                        << st.wMinute);
        CQorDateTime dt(st);
        EXPECT_EQ(dt.GetStatus(), COleDateTime::invalid);
        EXPECT_EQ(dt.FormatDateTime(), "Invalid DateTime");
        // An invalid date gives -1 for its year, so callers must check the status or the sign
        // before using it.
        EXPECT_EQ(dt.GetYear(), -1);
    }
    EXPECT_EQ(CQorDateTime(2024, 2, 29).GetStatus(), COleDateTime::valid);
    // A serial far past 2958465, the last day of 9999, is refused, and so is a value that is not a
    // number.
    EXPECT_EQ(CQorDateTime(1e9).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(CQorDateTime(NAN).GetStatus(), COleDateTime::invalid);
}

TEST(CQorDateTime, SplitRoundsToTheMillisecondAndCarriesIntoTheSecond) {
    struct Case {
        double date;
        int hour, minute, second, ms;
    };
    // The date is rounded to the nearest millisecond before it is split. 0.4 ms before noon
    // becomes noon itself, while 0.6 ms before noon is 11:59:59.999.
    const Case cases[] = {
        {0.5 + 999.6 * kMs, 12, 0, 1, 0},  // 999.6 ms rounds to 1000: carried
        {0.5 + 999.4 * kMs, 12, 0, 0, 999}, {0.5 + 45.0 * kMs, 12, 0, 0, 45},
        {0.5 - 0.4 * kMs, 12, 0, 0, 0},     {0.5 - 0.6 * kMs, 11, 59, 59, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        CQorDateTime whole(0.0);
        // Starting at -1 shows that the call writes the output as well as returning it.
        int ms = -1;
        EXPECT_EQ(CQorDateTime(c.date).SplitMilliseconds(whole, ms), c.ms);
        EXPECT_EQ(ms, c.ms);
        EXPECT_EQ(whole.GetStatus(), COleDateTime::valid);
        EXPECT_EQ(whole.GetHour(), c.hour);
        EXPECT_EQ(whole.GetMinute(), c.minute);
        EXPECT_EQ(whole.GetSecond(), c.second);
        // The whole second is exactly on the second.
        EXPECT_EQ(TotalMs(whole) % 1000, 0);
        EXPECT_EQ(CQorDateTime(c.date).GetMilliseconds(), c.ms);
    }
}

TEST(CQorDateTime, SplitFractionByDigits) {
    // 2000-01-01 00:00:07.123456
    CQorDateTime d(36526.0 + 7.123456 / 86400.0);
    // The fraction is rounded, not cut: .123456 gives 1235 with four digits and 12346 with five. A
    // double near 36526 days resolves about 0.6 microseconds, so six digits are close to the limit
    // of what a date can hold.
    const int expected[7] = {0, 1, 12, 123, 1235, 12346, 123456};
    for (int digits = 0; digits <= 6; ++digits) {
        CQorDateTime whole(0.0);
        int fraction = -1;
        EXPECT_EQ(d.SplitFraction(whole, fraction, digits), expected[digits]) << digits;
        EXPECT_EQ(whole.GetSecond(), 7);
    }
    // A day has 864000000 units of 100 microseconds; this date is one unit past midnight.
    EXPECT_EQ(CQorDateTime(36526.0 + 1.0 / 864000000.0).GetTime100us(), 36526LL * 864000000LL + 1);
}

TEST(CQorDateTime, TextFormsInTheCLocale) {
    CQorDateTime d(MakeSystemTime(2000, 1, 1, 13, 5, 7, 45));
    EXPECT_EQ(d.FormatTimeMs(), "13:05:07.045");
    EXPECT_EQ(d.FormatMinSecMs(), "05:07.045");
    EXPECT_EQ(d.FormatMinSec(), "05:07");
    EXPECT_EQ(d.FormatTime(), "13:05:07");
    EXPECT_EQ(d.FormatDate(), "01/01/00");
    EXPECT_EQ(d.FormatDateTime(), "Sat Jan  1 13:05:07 2000");
    // The milliseconds go at the end of the whole text, so here they follow the year and not the
    // seconds.
    EXPECT_EQ(d.FormatDateTimeMs(), "Sat Jan  1 13:05:07 2000.045");
    EXPECT_EQ(d.FormatMs("%H%M%S"), "130507.045");
    // Seconds and milliseconds come from the same rounded count.
    CQorDateTime carry(36526.5 + 59999.7 * kMs);
    // 59999.7 ms rounds to 60000, which must carry into the minute. Rounding the milliseconds
    // apart from the seconds would show 12:00:59 with a wrong fraction.
    EXPECT_EQ(carry.FormatTimeMs(), "12:01:00.000");

    // A null date formats as an empty text, unlike an invalid one, which gives "Invalid DateTime".
    CQorDateTime null = CQorDateTime::Null();
    EXPECT_EQ(null.FormatDateTime(), "");
    EXPECT_EQ(null.FormatTime(), "");
}

// Texts of several patterns and seconds asked for in turn, more than are
// kept at a time: each is what strftime gives for its own second.
TEST(CQorDateTime, TextsOfManyPatternsAndSecondsInTurn) {
    const CQorDateTime seconds[] = {CQorDateTime(MakeSystemTime(2000, 1, 1, 13, 5, 7, 0)),
                                    CQorDateTime(MakeSystemTime(2000, 1, 1, 13, 5, 8, 0)),
                                    CQorDateTime(MakeSystemTime(2031, 12, 31, 23, 59, 59, 0))};
    const char* patterns[] = {"%X", "%c", "%x", "%M:%S", "%H%M%S", "%Y-%m-%d", "100%% %S", ""};
    // Later rounds ask again for texts that the 23 other combinations may have pushed out.
    for (int round = 0; round < 3; ++round) {
        for (const char* pattern : patterns) {
            for (const CQorDateTime& d : seconds) {
                std::tm tm;
                ASSERT_TRUE(d.GetAsTm(tm));
                char expected[128];
                // strftime returns 0 for the empty pattern, so the expected text is built from the
                // returned length.
                const size_t n = std::strftime(expected, sizeof expected, pattern, &tm);
                EXPECT_EQ(d.Format(pattern), CString(expected, static_cast<int>(n))) << pattern;
            }
        }
    }
}

TEST(CQorDateTime, SystemTimeWithMillisecondsRoundTrips) {
    // The last millisecond of a day shows whether rounding would push the result into the next
    // date.
    CQorDateTime d(MakeSystemTime(2023, 1, 1, 23, 59, 59, 999));  // a Sunday
    SYSTEMTIME st;
    d.GetAsSystemTimeMs(st);
    EXPECT_EQ(st.wYear, 2023);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
    // Sunday is 1 here, the same numbering as GetDayOfWeek.
    EXPECT_EQ(st.wDayOfWeek, 1);
    EXPECT_EQ(st.wHour, 23);
    EXPECT_EQ(st.wMinute, 59);
    EXPECT_EQ(st.wSecond, 59);
    EXPECT_EQ(st.wMilliseconds, 999);
}

TEST(CQorDateTime, FileTimeIsShownInLocalTime) {
    // 2000-01-01 00:00:00.123 UTC as 100-ns units since 1601.
    const ULONGLONG ticks = (946684800ULL + 11644473600ULL) * 10000000ULL + 1230000ULL;
    {
        // The block limits the zone to this one conversion; the same ticks are converted again
        // below under another zone.
        ScopedTimeZone tz("UTC");
        CQorDateTime d(U64ToFileTime(ticks));
        EXPECT_EQ(TotalMs(d), 36526LL * 86400000 + 123);
    }
    {
        // POSIX zone strings give the offset to add to reach UTC, so the minus sign means east and
        // midnight UTC shows as 02:00.
        ScopedTimeZone tz("XST-2");  // two hours east of UTC
        CQorDateTime d(U64ToFileTime(ticks));
        EXPECT_EQ(TotalMs(d), 36526LL * 86400000 + 2 * 3600000 + 123);
    }
    // A tick count with the top bit set gives an invalid date.
    CQorDateTime bad(U64ToFileTime(0x8000000000000000ULL));
    EXPECT_EQ(bad.GetStatus(), COleDateTime::invalid);
}

TEST(CQorDateTime, ArithmeticWithSpansAcrossTheZeroDate) {
    CQorDateTime d(2000, 1, 1);
    // 1 day, 2 h, 3 min, 4 s and 5 ms are 86400000 + 7200000 + 180000 + 4000 + 5 = 93784005 ms.
    EXPECT_EQ(TotalMs(d + MakeTimeSpan(1, 2, 3, 4, 5)), TotalMs(d) + 93784005);
    EXPECT_EQ(TotalMs(d - MakeTimeSpanMs(1)), TotalMs(d) - 1);
    EXPECT_DOUBLE_EQ((CQorDateTime(2000, 1, 2) - d).GetTotalDays(), 1.0);

    // Before the zero date the serial folds the time of day: 1899-12-29
    // 06:00 is -1.25, twelve hours later is -1.75, and it lies 0.75 days
    // before the zero date.
    CQorDateTime early(-1.25);
    // Unit 3 is hours. The sum has to be made on the unfolded value: -0.75 + 0.5 = -0.25, which
    // folds back to -1.75. Adding 0.5 to the serial itself would give -0.75.
    CQorDateTime later = early + MakeTimeSpanUnits(12, 3);
    EXPECT_DOUBLE_EQ(later.m_dt, -1.75);
    EXPECT_EQ(later.GetHour(), 18);
    EXPECT_DOUBLE_EQ((CQorDateTime(0.0) - early).GetTotalDays(), 0.75);
    // The raw serials order the other way, -1.25 being greater than -1.75, so the comparison
    // cannot use them directly.
    EXPECT_TRUE(early < later);
    EXPECT_DOUBLE_EQ((early + MakeTimeSpanUnits(18, 3)).m_dt, 0.0);
}

TEST(TimeSpans, UnitsAndParsing) {
    struct UnitCase {
        double value;
        int unit;
        double seconds;
    };
    // Units 0 to 4 are milliseconds, seconds, minutes, hours and days; the other codes tried give
    // an empty span.
    const UnitCase units[] = {{1500, 0, 1.5},  {90, 1, 90}, {2, 2, 120}, {1.5, 3, 5400},
                              {0.5, 4, 43200}, {90, 7, 0},  {90, -1, 0}};
    for (const UnitCase& c : units)
        EXPECT_NEAR(MakeTimeSpanUnits(c.value, c.unit).GetTotalSeconds(), c.seconds, 1e-6) << c.unit;

    struct ParseCase {
        const char* text;
        double seconds;
    };
    // Each colon multiplies what came before by 60, so a fourth part is not days: "1:0:0:1" is
    // 216000 + 1 seconds. Empty parts count as 0, text without digits gives 0, and a number too
    // large for an int stops at 2147483647.
    const ParseCase texts[] = {{"1:02:03", 3723}, {"45", 45}, {"", 0},   {"2:30", 150}, {"1:0:0:1", 216001},
                               {"-5", -5},        {"abc", 0}, {" 7", 7}, {"1::", 3600}, {"99999999999", 2147483647}};
    for (const ParseCase& c : texts) EXPECT_NEAR(ParseTimeSpan(c.text).GetTotalSeconds(), c.seconds, 1e-4) << c.text;

    COleDateTimeSpan s = MakeTimeSpan(1, 2, 3, 4, 600);
    EXPECT_EQ(s.GetDays(), 1);
    EXPECT_EQ(s.GetHours(), 2);
    EXPECT_EQ(s.GetMinutes(), 3);
    EXPECT_EQ(s.GetSeconds(), 5);  // 4.6 s rounds to 5
    // The largest valid span lies between these two day counts, and the limit applies to negative
    // spans too.
    EXPECT_EQ(COleDateTimeSpan(3615897.0).GetStatus(), COleDateTimeSpan::valid);
    EXPECT_EQ(COleDateTimeSpan(3615898.0).GetStatus(), COleDateTimeSpan::invalid);
    EXPECT_EQ(COleDateTimeSpan(-3615898.0).GetStatus(), COleDateTimeSpan::invalid);
}

TEST(CQorHiResClock, AgreesWithTheRealTimeClock) {
    for (int i = 0; i < 5; ++i) {
        // The clock's reading must fall between two real-time readings, give or take 3 ms.
        LONGLONG before = TotalMs(RealtimeNow());
        LONGLONG now = TotalMs(GetHiResTime());
        LONGLONG after = TotalMs(RealtimeNow());
        EXPECT_GE(now, before - 3);
        EXPECT_LE(now, after + 3);
    }
    LONGLONG before = TotalMs(RealtimeNow());
    // A default-constructed date holds the current time. The reading taken after it through the
    // global handle must not be earlier.
    LONGLONG viaDefault = TotalMs(CQorDateTime());
    LONGLONG viaHandle = TotalMs(g_hiResClock.Now());
    EXPECT_GE(viaDefault, before - 3);
    EXPECT_GE(viaHandle, viaDefault);
    EXPECT_EQ(g_hiResClock->GetFrequency(), 1000000000);
}

TEST(CQorHiResClock, ElapsedTimeHoldsPastTwoToThe31Milliseconds) {
    const CQorDateTime base(2000, 1, 1);
    struct Case {
        LONGLONG frequency;
        LONGLONG baseCounter;
        LONGLONG elapsedMs;
    };
    // Covers counts beyond 32-bit milliseconds, an uneven frequency, a reading before the base and
    // a base counter far below zero.
    const Case cases[] = {
        {1000000000, 5, (1LL << 31) + 1000},    // 24.8 days and a second
        {1000000000, 0, 400LL * 86400000},      // 400 days
        {3579545, 123456789, 30LL * 86400000},  // a frequency that is no multiple of 1000
        {3579545, 0, -2000},                    // a reading before the base
        {1000000000, INT64_MIN / 2, 1000LL * 86400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " " << c.elapsedMs);
        CQorHiResClock clock(c.frequency, base, c.baseCounter);
        // 400 days in milliseconds times a frequency of 1000000000 is about 3.5e19, more than 64
        // bits hold, so the product needs 128. The division by 1000 is exact in these cases, so
        // the expected milliseconds are too.
        __int128 ticks = static_cast<__int128>(c.elapsedMs) * c.frequency / 1000;
        LONGLONG counter = c.baseCounter + static_cast<LONGLONG>(ticks);
        EXPECT_EQ(clock.GetElapsedMs(counter), c.elapsedMs);
        EXPECT_EQ(TotalMs(clock.TimeFromCounter(counter)), TotalMs(base) + c.elapsedMs);
    }
    // Readings in between whole milliseconds are cut to the millisecond below.
    CQorHiResClock clock(3579545, base, 0);
    // One tick short of a full second is 999.9997 ms and gives 999.
    EXPECT_EQ(clock.GetElapsedMs(3579544), 999);
    EXPECT_EQ(clock.GetElapsedMs(3579545), 1000);
}

TEST(CQorHiResClock, WithoutACounterEveryReadingIsTheLocalTime) {
    // Frequency 0 stands for having no counter. The base date is then ignored, and TimeFromCounter
    // returns the current local time whatever counter it is given.
    CQorHiResClock clock(0, CQorDateTime(2000, 1, 1), 0);
    LONGLONG before = TotalMs(RealtimeNow());
    LONGLONG now = TotalMs(clock.Now());
    LONGLONG fromCounter = TotalMs(clock.TimeFromCounter(123456789));
    LONGLONG after = TotalMs(RealtimeNow());
    EXPECT_GE(now, before - 1);
    EXPECT_LE(now, after + 1);
    EXPECT_GE(fromCounter, before - 1);
    EXPECT_LE(fromCounter, after + 1);
}

// The cache gives what LocalTimeOfUnixNs gives, through runs of instants in
// one second, steps back and forth, the seconds before 1970 and a change to
// summer time (Berlin, 2024-03-31 01:00 UTC).
TEST(LocalTimeOfUnixNsCache, GivesWhatTheLookUpGives) {
    // The zone must be set before the first conversion, since the expected jump at the change
    // depends on it.
    const ScopedTimeZone zone("Europe/Berlin");
    // One cache serves the whole list, so the order of the instants matters: each look-up starts
    // from what the previous one left behind.
    LocalTimeOfUnixNsCache cache;
    const LONGLONG change = 1711846800LL * 1000000000LL;
    // Around the change local time jumps from 01:59:59 to 03:00:00. The instants -1, -999999999
    // and -1000000000 all belong to second -1; division that truncates towards zero would put the
    // first two in second 0.
    const LONGLONG instants[] = {change - 1000000001LL,
                                 change - 1,
                                 change - 999999999LL,
                                 change,
                                 change + 1,
                                 change + 999999999LL,
                                 change - 1,
                                 -1,
                                 -999999999LL,
                                 -1000000000LL,
                                 0,
                                 1700000000LL * 1000000000LL + 123456789LL};
    for (const LONGLONG ns : instants) {
        SCOPED_TRACE(ns);
        // Compares the doubles exactly, so the cache has to arrive at the same bits as the direct
        // look-up and not merely at a close time.
        EXPECT_EQ(cache(ns).m_dt, LocalTimeOfUnixNs(ns).m_dt);
    }
}
