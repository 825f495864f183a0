/*
 * Works on local dates held as OLE serials, with milliseconds and finer parts in the fraction of
 * the day. Before the OLE zero date a serial's whole part counts backward while its fraction
 * counts forward, so arithmetic goes through ToLinear and returns through FromLinear. The
 * millisecond getters and texts rest on SplitFraction, which rounds once and hands back a whole
 * second and its remainder. The current time comes from one shared clock that pins the performance
 * counter to a local time when built and then adds elapsed counts; Unix nanoseconds take their own
 * path through localtime_r.
 */
#include "core/date_time.h"
#include "core/local_time_cache.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

constexpr double kMsPerDay = 86400000.0;
constexpr double kUnitsPer100usDay = 864000000.0;

// ".%03d" of the milliseconds after a text, without printf for the usual
// 0-999: every time stamp shown goes through here.
void AppendMilliseconds(CString& text, int ms) {
    if (ms < 0 || ms > 999) {
        text += CString::Formatted(".%03d", ms);
        return;
    }
    const char digits[4] = {'.', static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                            static_cast<char>('0' + ms % 10)};
    text.str().append(digits, sizeof digits);
}

}  // namespace

// ---- CQorDateTime ------------------------------------------------------

CQorDateTime::CQorDateTime() : COleDateTime(HiResClock().Now()) {}

CQorDateTime::CQorDateTime(const SYSTEMTIME& st) : COleDateTime(st) {
    if (m_status == valid) SetDate(FromLinear(ToLinear(m_dt) + st.wMilliseconds / kMsPerDay));
}

CQorDateTime::CQorDateTime(const FILETIME& ft) : COleDateTime(Null()) {
    FILETIME local;
    SYSTEMTIME st;
    // The file time is converted to local time first, then split into calendar fields. If either
    // step fails, the object is marked invalid with a serial of 0.
    if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToSystemTime(&local, &st)) {
        m_dt = 0.0;
        m_status = invalid;
        return;
    }
    *this = CQorDateTime(st);
}

CQorDateTime::CQorDateTime(int year, int month, int day) : COleDateTime(year, month, day, 0, 0, 0) {}

LONGLONG CQorDateTime::GetTime100us() const {
    // Adding a half before floor rounds to the nearest unit on both sides of zero. The limit below
    // keeps the cast within 64 bits, and NaN fails the comparison and also gives 0.
    double units = std::floor(ToLinear(m_dt) * kUnitsPer100usDay + 0.5);
    // A serial far outside the calendar (never a valid date) gives 0.
    return std::fabs(units) < 9.0e18 ? static_cast<LONGLONG>(units) : 0;
}

int CQorDateTime::SplitFraction(CQorDateTime& whole, int& fraction, int digits) const {
    static constexpr LONGLONG kParts[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    if (digits < 0) digits = 0;
    if (digits > 6) digits = 6;
    const LONGLONG parts = kParts[digits];
    const double linear = ToLinear(m_dt);
    // Written as a negated comparison so that NaN lands here too. Within the limit, the largest
    // product is 1e7 * 86400 * 1e6 = 8.64e17, which fits a LONGLONG.
    if (!(std::fabs(linear) <= 1.0e7)) {  // not a calendar date at all (or NaN)
        whole = CQorDateTime(COleDateTime(m_dt));
        fraction = 0;
        return 0;
    }
    // Rounding the total before splitting lets a carry reach the seconds: 12.9996 s at three
    // digits becomes 13000 parts, so 13 s and 0 ms. Rounding the fraction alone could yield 1000
    // ms.
    LONGLONG total = static_cast<LONGLONG>(std::floor(linear * 86400.0 * static_cast<double>(parts) + 0.5));
    LONGLONG seconds = FloorDiv(total, parts);
    fraction = static_cast<int>(total - seconds * parts);
    whole = CQorDateTime(FromLinear(static_cast<double>(seconds) / 86400.0));
    return fraction;
}

int CQorDateTime::SplitMilliseconds(CQorDateTime& whole, int& ms) const { return SplitFraction(whole, ms, 3); }

int CQorDateTime::GetMilliseconds() const {
    // The explicit 0.0 matters: the default constructor would read the clock for a value that is
    // overwritten at once.
    CQorDateTime whole(0.0);
    int ms = 0;
    return SplitMilliseconds(whole, ms);
}

void CQorDateTime::GetAsSystemTimeMs(SYSTEMTIME& st) const {
    CQorDateTime whole(0.0);
    int ms = 0;
    SplitMilliseconds(whole, ms);
    if (!whole.GetAsSystemTime(st)) {
        st = SYSTEMTIME{};
        return;
    }
    // The weekday handed out is one higher than GetAsSystemTime delivers.
    st.wDayOfWeek = static_cast<WORD>(st.wDayOfWeek + 1);
    st.wMilliseconds = static_cast<WORD>(ms);
}

CQorDateTime CQorDateTime::operator+(const COleDateTimeSpan& span) const {
    // On raw serials this would go wrong before the zero date: -1.25 is 06:00 on 29 December 1899,
    // linear -0.75. Half a day more is linear -0.25, stored as -1.75, which is 18:00 the same day.
    return CQorDateTime(FromLinear(ToLinear(m_dt) + span.m_span));
}

CQorDateTime CQorDateTime::operator-(const COleDateTimeSpan& span) const {
    return CQorDateTime(FromLinear(ToLinear(m_dt) - span.m_span));
}

COleDateTimeSpan CQorDateTime::operator-(const CQorDateTime& other) const {
    return COleDateTimeSpan(ToLinear(m_dt) - ToLinear(other.m_dt));
}

CString CQorDateTime::FormatDate() const {
    CQorDateTime whole(0.0);
    int ms = 0;
    // Splitting first rounds to the millisecond, so a moment 0.4 ms before midnight shows the next
    // day's date, as FormatDateTimeMs does.
    SplitMilliseconds(whole, ms);
    return whole.Format("%x");
}

CString CQorDateTime::FormatDateTime() const { return Format("%c"); }
CString CQorDateTime::FormatTime() const { return Format("%X"); }
CString CQorDateTime::FormatMinSec() const { return Format("%M:%S"); }

CString CQorDateTime::FormatMs(const char* pattern) const {
    CString text;
    AppendFormatMs(text, pattern);
    return text;
}

void CQorDateTime::AppendFormatMs(CString& text, const char* pattern) const {
    CQorDateTime whole(0.0);
    int ms = 0;
    SplitMilliseconds(whole, ms);
    // Both pieces must come from the same split, or a carried second would be missing from the
    // text.
    whole.AppendFormat(text, pattern);
    AppendMilliseconds(text, ms);
}

CString CQorDateTime::FormatMinSecMs() const { return FormatMs("%M:%S"); }
CString CQorDateTime::FormatDateTimeMs() const { return FormatMs("%c"); }
CString CQorDateTime::FormatTimeMs() const { return FormatMs("%X"); }

namespace {

// The local date (days since the OLE zero date) and second of the day of a
// second since 1970-01-01 UTC; false when it has none.
bool LocalSecondOfUnix(LONGLONG seconds, double& days, double& secondOfDay) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return false;
    days = static_cast<double>(DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) - kOleZeroDateDays);
    // A leap second, reported as 60, is held at 59 so that the second of the day stays below
    // 86400.
    secondOfDay = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + std::min(tm.tm_sec, 59);
    return true;
}

CQorDateTime LocalTimeOfSecond(double days, double secondOfDay, LONGLONG fraction) {
    const double linear = days + (secondOfDay + static_cast<double>(fraction) / 1e9) / 86400.0;
    return CQorDateTime(COleDateTime::FromLinear(linear));
}

}  // namespace

CQorDateTime LocalTimeOfUnixNs(LONGLONG ns) {
    // Rounding down keeps the remainder non-negative before 1970: -1 ns is second -1 plus
    // 999999999 ns.
    const LONGLONG seconds = FloorDiv(ns, 1000000000LL);
    double days = 0, secondOfDay = 0;
    if (!LocalSecondOfUnix(seconds, days, secondOfDay)) return CQorDateTime::Null();
    return LocalTimeOfSecond(days, secondOfDay, ns - seconds * 1000000000LL);
}

CQorDateTime LocalTimeOfUnixNsCache::operator()(LONGLONG ns) {
    const LONGLONG seconds = FloorDiv(ns, 1000000000LL);
    // Times within one second share a single localtime_r call, and a failed conversion is
    // remembered as well. The call changes the object without a lock, so threads need a cache
    // each.
    if (!m_known || seconds != m_second) {
        m_valid = LocalSecondOfUnix(seconds, m_days, m_secondOfDay);
        m_second = seconds;
        m_known = true;
    }
    if (!m_valid) return CQorDateTime::Null();
    return LocalTimeOfSecond(m_days, m_secondOfDay, ns - seconds * 1000000000LL);
}

// ---- spans -------------------------------------------------------------

COleDateTimeSpan MakeTimeSpan(LONG days, int hours, int minutes, int seconds, int milliseconds) {
    return COleDateTimeSpan(days, hours, minutes, seconds) + COleDateTimeSpan(milliseconds / kMsPerDay);
}

COleDateTimeSpan MakeTimeSpanMs(int milliseconds) { return COleDateTimeSpan(milliseconds / kMsPerDay); }

COleDateTimeSpan MakeTimeSpanUnits(double value, int unit) {
    // Units 0 to 4 are milliseconds, seconds, minutes, hours and days; another unit gives an empty
    // span.
    switch (unit) {
    case 0: return COleDateTimeSpan(value / kMsPerDay);
    case 1: return COleDateTimeSpan(value / 86400.0);
    case 2: return COleDateTimeSpan(value / 1440.0);
    case 3: return COleDateTimeSpan(value / 24.0);
    case 4: return COleDateTimeSpan(value);
    default: return COleDateTimeSpan(0.0);
    }
}

COleDateTimeSpan ParseTimeSpan(const CString& text) {
    double seconds = 0.0;
    int start = 0;
    const int length = text.GetLength();
    while (start <= length) {
        int colon = text.Find(':', start);
        int end = colon < 0 ? length : colon;
        // Each further part multiplies what came before by 60, so "90" is 90 s, "1:30" is also 90
        // s and "1:02:03" is 3723 s.
        seconds = seconds * 60.0 + Atol32(text.Mid(start, end - start).c_str());
        if (colon < 0) break;
        start = colon + 1;
    }
    return COleDateTimeSpan(seconds / 86400.0);
}

// ---- CQorHiResClock ----------------------------------------------------

CQorHiResClock::CQorHiResClock() {
    LONGLONG frequency = 0;
    // A frequency of 0 marks the counter as unusable; the other methods test for it and fall back
    // to the system time or to no elapsed time.
    if (!QueryPerformanceFrequency(&frequency) || frequency <= 0) {
        m_frequency = 0;
        m_baseTime = GetLocalTimeMs();
        return;
    }
    m_frequency = frequency;
    // Wait for the local time to advance between two readings; the counter
    // read between them is then pinned to the start of that millisecond.
    // A clock that never advances (it should within 1 ms) stops the wait
    // after a bounded number of tries.
    CQorDateTime t1(0.0), t2(0.0);
    // The dates above get 0.0 because a default-constructed one calls HiResClock, which would
    // re-enter the static being built here.
    LONGLONG c1 = 0, c2 = 0;
    for (int tries = 0; tries < 1000000; ++tries) {
        t1 = GetLocalTimeMs();
        QueryPerformanceCounter(&c1);
        t2 = GetLocalTimeMs();
        QueryPerformanceCounter(&c2);
        if (t2.m_dt != t1.m_dt) break;
    }
    // The second time was read between the two counts, so their midpoint is off by at most half
    // the gap. If the tries ran out, the last readings serve.
    m_baseCounter = c1 + (c2 - c1) / 2;
    m_baseTime = t2;
}

CQorDateTime CQorHiResClock::GetLocalTimeMs() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return CQorDateTime(st);
}

LONGLONG CQorHiResClock::GetElapsedMs(LONGLONG counter) const {
    if (m_frequency <= 0) return 0;
    LONGLONG delta;
    // With a whole number of ticks per millisecond, plain division is exact enough: at 10 MHz,
    // 25000 ticks / 10000 = 2 ms. Other frequencies, or an overflowing difference, take the
    // 128-bit route, where multiplying by 1000 cannot overflow, and the result is clamped.
    if (m_frequency % 1000 == 0 && !__builtin_sub_overflow(counter, m_baseCounter, &delta))
        return delta / (m_frequency / 1000);
    __int128 ms = (static_cast<__int128>(counter) - m_baseCounter) * 1000 / m_frequency;
    if (ms > INT64_MAX) return INT64_MAX;
    if (ms < INT64_MIN) return INT64_MIN;
    return static_cast<LONGLONG>(ms);
}

COleDateTimeSpan CQorHiResClock::GetElapsed(LONGLONG counter) const {
    return COleDateTimeSpan(static_cast<double>(GetElapsedMs(counter)) / kMsPerDay);
}

CQorDateTime CQorHiResClock::TimeFromCounter(LONGLONG counter) const {
    // Without a counter the argument means nothing, so the present time is returned.
    if (m_frequency <= 0) return GetLocalTimeMs();
    return m_baseTime + GetElapsed(counter);
}

CQorDateTime CQorHiResClock::Now() const {
    if (m_frequency <= 0) return GetLocalTimeMs();
    LONGLONG counter = 0;
    QueryPerformanceCounter(&counter);
    // The result advances from the base time by the counter alone, in whole milliseconds, without
    // consulting the system clock again.
    return TimeFromCounter(counter);
}

CQorHiResClock& HiResClock() {
    // Built on first use, never by a static of this file: a static's order
    // against those of other files is the linker's to choose.
    static CQorHiResClock clock;
    return clock;
}

CQorDateTime GetHiResTime() { return HiResClock().Now(); }
