/*
 * Checks one element of an exchange: how it is built from a record, how it is saved, and how its
 * type code decides what its value and parameter bits mean. A record supplies string entries that
 * override defaults key by key, and codes out of range are corrected during that step, while the
 * setters store what they are given. Save writes into a dictionary that is formatted as text and
 * read back, so the round trip covers the written form as well as the fields. The remaining tests
 * pin down the queries by type, bit and index, and the sets of type codes behind them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/dict.h"
#include "core/exchange_element.h"
#include "core/struct_stream.h"
#include "support/exchange_fixtures.h"

using kxtest::Element;
using kxtest::Record;
using kxtest::Signed32;

TEST(CKTExchangeElement, RecordWithoutKeysGivesTheDefaults) {
    // Braces are needed here: with parentheses the line would declare a function named e instead
    // of an element built from an empty dictionary.
    const CKTExchangeElement e{CKTDict()};
    EXPECT_EQ(e.GetFlags(), 0);
    EXPECT_EQ(e.GetType(), ET_CONSTANT);
    EXPECT_EQ(e.GetDisplayFormat(), DSP_HEX);
    for (const CQorTypeData& v : {e.GetAddl(), e.GetValue()}) {
        EXPECT_EQ(v.GetInt64(), 0);
        EXPECT_EQ(v.GetBitWidth(), 32);
        EXPECT_EQ(v.GetType(), TD_SIGNED);
    }
    EXPECT_EQ(e.GetMatchMask(), 0u);
    EXPECT_EQ(e.GetCount(), 1);
    EXPECT_FALSE(e.HasLink());
    EXPECT_EQ(e.GetLinkPtr(), nullptr);
}

TEST(CKTExchangeElement, RecordKeysReplaceTheDefaults) {
    // Each text is parsed as a dictionary entry: words become their numbers (MASK_RTU gives 1),
    // "FFx" is hexadecimal 0xFF, and the inner quotes make "ab" and "Poll B" strings.
    const CKTExchangeElement e(Record({{"flags", "DIRC_TO_MASTER"},
                                       {"type", "LINK"},
                                       {"disp_fmt", "DSP_DIGITAL"},
                                       {"addl", "MASK_RTU"},
                                       {"value", "\"ab\""},
                                       {"match_mask", "FFx"},
                                       {"count", "4"},
                                       {"link", "\"Poll B\""}}));
    EXPECT_EQ(e.GetFlags(), DIRC_TO_MASTER);
    EXPECT_EQ(e.GetType(), ET_LINK);
    EXPECT_EQ(e.GetDisplayFormat(), DSP_DIGITAL);
    EXPECT_EQ(e.GetAddl().GetInt64(), 1);
    EXPECT_EQ(e.GetValue().GetType(), TD_STRING);  // assigned with its type and width
    EXPECT_EQ(e.GetValue().GetBitWidth(), 0);
    EXPECT_EQ(e.GetValue().GetText(), "ab");
    EXPECT_EQ(e.GetMatchMask(), 0xFFu);
    EXPECT_EQ(e.GetCount(), 4);
    EXPECT_TRUE(e.HasLink());
    EXPECT_EQ(e.GetLink(), "Poll B");
}

// Codes read from a file are checked: old display formats are upgraded and
// codes no element can hold are replaced, so no table indexed by them later
// sees them.
TEST(CKTExchangeElement, CodesFromARecordAreUpgradedAndChecked) {
    struct Case {
        // One key and its entry text; the three fields after them are what the element must
        // report, with defaults expected for the two that the key does not touch.
        const char* key;
        const char* text;
        int type, dispFmt, count;
    };
    // Formats 6, 7 and 15 are old codes and map to new ones, while 10 is current and stays. 16 is
    // the last format accepted, so 17 falls back to DSP_HEX, as do negative codes; 80000000x is
    // one of those once it is held in 32 signed bits. Type 27 is the last one accepted, and 28 or
    // a negative type becomes ET_NONE. A negative count becomes 0, but a stored 0 is kept and not
    // raised to the default 1.
    const Case cases[] = {
        {"disp_fmt", "6", ET_CONSTANT, DSP_DECIMAL, 1},
        {"disp_fmt", "7", ET_CONSTANT, DSP_DIGITAL, 1},
        {"disp_fmt", "15", ET_CONSTANT, DSP_VOLTSMA, 1},
        {"disp_fmt", "10", ET_CONSTANT, 10, 1},
        {"disp_fmt", "16", ET_CONSTANT, DSP_FLOAT, 1},
        {"disp_fmt", "17", ET_CONSTANT, DSP_HEX, 1},
        {"disp_fmt", "-1", ET_CONSTANT, DSP_HEX, 1},
        {"disp_fmt", "80000000x", ET_CONSTANT, DSP_HEX, 1},
        {"type", "27", ET_XDEADBAND, DSP_HEX, 1},
        {"type", "28", ET_NONE, DSP_HEX, 1},
        {"type", "-3", ET_NONE, DSP_HEX, 1},
        {"type", "1000000", ET_NONE, DSP_HEX, 1},
        {"count", "0", ET_CONSTANT, DSP_HEX, 0},
        {"count", "-5", ET_CONSTANT, DSP_HEX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.text);
        const CKTExchangeElement e(Record({{c.key, c.text}}));
        EXPECT_EQ(e.GetType(), c.type);
        EXPECT_EQ(e.GetDisplayFormat(), c.dispFmt);
        EXPECT_EQ(e.GetCount(), c.count);
    }
    // Formats set directly are kept as they are.
    CKTExchangeElement e;
    // Only the constructor that takes a record upgrades old codes. A caller that sets an old
    // format gets it back, and Save writes it out unchanged.
    e.SetDisplayFormat(DSP_OLD_DECIMAL);
    EXPECT_EQ(e.GetDisplayFormat(), DSP_OLD_DECIMAL);
}

// Save, the written record text, and the record read back.
TEST(CKTExchangeElement, SaveAndReadBackThroughTheRecordText) {
    // The old display format is chosen so that the round trip changes it: it is saved as 7 and
    // upgraded on reading. The match mask has its top bit set to exercise the signed form in the
    // text.
    CKTExchangeElement original(DIRC_TO_MASTER, ET_ANALOG, Signed32(-3), CQorTypeData(0x1234, 16, TD_UNSIGNED),
                                static_cast<int>(0xFFFF0000u), 8, DSP_OLD_BINARY);
    original.SetLink("Linked");
    CKTExchangeElement target;
    original.SetLinkPtr(reinterpret_cast<CKTExchange*>(&target));  // any pointer: it must not travel

    CKTDict saved;
    original.Save(saved);
    const std::string text = CKTOutputStructStream::FormatRecord("msg", saved);
    // Keys come out in ascending order, indented by two blanks, with CR LF line ends and quotes
    // around strings only. The mask 0xFFFF0000 is written as the signed number -65536 and 0x1234
    // as 4660. The link is written by name, and its pointer does not appear.
    EXPECT_EQ(text,
              "msg\r\n  addl = -3\r\n  count = 8\r\n  disp_fmt = 7\r\n  flags = 1\r\n  link = \"Linked\"\r\n"
              "  match_mask = -65536\r\n  type = 3\r\n  value = 4660\r\nEND\r\n");

    CKTStructStream in;
    in.OpenText(text);
    CKTDict record;
    ASSERT_TRUE(in.ReadNextRecord("msg", record, nullptr));
    const CKTExchangeElement back(record);
    EXPECT_EQ(back.GetFlags(), DIRC_TO_MASTER);
    EXPECT_EQ(back.GetType(), ET_ANALOG);
    EXPECT_EQ(back.GetDisplayFormat(), DSP_DIGITAL);  // 7 comes back as 11
    EXPECT_EQ(back.GetAddl().GetInt64(), -3);
    // The text holds just the number 4660, without the 16-bit unsigned type of the original, so
    // only the value is compared.
    EXPECT_EQ(back.GetValue().GetValue(), 0x1234u);
    // -65536 read back into 32 bits is the same pattern as 0xFFFF0000, so the signed text loses
    // nothing.
    EXPECT_EQ(back.GetMatchMask(), 0xFFFF0000u);
    EXPECT_EQ(back.GetCount(), 8);
    EXPECT_EQ(back.GetLink(), "Linked");
    EXPECT_EQ(back.GetLinkPtr(), nullptr);
}

TEST(CKTExchangeElement, ParameterBitsAndLastIndexQueries) {
    struct Case {
        int type;
        LONGLONG addl;
        int bit;
        bool carries;
    };
    // Only constant types carry parameter bits, so ET_ANALOG and ET_LINK answer false even with
    // all bits of addl set. The bit number is taken modulo 32: 34 asks for bit 2, which is set in
    // 5 (binary 101), and -32 asks for bit 0. The row with 0x80000000 covers the top bit of the
    // word.
    const Case bits[] = {
        {ET_CONSTANT, 5, 2, true},
        {ET_CONSTANT, 5, 1, false},
        {ET_OPTIONAL, 5, 0, true},
        {ET_FILLIN, 5, 34, true},
        {ET_OPTIONAL_ID, 0x80000000, 31, true},
        {ET_DATA, 5, 0, false},
        {ET_ANALOG, -1, 0, false},
        {ET_LINK, -1, 3, false},
        {ET_CONSTANT, 1, -32, true},
    };
    for (const Case& c : bits) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " addl " << c.addl << " bit " << c.bit);
        // Compared with zero first, so that any non-zero result counts as true against the bool.
        EXPECT_EQ(Element(c.type, c.addl).HasValueBit(c.bit) != 0, c.carries);
    }

    // The arguments are a count and an index, and the answer is true only when the index is the
    // last one, count - 1, and the type belongs to the set. With 3 elements that is index 2.
    EXPECT_TRUE(Element(ET_ANALOG_CTL).IsDataElementAt(3, 2));
    EXPECT_FALSE(Element(ET_ANALOG_CTL).IsDataElementAt(3, 1));
    EXPECT_FALSE(Element(ET_ANALOG).IsDataElementAt(3, 2));
    // Subtracting 1 from INT32_MIN would overflow and could wrap to INT32_MAX, so this pair must
    // not be taken for a last index.
    EXPECT_FALSE(Element(ET_DATA).IsDataElementAt(INT32_MIN, INT32_MAX));
    EXPECT_TRUE(Element(ET_SOE).IsExceptionElementAt(1, 0));
    EXPECT_FALSE(Element(ET_DATA).IsExceptionElementAt(1, 0));
}

// The 32-bit words the encoders and the matching take from an element: the
// value's and addl's bit patterns at their widths, cut to 32 bits.
TEST(CKTExchangeElement, ValueAndParameterWordsAreTheBitPatternsIn32Bits) {
    struct Case {
        CQorTypeData data;
        DWORD word;
    };
    // The pattern is taken at the value's own width before it is widened: -1 in 16 bits gives
    // 0xFFFF, not 0xFFFFFFFF. A 64-bit value keeps its low half, so 0x123456789 becomes
    // 0x23456789.
    const Case cases[] = {
        {CQorTypeData(0x41, 32, TD_SIGNED), 0x41},
        {CQorTypeData(-2, 32, TD_SIGNED), 0xFFFFFFFEu},
        {CQorTypeData(-1, 16, TD_SIGNED), 0xFFFFu},  // a negative value of 16 bits stays in 16 bits
        {CQorTypeData(0x123456789LL, 64, TD_UNSIGNED), 0x23456789u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        CKTExchangeElement e = Element(ET_CONSTANT);
        e.SetValue(c.data);
        EXPECT_EQ(e.GetValueWord(), c.word);
        // Still zero after SetValue: the value and addl are separate, and setting one must not
        // show up in the other.
        EXPECT_EQ(e.GetParamBits(), 0u);
        e.SetAddl(c.data);
        EXPECT_EQ(e.GetParamBits(), c.word);
    }
}

// The type sets, code by code.
TEST(CKTExchangeElement, TypeSets) {
    // The codes are written as plain numbers, so renumbering the type constants makes this test
    // fail. The sets overlap: the optional codes are also constant, and 20, 21, 22 and 27 are both
    // data and exception types.
    const std::vector<int> constant = {1, 11, 15, 16};
    const std::vector<int> optional = {11, 16};
    const std::vector<int> data = {2, 20, 21, 22, 27};
    const std::vector<int> exception = {6, 7, 8, 10, 18, 20, 21, 22, 26, 27};
    const std::vector<int> point = {3, 4, 5, 6, 7, 8, 9, 10, 17, 18, 26};
    auto in = [](const std::vector<int>& set, int t) { return std::find(set.begin(), set.end(), t) != set.end(); };
    // The range runs past both ends of the accepted codes, so that -1 and 28 to 30 are shown to
    // belong to none of the sets.
    for (int t = -1; t <= 30; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(IsConstantType(t), in(constant, t));
        EXPECT_EQ(IsOptionalType(t), in(optional, t));
        EXPECT_EQ(IsDataType(t), in(data, t));
        EXPECT_EQ(IsExceptionType(t), in(exception, t));
        EXPECT_EQ(IsPointKind(t), in(point, t));
    }
}
