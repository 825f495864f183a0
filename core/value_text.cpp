#include "core/value_text.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/digits.h"
#include "core/text_scan.h"

const DictSymbol DictSymbolTable[kDictSymbolCount + 1] = {
    // element direction
    {"DIRC_TO_RTU", 0},
    {"DIRC_TO_MASTER", 1},
    // element types
    {"NONE", 0},
    {"CONSTANT", 1},
    {"DATA", 2},
    {"POINTS", 9},
    {"EXCEPTION", 10},
    {"XANALOG", 6},
    {"XDIGITAL", 7},
    {"SOE", 26},
    {"XPULSE", 8},
    {"ANALOG", 3},
    {"DIGITAL", 4},
    {"MCD", 17},
    {"XMCD", 18},
    {"PULSE", 5},
    {"NO_SECURITY", 12},
    {"END", 12},
    {"OPTIONAL", 11},
    {"BLOCK", 13},
    {"REPEAT", 14},
    {"FILLIN", 15},
    {"CONSTANT_ID", 15},
    {"OPTIONAL_ID", 16},
    {"LINK", 19},
    {"DIGITAL_CTL", 20},
    {"ANALOG_CTL", 21},
    {"PULSE_CTL", 22},
    {"DATETIME", 23},
    {"TIMEDELAY", 24},
    {"DEADBAND", 25},
    {"XDEADBAND", 27},
    // exchange parameter bits of constant elements
    {"MASK_NONE", 0},
    {"MASK_RTU", 1},
    {"MASK_GROUP", 2},
    {"MASK_POINT", 4},
    {"MASK_VAL", 8},
    {"MASK_FIRST", 16},
    {"MASK_LAST", 32},
    {"MASK_NUM", 64},
    {"MASK_EXTRA", 128},
    {"MASK_LEN", 256},
    // display formats
    {"DSP_DEFAULT", 0},
    {"DSP_DECIMAL", 1},
    {"DSP_POSITIVE", 14},
    {"DSP_OCTAL", 2},
    {"DSP_HEX", 3},
    {"DSP_ASCII", 4},
    {"DSP_PERCENT", 5},
    {"DSP_VOLTSMA", 15},
    {"DSP_BCD", 1},
    {"DSP_DIGITAL", 11},
    {"DSP_BINARY", 11},
    {"DSP_DIG1", 8},
    {"DSP_DIG2", 9},
    // exchange icons
    {"ICON_DEFAULT", 0},
    {"ICON_SCAN", 1},
    {"ICON_ANALOG", 2},
    {"ICON_DIGITAL", 3},
    {"ICON_PULSE", 4},
    {"ICON_ANALOGCTL", 5},
    {"ICON_DIGITALCTL", 6},
    {"ICON_PULSECTL", 7},
    {"ICON_CLOCK", 8},
    {"ICON_SOELOG", 9},
    {"ICON_DIGITALCTLSBO", 10},
    {"ICON_ANALOGCTLSBO", 11},
    {"ICON_FILE", 12},
    // an unset exchange value
    {"*", static_cast<LONG>(0x80000000u)},
    {nullptr, 0},
};

void FillKeywordMap(KeywordMap& map) {
    for (const DictSymbol* row = DictSymbolTable; row->word; ++row) map[CString(row->word)] = row->value;
}

const KeywordMap& BuiltInKeywordMap() {
    static const KeywordMap map = [] {
        KeywordMap m;
        FillKeywordMap(m);
        return m;
    }();
    return map;
}

void SetMaskLenKeyword(KeywordMap& map, std::size_t componentCount) {
    // (n - 1) modulo 32 without a negative count: no components give bit 31.
    const unsigned shift = static_cast<unsigned>((componentCount + 31) % 32);
    map[CString(kMaskLenWord)] = static_cast<LONG>(1u << shift);
}

bool LookupKeyword(const KeywordMap* map, std::string_view word, LONG& value) {
    if (!map) return false;
    auto it = map->find(CString(word));
    if (it == map->end()) return false;
    value = it->second;
    return true;
}

namespace {

using namespace display_int;

// A decimal fraction with more significant digits than this is read at
// double precision; shorter ones at single precision as they always were.
constexpr int kSinglePrecisionDigits = 12;

bool AllOf(std::string_view s, const char* set) { return s.find_first_not_of(set) == std::string_view::npos; }

// Reads digits of the given base; false when they do not fit 64 bits.
bool ReadUnsigned(std::string_view digits, unsigned base, ULONGLONG& out) {
    ULONGLONG v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, static_cast<int>(base));
    if (ec != std::errc() || p != digits.data() + digits.size()) return false;
    out = v;
    return true;
}

// Hex or octal digits followed by their base letter.
bool ParseSuffixed(std::string_view digits, const char* digitSet, unsigned base, CQorTypeData& value) {
    if (digits.empty() || !AllOf(digits, digitSet)) return false;
    ULONGLONG v = 0;
    if (!ReadUnsigned(digits, base, v)) return false;
    value = CQorTypeData(static_cast<LONGLONG>(v), v > 0xFFFFFFFFull ? 64 : 32, TD_UNSIGNED);
    return true;
}

int SignificantDigits(std::string_view number) {
    size_t first = number.find_first_of("123456789");
    if (first == std::string_view::npos) return 0;
    int n = 0;
    for (size_t i = first; i < number.size(); ++i)
        if (number[i] >= '0' && number[i] <= '9') ++n;
    return n;
}

// A decimal fraction of the characters "-0123456789." only: the longest
// number at its front, as "%f" reads it.
bool ParseFraction(std::string_view t, double& out) {
    const char* b = t.data();
    const char* e = b + t.size();
    double d = 0;
    auto [p, ec] = std::from_chars(b, e, d, std::chars_format::fixed);
    if (p != e) return false;  // nothing read, or junk after the number ("1.2.3")
    if (ec == std::errc::result_out_of_range) return false;
    if (SignificantDigits(std::string_view(b, static_cast<size_t>(p - b))) > kSinglePrecisionDigits) {
        out = d;
        return true;
    }
    float f = 0;
    auto [pf, ecf] = std::from_chars(b, e, f, std::chars_format::fixed);
    out = ecf == std::errc() ? static_cast<double>(f) : static_cast<double>(static_cast<float>(d));
    (void)pf;
    return true;
}

bool ParseDecimal(std::string_view t, CQorTypeData& value) {
    if (t.empty()) return false;
    const bool negative = t[0] == '-';
    std::string_view digits = negative ? t.substr(1) : t;
    if (digits.empty() || !AllOf(digits, "0123456789")) return false;
    ULONGLONG magnitude = 0;
    if (!ReadUnsigned(digits, 10, magnitude)) return false;
    if (negative) {
        if (magnitude <= 0x80000000ull) {
            value = CQorTypeData(-static_cast<LONGLONG>(magnitude), 32, TD_SIGNED);
        } else if (magnitude <= 0x8000000000000000ull) {
            value = CQorTypeData(static_cast<LONGLONG>(0 - magnitude), 64, TD_SIGNED);
        } else {
            return false;
        }
    } else if (magnitude <= 0x7FFFFFFFull) {
        value = CQorTypeData(static_cast<LONGLONG>(magnitude), 32, TD_SIGNED);
    } else if (magnitude <= 0xFFFFFFFFull) {
        value = CQorTypeData(static_cast<LONGLONG>(magnitude), 32, TD_UNSIGNED);
    } else if (magnitude <= 0x7FFFFFFFFFFFFFFFull) {
        value = CQorTypeData(static_cast<LONGLONG>(magnitude), 64, TD_SIGNED);
    } else {
        value = CQorTypeData(static_cast<LONGLONG>(magnitude), 64, TD_UNSIGNED);
    }
    return true;
}

}  // namespace

char* WriteFixed(char* first, char* last, double d, int precision) {
    // d = m * 2^e2 exactly; its value times 10^precision, rounded half to
    // even, is an integer when it fits the 128 bits worked in.
    if (std::isfinite(d) && precision >= 0 && precision <= 9 && last - first >= 64) {
        // The significand and exponent straight from the double's bits; a
        // subnormal's significand lacks the hidden bit.
        const auto bits = std::bit_cast<unsigned long long>(d);
        const bool negative = (bits >> 63) != 0;
        const int biased = static_cast<int>((bits >> 52) & 0x7FF);
        const unsigned long long fraction = bits & ((1ull << 52) - 1);
        const unsigned long long m = biased == 0 ? fraction : fraction | (1ull << 52);
        const int e2 = (biased == 0 ? 1 : biased) - 1075;
        static constexpr unsigned long long kPowers[] = {1,      10,      100,      1000,      10000,
                                                         100000, 1000000, 10000000, 100000000, 1000000000};
        const unsigned long long scale = kPowers[precision];
        const unsigned __int128 n = static_cast<unsigned __int128>(m) * scale;  // below 2^83
        unsigned __int128 q = 0;
        bool fits = true;
        if (e2 >= 0) {
            fits = e2 <= 40;
            if (fits) q = n << e2;
        } else if (-e2 < 127) {
            const int shift = -e2;
            const unsigned __int128 one = 1;
            q = n >> shift;
            const unsigned __int128 rest = n & ((one << shift) - 1);
            const unsigned __int128 half = one << (shift - 1);
            if (rest > half || (rest == half && (q & 1) != 0)) ++q;
        }  // else below 2^-44 of a unit of the last place shown: 0
        if (fits && (q >> 64) == 0) {
            char digits[32];
            char* const end = digits + sizeof digits;
            char* lead = digit_text::WriteBefore(end, static_cast<unsigned long long>(q), 10);
            while (end - lead < precision + 1) *--lead = '0';
            char* out = first;
            if (negative) *out++ = '-';
            const char* point = end - precision;
            while (lead < point) *out++ = *lead++;
            if (precision > 0) {
                *out++ = '.';
                while (lead < end) *out++ = *lead++;
            }
            return out;
        }
    }
    return std::to_chars(first, last, d, std::chars_format::fixed, precision).ptr;
}

namespace {

// printf-style fixed notation in the C locale, right-aligned in width.
CString FixedText(double d, int precision, int width = 0, std::string_view suffix = {}) {
    // Room for every digit of the largest double and the precision; the
    // usual precisions take it from the stack.
    constexpr size_t kRoom = 32 + std::numeric_limits<double>::max_exponent10 + 16;
    const size_t room = kRoom - 16 + static_cast<size_t>(std::max(precision, 0));
    char stack[kRoom];
    std::string heap;
    char* buf = stack;
    if (room > kRoom) {
        heap.resize(room);
        buf = heap.data();
    }
    const size_t length = static_cast<size_t>(WriteFixed(buf, buf + room, d, precision) - buf);
    std::string text;
    const size_t pad = width > 0 && length < static_cast<size_t>(width) ? static_cast<size_t>(width) - length : 0;
    text.reserve(pad + length + suffix.size());
    text.append(pad, ' ');
    text.append(buf, length);
    text += suffix;
    return CString(std::move(text));
}

// A number as printf writes it with a width: `fill` ' ' pads before the
// sign ("%*d", "%*u"), '0' between the sign and the digits ("%0*X"); hex
// digits are upper case. `suffix` follows the digits.
CString NumberText(unsigned long long magnitude, bool negative, int base, int width, char fill,
                   std::string_view suffix = {}) {
    // Put together from its end in one buffer and made a text once: the
    // pieces are a few characters each, and a text built piece by piece
    // costs more in its calls than in its characters.
    char buf[96];
    char* const end = buf + sizeof buf;
    char* const digitsEnd = end - std::min(suffix.size(), sizeof buf / 2);
    char* const first = digit_text::WriteBefore(digitsEnd, magnitude, base);
    const size_t shown = static_cast<size_t>(digitsEnd - first) + (negative ? 1 : 0);
    const size_t pad = width > 0 && shown < static_cast<size_t>(width) ? static_cast<size_t>(width) - shown : 0;
    if (suffix.size() > sizeof buf / 2 || pad > static_cast<size_t>(first - buf) - 1) {
        // A width wider than the buffer: piece by piece.
        std::string out;
        out.reserve(pad + shown + suffix.size());
        if (fill != '0') out.append(pad, fill);
        if (negative) out += '-';
        if (fill == '0') out.append(pad, '0');
        out.append(first, digitsEnd);
        out.append(suffix);
        return CString(std::move(out));
    }
    for (size_t i = 0; i < suffix.size(); ++i) digitsEnd[i] = suffix[i];
    char* p = first;
    if (fill == '0')
        for (size_t i = 0; i < pad; ++i) *--p = '0';
    if (negative) *--p = '-';
    if (fill != '0')
        for (size_t i = 0; i < pad; ++i) *--p = fill;
    return CString(std::string_view(p, static_cast<size_t>(end - p)));
}

CString SignedText(int v, int width) { return NumberText(Magnitude(v), v < 0, 10, width, ' '); }

// The shortest fixed notation that reads back as d.
std::string ShortestFixed(double d) {
    std::string buf(32 + std::numeric_limits<double>::max_exponent10 - std::numeric_limits<double>::min_exponent10 + 20,
                    '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed);
    buf.resize(static_cast<size_t>(r.ptr - buf.data()));
    return buf;
}

std::string ShortestFixed(float f) {
    std::string buf(64 + std::numeric_limits<float>::max_exponent10 - std::numeric_limits<float>::min_exponent10 + 20,
                    '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::fixed);
    buf.resize(static_cast<size_t>(r.ptr - buf.data()));
    return buf;
}

bool ReadsBackAs(const std::string& text, double d) {
    CQorTypeData v;
    if (!ParseValueText(CString(text), v) || v.GetType() != TD_DOUBLE) return false;
    const double back = v.GetDouble();
    return std::memcmp(&back, &d, sizeof d) == 0;
}

// A double as saved: the three-decimal text when that reads back exactly
// (every file written so far holds such texts), else the shortest text that
// does. Infinities and NaN cannot be written and keep the three-decimal text.
CString DoubleValueText(double d) {
    const CString threeDecimals = FixedText(static_cast<float>(d), 3);
    if (ReadsBackAs(threeDecimals.str(), d)) return threeDecimals;
    const float f = static_cast<float>(d);
    if (static_cast<double>(f) == d) {
        std::string s = ShortestFixed(f);
        if (ReadsBackAs(s, d)) return CString(std::move(s));
    }
    std::string s = ShortestFixed(d);
    // Pad with zeros so that the reader takes it at double precision.
    if (s.find('.') == std::string::npos) s += '.';
    for (int n = SignificantDigits(s); n <= kSinglePrecisionDigits; ++n) s += '0';
    if (ReadsBackAs(s, d)) return CString(std::move(s));
    return threeDecimals;
}

}  // namespace

BOOL ParseValueText(const CString& text, CQorTypeData& value) {
    const std::string_view t = text_scan::Trim(text.view());

    // 1. a text in double quotes
    if (!t.empty() && t[0] == '"') {
        std::string_view rest = t.substr(1);
        value = CQorTypeData(CString(rest.substr(0, rest.find('"'))));
        return TRUE;
    }
    // 2. hexadecimal with an x suffix
    if (size_t x = t.find_first_of("xX"); x != std::string_view::npos) {
        if (x != t.size() - 1) return FALSE;
        return ParseSuffixed(t.substr(0, x), "0123456789abcdefABCDEF", 16, value) ? TRUE : FALSE;
    }
    // 3. octal with an o suffix
    if (size_t o = t.find_first_of("oO"); o != std::string_view::npos) {
        if (o != t.size() - 1) return FALSE;
        return ParseSuffixed(t.substr(0, o), "01234567", 8, value) ? TRUE : FALSE;
    }
    // 4. a decimal fraction
    if (t.find('.') != std::string_view::npos) {
        if (!AllOf(t, "-0123456789.")) return FALSE;
        double d = 0;
        if (!ParseFraction(t, d)) return FALSE;
        CQorTypeData v(0, 32, TD_DOUBLE);
        v = d;
        value = v;
        return TRUE;
    }
    // 5. a decimal integer
    return ParseDecimal(t, value) ? TRUE : FALSE;
}

BOOL ParseIntText(const CString& text, int& value) {
    CQorTypeData v(static_cast<LONGLONG>(value), 32, TD_SIGNED);
    if (!ParseValueText(text, v)) return FALSE;
    value = static_cast<int>(static_cast<DWORD>(v.GetValue()));
    return TRUE;
}

CString FormatDisplayValue(const CQorTypeData& value, int format, int width, int scale, int fullScale, BOOL volts) {
    const bool hasWidth = width > 0;
    const DWORD bits = static_cast<DWORD>(value.GetValue());
    switch (format) {
    case kFmtOctal: return NumberText(bits, false, 8, hasWidth ? width : 3, '0', "o");
    case kFmtHex: return NumberText(bits, false, 16, hasWidth ? width : 2, '0', "x");
    case kFmtAscii: {
        const char c = static_cast<char>(static_cast<signed char>(bits & 0xFF));
        if (hasWidth && width > 1) return CString(' ', width - 1) + CString(&c, 1);
        return CString(&c, 1);
    }
    case kFmtPercent: {
        double d = value.GetDouble();
        if (scale != 0) d = d / scale * 100.0;
        return FixedText(static_cast<float>(d), 3, 0, "%");
    }
    case kFmtBinary: {
        if (!hasWidth) return NumberText(bits, false, 16, 2, '0', "x");
        std::string digits;
        digits.reserve(static_cast<size_t>(width));
        DWORD mask = 1u << ((static_cast<unsigned>(width) - 1) % 32);
        for (int i = 0; i < width; ++i) {
            digits += (bits & mask) ? '1' : '0';
            mask >>= 1;
        }
        return CString(std::move(digits));
    }
    case kFmtPositive: return NumberText(bits, false, 10, hasWidth ? width : 0, ' ');
    case kFmtVoltsMa: {
        double d = value.GetDouble();
        if (scale != 0) d = d / scale * static_cast<double>(static_cast<DWORD>(fullScale));
        return FixedText(static_cast<float>(d), 3, 0, volts ? " V" : " ma");
    }
    case kFmtFloat: return hasWidth ? FixedText(value.GetFloat(), 6, width) : FixedText(value.GetFloat(), 3);
    default: break;
    }
    switch (value.GetType()) {
    case TD_DOUBLE: return FormatDisplayValue(value, kFmtFloat, width, scale, fullScale, volts);
    case TD_STRING: {
        CString out;
        if (hasWidth)
            out.Format("\"%*s\"", width, value.GetText().c_str());
        else
            out = "\"" + value.GetText() + "\"";
        return out;
    }
    case TD_BYTES: return CString("[...]");
    default: return SignedText(static_cast<int>(value.GetInt64()), hasWidth ? width : 0);
    }
}

CString DecimalText(int value) {
    CString text;
    AppendDecimal(text, value);
    return text;
}

namespace {

// The two decimal cases of FormatDisplayValue ("%*u" of the low 32 bits, "%*d"
// of the low 32 bits signed), which AppendDisplayInt writes from the number
// given here; false for any other, whose text FormatDisplayValue makes.
bool DecimalOfValue(const CQorTypeData& value, int format, int& number) {
    const int type = value.GetType();
    const bool positive = format == kFmtPositive;
    if (!IsDecimalFormat(format) || (!positive && (type == TD_DOUBLE || type == TD_STRING || type == TD_BYTES)))
        return false;
    number =
        static_cast<int>(positive ? static_cast<LONGLONG>(static_cast<DWORD>(value.GetValue())) : value.GetInt64());
    return true;
}

}  // namespace

void AppendDecimal(CString& text, int value) { AppendPadded(text, Magnitude(value), value < 0, 0); }

void AppendDisplayValue(CString& text, const CQorTypeData& value, int format, BOOL volts) {
    if (format == kFmtHex) {
        // As NumberText with a width of 2 and the suffix "x".
        char buf[16];
        char* const end = buf + sizeof buf;
        end[-1] = 'x';
        char* first = digit_text::WriteBefore(end - 1, static_cast<DWORD>(value.GetValue()), 16);
        if (end - 1 - first < 2) *--first = '0';
        text.str().append(first, static_cast<size_t>(end - first));
        return;
    }
    int number = 0;
    if (DecimalOfValue(value, format, number)) {
        AppendDisplayInt(text, number, format, 0);
        return;
    }
    text += FormatDisplayValue(value, format, 0, 0, 0, volts);
}

void display_int::AppendInOtherFormat(CString& text, int value, int format, int width) {
    text += FormatDisplayValue(CQorTypeData(static_cast<LONGLONG>(value), 32, TD_SIGNED), format, width, 0, 0, TRUE);
}

void SetDisplayValue(CString& text, const CQorTypeData& value, int format, int width, int scale, int fullScale,
                     BOOL volts) {
    int number = 0;
    if (!DecimalOfValue(value, format, number)) {
        text = FormatDisplayValue(value, format, width, scale, fullScale, volts);
        return;
    }
    text.Empty();
    AppendDisplayInt(text, number, format, width);
}

CString FormatDisplayInt(int value, int format, int width, int scale, int fullScale, BOOL volts) {
    if (!IsDecimalFormat(format))
        return FormatDisplayValue(CQorTypeData(static_cast<LONGLONG>(value), 32, TD_SIGNED), format, width, scale,
                                  fullScale, volts);
    CString text;
    AppendDisplayInt(text, value, format, width);
    return text;
}

CString FormatDefaultValue(const CQorTypeData& value) {
    int format = kFmtHex;
    switch (value.GetType()) {
    case TD_UNSIGNED: format = kFmtPositive; break;
    case TD_SIGNED: format = 1; break;
    case TD_DOUBLE: format = kFmtFloat; break;
    case TD_STRING: format = 0; break;
    default: break;
    }
    return FormatDisplayValue(value, format, -1, 0, 0, TRUE);
}

CString FormatDefaultInt(int value) {
    return FormatDefaultValue(CQorTypeData(static_cast<LONGLONG>(value), 32, TD_SIGNED));
}

CString FormatValueText(const CQorTypeData& value) {
    CString out;
    switch (value.GetType()) {
    case TD_DOUBLE: return DoubleValueText(value.GetDouble());
    case TD_STRING: break;
    case TD_SIGNED: {
        const LONGLONG n = value.GetInt64();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
            out.Format("%lld", static_cast<long long>(n));
            return out;
        }
        break;
    }
    case TD_UNSIGNED: {
        const ULONGLONG u = value.GetValue();
        if (u > 0xFFFFFFFFull) {
            out.Format("%llu", static_cast<unsigned long long>(u));
            return out;
        }
        break;
    }
    default: {
        const ULONGLONG u = value.GetValue();
        if (u > 0xFFFFFFFFull) {
            out.Format("%llXx", static_cast<unsigned long long>(u));
            return out;
        }
        break;
    }
    }
    return FormatDefaultValue(value);
}

// In place: the text keeps its room.
void EncloseInBrackets(CString& s) {
    s.str().insert(0, 1, '[');
    s.str() += ']';
}

void EncloseInParens(CString& s) {
    s.str().insert(0, 1, '(');
    s.str() += ')';
}
