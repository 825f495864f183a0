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
inline LONGLONG FloorDiv(LONGLONG a, LONGLONG b) {
    LONGLONG q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a civil date (month 1-12, any day count works
// arithmetically; callers validate), and back.
LONGLONG DaysFromCivil(int year, int month, int day);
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
