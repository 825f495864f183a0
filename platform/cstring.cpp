/*
 * Implements the string class over a std::string, with formatting, slicing, searching and editing,
 * and adds number conversions that do not follow the user's locale. All formatting ends in
 * AppendFormatV, which tries a fast formatter on a stack buffer first and falls back to vsnprintf.
 * Positions and lengths are int, with -1 for "not found". Slicing clamps its arguments, and null
 * texts count as empty in most calls, so callers rarely need checks of their own.
 */
#include "platform/cstring.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <strings.h>

namespace {
// The cast matters: isspace is undefined for negative values, which bytes above 0x7f are where
// char is signed.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

void CString::FormatV(const char* fmt, va_list args) {
    m_s.clear();
    AppendFormatV(fmt, args);
}

namespace {

// printf for the conversions the program's texts are made of (d i u x X o c
// s %, the flags '-' and '0', a width, a precision of %s, the lengths hh h l
// ll z), written without the C library's stream machinery, which costs most
// of the time of a short text. Writes into out (size bytes) and gives the
// length; -1 for anything else (another conversion or flag, a precision of
// a number, a null %s, a text longer than out), which the caller then hands
// to vsnprintf with the same arguments, so the text is the same either way.
int QuickFormat(char* out, size_t size, const char* fmt, va_list args) {
    // n never exceeds size, so size - n in the two helpers cannot wrap. Both refuse a piece that
    // does not fit before writing any of it.
    size_t n = 0;
    auto put = [&](const char* text, size_t length) {
        if (length > size - n) return false;
        std::memcpy(out + n, text, length);
        n += length;
        return true;
    };
    auto pad = [&](char c, size_t count) {
        if (count > size - n) return false;
        std::memset(out + n, c, count);
        n += count;
        return true;
    };
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            // Plain text is copied in one run up to the next "%" or the end.
            const char* next = std::strchr(p, '%');
            const size_t length = next ? static_cast<size_t>(next - p) : std::strlen(p);
            if (!put(p, length)) return -1;
            p += length;
            continue;
        }
        ++p;
        if (*p == '%') {
            if (!put("%", 1)) return -1;
            ++p;
            continue;
        }
        bool left = false, zero = false;
        for (;; ++p) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                zero = true;
            else
                break;
        }
        long width = 0;
        if (*p == '*') {
            const int w = va_arg(args, int);
            // A negative "*" width means left-justified with its absolute value: -8 acts like
            // "%-8". It is widened to long before the sign changes, so INT_MIN does not overflow
            // where long has 64 bits.
            if (w < 0) left = true;
            width = w < 0 ? -static_cast<long>(w) : w;
            ++p;
        } else {
            // The cap stops a long digit string from overflowing. A width that large cannot fit
            // the caller's buffer, so the call ends with -1 and vsnprintf sees the real width.
            for (; *p >= '0' && *p <= '9'; ++p) width = std::min(width * 10 + (*p - '0'), 1L << 20);
        }
        long precision = -1;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                const int q = va_arg(args, int);
                // A negative precision counts as none given, while a "." without digits means
                // zero, so "%.s" prints nothing.
                precision = q < 0 ? -1 : q;
                ++p;
            } else {
                precision = 0;
                for (; *p >= '0' && *p <= '9'; ++p) precision = std::min(precision * 10 + (*p - '0'), 1L << 20);
            }
        }
        int length = 0;  // -2 hh, -1 h, 1 l, 2 ll, 3 z
        if (*p == 'h') {
            length = p[1] == 'h' ? -2 : -1;
            p += p[1] == 'h' ? 2 : 1;
        } else if (*p == 'l') {
            length = p[1] == 'l' ? 2 : 1;
            p += p[1] == 'l' ? 2 : 1;
        } else if (*p == 'z') {
            length = 3;
            ++p;
        }
        // A format that ends inside a conversion yields the terminator here; the default case then
        // returns before p is read again.
        const char conversion = *p++;
        // As in printf, "-" overrides "0": zeros after the digits would change the number.
        if (left) zero = false;
        char digits[72];
        const char* text = digits;
        size_t textLength = 0;
        bool negative = false;
        switch (conversion) {
        case 'd':
        case 'i': {
            if (precision >= 0) return -1;
            long long v = 0;
            switch (length) {
            // Variadic arguments narrower than int arrive promoted, so they are read as int and
            // cut back to their width; "%hhx" of 0x1FF gives "ff".
            case -2: v = static_cast<signed char>(va_arg(args, int)); break;
            case -1: v = static_cast<short>(va_arg(args, int)); break;
            case 0: v = va_arg(args, int); break;
            case 1: v = va_arg(args, long); break;
            case 2: v = va_arg(args, long long); break;
            default: v = va_arg(args, std::ptrdiff_t); break;
            }
            negative = v < 0;
            // Negating in unsigned arithmetic also works for the lowest long long, whose positive
            // value does not fit the signed type.
            const unsigned long long magnitude =
                negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            textLength = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            if (precision >= 0) return -1;
            unsigned long long v = 0;
            switch (length) {
            case -2: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
            case -1: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
            case 0: v = va_arg(args, unsigned); break;
            case 1: v = va_arg(args, unsigned long); break;
            case 2: v = va_arg(args, unsigned long long); break;
            default: v = va_arg(args, size_t); break;
            }
            const int base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
            textLength = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v, base).ptr - digits);
            // to_chars writes lower-case digits only, so "X" raises the letters afterwards.
            if (conversion == 'X')
                for (size_t i = 0; i < textLength; ++i)
                    if (digits[i] >= 'a') digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
            break;
        }
        case 'c':
            if (zero || precision >= 0 || length != 0) return -1;
            digits[0] = static_cast<char>(va_arg(args, int));
            textLength = 1;
            break;
        case 's': {
            if (zero || length != 0) return -1;
            text = va_arg(args, const char*);
            if (!text) return -1;
            // With a precision the text need not be terminated, as no more than that many bytes
            // are examined.
            textLength = precision >= 0 ? strnlen(text, static_cast<size_t>(precision)) : std::strlen(text);
            break;
        }
        default: return -1;
        }
        // The sign goes between space padding and zero padding. For -42, shown is 3, so width 5
        // leaves a fill of 2: "%5d" gives "  -42", "%05d" gives "-0042" and "%-5d" gives "-42  ".
        const size_t shown = textLength + (negative ? 1 : 0);
        const size_t fill = static_cast<size_t>(width) > shown ? static_cast<size_t>(width) - shown : 0;
        if (!left && !zero && !pad(' ', fill)) return -1;
        if (negative && !put("-", 1)) return -1;
        if (zero && !pad('0', fill)) return -1;
        if (!put(text, textLength)) return -1;
        if (left && !pad(' ', fill)) return -1;
    }
    // The output has no terminator; the caller must use the returned length.
    return static_cast<int>(n);
}

}  // namespace

void CString::AppendFormatV(const char* fmt, va_list args) {
    if (!fmt) return;
    char buf[256];
    {
        // Reading a va_list uses it up, so each earlier attempt works on a copy and only the last
        // one consumes args itself.
        va_list copy;
        va_copy(copy, args);
        const int n = QuickFormat(buf, sizeof buf, fmt, copy);
        va_end(copy);
        // After -1 the buffer may hold part of the text. Nothing has been appended yet, so
        // vsnprintf can simply start over in the same buffer.
        if (n >= 0) {
            m_s.append(buf, static_cast<size_t>(n));
            return;
        }
    }
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    // On a conversion error the string keeps its previous contents.
    if (n < 0) return;
    // n leaves out the terminator: 255 characters fit the 256-byte buffer, 256 do not.
    if (static_cast<size_t>(n) < sizeof buf) {
        m_s.append(buf, static_cast<size_t>(n));
        return;
    }
    size_t old = m_s.size();
    // The extra byte takes the terminator vsnprintf writes; the second resize drops it again so it
    // does not count as text.
    m_s.resize(old + static_cast<size_t>(n) + 1);
    std::vsnprintf(m_s.data() + old, static_cast<size_t>(n) + 1, fmt, args);
    m_s.resize(old + static_cast<size_t>(n));
}

void CString::Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    FormatV(fmt, args);
    va_end(args);
}

void CString::AppendFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    AppendFormatV(fmt, args);
    va_end(args);
}

CString CString::Formatted(const char* fmt, ...) {
    CString s;
    va_list args;
    va_start(args, fmt);
    s.FormatV(fmt, args);
    va_end(args);
    return s;
}

CString CString::Left(int n) const {
    // A negative count gives an empty text and one beyond the end gives the whole text.
    n = std::clamp(n, 0, GetLength());
    return CString(m_s.substr(0, static_cast<size_t>(n)));
}

CString CString::Right(int n) const {
    n = std::clamp(n, 0, GetLength());
    return CString(m_s.substr(m_s.size() - static_cast<size_t>(n)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
    first = std::clamp(first, 0, GetLength());
    // first is clamped before count, so the room left is never negative. Mid(3, 10) of "abcde"
    // becomes count 2 and gives "de".
    count = std::clamp(count, 0, GetLength() - first);
    return CString(m_s.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::SpanIncluding(const char* set) const {
    // No match means every character is in the set, so the whole text is returned. A null or empty
    // set matches nothing and gives an empty text.
    size_t n = m_s.find_first_not_of(set ? set : "");
    return CString(m_s.substr(0, n == std::string::npos ? m_s.size() : n));
}

CString CString::SpanExcluding(const char* set) const {
    size_t n = m_s.find_first_of(set ? set : "");
    return CString(m_s.substr(0, n == std::string::npos ? m_s.size() : n));
}

// start is the caller's cursor: begin at 0 and pass it back until it turns -1, which comes with an
// empty text. Runs of delimiters count as one, so no empty tokens appear. For "a,,b" and ",", the
// first call gives "a" and start 2, the second "b" and start 5, the third -1.
CString CString::Tokenize(const char* delims, int& start) const {
    if (start < 0 || start >= GetLength()) {
        start = -1;
        return CString();
    }
    const char* d = delims ? delims : "";
    size_t b = m_s.find_first_not_of(d, static_cast<size_t>(start));
    if (b == std::string::npos) {
        start = -1;
        return CString();
    }
    size_t e = m_s.find_first_of(d, b);
    if (e == std::string::npos) e = m_s.size();
    start = static_cast<int>(std::min(e + 1, m_s.size() + 1));
    return CString(m_s.substr(b, e - b));
}

int CString::Find(char c, int start) const {
    // A start equal to the length is allowed: a character is not found there, but an empty search
    // text is.
    if (start < 0 || start > GetLength()) return -1;
    size_t p = m_s.find(c, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char* sub, int start) const {
    if (!sub || start < 0 || start > GetLength()) return -1;
    size_t p = m_s.find(sub, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char c) const {
    size_t p = m_s.rfind(c);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(const char* set) const {
    size_t p = m_s.find_first_of(set ? set : "");
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

CString& CString::MakeUpper() {
    // Works byte by byte; the cast keeps bytes above 0x7f in the range toupper accepts.
    for (char& c : m_s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::MakeLower() {
    for (char& c : m_s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(m_s.begin(), m_s.end());
    return *this;
}

// The right end goes first, so TrimLeft has fewer characters to move.
CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft() {
    auto it = std::find_if_not(m_s.begin(), m_s.end(), IsBlank);
    m_s.erase(m_s.begin(), it);
    return *this;
}

CString& CString::TrimRight() {
    while (!m_s.empty() && IsBlank(m_s.back())) m_s.pop_back();
    return *this;
}

CString& CString::Trim(char c) { return TrimRight(c).TrimLeft(c); }

CString& CString::TrimLeft(char c) {
    size_t n = m_s.find_first_not_of(c);
    // When the text consists of c alone nothing is found, and all of it is erased.
    m_s.erase(0, n == std::string::npos ? m_s.size() : n);
    return *this;
}

CString& CString::TrimRight(char c) {
    while (!m_s.empty() && m_s.back() == c) m_s.pop_back();
    return *this;
}

CString& CString::TrimLeft(const char* set) {
    size_t n = m_s.find_first_not_of(set ? set : "");
    m_s.erase(0, n == std::string::npos ? m_s.size() : n);
    return *this;
}

CString& CString::TrimRight(const char* set) {
    size_t n = m_s.find_last_not_of(set ? set : "");
    // n is the last character to keep: "abc--" with "-" gives 2 and erases from 3. If none is to
    // be kept, everything goes.
    m_s.erase(n == std::string::npos ? 0 : n + 1);
    return *this;
}

int CString::Replace(char from, char to) {
    int n = 0;
    for (char& c : m_s)
        if (c == from) {
            c = to;
            ++n;
        }
    return n;
}

int CString::Replace(const char* from, const char* to) {
    // An empty search text would match at every position, so it replaces nothing.
    if (!from || !*from) return 0;
    // Copies are taken because either pointer may point into this string, which the loop changes.
    const std::string f(from), t(to ? to : "");
    int n = 0;
    size_t p = 0;
    while ((p = m_s.find(f, p)) != std::string::npos) {
        m_s.replace(p, f.size(), t);
        // The search goes on behind the inserted text, so replacing "a" by "aa" ends. Matches do
        // not overlap: "aaa" with "aa" to "b" becomes "ba" and counts 1.
        p += t.size();
        ++n;
    }
    return n;
}

int CString::Remove(char c) {
    auto old = m_s.size();
    // std::remove only moves the kept characters to the front; erase cuts off the rest, and the
    // change in size is the count.
    m_s.erase(std::remove(m_s.begin(), m_s.end(), c), m_s.end());
    return static_cast<int>(old - m_s.size());
}

int CString::Insert(int index, char c) {
    // An index past the end appends and a negative one inserts at the front; the new length is
    // returned either way.
    index = std::clamp(index, 0, GetLength());
    m_s.insert(m_s.begin() + index, c);
    return GetLength();
}

int CString::Insert(int index, const char* s) {
    index = std::clamp(index, 0, GetLength());
    if (s) m_s.insert(static_cast<size_t>(index), s);
    return GetLength();
}

int CString::Delete(int index, int count) {
    // Unlike in Insert, a bad index is not clamped but leaves the text as it is. A count that
    // reaches past the end deletes up to the end.
    if (index >= 0 && index < GetLength() && count > 0)
        m_s.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
}

// Only the sign of the result has meaning. The comparison stops at the first zero byte, even if
// the string holds more after it.
int CString::Compare(const char* s) const { return std::strcmp(m_s.c_str(), s ? s : ""); }

int CString::CompareNoCase(const char* s) const { return ::strcasecmp(m_s.c_str(), s ? s : ""); }

LONG Atol32(const char* text) {
    if (!text) return 0;
    // Leading blanks are skipped and reading stops at the first character that is no digit, so
    // "12ab" gives 12 and a text without a number gives 0. "5000000000" ends as 2147483647.
    long long v = std::strtoll(text, nullptr, 10);  // saturates at the 64-bit limits
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<LONG>(v);
}

double StrToDouble(const char* text) {
    if (!text) return 0.0;
    // Made once and kept for the life of the process. With it "1.5" reads as 1.5 even where the
    // user's locale has a decimal comma; only if it cannot be made does the current locale decide.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return cLocale ? strtod_l(text, nullptr, cLocale) : std::strtod(text, nullptr);
}

CString FormatDoubleG(double value) {
    char buf[64];
    // Six significant digits in the style of "%g", with a point in any locale: 0.25 gives "0.25"
    // and 1234567 gives "1.23457e+06".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    if (ec != std::errc()) return CString();
    return CString(buf, static_cast<int>(end - buf));
}
