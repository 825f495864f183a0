/*
 * Checks how a table of bit fields turns a word into a caption. A test fills fields by index, with
 * a mask, a mode and string ids, then formats words through FormatField for one field or Format
 * for the whole table. The ids resolve through the block of texts defined here. Later tests cover
 * zero masks, bad indexes, repeated requests and copies.
 */
#include <gtest/gtest.h>

#include "core/cstring_array.h"
#include "platform/string_table.h"

namespace {

// Test texts live above the program's 16-bit ids.
enum : UINT {
    kAllStation = 0x20001,
    kClass1,
    kClass2,
    kOffOnBoth,
    kCount,
    kMode,
    kLocal,
    kRemote,
    kEmpty,
};
// The tests name these texts by id alone, so this object must be constructed before a table looks
// them up; at namespace scope that happens before the tests run.
const CStringTable::Block s_texts{
    {kAllStation, "All Station"},
    {kClass1, "Class 1"},
    {kClass2, "Class 2"},
    {kOffOnBoth, "Off;On;Both"},
    {kCount, "Count"},
    {kMode, "Mode"},
    {kLocal, "Local"},
    {kRemote, "Remote"},
    {kEmpty, ""},
};

TEST(CQorCStringArray, FlagTableFromStringIdsNamesTheSetBits) {
    // Position i in the list gets mask 1 << i, so 0x0005 picks positions 0 and 2. The id 0 holds
    // position 3 without a caption.
    const CQorCStringArray flags({kAllStation, kClass1, kClass2, 0, kEmpty});
    EXPECT_EQ(flags.Format(0x0005, ','), "All Station,Class 2");
    EXPECT_EQ(flags.Format(0x0007, ','), "All Station,Class 1,Class 2");
    EXPECT_EQ(flags.Format(0, ','), "");
    EXPECT_EQ(flags.Format(0xFFF8, ','), "");  // bits without a caption
    EXPECT_EQ(flags.GetMask(1), 0x2u);
    EXPECT_EQ(flags.GetChoices(1), "Class 1");
    EXPECT_EQ(flags.GetMask(4), 0u);  // id with an empty text keeps mask 0
}

TEST(CQorCStringArray, FieldModesProduceTheirTexts) {
    CQorCStringArray t;
    ASSERT_TRUE(t.SetFieldChoices(0, kMode, kOffOnBoth, 0x06, FM_CHOICE));
    ASSERT_TRUE(t.SetField(1, kCount, 0xF0, FM_NUMBER));
    ASSERT_TRUE(t.SetFieldChoices(2, kMode, kOffOnBoth, 0x300, FM_LABEL_CHOICE));
    // Pairs of value and text id. The list ends at text id 0, not at value 0, which is a real
    // entry here.
    const int pairs[] = {0, static_cast<int>(kLocal), 1, static_cast<int>(kRemote), 1, static_cast<int>(kClass1), 0, 0};
    ASSERT_TRUE(t.SetFieldValueTexts(3, kMode, pairs, 0xC00, FM_LABEL_TEXT));
    ASSERT_TRUE(t.SetField(4, kCount, 0, FM_LABEL));

    struct Case {
        DWORD word;
        int field;
        char separator;
        const char* incoming;
        const char* expected;
    } cases[] = {
        {0x00, 0, ',', "", "Off"},
        {0x02, 0, ',', "", "On"},
        {0x04, 0, ',', "", "Both"},
        {0x06, 0, ',', "", "Both"},  // past the end of the list: the last item
        {0x35, 1, ',', "", "Count:3"},
        {0x35, 1, ',', "x", "xCount:3"},  // appended to the caller's text
        {0x100, 2, '=', "", "Mode=On"},
        {0x100, 2, 0, "", "ModeOn"},
        {0x000, 3, '=', "", "Mode=Local"},
        {0x400, 3, '=', "", "Mode=Remote"},  // the first text of a value entered twice
        {0x800, 3, '=', "", "Mode=??"},
        {0x800, 3, '=', "raw 2", "Mode=raw 2"},
        {0xFFFF, 4, ',', "gone", "Count"},
    };
    for (const Case& c : cases) {
        CString text(c.incoming);
        // The field's value is the masked word shifted down to the mask's lowest bit: 0x400 under
        // 0xC00 gives 1. The result is both returned and left in text, so both are checked.
        const CString result = t.FormatField(text, c.word, c.field, t.GetMode(c.field), c.separator);
        EXPECT_EQ(result, c.expected) << "field " << c.field << " word " << c.word;
        EXPECT_EQ(text, c.expected) << "field " << c.field << " word " << c.word;
    }
    // Fields are joined by commas whatever the separator, which goes between a label and its text.
    // 0x435 gives values 2, 3, 0 and 1 for fields 0 to 3; the label field shows regardless of the
    // word.
    EXPECT_EQ(t.Format(0x435, '='), "Both,Count:3,Mode=Off,Mode=Remote,Count");
}

TEST(CQorCStringArray, MaskZeroInEveryMode) {
    CQorCStringArray t;
    t.SetFieldChoices(0, kMode, kOffOnBoth, 0, FM_FLAG);
    t.SetFieldChoices(1, kMode, kOffOnBoth, 0, FM_CHOICE);
    t.SetFieldChoices(2, kMode, kOffOnBoth, 0, FM_NUMBER);
    t.SetFieldChoices(3, kMode, kOffOnBoth, 0, FM_LABEL_CHOICE);
    const int pairs[] = {0, static_cast<int>(kLocal), 0, 0};
    t.SetFieldValueTexts(4, kMode, pairs, 0, FM_LABEL_TEXT);
    t.SetFieldChoices(5, kMode, kOffOnBoth, 0, FM_LABEL);
    t.SetFieldChoices(6, kMode, kOffOnBoth, 0, 9);  // unknown modes act as flags
    // With no mask bits the word has no influence. Choices fall back to item 0, a number shows its
    // bare label, and the label-and-text mode leaves its text empty although value 0 is paired
    // with "Local".
    const char* expected[] = {"", "Off", "Mode", "Mode,Off", "Mode,", "Mode", ""};
    for (int i = 0; i < 7; ++i) {
        CString text;
        EXPECT_EQ(t.FormatField(text, 0xFFFFFFFF, i, t.GetMode(i), ','), expected[i]) << "mode " << t.GetMode(i);
    }
}

TEST(CQorCStringArray, EmptyChoiceListAndBadIndexes) {
    CQorCStringArray t;
    t.SetFieldChoices(0, kMode, 0, 0x3, FM_CHOICE);  // no choice list at all
    t.SetFieldChoices(1, kMode, kEmpty, 0x3, FM_LABEL_CHOICE);
    // Field 0 gives an empty text and is left out, comma included. Field 1 keeps its label and
    // separator, hence "Mode,".
    EXPECT_EQ(t.Format(0x3, ','), "Mode,");

    EXPECT_FALSE(t.SetField(16, kCount, 0x1, FM_FLAG));
    EXPECT_FALSE(t.SetFieldChoices(16, kCount, kCount, 0x1, FM_FLAG));
    EXPECT_FALSE(t.SetFieldValueTexts(99, kCount, nullptr, 0x1, FM_FLAG));
    EXPECT_EQ(t.GetLabel(0), "Mode");

    CString text("kept");
    // A bad index leaves the caller's text alone, even in the label mode that would otherwise
    // replace it.
    EXPECT_EQ(t.FormatField(text, 0x3, 16, FM_LABEL, ','), "kept");
    EXPECT_EQ(t.FormatField(text, 0x3, -1, FM_LABEL, ','), "kept");
    EXPECT_EQ(text, "kept");
}

// The caption of a word asked for again after its fields changed, or with
// another separator, is made anew.
TEST(CQorCStringArray, CaptionFollowsChangesOfItsFields) {
    CQorCStringArray t;
    const int pairs[] = {2, static_cast<int>(kRemote), 0, 0};
    t.SetFieldValueTexts(0, kMode, pairs, 0x6, FM_LABEL_TEXT);
    // The second round asks for captions already made once, after others came in between.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(t.Format(0x4, ':'), "Mode:Remote");
        EXPECT_EQ(t.Format(0x4, '='), "Mode=Remote");
        EXPECT_EQ(t.Format(0x2, ':'), "Mode:??");
    }
    t.SetField(0, kCount, 0x4, FM_FLAG);
    EXPECT_EQ(t.Format(0x4, ':'), "Count");
    t.SetField(1, kMode, 0x4, FM_FLAG);
    EXPECT_EQ(t.Format(0x4, ':'), "Count,Mode");
    CQorCStringArray other;
    // The same word and separator in another table must not bring up this table's caption.
    other.SetField(0, kRemote, 0x4, FM_FLAG);
    EXPECT_EQ(other.Format(0x4, ':'), "Remote");
    EXPECT_EQ(t.Format(0x4, ':'), "Count,Mode");
}

TEST(CQorCStringArray, CopiesAreIndependent) {
    CQorCStringArray a;
    const int pairs[] = {2, static_cast<int>(kRemote), 0, 0};
    a.SetFieldValueTexts(0, kMode, pairs, 0x6, FM_LABEL_TEXT);
    CQorCStringArray b(a);
    a.SetField(0, kCount, 0x1, FM_FLAG);
    EXPECT_EQ(b.Format(0x4, ':'), "Mode:Remote");
    EXPECT_EQ(a.Format(0x4, ':'), "");
    // Assignment must also replace what b has already formatted.
    b = a;
    EXPECT_EQ(b.Format(0x1, ':'), "Count");
}

}  // namespace
