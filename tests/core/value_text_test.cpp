/*
 * Checks the conversion between typed values and their text: reading, saving, display formatting,
 * digit writing and the keyword table. Cases are mostly tables walked by a loop, with an
 * independent source of the right answer where there is one: literal texts, std::to_chars, or the
 * C library's snprintf. Two kinds of output are kept apart. Saved text has to read back through
 * ParseValueText as the same value, while display text may drop digits or cut a number to 32 bits.
 * The tests share only the constant kScalars table, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/digits.h"
#include "core/value_text.h"

namespace {

// One line of the syntax table. When ok is false the remaining fields are not looked at, because
// the test then checks that the target value was left alone.
struct ScalarCase {
    const char* text;
    bool ok;
    int type;
    int width;
    // Holds the 64 bits as a signed number, so the largest unsigned 64-bit text,
    // 18446744073709551615, is expected here as -1.
    LONGLONG bits;  // GetInt64 for integers and texts' unused; see dbl for doubles
    double dbl;
    // Compared only for TD_STRING rows, so it must be non-null there and may stay nullptr
    // elsewhere.
    const char* str;
};

// The value syntax: text -> kind and value.
const ScalarCase kScalars[] = {
    {"1Fx", true, TD_UNSIGNED, 32, 31, 0, nullptr},
    {"ffX", true, TD_UNSIGNED, 32, 255, 0, nullptr},
    {"FFFFFFFFx", true, TD_UNSIGNED, 32, 0xFFFFFFFFll, 0, nullptr},
    {"17o", true, TD_UNSIGNED, 32, 15, 0, nullptr},
    {"17O", true, TD_UNSIGNED, 32, 15, 0, nullptr},
    {"-12", true, TD_SIGNED, 32, -12, 0, nullptr},
    {"  42  ", true, TD_SIGNED, 32, 42, 0, nullptr},
    {"2147483647", true, TD_SIGNED, 32, 2147483647, 0, nullptr},
    {"-2147483648", true, TD_SIGNED, 32, -2147483648ll, 0, nullptr},
    {"2.5", true, TD_DOUBLE, 32, 0, 2.5, nullptr},
    {"-.5", true, TD_DOUBLE, 32, 0, -0.5, nullptr},
    {"5.", true, TD_DOUBLE, 32, 0, 5.0, nullptr},
    {"1.2.3", false, 0, 0, 0, 0, nullptr},  // junk after the number is no number
    {"1-2.5", false, 0, 0, 0, 0, nullptr},
    // A decimal fraction carries single precision...
    {"0.1", true, TD_DOUBLE, 32, 0, static_cast<double>(0.1f), nullptr},
    // ...unless it is written with more than 12 significant digits.
    {"0.1000000000000", true, TD_DOUBLE, 32, 0, 0.1, nullptr},
    {"\"ab cd\" more", true, TD_STRING, 0, 0, 0, "ab cd"},
    {"\"open", true, TD_STRING, 0, 0, 0, "open"},
    {"\"\"", true, TD_STRING, 0, 0, 0, ""},
    {"\"a$b\"", true, TD_STRING, 0, 0, 0, "a$b"},
    // Not numbers
    {"0x1F", false, 0, 0, 0, 0, nullptr},
    {"+12", false, 0, 0, 0, 0, nullptr},
    {"1e5", false, 0, 0, 0, 0, nullptr},
    {"", false, 0, 0, 0, 0, nullptr},
    {"   ", false, 0, 0, 0, 0, nullptr},
    {"EXCEPTION", false, 0, 0, 0, 0, nullptr},
    {"DSP_OCTAL", false, 0, 0, 0, 0, nullptr},
    {"x", false, 0, 0, 0, 0, nullptr},
    {"18o", false, 0, 0, 0, 0, nullptr},
    {"-1x", false, 0, 0, 0, 0, nullptr},
    {"12 34", false, 0, 0, 0, 0, nullptr},
    {".", false, 0, 0, 0, 0, nullptr},
    {"-", false, 0, 0, 0, 0, nullptr},
    {"--1.", false, 0, 0, 0, 0, nullptr},
    {"1.5a", false, 0, 0, 0, 0, nullptr},
    // Integers beyond 32 bits keep their value in 64 bits.
    {"2147483648", true, TD_UNSIGNED, 32, 2147483648ll, 0, nullptr},
    {"4294967296", true, TD_SIGNED, 64, 4294967296ll, 0, nullptr},
    {"-2147483649", true, TD_SIGNED, 64, -2147483649ll, 0, nullptr},
    {"-9223372036854775808", true, TD_SIGNED, 64, std::numeric_limits<LONGLONG>::min(), 0, nullptr},
    {"18446744073709551615", true, TD_UNSIGNED, 64, -1, 0, nullptr},
    {"123456789ABx", true, TD_UNSIGNED, 64, 0x123456789ABll, 0, nullptr},
    {"0000000000000001x", true, TD_UNSIGNED, 32, 1, 0, nullptr},
    // ...and beyond 64 bits the text is no number.
    {"18446744073709551616", false, 0, 0, 0, 0, nullptr},
    {"-9223372036854775809", false, 0, 0, 0, 0, nullptr},
    {"10000000000000000x", false, 0, 0, 0, 0, nullptr},
};

// Runs each row through ParseValueText, then sends each value that parsed through FormatValueText
// and ParseValueText again. The second pass compares with the first parsed value, so it tests the
// pair of functions against each other as well as against the table.
TEST(ValueText, ScalarSyntaxTableAndBack) {
    for (const ScalarCase& c : kScalars) {
        SCOPED_TRACE(c.text);
        // The starting value differs from each successful row in type, width and content. A failed
        // parse that wrote even one of them would therefore show up below.
        CQorTypeData v(77, 16, TD_BITS);
        const BOOL ok = ParseValueText(c.text, v);
        // A mismatch here ends the whole test, since the checks that follow depend on which way
        // the parse went.
        ASSERT_EQ(ok != FALSE, c.ok);
        if (!c.ok) {
            // A failed parse leaves the value as it was.
            EXPECT_EQ(v.GetType(), TD_BITS);
            EXPECT_EQ(v.GetBitWidth(), 16);
            EXPECT_EQ(v.GetInt64(), 77);
            continue;
        }
        EXPECT_EQ(v.GetType(), c.type);
        // Rows with a double expect width 32 although the value is held in double precision, and
        // texts expect 0, so the width cannot be used to tell how precise a double is.
        EXPECT_EQ(v.GetBitWidth(), c.width);
        if (c.type == TD_DOUBLE)
            EXPECT_EQ(v.GetDouble(), c.dbl);
        else if (c.type == TD_STRING)
            EXPECT_EQ(v.GetText(), c.str);
        else
            EXPECT_EQ(v.GetInt64(), c.bits);

        // And back: the saved text reads as the same value.
        const CString saved = FormatValueText(v);
        CQorTypeData back;
        ASSERT_TRUE(ParseValueText(saved, back)) << saved.c_str();
        if (c.type == TD_DOUBLE) {
            EXPECT_EQ(back.GetType(), TD_DOUBLE);
            // Exact equality is intended: the saver has to choose enough digits for the reader to
            // arrive at the same double, whether it reads them at single or double precision.
            EXPECT_EQ(back.GetDouble(), v.GetDouble()) << saved.c_str();
        } else if (c.type == TD_STRING) {
            EXPECT_EQ(back.GetType(), TD_STRING);
            EXPECT_EQ(back.GetText(), v.GetText());
        } else {
            // Integers keep their value; an unsigned one may come back signed.
            EXPECT_TRUE(back.GetType() == TD_SIGNED || back.GetType() == TD_UNSIGNED);
            // Only the value is held fixed. For example 1Fx is read as unsigned 31, saved in
            // decimal as 31, and comes back as a signed 31.
            EXPECT_EQ(back.GetInt64(), v.GetInt64()) << saved.c_str();
        }
    }
}

// The same variable is passed on from step to step, so each successful call has to overwrite the
// result of the one before. FFFFFFFFx gives -1 because its 32 bits are taken as a signed int, and
// 3.9 gives 3 because the fraction is cut off, not rounded.
TEST(ValueText, ParseIntTextKeepsTheIntegerOnFailure) {
    int n = 99;
    EXPECT_TRUE(ParseIntText("1Fx", n));
    EXPECT_EQ(n, 31);
    EXPECT_TRUE(ParseIntText("-7", n));
    EXPECT_EQ(n, -7);
    EXPECT_TRUE(ParseIntText("FFFFFFFFx", n));
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(ParseIntText("3.9", n));
    EXPECT_EQ(n, 3);
    // Set to a number no earlier step produced, so that an unchanged result after the failures
    // cannot be a leftover.
    n = 5;
    EXPECT_FALSE(ParseIntText("12abc", n));
    EXPECT_EQ(n, 5);
    EXPECT_FALSE(ParseIntText("", n));
    EXPECT_EQ(n, 5);
}

// Doubles are saved so that they read back bit for bit, in the characters the
// reader accepts; values that three decimals carry keep the three-decimal text.
TEST(ValueText, SavedDoublesReadBackExactly) {
    // Chosen for where a short text would lose bits. A plain 0.1 cannot be saved as 0.100, since
    // that reads back at single precision, while 0.1f can. 1000000.0625 is 16000001/16 and fits
    // the 24 bits of a float; floats there lie 1/16 apart, so even 1000000.062 reads back as the
    // same value.
    const double values[] = {
        0.1,
        1.0 / 3.0,
        2.5,
        -0.0,
        123456.789,
        1e-300,
        1e300,
        5e-324,
        DBL_MAX,
        -DBL_MAX,
        static_cast<double>(0.1f),
        static_cast<double>(1e20f),
        static_cast<double>(FLT_MAX),
        static_cast<double>(1e-40f),
        static_cast<double>(0.1234567f),
        1000000.0625,
        3.14159265358979,
    };
    // Each value goes out and back in turn. The ASSERT lines stop the test before GetDouble is
    // asked of a value that did not parse or is not a double.
    for (double d : values) {
        CQorTypeData v(0, 32, TD_DOUBLE);
        v = d;
        const CString text = FormatValueText(v);
        SCOPED_TRACE(text.c_str());
        // The reader refuses 1e5 and +12, so neither an exponent nor a plus sign may appear.
        // DBL_MAX thus has to be written out with all 309 digits before the point.
        EXPECT_EQ(text.str().find_first_not_of("-0123456789."), std::string::npos);
        CQorTypeData back;
        ASSERT_TRUE(ParseValueText(text, back));
        // The text needs its decimal point even for whole numbers such as 1e300. Without one the
        // reader would take the digits for an integer, and one beyond 64 bits is refused.
        ASSERT_EQ(back.GetType(), TD_DOUBLE);
        const double b = back.GetDouble();
        // Compares the bytes because == holds 0.0 and -0.0 to be equal, which would hide a lost
        // sign.
        EXPECT_EQ(std::memcmp(&b, &d, sizeof d), 0) << b << " vs " << d;
    }
    // Pins the short form. Both values survive three decimals, since 0.100 is read at single
    // precision and gives exactly 0.1f again.
    CQorTypeData v(0, 32, TD_DOUBLE);
    v = 2.5;
    EXPECT_EQ(FormatValueText(v), "2.500");
    v = static_cast<double>(0.1f);
    EXPECT_EQ(FormatValueText(v), "0.100");
}

// Signed and unsigned values are saved in decimal, TD_BITS in hexadecimal with a trailing x. The
// width decides how the bits are read: -1 as a 64-bit unsigned value is written
// 18446744073709551615.
TEST(ValueText, SavedIntegersBeyond32BitsReadBackWhole) {
    struct Case {
        CQorTypeData value;
        const char* text;
    };
    const Case cases[] = {
        {CQorTypeData(-5, 32, TD_SIGNED), "-5"},
        {CQorTypeData(0x123456789ll, 64, TD_SIGNED), "4886718345"},
        {CQorTypeData(std::numeric_limits<LONGLONG>::min(), 64, TD_SIGNED), "-9223372036854775808"},
        {CQorTypeData(3000000000ll, 32, TD_UNSIGNED), "3000000000"},
        {CQorTypeData(-1, 64, TD_UNSIGNED), "18446744073709551615"},
        {CQorTypeData(0x100000005ll, 64, TD_BITS), "100000005x"},
        {CQorTypeData(0xAB, 8, TD_BITS), "ABx"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatValueText(c.value), c.text);
        CQorTypeData back;
        ASSERT_TRUE(ParseValueText(c.text, back));
        // Compares values and not types, because a TD_BITS value comes back as an unsigned one and
        // a small unsigned one as signed.
        EXPECT_EQ(back.GetValue(), c.value.GetValue()) << c.text;
    }
}

// Records what a round trip does not preserve, so that a change in these results is noticed.
// Callers that need the exact type back cannot rely on the text alone.
TEST(ValueText, LossesTheSyntaxItselfImposes) {
    // The display text keeps three decimals at single precision; saving does not.
    CQorTypeData d(0, 32, TD_DOUBLE);
    d = 0.1234567;
    EXPECT_EQ(FormatDefaultValue(d), "0.123");
    // Types that have no text of their own come back as another type.
    CQorTypeData back;
    // The text is just 5, which fits a signed 32-bit integer, and the reader prefers signed
    // whenever it fits.
    ASSERT_TRUE(ParseValueText(FormatValueText(CQorTypeData(5, 32, TD_UNSIGNED)), back));
    EXPECT_EQ(back.GetType(), TD_SIGNED);
    ASSERT_TRUE(ParseValueText(FormatValueText(CQorTypeData(0x1F, 8, TD_BITS)), back));
    EXPECT_EQ(back.GetType(), TD_UNSIGNED);
    EXPECT_EQ(back.GetInt64(), 0x1F);
    // The content of a byte array is not in the text at all: the two bytes 1 and 2 come back as an
    // unsigned 0.
    ASSERT_TRUE(ParseValueText(FormatValueText(CQorTypeData(std::vector<BYTE>{1, 2})), back));
    EXPECT_EQ(back.GetType(), TD_UNSIGNED);
    EXPECT_EQ(back.GetInt64(), 0);
    // A text is cut at a double quote it holds.
    ASSERT_TRUE(ParseValueText(FormatValueText(CQorTypeData(CString("say \"hi\""))), back));
    EXPECT_EQ(back.GetText(), "say ");
}

// Fixed examples of how format, width, scale and full scale act together, including the suffixes
// and the padding that depend on them.
TEST(ValueText, DisplayFormats) {
    CQorTypeData text(CString("ab"));
    CQorTypeData bytes(std::vector<BYTE>{1, 2, 3});
    CQorTypeData dbl(0, 32, TD_DOUBLE);
    dbl = 2.5;
    // With a width of 40 the first digit is bit 39 modulo 32, which is bit 7, the one bit set in
    // 0x80. That is why the expected text starts with 1; the other 39 digits are 0.
    CQorTypeData v40(0x80, 32, TD_UNSIGNED);
    struct Case {
        CQorTypeData value;
        // A width of -1 asks for the format's own default. In hexadecimal and octal the width
        // counts digits without the suffix, so width 4 turns 5 into 0005x, five characters.
        int format, width, scale, fullScale;
        BOOL volts;
        const char* text;
    };
    // Format 5 gives a percentage of the scale: 50 of 200 is 25.000%, and with scale 0 the value
    // itself is shown, 50.000%. Format 15 gives value / scale * fullScale, so 100 / 1000 * 20 is
    // 2.000; volts picks V or ma, and a width of 8 adds no padding. In format 16 a width also
    // changes the decimals from three to six. Format 9 keeps the low 32 bits, so 0x100000007 shows
    // as 7. Texts are padded inside their quotes.
    const Case cases[] = {
        {CQorTypeData(5, 32, TD_SIGNED), 11, 4, 0, 0, TRUE, "0101"},
        {CQorTypeData(5, 32, TD_SIGNED), 11, -1, 0, 0, TRUE, "05x"},
        {CQorTypeData(5, 32, TD_SIGNED), 3, 4, 0, 0, TRUE, "0005x"},
        {CQorTypeData(5, 32, TD_SIGNED), 2, -1, 0, 0, TRUE, "005o"},
        {CQorTypeData(8, 32, TD_SIGNED), 2, 5, 0, 0, TRUE, "00010o"},
        {CQorTypeData(50, 32, TD_SIGNED), 5, -1, 200, 0, TRUE, "25.000%"},
        {CQorTypeData(50, 32, TD_SIGNED), 5, -1, 0, 0, TRUE, "50.000%"},
        {CQorTypeData(100, 32, TD_SIGNED), 15, -1, 1000, 20, FALSE, "2.000 ma"},
        {CQorTypeData(100, 32, TD_SIGNED), 15, 8, 1000, 20, TRUE, "2.000 V"},
        {CQorTypeData(-1, 32, TD_SIGNED), 14, -1, 0, 0, TRUE, "4294967295"},
        {CQorTypeData(7, 32, TD_SIGNED), 14, 3, 0, 0, TRUE, "  7"},
        {CQorTypeData('A', 32, TD_SIGNED), 4, -1, 0, 0, TRUE, "A"},
        {CQorTypeData('A', 32, TD_SIGNED), 4, 3, 0, 0, TRUE, "  A"},
        {dbl, 16, -1, 0, 0, TRUE, "2.500"},
        {dbl, 16, 10, 0, 0, TRUE, "  2.500000"},
        {dbl, 0, -1, 0, 0, TRUE, "2.500"},
        {CQorTypeData(-7, 32, TD_SIGNED), 0, -1, 0, 0, TRUE, "-7"},
        {CQorTypeData(-7, 32, TD_SIGNED), 1, 4, 0, 0, TRUE, "  -7"},
        {CQorTypeData(0x100000007ll, 64, TD_SIGNED), 9, -1, 0, 0, TRUE, "7"},
        {text, 0, -1, 0, 0, TRUE, "\"ab\""},
        {text, 8, 4, 0, 0, TRUE, "\"  ab\""},
        {bytes, 0, -1, 0, 0, TRUE, "[...]"},
        // The bit mask of a binary text starts at bit (width - 1) modulo 32.
        {v40, 11, 40, 0, 0, TRUE, "1000000000000000000000000000000000000000"},
    };
    // The loop goes on after a mismatch, so one run reports each wrong row, and the message gives
    // the format and width needed to find it.
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDisplayValue(c.value, c.format, c.width, c.scale, c.fullScale, c.volts), c.text)
            << "format " << c.format << " width " << c.width;
    }
    EXPECT_EQ(FormatDisplayInt(255, 3), "FFx");
    EXPECT_EQ(FormatDefaultInt(-3), "-3");
}

// Fixed notation worked out in integers against std::to_chars (and so
// printf's "%.*f"): doubles of every exponent, floats as the float formats
// give them, exact ties that round to the even digit, values a unit of the
// last place either side of a tie, zeros of both signs, the largest values
// it works out itself and those it leaves to to_chars.
TEST(ValueText, FixedNotationWritesWhatToCharsWrites) {
    // Several entries aim at one rounding step. At three decimals 0.0625 is an exact tie and goes
    // down to 0.062, while 0.1875 goes up to 0.188, both to the even digit. 9.9995 tests a carry
    // that may run through all the nines.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  1.5,
                                  2.5,
                                  -2.5,
                                  0.0625,
                                  0.1875,
                                  -0.0625,
                                  1.0625,
                                  0.0005,
                                  0.00049,
                                  123.4565,
                                  9.9995,
                                  -9.9995,
                                  1e-300,
                                  -1e-300,
                                  5e-324,
                                  1e19,
                                  1.8e19,
                                  1.8446744073709552e19,
                                  1e20,
                                  1e300,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  4503599627370496.5,
                                  9007199254740993.0,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    // Exact ties at each precision: k + 1/2 of the last place, made of halves.
    for (int k = 0; k < 64; ++k) {
        // Halves such as 0.5, 1.5 and 2.5 are exact ties at precision 0 and must give 0, 2 and 2.
        values.push_back((2 * k + 1) / 2.0);
        // All but one of these have no exact binary form and so lie just beside a tie at three
        // decimals. The exception is k = 62, where 125 / 2000 is exactly 0.0625.
        values.push_back((2 * k + 1) / 2000.0);
        // An odd number over 2048 has exactly eleven decimals ending in 5, as in 1 / 2048 =
        // 0.00048828125, so each is an exact tie at precision 10.
        values.push_back((2 * k + 1) / 2048.0);
        values.push_back(-(2 * k + 1) / 32.0);
    }
    // Bit patterns over the whole range, and floats.
    unsigned long long state = 0x9E3779B97F4A7C15ull;
    // A shift and xor generator with a fixed start, so each run tests the same numbers and a
    // failure can be repeated. The state must not be zero, because zero would only ever produce
    // zero.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Each round adds four values: any double, any float, a scaled number and its negated float.
    for (int i = 0; i < 20000; ++i) {
        double d = 0;
        const unsigned long long bits = next();
        // Copies the bits unchanged, so infinities, NaNs and denormals can turn up too. The
        // comparison covers them because to_chars writes them as well.
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
        const auto fbits = static_cast<uint32_t>(next());
        float f = 0;
        std::memcpy(&f, &fbits, sizeof f);
        values.push_back(static_cast<double>(f));
        // Numbers of the sizes measured values have.
        const double scaled = std::ldexp(static_cast<double>(bits >> 11), -static_cast<int>(next() % 90));
        // The shift by 11 leaves 53 bits, which a double holds exactly, and the exponent then
        // scales them down by 0 to 89 powers of two.
        values.push_back(scaled);
        values.push_back(static_cast<double>(static_cast<float>(-scaled)));
    }
    for (const double d : values) {
        for (const int precision : {0, 1, 2, 3, 6, 9, 10, 17}) {
            char want[400], got[400];
            const char* wantEnd = std::to_chars(want, want + sizeof want, d, std::chars_format::fixed, precision).ptr;
            // When the room runs out, to_chars returns the end of the buffer. The longest text
            // here is that of -DBL_MAX with 17 decimals: a sign, 309 digits, a point and 17
            // digits, 328 characters in all.
            if (wantEnd == want + sizeof want) continue;  // too long for the room given here
            const char* gotEnd = WriteFixed(got, got + sizeof got, d, precision);
            // Lengths come from the returned end pointers, as to_chars writes no terminating zero.
            // The first difference ends the test, which keeps a fault from being reported for
            // thousands of values.
            ASSERT_EQ(std::string_view(got, static_cast<size_t>(gotEnd - got)),
                      std::string_view(want, static_cast<size_t>(wantEnd - want)))
                << std::hexfloat << d << " precision " << precision;
        }
        // A value a unit of the last place above and below.
        for (const double near : {std::nextafter(d, HUGE_VAL), std::nextafter(d, -HUGE_VAL)}) {
            char want[400], got[400];
            const char* wantEnd = std::to_chars(want, want + sizeof want, near, std::chars_format::fixed, 3).ptr;
            if (wantEnd == want + sizeof want) continue;
            // A neighbour must not be taken for the tie beside it: the double just above 0.0625
            // has to give 0.063, while the one just below gives 0.062 like the tie itself.
            const char* gotEnd = WriteFixed(got, got + sizeof got, near, 3);
            ASSERT_EQ(std::string_view(got, static_cast<size_t>(gotEnd - got)),
                      std::string_view(want, static_cast<size_t>(wantEnd - want)))
                << std::hexfloat << near;
        }
    }
}

// The number formats against the C library's printf, which wrote them
// before: every width, sign and size of value the formats meet.
TEST(ValueText, NumberFormatsWriteWhatPrintfWrites) {
    // Includes both sides of the signed 32-bit limit and one value beyond 32 bits, because these
    // formats show only the low 32 bits: 0x1234567890 is shown as 0x34567890.
    const LONGLONG values[] = {0,
                               1,
                               7,
                               8,
                               9,
                               10,
                               255,
                               256,
                               4095,
                               65535,
                               0x7FFFFFFF,
                               0x80000000ll,
                               0xFFFFFFFFll,
                               -1,
                               -7,
                               -2147483648ll,
                               0x1234567890ll};
    // Widths about a hundred and beyond are written the long way.
    // AppendDisplayInt pads in place up to 48 characters.
    const int widths[] = {-1, 0, 1, 2, 3, 6, 12, 40, 48, 49, 90, 95, 96, 200};
    // Gives the expected text. Its 512 characters leave room for the largest width, 200, and a
    // suffix.
    auto printed = [](const char* format, auto... args) {
        char text[512];
        std::snprintf(text, sizeof text, format, args...);
        return CString(text);
    };
    for (const LONGLONG v : values) {
        const CQorTypeData value(v, 64, TD_SIGNED);
        // The two views of the low 32 bits that printf needs: unsigned for octal, hexadecimal and
        // format 14, signed for format 1.
        const auto bits = static_cast<unsigned>(static_cast<DWORD>(v));
        const int number = static_cast<int>(v);
        for (const int w : widths) {
            // A width of zero or less counts as none. Octal then falls back to at least three
            // digits, hexadecimal to two, and decimal to no padding.
            const bool width = w > 0;
            SCOPED_TRACE(::testing::Message() << "value " << v << " width " << w);
            EXPECT_EQ(FormatDisplayValue(value, 1, w, 0, 0, TRUE),
                      width ? printed("%*d", w, number) : printed("%d", number));
            EXPECT_EQ(FormatDisplayValue(value, 2, w, 0, 0, TRUE),
                      width ? printed("%0*oo", w, bits) : printed("%03oo", bits));
            EXPECT_EQ(FormatDisplayValue(value, 3, w, 0, 0, TRUE),
                      width ? printed("%0*Xx", w, bits) : printed("%02Xx", bits));
            EXPECT_EQ(FormatDisplayValue(value, 14, w, 0, 0, TRUE),
                      width ? printed("%*u", w, bits) : printed("%u", bits));
            // Without a width format 11 writes hexadecimal. With one it writes binary digits, for
            // which the printf patterns used here have no counterpart, so that case is left to the
            // fixed examples.
            if (!width) {
                EXPECT_EQ(FormatDisplayValue(value, 11, w, 0, 0, TRUE), printed("%02Xx", bits));
            }
            // An int in every format, the way taken without the value too,
            // and put at the end of a text.
            for (int format = -1; format <= 20; ++format) {
                // Holds the direct route for an int against the route through a typed value. The
                // range goes past both ends of the format numbers used elsewhere in these tests,
                // so unlisted numbers have to agree too.
                EXPECT_EQ(FormatDisplayInt(number, format, w, 100, 1000, TRUE),
                          FormatDisplayValue(CQorTypeData(static_cast<LONGLONG>(number), 32, TD_SIGNED), format, w, 100,
                                             1000, TRUE))
                    << "format " << format;
                // The text already there must stay, and it must not count towards the width of the
                // number added after it.
                CString appended("DI ");
                AppendDisplayInt(appended, number, format, w);
                EXPECT_EQ(appended, "DI " + FormatDisplayInt(number, format, w)) << "format " << format;
                // A value of each kind set in a text that held another.
                CQorTypeData real;
                // Dividing by 8 gives the doubles a fraction without rounding, for example 7 / 8 =
                // 0.875.
                real = static_cast<double>(v) / 8;
                for (const CQorTypeData& typed :
                     {value, CQorTypeData(static_cast<LONGLONG>(bits), 32, TD_UNSIGNED), real, CQorTypeData("text")}) {
                    // The old text is longer than many results, so anything left behind by an
                    // incomplete overwrite would show.
                    CString set("the text of the point before");
                    SetDisplayValue(set, typed, format, w, 100, 1000, TRUE);
                    EXPECT_EQ(set, FormatDisplayValue(typed, format, w, 100, 1000, TRUE))
                        << "format " << format << " type " << typed.GetType();
                    // AppendDisplayValue takes no width, so it is compared only on rounds without
                    // one, against a call with width, scale and full scale all 0.
                    if (width) continue;
                    for (const BOOL volts : {TRUE, FALSE}) {
                        CString appended("Start ");
                        AppendDisplayValue(appended, typed, format, volts);
                        EXPECT_EQ(appended, "Start " + FormatDisplayValue(typed, format, 0, 0, 0, volts))
                            << "format " << format << " type " << typed.GetType();
                    }
                }
            }
        }
    }
}

// Compares digit_text::WriteBefore with std::to_chars in bases 8, 10 and 16.
TEST(ValueText, DigitsOfEveryLengthInEveryBase) {
    // Each power of ten and its neighbours (every decimal length, the pairs
    // written two at a time and the odd digit left), the edges of 32 and 64
    // bits, held against the library's own digits.
    std::vector<unsigned long long> values = {
        0, 0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 4294967295ull * 10};
    // The loop has no end condition because multiplying 10000000000000000000 by ten would wrap
    // round; the break leaves before that happens.
    for (unsigned long long p = 1;; p *= 10) {
        // At the last power p * 5 + 3 no longer fits and wraps, which unsigned arithmetic defines,
        // so it is simply one more number to test.
        for (const unsigned long long v : {p - 1, p, p + 1, p * 5 + 3}) values.push_back(v);
        if (p == 10000000000000000000ull) break;  // the last power of ten that fits
    }
    for (const unsigned long long v : values) {
        for (const int base : {8, 10, 16}) {
            // Large enough for the longest case, the 22 octal digits of the largest 64-bit number.
            char buf[32];
            char* const end = buf + sizeof buf;
            // Digits are laid down so that the last one sits just before end, and the returned
            // pointer is the first digit. The text is therefore the range from first to end.
            const char* first = digit_text::WriteBefore(end, v, base);
            char want[32];
            const auto r = std::to_chars(want, want + sizeof want, v, base);
            std::string expected(want, r.ptr);
            // to_chars writes hexadecimal letters in lower case, while WriteBefore is expected to
            // write capitals. The cast to unsigned char matters because toupper is undefined for
            // negative arguments.
            for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(std::string_view(first, static_cast<size_t>(end - first)), expected)
                << "value " << v << " base " << base;
        }
    }
}

// With no format given, the type alone decides the text. A byte array gives 00x here, unlike the
// [...] that FormatDisplayValue gives for format 0.
TEST(ValueText, DefaultFormatFollowsTheType) {
    CQorTypeData dbl(0, 32, TD_DOUBLE);
    dbl = 0.1;
    EXPECT_EQ(FormatDefaultValue(CQorTypeData(3000000000ll, 32, TD_UNSIGNED)), "3000000000");
    EXPECT_EQ(FormatDefaultValue(CQorTypeData(-2, 32, TD_SIGNED)), "-2");
    EXPECT_EQ(FormatDefaultValue(dbl), "0.100");
    EXPECT_EQ(FormatDefaultValue(CQorTypeData(CString("x y"))), "\"x y\"");
    EXPECT_EQ(FormatDefaultValue(CQorTypeData(0x1F, 8, TD_BITS)), "1Fx");
    EXPECT_EQ(FormatDefaultValue(CQorTypeData(std::vector<BYTE>{9})), "00x");
}

// The table ends at a row whose word is null, and that row is not counted. Adding or removing a
// word means changing the count of 69 here as well as keeping kDictSymbolCount in step.
TEST(ValueText, KeywordTable) {
    int rows = 0;
    while (DictSymbolTable[rows].word) ++rows;
    EXPECT_EQ(rows, kDictSymbolCount);
    EXPECT_EQ(rows, 69);

    const KeywordMap& map = BuiltInKeywordMap();
    EXPECT_EQ(map.size(), 69u);  // no word is repeated
    // Different words may share a value, as END and NO_SECURITY do with 12, so a value cannot be
    // turned back into one word.
    const std::pair<const char*, LONG> expected[] = {
        {"DIRC_TO_MASTER", 1}, {"EXCEPTION", 10},
        {"END", 12},           {"NO_SECURITY", 12},
        {"XDEADBAND", 27},     {"MASK_LEN", 256},
        {"DSP_BINARY", 11},    {"DSP_BCD", 1},
        {"ICON_FILE", 12},     {"*", static_cast<LONG>(0x80000000u)},
    };
    for (const auto& [word, value] : expected) {
        // Set afresh for each word to a number none of them has, so a lookup that reports success
        // without storing a value is caught.
        LONG v = -1;
        ASSERT_TRUE(LookupKeyword(&map, word, v)) << word;
        EXPECT_EQ(v, value) << word;
    }
    LONG v = 0;
    EXPECT_FALSE(LookupKeyword(&map, "exception", v));  // words are case-sensitive
    // A null map is an allowed argument and simply finds nothing.
    EXPECT_FALSE(LookupKeyword(nullptr, "DATA", v));
}

// The expected bit is number (components - 1) modulo 32. Three components give bit 2, which is 4;
// 33 wrap round to bit 0, which is 1; and 0 components wrap to bit 31, the same as 32.
TEST(ValueText, MaskLenIsTheBitOfTheLastParameter) {
    const std::pair<size_t, LONG> cases[] = {
        {0, static_cast<LONG>(0x80000000u)}, {1, 1}, {3, 4}, {32, static_cast<LONG>(0x80000000u)}, {33, 1},
    };
    for (const auto& [components, bit] : cases) {
        KeywordMap map;
        SetMaskLenKeyword(map, components);
        EXPECT_EQ(map.at("MASK_LEN"), bit) << components;
    }
}

// Both functions change the text they are given. The empty text must gain its brackets too and not
// be passed over.
TEST(ValueText, EncloseWrapsAlsoEmptyTexts) {
    CString s;
    EncloseInBrackets(s);
    EXPECT_EQ(s, "[]");
    s = "a";
    EncloseInParens(s);
    EXPECT_EQ(s, "(a)");
}

}  // namespace
