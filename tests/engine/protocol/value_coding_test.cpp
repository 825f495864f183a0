// Value codings of analog, pulse and parameter fields, and the element
// decoders that use them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/exchange.h"
#include "engine/protocol/protocol.h"
#include "support/receive_fixtures.h"

namespace {

using kxtest::El;
using kxtest::Param;

// Checks how CProtocol turns raw field bits into numbers and back, with the protocol set up
// through its public members and no frame around it. The coding tests compare fixed raw values
// with known numbers and also encode and decode again, since a round trip alone would miss an
// error made the same way on both sides. The fixture further down feeds DecodeElement one word at
// a time and reads the results from its arguments and the value list. The protocol object keeps
// its accumulator and point counters between those calls, so the order of calls inside a test
// matters.
CProtocol Analog(int format, int width) {
    CProtocol p;
    p.m_aiType = format;
    p.m_perAi = width;
    return p;
}

TEST(AnalogCodingTest, VectorsOfTheFormats) {
    struct Case {
        int format;
        int width;
        ULONGLONG raw;
        LONGLONG number;
    };
    // For 0x805 in 12 bits, format 1 takes the top bit as the sign and the rest as the magnitude,
    // giving -5, while format 2 subtracts 0x800 and gives 5. Below the middle, format 2 reads one
    // higher than plain offset binary: 0x7FE - 0x800 is -2, but the number is -1. Format 8 counts
    // down from 0x800, so 0x801 is -1 and 0x001 is 2047.
    const Case cases[] =
        {
            {0, 12, 0x800, -2048}, {0, 12, 0x7FF, 2047},  {0, 12, 0xFFF, -1},   {1, 12, 0x800, 0},
            {1, 12, 0x805, -5},    {1, 12, 0x005, 5},     {2, 12, 0x805, 5},    {2, 12, 0x7FE, -1},
            {3, 12, 0x800, 0},     {3, 12, 0x000, -2048}, {3, 12, 0xFFF, 2047}, {4, 12, 0x12A, 12},
            {4, 12, 0x12C, -12},  // BCD digits above a sign nibble, bit 2 the sign
            {4, 16, 0x999A, 999},  {4, 16, 0x0015, -1},   {5, 12, 0x799, 799},  {5, 12, 0x812, -12},
            {6, 12, 0xFFB, -6},    {6, 12, 0x005, 5},     {7, 12, 0xFFF, 4095}, {8, 12, 0x801, -1},
            {8, 12, 0x001, 2047},
        };
    for (const Case& c : cases) {
        CProtocol p = Analog(c.format, c.width);
        EXPECT_EQ(p.DecodeSignedValue(c.raw), c.number) << "format " << c.format << " raw " << std::hex << c.raw;
    }
}

// Every number a format can carry comes back from its raw field.
TEST(AnalogCodingTest, EncodeThenDecodeGivesTheNumber) {
    struct Range {
        int format;
        int width;
        LONGLONG low;
        LONGLONG high;
    };
    // Both ends are included. In format 5 the leading digit has only 3 bits beside the sign, hence
    // 799 and not 999. Format 6 reads a negative field one below its two's complement value, so
    // 0xFFF is -2, and -1 would need the field 0, which already decodes to 0. Format 8 reaches
    // 2048 because that is raw 0.
    const Range ranges[] = {
        {0, 12, -2048, 2047},
        {0, 16, -32768, 32767},
        {1, 12, -2047, 2047},
        // Offset binary with the negatives one lower: the lowest number has no field.
        {2, 12, -2047, 2047},
        {3, 12, -2048, 2047},
        {3, 16, -32768, 32767},
        // BCD magnitude above a sign nibble.
        {4, 12, -99, 99},
        {4, 16, -999, 999},
        // Sign and BCD magnitude in the 11 bits below the sign.
        {5, 12, -799, 799},
        {5, 16, -7999, 7999},
        // Ones' complement: -1 and +0 share the field 0.
        {6, 12, -2048, -2},
        {6, 12, 0, 2047},
        {7, 12, 0, 4095},
        {8, 12, -2047, 2048},
    };
    for (const Range& r : ranges) {
        CProtocol p = Analog(r.format, r.width);
        for (LONGLONG n = r.low; n <= r.high; ++n) {
            const ULONGLONG raw = p.EncodeSignedValue(n);
            // A negative number must not leave sign bits above the field, where they would spill
            // into whatever is packed next to it.
            ASSERT_EQ(raw >> r.width, 0u) << "format " << r.format << " number " << n;
            ASSERT_EQ(p.DecodeSignedValue(raw), n) << "format " << r.format << " width " << r.width;
            CQorTypeData value;
            // The typed decoder is a second way to the same number and has to agree with
            // DecodeSignedValue.
            p.DecodeAnalogValue(raw, value);
            ASSERT_EQ(value.GetInt64(), n) << "format " << r.format << " width " << r.width;
        }
    }
}

TEST(AnalogCodingTest, FloatFieldsOfThirtyTwoAndSixtyFourBits) {
    for (int width : {32, 64}) {
        CProtocol p = Analog(9, width);
        // These integers are exact even in a 32-bit float (16777216 is 2 to the 24th), so the
        // comparison needs no tolerance.
        for (LONGLONG n : {0LL, 1LL, -1LL, 12345LL, -16777216LL}) {
            CQorTypeData value;
            p.DecodeAnalogValue(p.EncodeSignedValue(n), value);
            EXPECT_EQ(value.GetType(), TD_DOUBLE);
            EXPECT_EQ(value.GetDouble(), static_cast<double>(n)) << width;
        }
    }
    CQorTypeData value;
    Analog(9, 32).DecodeAnalogValue(0x3FC00000, value);  // 1.5f
    EXPECT_EQ(value.GetDouble(), 1.5);
    // The value still holds the double of the call before, so the next check passes only if the
    // decoder replaces the type as well.
    Analog(9, 16).DecodeAnalogValue(0x3FC0, value);  // no float of 16 bits
    EXPECT_NE(value.GetType(), TD_DOUBLE);
}

TEST(PulseCodingTest, FormatsAndRoundTrips) {
    CProtocol p;
    p.m_perPi = 16;
    p.m_piType = 0;
    // The cast reads the result as signed: 0xFFFE in 16 bits is -2.
    EXPECT_EQ(static_cast<LONGLONG>(p.DecodePulseRaw(0xFFFE)), -2);
    // All four digits count here. Unlike analog format 5, the top bit of a pulse field is no sign,
    // so 0x9876 is 9876.
    p.m_piType = 5;
    EXPECT_EQ(p.DecodePulseRaw(0x9876), 9876u);
    p.m_piType = 7;
    EXPECT_EQ(p.DecodePulseRaw(0x9876), 0x9876u);
    for (int format : {0, 5, 7}) {
        p.m_piType = format;
        // A step of 7 shares no factor with 16, so the samples still pass through every value of
        // the low nibble.
        for (ULONGLONG raw = 0; raw <= 0xFFFF; raw += 7) {
            if (format == 5 && p.BinaryToBcd(p.BcdToBinary(raw, 4), 4) != raw) continue;  // not BCD
            EXPECT_EQ(p.EncodePulseRaw(p.DecodePulseRaw(raw)) & 0xFFFF, raw) << format;
        }
    }
}

TEST(ComponentCodingTest, EncodeThenDecodeInEveryFormatAndDirection) {
    CProtocol p;
    // The number counts from 1, so 2 names the component with index 1. Its values are moved by
    // m_firstCtlPoint: field 0 stands for point 100.
    p.m_pointSpcl = 2;
    p.m_firstCtlPoint = 100;
    const DWORD mask = 0xFF;
    struct Format {
        int format;
        LONGLONG low;
        LONGLONG high;
    };
    const Format formats[] = {{0, 0, 255}, {1, 0, 99}, {2, 0, 7}, {3, 0, 7}, {4, -128, 127}};
    for (const Format& f : formats) {
        // The complement bits sit above the format number in the same argument. The round trip
        // also holds if both sides ignore them, which is why fixed codes are checked after the
        // loops.
        for (int complement : {0, 0x300, 0xC00}) {
            for (int direction : {0, 1}) {
                for (int component : {0, 1}) {
                    const LONGLONG offset = component == 1 ? 100 : 0;  // the point parameter
                    for (LONGLONG v = f.low; v <= f.high; ++v) {
                        const int format = f.format | complement;
                        const DWORD code = p.EncodeComponentValue(direction, component, v + offset, mask, format);
                        CQorTypeData value;
                        ASSERT_EQ(p.DecodeComponentValue(value, direction, component, code, mask, format), v + offset)
                            << "format " << std::hex << format << " direction " << direction;
                    }
                }
            }
        }
    }
    // The complement belongs to one direction: a request's bits are not a
    // response's.
    EXPECT_EQ(p.EncodeComponentValue(0, 0, 5, mask, 0x200), 0xFAu);
    // Bit 0x200 inverts the masked field for direction 0, where 5 becomes 0xFA, and leaves
    // direction 1 alone.
    EXPECT_EQ(p.EncodeComponentValue(1, 0, 5, mask, 0x200), 5u);
    // With an unknown direction nothing is inverted, even with both bits of 0x300 set.
    EXPECT_EQ(p.EncodeComponentValue(-1, 0, 5, mask, 0x300), 5u);
}

// The element decoders called the way the frame walk calls them.
class ElementDecoderTest : public ::testing::Test {
protected:
    // The 3 matches the size of values_, one slot for each parameter.
    ElementDecoderTest() { exchange_ = kxtest::Exchange("x", {}, 3); }

    // Offers one new word to the element. The arguments are rebuilt on every call, so anything
    // that must last from word to word has to live in p_ or values_.
    UINT Decode(const CKTExchangeElement& element, DWORD word) {
        // The arguments keep a pointer to the element, and callers pass temporaries. The copy
        // keeps it valid for a later direct call of DecodeElement.
        element_ = element;
        args_ = ElementDecodeArgs();
        args_.word = word;
        args_.exchange = exchange_.get();
        args_.element = &element_;
        args_.components = &components_;
        args_.values = &values_;
        // Marks the word as a fresh one. A test that wants to go on with the same word calls
        // DecodeElement directly and so leaves this flag as the decoder set it.
        p_.m_receive.offerTaken = false;
        return p_.DecodeElement(args_);
    }

    CProtocol p_;
    std::unique_ptr<CKTExchange> exchange_;
    CKTExchangeElement element_;
    ComponentList components_;
    ValueList values_ = ValueList(3, NOT_SET);
    ElementDecodeArgs args_;
};

TEST_F(ElementDecoderTest, ConstantWithOneParameterInTheHighNibble) {
    // A negative shift moves the word right before the mask is applied: 0x35 >> 4 is 3.
    components_ = {Param(0x0F, {-4})};
    EXPECT_EQ(Decode(El(0, ET_CONSTANT, 0, 0x1), 0x35), BA_EMPTY);
    EXPECT_EQ(values_[0], 3);
    EXPECT_EQ(args_.value.GetValue(), 3u);
    EXPECT_EQ(args_.key.Get(PointKey::PointNumber), 1);  // the value is parameter 0
}

TEST_F(ElementDecoderTest, TwoParametersInOneWordThenOneOverTwoWords) {
    // A parameter has one shift for each word it spans. The third takes its first word as it is
    // and moves the second up by 8 bits, so 0x34 and then 0x12 give 0x1234. The bits of the
    // element's last argument choose parameters: 0x3 the first two, 0x4 the third.
    components_ = {Param(0x0F, {0}), Param(0x0F, {-4}), Param(0xFFFF, {0, 8})};
    const CKTExchangeElement both = El(0, ET_CONSTANT, 0, 0x3);
    EXPECT_EQ(Decode(both, 0x35), ES_COMPONENT_DONE);
    EXPECT_EQ(args_.value.GetValue(), 5u);
    EXPECT_EQ(p_.DecodeElement(args_), BA_EMPTY);  // the same word again, for the next parameter
    EXPECT_EQ(args_.value.GetValue(), 3u);
    EXPECT_EQ(args_.key.Get(PointKey::PointNumber), 2);
    EXPECT_EQ(values_[0], 5);
    EXPECT_EQ(values_[1], 3);

    const CKTExchangeElement wide = El(0, ET_CONSTANT, 0, 0x4);
    EXPECT_EQ(Decode(wide, 0x34), BA_UNITS_IN_FIELD);  // low octet; the parameter needs another word
    EXPECT_EQ(Decode(wide, 0x12), BA_EMPTY);
    EXPECT_EQ(values_[2], 0x1234);
}

// Masks whose bits do not start at bit 0 and shifts up to the word's width
// are done by explicit shifts (the sanitizer catches any other).
TEST_F(ElementDecoderTest, ParameterShiftsOfAnyCount) {
    // The result is brought down to the lowest bit of the mask: 0xA5 & 0xF0 is 0xA0, stored as
    // 0xA.
    components_ = {Param(0xF0, {0})};
    Decode(El(0, ET_CONSTANT, 0, 0x1), 0xA5);
    EXPECT_EQ(values_[0], 0xA);
    // Shifted left by 31, only bit 0 of 0xA5 is left, at bit 31 and outside the mask. The 0 also
    // shows that the earlier 0xA is overwritten and not merged.
    components_ = {Param(0xFF, {31})};
    Decode(El(0, ET_CONSTANT, 0, 0x1), 0xA5);
    EXPECT_EQ(values_[0], 0);
    components_ = {Param(0xFFFFFFFF, {-31})};
    Decode(El(0, ET_CONSTANT, 0, 0x1), 0xFFFFFFFF);
    EXPECT_EQ(values_[0], 1);
}

TEST_F(ElementDecoderTest, DataOfThreeWordsIsOneValue) {
    p_.m_flags = PF_LOW_WORD_FIRST;
    p_.m_accumulator.m_lsbFirst = TRUE;
    // The 3 is the number of words in one value. With the low word first they join as 0x12, 0x34,
    // 0x56 from the top, 24 bits in all.
    const CKTExchangeElement data = El(0, ET_DATA, 3);
    EXPECT_EQ(Decode(data, 0x56), BA_NEED_UNIT);
    EXPECT_EQ(Decode(data, 0x34), BA_NEED_UNIT);
    EXPECT_EQ(Decode(data, 0x12), BA_EMPTY);
    EXPECT_EQ(args_.value.GetValue(), 0x123456u);
    EXPECT_EQ(args_.value.GetBitWidth(), 24);
}

TEST_F(ElementDecoderTest, OptionalThatDoesNotMatchGivesNothing) {
    CKTExchangeElement optional = El(0, ET_OPTIONAL, 0x99);
    optional.SetMatchMask(kMatchAllBits);
    // The mask compares every bit, and 0x98 differs from 0x99 in the lowest one. Skipping must
    // leave the value at 0.
    EXPECT_EQ(Decode(optional, 0x98), ES_SKIP);
    EXPECT_EQ(args_.value.GetValue(), 0u);
    EXPECT_EQ(Decode(optional, 0x99), BA_EMPTY);
    EXPECT_EQ(args_.value.GetValue(), 0x99u);
}

TEST_F(ElementDecoderTest, McdFieldSplitByTheBitOffset) {
    p_.m_flags = PF_LOW_WORD_FIRST;
    p_.m_accumulator.m_lsbFirst = TRUE;
    p_.m_accumulator.m_unitBits = 16;
    p_.m_wordSize = 16;
    struct Case {
        LONG offset;
        DWORD field;
        DWORD states;
        DWORD changes;
        int points;
    };
    // With offset 2 each group of 4 bits holds 2 changes below 2 states. The low group 0110 gives
    // changes 10 and states 01, the next group 1101 gives changes 01 and states 11. Joined, the
    // changes are 0110 and the states 1101.
    const Case cases[] = {
        {8, 0xA50F, 0xA5, 0x0F, 8},           // states in bits 8-15, changes in 0-7
        {-8, 0xA50F, 0x0F, 0xA5, 8},          // the other way round
        {2, 0b1101'0110, 0b1101, 0b0110, 8},  // groups of 4 bits: 2 changes, then 2 states
        {0, 0xA50F, 0, 0, 0},                 // groups of no bits: no points, the field is used up
    };
    for (const Case& c : cases) {
        p_.m_mcdBitOffset = c.offset;
        // The cases share one protocol object, so the point count and any leftover bits are
        // cleared, or they would carry into the next case.
        p_.m_mcdCount = 0;
        p_.m_accumulator.Clear();
        EXPECT_EQ(Decode(El(0, ET_MCD), c.field), BA_EMPTY) << c.offset;
        // Both halves travel in one value, the changes in the upper 32 bits and the states in the
        // lower.
        EXPECT_EQ(args_.value.GetValue(), (ULONGLONG(c.changes) << 32) | c.states) << c.offset;
        EXPECT_EQ(p_.m_mcdCount, c.points) << c.offset;
        EXPECT_EQ(args_.key.Get(PointKey::PointType), PT_MCD);
    }
}

TEST_F(ElementDecoderTest, PointKeysCountOnWithinTheFrame) {
    p_.m_perAi = 8;
    p_.m_perDi = 8;
    p_.m_firstAiPoint = 100;
    p_.m_firstDiPoint = 10;
    p_.m_receive.pointId.part[PointKey::Rtu] = 7;
    for (int i = 0; i < 2; ++i) {
        Decode(El(0, ET_ANALOG), 0x80);
        EXPECT_EQ(args_.value.GetInt64(), -128);
        EXPECT_EQ(args_.key.Get(PointKey::Rtu), 7);
        EXPECT_EQ(args_.key.Get(PointKey::PointType), PT_AI);
        EXPECT_EQ(args_.key.Get(PointKey::PointNumber), 100 + i);
        EXPECT_EQ(args_.displayFlags & kDisplayPointValue, kDisplayPointValue);
    }
    // Analog and digital points are counted apart, so two analog fields do not move the digital
    // number from its start at 10.
    Decode(El(0, ET_DIGITAL), 0x81);
    EXPECT_EQ(args_.key.Get(PointKey::PointNumber), 10);
    Decode(El(0, ET_XDIGITAL), 0x81);
    EXPECT_EQ(args_.key.Get(PointKey::PointNumber), 18);  // the next digital field starts 8 points on
    EXPECT_EQ(p_.CurrentPointNumber(El(0, ET_ANALOG), 100), 2);
    EXPECT_EQ(p_.CurrentPointNumber(El(0, ET_DIGITAL), 5), 5);
}

TEST_F(ElementDecoderTest, ThirtyTwoBitAnalogHalvesAndOctetsSwapped) {
    p_.m_perAi = 32;
    // Format 7 is unsigned, so the value shows the swapped bits directly.
    p_.m_aiType = 7;
    p_.m_wordSize = 32;
    p_.m_accumulator.m_unitBits = 32;
    // Swapping halves exchanges the two 16-bit parts; swapping octets exchanges the bytes inside
    // each part. Together they reverse all four bytes.
    const struct {
        DWORD flags;
        ULONGLONG value;
    } cases[] = {{0, 0x11223344},
                 {PF_SWAP_HALVES, 0x33441122},
                 {PF_SWAP_OCTETS, 0x22114433},
                 {PF_SWAP_HALVES | PF_SWAP_OCTETS, 0x44332211}};
    for (const auto& c : cases) {
        p_.m_flags = c.flags;
        Decode(El(0, ET_ANALOG), 0x11223344);
        EXPECT_EQ(args_.value.GetValue(), c.value) << std::hex << c.flags;
    }
}

}  // namespace
