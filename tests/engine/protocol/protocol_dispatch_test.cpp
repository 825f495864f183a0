// Which operation serves which element type, and the texts of the display
// side that the base class builds from its captions.
#include <gtest/gtest.h>

#include <string>

#include "core/exchange_element.h"
#include "core/message.h"
#include "core/value_text.h"
#include "engine/protocol/protocol.h"
#include "support/protocol_results.h"

namespace {

// Records the name of every decoder, encoder and formatter that is called.
class RecordingProtocol : public CProtocol {
public:
    // Each recorded operation assigns its name here rather than appending it, so the string holds
    // the last one called. The tests clear it before every dispatch; an empty string afterwards
    // therefore means that no recorded operation ran.
    std::string called;

// The # operator turns the macro argument into the string stored in called, so the recorded name
// can't drift from the overridden method. The override keyword makes a name that CProtocol does
// not declare as virtual with this signature a compile error.
#define KX_RECORD_DECODER(name)              \
    UINT name(ElementDecodeArgs&) override { \
        called = #name;                      \
        return 0x100;                        \
    }
// Differs from the decoder macro only in the argument type. The returned 0x100 is not the 1 that
// the dispatch test expects for a type without an encoder.
#define KX_RECORD_ENCODER(name)              \
    UINT name(ElementEncodeArgs&) override { \
        called = #name;                      \
        return 0x100;                        \
    }
// Returns None because the dispatch test expects that layout from FormatField for every row,
// whether or not a formatter was reached. Writing the name into the text as well replaces the
// stale text the caller passes in.
#define KX_RECORD_FORMATTER(name)                                      \
    FieldLayout name(CString& text, const FieldFormatArgs&) override { \
        called = #name;                                                \
        text = #name;                                                  \
        return FieldLayout::None;                                      \
    }

    // An operation left out of these lists would run its CProtocol version and leave called
    // without its own name, so a new route needs an entry here as well as a row in kRoutes.
    // DecodeOptional has no encoder or formatter beside it: optional elements are encoded and
    // formatted as constants.
    KX_RECORD_DECODER(DecodeConstant)
    KX_RECORD_DECODER(DecodeOptional)
    KX_RECORD_DECODER(DecodeData)
    KX_RECORD_DECODER(DecodeAnalogPoints)
    KX_RECORD_DECODER(DecodePulsePoints)
    KX_RECORD_DECODER(DecodeDigitalPoints)
    KX_RECORD_DECODER(DecodeMcdPoints)
    KX_RECORD_DECODER(DecodePointData)
    KX_RECORD_DECODER(DecodeAnalogException)
    KX_RECORD_DECODER(DecodePulseException)
    KX_RECORD_DECODER(DecodeDigitalException)
    KX_RECORD_DECODER(DecodeSoeException)
    KX_RECORD_DECODER(DecodeMcdException)
    KX_RECORD_DECODER(DecodePointExceptionData)
    KX_RECORD_DECODER(DecodeDigitalControl)
    KX_RECORD_DECODER(DecodeAnalogControl)
    KX_RECORD_DECODER(DecodePulseControl)
    KX_RECORD_DECODER(DecodeDateTime)
    KX_RECORD_DECODER(DecodeTimeDelay)
    KX_RECORD_DECODER(DecodeAnalogDeadband)
    KX_RECORD_DECODER(DecodeAnalogDeadbandPoint)
    KX_RECORD_DECODER(DecodeFile)

    KX_RECORD_ENCODER(EncodeConstant)
    KX_RECORD_ENCODER(EncodeData)
    KX_RECORD_ENCODER(EncodeAnalogPoints)
    KX_RECORD_ENCODER(EncodePulsePoints)
    KX_RECORD_ENCODER(EncodeDigitalPoints)
    KX_RECORD_ENCODER(EncodeMcdPoints)
    KX_RECORD_ENCODER(EncodePointData)
    KX_RECORD_ENCODER(EncodeAnalogException)
    KX_RECORD_ENCODER(EncodePulseException)
    KX_RECORD_ENCODER(EncodeDigitalException)
    KX_RECORD_ENCODER(EncodeSoeException)
    KX_RECORD_ENCODER(EncodeMcdException)
    KX_RECORD_ENCODER(EncodePointExceptionData)
    KX_RECORD_ENCODER(EncodeDigitalControl)
    KX_RECORD_ENCODER(EncodeAnalogControl)
    KX_RECORD_ENCODER(EncodePulseControl)
    KX_RECORD_ENCODER(EncodeDateTime)
    KX_RECORD_ENCODER(EncodeTimeDelay)
    KX_RECORD_ENCODER(EncodeAnalogDeadband)
    KX_RECORD_ENCODER(EncodeAnalogDeadbandPoint)
    KX_RECORD_ENCODER(EncodeFile)

    KX_RECORD_FORMATTER(FormatConstant)
    KX_RECORD_FORMATTER(FormatData)
    KX_RECORD_FORMATTER(FormatAnalogPoints)
    KX_RECORD_FORMATTER(FormatPulsePoints)
    KX_RECORD_FORMATTER(FormatDigitalPoints)
    KX_RECORD_FORMATTER(FormatMcdPoints)
    KX_RECORD_FORMATTER(FormatPointData)
    KX_RECORD_FORMATTER(FormatAnalogException)
    KX_RECORD_FORMATTER(FormatPulseException)
    KX_RECORD_FORMATTER(FormatDigitalException)
    KX_RECORD_FORMATTER(FormatSoeException)
    KX_RECORD_FORMATTER(FormatMcdException)
    KX_RECORD_FORMATTER(FormatPointExceptionData)
    KX_RECORD_FORMATTER(FormatDigitalControl)
    KX_RECORD_FORMATTER(FormatAnalogControl)
    KX_RECORD_FORMATTER(FormatAnalogDeadband)
    KX_RECORD_FORMATTER(FormatAnalogDeadbandPoint)
    KX_RECORD_FORMATTER(FormatPulseControl)
    KX_RECORD_FORMATTER(FormatDateTime)
    KX_RECORD_FORMATTER(FormatTimeDelay)
    KX_RECORD_FORMATTER(FormatFile)
};

// Element type -> the decoder, encoder and formatter that serve it ("" none).
struct Route {
    // A plain int, so that the table can also hold 99, a number with no ET_ name in this table, to
    // check how an unlisted type is treated.
    int type;
    // The expected names are compared with called. "None" must be the empty string and not a null
    // pointer, since the test reads the first character to tell whether an operation is expected.
    const char* decoder;
    const char* encoder;
    const char* formatter;
};
// Several types share operations: ET_FILLIN is served like ET_CONSTANT throughout, while
// ET_OPTIONAL and ET_OPTIONAL_ID differ from it only in the decoder. A row with three empty names
// states that dispatch must reach none of the recorded operations, which the test checks together
// with the status returned.
const Route kRoutes[] = {
    {ET_NONE, "", "", ""},
    {ET_CONSTANT, "DecodeConstant", "EncodeConstant", "FormatConstant"},
    {ET_DATA, "DecodeData", "EncodeData", "FormatData"},
    {ET_ANALOG, "DecodeAnalogPoints", "EncodeAnalogPoints", "FormatAnalogPoints"},
    {ET_DIGITAL, "DecodeDigitalPoints", "EncodeDigitalPoints", "FormatDigitalPoints"},
    {ET_PULSE, "DecodePulsePoints", "EncodePulsePoints", "FormatPulsePoints"},
    {ET_XANALOG, "DecodeAnalogException", "EncodeAnalogException", "FormatAnalogException"},
    {ET_XDIGITAL, "DecodeDigitalException", "EncodeDigitalException", "FormatDigitalException"},
    {ET_XPULSE, "DecodePulseException", "EncodePulseException", "FormatPulseException"},
    {ET_POINTS, "DecodePointData", "EncodePointData", "FormatPointData"},
    {ET_EXCEPTION, "DecodePointExceptionData", "EncodePointExceptionData", "FormatPointExceptionData"},
    {ET_OPTIONAL, "DecodeOptional", "EncodeConstant", "FormatConstant"},
    {ET_NO_SECURITY, "", "", ""},
    {ET_BLOCK, "DecodeFile", "EncodeFile", "FormatFile"},
    {ET_REPEAT, "", "", ""},
    {ET_FILLIN, "DecodeConstant", "EncodeConstant", "FormatConstant"},
    {ET_OPTIONAL_ID, "DecodeOptional", "EncodeConstant", "FormatConstant"},
    {ET_MCD, "DecodeMcdPoints", "EncodeMcdPoints", "FormatMcdPoints"},
    {ET_XMCD, "DecodeMcdException", "EncodeMcdException", "FormatMcdException"},
    {ET_LINK, "", "", ""},
    {ET_DIGITAL_CTL, "DecodeDigitalControl", "EncodeDigitalControl", "FormatDigitalControl"},
    {ET_ANALOG_CTL, "DecodeAnalogControl", "EncodeAnalogControl", "FormatAnalogControl"},
    {ET_PULSE_CTL, "DecodePulseControl", "EncodePulseControl", "FormatPulseControl"},
    {ET_DATETIME, "DecodeDateTime", "EncodeDateTime", "FormatDateTime"},
    {ET_TIMEDELAY, "DecodeTimeDelay", "EncodeTimeDelay", "FormatTimeDelay"},
    {ET_DEADBAND, "DecodeAnalogDeadband", "EncodeAnalogDeadband", "FormatAnalogDeadband"},
    {ET_SOE, "DecodeSoeException", "EncodeSoeException", "FormatSoeException"},
    {ET_XDEADBAND, "DecodeAnalogDeadbandPoint", "EncodeAnalogDeadbandPoint", "FormatAnalogDeadbandPoint"},
    {ET_UNMATCHED, "", "", ""},
    {99, "", "", ""},
};

// Each row goes through decoding, encoding and formatting on the same recorder. Decoding and
// encoding take the type from the element, whereas formatting takes it from the value stored in a
// message, so both ways of selecting an operation are covered.
TEST(ProtocolDispatchTest, EachElementTypeReachesItsOperations) {
    RecordingProtocol p;
    for (const Route& r : kRoutes) {
        SCOPED_TRACE(r.type);
        CKTExchangeElement element;
        element.SetType(r.type);
        // Octal is chosen because the decode arguments below start with hex. Only if DecodeElement
        // copies the element's format into them can the later check see DSP_OCTAL.
        element.SetDisplayFormat(DSP_OCTAL);

        // The flags combine an option bit with a display format, so the test can tell replacing
        // the format part from overwriting the whole word: kDisplayPointValue has to survive while
        // DSP_HEX gives way to DSP_OCTAL.
        ElementDecodeArgs d;
        d.element = &element;
        d.displayFlags = kDisplayPointValue | DSP_HEX;
        p.called.clear();
        const UINT status = p.DecodeElement(d);
        EXPECT_EQ(p.called, r.decoder);
        // Checked for the rows without a decoder too, so DecodeElement has to store the kind and
        // the display flags even when it then calls nothing.
        EXPECT_EQ(d.kind, r.type);
        EXPECT_EQ(d.displayFlags, kDisplayPointValue | DSP_OCTAL);  // the element's format, option bits kept
        // Two outcomes are possible without a decoder. ET_NONE and ET_LINK are skipped, while the
        // others, such as ET_REPEAT or the unlisted 99, report ES_NO_DECODER. The status of a
        // decoder that did run is not compared here.
        if (*r.decoder == '\0') {
            EXPECT_EQ(status, r.type == ET_NONE || r.type == ET_LINK ? ES_SKIP : ES_NO_DECODER);
        }

        ElementEncodeArgs e;
        e.element = &element;
        p.called.clear();
        const UINT encoded = p.EncodeElement(e);
        EXPECT_EQ(p.called, r.encoder);
        if (*r.encoder == '\0') {
            EXPECT_EQ(encoded, 1u);  // types without an encoder fail
        }

        // A new message per row keeps the value under test at index 0. The element type is passed
        // as the kind of the value, and that is what FormatField dispatches on.
        CKTMessage message;
        message.InsertValue(0, CQorTypeData(5, 8, TD_UNSIGNED), PointKey(), r.type, DSP_HEX, 0, 1, FALSE);
        // Starting from a non-empty text shows that FormatField itself empties it when no
        // formatter runs; with an empty start the check below would pass even if the text were
        // left untouched.
        CString text = "stale";
        p.called.clear();
        EXPECT_EQ(p.FormatField(text, message, 0, 0, {}), FieldLayout::None);
        EXPECT_EQ(p.called, r.formatter);
        if (*r.formatter == '\0' && r.type != ET_UNMATCHED) {
            EXPECT_EQ(text, "");
        }
    }
    // Without an element nothing is called.
    ElementDecodeArgs d;
    // Both argument objects keep their default element here. The decoder side answers
    // ES_NO_DECODER and the encoder side its failure value 1, the same results as for a type that
    // has no operation.
    ElementEncodeArgs e;
    p.called.clear();
    EXPECT_EQ(p.DecodeElement(d), ES_NO_DECODER);
    EXPECT_EQ(p.EncodeElement(e), 1u);
    EXPECT_EQ(p.called, "");
}

// The "same as" operations of the base class lead to the operation they name.
TEST(ProtocolDispatchTest, AliasesOfTheBaseClass) {
    // Overrides just the operations that the aliases should end in. Each appends one mark, so a
    // single string records both the targets and their order: capitals for decoders, small letters
    // for encoders and digits for formatters.
    struct Decoders : CProtocol {
        std::string called;
        // clang-format off
        UINT DecodeAnalogPoints(ElementDecodeArgs&) override { called += "A"; return 0; }
        UINT DecodePulsePoints(ElementDecodeArgs&) override { called += "P"; return 0; }
        UINT DecodeDigitalPoints(ElementDecodeArgs&) override { called += "D"; return 0; }
        UINT DecodeMcdPoints(ElementDecodeArgs&) override { called += "M"; return 0; }
        UINT DecodePointData(ElementDecodeArgs&) override { called += "T"; return 0; }
        UINT EncodeDigitalException(ElementEncodeArgs&) override { called += "d"; return 0; }
        UINT EncodeAnalogException(ElementEncodeArgs&) override { called += "a"; return 0; }
        FieldLayout FormatAnalogPoints(CString&, const FieldFormatArgs&) override {
            called += "1";
            return FieldLayout::None;
        }
        FieldLayout FormatPulsePoints(CString&, const FieldFormatArgs&) override {
            called += "2";
            return FieldLayout::None;
        }
        FieldLayout FormatDigitalException(CString&, const FieldFormatArgs&) override {
            called += "3";
            return FieldLayout::None;
        }
        FieldLayout FormatPointData(CString&, const FieldFormatArgs&) override {
            called += "4";
            return FieldLayout::None;
        }
    } p;
    // Default arguments are enough, because the overrides above ignore what they are given and
    // only leave their mark.
    ElementDecodeArgs d;
    ElementEncodeArgs e;
    FieldFormatArgs f;
    CString text;
    // The qualified name runs the CProtocol version without virtual dispatch. The call which that
    // version makes in turn is virtual, so it arrives at the override above and leaves a mark.
    p.CProtocol::DecodeAnalogException(d);
    p.CProtocol::DecodePulseException(d);
    p.CProtocol::DecodeDigitalException(d);
    p.CProtocol::DecodeSoeException(d);
    p.CProtocol::DecodeMcdException(d);
    p.CProtocol::DecodePointExceptionData(d);
    p.CProtocol::EncodeSoeException(e);
    p.CProtocol::EncodePointExceptionData(e);
    p.CProtocol::FormatAnalogException(text, f);
    p.CProtocol::FormatPulseException(text, f);
    p.CProtocol::FormatSoeException(text, f);
    p.CProtocol::FormatPointExceptionData(text, f);
    p.CProtocol::FormatDigitalControl(text, f);
    p.CProtocol::FormatAnalogControl(text, f);
    p.CProtocol::FormatPulseControl(text, f);
    // One mark for each of the fifteen calls, in order. Decoding gives A, P, D, D, M, T, where the
    // second D is the SOE exception served as digital points. Encoding gives d for SOE and a for
    // point exception data. Formatting gives 1, 2, 3, 4 for the exceptions, then 3, 1, 2 for
    // digital, analog and pulse controls. Swapping two calls above means swapping their marks
    // here.
    EXPECT_EQ(p.called, "APDDMTda1234312");
}

// ---- display texts --------------------------------------------------------------------------

TEST(ProtocolDisplayTest, RawValuesByRawFormat) {
    CProtocol p;
    struct Case {
        // As the rows show, 4 gives a character, 2 octal, 1 decimal, 11 binary, and both 3 and 0
        // hex.
        LONG rawFormat;
        ULONGLONG value;
        // Sets the least number of digits and does not cut the value. Twelve bits give three hex
        // digits, so 0xA becomes "00A", or four octal digits, so 0x8 becomes "0010".
        int bits;
        const char* text;
    };
    // A character code that can't be printed, such as 0x0D or 0x7F, becomes a dot. The widest
    // octal text has 22 digits: 21 of them take 63 bits and the leading 1 is the remaining bit.
    // Decimal 0x100000001 loses its upper half and reads "1".
    const Case cases[] = {
        {4, 0x41, 8, "A"},    {4, 0x0D, 8, "."},
        {4, 0x7F, 8, "."},    {2, 0xFFF, 12, "7777"},
        {2, 0x8, 12, "0010"}, {1, 200, 8, "200"},
        {11, 0x5, 4, "0101"}, {3, 0xA, 12, "00A"},
        {0, 0xA, 8, "0A"},    {3, 0xFFFFFFFFFFull, 40, "FFFFFFFFFF"},
        // More digits than the width asks for; the widest values; no bits;
        // decimal of the low 32 bits.
        {3, 0x1FF, 8, "1FF"}, {2, ~0ull, 64, "1777777777777777777777"},
        {3, ~0ull, 64, "FFFFFFFFFFFFFFFF"}, {3, 0, 0, "0"},
        {1, 0x100000001ull, 40, "1"}, {1, 0, 8, "0"},
    };
    for (const Case& c : cases) {
        p.m_rawFormat = c.rawFormat;
        CString text;
        p.FormatRawValue(text, c.value, c.bits);
        EXPECT_EQ(text, c.text) << c.rawFormat << " " << c.value;
    }
}

TEST(ProtocolDisplayTest, RawCharactersWithTheirErrorMarks) {
    CProtocol p;
    CKTMessage message;
    const int flags[] = {0, 0x1, 0x2, 0x3, 0x8, 0x9, 0xB, 0x80};
    // All spans hold the same octet 0x41 and differ only in their error flags, so span i belongs
    // to flags[i] and any difference between the texts comes from the flags.
    for (int f : flags) message.AddSpan(0x41, 0, f, 0, 0, FALSE);
    // Runs parallel to flags, so the two must keep the same order. Parity (0x1) and frame (0x2)
    // are joined by a slash, and security (0x8) follows after a blank: 0xB is 0x1 + 0x2 + 0x8 and
    // gives all three. 0x80 adds no mark.
    const char* expected[] = {"41",
                              "41(Parity)",
                              "41(Frame)",
                              "41(Parity/Frame)",
                              "41(Security)",
                              "41(Parity Security)",
                              "41(Parity/Frame Security)",
                              "41"};
    for (int i = 0; i < 8; ++i) {
        CString text;
        EXPECT_EQ(p.FormatRawCharacter(text, message, i), FieldLayout::None);
        EXPECT_EQ(text, expected[i]) << i;
    }
    CString text;
    // Index 8 is one past the last span and -1 lies before the first. Both must be answered with
    // NoValue and not with a text layout.
    EXPECT_EQ(p.FormatRawCharacter(text, message, 8), FieldLayout::NoValue);
    EXPECT_EQ(p.FormatRawCharacter(text, message, -1), FieldLayout::NoValue);
}

TEST(ProtocolDisplayTest, FieldsOfMessages) {
    CProtocol p;
    CKTMessage message;
    PointKey key;
    // By position, the second argument is the RTU, the fifth the point type and the last the point
    // number; NOT_SET marks the parts this key does not have.
    key.Init(NOT_SET, 1, NOT_SET, NOT_SET, PT_DI, 12);
    message.InsertValue(0, CQorTypeData(0, 0, TD_BITS), PointKey(), ET_UNMATCHED, 0, 0, 1, FALSE);
    message.InsertValue(1, CQorTypeData(-7, 12, TD_SIGNED), key, ET_POINTS, kDisplayPointValue | DSP_DECIMAL, 0, 1,
                        FALSE);
    CString text;
    EXPECT_EQ(p.FormatField(text, message, 0, 0, {}), FieldLayout::None);
    EXPECT_EQ(text, "Unknown Request");
    // The channel of the message decides the wording: as first built it is described as a request,
    // and on channel 1 the same value reads as a response.
    message.SetChannel(1);
    p.FormatField(text, message, 0, 0, {});
    EXPECT_EQ(text, "Unknown Response");
    // A point value starts a new line on its first line only.
    EXPECT_EQ(p.FormatField(text, message, 1, 0, {}), FieldLayout::NewLine);
    // The label is the point type and the number padded to three places. The value -7 follows in
    // decimal, its sign kept from the 12-bit signed type.
    EXPECT_EQ(text, "DI  12 -7");
    EXPECT_EQ(p.FormatField(text, message, 1, 1, {}), FieldLayout::None);
    EXPECT_EQ(p.FormatField(text, message, 2, 0, {}), FieldLayout::NoValue);
}

TEST(ProtocolDisplayTest, PointLabels) {
    CProtocol p;
    PointKey key;
    key.Init(NOT_SET, 3, 1, 2, PT_DI, 0);
    CString text;
    // Eight points starting at number 0 cover 0 to 7. The key holds the lowest number, and the
    // count of points gives the other end of the range.
    p.FormatPointRange(text, key, 8);
    EXPECT_EQ(text, "DI   7-  0");  // highest number first, as the bits read
    p.m_flags = PF_MSB_POINTS;
    p.FormatPointRange(text, key, 8);
    EXPECT_EQ(text, "DI   0-  7");
    // A range of one point collapses to the plain label, the same text that FormatPointText gives
    // for the key.
    p.FormatPointRange(text, key, 1);
    EXPECT_EQ(text, "DI   0");
    p.FormatPointText(text, key);
    EXPECT_EQ(text, "DI   0");
    p.FormatRtuText(text, key);
    EXPECT_EQ(text, "3");
    p.FormatGroupText(text, key);
    EXPECT_EQ(text, "Group 2");
    // Without a group number only the word itself remains, with no trailing blank.
    key.part[PointKey::GroupNumber] = NOT_SET;
    p.FormatGroupText(text, key);
    EXPECT_EQ(text, "Group");
    EXPECT_EQ(p.FormatPointIdPart(key, PointKey::PointNumber, DSP_HEX), "000x");
}

TEST(ProtocolDisplayTest, ValueTexts) {
    CProtocol p;
    CKTMessage message;
    // The same number, 0x1F, is stored under three kinds, so the differences between the texts
    // come from the kind and its requested format alone.
    message.InsertValue(0, CQorTypeData(0x1F, 16, TD_UNSIGNED), PointKey(), ET_TIMEDELAY, DSP_DECIMAL, 0, 1, FALSE);
    message.InsertValue(1, CQorTypeData(0x1F, 16, TD_UNSIGNED), PointKey(), ET_BLOCK, DSP_DECIMAL, 0, 1, FALSE);
    message.InsertValue(2, CQorTypeData(0x1F, 16, TD_UNSIGNED), PointKey(), ET_DATA, DSP_VOLTSMA, 0, 1, FALSE);
    CString text;
    p.FormatField(text, message, 0, 0, {});
    EXPECT_EQ(text, "31 (Seconds)");
    p.FormatField(text, message, 1, 0, {});
    // The block kind is shown in hex behind a leading blank even though its value was stored with
    // DSP_DECIMAL. The expected text is built with FormatDisplayValue, so this test fixes the
    // choice of format and not the digits.
    EXPECT_EQ(text, " " + FormatDisplayValue(CQorTypeData(0x1F, 16, TD_UNSIGNED), DSP_HEX, 0, 0, 0, TRUE));
    p.FormatField(text, message, 2, 0, {});  // not a format of data values: hex
    EXPECT_EQ(text, FormatDisplayValue(CQorTypeData(0x1F, 16, TD_UNSIGNED), DSP_HEX, 0, 0, 0, TRUE));
}

}  // namespace
