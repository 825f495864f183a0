#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// A view of a text stays what it was while the table takes in many more
// texts (the table grows under it) and a conflicting second text.
TEST(CStringTable, ViewsStayValidAsTheTableGrows) {
    const std::string_view view = CStringTable::View(0x10002);
    EXPECT_EQ(view, "Port %u Request %u Pts");
    EXPECT_TRUE(CStringTable::View(0x1FFFE).empty());
    std::vector<std::string> texts;
    for (UINT i = 0; i < 5000; ++i) texts.push_back("grown " + std::to_string(i));
    std::vector<StringTableEntry> entries;
    for (UINT i = 0; i < texts.size(); ++i) entries.push_back({0x20000 + i, texts[i].c_str()});
    CStringTable::Add(entries);
    const StringTableEntry conflicting[] = {{0x10002, "another"}};
    CStringTable::Add(conflicting);
    EXPECT_EQ(view, "Port %u Request %u Pts");
    EXPECT_EQ(view.data(), CStringTable::View(0x10002).data());
    EXPECT_EQ(CStringTable::View(0x20000 + 4999), "grown 4999");
}

}  // namespace
