// Day-serial dates and spans. A date is the number of days since the zero
// date 1899-12-30 00:00:00 as a double, with a status. Before the zero date
// the serial keeps its whole days negative and its time of day positive
// (-1.25 is 1899-12-29 06:00), so arithmetic and ordering go through a
// linear day count. Valid dates run from 0100-01-01 to 9999-12-31.
// Breaking a date into calendar fields rounds it to the nearest second.
#pragma once

#include <ctime>

#include "platform/cstring.h"
#include "platform/system_time.h"
#include "platform/types.h"

// Day 0 of the serial, 1899-12-30, counted from 1970-01-01: a constant set
// before any code runs, whatever order the statics of the program are
// initialised in.
inline constexpr LONGLONG kOleZeroDateDays = DaysFromCivil(1899, 12, 30);
static_assert(kOleZeroDateDays == -25569);

class COleDateTimeSpan {
public:
    enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };
    // Spans beyond this many days either way are invalid.
    static constexpr double kMaxDays = 3615897.0;

    COleDateTimeSpan() = default;
    COleDateTimeSpan(double days) { SetSpan(days); }
    COleDateTimeSpan(LONG days, int hours, int minutes, int seconds) { SetDateTimeSpan(days, hours, minutes, seconds); }

    void SetDateTimeSpan(LONG days, int hours, int minutes, int seconds);
    void SetSpan(double days);
    void SetStatus(DateTimeSpanStatus status) { m_status = status; }
    DateTimeSpanStatus GetStatus() const { return m_status; }

    double GetTotalDays() const { return m_span; }
    double GetTotalHours() const { return m_span * 24.0; }
    double GetTotalMinutes() const { return m_span * 1440.0; }
    double GetTotalSeconds() const { return m_span * 86400.0; }
    // Whole days (toward zero) and the components of the rest, rounded to
    // the nearest second; negative spans give negative components.
    LONG GetDays() const;
    LONG GetHours() const;
    LONG GetMinutes() const;
    LONG GetSeconds() const;

    operator double() const { return m_span; }

    COleDateTimeSpan operator+(const COleDateTimeSpan& o) const { return Combine(m_span + o.m_span, o); }
    COleDateTimeSpan operator-(const COleDateTimeSpan& o) const { return Combine(m_span - o.m_span, o); }
    COleDateTimeSpan operator-() const { return Combine(-m_span, *this); }
    COleDateTimeSpan operator*(double f) const { return Combine(m_span * f, *this); }
    COleDateTimeSpan operator/(double f) const { return Combine(m_span / f, *this); }
    COleDateTimeSpan& operator+=(const COleDateTimeSpan& o) { return *this = *this + o; }
    COleDateTimeSpan& operator-=(const COleDateTimeSpan& o) { return *this = *this - o; }

    bool operator==(const COleDateTimeSpan& o) const { return m_status == o.m_status && m_span == o.m_span; }
    bool operator<(const COleDateTimeSpan& o) const { return m_span < o.m_span; }
    bool operator>(const COleDateTimeSpan& o) const { return m_span > o.m_span; }
    bool operator<=(const COleDateTimeSpan& o) const { return m_span <= o.m_span; }
    bool operator>=(const COleDateTimeSpan& o) const { return m_span >= o.m_span; }

    double m_span = 0.0;
    DateTimeSpanStatus m_status = valid;

private:
    // A result is valid only when both operands were and it is in range.
    COleDateTimeSpan Combine(double days, const COleDateTimeSpan& other) const;
    LONG RoundedSecondsOfDay() const;
};

class COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };
    static constexpr double kMinDate = -657434.0;         // 0100-01-01
    static constexpr double kMaxDate = 2958465.99998843;  // 9999-12-31 23:59:59

    COleDateTime() = default;  // the zero date, valid
    COleDateTime(DATE date) { SetDate(date); }
    COleDateTime(const SYSTEMTIME& st);
    COleDateTime(int year, int month, int day, int hour, int minute, int second) {
        SetDateTime(year, month, day, hour, minute, second);
    }

    // Each returns 0 on success; a field out of range makes the date invalid.
    int SetDateTime(int year, int month, int day, int hour, int minute, int second);
    int SetDate(int year, int month, int day) { return SetDateTime(year, month, day, 0, 0, 0); }
    int SetTime(int hour, int minute, int second) { return SetDateTime(1899, 12, 30, hour, minute, second); }
    // Takes a serial; out of range or not a number makes the date invalid.
    void SetDate(DATE date);

    static COleDateTime GetCurrentTime();  // local time, whole seconds
    static COleDateTime Null() {
        COleDateTime d;
        d.m_status = null;
        return d;
    }

    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }
    bool IsValid() const { return m_status == valid; }
    operator DATE() const { return m_dt; }

    // Calendar fields (rounded to the nearest second); -1 when not valid.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;  // 1-7, Sunday = 1
    int GetDayOfYear() const;  // 1-366
    // wDayOfWeek 0-6 (Sunday = 0), wMilliseconds 0. False when not valid.
    bool GetAsSystemTime(SYSTEMTIME& st) const;
    bool GetAsTm(std::tm& tm) const;

    // strftime of the date (256-character buffer): empty for a null date,
    // "Invalid DateTime" for an invalid one.
    CString Format(const char* pattern) const;
    // Format's text put at the end of text. strftime's text never holds a
    // NUL (its pattern and the locale's names are C strings).
    void AppendFormat(CString& text, const char* pattern) const;

    // Linear day count (no negative-serial folding) and back.
    static double ToLinear(DATE date);
    static DATE FromLinear(double days);
    // The whole seconds the date is rounded to before it is split into its
    // fields: one count for every second of the calendar.
    static LONGLONG SecondsOf(DATE date);

    COleDateTime operator+(const COleDateTimeSpan& span) const;
    COleDateTime operator-(const COleDateTimeSpan& span) const;
    COleDateTimeSpan operator-(const COleDateTime& other) const;
    COleDateTime& operator+=(const COleDateTimeSpan& span) { return *this = *this + span; }
    COleDateTime& operator-=(const COleDateTimeSpan& span) { return *this = *this - span; }

    bool operator==(const COleDateTime& o) const { return m_status == o.m_status && m_dt == o.m_dt; }
    bool operator<(const COleDateTime& o) const { return ToLinear(m_dt) < ToLinear(o.m_dt); }
    bool operator>(const COleDateTime& o) const { return o < *this; }
    bool operator<=(const COleDateTime& o) const { return !(o < *this); }
    bool operator>=(const COleDateTime& o) const { return !(*this < o); }

    DATE m_dt = 0.0;
    DateTimeStatus m_status = valid;

private:
    struct Fields {
        int year, month, day, hour, minute, second, dayOfWeek, dayOfYear;
    };
    bool Split(Fields& f) const;
    COleDateTime Shifted(double days, const COleDateTimeSpan& span) const;
};
