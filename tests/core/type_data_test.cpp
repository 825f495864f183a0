#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/type_data.h"

namespace {

CQorTypeData Int(ULONGLONG bits, int width, int type) { return CQorTypeData(static_cast<LONGLONG>(bits), width, type); }
CQorTypeData Signed(LONGLONG v, int width = 32) { return CQorTypeData(v, width, TD_SIGNED); }
CQorTypeData Unsigned(ULONGLONG v, int width = 32) { return Int(v, width, TD_UNSIGNED); }
CQorTypeData Bits(ULONGLONG v, int width) { return Int(v, width, TD_BITS); }
CQorTypeData Double(double d) {
    CQorTypeData v(0, 64, TD_DOUBLE);
    v = d;
    return v;
}
CQorTypeData Text(const char* s) { return CQorTypeData(CString(s)); }
CQorTypeData Bytes(std::vector<BYTE> b) { return CQorTypeData(b); }

// A file in the temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(const char* name)
        : m_path((std::filesystem::temp_directory_path() / ("kx_td_" + std::to_string(::getpid()) + "_" + name))
                     .string()) {}
    ~TempFile() { std::filesystem::remove(m_path.str()); }
    const CString& Path() const { return m_path; }
    void Put(const std::vector<BYTE>& bytes) const {
        CFile f(m_path, CFile::modeCreate | CFile::modeWrite);
        f.Write(bytes.data(), bytes.size());
    }

private:
    CString m_path;
};

std::vector<BYTE> Hex(const char* text) {
    std::vector<BYTE> out;
    std::string digits;
    for (const char* p = text; *p; ++p)
        if (std::isxdigit(static_cast<unsigned char>(*p))) digits += *p;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<BYTE>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

TEST(CQorTypeData, DefaultsAndConstruction) {
    CQorTypeData v;
    EXPECT_EQ(v.GetType(), TD_SIGNED);
    EXPECT_EQ(v.GetBitWidth(), 32);
    EXPECT_EQ(v.GetInt64(), 0);
    EXPECT_EQ(v.GetTimeStampKind(), TSK_DATETIME_MS);
    EXPECT_FALSE(v.HasTimeStamp());
    EXPECT_EQ(v.GetTimeStamp().GetStatus(), COleDateTime::null);
    EXPECT_FALSE(v.HasAttribute1());
    EXPECT_FALSE(v.HasAttribute2());

    // The 8 bytes are stored as given: no sign extension on construction.
    CQorTypeData raw(0xFF, 8, TD_SIGNED);
    EXPECT_EQ(raw.GetInt64(), 0xFF);

    // A text or byte type from the numeric constructor starts empty.
    CQorTypeData emptyText(0x1234, 8, TD_STRING), emptyBytes(0x1234, 8, TD_BYTES);
    EXPECT_EQ(emptyText.GetText(), "");
    EXPECT_TRUE(emptyBytes.GetBytes().empty());
    EXPECT_EQ(CQorTypeData(emptyText).GetBitWidth(), 8);

    CQorTypeData t(CString("abc"));
    EXPECT_EQ(t.GetType(), TD_STRING);
    EXPECT_EQ(t.GetBitWidth(), 0);
    CQorTypeData b(std::vector<BYTE>{1, 2});
    EXPECT_EQ(b.GetType(), TD_BYTES);
    EXPECT_EQ(b.GetBitWidth(), 0);
    EXPECT_EQ(b.GetBytes(), (std::vector<BYTE>{1, 2}));
    EXPECT_TRUE(t.GetBytes().empty());
}

TEST(CQorTypeData, SignExtensionAndCuttingToTheWidth) {
    struct Case {
        int width;
        ULONGLONG assigned;
        LONGLONG int64;   // GetInt64 after the assignment
        ULONGLONG value;  // GetValue: the pattern that goes on the line
    };
    const Case cases[] = {
        {8, 0xFF, static_cast<std::int8_t>(0xFF), static_cast<std::uint8_t>(0xFF)},
        {8, 0x7F, static_cast<std::int8_t>(0x7F), 0x7F},
        {8, 0x80, static_cast<std::int8_t>(0x80), 0x80},
        {16, 0x8000, static_cast<std::int16_t>(0x8000), 0x8000},
        {16, 0x1FFFF, static_cast<std::int16_t>(0xFFFF), 0xFFFF},
        {16, 0x17FFF, 0x17FFF, 0x17FFF},  // sign bit clear: left as it is
        {32, 0xFFFFFFFF, static_cast<std::int32_t>(0xFFFFFFFF), 0xFFFFFFFF},
        {32, 0xFFFFFFFF80000000ULL, INT32_MIN, 0x80000000},
        {40, 0x8000000000ULL, -(1LL << 39), 0x8000000000ULL},
        {63, 1ULL << 62, static_cast<LONGLONG>(0xC000000000000000ULL), 1ULL << 62},
        {64, ~0ULL, -1, ~0ULL},  // width 64: never changed
        {64, 0x8000000000000000ULL, INT64_MIN, 0x8000000000000000ULL},
        {1, 1, -1, 1},
        {0, 0xFF, 0xFF, 0xFF},  // width 0: never changed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " value " << std::hex << c.assigned);
        CQorTypeData v(0, c.width, TD_SIGNED);
        v = c.assigned;
        EXPECT_EQ(v.GetInt64(), c.int64);
        EXPECT_EQ(v.GetValue(), c.value);
        // Assignment from a value, construction does not extend, assignment does.
        CQorTypeData raw(static_cast<LONGLONG>(c.assigned), c.width, TD_SIGNED);
        CQorTypeData copy;
        copy = raw;
        EXPECT_EQ(copy.GetInt64(), c.int64);
        EXPECT_EQ(CQorTypeData(raw).GetInt64(), static_cast<LONGLONG>(c.assigned));
    }

    // Other types are neither extended nor masked.
    CQorTypeData u(0, 8, TD_UNSIGNED);
    u = 0x1FFULL;
    EXPECT_EQ(u.GetValue(), 0x1FFu);
    // int is sign-extended, DWORD zero-extended before the 64-bit store.
    u = -1;
    EXPECT_EQ(u.GetValue(), ~0ULL);
    u = DWORD{0xFFFFFFFF};
    EXPECT_EQ(u.GetValue(), 0xFFFFFFFFULL);
    u = static_cast<short>(-2);
    EXPECT_EQ(u.GetValue(), ~1ULL);
}

TEST(CQorTypeData, ConversionsOut) {
    struct Case {
        const char* name;
        CQorTypeData v;
        ULONGLONG value;
        LONGLONG int64;
        double dbl;
        const char* text;
    };
    const Case cases[] = {
        {"signed -2", Signed(-2), 0xFFFFFFFEULL, -2, -2.0, "-2"},
        {"signed low 32 bits", Signed(0x100000005LL, 64), 0x100000005ULL, 0x100000005LL, 4294967301.0, "5"},
        {"unsigned 2^32+5", Unsigned(0x100000005ULL), 0x100000005ULL, 0x100000005LL, 4294967301.0, "5"},
        {"unsigned high bit", Unsigned(0xFFFFFFFFULL), 0xFFFFFFFFULL, 0xFFFFFFFFLL, 4294967295.0, "4294967295"},
        {"bits", Bits(0xA5, 8), 0xA5, 0xA5, 165.0, "165"},
        {"double 0.5", Double(0.5), 0, 0, 0.5, "0.5"},
        {"double -2.7", Double(-2.7), static_cast<ULONGLONG>(-2LL), -2, -2.7, "-2.7"},
        {"double 1e30", Double(1e30), UINT64_MAX, INT64_MAX, 1e30, "1e+30"},
        {"double -1e30", Double(-1e30), static_cast<ULONGLONG>(INT64_MIN), INT64_MIN, -1e30, "-1e+30"},
        {"double 1.5e19", Double(1.5e19), 15000000000000000000ULL, INT64_MAX, 1.5e19, "1.5e+19"},
        {"double nan", Double(NAN), 0, 0, NAN, "nan"},
        {"text 12abc", Text("12abc"), 12, 12, 12.0, "12abc"},
        {"text 2.5", Text("2.5"), 2, 2, 2.5, "2.5"},
        {"text beyond 32 bits", Text("-3000000000"), 0xFFFFFFFF80000000ULL, INT32_MIN, -3e9, "-3000000000"},
        {"text no number", Text("abc"), 0, 0, 0.0, "abc"},
        {"bytes", Bytes({1, 2, 3}), 0, 0, 0.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.v.GetValue(), c.value);
        EXPECT_EQ(c.v.GetInt64(), c.int64);
        EXPECT_EQ(c.v.ToInt64(), c.int64);
        if (std::isnan(c.dbl))
            EXPECT_TRUE(std::isnan(c.v.GetDouble()));
        else
            EXPECT_DOUBLE_EQ(c.v.GetDouble(), c.dbl);
        EXPECT_EQ(c.v.GetText(), c.text);
    }
    EXPECT_EQ(Double(0.1).GetFloat(), static_cast<double>(0.1f));
    EXPECT_EQ(Text("0.1").GetFloat(), static_cast<double>(0.1f));
    EXPECT_EQ(Double(1e300).GetFloat(), HUGE_VAL);
    EXPECT_EQ(Signed(16777217).GetFloat(), 16777217.0);  // integers are not rounded
}

TEST(CQorTypeData, ScalarAssignmentByTargetType) {
    struct Case {
        const char* name;
        CQorTypeData v;
        ULONGLONG bits;    // integer targets
        double dbl;        // double targets
        const char* text;  // text targets
    };
    auto assign = [](CQorTypeData v, auto x) {
        v = x;
        return v;
    };
    const Case cases[] = {
        {"signed <- 1e30", assign(Signed(0, 64), 1e30), static_cast<ULONGLONG>(INT64_MAX), 0, nullptr},
        {"signed <- -1e30", assign(Signed(0, 64), -1e30), static_cast<ULONGLONG>(INT64_MIN), 0, nullptr},
        {"signed <- nan", assign(Signed(5, 64), NAN), 0, 0, nullptr},
        {"signed8 <- -2.9", assign(Signed(0, 8), -2.9), static_cast<ULONGLONG>(-2LL), 0, nullptr},
        {"unsigned <- 1.5e19", assign(Unsigned(0), 1.5e19), 15000000000000000000ULL, 0, nullptr},
        {"unsigned <- 1e30", assign(Unsigned(0), 1e30), UINT64_MAX, 0, nullptr},
        {"unsigned <- -inf", assign(Unsigned(0), -HUGE_VAL), static_cast<ULONGLONG>(INT64_MIN), 0, nullptr},
        {"signed <- '12abc'", assign(Signed(0), CString("12abc")), 12, 0, nullptr},
        {"signed8 <- '200'", assign(Signed(0, 8), CString("200")), static_cast<ULONGLONG>(-56LL), 0, nullptr},
        {"unsigned <- '-1'", assign(Unsigned(0), CString("-1")), ~0ULL, 0, nullptr},
        {"double <- '12abc'", assign(Double(0), CString("12abc")), 0, 12.0, nullptr},
        {"double <- 2^64-1", assign(Double(0), ~0ULL), 0, -1.0, nullptr},
        {"double <- -3", assign(Double(0), -3), 0, -3.0, nullptr},
        {"text <- 2.5", assign(Text("x"), 2.5), 0, 0, "2.5"},
        {"text <- 2^33-1", assign(Text("x"), 0x1FFFFFFFFULL), 0, 0, "4294967295"},
        {"text <- -1", assign(Text("x"), -1LL), 0, 0, "-1"},
        {"text <- text", assign(Text("x"), CString("yz")), 0, 0, "yz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text)
            EXPECT_EQ(c.v.GetText(), c.text);
        else if (c.v.GetType() == TD_DOUBLE)
            EXPECT_DOUBLE_EQ(c.v.GetDouble(), c.dbl);
        else
            EXPECT_EQ(static_cast<ULONGLONG>(c.v.GetInt64()), c.bits);
    }
    // Byte strings ignore scalar assignment; SetBytes clears other types.
    CQorTypeData b = Bytes({7});
    b = 5;
    b = 2.5;
    b = CString("9");
    EXPECT_EQ(b.GetBytes(), std::vector<BYTE>{7});
    for (CQorTypeData v : {Signed(5), Double(2.5), Text("x")}) {
        v.SetBytes({1, 2});
        EXPECT_EQ(v.GetInt64(), 0);
        EXPECT_EQ(v.GetText(), v.GetType() == TD_STRING ? "" : "0");
    }
    b.SetBytes({3, 4, 5});
    EXPECT_EQ(b.GetBytes(), (std::vector<BYTE>{3, 4, 5}));
}

TEST(CQorTypeData, ArithmeticKeepsTheLeftTypeAndNeverTrapsOnZero) {
    struct Case {
        const char* name;
        CQorTypeData r;
        int type;
        ULONGLONG bits;
        double dbl;
    };
    const Case cases[] = {
        {"u 10*3", Unsigned(10) * 3, TD_UNSIGNED, 30, 0},
        {"u max/2", Unsigned(~0ULL, 64) / 2, TD_UNSIGNED, 0x7FFFFFFFFFFFFFFFULL, 0},
        {"s64 -4/2 is an unsigned quotient", Signed(-4, 64) / 2, TD_SIGNED, 0x7FFFFFFFFFFFFFFEULL, 0},
        {"s32 -4/2", Signed(-4) / 2, TD_SIGNED, static_cast<ULONGLONG>(-2LL), 0},
        {"s8 100+100 wraps", Signed(100, 8) + 100, TD_SIGNED, static_cast<ULONGLONG>(std::int8_t(-56)), 0},
        {"u 5-7", Unsigned(5) - 7, TD_UNSIGNED, static_cast<ULONGLONG>(-2LL), 0},
        {"u 17%5", Unsigned(17) % 5, TD_UNSIGNED, 2, 0},
        {"u 10/0", Unsigned(10) / 0, TD_UNSIGNED, 0, 0},
        {"u 10%0", Unsigned(10) % 0, TD_UNSIGNED, 0, 0},
        {"u 10/value 0", Unsigned(10) / Signed(0), TD_UNSIGNED, 0, 0},
        {"u 10%text", Unsigned(10) % Text("abc"), TD_UNSIGNED, 0, 0},
        {"s 7*2.5", Signed(7) * 2.5, TD_SIGNED, 17, 0},
        {"s -7/2.0", Signed(-7) / 2.0, TD_SIGNED, static_cast<ULONGLONG>(-3LL), 0},
        {"s 1/0.0 saturates", Signed(1, 64) / 0.0, TD_SIGNED, static_cast<ULONGLONG>(INT64_MAX), 0},
        {"u 7+double 2.9", Unsigned(7) + Double(2.9), TD_UNSIGNED, 9, 0},
        {"u 7+text 3", Unsigned(7) + Text("3"), TD_UNSIGNED, 10, 0},
        {"d 7.5%2", Double(7.5) % 2, TD_DOUBLE, 0, 1.5},
        {"d 1.5*2", Double(1.5) * 2, TD_DOUBLE, 0, 3.0},
        {"d 1+text 2.25", Double(1.0) + Text("2.25"), TD_DOUBLE, 0, 3.25},
        {"d 1-u max", Double(1.0) - Unsigned(~0ULL, 64), TD_DOUBLE, 0, 2.0},
        {"d 5%2.5", Double(5.0) % 2.5, TD_DOUBLE, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.r.GetType(), c.type);
        if (c.type == TD_DOUBLE)
            EXPECT_DOUBLE_EQ(c.r.GetDouble(), c.dbl);
        else
            EXPECT_EQ(static_cast<ULONGLONG>(c.r.GetInt64()), c.bits);
    }
    EXPECT_TRUE(std::isinf((Double(1.0) / 0).GetDouble()));
    EXPECT_EQ((Text("x") * 3).GetText(), "x");
    EXPECT_EQ((Bytes({1}) + 1.5).GetBytes(), std::vector<BYTE>{1});

    // The result is a copy of the left operand with its attributes.
    CQorTypeData left = Unsigned(4);
    left.SetAttribute2(0x81);
    CQorTypeData r = left + 1;
    EXPECT_TRUE(r.HasAttribute2());
    EXPECT_EQ(r.GetAttribute2(), 0x81);
    EXPECT_EQ(left.GetInt64(), 4);
}

TEST(CQorTypeData, BitOperationsAndShifts) {
    CQorTypeData v = Unsigned(0x0F, 8);
    v ^= 0xFFFF;  // masked to the 8-bit width
    EXPECT_EQ(v.GetValue(), 0xF0u);
    v >>= 4;
    EXPECT_EQ(v.GetValue(), 0x0Fu);
    v <<= 60;
    EXPECT_EQ(v.GetValue(), 0xF000000000000000ULL);
    v |= 1;
    v &= 0x3;
    EXPECT_EQ(v.GetValue(), 1u);

    CQorTypeData s = Signed(-1, 64);
    s >>= 60;  // logical: zeros enter from the top
    EXPECT_EQ(s.GetInt64(), 0xF);
    for (int n : {64, 70, -1}) {
        CQorTypeData a = Unsigned(~0ULL, 64), b = Unsigned(~0ULL, 64);
        a >>= n;
        b <<= n;
        EXPECT_EQ(a.GetValue(), 0u) << n;
        EXPECT_EQ(b.GetValue(), 0u) << n;
    }

    CQorTypeData d = Double(1.0);
    d >>= 70;
    EXPECT_EQ(d.GetDouble(), std::ldexp(1.0, -70));
    d <<= 73;
    EXPECT_EQ(d.GetDouble(), 8.0);
    d &= 6;  // a double takes the operand as its value
    EXPECT_EQ(d.GetDouble(), 6.0);
    d ^= 1;  // and ignores exclusive-or
    EXPECT_EQ(d.GetDouble(), 6.0);

    CQorTypeData t = Text("ab");
    t &= 1;
    t <<= 2;
    EXPECT_EQ(t.GetText(), "ab");

    EXPECT_EQ(IntPower(2.0, -3), 0.125);
    EXPECT_EQ(IntPower(3.0, 5), 243.0);
    EXPECT_EQ(IntPower(5.0, 0), 1.0);
    EXPECT_EQ(IntPower(2.0, INT_MIN), 0.0);
}

TEST(CQorTypeData, ComparisonTable) {
    struct Case {
        const char* name;
        CQorTypeData left, right;
        bool lt, gt, eq;
    };
    const Case cases[] = {
        {"bits w1 3 / w8 1: bit 0 agrees", Bits(3, 1), Bits(1, 8), false, false, true},
        {"bits w8 3 / w8 1", Bits(3, 8), Bits(1, 8), false, true, false},
        {"bits w4 1F / w8 0F: order masked, equality not", Bits(0x1F, 4), Bits(0x0F, 8), false, false, false},
        {"bits w8 1 / w8 2", Bits(1, 8), Bits(2, 8), true, false, false},
        {"unsigned 5 / double 5", Unsigned(5), Double(5.0), false, false, true},
        {"unsigned 5 / text 5", Unsigned(5), Text("5"), false, false, false},
        {"unsigned 1 / signed -1", Unsigned(1), Signed(-1), true, false, false},
        {"unsigned 7 / type 6 7", Unsigned(7), Int(7, 0, 6), false, false, true},
        {"type 6 7 / unsigned 8", Int(7, 0, 6), Unsigned(8), true, false, false},
        {"signed -1 / signed 1", Signed(-1), Signed(1), true, false, false},
        {"signed -1 w8 / unsigned FF", Signed(-1, 8), Unsigned(0xFF), false, true, false},
        {"signed -1 w8 / bits FF", Signed(-1, 8), Bits(0xFF, 8), false, true, false},
        {"signed 3 / double 3.5", Signed(3), Double(3.5), true, false, false},
        {"signed 3 / text 3", Signed(3), Text("3"), false, false, false},
        {"double 0.1 / double 0.1", Double(0.1), Double(0.1), true, false, false},
        {"double 0.5 / double 0.5", Double(0.5), Double(0.5), false, false, true},
        {"double 2.5 / text 3", Double(2.5), Text("3"), true, false, false},
        {"double 3.5 / text 3.9: > uses atol", Double(3.5), Text("3.9"), true, true, false},
        {"double -1 / unsigned all ones", Double(-1.0), Unsigned(~0ULL, 64), false, false, true},
        {"double 2 / signed 1", Double(2.0), Signed(1), false, true, false},
        {"double nan / double nan", Double(NAN), Double(NAN), false, false, false},
        {"text abc / text abd", Text("abc"), Text("abd"), true, false, false},
        {"text b / text B", Text("b"), Text("B"), false, true, false},
        {"text same", Text("same"), Text("same"), false, false, true},
        {"text 5 / unsigned 5", Text("5"), Unsigned(5), false, false, false},
        {"bytes 1 2 / 1 2 0", Bytes({1, 2}), Bytes({1, 2, 0}), true, false, false},
        {"bytes 2 / 1 9", Bytes({2}), Bytes({1, 9}), false, true, false},
        {"bytes empty", Bytes({}), Bytes({}), false, false, true},
        {"bytes / text", Bytes({0x41}), Text("A"), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left < c.right, c.lt);
        EXPECT_EQ(c.left > c.right, c.gt);
        EXPECT_EQ(c.left == c.right, c.eq);
        EXPECT_EQ(c.left != c.right, !c.eq);
    }
}

TEST(CQorTypeData, EqualityWeighsAttributesAndStampsButOrderDoesNot) {
    const CQorDateTime when(2000, 1, 1);
    CQorTypeData plain = Unsigned(1);
    CQorTypeData with2 = plain;
    with2.SetAttribute2(0x81);
    EXPECT_FALSE(plain == with2);
    CQorTypeData other2 = plain;
    other2.SetAttribute2(0x82);
    EXPECT_FALSE(with2 == other2);
    other2.SetAttribute2(0x81);
    EXPECT_TRUE(with2 == other2);

    CQorTypeData stamped = plain;
    stamped.SetTimeStamp(when, TSK_TIME_MS);
    EXPECT_TRUE(stamped.HasTimeStamp());
    EXPECT_FALSE(plain == stamped);
    CQorTypeData later = plain;
    later.SetTimeStamp(when + MakeTimeSpanMs(1), TSK_TIME_MS);
    EXPECT_FALSE(stamped == later);
    CQorTypeData otherKind = plain;
    otherKind.SetTimeStamp(when, TSK_DATE);
    EXPECT_TRUE(stamped == otherKind);  // the kind is not compared

    CQorTypeData invalid = plain;
    invalid.SetTimeStamp(CQorDateTime(1e12), TSK_TIME_MS);
    EXPECT_FALSE(invalid.HasTimeStamp());
    EXPECT_TRUE(invalid == plain);  // an invalid stamp counts as none

    CQorTypeData with1 = plain;
    with1.SetAttribute1(3);
    EXPECT_FALSE(with1 == plain);

    // Order ignores attributes and stamps.
    CQorTypeData two = Unsigned(2);
    EXPECT_TRUE(with2 < two);
    EXPECT_TRUE(two > stamped);
    EXPECT_FALSE(with2 < plain);
}

TEST(CQorTypeData, ComparisonWithPlainIntegers) {
    EXPECT_TRUE(Double(3.0) == 3LL);
    EXPECT_TRUE(Double(3.0) == 3);
    EXPECT_TRUE(Double(18446744073709551615.0) == ~0ULL);
    EXPECT_FALSE(Double(-1.0) == ~0ULL);
    EXPECT_TRUE(Unsigned(~0ULL, 64) == -1LL);
    EXPECT_TRUE(Signed(-2) == -2);
    EXPECT_TRUE(Unsigned(0xFFFFFFFF) == DWORD{0xFFFFFFFF});
    EXPECT_FALSE(Text("3") == 3);
    EXPECT_FALSE(Bytes({3}) == 3);
    EXPECT_TRUE(Text("3") != 3);
    EXPECT_TRUE(Signed(4) != 5U);
}

TEST(CQorTypeData, SetTypeCopiesAndOwnership) {
    CQorTypeData v = Signed(-5);
    v.SetType(16, TD_UNSIGNED);  // numeric bits are not converted
    EXPECT_EQ(v.GetValue(), static_cast<ULONGLONG>(-5LL));
    EXPECT_EQ(v.GetBitWidth(), 16);
    v.SetType(0, TD_STRING);
    EXPECT_EQ(v.GetText(), "");
    v = CString("hello");
    v.SetType(8, TD_STRING);  // same type: the text stays
    EXPECT_EQ(v.GetText(), "hello");
    v.SetType(32, TD_UNSIGNED);  // the text is freed, the value is 0
    EXPECT_EQ(v.GetValue(), 0u);
    v.SetType(0, TD_BYTES);
    EXPECT_TRUE(v.GetBytes().empty());

    // Copies are deep: changing one leaves the other.
    CQorTypeData a = Text("one");
    CQorTypeData b = a;
    b = CString("two");
    EXPECT_EQ(a.GetText(), "one");
    CQorTypeData c = Bytes({1, 2});
    CQorTypeData d(c);
    d.SetBytes({9});
    EXPECT_EQ(c.GetBytes(), (std::vector<BYTE>{1, 2}));

    // Assignment between kinds, self-assignment and moves.
    CQorTypeData e = Signed(1);
    e.SetAttribute1(7);
    e = c;
    EXPECT_EQ(e.GetBytes(), (std::vector<BYTE>{1, 2}));
    EXPECT_FALSE(e.HasAttribute1());
    const CQorTypeData& alias = e;
    e = alias;
    EXPECT_EQ(e.GetBytes(), (std::vector<BYTE>{1, 2}));
    CQorTypeData f = a;
    f = f;
    EXPECT_EQ(f.GetText(), "one");
    CQorTypeData g = std::move(f);
    EXPECT_EQ(g.GetText(), "one");
    g = Signed(3, 8);
    EXPECT_EQ(g.GetInt64(), 3);
    std::vector<CQorTypeData> list(3, Text("x"));
    list.push_back(Bytes({1}));
    list.erase(list.begin());
    EXPECT_EQ(list[0].GetText(), "x");
    EXPECT_EQ(list.back().GetBytes(), std::vector<BYTE>{1});
}

// ---- capture record -----------------------------------------------------------

namespace {

struct RecordCase {
    const char* name;
    CQorTypeData value;
    const char* hex;  // the record as written
};

CQorTypeData Stamped() {
    CQorTypeData v = Unsigned(0x1122334455667788ULL);
    SYSTEMTIME st;
    st.wYear = 2023;
    st.wMonth = 1;
    st.wDay = 1;  // a Sunday
    st.wHour = 13;
    st.wMinute = 5;
    st.wSecond = 7;
    st.wMilliseconds = 45;
    v.SetTimeStamp(CQorDateTime(st), TSK_TIME_MS);
    v.SetAttribute2(0x20);
    v.SetAttribute1(0x10);
    return v;
}

std::vector<RecordCase> RecordCases() {
    CQorTypeData bitsWithQuality = Bits(1, 1);
    bitsWithQuality.SetAttribute2(0x81);
    CQorTypeData attr1WithoutStamp = Signed(2, 16);
    attr1WithoutStamp.SetAttribute1(5);
    // Supplementary fields above bit 31, kept without the presence flag.
    CQorTypeData bitsOnly = Bits(1, 2);
    bitsOnly.SetAttribute2Bits(0xFEDC012CA5LL);
    return {
        {"signed", Signed(-1, 8) = -1, "02000000 08000000 FFFFFFFFFFFFFFFF 00000000 00000000"},
        {"bits with attribute 2", bitsWithQuality,
         "00000000 01000000 0100000000000000 01000000 8100000000000000 00000000"},
        {"attribute 2 bits without presence", bitsOnly,
         "00000000 02000000 0100000000000000 02000000 A52C01DCFE000000 00000000"},
        {"double", Double(1.5), "03000000 40000000 000000000000F83F 00000000 00000000"},
        {"text", Text("AB"), "04000000 02000000 4142 00000000 00000000"},
        {"bytes", Bytes({1, 2, 3}), "05000000 03000000 010203 00000000 00000000"},
        {"attribute 1 without a stamp is not written", attr1WithoutStamp,
         "02000000 10000000 0200000000000000 00000000 00000000"},
        {"stamped with both attributes", Stamped(),
         "01000000 20000000 8877665544332211"
         " 01000000 2000000000000000"
         " 01000000 02000000 E707 0100 0100 0100 0D00 0500 0700 2D00"
         " 01000000 1000000000000000"},
    };
}

}  // namespace

// Assign and Reset stand for assigning a freshly made value: from any value
// (held or not, with stamp and attributes) to any type, the result is the
// one the assignment gives, down to the stamp and attributes.
TEST(CQorTypeData, AssignIsAssignmentFromAFreshValue) {
    auto decorated = [](CQorTypeData v) {
        v.SetTimeStamp(CQorDateTime(COleDateTime(2024, 5, 6, 7, 8, 9)), TSK_TIME);
        v.SetAttribute1(11);
        v.SetAttribute2(22);
        return v;
    };
    const CQorTypeData starts[] = {CQorTypeData(),       decorated(Signed(-1, 8)), decorated(Double(2.5)),
                                   decorated(Text("x")), decorated(Bytes({1, 2})), Unsigned(7, 3)};
    struct Made {
        LONGLONG value;
        int width;
        int type;
    };
    const Made made[] = {{0, 32, TD_SIGNED},
                         {0xFF, 8, TD_SIGNED},
                         {0x80, 8, TD_UNSIGNED},
                         {-1, 64, TD_SIGNED},
                         {0x1234, 12, TD_BITS},
                         {5, 0, TD_SIGNED},
                         {0x4004000000000000, 64, TD_DOUBLE},
                         {9, 0, TD_STRING},
                         {9, 0, TD_BYTES},
                         {1, 70, TD_UNSIGNED}};
    for (const CQorTypeData& start : starts) {
        for (const Made& m : made) {
            SCOPED_TRACE(testing::Message() << "type " << start.GetType() << " to " << m.type << " width " << m.width);
            CQorTypeData expected = start;
            expected = CQorTypeData(m.value, m.width, m.type);
            CQorTypeData assigned = start;
            assigned.Assign(m.value, m.width, m.type);
            EXPECT_EQ(assigned, expected);
            EXPECT_EQ(assigned.GetType(), expected.GetType());
            EXPECT_EQ(assigned.GetBitWidth(), expected.GetBitWidth());
            EXPECT_EQ(assigned.GetValue(), expected.GetValue());
            EXPECT_EQ(assigned.GetTimeStampKind(), expected.GetTimeStampKind());
            EXPECT_EQ(assigned.HasTimeStamp(), expected.HasTimeStamp());
            EXPECT_EQ(assigned.HasAttribute1(), expected.HasAttribute1());
            EXPECT_EQ(assigned.GetAttribute1(), expected.GetAttribute1());
            EXPECT_EQ(assigned.HasAttribute2(), expected.HasAttribute2());
            EXPECT_EQ(assigned.GetAttribute2(), expected.GetAttribute2());
        }
        CQorTypeData reset = start;
        reset.Reset();
        CQorTypeData fresh;
        EXPECT_EQ(reset, fresh);
        EXPECT_EQ(reset.GetType(), TD_SIGNED);
        EXPECT_EQ(reset.GetBitWidth(), 32);
        EXPECT_EQ(reset.GetTimeStampKind(), fresh.GetTimeStampKind());
        EXPECT_FALSE(reset.HasTimeStamp());
        EXPECT_FALSE(reset.HasAttribute1() || reset.HasAttribute2());
    }
}

TEST(CQorTypeDataRecord, WritesTheGoldenBytesAndReadsThemBack) {
    for (const RecordCase& c : RecordCases()) {
        SCOPED_TRACE(c.name);
        TempFile file("golden");
        {
            CFile f(file.Path(), CFile::modeCreate | CFile::modeWrite);
            c.value.Write(f);
        }
        EXPECT_EQ(ReadWholeFile(file.Path()), Hex(c.hex));

        CFile f(file.Path(), CFile::modeRead);
        CQorTypeData back(CString("previous content"));
        back.Read(f, 5);
        EXPECT_EQ(f.Remaining(), 0u);
        CQorTypeData expected = c.value;
        if (!expected.HasTimeStamp()) expected.ClearAttribute1();  // travels only with a stamp
        EXPECT_TRUE(back == expected);
        EXPECT_EQ(back.HasAttribute1(), expected.HasAttribute1());
        EXPECT_EQ(back.HasAttribute2(), expected.HasAttribute2());
        EXPECT_EQ(back.GetAttribute2(), expected.GetAttribute2());
        EXPECT_EQ(back.GetType(), c.value.GetType());
        EXPECT_EQ(back.GetTimeStampKind(), c.value.HasTimeStamp() ? c.value.GetTimeStampKind() : TSK_DATETIME_MS);
        if (c.value.GetType() < TD_STRING) {
            EXPECT_EQ(back.GetBitWidth(), c.value.GetBitWidth());
        }
    }
}

TEST(CQorTypeDataRecord, VersionThreeHasNoAttributeOnePart) {
    // A stamped value of version 3 followed by a second record.
    TempFile file("v3");
    file
        .Put(Hex("01000000 20000000 0500000000000000 00000000"
                 " 01000000 07000000 D007 0100 0700 0100 0000 0000 0000 0000"
                 "02000000 08000000 0900000000000000 00000000 00000000"));
    CFile f(file.Path(), CFile::modeRead);
    CQorTypeData a, b;
    a.Read(f, 3);
    b.Read(f, 3);
    EXPECT_EQ(f.Remaining(), 0u);
    EXPECT_EQ(a.GetValue(), 5u);
    EXPECT_EQ(a.GetTimeStampKind(), 7);
    EXPECT_TRUE(a.HasTimeStamp());
    EXPECT_EQ(a.GetTimeStamp().m_dt, 36526.0);
    EXPECT_FALSE(a.HasAttribute1());
    EXPECT_EQ(b.GetInt64(), 9);

    // The same bytes read as version 4 take the second record's type code
    // as the attribute 1 flag and so misread: the version matters.
    f.SeekToBegin();
    CQorTypeData c;
    c.Read(f, 4);
    EXPECT_TRUE(c.HasAttribute1());
}

TEST(CQorTypeDataRecord, TextsBeyond1024BytesKeepTheirFirst1024) {
    std::string longText(1500, 'x');
    longText[1023] = 'y';
    std::vector<BYTE> manyBytes(3000);
    for (size_t i = 0; i < manyBytes.size(); ++i) manyBytes[i] = static_cast<BYTE>(i);
    TempFile file("long");
    {
        CFile f(file.Path(), CFile::modeCreate | CFile::modeWrite);
        Text(longText.c_str()).Write(f);
        Bytes(manyBytes).Write(f);
        Signed(77).Write(f);
    }
    auto raw = ReadWholeFile(file.Path());
    EXPECT_EQ(raw[4] | raw[5] << 8, 1500);  // the full length is recorded
    CFile f(file.Path(), CFile::modeRead);
    CQorTypeData t, b, n;
    t.Read(f, 5);
    b.Read(f, 5);
    n.Read(f, 5);
    EXPECT_EQ(t.GetText(), CString(longText.substr(0, 1024)));
    EXPECT_EQ(b.GetBytes(), manyBytes);
    EXPECT_EQ(n.GetInt64(), 77);
    EXPECT_EQ(f.Remaining(), 0u);
}

TEST(CQorTypeDataRecord, TruncatedOrCorruptRecordsFailClearly) {
    TempFile source("full");
    {
        CFile f(source.Path(), CFile::modeCreate | CFile::modeWrite);
        Stamped().Write(f);
    }
    const std::vector<BYTE> full = ReadWholeFile(source.Path());
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        TempFile file("cut");
        file.Put(std::vector<BYTE>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
        CFile f(file.Path(), CFile::modeRead);
        CQorTypeData v = Signed(42);
        try {
            v.Read(f, 5);
            ADD_FAILURE() << "no error";
        } catch (const CFileException& e) {
            EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << e.what();
            EXPECT_EQ(e.Path(), file.Path());
        }
        EXPECT_EQ(v.GetInt64(), 42);  // the value is left as it was
    }

    struct Corrupt {
        const char* name;
        const char* hex;
        const char* message;
    };
    const Corrupt corrupt[] = {
        {"byte count beyond the file", "05000000 F0FFFFFF 0102030400000000 00000000", "corrupt record"},
        {"text shorter than its length", "04000000 10000000 414243", "truncated"},
    };
    for (const Corrupt& c : corrupt) {
        SCOPED_TRACE(c.name);
        TempFile file("corrupt");
        file.Put(Hex(c.hex));
        CFile f(file.Path(), CFile::modeRead);
        CQorTypeData v;
        try {
            v.Read(f, 5);
            ADD_FAILURE() << "no error";
        } catch (const CFileException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }

    // A stamp whose fields are no date reads as an invalid stamp; the
    // record is still consumed exactly.
    TempFile file("badstamp");
    file
        .Put(Hex("02000000 20000000 0100000000000000 00000000"
                 " 01000000 07000000 E707 0D00 0100 0100 0000 0000 0000 0000 00000000"));
    CFile f(file.Path(), CFile::modeRead);
    CQorTypeData v;
    v.Read(f, 5);
    EXPECT_FALSE(v.HasTimeStamp());
    EXPECT_EQ(f.Remaining(), 0u);
}

// Width, type and stamp kind keep any code they are given, not only the
// named ones (a capture record may carry any 32-bit code for each), and a
// record read back writes the same bytes again. A stamp keeps its serial
// and status whatever the status, through copies and moves.
TEST(CQorTypeDataRecord, AnyCodeAndStampTravelUnchanged) {
    for (int code : {INT_MIN, -70000, -1, 255, 256, 65536, INT_MAX}) {
        SCOPED_TRACE(code);
        CQorTypeData v(0x0102030405060708LL, code, code);
        v.SetTimeStamp(CQorDateTime(COleDateTime(2024, 5, 6, 7, 8, 9)), code);
        v.SetAttribute1(LLONG_MIN);
        v.SetAttribute2(LLONG_MAX);
        EXPECT_EQ(v.GetBitWidth(), code);
        EXPECT_EQ(v.GetType(), code);
        EXPECT_EQ(v.GetTimeStampKind(), code);

        std::vector<BYTE> record;
        v.AppendRecord(record);
        TempFile file("codes");
        file.Put(record);
        CFile f(file.Path(), CFile::modeRead);
        CQorTypeData back(CString("previous content"));
        back.Read(f, 5);
        EXPECT_EQ(f.Remaining(), 0u);
        EXPECT_EQ(back.GetBitWidth(), code);
        EXPECT_EQ(back.GetType(), code);
        EXPECT_EQ(back.GetTimeStampKind(), code);
        EXPECT_EQ(back.GetAttribute1(), LLONG_MIN);
        EXPECT_EQ(back.GetAttribute2(), LLONG_MAX);
        std::vector<BYTE> again;
        back.AppendRecord(again);
        EXPECT_EQ(again, record);
    }

    for (auto status : {COleDateTime::valid, COleDateTime::invalid, COleDateTime::null}) {
        SCOPED_TRACE(static_cast<int>(status));
        CQorDateTime stamp(45000.25);
        stamp.SetStatus(status);
        CQorTypeData v(CString("held"));
        v.SetTimeStamp(stamp, TSK_DATE);
        CQorTypeData copied(v);
        CQorTypeData moved(std::move(copied));
        for (const CQorTypeData* x : {&v, &moved}) {
            EXPECT_EQ(x->GetTimeStamp().GetStatus(), status);
            EXPECT_EQ(x->GetTimeStamp().m_dt, 45000.25);
            EXPECT_EQ(x->HasTimeStamp(), status == COleDateTime::valid);
            EXPECT_EQ(x->GetText(), CString("held"));
        }
    }
}
