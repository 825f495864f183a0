#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "platform/ole_date_time.h"
#include "platform/system_time.h"
#include "support/scoped_time_zone.h"

namespace {

constexpr ULONGLONG kUnixEpochTicks = 116444736000000000ULL;  // 1970-01-01 as a file time

void ExpectSameFields(const SYSTEMTIME& st, const std::tm& tm) {
    EXPECT_EQ(st.wYear, tm.tm_year + 1900);
    EXPECT_EQ(st.wMonth, tm.tm_mon + 1);
    EXPECT_EQ(st.wDay, tm.tm_mday);
    EXPECT_EQ(st.wDayOfWeek, tm.tm_wday);
    EXPECT_EQ(st.wHour, tm.tm_hour);
    EXPECT_EQ(st.wMinute, tm.tm_min);
    EXPECT_EQ(st.wSecond, tm.tm_sec);
}

}  // namespace

TEST(Calendar, DayCountsAgreeWithTheCLibrary) {
    // Every day from 1601 to 2401 against timegm/gmtime_r.
    const LONGLONG first = DaysFromCivil(1601, 1, 1), last = DaysFromCivil(2401, 1, 1);
    for (LONGLONG days = first; days < last; ++days) {
        std::time_t t = static_cast<std::time_t>(days * 86400);
        std::tm tm{};
        ASSERT_TRUE(gmtime_r(&t, &tm));
        int y, m, d;
        CivilFromDays(days, y, m, d);
        ASSERT_EQ(y, tm.tm_year + 1900) << days;
        ASSERT_EQ(m, tm.tm_mon + 1) << days;
        ASSERT_EQ(d, tm.tm_mday) << days;
        ASSERT_EQ(WeekdayFromDays(days), tm.tm_wday) << days;
        ASSERT_EQ(DaysFromCivil(y, m, d), days);
    }
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

TEST(Calendar, FileTimesAgreeWithTheCLibrary) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<LONGLONG> seconds(-11644473600LL, 253402300799LL);  // 1601 .. 9999
    for (int i = 0; i < 20000; ++i) {
        LONGLONG s = seconds(rng);
        WORD ms = static_cast<WORD>(rng() % 1000);
        FILETIME ft = U64ToFileTime(static_cast<ULONGLONG>(s * 10000000 + static_cast<LONGLONG>(kUnixEpochTicks)) +
                                    ms * 10000ULL + 9999);
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        std::time_t t = static_cast<std::time_t>(s);
        std::tm tm{};
        gmtime_r(&t, &tm);
        ExpectSameFields(st, tm);
        ASSERT_EQ(st.wMilliseconds, ms);
        if (HasFailure()) return;
        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        ASSERT_EQ(FileTimeToU64(back), FileTimeToU64(ft) - 9999);  // below the millisecond is dropped
    }

    SYSTEMTIME bad[] = {{1600, 12, 0, 31, 0, 0, 0, 0},
                        {2023, 2, 0, 29, 0, 0, 0, 0},
                        {2023, 1, 0, 1, 24, 0, 0, 0},
                        {2023, 1, 0, 1, 0, 0, 60, 0},
                        {2023, 1, 0, 1, 0, 0, 0, 1000}};
    for (const SYSTEMTIME& st : bad) {
        FILETIME ft;
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    }
    FILETIME huge = U64ToFileTime(0x8000000000000000ULL);
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
}

TEST(Calendar, LocalFileTimeFollowsTheZone) {
    ScopedTimeZone tz("XST-2");  // two hours east of UTC
    FILETIME utc = U64ToFileTime(kUnixEpochTicks + 1000ULL * 10000000ULL), local, back;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(FileTimeToU64(local) - FileTimeToU64(utc), 2ULL * 3600 * 10000000);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(FileTimeToU64(back), FileTimeToU64(utc));

    // Local and system time differ by the zone's two hours.
    for (int attempt = 0; attempt < 5; ++attempt) {
        SYSTEMTIME l, s;
        GetLocalTime(&l);
        GetSystemTime(&s);
        if (l.wSecond != s.wSecond) continue;  // a second ticked between the readings
        EXPECT_EQ((l.wHour - s.wHour + 24) % 24, 2);
        EXPECT_EQ(l.wMinute, s.wMinute);
        break;
    }
}

TEST(Calendar, ClocksMatchTheSystem) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::time_t before = std::time(nullptr);
        SYSTEMTIME st;
        GetLocalTime(&st);
        if (std::time(nullptr) != before) continue;
        std::tm tm{};
        localtime_r(&before, &tm);
        ExpectSameFields(st, tm);
        EXPECT_LT(st.wMilliseconds, 1000);
        break;
    }
    LONGLONG f = 0, a = 0, b = 0;
    EXPECT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f, 1000000000);
    QueryPerformanceCounter(&a);
    QueryPerformanceCounter(&b);
    EXPECT_GE(b, a);
}

TEST(COleDateTime, FieldsRoundToTheNearestSecond) {
    COleDateTime d(0.5 + 0.6 / 86400.0);
    EXPECT_EQ(d.GetHour(), 12);
    EXPECT_EQ(d.GetSecond(), 1);
    COleDateTime last(COleDateTime::kMaxDate);
    EXPECT_EQ(last.GetYear(), 9999);
    EXPECT_EQ(last.GetSecond(), 59);
    EXPECT_EQ(COleDateTime(2024, 12, 31, 0, 0, 0).GetDayOfYear(), 366);
    SYSTEMTIME st;
    ASSERT_TRUE(COleDateTime(2023, 1, 1, 1, 2, 3).GetAsSystemTime(st));
    EXPECT_EQ(st.wDayOfWeek, 0);  // Sunday as the clock functions count it
    EXPECT_FALSE(COleDateTime::Null().GetAsSystemTime(st));
    EXPECT_EQ(COleDateTime::Null().Format("%c"), "");
}

// Formatted texts are kept by second and by date value: whatever the order
// of dates and patterns (sub-second dates of one second, the same date again,
// more seconds than are kept, patterns taking turns, invalid dates, dates
// before the zero date, whose fraction counts the other way), the text is
// strftime's of the date's own fields.
TEST(COleDateTime, FormatWritesStrftimesTextHoweverDatesRepeat) {
    const char* const patterns[] = {"%X", "%c", "%M:%S", "%H"};
    const double seconds[] = {10.0, 11.0, 12.0, 3600.0, 86399.0, 7.0 * 86400.0};
    const double days[] = {45000.0, -700.0};
    std::mt19937 random(7);
    COleDateTime previous(45000.5);
    for (int i = 0; i < 4000; ++i) {
        COleDateTime d = previous;
        const int what = static_cast<int>(random() % 10);
        if (what == 0) {
            d = COleDateTime(2000, 13, 1, 0, 0, 0);  // invalid
        } else if (what > 2) {
            const double second = seconds[random() % std::size(seconds)];
            const double fraction = (static_cast<double>(random() % 1000) - 500.0) / 1000.0;  // rounds either way
            const double day = days[random() % std::size(days)];
            d = COleDateTime(day + (second + fraction) / 86400.0);
        }  // else the date before again
        previous = d;
        const char* pattern = patterns[random() % std::size(patterns)];
        std::string expected = "Invalid DateTime";
        std::tm tm{};
        if (d.GetAsTm(tm)) {
            char buf[256];
            expected.assign(buf, std::strftime(buf, sizeof buf, pattern, &tm));
        }
        ASSERT_EQ(d.Format(pattern), expected) << "step " << i << " date " << static_cast<DATE>(d) << " " << pattern;
    }
}

TEST(COleDateTime, InvalidOperandsMakeInvalidResults) {
    COleDateTime good(2000, 1, 1, 0, 0, 0);
    COleDateTime bad(2000, 13, 1, 0, 0, 0);
    COleDateTimeSpan badSpan(1e7);
    EXPECT_EQ((good + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::valid);
    EXPECT_EQ((bad + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ((good + badSpan).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ((good - bad).GetStatus(), COleDateTimeSpan::invalid);
    EXPECT_EQ((COleDateTimeSpan(1.0) + badSpan).GetStatus(), COleDateTimeSpan::invalid);
    EXPECT_EQ((good + COleDateTimeSpan(3000000.0)).GetStatus(), COleDateTime::invalid);  // past 9999

    COleDateTimeSpan negative(-1.5 - 90.0 / 86400.0);
    EXPECT_EQ(negative.GetDays(), -1);
    EXPECT_EQ(negative.GetHours(), -12);
    EXPECT_EQ(negative.GetMinutes(), -1);
    EXPECT_EQ(negative.GetSeconds(), -30);
}

TEST(TextNumbers, Atol32SaturatesAt32Bits) {
    struct Case {
        const char* text;
        LONG value;
    };
    const Case cases[] = {{"  42", 42},
                          {"-17x", -17},
                          {"+5", 5},
                          {"", 0},
                          {nullptr, 0},
                          {"0x10", 0},
                          {"2147483647", INT32_MAX},
                          {"2147483648", INT32_MAX},
                          {"-2147483649", INT32_MIN},
                          {"99999999999999999999999", INT32_MAX}};
    for (const Case& c : cases) EXPECT_EQ(Atol32(c.text), c.value) << (c.text ? c.text : "(null)");
}

TEST(TextNumbers, DoublesReadAndWriteAsTheCLibraryInTheCLocale) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 5000; ++i) {
        double v = std::ldexp(mantissa(rng), exponent(rng) * 3);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", v);
        ASSERT_EQ(FormatDoubleG(v), expected) << v;
        ASSERT_EQ(StrToDouble(expected), std::strtod(expected, nullptr));
    }
    for (double v : {0.0, -0.0, 0.5, 100000.0, 1000000.0, 1e-5, 0.0001, HUGE_VAL, -HUGE_VAL}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", v);
        EXPECT_EQ(FormatDoubleG(v), expected);
    }
    EXPECT_EQ(StrToDouble("  -2.5abc"), -2.5);
    EXPECT_EQ(StrToDouble("abc"), 0.0);
    EXPECT_EQ(StrToDouble(nullptr), 0.0);
}
