#include <gtest/gtest.h>

#include <algorithm>

#include "platform/string_table.h"

namespace {

// Test texts live above the program's 16-bit ids.
const CStringTable::Block s_testStrings{
    {0x10001, "Parity/Frame"},
    {0x10002, "Port %u Request %u Pts"},
    {0x10003, ""},
};

TEST(CStringTable, LoadsEnteredTextsAndGivesEmptyTextForUnknownIds) {
    EXPECT_EQ(CStringTable::Load(0x10001), "Parity/Frame");
    EXPECT_EQ(CStringTable::Load(0x10002), "Port %u Request %u Pts");
    EXPECT_TRUE(CStringTable::Contains(0x10003));
    EXPECT_EQ(CStringTable::Load(0x10003), "");
    EXPECT_FALSE(CStringTable::Contains(0x1FFFF));
    EXPECT_EQ(CStringTable::Load(0x1FFFF), "");
}

TEST(CStringTable, KeepsTheFirstTextAndRecordsAConflictingSecond) {
    const StringTableEntry again[] = {{0x10001, "Parity/Frame"}, {0x10010, "first"}};
    CStringTable::Add(again);
    const StringTableEntry conflicting[] = {{0x10010, "second"}};
    CStringTable::Add(conflicting);
    EXPECT_EQ(CStringTable::Load(0x10010), "first");
    const std::vector<UINT> conflicts = CStringTable::Conflicts();
    EXPECT_TRUE(std::count(conflicts.begin(), conflicts.end(), 0x10010u));
    EXPECT_FALSE(std::count(conflicts.begin(), conflicts.end(), 0x10001u));  // the same text twice is no conflict
}

}  // namespace
