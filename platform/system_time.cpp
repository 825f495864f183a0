/*
 * Reads the system clocks and converts between SYSTEMTIME fields and FILETIME values, which count
 * 100-ns units from 1601-01-01. The conversions go through a count of days from 1970-01-01, and
 * the local-time shifts take their offset from the C library's time zone. Where a conversion
 * refuses its input it returns FALSE before writing any output. The performance counter stands
 * apart: it runs on the monotonic clock, so setting the wall clock does not make it jump.
 */
#include "platform/system_time.h"

#include <ctime>

namespace {

constexpr LONGLONG kTicksPerSecond = 10000000;         // 100-ns units
constexpr LONGLONG kFileTimeUnixOffset = 11644473600;  // seconds 1601-01-01 .. 1970-01-01
constexpr LONGLONG kSecondsPerDay = 86400;

void FillFromTm(const std::tm& tm, long nanoseconds, SYSTEMTIME* st) {
    // struct tm counts years from 1900 and months from 0.
    st->wYear = static_cast<WORD>(tm.tm_year + 1900);
    st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st->wDay = static_cast<WORD>(tm.tm_mday);
    st->wHour = static_cast<WORD>(tm.tm_hour);
    st->wMinute = static_cast<WORD>(tm.tm_min);
    st->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);  // leap second
    st->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

void ReadRealTimeClock(bool local, SYSTEMTIME* st) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    if (local)
        localtime_r(&ts.tv_sec, &tm);
    else
        gmtime_r(&ts.tv_sec, &tm);
    FillFromTm(tm, ts.tv_nsec, st);
}

// Offset of local time from UTC, in seconds, at the given UTC instant.
bool LocalOffsetAt(LONGLONG unixSeconds, long& offset) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return false;
    offset = tm.tm_gmtoff;
    return true;
}

}  // namespace

void CivilFromDays(LONGLONG days, int& year, int& month, int& day) {
    // Moves day 0 to 0000-03-01, so that a leap day is the last day of its counted year.
    LONGLONG z = days + 719468;
    // 400 Gregorian years are 146097 days. The division has to round down, so that doe stays
    // within 0 to 146096 for negative z too.
    LONGLONG era = FloorDiv(z, 146097);
    LONGLONG doe = z - era * 146097;
    // Takes out the leap days before dividing by 365, giving a year of the era from 0 to 399.
    LONGLONG yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    LONGLONG doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them from March span 153 days. For days = 0: doe
    // 135080, yoe 369, doy 306 and mp 10, which gives January 1; the year is 369 + 1600, plus 1
    // because January belongs to the next civil year.
    LONGLONG mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int WeekdayFromDays(LONGLONG days) {
    // 1970-01-01 was a Thursday.
    LONGLONG w = (days + 4) % 7;
    // The remainder is negative for dates before 1969-12-28: days = -5 gives -1, which becomes 6,
    // Saturday.
    return static_cast<int>(w < 0 ? w + 7 : w);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

void GetLocalTime(SYSTEMTIME* st) { ReadRealTimeClock(true, st); }
void GetSystemTime(SYSTEMTIME* st) { ReadRealTimeClock(false, st); }

void GetSystemTimeAsFileTime(FILETIME* ft) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The shift to 1601 comes before scaling, and anything below 100 ns is dropped.
    ULONGLONG ticks = static_cast<ULONGLONG>(ts.tv_sec + kFileTimeUnixOffset) * kTicksPerSecond +
                      static_cast<ULONGLONG>(ts.tv_nsec / 100);
    *ft = U64ToFileTime(ticks);
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    ULONGLONG ticks = FileTimeToU64(*ft);
    // Larger values do not fit the signed arithmetic used from here on.
    if (ticks > 0x7FFFFFFFFFFFFFFFull) return FALSE;
    LONGLONG seconds = static_cast<LONGLONG>(ticks / kTicksPerSecond);
    LONGLONG rest = static_cast<LONGLONG>(ticks % kTicksPerSecond);
    // Both terms are whole days; 1601 to 1970 is 134774 of them.
    LONGLONG days = seconds / kSecondsPerDay - kFileTimeUnixOffset / kSecondsPerDay;
    LONGLONG sod = seconds % kSecondsPerDay;
    int y, m, d;
    CivilFromDays(days, y, m, d);
    // The largest accepted tick count falls in the year 30828, so this bound can still be hit.
    if (y > 30827) return FALSE;
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>(WeekdayFromDays(days));
    st->wHour = static_cast<WORD>(sod / 3600);
    st->wMinute = static_cast<WORD>(sod / 60 % 60);
    st->wSecond = static_cast<WORD>(sod % 60);
    st->wMilliseconds = static_cast<WORD>(rest / 10000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    // The month is checked before DaysInMonth is asked about it. wDayOfWeek is ignored, and a
    // second of 60 is refused.
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
        st->wMilliseconds > 999)
        return FALSE;
    LONGLONG days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kFileTimeUnixOffset / kSecondsPerDay;
    LONGLONG seconds = days * kSecondsPerDay + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
    *ft = U64ToFileTime(static_cast<ULONGLONG>(seconds) * kTicksPerSecond +
                        static_cast<ULONGLONG>(st->wMilliseconds) * 10000);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    ULONGLONG ticks = FileTimeToU64(*utc);
    if (ticks > 0x7FFFFFFFFFFFFFFFull) return FALSE;
    long offset = 0;
    if (!LocalOffsetAt(static_cast<LONGLONG>(ticks / kTicksPerSecond) - kFileTimeUnixOffset, offset)) return FALSE;
    LONGLONG shifted = static_cast<LONGLONG>(ticks) + static_cast<LONGLONG>(offset) * kTicksPerSecond;
    // A zone west of UTC can push a time close to 1601 below zero, which FILETIME cannot hold.
    if (shifted < 0) return FALSE;
    *local = U64ToFileTime(static_cast<ULONGLONG>(shifted));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
    ULONGLONG ticks = FileTimeToU64(*local);
    if (ticks > 0x7FFFFFFFFFFFFFFFull) return FALSE;
    LONGLONG seconds = static_cast<LONGLONG>(ticks / kTicksPerSecond) - kFileTimeUnixOffset;
    // The offset is that of the UTC instant the local reading names; one
    // correction step settles it except inside a change of offset.
    long offset = 0;
    // The first lookup treats the local reading as UTC, the second uses the instant that results.
    // With an offset of +2 h, a local 12:00 is looked up at 12:00 UTC, then at 10:00 UTC.
    if (!LocalOffsetAt(seconds, offset) || !LocalOffsetAt(seconds - offset, offset)) return FALSE;
    LONGLONG shifted = static_cast<LONGLONG>(ticks) - static_cast<LONGLONG>(offset) * kTicksPerSecond;
    if (shifted < 0) return FALSE;
    *utc = U64ToFileTime(static_cast<ULONGLONG>(shifted));
    return TRUE;
}

BOOL QueryPerformanceCounter(LONGLONG* counter) {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return FALSE;
    *counter = static_cast<LONGLONG>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return TRUE;
}

// Must match the nanosecond unit of QueryPerformanceCounter, as callers divide counts by it.
BOOL QueryPerformanceFrequency(LONGLONG* frequency) {
    *frequency = 1000000000;
    return TRUE;
}
