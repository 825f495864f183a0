/*
 * Converts between the numbers of a frame and calendar dates, by way of day counts and packed
 * decimal digits. The builders that start from a day of the year or a reference day work out year,
 * month and day, then hand the fields to BuildLineDate; it alone writes the result, so refused
 * input leaves the caller's date untouched. The simulated clock is more lenient: it ignores an
 * override out of range and fits the day to the month.
 */
#include "engine/protocol/line_time.h"

namespace {

bool InRange(int v, int low, int high) { return v >= low && v <= high; }

}  // namespace

SYSTEMTIME RtuClockAt(const SYSTEMTIME& clock, const RtuClockOverrides& overrides) {
    SYSTEMTIME out = clock;
    auto put = [](WORD& field, SHORT value, int low, int high) {
        if (value != -1 && InRange(value, low, high)) field = static_cast<WORD>(value);
    };
    put(out.wYear, overrides[0], 100, 9999);
    put(out.wMonth, overrides[1], 1, 12);
    put(out.wDay, overrides[2], 1, 31);
    put(out.wHour, overrides[3], 0, 23);
    put(out.wMinute, overrides[4], 0, 59);
    put(out.wSecond, overrides[5], 0, 59);
    put(out.wMilliseconds, overrides[6], 0, 999);
    // Has to follow the year and month overrides: a clock at 31 January with the month set to 2
    // gives 28 February in 2023 and 29 in 2024.
    const int last = DaysInMonth(out.wYear, out.wMonth);
    if (last > 0 && out.wDay > last) out.wDay = static_cast<WORD>(last);
    if (out.wDay < 1) out.wDay = 1;
    out.wDayOfWeek = static_cast<WORD>(WeekdayFromDays(DaysFromCivil(out.wYear, out.wMonth, out.wDay)));
    return out;
}

SYSTEMTIME RtuClockNow(const RtuClockOverrides& overrides) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return RtuClockAt(now, overrides);
}

bool IsPossibleLineDate(const LineDateFields& f) {
    // The month is tested before the day, so DaysInMonth is asked only about a month from 1 to 12.
    return InRange(f.year, 100, 9999) && InRange(f.month, 1, 12) && InRange(f.day, 1, DaysInMonth(f.year, f.month)) &&
           InRange(f.hour, 0, 23) && InRange(f.minute, 0, 59) && InRange(f.second, 0, 59) &&
           InRange(f.millisecond, 0, 999);
}

bool BuildLineDate(const LineDateFields& f, CQorDateTime& out) {
    if (!IsPossibleLineDate(f)) return false;
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(f.year);
    st.wMonth = static_cast<WORD>(f.month);
    st.wDay = static_cast<WORD>(f.day);
    st.wHour = static_cast<WORD>(f.hour);
    st.wMinute = static_cast<WORD>(f.minute);
    st.wSecond = static_cast<WORD>(f.second);
    st.wMilliseconds = static_cast<WORD>(f.millisecond);
    const CQorDateTime built(st);
    if (!built.IsValid()) return false;
    out = built;
    return true;
}

bool BuildLineDateFromDayOfYear(int year, int dayOfYear, int hour, int minute, int second, int millisecond,
                                CQorDateTime& out) {
    if (!InRange(year, 100, 9999) || !InRange(dayOfYear, 1, IsLeapYear(year) ? 366 : 365)) return false;
    LineDateFields f;
    f.year = year;
    // Day 1 adds nothing to 1 January. Day 60 adds 59, which is 29 February in 2024 but 1 March in
    // 2023.
    CivilFromDays(DaysFromCivil(year, 1, 1) + dayOfYear - 1, f.year, f.month, f.day);
    f.hour = hour;
    f.minute = minute;
    f.second = second;
    f.millisecond = millisecond;
    return BuildLineDate(f, out);
}

bool BuildLineDateFromDays(int refYear, int refMonth, int refDay, LONGLONG days, LONGLONG msOfDay, CQorDateTime& out) {
    if (msOfDay < 0 || msOfDay >= 86400000LL) return false;
    const LONGLONG first = DaysFromCivil(100, 1, 1);
    const LONGLONG last = DaysFromCivil(9999, 12, 31);
    const LONGLONG ref = DaysFromCivil(refYear, refMonth, refDay);
    // The limits are taken relative to the reference day, so a huge count is refused before it can
    // overflow the sum below.
    if (days < first - ref || days > last - ref) return false;
    LineDateFields f;
    CivilFromDays(ref + days, f.year, f.month, f.day);
    const LONGLONG seconds = msOfDay / 1000;
    // 3,723,004 ms is 3723 whole seconds, hence 1:02:03 and 4 ms.
    f.hour = static_cast<int>(seconds / 3600);
    f.minute = static_cast<int>(seconds / 60 % 60);
    f.second = static_cast<int>(seconds % 60);
    f.millisecond = static_cast<int>(msOfDay % 1000);
    return BuildLineDate(f, out);
}

LONGLONG LineDaysSince(const SYSTEMTIME& clock, int refYear, int refMonth, int refDay) {
    return DaysFromCivil(clock.wYear, clock.wMonth, clock.wDay) - DaysFromCivil(refYear, refMonth, refDay);
}

int BcdToInt(ULONGLONG bcd, int digits) {
    int value = 0;
    for (int i = digits - 1; i >= 0; --i) {
        const int digit = static_cast<int>((bcd >> (4 * i)) & 0xF);
        // 0x1234 gives 1234, while 0x12A4 is refused at the A.
        if (digit > 9) return -1;
        value = value * 10 + digit;
    }
    return value;
}

ULONGLONG IntToBcd(ULONGLONG value, int digits) {
    ULONGLONG out = 0;
    for (int i = 0; i < digits; ++i) {
        // Digits past the count are dropped: 12345 in 4 digits gives 0x2345.
        out |= (value % 10) << (4 * i);
        value /= 10;
    }
    return out;
}
