/*
 * Builds components and forced errors from short record texts and checks the fields and values
 * they give. Record() turns a text into a dictionary, and the constructors under test read their
 * fields from it. The other tests set the members directly, which lets them reach indexes and
 * values at and beyond the limits. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/component.h"
#include "core/struct_stream.h"

namespace {

// Puts the text between a "rec" line and an END line, so the text must end in a newline or END
// would join its last line. A failed read is reported but does not stop the test, which goes on
// with whatever the dictionary holds.
CKTDict Record(const char* text) {
    CKTStructStream s;
    s.OpenText(std::string("rec\n") + text + "END\n");
    CKTDict d;
    EXPECT_TRUE(s.ReadNextRecord("rec", d, &BuiltInKeywordMap()));
    return d;
}

TEST(Component, FromRecord) {
    const CKTComponent
        full(Record("  name = \"Trip/Close\"\n"
                    "  words_per = 2\n"
                    "  mask = F0x\n"
                    "  shift = [2]  -4 8\n"
                    "  base = DSP_HEX\n"
                    "  format = 3\n"
                    "  attr = 1\n"));
    EXPECT_EQ(full.m_name, "Trip/Close");
    EXPECT_EQ(full.m_wordsPer, 2);
    // The trailing x marks the number as hexadecimal, so F0x is 0xF0.
    EXPECT_EQ(full.m_mask, 0xF0u);
    EXPECT_EQ(full.m_shift, (std::vector<int>{-4, 8}));
    EXPECT_EQ(full.m_base, 3);
    EXPECT_EQ(full.m_format, 3);
    EXPECT_EQ(full.m_attr, 1);
    EXPECT_EQ(full.m_currentWord, 0);

    // Only a name: the defaults.
    const CKTComponent named(Record("  name = \"RTU\"\n"));
    EXPECT_EQ(named.m_name, "RTU");
    EXPECT_EQ(named.m_wordsPer, 0);
    EXPECT_EQ(named.m_mask, 0u);
    EXPECT_TRUE(named.m_shift.empty());
    EXPECT_EQ(named.m_base, 14);
    EXPECT_EQ(named.m_format, 0);
    EXPECT_EQ(named.m_attr, 0);

    // Keys of another kind read as the getters give them.
    const CKTComponent odd(Record("  mask = [1]  5\n  shift = 4\n  base = [0] \n"));
    // A default stands in for a missing key, not for one of the wrong kind: the empty list gives
    // base 0, not 14.
    EXPECT_EQ(odd.m_mask, 0u);
    EXPECT_TRUE(odd.m_shift.empty());
    EXPECT_EQ(odd.m_base, 0);
}

TEST(Component, NameParts) {
    struct Case {
        const char* name;
        int part;
        const char* text;
    };
    const Case cases[] = {
        {"Trip/Close", 0, "Trip"},
        {"Trip/Close", 1, "Close"},
        {"Trip/Close", 2, ""},
        {"Trip/Close", -1, ""},
        {"Trip", 0, ""},
        {"Trip", 1, ""},
        {"a/b/c", 0, "a"},
        {"a/b/c", 1, "b/c"},
        {"/x", 0, ""},
        {"/x", 1, "x"},
    };
    for (const Case& c : cases) {
        CKTComponent comp;
        comp.m_name = c.name;
        EXPECT_EQ(comp.GetNamePart(c.part), c.text) << c.name << " part " << c.part;
    }
}

// The shift is the remainder by 32 with its sign kept: 33 gives 1, -36 gives -4 and 32 gives 0.
// Indexes outside the list give 0.
TEST(Component, ShiftsAreRangeChecked) {
    CKTComponent c;
    c.m_shift = {-4, 8, 33, -36, 32};
    const std::pair<int, int> cases[] = {{0, -4}, {1, 8}, {2, 1}, {3, -4}, {4, 0}, {5, 0}, {-1, 0}};
    for (const auto& [word, shift] : cases) EXPECT_EQ(c.GetShift(word), shift) << word;
    EXPECT_EQ(CKTComponent().GetShift(0), 0);
}

TEST(Component, CopiesCarryTheCurrentWordAndAtIsBounded) {
    CKTComponent a;
    a.m_name = "Group";
    a.m_currentWord = 2;
    const CKTComponent b(a);
    EXPECT_EQ(b.m_currentWord, 2);
    CKTComponent c;
    c = a;
    EXPECT_EQ(c.m_currentWord, 2);
    EXPECT_EQ(c.m_name, "Group");

    const std::vector<CKTComponent> list = {a, CKTComponent()};
    EXPECT_EQ(CKTComponent::At(list, 0).m_name, "Group");
    EXPECT_EQ(CKTComponent::At(list, 2).m_name, "");
    EXPECT_EQ(CKTComponent::At(list, -1).m_base, 14);
}

TEST(ForceError, FromRecordAndItsBit) {
    const CKTForceError parity(Record("  name = \"Parity\"\n  value = 1\n"));
    EXPECT_EQ(parity.m_name, "Parity");
    EXPECT_TRUE(parity.IsOffered());
    EXPECT_EQ(parity.GetBitMask(), 0x1u);

    const CKTForceError unused(Record("  name = \"Unused\"\n"));
    EXPECT_FALSE(unused.IsOffered());
    EXPECT_EQ(unused.GetBitMask(), 0u);

    // The bit is (value - 1) modulo 32: 3 gives bit 2, 33 wraps to bit 0, and -1 gives -2, which
    // wraps to bit 30.
    const std::pair<int, DWORD> bits[] = {
        {3, 0x4}, {32, 0x80000000u}, {33, 0x1}, {-1, 0x40000000u}, {static_cast<int>(0x80000000u), 0x80000000u}};
    for (const auto& [value, mask] : bits) {
        CKTForceError e;
        e.m_value = value;
        EXPECT_EQ(e.GetBitMask(), mask) << value;
    }
}

}  // namespace
