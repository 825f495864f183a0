/*
 * Turns day serials into calendar fields and text and back, and does arithmetic on dates and
 * spans. A setter stores the serial with a status; the field readers go through Split, which
 * rounds to a whole second with SecondsOf and then works out the calendar. Sums and differences
 * convert with ToLinear, work on the plain day count and fold the result back with FromLinear.
 * AppendFormat adds a small per-thread cache keyed by the same rounded second, so both paths must
 * go on sharing SecondsOf.
 */
#include "platform/ole_date_time.h"

#include <array>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr double kSecondsPerDay = 86400.0;

bool InDateRange(double date) {
    return !std::isnan(date) && date >= COleDateTime::kMinDate && date <= COleDateTime::kMaxDate;
}

}  // namespace

// ---- COleDateTimeSpan --------------------------------------------------

void COleDateTimeSpan::SetSpan(double days) {
    m_span = days;
    m_status = (!std::isnan(days) && std::fabs(days) <= kMaxDays) ? valid : invalid;
}

void COleDateTimeSpan::SetDateTimeSpan(LONG days, int hours, int minutes, int seconds) {
    // The double factors keep large hour counts from overflowing int. Parts are not range-checked:
    // 1 day and 36 hours give 1 + 129600 / 86400 = 2.5 days.
    SetSpan(days + (static_cast<double>(hours) * 3600.0 + minutes * 60.0 + seconds) / kSecondsPerDay);
}

// The constructor judges the range of days; the operands' status is applied afterwards, so an
// in-range sum with a null or invalid operand still ends up invalid, never null.
COleDateTimeSpan COleDateTimeSpan::Combine(double days, const COleDateTimeSpan& other) const {
    COleDateTimeSpan r(days);
    if (m_status != valid || other.m_status != valid) r.m_status = invalid;
    return r;
}

LONG COleDateTimeSpan::GetDays() const { return static_cast<LONG>(std::trunc(m_span)); }

LONG COleDateTimeSpan::RoundedSecondsOfDay() const {
    double rest = m_span - std::trunc(m_span);
    return static_cast<LONG>(std::lround(rest * kSecondsPerDay));
}

// Integer division truncates toward zero, so the three parts share the sign of the rest: -5430
// seconds give -1 hour, -30 minutes and -30 seconds.
LONG COleDateTimeSpan::GetHours() const { return RoundedSecondsOfDay() / 3600; }
LONG COleDateTimeSpan::GetMinutes() const { return RoundedSecondsOfDay() / 60 % 60; }
LONG COleDateTimeSpan::GetSeconds() const { return RoundedSecondsOfDay() % 60; }

// ---- COleDateTime ------------------------------------------------------

COleDateTime::COleDateTime(const SYSTEMTIME& st) {
    SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

void COleDateTime::SetDate(DATE date) {
    m_dt = date;
    m_status = InDateRange(date) ? valid : invalid;
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        m_dt = 0.0;
        m_status = invalid;
        return 1;
    }
    // Both parts form a linear count that is folded last: 1899-12-29 06:00 gives -1 + 0.25 =
    // -0.75, which FromLinear stores as -1.25.
    double days = static_cast<double>(DaysFromCivil(year, month, day) - kOleZeroDateDays);
    double time = (hour * 3600.0 + minute * 60.0 + second) / kSecondsPerDay;
    m_dt = FromLinear(days + time);
    m_status = valid;
    return 0;
}

COleDateTime COleDateTime::GetCurrentTime() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return COleDateTime(st);
}

// Mirrors the time of day around the whole day: -1.25 has whole -1 and rest -0.25, giving -1 +
// 0.25 = -0.75. Serials between -1 and 0 come out positive, so -0.25 and 0.25 mean the same
// moment.
double COleDateTime::ToLinear(DATE date) {
    if (date >= 0.0) return date;
    double whole = std::trunc(date);
    return whole - (date - whole);
}

DATE COleDateTime::FromLinear(double days) {
    if (days >= 0.0) return days;
    // floor, not trunc, makes the fraction count forward from the start of the day: -0.75 gives
    // whole -1 and fraction 0.25, hence -1.25.
    double whole = std::floor(days);
    double fraction = days - whole;
    return fraction == 0.0 ? whole : whole - fraction;
}

LONGLONG COleDateTime::SecondsOf(DATE date) {
    return static_cast<LONGLONG>(std::floor(ToLinear(date) * kSecondsPerDay + 0.5));
}

bool COleDateTime::Split(Fields& f) const {
    if (m_status != valid || !InDateRange(m_dt)) return false;
    const LONGLONG total = SecondsOf(m_dt);
    // The quotient must be rounded down, so that the seconds of the day stay within 0 to 86399
    // before the zero date as well: -64800 gives day -1 and 21600 seconds, which is 06:00.
    LONGLONG days = FloorDiv(total, 86400);
    LONGLONG sod = total - days * 86400;
    LONGLONG epochDays = days + kOleZeroDateDays;
    CivilFromDays(epochDays, f.year, f.month, f.day);
    if (f.year > 9999) return false;  // rounded past the last second
    f.hour = static_cast<int>(sod / 3600);
    f.minute = static_cast<int>(sod / 60 % 60);
    f.second = static_cast<int>(sod % 60);
    f.dayOfWeek = WeekdayFromDays(epochDays) + 1;
    f.dayOfYear = static_cast<int>(epochDays - DaysFromCivil(f.year, 1, 1)) + 1;
    return true;
}

// clang-format off
int COleDateTime::GetYear() const { Fields f; return Split(f) ? f.year : -1; }
int COleDateTime::GetMonth() const { Fields f; return Split(f) ? f.month : -1; }
int COleDateTime::GetDay() const { Fields f; return Split(f) ? f.day : -1; }
int COleDateTime::GetHour() const { Fields f; return Split(f) ? f.hour : -1; }
int COleDateTime::GetMinute() const { Fields f; return Split(f) ? f.minute : -1; }
int COleDateTime::GetSecond() const { Fields f; return Split(f) ? f.second : -1; }
int COleDateTime::GetDayOfWeek() const { Fields f; return Split(f) ? f.dayOfWeek : -1; }
int COleDateTime::GetDayOfYear() const { Fields f; return Split(f) ? f.dayOfYear : -1; }
// clang-format on

bool COleDateTime::GetAsSystemTime(SYSTEMTIME& st) const {
    Fields f;
    // On failure st is left untouched.
    if (!Split(f)) return false;
    st.wYear = static_cast<WORD>(f.year);
    st.wMonth = static_cast<WORD>(f.month);
    st.wDayOfWeek = static_cast<WORD>(f.dayOfWeek - 1);
    st.wDay = static_cast<WORD>(f.day);
    st.wHour = static_cast<WORD>(f.hour);
    st.wMinute = static_cast<WORD>(f.minute);
    st.wSecond = static_cast<WORD>(f.second);
    st.wMilliseconds = 0;
    return true;
}

bool COleDateTime::GetAsTm(std::tm& tm) const {
    Fields f;
    if (!Split(f)) return false;
    tm = std::tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_wday = f.dayOfWeek - 1;
    tm.tm_yday = f.dayOfYear - 1;
    tm.tm_isdst = -1;
    return true;
}

namespace {

// The last texts strftime gave on this thread, by pattern, second and
// locale: a capture's messages stamp the same second over and over, and
// strftime costs far more than the look-up. A pattern with "%s" (which reads
// the time zone) is never kept. The second is the count of seconds Split
// rounds a date to, so that a date is found without being split.
class StrftimeCache {
public:
    // The returned pointer refers into the cache and holds good until a later Keep reuses that
    // entry, so the caller copies the text at once.
    const CString* Find(const char* pattern, LONGLONG second, const char* locale) const {
        for (const Entry& e : m_entries)
            if (e.used && e.second == second && e.pattern == pattern && e.locale == locale) return &e.text;
        return nullptr;
    }
    void Keep(const char* pattern, LONGLONG second, const char* locale, std::string_view text) {
        Entry& e = m_entries[m_next];
        m_next = (m_next + 1) % m_entries.size();
        e.used = true;
        e.second = second;
        e.pattern = pattern;
        e.locale = locale;
        e.text.str().assign(text);
    }
    static bool Cacheable(const char* pattern) {
        // Stepping over "%%" stops "%%s", a literal percent and an s, from being read as "%s". The
        // test for 0 matters because strchr also finds the terminating NUL, which a lone '%' at
        // the end would hit.
        for (const char* p = std::strchr(pattern, '%'); p != nullptr; p = std::strchr(p + 1, '%')) {
            const char c = p[1];
            if (c == '%') {
                ++p;
            } else if (c != 0 && std::strchr("sEO+", c) != nullptr) {
                return false;
            }
        }
        return true;
    }

private:
    struct Entry {
        bool used = false;
        LONGLONG second = 0;
        std::string pattern;
        std::string locale;
        CString text;
    };
    std::array<Entry, 4> m_entries;
    size_t m_next = 0;
};

}  // namespace

CString COleDateTime::Format(const char* pattern) const {
    CString text;
    AppendFormat(text, pattern);
    return text;
}

void COleDateTime::AppendFormat(CString& text, const char* pattern) const {
    if (m_status == null) return;
    if (!pattern) pattern = "";
    thread_local StrftimeCache cache;
    const char* locale = std::setlocale(LC_TIME, nullptr);
    // Only a pattern that could be kept is found among the kept ones.
    const bool keepable = m_status == valid && locale != nullptr && InDateRange(m_dt);
    // The range test above comes first because converting NaN or a huge double to LONGLONG is
    // undefined; m_dt and m_status are public and can be set without SetDate.
    const LONGLONG second = keepable ? SecondsOf(m_dt) : 0;
    if (keepable)
        if (const CString* kept = cache.Find(pattern, second, locale)) {
            text += *kept;
            return;
        }
    std::tm tm;
    if (!GetAsTm(tm)) {
        text += "Invalid DateTime";
        return;
    }
    char buf[256];
    // strftime returns 0 when the text does not fit and leaves buf unspecified, so the text is
    // taken by count and nothing is appended then.
    const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    const std::string_view made(buf, n);
    if (keepable && StrftimeCache::Cacheable(pattern)) cache.Keep(pattern, second, locale, made);
    text.str() += made;
}

COleDateTime COleDateTime::Shifted(double days, const COleDateTimeSpan& span) const {
    // For -1.25 plus half a day, -0.75 + 0.5 = -0.25 is folded to -1.75, which is 1899-12-29
    // 18:00. The constructor marks a result out of range invalid.
    COleDateTime r(FromLinear(ToLinear(m_dt) + days));
    if (m_status != valid || span.m_status != COleDateTimeSpan::valid) r.m_status = invalid;
    return r;
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const { return Shifted(span.m_span, span); }
COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const { return Shifted(-span.m_span, span); }

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
    // 0.25 minus -1.25 is 0.25 - (-0.75) = 1 day; subtracting the raw serials would give 1.5.
    COleDateTimeSpan r(ToLinear(m_dt) - ToLinear(other.m_dt));
    if (m_status != valid || other.m_status != valid) r.m_status = COleDateTimeSpan::invalid;
    return r;
}
