// The value text syntax of the settings files and the display texts of typed
// values.
//
// Scalars are written as
//   "text"        a text (cut at its next double quote)
//   1Fx  17o      hexadecimal and octal, the base as a suffix letter (TD_UNSIGNED)
//   2.5  -0.125   a decimal fraction (TD_DOUBLE)
//   -12           a decimal integer (TD_SIGNED)
// and list forms "[N] i...", "{N} v...", "(N) [M] i... [M] i..." are read by
// CKTDict::ParseEntry. Words such as "DSP_HEX" stand for numbers through a
// KeywordMap filled from DictSymbolTable.
//
// Numbers are read and written in the C locale whatever the process locale is.
#pragma once

#include <cstddef>
#include <map>
#include <string_view>

#include "core/digits.h"
#include "core/type_data.h"
#include "platform/cstring.h"
#include "platform/types.h"

// Words of the text files that stand for numbers (exact, case-sensitive).
using KeywordMap = std::map<CString, LONG>;

struct DictSymbol {
    const char* word;  // nullptr ends the table
    LONG value;
};

// The built-in words: element directions and types, parameter mask bits,
// display formats, exchange icons and "*" for an unset value. 69 rows, then a
// row with a null word.
inline constexpr int kDictSymbolCount = 69;
extern const DictSymbol DictSymbolTable[kDictSymbolCount + 1];

// The word of the bit of the last exchange parameter, set per protocol.
inline constexpr std::string_view kMaskLenWord = "MASK_LEN";

// Sets every word of DictSymbolTable in the map (a later row of the same word
// wins); other words of the map stay.
void FillKeywordMap(KeywordMap& map);

// The words of DictSymbolTable alone, filled on first use.
const KeywordMap& BuiltInKeywordMap();

// Sets "MASK_LEN" to the bit of the last of componentCount exchange
// parameters: 1 shifted left by (componentCount - 1) taken modulo 32, so no
// components give 0x80000000.
void SetMaskLenKeyword(KeywordMap& map, std::size_t componentCount);

// Looks a word up; false when the map is null or lacks the word.
bool LookupKeyword(const KeywordMap* map, std::string_view word, LONG& value);

// Parses one scalar token (see above). On failure the value is left as it was.
// Decimal fractions carry single precision ("0.1" is 0.100000001490116) unless
// written with more than 12 significant digits, which are read at double
// precision. Integers that do not fit 32 bits are read as 64-bit values:
// decimals above 0x7FFFFFFF up to 0xFFFFFFFF as 32-bit TD_UNSIGNED, larger
// decimals as 64-bit TD_SIGNED (TD_UNSIGNED above the signed range), hex and
// octal above 32 bits as 64-bit TD_UNSIGNED; beyond 64 bits the text is no number.
BOOL ParseValueText(const CString& text, CQorTypeData& value);

// ParseValueText for typed-in integers: the low 32 bits of the parsed value;
// on failure the integer is unchanged.
BOOL ParseIntText(const CString& text, int& value);

// The text of a value under a display format code. A width of 0 or less means
// no width is given.
CString FormatDisplayValue(const CQorTypeData& value, int format, int width, int scale, int fullScale, BOOL volts);
CString FormatDisplayInt(int value, int format, int width = -1, int scale = 0, int fullScale = 0, BOOL volts = TRUE);

// FormatDisplayValue(value, format, 0, 0, 0, volts) put at the end of text:
// an integer in decimal (the default format) or hex is written in place.
void AppendDisplayValue(CString& text, const CQorTypeData& value, int format, BOOL volts = FALSE);

namespace display_int {

// Display format codes that format differently from the default.
enum : int {
    kFmtOctal = 2,
    kFmtHex = 3,
    kFmtAscii = 4,
    kFmtPercent = 5,
    kFmtBinary = 11,
    kFmtPositive = 14,  // the low 32 bits unsigned
    kFmtVoltsMa = 15,
    kFmtFloat = 16,
};

// The display formats whose text FormatDisplayValue makes, as bits of their
// codes; every other format shows an integer in decimal.
inline constexpr unsigned kOtherFormats = (1u << kFmtOctal) | (1u << kFmtHex) | (1u << kFmtAscii) |
                                          (1u << kFmtPercent) | (1u << kFmtBinary) | (1u << kFmtVoltsMa) |
                                          (1u << kFmtFloat);

// The size of a signed number, as an unsigned one.
inline unsigned long long Magnitude(int value) {
    return value < 0 ? 0ull - static_cast<unsigned long long>(static_cast<long long>(value))
                     : static_cast<unsigned long long>(value);
}

inline bool IsDecimalFormat(int format) {
    return static_cast<unsigned>(format) >= 32 || ((kOtherFormats >> format) & 1u) == 0;
}

// A decimal number put at the end of text, its sign before it, padded with
// spaces before the sign to the width ("%*d", "%*u").
inline void AppendPadded(CString& text, unsigned long long magnitude, bool negative, int width) {
    char buf[48];
    char* const end = buf + sizeof buf;
    char* first = digit_text::WriteBefore(end, magnitude, 10);
    if (negative) *--first = '-';
    std::string& out = text.str();
    if (width > end - first) {
        if (width <= static_cast<int>(sizeof buf)) {
            while (end - first < width) *--first = ' ';
        } else {
            out.append(static_cast<size_t>(width - (end - first)), ' ');
        }
    }
    out.append(first, static_cast<size_t>(end - first));
}

// AppendDisplayInt in a format whose text FormatDisplayValue makes.
void AppendInOtherFormat(CString& text, int value, int format, int width);

}  // namespace display_int

// FormatDisplayInt(value, format, width) put at the end of text: a value in
// the default (decimal) format is written in place.
inline void AppendDisplayInt(CString& text, int value, int format, int width) {
    if (!display_int::IsDecimalFormat(format)) {
        display_int::AppendInOtherFormat(text, value, format, width);
        return;
    }
    // The low 32 bits unsigned (the positive format) or signed (any other
    // decimal format, as FormatDisplayValue writes them).
    if (format == display_int::kFmtPositive)
        display_int::AppendPadded(text, static_cast<DWORD>(value), false, width);
    else
        display_int::AppendPadded(text, display_int::Magnitude(value), value < 0, width);
}

// text = FormatDisplayValue(value, format, width, scale, fullScale, volts):
// an integer in decimal (the default and the positive format) is written in
// place, in the room text already has.
void SetDisplayValue(CString& text, const CQorTypeData& value, int format, int width, int scale, int fullScale,
                     BOOL volts);

// printf's "%.*f" of a double in the C locale, as std::to_chars with
// chars_format::fixed and the precision writes it, into [first, last);
// returns the end. Precisions up to 9 with at most 19 digits before the
// point are worked out here in integers, the others by to_chars.
char* WriteFixed(char* first, char* last, double d, int precision);

// "%d" of an integer, without printf.
CString DecimalText(int value);
// The same put at the end of text.
void AppendDecimal(CString& text, int value);

// The display text in the format the value's type suggests.
CString FormatDefaultValue(const CQorTypeData& value);
CString FormatDefaultInt(int value);

// The text a value is saved as. It is the default display text, except that a
// double is written with the digits it needs to read back bit for bit and an
// integer beyond 32 bits is written whole, both in forms ParseValueText reads.
CString FormatValueText(const CQorTypeData& value);

// s becomes "[" + s + "]" / "(" + s + ")".
void EncloseInBrackets(CString& s);
void EncloseInParens(CString& s);
