/*
 * Checks CString's formatting, substring, search and assignment behaviour. ExpectSameAsPrintf runs
 * one format through snprintf, Format and AppendFormat, so the C library's own output is the
 * reference for the conversions. The other tests compare with texts and indexes worked out by
 * hand. No test depends on another's strings.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/cstring.h"

TEST(CString, FormatUses32BitIntegersAndGrowsPastSmallBuffers) {
    CString s;
    s.Format("%d %u %x", -1, 0xFFFFFFFFu, 0xABu);
    EXPECT_EQ(s, "-1 4294967295 ab");
    CString big;
    big.Format("%s", std::string(1000, 'x').c_str());
    EXPECT_EQ(big.GetLength(), 1000);
    big.AppendFormat("%03d", 7);
    EXPECT_EQ(big.Right(4), "x007");
}

// Format writes the common conversions itself; what it writes must be what
// the C library writes, and what it does not write goes to the C library.
template <class... A>
void ExpectSameAsPrintf(const char* fmt, A... args) {
    // Has to hold the longest text expected, since snprintf cuts what does not fit. The longest
    // below is 300 + 1 + 400 = 701 characters.
    char want[2048];
    std::snprintf(want, sizeof want, fmt, args...);
    CString s;
    s.Format(fmt, args...);
    EXPECT_EQ(std::string(s.c_str()), std::string(want)) << "format \"" << fmt << "\"";
    // A text already there shows that AppendFormat keeps it and writes behind it.
    CString t("ab");
    t.AppendFormat(fmt, args...);
    EXPECT_EQ(std::string(t.c_str()), "ab" + std::string(want)) << "format \"" << fmt << "\"";
}

TEST(CString, FormatWritesWhatTheCLibraryWrites) {
    ExpectSameAsPrintf("%d|%d|%d|%i", INT_MIN, INT_MAX, 0, -7);
    ExpectSameAsPrintf("[%5d][%-5d][%05d][%-05d][%2d]", -42, -42, -42, 42, 12345);
    // A negative width given through * means left-justified: -6 with 42 gives 42 and four spaces.
    ExpectSameAsPrintf("[%*d][%*d][%0*d]", 6, 42, -6, 42, 4, -3);
    ExpectSameAsPrintf("%u %x %X %o %08X %08x", UINT_MAX, 0xBEEFu, 0xBEEFu, 8u, 0xABu, 0u);
    ExpectSameAsPrintf("%0*llX %0*llo %llu %llx", 16, ULLONG_MAX, 3, 7ull, ULLONG_MAX, 0x1234567890ull);
    ExpectSameAsPrintf("%lld %lld %ld %lu", LLONG_MIN, LLONG_MAX, LONG_MIN, ULONG_MAX);
    // The arguments are wider than the conversions, which keep the low bits: 70000 as %hd prints
    // 4464 and 300 as %hhu prints 44.
    ExpectSameAsPrintf("%hd %hu %hhd %hhu %hX", 70000, 70000u, 200, 300u, 0x12345u);
    ExpectSameAsPrintf("%zu %zd %zx", SIZE_MAX, static_cast<std::ptrdiff_t>(-5), size_t{255});
    ExpectSameAsPrintf("[%c][%3c][%-3c]", 'A', 'b', 'c');
    ExpectSameAsPrintf("[%s][%.2s][%.*s][%.*s][%8s][%-8s][%s]", "abc", "abcdef", 2, "abcdef", -1, "abc", "ab", "ab",
                       "");
    ExpectSameAsPrintf("100%% of %d%%", 5);
    ExpectSameAsPrintf("no conversion", 0);
    // To the C library: other flags, conversions and precisions, a null
    // text, and texts longer than the quick writer's room.
    ExpectSameAsPrintf("%+d % d %#x %#o %.3d %5.1f %g %e", 5, 5, 255u, 8u, 7, 3.14159, 0.1, 2.5);
    ExpectSameAsPrintf("%s|%lc", static_cast<const char*>(nullptr), static_cast<wint_t>('z'));
    ExpectSameAsPrintf("%300d|%s", 1, std::string(400, 'y').c_str());
    ExpectSameAsPrintf("%-300s|", "left");
}

TEST(CString, SubstringsClampOutOfRangeArguments) {
    CString s("abcdef");
    EXPECT_EQ(s.Left(3), "abc");
    EXPECT_EQ(s.Left(99), "abcdef");
    EXPECT_EQ(s.Left(-1), "");
    EXPECT_EQ(s.Right(2), "ef");
    EXPECT_EQ(s.Mid(4), "ef");
    EXPECT_EQ(s.Mid(2, 2), "cd");
    EXPECT_EQ(s.Mid(10, 2), "");
    // The start is clamped to 0 and the count stays 2; a count shortened by the three missing
    // characters would give nothing.
    EXPECT_EQ(s.Mid(-3, 2), "ab");
    EXPECT_EQ(s.GetAt(99), '\0');
}

TEST(CString, SearchTrimReplaceTokenize) {
    CString s("  key = value  ");
    s.Trim();
    EXPECT_EQ(s, "key = value");
    EXPECT_EQ(s.Find('='), 4);
    EXPECT_EQ(s.Find("val"), 6);
    EXPECT_EQ(s.Find("zz"), -1);
    EXPECT_EQ(s.ReverseFind('e'), 10);
    EXPECT_EQ(s.Replace(" ", ""), 2);
    EXPECT_EQ(s, "key=value");
    int pos = 0;
    CString line("a, b,,c");
    EXPECT_EQ(line.Tokenize(", ", pos), "a");
    // Comma and space are both separators and a run of them counts as one, so the empty field
    // between the two commas is not returned.
    EXPECT_EQ(line.Tokenize(", ", pos), "b");
    EXPECT_EQ(line.Tokenize(", ", pos), "c");
    EXPECT_EQ(line.Tokenize(", ", pos), "");
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(CString("abc").CompareNoCase("ABC"), 0);
    EXPECT_LT(CString("abc").Compare("abd"), 0);
}

TEST(CString, AssignsATextTakenFromItself) {
    CString s("hello world");
    // The source lies inside the string's own buffer, so the assignment must not free or overwrite
    // it before the text is copied.
    s = s.c_str() + 6;
    EXPECT_STREQ(s.c_str(), "world");
    s = s.c_str();
    EXPECT_STREQ(s.c_str(), "world");
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    s = "[";
    s += "x";
    EXPECT_STREQ(s.c_str(), "[x");
}
