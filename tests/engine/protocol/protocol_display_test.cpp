// Point texts the protocol object gives the views: point values, digital
// and MCD fields with their continuation lines, constants with their
// parameters, time stamps, the points of a multi-point value and the column
// captions of the point list.
#include <gtest/gtest.h>

#include <vector>

#include "core/component.h"
#include "core/message.h"
#include "engine/protocol/protocol.h"
#include "support/protocol_results.h"

namespace {

// The width counts the bits of the field, not those of the number: Bits(0x6, 4) stands for the
// four bits 0110. The cast changes only the type the constructor receives.
CQorTypeData Bits(ULONGLONG v, int width) { return CQorTypeData(static_cast<LONGLONG>(v), width, TD_BITS); }

// Sets just the type and the number; the other parts stay as the PointKey constructor leaves them.
PointKey Key(int pointType, int number) {
    PointKey key;
    key.Set(PointKey::PointType, pointType);
    key.Set(PointKey::PointNumber, number);
    return key;
}

// A message of one value.
CKTMessage OneValue(int kind, const CQorTypeData& value, const PointKey& key, int format, int channel = 0) {
    // The value sits at index 0, where Lines() looks for it. The format may carry
    // kDisplayPointValue besides the display format, and that bit affects the expected layout in
    // several tests.
    CKTMessage m;
    m.SetChannel(channel);
    m.InsertValue(0, value, key, kind, format, 0, 0, FALSE);
    return m;
}

// Short names keep the tables of expected lines readable. The layouts are flags: the first of
// several lines carries kNewLine | kMore.
constexpr FieldLayout kNone = FieldLayout::None;
constexpr FieldLayout kNewLine = FieldLayout::NewLine;
constexpr FieldLayout kMore = FieldLayout::Continued;

// Pairs the text with its layout, so that comparing two vectors checks the wording, the number of
// lines and the line breaks at once.
struct Line {
    CString text;
    FieldLayout layout;
    bool operator==(const Line&) const = default;
};

// Lets a failed comparison print the text and layout of each line instead of the raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << "{\"" << l.text.str() << "\", " << testing::PrintToString(l.layout) << "}";
}

// All lines of value 0, as a view asks for them.
std::vector<Line> Lines(CProtocol& p, const CKTMessage& m, const ComponentList& components = {}) {
    std::vector<Line> out;
    // The limit of 100 parts stops the loop if a formatter keeps reporting Continued. Otherwise
    // the first line without that flag ends it, and because the line is stored before the flag is
    // tested, it is included: a field of four points gives parts 0 to 3.
    for (int part = 0; part < 100; ++part) {
        CString text;
        const FieldLayout layout = p.FormatField(text, m, 0, part, components);
        out.push_back({text, layout});
        if (!HasFlag(layout, kMore)) break;
    }
    return out;
}

// The attribute matters to the column captions: in the PointListColumnCaptions test the components
// with 1 supply a caption and "Group" with 0 does not. Constants show the name either way.
CKTComponent Component(const char* name, int attr) {
    CKTComponent c;
    c.m_name = name;
    c.m_mask = 0xFF;
    c.m_attr = attr;
    return c;
}

}  // namespace

// (point type, value, width, display format) -> the point value text.
TEST(ProtocolDisplay, PointValueTexts) {
    struct Case {
        int pointType;
        CQorTypeData value;
        // Zero requests no format of its own; the protocol's default for the kind of point then
        // applies, named in the remarks of the table.
        int format;
        // Chooses the unit of a volts or milliamps text: 0 gives "V" and 1 gives "ma". The other
        // rows leave it at 0.
        int aiChoices;
        const char* text;
    };
    // The percentages show the reference values: 2047 is the full scale of a 12-bit signed analog,
    // hence 100.000%, and 32768 is half of the pulse wrap of 65536, hence 50.000%. An MCD point
    // reads change, then state: bit 32 alone gives "1-0" and bit 0 alone "0-1". Hex digits depend
    // on the point type too: a 16-bit analog takes four, a frozen pulse count six.
    const Case cases[] = {
        {PT_AI, CQorTypeData(-5, 12, TD_SIGNED), DSP_DECIMAL, 0, "    -5"},
        {PT_AI, CQorTypeData(-5, 12, TD_SIGNED), 0, 0, "    -5"},         // dsp_ai
        {PT_AI, CQorTypeData(2047, 12, TD_UNSIGNED), 0, 0, "  2047"},     // unsigned: dsp_pi
        {PT_AI, CQorTypeData(0x7FF, 12, TD_SIGNED), DSP_HEX, 0, "7FFx"},  // width / 4 digits
        {PT_AI, CQorTypeData(0x7FF, 16, TD_SIGNED), DSP_HEX, 0, "07FFx"},
        {PT_AI, CQorTypeData(2047, 12, TD_SIGNED), DSP_PERCENT, 0, "100.000%"},  // of analog high
        {PT_AI, CQorTypeData(2047, 12, TD_SIGNED), DSP_VOLTSMA, 0, "1.000 V"},
        {PT_AI, CQorTypeData(2047, 12, TD_SIGNED), DSP_VOLTSMA, 1, "1.000 ma"},
        {PT_AI, CQorTypeData(0x7FF, 12, TD_SIGNED), DSP_DIG1, 0, "7FFx"},  // no number format: hex
        {PT_DEADBAND, CQorTypeData(10, 12, TD_SIGNED), DSP_DECIMAL, 0, "    10"},
        {PT_AO, CQorTypeData(10, 12, TD_SIGNED), DSP_DECIMAL, 0, "    10"},
        {PT_PI, CQorTypeData(100, 16, TD_UNSIGNED), 0, 0, "   100"},               // dsp_pi
        {PT_PI, CQorTypeData(32768, 16, TD_UNSIGNED), DSP_PERCENT, 0, "50.000%"},  // of pa_wrap
        {PT_PI_FROZEN, CQorTypeData(100, 16, TD_UNSIGNED), DSP_HEX, 0, "000064x"},
        {PT_PO, CQorTypeData(100, 16, TD_UNSIGNED), DSP_DIGITAL, 0, "0064x"},
        {PT_MCD, CQorTypeData(LONGLONG(1) << 32, 64, TD_UNSIGNED), 0, 0, "1-0"},  // dsp_mcd
        {PT_MCD, CQorTypeData(1, 64, TD_UNSIGNED), DSP_DIGITAL, 0, "0-1"},
        {PT_MCD, CQorTypeData((LONGLONG(1) << 32) | 1, 64, TD_UNSIGNED), DSP_DIG1, 0, "1-1"},
        {PT_MCD, CQorTypeData(5, 64, TD_UNSIGNED), DSP_HEX, 0, "05x"},
        {PT_DI, CQorTypeData(5, 8, TD_BITS), DSP_HEX, 0, "5"},
        {PT_DO, CQorTypeData(1, 1, TD_BITS), 0, 0, "Tripped"},
        {PT_DO_STATUS, CQorTypeData(2, 2, TD_BITS), 0, 0, "Closed"},
        {PT_POINT, CQorTypeData(255, 8, TD_SIGNED), DSP_DIG1, 0, "FFx"},
        {PT_POINT, CQorTypeData(255, 8, TD_SIGNED), DSP_POSITIVE, 0, "255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new protocol for each row keeps the analog choice of one row from reaching the next.
        CProtocol p;
        p.m_aiChoices = c.aiChoices;
        CString text;
        p.FormatPointValue(text, c.pointType, c.value, c.format);
        EXPECT_EQ(text, c.text);
    }
}

// (value, width, display format) of a digital field -> its text, with the
// label of its points (highest number first unless points are taken from the
// most significant end).
TEST(ProtocolDisplay, DigitalFieldTexts) {
    struct Case {
        ULONGLONG value;
        int width;
        int format;
        DWORD flags;
        const char* text;
    };
    // Binary digits are grouped in fours from the right, so a six-bit field reads "10 0101". 0xA5
    // is 165 in decimal and 245 in octal. Hex pads to the field width: 12 bits give "005x". A
    // format that digital fields do not have, such as DSP_FLOAT, falls back to hex.
    const Case cases[] = {
        {0xA5, 8, DSP_DIGITAL, 0, "DI   7-  0 1010 0101"},
        {0xA5, 8, 0, 0, "DI   7-  0 1010 0101"},  // dsp_di
        {0x25, 6, DSP_DIGITAL, 0, "DI   5-  0 10 0101"},
        {0xA5, 8, DSP_DIGITAL, PF_MSB_POINTS, "DI   0-  7 1010 0101"},
        {0xA5, 8, DSP_DECIMAL, 0, "DI   7-  0 165"},
        {0xA5, 8, DSP_OCTAL, 0, "DI   7-  0 245o"},
        {0x5, 12, DSP_HEX, 0, "DI  11-  0 005x"},
        {0xA5, 8, DSP_POSITIVE, 0, "DI   7-  0 165"},
        {0xA5, 8, DSP_FLOAT, 0, "DI   7-  0 A5x"},
        {0x1, 1, DSP_DIGITAL, 0, "DI   0 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CProtocol p;
        // PF_MSB_POINTS turns round only the numbers in the label; the digits stay in the order of
        // the bits.
        p.m_flags = c.flags;
        const CKTMessage m = OneValue(ET_DIGITAL, Bits(c.value, c.width), Key(PT_DI, 0), c.format | kDisplayPointValue);
        EXPECT_EQ(Lines(p, m), (std::vector<Line>{{c.text, kNewLine}}));
    }
}

// Formats 8 and 9 show one point per line: the view calls again while
// Continued is set, and NewLine starts the first line.
TEST(ProtocolDisplay, OnePointPerLine) {
    struct Case {
        int kind;
        int pointType;
        ULONGLONG value;
        // For the MCD rows the width counts a state and a change bit per point, so 2 means one
        // point and 4 means two, although the change bits themselves lie from bit 32 upward.
        int width;
        int format;
        DWORD flags;
        std::vector<Line> lines;
    };
    // 0xA is 1010, and the lines follow it from the most significant bit. Starting at point 10,
    // the numbers run 13, 12, 11, 10, or 10 to 13 with PF_MSB_POINTS, while the states stay 1, 0,
    // 1, 0. DI2 takes two bits per line: 0x9 is 10 for point 11 and 01 for point 10.
    const Case cases[] = {
        {ET_DIGITAL,
         PT_DI,
         0xA,
         4,
         DSP_DIG1,
         0,
         {{"DI  13:1", kNewLine | kMore}, {"DI  12:0", kMore}, {"DI  11:1", kMore}, {"DI  10:0", kNone}}},
        {ET_DIGITAL,
         PT_DI,
         0xA,
         4,
         DSP_DIG1,
         PF_MSB_POINTS,
         {{"DI  10:1", kNewLine | kMore}, {"DI  11:0", kMore}, {"DI  12:1", kMore}, {"DI  13:0", kNone}}},
        {ET_DIGITAL, PT_DI2, 0x9, 4, DSP_DIG2, 0, {{"DI2  11:10", kNewLine | kMore}, {"DI2  10:01", kNone}}},
        {ET_DIGITAL, PT_DI, 0x1, 1, DSP_DIG1, 0, {{"DI  10:1", kNewLine}}},
        // MCD: change bit, "-", state bit; states low, changes from bit 32.
        {ET_MCD, PT_DI, (ULONGLONG(1) << 32), 2, DSP_DIG1, 0, {{"DI  10:1-0", kNewLine}}},
        {ET_MCD,
         PT_MCD,
         (ULONGLONG(0x1) << 32) | 0x2,
         4,
         DSP_DIG2,
         0,
         {{"DI  11:0-1", kNewLine | kMore}, {"DI  10:1-0", kNone}}},
    };
    for (const Case& c : cases) {
        // The first expected line names the row, so a row needs at least one line.
        SCOPED_TRACE(c.lines.front().text);
        CProtocol p;
        p.m_flags = c.flags;
        const CKTMessage m = OneValue(c.kind, Bits(c.value, c.width), Key(c.pointType, 10), c.format);
        EXPECT_EQ(Lines(p, m), c.lines);
    }

    // Point 5 of type DI in an MCD field of one point.
    CProtocol p;
    const CKTMessage m = OneValue(ET_MCD, Bits(ULONGLONG(1) << 32, 2), Key(PT_DI, 5), DSP_DIG1);
    EXPECT_EQ(Lines(p, m), (std::vector<Line>{{"DI   5:1-0", kNewLine}}));
}

TEST(ProtocolDisplay, McdFieldTexts) {
    struct Case {
        int format;
        const char* text;
    };
    // 4 points: states 1010, changes 0001.
    const ULONGLONG value = (ULONGLONG(0x1) << 32) | 0xA;
    // States 1010 are 10 or Ax and changes 0001 are 1 or 1x, each printed as a separate number.
    // The percent row shows both as one value: the change at bit 32 followed by the state gives
    // 10000000A.
    const Case cases[] = {
        {DSP_DIGITAL, "MCD   3-  0 Sts 1010 Chg 0001"},
        {0, "MCD   3-  0 Sts 1010 Chg 0001"},  // dsp_mcd
        {DSP_DECIMAL, "MCD   3-  0 Sts 10 Chg 1"},
        {DSP_HEX, "MCD   3-  0 Sts Ax Chg 1x"},
        {DSP_PERCENT, "10000000Ax"},  // no field format: the whole value in hex
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CProtocol p;
        // The width of 8 stands for four points with two bits each. Without kDisplayPointValue in
        // the format the expected layout is None, not NewLine.
        const CKTMessage m = OneValue(ET_MCD, Bits(value, 8), Key(PT_MCD, 0), c.format);
        EXPECT_EQ(Lines(p, m), (std::vector<Line>{{c.text, kNone}}));
    }
}

TEST(ProtocolDisplay, PointFieldsWithLabelAndTimeStamp) {
    CProtocol p;
    CQorTypeData value(-5, 12, TD_SIGNED);
    const CKTMessage plain = OneValue(ET_ANALOG, value, Key(PT_AI, 3), DSP_DECIMAL | kDisplayPointValue);
    // The label "AI   3" is followed by a blank and the number padded to six places. The line
    // break comes from kDisplayPointValue, which the stamped messages below do not have.
    EXPECT_EQ(Lines(p, plain), (std::vector<Line>{{"AI   3     -5", kNewLine}}));

    // The stamp is added only after the plain message has been checked. TSK_TIME limits what is
    // shown to the time of day, although the stamp holds the date as well.
    value.SetTimeStamp(CQorDateTime(COleDateTime(2024, 3, 5, 14, 7, 9)), TSK_TIME);
    const CKTMessage stamped = OneValue(ET_XANALOG, value, Key(PT_AI, 3), DSP_DECIMAL);
    EXPECT_EQ(Lines(p, stamped), (std::vector<Line>{{"AI   3     -5 14:07:09", kNone}}));
    // A deadband point shows no time.
    const CKTMessage deadband = OneValue(ET_XDEADBAND, value, Key(PT_DEADBAND, 3), DSP_DECIMAL);
    // The value still carries its stamp, so the missing time is due to the deadband kind and not
    // to the data.
    EXPECT_EQ(Lines(p, deadband), (std::vector<Line>{{"DB   3     -5", kNone}}));
}

// A constant's value is shown with the parameter the decoder reported in key
// part 5 (1 << its index).
TEST(ProtocolDisplay, ConstantsWithTheirParameter) {
    // The order matters: the index of a row counts from 0 in this list, and the special parameters
    // set on the protocol below refer to positions in it.
    const ComponentList components = {Component("RTU", 1), Component("Group", 0), Component("Point", 1),
                                      Component("Trip/Close", 0), Component("Value", 0)};
    struct Case {
        int index;  // the reported parameter; -1: none
        CQorTypeData value;
        int format;
        const char* text;
        FieldLayout layout;
    };
    // The control parameter replaces its name by one half of it: 1 shows "Close" and 0 shows
    // "Trip". Index -1 reports no parameter, and 9 lies beyond the five components; both give an
    // empty text and NoValue.
    const Case cases[] = {
        {0, CQorTypeData(12, 32, TD_UNSIGNED), DSP_DECIMAL, "RTU 12", kNone},
        {1, CQorTypeData(3, 32, TD_UNSIGNED), DSP_HEX, "Group 03x", kNone},
        {2, CQorTypeData(7, 32, TD_UNSIGNED), 0, "Point   7", kNone},  // dsp_pointid, 3 wide
        {3, CQorTypeData(1, 32, TD_UNSIGNED), 0, "Close", kNone},
        {3, CQorTypeData(0, 32, TD_UNSIGNED), 0, "Trip", kNone},
        {4, CQorTypeData(0x1F, 32, TD_UNSIGNED), DSP_HEX, "Value 1Fx", kNone},
        {-1, CQorTypeData(0x1F, 32, TD_UNSIGNED), DSP_HEX, "", FieldLayout::NoValue},
        {9, CQorTypeData(0x1F, 32, TD_UNSIGNED), DSP_HEX, "", FieldLayout::NoValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CProtocol p;
        // These positions count from 1, unlike the index in the table: 3 means "Point" at index 2,
        // and 4 means "Trip/Close" at index 3.
        p.m_pointSpcl = 3;
        p.m_controlSpcl = 4;
        PointKey key;
        // The parameter is reported as a bit, not as a number: index 2 is stored as 4. With a
        // negative index the key stays untouched, since a shift by -1 is undefined.
        if (c.index >= 0) key.Set(PointKey::PointNumber, 1 << c.index);
        const CKTMessage m = OneValue(ET_CONSTANT, c.value, key, c.format);
        CString text;
        EXPECT_EQ(p.FormatField(text, m, 0, 0, components), c.layout);
        EXPECT_EQ(text, c.text);
    }
}

TEST(ProtocolDisplay, TimeStampTexts) {
    struct Case {
        int kind;
        const char* text;
    };
    const Case cases[] = {
        {TSK_DATE, "03/05/24"},
        {TSK_TIME_MS, "14:07:09.250"},
        {TSK_DATETIME, "Tue Mar  5 14:07:09 2024"},
        {TSK_TIME, "14:07:09"},
        {TSK_DATETIME_MS, "Tue Mar  5 14:07:09 2024.250"},
        {0, "Tue Mar  5 14:07:09 2024.250"},
    };
    // The 250 ms part shows which kinds print milliseconds. In the date and time form it follows
    // the year, as ".250" at the very end, and kind 0 gives the same full form.
    const CQorDateTime stamp = CQorDateTime(COleDateTime(2024, 3, 5, 14, 7, 9)) + MakeTimeSpanMs(250);
    CProtocol p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CQorTypeData value(1, 8, TD_UNSIGNED);
        value.SetTimeStamp(stamp, c.kind);
        CString text;
        p.FormatTimestamp(text, value, 1);
        EXPECT_EQ(text, c.text);
    }

    // Kinds 3 and 5: a duration from the zero date, in seconds.
    CQorTypeData duration(1, 8, TD_UNSIGNED);
    // 83250 ms after the zero date are 83.25 seconds. TSK_SECONDS_3 prints three decimals,
    // "83.250", and TSK_SECONDS_2 prints two, "83.25".
    const CQorDateTime elapsed = CQorDateTime(0.0) + MakeTimeSpanMs(83250);
    CString text;
    duration.SetTimeStamp(elapsed, TSK_SECONDS_3);
    p.FormatTimestamp(text, duration, 0);
    EXPECT_EQ(text, "Seconds 83.250");
    duration.SetTimeStamp(elapsed, TSK_SECONDS_2);
    p.FormatTimestamp(text, duration, 0);
    EXPECT_EQ(text, "Seconds 83.25");

    // A value without a stamp must empty the text; the old content makes a formatter that simply
    // returns visible.
    text = "old";
    p.FormatTimestamp(text, CQorTypeData(1, 8, TD_UNSIGNED), 1);
    EXPECT_EQ(text, "");
}

// A protocol with a time quality shows it after the time, when asked to.
TEST(ProtocolDisplay, TimeQualityInBrackets) {
    class WithQuality : public CProtocol {
    public:
        // Supplies the bare words only. The blank and the brackets round them are added by
        // FormatTimestamp, and only if its last argument is not 0.
        void FormatTimeQuality(CString& text, const CQorTypeData&) override { text = "synchronized"; }
    } p;
    CQorTypeData value(1, 8, TD_UNSIGNED);
    value.SetTimeStamp(CQorDateTime(COleDateTime(2024, 3, 5, 14, 7, 9)), TSK_TIME);
    CString text;
    p.FormatTimestamp(text, value, 1);
    EXPECT_EQ(text, "14:07:09 [synchronized]");
    p.FormatTimestamp(text, value, 0);
    EXPECT_EQ(text, "14:07:09");
}

TEST(ProtocolDisplay, ExpandsMultiPointValues) {
    // The parts of one expanded point that the tests compare. The width is included because it
    // differs by type: 1 for DI, 2 for DI2 and 64 for MCD.
    struct Point {
        int number;
        ULONGLONG value;
        int width;
        bool operator==(const Point&) const = default;
    };
    // Runs the expansion and joins its two parallel outputs, where keys[i] describes values[i]. It
    // also checks that each point keeps the type of the key it came from. The checks are EXPECT
    // because the fatal ASSERT macros can't be used in a function that returns a value.
    auto expand = [](CProtocol& p, const PointKey& key, const CQorTypeData& value) {
        std::vector<PointKey> keys;
        std::vector<CQorTypeData> values;
        p.ExpandPointValues({key, value, &keys, &values});
        EXPECT_EQ(keys.size(), values.size());
        std::vector<Point> out;
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].Get(PointKey::PointType), key.Get(PointKey::PointType));
            out.push_back({keys[i].Get(PointKey::PointNumber), values[i].GetValue(), values[i].GetBitWidth()});
        }
        return out;
    };
    CProtocol p;
    // MCD: one 2-bit point each, its state in bit 0 and its change in bit 32.
    const ULONGLONG mcd = (ULONGLONG(0x6) << 32) | 0x5;
    const ULONGLONG kChange = ULONGLONG(1) << 32;
    // Six bits make three points. The states 0x5 are 101 and the changes 0x6 are 110, so from the
    // low end point 20 has only its state, 21 only its change and 22 both. Each result is 64 bits
    // wide, which leaves room for the change at bit 32.
    EXPECT_EQ(expand(p, Key(PT_MCD, 20), Bits(mcd, 6)),
              (std::vector<Point>{{20, 1, 64}, {21, kChange, 64}, {22, kChange | 1, 64}}));
    // DI: one bit each, from the least significant end.
    EXPECT_EQ(expand(p, Key(PT_DI, 0), Bits(0x6, 4)), (std::vector<Point>{{0, 0, 1}, {1, 1, 1}, {2, 1, 1}, {3, 0, 1}}));
    EXPECT_EQ(expand(p, Key(PT_DI, 7), Bits(1, 1)), (std::vector<Point>{{7, 1, 1}}));
    // DI2: bit pairs.
    EXPECT_EQ(expand(p, Key(PT_DI2, 0), Bits(0x1B, 6)), (std::vector<Point>{{0, 3, 2}, {1, 2, 2}, {2, 1, 2}}));
    // A field of just one pair stays one point and keeps the number of the key.
    EXPECT_EQ(expand(p, Key(PT_DI2, 4), Bits(2, 2)), (std::vector<Point>{{4, 2, 2}}));
    // Other point types are one point.
    EXPECT_EQ(expand(p, Key(PT_AI, 9), CQorTypeData(-5, 12, TD_SIGNED)),
              (std::vector<Point>{{9, CQorTypeData(-5, 12, TD_SIGNED).GetValue(), 12}}));

    // From the most significant end.
    p.m_flags = PF_MSB_POINTS;
    // 0110 reads the same from both ends, so this result equals the one without the flag.
    EXPECT_EQ(expand(p, Key(PT_DI, 0), Bits(0x6, 4)), (std::vector<Point>{{0, 0, 1}, {1, 1, 1}, {2, 1, 1}, {3, 0, 1}}));
    // 0100 does tell the two directions apart: taken from the top, the set bit belongs to point 1,
    // whereas from the bottom it would be point 2.
    EXPECT_EQ(expand(p, Key(PT_DI, 0), Bits(0x4, 4)), (std::vector<Point>{{0, 0, 1}, {1, 1, 1}, {2, 0, 1}, {3, 0, 1}}));
    // The same MCD value as above in reverse: the top pair, with state and change both set, now
    // becomes point 0.
    EXPECT_EQ(expand(p, Key(PT_MCD, 0), Bits(mcd, 6)),
              (std::vector<Point>{{0, kChange | 1, 64}, {1, kChange, 64}, {2, 1, 64}}));
}

// Each digital point takes its bit of the second attribute, and every point
// keeps the value's time stamp.
TEST(ProtocolDisplay, ExpandedPointsKeepStampAndAttribute) {
    CProtocol p;
    CQorTypeData value = Bits(0x3, 4);
    value.SetAttribute2(0x9);
    const CQorDateTime stamp(COleDateTime(2024, 3, 5, 14, 7, 9));
    value.SetTimeStamp(stamp, TSK_TIME);
    std::vector<PointKey> keys;
    std::vector<CQorTypeData> values;
    p.ExpandPointValues({Key(PT_DI, 0), value, &keys, &values});
    // Fatal on purpose: the loop below indexes the four expected attributes by the number of
    // values.
    ASSERT_EQ(values.size(), 4u);
    // 0x9 is 1001, so points 0 and 3 get a 1. The value bits are 0011, a different pattern, so an
    // attribute taken from the value by mistake would show.
    const LONGLONG attributes[] = {1, 0, 0, 1};
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(values[i].HasAttribute2());
        EXPECT_EQ(values[i].GetAttribute2(), attributes[i]);
        EXPECT_TRUE(values[i].HasTimeStamp());
        EXPECT_EQ(values[i].GetTimeStampKind(), TSK_TIME);
    }
    value.ClearAttribute2();
    // Emptying the values first means that values[0] below comes from the second call, even if
    // results are appended. The keys are not read again.
    values.clear();
    p.ExpandPointValues({Key(PT_DI, 0), value, &keys, &values});
    EXPECT_FALSE(values[0].HasAttribute2());
}

TEST(ProtocolDisplay, PointListColumnCaptions) {
    CProtocol p;
    p.m_pointSpcl = 3;
    const ComponentList components = {Component("RTU", 1), Component("Group", 0), Component("Point", 1)};
    struct Case {
        int mask;
        const char* caption;
    };
    // With several bits set the highest one wins: 0x25 is 0x20 + 0x4 + 0x1 and gives "Value", and
    // 0x101 gives "Limits". 0x2 selects "Group", whose attribute is 0, so the caption is empty.
    const Case cases[] = {
        {0x1, "RTU"},      {0x2, ""},      {0x4, "Point"},    {0x8, "Name"},   {0x10, "Raw"},     {0x20, "Value"},
        {0x40, "Quality"}, {0x80, "Time"}, {0x100, "Limits"}, {0x25, "Value"}, {0x101, "Limits"}, {0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(p.PointIdHeader(components, c.mask), c.caption);
    }
    EXPECT_EQ(p.PointIdPartCaption(components, PointKey::PointType), "Point Type");
    EXPECT_EQ(p.PointIdPartCaption(components, PointKey::GroupCode), "");
    EXPECT_EQ(p.PointIdPartCaption({}, PointKey::Rtu), "");
    // Since positions count from 1, 0 means that no component is the point number, and the caption
    // is empty although the list still has "Point".
    p.m_pointSpcl = 0;
    EXPECT_EQ(p.PointIdPartCaption(components, PointKey::PointNumber), "");
    // 317 is 0x13D, the sum of 0x100, 0x20, 0x10, 0x8, 0x4 and 0x1. The mask therefore leaves out
    // 0x2, 0x40 and 0x80, the last two being "Quality" and "Time" in the table above.
    EXPECT_EQ(p.GetPointHeaderMask(), 317);
}
