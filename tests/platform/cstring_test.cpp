#include <gtest/gtest.h>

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

TEST(CString, SubstringsClampOutOfRangeArguments) {
    CString s("abcdef");
    EXPECT_EQ(s.Left(3), "abc");
    EXPECT_EQ(s.Left(99), "abcdef");
    EXPECT_EQ(s.Left(-1), "");
    EXPECT_EQ(s.Right(2), "ef");
    EXPECT_EQ(s.Mid(4), "ef");
    EXPECT_EQ(s.Mid(2, 2), "cd");
    EXPECT_EQ(s.Mid(10, 2), "");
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
    EXPECT_EQ(line.Tokenize(", ", pos), "b");
    EXPECT_EQ(line.Tokenize(", ", pos), "c");
    EXPECT_EQ(line.Tokenize(", ", pos), "");
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(CString("abc").CompareNoCase("ABC"), 0);
    EXPECT_LT(CString("abc").Compare("abd"), 0);
}

TEST(CString, AssignsATextTakenFromItself) {
    CString s("hello world");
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
