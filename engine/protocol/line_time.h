// Times on the line: the clock a simulated RTU sends (the local clock with
// the document's "rtu_year" ... "rtu_msec" overrides put in) and the dates
// built from the fields a frame carries, refused when a field is impossible
// so that a bad frame never becomes a wrong date.
#pragma once

#include <array>

#include "core/date_time.h"
#include "platform/system_time.h"
#include "platform/types.h"

// The simulated RTU clock's overrides, in the order of ProtocolData's
// RtuClockField: year, month, day, hour, minute, second, millisecond; -1
// keeps the clock's own field.
using RtuClockOverrides = std::array<SHORT, 7>;

// The local clock now, each field the overrides name put in. A day the
// month does not have becomes the month's last day; a field out of its range
// keeps the clock's own. The day of the week follows the date.
SYSTEMTIME RtuClockNow(const RtuClockOverrides& overrides);
// The same from a given clock reading (what RtuClockNow reads the local
// clock for).
SYSTEMTIME RtuClockAt(const SYSTEMTIME& clock, const RtuClockOverrides& overrides);

// The fields of a date and time read from the line.
struct LineDateFields {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// True when every field lies in its range: year 100-9999, month 1-12, day
// 1 to the month's length, hour 0-23, minute 0-59, second 0-59, millisecond
// 0-999.
bool IsPossibleLineDate(const LineDateFields& fields);
// The date and time of the fields; false, leaving out as it is, when any
// field is impossible.
bool BuildLineDate(const LineDateFields& fields, CQorDateTime& out);
// Day `dayOfYear` (1 = 1 January, up to 365 or 366) of the year at the time
// of day; false when the day or a time field is impossible.
bool BuildLineDateFromDayOfYear(int year, int dayOfYear, int hour, int minute, int second, int millisecond,
                                CQorDateTime& out);
// A reference day plus whole days and the milliseconds of that day (0 to
// 86,399,999); false when the milliseconds are not within one day, or the
// result lies beyond the dates a time stamp holds (year 9999).
bool BuildLineDateFromDays(int refYear, int refMonth, int refDay, LONGLONG days, LONGLONG msOfDay, CQorDateTime& out);

// Whole days from the reference day to the clock reading's date, and the
// milliseconds of its day: the two halves of a day-count time tag.
LONGLONG LineDaysSince(const SYSTEMTIME& clock, int refYear, int refMonth, int refDay);
inline LONGLONG LineMsOfDay(const SYSTEMTIME& clock) {
    return ((clock.wHour * 60LL + clock.wMinute) * 60LL + clock.wSecond) * 1000LL + clock.wMilliseconds;
}

// Binary-coded decimal. BcdToInt: the value of `digits` 4-bit digits, -1 when
// a digit is above 9. IntToBcd: the low `digits` decimal digits of a value
// that is not negative.
int BcdToInt(ULONGLONG bcd, int digits);
ULONGLONG IntToBcd(ULONGLONG value, int digits);
