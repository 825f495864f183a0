// CQorDateTime: the system's point in time, a day serial with status plus
// millisecond-exact splitting and the fixed text forms. CQorHiResClock: the
// millisecond clock that stamps messages, calibrated once against the local
// time and advanced by the monotonic counter.
#pragma once

#include "platform/cstring.h"
#include "platform/ole_date_time.h"
#include "platform/system_time.h"
#include "platform/types.h"

class CQorDateTime : public COleDateTime {
public:
    // The current time from the high-resolution clock.
    CQorDateTime();
    CQorDateTime(DATE date) : COleDateTime(date) {}
    CQorDateTime(const COleDateTime& date) : COleDateTime(date) {}
    // Date and time of the record plus its milliseconds; invalid when a
    // field is out of range.
    CQorDateTime(const SYSTEMTIME& st);
    // A UTC file time shown as local time, with its milliseconds.
    CQorDateTime(const FILETIME& ft);
    // That day at 00:00:00.
    CQorDateTime(int year, int month, int day);

    static CQorDateTime Null() { return CQorDateTime(COleDateTime::Null()); }

    // Rounded count of 100-microsecond units since the zero date.
    LONGLONG GetTime100us() const;
    // Splits into the whole second (always valid) and the milliseconds of
    // the value rounded to the nearest millisecond; returns ms.
    int SplitMilliseconds(CQorDateTime& whole, int& ms) const;
    // As SplitMilliseconds with 10^digits parts of a second (digits 0-6).
    int SplitFraction(CQorDateTime& whole, int& fraction, int digits) const;
    int GetMilliseconds() const;
    // Fields of the whole second, day of week 1-7 (Sunday = 1), and the ms.
    void GetAsSystemTimeMs(SYSTEMTIME& st) const;

    CQorDateTime operator+(const COleDateTimeSpan& span) const;
    CQorDateTime operator-(const COleDateTimeSpan& span) const;
    COleDateTimeSpan operator-(const CQorDateTime& other) const;

    // Text forms (strftime in the current locale).
    CString FormatDate() const;                   // "%x" of the whole second
    CString FormatDateTime() const;               // "%c"
    CString FormatTime() const;                   // "%X"
    CString FormatMinSec() const;                 // "MM:SS"
    CString FormatMinSecMs() const;               // "MM:SS.mmm"
    CString FormatDateTimeMs() const;             // "%c" + ".mmm"
    CString FormatTimeMs() const;                 // "%X" + ".mmm"
    CString FormatMs(const char* pattern) const;  // pattern + ".mmm"
    // FormatMs's text put at the end of text.
    void AppendFormatMs(CString& text, const char* pattern) const;
};

// The local time of an instant given as nanoseconds since 1970-01-01 UTC,
// with its fraction of a second (as far as a day serial holds it, about a
// microsecond).
CQorDateTime LocalTimeOfUnixNs(LONGLONG ns);

// Spans.
COleDateTimeSpan MakeTimeSpan(LONG days, int hours, int minutes, int seconds, int milliseconds);
COleDateTimeSpan MakeTimeSpanMs(int milliseconds);
// unit 0 ms, 1 s, 2 min, 3 h, 4 days; any other unit gives a zero span.
COleDateTimeSpan MakeTimeSpanUnits(double value, int unit);
// "h:m:s", "m:s" or "s" (any number of ':'-separated parts) as seconds.
COleDateTimeSpan ParseTimeSpan(const CString& text);

class CQorHiResClock {
public:
    // Calibrates against the local time: the base is the first moment the
    // local time is seen to advance.
    CQorHiResClock();
    // A clock with a given calibration (frequency <= 0: no counter, every
    // reading is the local time).
    CQorHiResClock(LONGLONG frequency, const CQorDateTime& baseTime, LONGLONG baseCounter)
        : m_frequency(frequency), m_baseTime(baseTime), m_baseCounter(baseCounter) {}

    // Local time with its milliseconds.
    static CQorDateTime GetLocalTimeMs();
    // Whole milliseconds from the base counter to the counter reading, in
    // 64 bits (no wrap after 24.8 days).
    LONGLONG GetElapsedMs(LONGLONG counter) const;
    COleDateTimeSpan GetElapsed(LONGLONG counter) const;
    CQorDateTime Now() const;
    CQorDateTime TimeFromCounter(LONGLONG counter) const;

    LONGLONG GetFrequency() const { return m_frequency; }
    const CQorDateTime& GetBaseTime() const { return m_baseTime; }
    LONGLONG GetBaseCounter() const { return m_baseCounter; }

private:
    LONGLONG m_frequency = 0;
    CQorDateTime m_baseTime{0.0};
    LONGLONG m_baseCounter = 0;
};

// The process clock, built and calibrated on first use; a program calls it
// once as it starts so that the first stamped frame does not wait for the
// calibration.
CQorHiResClock& HiResClock();

// g_hiResClock names the process clock; it is a constant handle (no
// initialisation order to get wrong) that forwards to HiResClock().
struct CQorHiResClockHandle {
    CQorHiResClock& Get() const { return HiResClock(); }
    CQorHiResClock* operator->() const { return &HiResClock(); }
    CQorDateTime Now() const { return HiResClock().Now(); }
    CQorDateTime TimeFromCounter(LONGLONG counter) const { return HiResClock().TimeFromCounter(counter); }
    COleDateTimeSpan GetElapsed(LONGLONG counter) const { return HiResClock().GetElapsed(counter); }
    static CQorDateTime GetLocalTimeMs() { return CQorHiResClock::GetLocalTimeMs(); }
};
inline constexpr CQorHiResClockHandle g_hiResClock{};

CQorDateTime GetHiResTime();
