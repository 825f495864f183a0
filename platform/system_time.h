// Calendar records and clocks: the broken-down time record, the 100-ns file
// time, local and system (UTC) time from the real-time clock, and the
// monotonic performance counter. Day arithmetic is proleptic Gregorian.
#pragma once

#include "platform/types.h"

// A broken-down time. wDayOfWeek is 0-6 with Sunday = 0 as the clock
// functions fill it (CQorDateTime's capture form uses 1-7, Sunday = 1).
struct SYSTEMTIME {
    WORD wYear = 0;
    WORD wMonth = 0;
    WORD wDayOfWeek = 0;
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
};

// 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

inline ULONGLONG FileTimeToU64(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(ULONGLONG v) {
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

// Integer division rounding toward minus infinity (b > 0 or b < 0).
constexpr LONGLONG FloorDiv(LONGLONG a, LONGLONG b) {
    LONGLONG q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a civil date (month 1-12, any day count works
// arithmetically; callers validate), and back. A constant expression, so
// that constants made from it are set before any code runs.
constexpr LONGLONG DaysFromCivil(int year, int month, int day) {
    // Years start in March so that the leap day is the last day of a year.
    const LONGLONG y = static_cast<LONGLONG>(year) - (month <= 2 ? 1 : 0);
    const LONGLONG era = FloorDiv(y, 400);
    const LONGLONG yoe = y - era * 400;                          // 0..399
    const LONGLONG mp = (month + 9) % 12;                        // March = 0
    const LONGLONG doy = (153 * mp + 2) / 5 + day - 1;           // 0..365
    const LONGLONG doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // 0..146096
    return era * 146097 + doe - 719468;
}
void CivilFromDays(LONGLONG days, int& year, int& month, int& day);
// 0-6, Sunday = 0, of a day counted from 1970-01-01.
int WeekdayFromDays(LONGLONG days);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1-12

// Current local time and current UTC time, with milliseconds.
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTime(SYSTEMTIME* st);
void GetSystemTimeAsFileTime(FILETIME* ft);

// Conversions; FALSE when a field is out of range or the result does not fit.
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// UTC file time to local file time with the zone offset in force at that
// instant, and back.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

// Monotonic counter (CLOCK_MONOTONIC) in nanoseconds; its frequency is 1e9.
BOOL QueryPerformanceCounter(LONGLONG* counter);
BOOL QueryPerformanceFrequency(LONGLONG* frequency);
