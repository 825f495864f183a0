/*
 * Checks CKTMessage from two sides: the edits in memory, where spans and values refer to each
 * other by index, and the binary record that Write and AppendRecord produce and Read parses.
 * GoldenMessage and kGoldenRecord describe the same message, once through the setters and once as
 * bytes, so a change to one needs the same change to the other. The record tests go through real
 * temporary files and compare the results with ExpectSameRecord or field by field. The failure
 * tests also check that a Read that throws leaves its target message alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "core/message.h"
#include "support/temp_file.h"

using kxtest::Hex;
using kxtest::TempFile;

namespace {

CQorTypeData Signed(LONGLONG v) { return CQorTypeData(v, 32, TD_SIGNED); }

// Sets just two of the six key parts. The others keep their unset mark, which is what the golden
// record shows for them.
PointKey Key(int rtu, int point) {
    PointKey k;
    k.Set(PointKey::Rtu, rtu);
    k.Set(PointKey::PointNumber, point);
    return k;
}

// The date is fixed, so two times built here differ only in their time of day. The casts are
// needed because the SYSTEMTIME fields are 16 bits wide.
CQorDateTime Time(int h, int m, int s, int ms) {
    SYSTEMTIME st;
    st.wYear = 2023;
    st.wMonth = 3;
    st.wDay = 15;
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(m);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    return CQorDateTime(st);
}

// The part of a span that inserting can change: the index of its value and its link. The defaulted
// comparison lets whole lists be checked with one EXPECT_EQ.
struct SpanLink {
    int valueIndex, valueLink;
    bool operator==(const SpanLink&) const = default;
};

// Keeps the order of the spans, so position i in the result is span i of the message.
std::vector<SpanLink> Links(const CKTMessage& m) {
    std::vector<SpanLink> out;
    for (const MessageSpan& s : m.GetSpans()) out.push_back({s.valueIndex, s.valueLink});
    return out;
}

// Every field of two messages that the record holds, and the two it does not.
void ExpectSameRecord(const CKTMessage& a, const CKTMessage& b) {
    // GetEvent and GetExtra are left out on purpose: the record does not carry them, so a message
    // read back differs from its source there.
    EXPECT_EQ(a.GetText(), b.GetText());
    EXPECT_EQ(a.GetDisplay(), b.GetDisplay());
    EXPECT_EQ(a.GetResponseGap(), b.GetResponseGap());
    EXPECT_TRUE(a.GetStartTime() == b.GetStartTime());
    EXPECT_TRUE(a.GetEndTime() == b.GetEndTime());
    EXPECT_EQ(a.GetChannel(), b.GetChannel());
    EXPECT_EQ(a.GetKind(), b.GetKind());
    EXPECT_EQ(a.GetCode(), b.GetCode());
    EXPECT_EQ(a.GetIcon(), b.GetIcon());
    EXPECT_EQ(a.GetErrorFlags(), b.GetErrorFlags());
    EXPECT_EQ(a.GetSpans(), b.GetSpans());
    // Must stop here on a mismatch, since the loop indexes both lists by the count of a. ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.GetValueCount(), b.GetValueCount());
    for (UINT i = 0; i < a.GetValueCount(); ++i) {
        SCOPED_TRACE(i);
        const MessageValue& x = a.GetValues()[i];
        const MessageValue& y = b.GetValues()[i];
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.format, y.format);
        EXPECT_TRUE(x.value == y.value);
        // Checked in addition to ==, so that a value that comes back equal but with another type
        // is still caught.
        EXPECT_EQ(x.value.GetType(), y.value.GetType());
        EXPECT_TRUE(x.key == y.key);
        EXPECT_EQ(x.firstSpan, y.firstSpan);
        EXPECT_EQ(x.spanCount, y.spanCount);
    }
    EXPECT_EQ(a.GetParamValues(), b.GetParamValues());
}

// The message of the golden record below.
CKTMessage GoldenMessage() {
    CKTMessage m(MK_FRAME);
    m.SetText("Poll");
    m.SetResponseGap(12);
    m.SetStartTime(CQorDateTime(45000.5));
    m.SetEndTime(CQorDateTime(45000.75));
    m.SetChannel(1);
    m.SetCode(3);
    m.SetIcon(1);
    m.SetErrorFlags(MEF_CHECK_CODE | MEF_INCOMPLETE);
    m.SetEvent(TRUE);  // not in the record
    m.SetExtra(77);    // not in the record
    // Reset empties the spans and values and sizes the parameter list, so it has to come before
    // the calls that fill them. The fields set above survive it, as the golden record shows.
    m.Reset(2);
    // Parameter 1 is left alone, so the record also covers a NOT_SET entry.
    m.SetParamValue(0, 9);
    m.AddSpan(0x05, 0, 0, 0, 1, FALSE);
    m.AddSpan(0x64, 0, MessageSpan::kShownApart, 0, 1, FALSE);
    // Index 0 equals the current value count, so this appends and the two spans keep their value
    // index 0. The value covers both of them: first span 0, count 2.
    m.InsertValue(0, Signed(7), Key(9, 4), ET_CONSTANT, DSP_HEX, 0, 2, FALSE);
    return m;
}

// Numbers are stored low byte first: the gap 12 is 0C000000, and the unset mark 0x80000000 is
// 00000080. The text has no length and ends at its NUL, while each list is preceded by its count.
// A span is five 32-bit numbers in the order of AddSpan's arguments, so the second one reads 0x64,
// 0, 0x80, value 0, link 1.
const char* const kGoldenRecord =
    "50 6F 6C 6C 00"                        // "Poll" and its NUL
    " 01000000 0C000000"                    // display, response gap 12
    " 00000000 00000000 10F9E540 00000000"  // start time 45000.5, valid
    " 00000000 00000000 18F9E540 00000000"  // end time 45000.75, valid
    " 01000000 00000000 03000000"           // channel 1, kind 0, code 3
    " 01000000 28000000"                    // icon 1, error flags 0x28
    " 02000000"                             // two spans
    " 05000000 00000000 00000000 00000000 01000000"
    " 64000000 00000000 80000000 00000000 01000000"
    " 01000000"                                               // one value
    " 02000000 20000000 0700000000000000 00000000 00000000"   // signed 32-bit 7
    " 00000080 09000000 00000080 00000080 00000080 04000000"  // RTU 9, point 4
    " 03000000 01000000 00000000 02000000"                    // format 3, kind 1, spans 0 and 2
    " 02000000 09000000 00000080";                            // parameter values 9 and unset

// Puts the bytes in a file and reads one record from its start. An exception from Read is not
// caught here and fails the calling test.
CKTMessage ReadBytes(const std::vector<BYTE>& bytes, int version, int* size = nullptr) {
    TempFile file("message");
    file.Put(bytes);
    CFile f(file.Path(), CFile::modeRead);
    CKTMessage m;
    const int n = m.Read(f, version);
    // The record starts at offset 0, so the size Read returns must equal the file position. A
    // field read with the wrong width shows up here even if its value looks right.
    EXPECT_EQ(static_cast<ULONGLONG>(n), f.GetPosition());
    if (size) *size = n;
    return m;
}

// Values kind 0-3 at spans; spans 1 and 2 are shown apart.
//   spans  0      1*     2*     3      4      5        6      7
//   value  0/1    1/1    1/1    1/1    1/1    1/2      2/1    2/5
// values: 0 = span 0; 1 = spans 1-5; 2 = spans 5-6; 3 = spans 2-(huge);
// 4 = spans -2..1.
CKTMessage HighlightFixture() {
    CKTMessage m;
    // Each row holds value index, link and attribute, whereas AddSpan takes the attribute before
    // the other two. Attribute 0x80 marks a span as shown apart.
    const int links[][3] = {{0, 1, 0}, {1, 1, 0x80}, {1, 1, 0x80}, {1, 1, 0},
                            {1, 1, 0}, {1, 2, 0},    {2, 1, 0},    {2, 5, 0}};
    for (const auto& l : links) m.AddSpan(0, 0, l[2], l[0], l[1], FALSE);
    // Rows are first span and span count. Adding 2 and INT_MAX does not fit an int, and -2 with
    // count 4 starts before the list, so both ends of the range arithmetic are put to the test.
    const int values[][2] = {{0, 1}, {1, 5}, {5, 2}, {2, INT_MAX}, {-2, 4}};
    UINT i = 0;
    // i always equals the current count, so each call appends and leaves the span links as they
    // were set above. FALSE keeps the given span counts as well.
    for (const auto& v : values) m.InsertValue(i++, Signed(0), PointKey(), ET_DATA, DSP_HEX, v[0], v[1], FALSE);
    return m;
}

}  // namespace

TEST(CKTMessage, NewMessage) {
    // The start time of a new message must lie between two times taken just before and just after
    // its construction, so the test needs no fixed clock.
    const CQorDateTime before = CQorDateTime();
    const CKTMessage m;
    const CQorDateTime after = CQorDateTime();
    EXPECT_EQ(m.GetKind(), MK_FRAME);
    EXPECT_TRUE(m.GetStartTime() >= before && m.GetStartTime() <= after);
    EXPECT_TRUE(m.GetEndTime() == m.GetStartTime());
    EXPECT_EQ(m.GetChannel(), 0);
    EXPECT_TRUE(m.GetDisplay());
    EXPECT_FALSE(m.GetEvent());
    EXPECT_EQ(m.GetSpanCount(), 0u);
    EXPECT_EQ(m.GetValueCount(), 0u);
    EXPECT_TRUE(m.GetParamValues().empty());
    EXPECT_EQ(CKTMessage(MK_LINE_STATE).GetKind(), MK_LINE_STATE);

    const MessageValue v;
    EXPECT_EQ(v.kind, ET_NO_TYPE);
    EXPECT_EQ(v.format, DSP_NONE);
    EXPECT_TRUE(v.key == PointKey());
}

// Reset resizes the parameter list without clearing it: 5, 6 grown to four becomes 5, 6, NOT_SET,
// NOT_SET, and shrunk to one becomes 5. Spans and values are dropped each time.
TEST(CKTMessage, ResetKeepsParameterValuesThatExisted) {
    CKTMessage m;
    m.Reset(2);
    m.SetParamValue(0, 5);
    m.SetParamValue(1, 6);
    m.AddSpan(1, 0, 0, 0, 1, FALSE);
    m.InsertValue(0, Signed(1), PointKey(), ET_DATA, DSP_HEX, 0, 1, FALSE);
    m.Reset(4);
    EXPECT_EQ(m.GetParamValues(), (std::vector<LONG>{5, 6, NOT_SET, NOT_SET}));
    EXPECT_EQ(m.GetSpanCount(), 0u);
    EXPECT_EQ(m.GetValueCount(), 0u);
    m.Reset(1);
    EXPECT_EQ(m.GetParamValues(), (std::vector<LONG>{5}));
    // With one parameter left, index 1 is the first one out of range. Setting it is refused, and
    // reading it gives NOT_SET.
    EXPECT_FALSE(m.SetParamValue(1, 0));
    EXPECT_EQ(m.GetParamValue(1), NOT_SET);
}

// With TRUE as the last argument, a new span passes its link on to the earlier spans of the same
// value whose link is not zero. Adding value 1 with link 3 turns {1, 1} into {1, 3}, while {1, 0}
// is unlinked and {2, 1} belongs to another value, so both stay.
TEST(CKTMessage, AddSpanRelinksTheLinkedSpansOfItsValue) {
    CKTMessage m;
    m.AddSpan(1, 0, 0, 1, 1, FALSE);
    m.AddSpan(2, 0, 0, 1, 0, FALSE);
    m.AddSpan(3, 0, 0, 2, 1, FALSE);
    m.AddSpan(4, 0, 0, 1, 3, TRUE);
    EXPECT_EQ(Links(m), (std::vector<SpanLink>{{1, 3}, {1, 0}, {2, 1}, {1, 3}}));
    // The same call with FALSE adds link 2 but leaves the first span at 3.
    m.AddSpan(5, 0, 0, 1, 2, FALSE);
    EXPECT_EQ(Links(m).front(), (SpanLink{1, 3}));
}

// Inserting value 1 of three: the linked span of value 2 moves to 3, the
// unlinked one stays, and the span waiting for the new last value (3) is
// pointed at the inserted value.
TEST(CKTMessage, InsertValueMovesTheLinkedSpans) {
    CKTMessage m;
    for (UINT i = 0; i < 3; ++i)
        m.InsertValue(i, Signed(i), PointKey(), ET_DATA, DSP_HEX, static_cast<int>(i), 1, FALSE);
    m.AddSpan(0, 0, 0, 0, 1, FALSE);
    m.AddSpan(0, 0, 0, 2, 1, FALSE);
    m.AddSpan(0, 0, 0, 2, 0, FALSE);
    // Index 3 is one past the last of the three values. This span must end up at 1, where the new
    // value goes, and not move on to 4.
    m.AddSpan(0, 0, 0, 3, 1, FALSE);
    // Belongs to the value now at index 1, which the insertion pushes to 2, so the span follows it
    // there.
    m.AddSpan(0, 0, 0, 1, 1, FALSE);
    EXPECT_TRUE(m.InsertValue(1, Signed(99), Key(1, 2), ET_ANALOG, DSP_DECIMAL, 3, 1, FALSE));
    EXPECT_EQ(Links(m), (std::vector<SpanLink>{{0, 1}, {3, 1}, {2, 0}, {1, 1}, {2, 1}}));
    ASSERT_EQ(m.GetValueCount(), 4u);
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    ASSERT_TRUE(m.GetValue(1, kind, value, key, format));
    EXPECT_EQ(kind, ET_ANALOG);
    EXPECT_EQ(value.GetInt64(), 99);
    EXPECT_TRUE(key == Key(1, 2));
    EXPECT_EQ(format, DSP_DECIMAL);

    // Appending (at or past the end) moves no span.
    m.InsertValue(100, Signed(5), PointKey(), ET_DATA, DSP_HEX, 9, 1, FALSE);
    // Index 100 with four values is taken as the end of the list, so the value count grows to five
    // and not to 101.
    EXPECT_EQ(Links(m), (std::vector<SpanLink>{{0, 1}, {3, 1}, {2, 0}, {1, 1}, {2, 1}}));
    EXPECT_EQ(m.GetValueCount(), 5u);
}

// The counterpart of span relinking, for values: TRUE passes the new span count to earlier values
// that have the same first span and a count other than zero. Inserting first span 4 with count 3
// changes value 0 from 1 to 3. Value 1 has count 0 and value 2 starts at span 5, so they keep
// theirs.
TEST(CKTMessage, InsertValueRelinksValuesOfTheSameFirstSpan) {
    CKTMessage m;
    m.InsertValue(0, Signed(0), PointKey(), ET_DATA, DSP_HEX, 4, 1, FALSE);
    m.InsertValue(1, Signed(0), PointKey(), ET_DATA, DSP_HEX, 4, 0, FALSE);
    m.InsertValue(2, Signed(0), PointKey(), ET_DATA, DSP_HEX, 5, 1, FALSE);
    m.InsertValue(3, Signed(0), PointKey(), ET_DATA, DSP_HEX, 4, 3, TRUE);
    int first = 0, count = 0;
    const int expected[] = {3, 0, 1, 3};
    for (UINT i = 0; i < 4; ++i) {
        ASSERT_TRUE(m.GetValueExtra(i, first, count));
        EXPECT_EQ(count, expected[i]) << i;
    }
}

TEST(CKTMessage, IndexedOperationsCheckTheirIndex) {
    CKTMessage m;
    m.AddSpan(0x41, 0x1, 0x2, 0, 1, FALSE);
    // A 64-bit value too large for an int, so that GetValueInt below has something to cut off.
    m.InsertValue(0, CQorTypeData(0x1234567890LL, 64, TD_SIGNED), Key(1, 1), ET_POINTS, DSP_HEX, 0, 1, FALSE);

    // The variables start at -1, so a failing call that still wrote its outputs would be noticed.
    // With one span and one value, index 1 is the first invalid index.
    int a = -1, b = -1, c = -1;
    CQorTypeData v = Signed(-1);
    PointKey k;
    EXPECT_FALSE(m.GetSpan(1, a, b, c));
    EXPECT_FALSE(m.GetSpanLink(1, a, b));
    EXPECT_FALSE(m.SetSpan(1, 0, 0, 0));
    EXPECT_FALSE(m.GetValue(1, a, v, k, b));
    EXPECT_FALSE(m.GetValueInt(1, a));
    EXPECT_FALSE(m.GetValueData(1, v));
    EXPECT_FALSE(m.GetValueExtra(1, a, b));
    EXPECT_FALSE(m.SetValue(1, ET_DATA, v, k, 0));
    EXPECT_EQ(a, -1);  // outputs untouched
    EXPECT_EQ(v.GetInt64(), -1);

    ASSERT_TRUE(m.GetSpan(0, a, b, c));
    EXPECT_EQ(a, 0x41);
    EXPECT_EQ(b, 0x1);
    EXPECT_EQ(c, 0x2);
    ASSERT_TRUE(m.SetSpan(0, 7, 8, 0x80));
    ASSERT_TRUE(m.GetSpan(0, a, b, c));
    // One sum checks all three fields written by SetSpan: 7 + 8 + 128 = 143.
    EXPECT_EQ(a + b + c, 7 + 8 + 0x80);
    ASSERT_TRUE(m.GetValueInt(0, a));
    EXPECT_EQ(a, 0x34567890);  // the low 32 bits
    ASSERT_TRUE(m.SetValue(0, ET_ANALOG, Signed(3), Key(2, 2), DSP_DECIMAL));
    ASSERT_TRUE(m.GetValueData(0, v));
    EXPECT_EQ(v.GetInt64(), 3);
}

TEST(CKTMessage, CollectPointValuesTakesThePointKinds) {
    CKTMessage m;
    // ET_ANALOG, ET_SOE and ET_MCD, at positions 1, 2 and 4, are to be collected; the other three
    // are to be skipped. Each value is 100 plus its position and the position is also its point
    // number, so a result shows where it came from.
    const int kinds[] = {ET_DATA, ET_ANALOG, ET_SOE, ET_CONSTANT, ET_MCD, ET_NO_TYPE};
    UINT i = 0;
    for (int kind : kinds) {
        m.InsertValue(i, Signed(100 + i), Key(1, static_cast<int>(i)), kind, DSP_HEX, 0, 0, FALSE);
        ++i;
    }
    std::vector<PointKey> keys = {Key(7, 7)};
    std::vector<CQorTypeData> values = {Signed(0)};
    m.CollectPointValues(keys, values);
    ASSERT_EQ(keys.size(), 4u);  // appended to what the lists held
    ASSERT_EQ(values.size(), 4u);
    // Both lists grow in step and in message order: entry 3 of each comes from position 4, with
    // key point 4 and value 104.
    EXPECT_TRUE(keys[1] == Key(1, 1));
    EXPECT_TRUE(keys[2] == Key(1, 2));
    EXPECT_TRUE(keys[3] == Key(1, 4));
    EXPECT_EQ(values[1].GetInt64(), 101);
    EXPECT_EQ(values[3].GetInt64(), 104);
}

TEST(CKTMessage, TimeAndGapTexts) {
    CKTMessage m;
    m.SetStartTime(Time(12, 34, 56, 123));
    // Modes 1 to 4 choose whether the hour and the milliseconds are shown. Any other number tried
    // here, next to that range or below zero, gives an empty text.
    const std::pair<int, const char*> modes[] = {
        {1, "[12:34:56]"}, {2, "[12:34:56.123]"}, {3, "[34:56]"}, {4, "[34:56.123]"}, {0, ""}, {5, ""}, {-1, ""},
    };
    for (const auto& [mode, text] : modes) EXPECT_EQ(m.FormatStartTime(mode), text) << mode;

    // The gap text is empty on channel 0 and for a gap of 0. A negative gap is printed with its
    // sign.
    m.SetResponseGap(12);
    EXPECT_EQ(m.FormatGap(), "");  // channel 0
    m.SetChannel(1);
    EXPECT_EQ(m.FormatGap(), "12 msec-- ");
    m.SetResponseGap(-3);
    EXPECT_EQ(m.FormatGap(), "-3 msec-- ");
    m.SetResponseGap(0);
    EXPECT_EQ(m.FormatGap(), "");
}

TEST(CKTMessage, SpanContains) {
    const CKTMessage m = HighlightFixture();
    struct Case {
        const char* what;
        // item is what is being drawn and markIndex what is marked; kind 0 means a span and any
        // other kind a value. The first sub-range applies in the cases with a marked value, the
        // second in those with a marked span. A start of -1 takes the whole; otherwise start and
        // length count only spans that are not shown apart.
        int item, itemKind, markKind, markIndex, subStart, subLength, subStart2, subLength2;
        bool contained;
    };
    // Example: value 1 covers spans 1 to 5, and 1 and 2 are shown apart, so its counted spans are
    // 3, 4 and 5. Start 0 with length 1 is therefore span 3, and start 1 with length 1 is span 4.
    // In the other direction, span 5 has value index 1 and link 2, so it marks values 1 and 2 but
    // not 0.
    const Case cases[] = {
        {"same kind: span", 3, 0, 0, 3, 0, 0, 0, 0, true},
        {"same kind: other span", 3, 0, 0, 4, 0, 0, 0, 0, false},
        {"same kind: value", 1, 1, 1, 1, 0, 0, 0, 0, true},
        {"same kind: any non-zero kind is a value", 1, 1, 2, 1, 0, 0, 0, 0, true},
        // a marked value, spans drawn
        {"whole value", 3, 0, 1, 1, -1, 0, 0, 0, true},
        {"whole value: shown apart", 1, 0, 1, 1, -1, 0, 0, 0, false},
        {"whole value: before it", 0, 0, 1, 1, -1, 0, 0, 0, false},
        {"whole value: after it", 6, 0, 1, 1, -1, 0, 0, 0, false},
        {"first counted span", 3, 0, 1, 1, 0, 1, 0, 0, true},
        {"first counted span: flagged one skipped", 2, 0, 1, 1, 0, 1, 0, 0, false},
        {"first counted span: next", 4, 0, 1, 1, 0, 1, 0, 0, false},
        {"second counted span", 4, 0, 1, 1, 1, 1, 0, 0, true},
        {"second counted span: not the first", 3, 0, 1, 1, 1, 1, 0, 0, false},
        {"two counted spans", 4, 0, 1, 1, 0, 2, 0, 0, true},
        {"two counted spans: not the third", 5, 0, 1, 1, 0, 2, 0, 0, false},
        {"second counted span is not span 5", 5, 0, 1, 1, 1, 1, 0, 0, false},
        {"marked value out of range", 3, 0, 1, 9, -1, 0, 0, 0, false},
        {"marked value negative", 3, 0, 1, -1, -1, 0, 0, 0, false},
        {"drawn span out of the list", 8, 0, 1, 3, -1, 0, 0, 0, false},
        {"huge span count", 3, 0, 1, 3, 0, 1, 0, 0, true},
        {"negative first span", 0, 0, 1, 4, -1, 0, 0, 0, true},
        {"negative first span: sub-range", 1, 0, 1, 4, 0, 1, 0, 0, false},
        // a marked span, values drawn
        {"span of two values: first", 1, 1, 0, 5, 0, 0, -1, 0, true},
        {"span of two values: second", 2, 1, 0, 5, 0, 0, -1, 0, true},
        {"span of two values: other", 0, 1, 0, 5, 0, 0, -1, 0, false},
        {"marked span shown apart", 1, 1, 0, 1, 0, 0, -1, 0, false},
        {"sub-range holds the span", 1, 1, 0, 4, 0, 0, 1, 1, true},
        // Here a flagged span between the given start and the moved start
        // also lengthens the range; the mirror case above does not.
        {"sub-range lengthened by the flagged spans", 1, 1, 0, 5, 0, 0, 1, 1, true},
        {"marked span out of range", 1, 1, 0, 8, 0, 0, -1, 0, false},
        {"value past the list", 6, 1, 0, 7, 0, 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SpanContains returns a BOOL, so the comparison with FALSE makes it a bool before it is
        // matched with the expected one.
        EXPECT_EQ(m.SpanContains(c.item, c.itemKind, c.markKind, c.markIndex, c.subStart, c.subLength, c.subStart2,
                                 c.subLength2) != FALSE,
                  c.contained);
    }
}

TEST(CKTMessageRecord, WritesTheGoldenBytesAndReadsThemBack) {
    const CKTMessage m = GoldenMessage();
    TempFile file("golden");
    {
        // The inner block ends the writing CFile before the file's bytes are fetched for
        // comparison.
        CFile f(file.Path(), CFile::modeCreate | CFile::modeWrite);
        EXPECT_EQ(m.Write(f), static_cast<int>(Hex(kGoldenRecord).size()));
    }
    EXPECT_EQ(file.Bytes(), Hex(kGoldenRecord));

    int size = 0;
    const CKTMessage back = ReadBytes(Hex(kGoldenRecord), 5, &size);
    EXPECT_EQ(size, static_cast<int>(Hex(kGoldenRecord).size()));
    ExpectSameRecord(back, m);
    // The source had TRUE and 77 here. A freshly read message has the defaults, which shows that
    // neither gets into the record.
    EXPECT_FALSE(back.GetEvent());
    EXPECT_EQ(back.GetExtra(), 0);
}

// A text shared with other messages (an exchange's name) is the message's
// text in every respect: it is written to the record, copies keep it, and
// setting a text of the message's own replaces it.
TEST(CKTMessageRecord, ASharedTextIsTheMessagesText) {
    CKTMessage m = GoldenMessage();
    // The shared text has the same letters as the golden one, so the record must match byte for
    // byte, and sharing leaves no trace in it.
    m.SetSharedText(std::make_shared<const CString>("Poll"));
    std::vector<BYTE> record;
    m.AppendRecord(record);
    EXPECT_EQ(record, Hex(kGoldenRecord));
    EXPECT_EQ(ReadBytes(record, 5).GetText(), "Poll");

    // Taken while the text is still shared. The SetText that follows must replace only m's text
    // and not write through to the shared string.
    const CKTMessage copy = m;
    m.SetText("Scan");
    EXPECT_EQ(copy.GetText(), "Poll");
    EXPECT_EQ(m.GetText(), "Scan");
    // A null shared text counts as an empty text, and it also replaces the text the message had
    // set for itself.
    m.SetSharedText(nullptr);
    EXPECT_EQ(m.GetText(), "");
}

// Every field the record holds, with values of every type, stamps and
// attributes, and times that are null or invalid.
TEST(CKTMessageRecord, RoundTripOfEveryField) {
    CKTMessage m(MK_BAD_RESPONSE);
    m.SetText("Response Timeout");
    m.SetDisplay(FALSE);
    m.SetResponseGap(-40);
    m.SetStartTime(Time(1, 2, 3, 4));
    m.SetEndTime(CQorDateTime::Null());
    m.SetChannel(2);
    m.SetCode(-1);
    m.SetIcon(12);
    m.SetErrorFlags(0xFFFFFFFFu);
    m.Reset(3);
    // Mixes negative numbers, every third span shown apart, four spans to a value index and
    // alternating links. The value indexes run up to 9 though only five values follow, so the
    // record must store them as they are.
    for (int i = 0; i < 40; ++i) m.AddSpan(i, -i, i % 3 == 0 ? 0x80 : 0, i / 4, i % 2, FALSE);
    CQorTypeData stamped = Signed(-5);
    stamped.SetTimeStamp(Time(23, 59, 59, 999), TSK_TIME_MS);
    stamped.SetAttribute1(0x1122334455667788LL);
    stamped.SetAttribute2(-2);
    CQorTypeData real(0, 64, TD_DOUBLE);
    real = 2.5;
    // One value each of integer, floating point, text, bytes and bits. Only the first has a time
    // stamp and attributes, so the optional parts are covered both present and absent.
    const CQorTypeData values[] = {stamped, real, CQorTypeData(CString("text")),
                                   CQorTypeData(std::vector<BYTE>{0, 1, 0xFF}), CQorTypeData(0xFF, 8, TD_BITS)};
    UINT i = 0;
    for (const CQorTypeData& v : values) {
        // The format 0x10003 needs more than 16 bits and the point numbers go negative, so a field
        // stored too narrow would come back changed.
        m.InsertValue(i, v, Key(static_cast<int>(i), -static_cast<int>(i)), ET_ANALOG + static_cast<int>(i), 0x10003,
                      static_cast<int>(i) * 2, 2, FALSE);
        ++i;
    }
    m.SetParamValue(2, 1000);

    TempFile file("all");
    {
        CFile f(file.Path(), CFile::modeCreate | CFile::modeWrite);
        m.Write(f);
        // Nothing separates the records. The second Read works only if the first one stopped
        // exactly at the end of its own.
        m.Write(f);  // two records in a row
    }
    CFile f(file.Path(), CFile::modeRead);
    CKTMessage first, second;
    const int n1 = first.Read(f, 5);
    const int n2 = second.Read(f, 5);
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(f.Remaining(), 0u);
    ExpectSameRecord(first, m);
    ExpectSameRecord(second, m);
    // ExpectSameRecord compares times with == alone, so the null status gets a check of its own.
    EXPECT_EQ(second.GetEndTime().GetStatus(), COleDateTime::null);
    EXPECT_TRUE(second.GetValues()[0].value.HasAttribute1());
}

// Records of older capture versions: no error flags before 5, no icon before
// 3, five-part point keys in 1, and value records without the attribute 1
// part before 4.
TEST(CKTMessageRecord, OlderCaptureVersions) {
    const char* const head =
        "41 00 01000000 00000000"
        " 00000000 00000000 C8D5E140 00000000"  // 36526.25
        " 00000000 00000000 C8D5E140 02000000"  // a null end time
        " 00000000 01000000 00000000";          // channel 0, kind 1, code 0
    const std::string stampedValue =
        "02000000 20000000 0500000000000000 00000000"
        " 01000000 07000000 D007 0100 0700 0100 0000 0000 0000 0000";
    struct Case {
        int version;
        std::string hex;
        int icon;
        DWORD errorFlags;
        PointKey key;
        bool attribute1;
    };
    PointKey fiveParts;
    // Version 1 has no third key part, so that part must read as NOT_SET and the parts after it
    // must not slide forward into its place.
    fiveParts.Init(0, 1, NOT_SET, 3, 4, 5);
    PointKey sixParts;
    sixParts.Init(0, 1, 2, 3, 4, 5);
    // What follows the key in all three cases: format 3, kind 4, first span 0, span count 1, then
    // one parameter value, 11.
    const std::string tail = " 03000000 04000000 00000000 01000000 01000000 0B000000";
    // Version 1 goes from the head straight to the span count, while 3 and 4 have the icon 6 in
    // between. Version 4 adds the attribute, a 1 and then an 8-byte 9, between the stamp and the
    // key. Icon and error flags that a version lacks must read as 0.
    const Case cases[] = {
        {1,
         std::string(head) + " 00000000 01000000 " + stampedValue + " 00000000 01000000 03000000 04000000 05000000" +
             tail,
         0, 0, fiveParts, false},
        {3,
         std::string(head) + " 06000000 00000000 01000000 " + stampedValue +
             " 00000000 01000000 02000000 03000000 04000000 05000000" + tail,
         6, 0, sixParts, false},
        {4,
         std::string(head) + " 06000000 00000000 01000000 " + stampedValue + " 01000000 0900000000000000" +
             " 00000000 01000000 02000000 03000000 04000000 05000000" + tail,
         6, 0, sixParts, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const std::vector<BYTE> bytes = Hex(c.hex.c_str());
        int size = 0;
        const CKTMessage m = ReadBytes(bytes, c.version, &size);
        // All bytes must be used up. A field wrongly expected or skipped for a version would shift
        // the rest and change the size.
        EXPECT_EQ(size, static_cast<int>(bytes.size()));
        EXPECT_EQ(m.GetText(), "A");
        EXPECT_EQ(m.GetKind(), MK_TEXT);
        EXPECT_EQ(m.GetStartTime().m_dt, 36526.25);
        EXPECT_EQ(m.GetEndTime().GetStatus(), COleDateTime::null);
        EXPECT_EQ(m.GetIcon(), c.icon);
        EXPECT_EQ(m.GetErrorFlags(), c.errorFlags);
        ASSERT_EQ(m.GetValueCount(), 1u);
        const MessageValue& v = m.GetValues()[0];
        EXPECT_EQ(v.value.GetInt64(), 5);
        EXPECT_TRUE(v.value.HasTimeStamp());
        EXPECT_EQ(v.value.HasAttribute1(), c.attribute1);
        EXPECT_TRUE(v.key == c.key);
        EXPECT_EQ(v.format, 3);
        EXPECT_EQ(v.kind, 4);
        EXPECT_EQ(v.spanCount, 1);
        EXPECT_EQ(m.GetParamValues(), (std::vector<LONG>{11}));
    }
}

// A record cut anywhere fails with an error naming the file, and the message
// read into is left as it was.
TEST(CKTMessageRecord, TruncatedRecordsFailAndLoseNothing) {
    const std::vector<BYTE> full = Hex(kGoldenRecord);
    // The golden record has 189 bytes, so the cuts run from 0, an empty file, to 188, where only
    // the last byte is missing. The full length is left out because it reads without error.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        TempFile file("cut");
        file.Put(std::vector<BYTE>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
        CFile f(file.Path(), CFile::modeRead);
        CKTMessage m = GoldenMessage();
        // Differs from the record's own text "Poll", so a Read that stored fields before it failed
        // would be noticed.
        m.SetText("kept");
        try {
            m.Read(f, 5);
            ADD_FAILURE() << "no error";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.Path(), file.Path());
        }
        EXPECT_EQ(m.GetText(), "kept");
        EXPECT_EQ(m.GetSpanCount(), 2u);
        // The record has no such field, so 77 would be lost only if Read reset or replaced the
        // message before failing.
        EXPECT_EQ(m.GetExtra(), 77);
    }
}

// Counts that the bytes left cannot hold are rejected before anything is
// allocated for them.
TEST(CKTMessageRecord, CorruptRecordsFailClearly) {
    // A valid record of text "X" up to and including the error flags, so the next four bytes in a
    // case are the span count.
    const std::string head =
        "58 00 01000000 00000000 00000000 00000000 10F9E540 00000000"
        " 00000000 00000000 10F9E540 00000000 00000000 00000000 00000000 00000000 00000000";
    struct Case {
        const char* what;
        std::string hex;
        int version;
        const char* message;
    };
    // FFFFFF7F is 2147483647 spans. At 20 bytes each, their size would wrap in 32 bits, so the
    // check has to hold for such products too. The 200 zero digits are 100 bytes, far fewer than
    // 0x10000000 values need. Three parameter values need 12 bytes where 8 are left. The version
    // cases have a good body, so only the number itself, just outside 1 to 5, can make them fail.
    const Case cases[] = {
        {"negative span count", head + " FFFFFFFF", 5, "negative number of spans"},
        {"span count beyond the file", head + " FFFFFF7F 00000000", 5, "spans but only 4 bytes left"},
        {"value count beyond the file", head + " 00000000 00000010" + std::string(200, '0'), 5,
         "values but only 100 bytes left"},
        {"negative value count", head + " 00000000 F0FFFFFF", 5, "negative number of values"},
        {"parameter count beyond the file", head + " 00000000 00000000 03000000 01000000 02000000", 5,
         "3 parameter values but only 8 bytes left"},
        {"text without its NUL", "41424344", 5, "without its NUL"},
        {"version 0", head + " 00000000 00000000 00000000", 0, "capture version 0"},
        {"version 6", head + " 00000000 00000000 00000000", 6, "capture version 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file("corrupt");
        file.Put(Hex(c.hex.c_str()));
        CFile f(file.Path(), CFile::modeRead);
        CKTMessage m;
        m.SetText("kept");
        try {
            m.Read(f, c.version);
            ADD_FAILURE() << "no error";
        } catch (const CFileException& e) {
            // Looks for a part of the message only, so the wording around it may change without
            // breaking the test.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(m.GetText(), "kept");
    }

    // The same head with empty lists is a good record: the cases above fail
    // on their counts alone.
    int size = 0;
    const CKTMessage m = ReadBytes(Hex((head + " 00000000 00000000 00000000").c_str()), 5, &size);
    EXPECT_EQ(m.GetText(), "X");
}

// Time images whose status or date is no valid date read as such; the image
// keeps its 16 bytes.
TEST(CKTMessageRecord, TimeImagesOfEveryStatus) {
    struct Case {
        const char* image;
        COleDateTime::DateTimeStatus status;
    };
    // An image is four bytes that are ignored, an 8-byte double with the date and a 4-byte status:
    // 0 valid, 1 invalid, 2 null. The first case fills the ignored bytes to show that they do not
    // matter. The last two have status 0, yet their date makes them invalid.
    const Case cases[] = {
        {"12345678 0000000010F9E540 00000000", COleDateTime::valid},
        {"00000000 0000000010F9E540 01000000", COleDateTime::invalid},
        {"00000000 0000000000000000 02000000", COleDateTime::null},
        {"00000000 0000000000000000 07000000", COleDateTime::invalid},  // unknown status
        {"00000000 000000000000F87F 00000000", COleDateTime::invalid},  // not a number
        {"00000000 0000000000006AC1 00000000", COleDateTime::invalid},  // far before year 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        // The image under test is the start time, and a good end time follows it. If the reader
        // took more or fewer than 16 bytes for a bad image, the end time would not come out as
        // 45000.5.
        const std::string hex = std::string("00 01000000 00000000 ") + c.image +
                                " 00000000 0000000010F9E540 00000000 00000000 00000000 00000000 00000000 00000000"
                                " 00000000 00000000 00000000";
        const CKTMessage m = ReadBytes(Hex(hex.c_str()), 5);
        EXPECT_EQ(m.GetStartTime().GetStatus(), c.status);
        // The date is compared only for a valid time; for the other statuses the test makes no
        // demand on m_dt.
        if (c.status == COleDateTime::valid) {
            EXPECT_EQ(m.GetStartTime().m_dt, 45000.5);
        }
        EXPECT_EQ(m.GetEndTime().m_dt, 45000.5);
    }
}
