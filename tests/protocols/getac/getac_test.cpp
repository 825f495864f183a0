// GETAC 7020 on raw line bits: BCH(31,26) long and short words in the bit and
// octet forms, checked against a bit-by-bit BCH; frames read by word type;
// every template written as line bits and read back.
#include <gtest/gtest.h>

#include "protocols/getac/protocol_getac.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/check_codes.h"

using namespace kxtest;

namespace {

using G = CProtocolGetac;

// The BCH check of the information bits, generator x^5 + x^2 + 1.
DWORD Bch(DWORD info, int bits) { return BitwiseCrc(CrcModel{5, 0x05, 0, false, false, 0}, {info}, bits); }

// The low n bits of v, most significant first.
void Msb(BitStreamLine& line, DWORD v, int n) {
    for (int i = n - 1; i >= 0; --i) line.Lsb((v >> i) & 1, 1);
}

// A word as the bit form sends it: the code word of a long word, or the
// low half of a short one.
void Word(BitStreamLine& line, G& p, DWORD value, DWORD flip = 0) {
    const DWORD c = p.CodeWord(value, 0) ^ flip;
    if (value & G::kTypeBits)
        Msb(line, c, 32);
    else
        Msb(line, c, 16);
}

// The same as asynchronous octets.
void ByteWord(BitStreamLine& line, G& p, DWORD value, DWORD flip = 0) {
    const DWORD c = p.CodeWord(value, 0) ^ flip;
    for (int i = (value & G::kTypeBits) ? 3 : 1; i >= 0; --i) {
        line.Lsb(0, 1);
        Msb(line, (c >> (8 * i)) & 0xFF, 8);
        line.Lsb(1, 1);
    }
}

struct Read {
    FrameStatus status;
    ULONGLONG raw, data;
    DWORD flags;
};

Read Extract(CProtocol& p, const BitStreamLine& bits) {
    FrameState frame = bits.Received();
    UINT cursor = 0;
    Read r{};
    DWORD state = 0;
    r.status = p.ExtractCharacter(frame, cursor, 0, r.raw, r.data, r.flags, state, FALSE);
    return r;
}

CString Field(ProtocolLine& line, const CKTMessage& m, int i) {
    CString text;
    line.p().FormatField(text, m, i, 0, line.components);
    return text;
}

}  // namespace

// Long words carry 26 information bits above their check, short words 10;
// the check is the BCH remainder of the information bits, and a damaged
// check bit marks the word in both forms.
TEST(Getac, WordsCarryTheirBchCheck) {
    ProtocolLine bitLine(G::kProtocolId);
    ProtocolLine byteLine(CProtocolGetacByte::kProtocolId);
    ASSERT_TRUE(bitLine.loaded);
    ASSERT_TRUE(byteLine.loaded);
    G& bitForm = *bitLine.As<G>();
    G& byteForm = *byteLine.As<G>();
    struct Case {
        DWORD value;
        bool isLong;
    };
    const Case cases[] = {{0x2ABC123, true}, {0x3FFFFFF, true}, {0x1000000, true},
                          {0x0A7, false},    {0x0FF, false},    {0x000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value);
        const DWORD code = bitForm.CodeWord(c.value, 0);
        if (c.isLong) {
            EXPECT_EQ(code >> 5, c.value);
            EXPECT_EQ(code & 0x1F, Bch(c.value, 26));
        } else {
            EXPECT_EQ(code >> 16, 0u);
            EXPECT_EQ((code >> 5) & 0x3FF, c.value);
            EXPECT_EQ(code & 0x1F, Bch(c.value, 10));
        }
        // The data handed on: the code word shifted past its check, a short
        // word's information bits in bits 25-16 (its check below them).
        for (DWORD flip : {0u, 1u, 0x10u}) {
            BitStreamLine bits, octets;
            bits.Ones(1);  // the first bit is read where the hunt left the cursor
            Word(bits, bitForm, c.value, flip);
            bits.Ones(20);
            octets.Ones(1);
            ByteWord(octets, byteForm, c.value, flip);
            octets.Ones(20);
            // Skip the idle bit in front.
            std::vector<Read> reads;
            for (auto [line, p] : {std::pair{&bits, &bitForm}, std::pair{&octets, &byteForm}}) {
                FrameState frame = line->Received();
                UINT cursor = 1;
                Read r{};
                DWORD state = 0;
                r.status = p->ExtractCharacter(frame, cursor, 0, r.raw, r.data, r.flags, state, FALSE);
                EXPECT_EQ(r.status, FS_COMPLETE);
                EXPECT_EQ(r.raw, c.isLong ? code ^ flip : (code ^ flip) << 16);
                EXPECT_EQ(r.data, r.raw >> 5);
                EXPECT_EQ(c.isLong ? r.data : r.data >> 16, c.value);
                EXPECT_EQ(r.flags, flip ? G::kBchError : 0u);
                EXPECT_EQ(cursor, 1u + (c.isLong ? 32u : 16u) * (p == &byteForm ? 10u : 8u) / 8u);
            }
        }
    }
    // A 1 where a word starts, the line staying at mark, ends the frame
    // with no character; a word that starts again at once broke off, and
    // is a framing fault. Until the line tells which, more is asked for.
    BitStreamLine idle;
    idle.Ones(16);
    BitStreamLine quieting;
    quieting.Ones(8);
    BitStreamLine restart;
    restart.Ones(1);
    Word(restart, bitForm, 0x2000001);
    for (G* p : {&bitForm, &byteForm}) {
        const Read ended = Extract(*p, idle);
        EXPECT_EQ(ended.status, FS_ERROR);
        EXPECT_EQ(ended.flags, 0u);
        EXPECT_EQ(Extract(*p, quieting).status, FS_UNKNOWN);
        const Read broke = Extract(*p, restart);
        EXPECT_EQ(broke.status, FS_ERROR);
        EXPECT_EQ(broke.flags, G::kFrameError);
    }
    BitStreamLine cut;
    Msb(cut, bitForm.CodeWord(0x2000001, 0) >> 12, 20);
    EXPECT_EQ(Extract(bitForm, cut).status, FS_UNKNOWN);
    // An octet without its stop bit is a framing fault.
    BitStreamLine broken;
    broken.Lsb(0, 1);
    Msb(broken, 0x80, 8);
    broken.Lsb(0, 1);
    broken.Ones(40);
    const Read b = Extract(byteForm, broken);
    EXPECT_EQ(b.status, FS_ERROR);
    EXPECT_EQ(b.flags, G::kFrameError);
}

// The raw text of a word: its information value and check, marked when the
// check fails.
TEST(Getac, RawWordTexts) {
    ProtocolLine line(G::kProtocolId);
    G& p = *line.As<G>();
    CKTMessage message;
    const DWORD longCode = p.CodeWord(0x2000005, 0);
    const DWORD shortCode = p.CodeWord(0x0A7, 0) << 16;
    message.AddSpan(static_cast<int>(longCode), 0, 0, -1, 0, FALSE);
    message.AddSpan(static_cast<int>(shortCode ^ 0x10000), 0, static_cast<int>(G::kBchError), -1, 0, FALSE);
    CString text;
    p.FormatRawCharacter(text, message, 0);
    CString value, check;
    p.FormatRawValue(value, 0x2000005, 26);
    p.FormatRawValue(check, longCode & 0x1F, 5);
    EXPECT_EQ(text, "[" + value + " " + check + "]");
    p.FormatRawCharacter(text, message, 1);
    p.FormatRawValue(value, 0xA7, 10);
    p.FormatRawValue(check, ((shortCode ^ 0x10000) >> 16) & 0x1F, 5);
    EXPECT_EQ(text, "BCH Error[" + value + " " + check + "]");
    EXPECT_EQ(p.FormatRawCharacter(text, message, 2), FieldLayout::NoValue);
}

// Responses read by word type: two analog values per word after the
// header, a digital element ends at the first word that is not digital.
TEST(Getac, PointWordsByType) {
    ProtocolLine line(G::kProtocolId);
    G& p = *line.As<G>();
    {
        BitStreamLine bits;
        bits.Ones(10);
        Word(bits, p, 0x1200007);                        // NCDP from RTU 7
        Word(bits, p, 0x2000000 | 0x7FF << 12 | 0x001);  // 2047, 1
        Word(bits, p, 0x2000000 | 0x800 << 12 | 0xFFF);  // -2048, -1
        bits.Ones(30);
        FrameState frame = bits.Received();
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1);
        EXPECT_EQ(d.status, FS_COMPLETE);
        EXPECT_EQ(d.errorFlags, 0u);
        EXPECT_EQ(d.exchange, line.Find("Analog Scan"));
        EXPECT_EQ(ParamAt(message, 0), 7);
        EXPECT_EQ(PointsOf(message), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 0, 2047},
                                                             {ET_ANALOG, PT_AI, 1, 1},
                                                             {ET_ANALOG, PT_AI, 2, -2048},
                                                             {ET_ANALOG, PT_AI, 3, -1}}));
        // The response's first word names its message.
        EXPECT_EQ(Field(line, message, 0).Left(4), "NCDP");
    }
    {
        BitStreamLine bits;
        bits.Ones(10);
        Word(bits, p, 0x1A00003);                     // INDP from RTU 3
        Word(bits, p, 0x30F0000 | 0xA5 << 8 | 0x3C);  // two digital fields
        Word(bits, p, 0x2000000 | 0x123);             // an analog word: the element ends
        bits.Ones(30);
        FrameState frame = bits.Received();
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1);
        EXPECT_EQ(d.exchange, line.Find("Digital Scan"));
        EXPECT_EQ(PointsOf(message),
                  (std::vector<LinePoint>{{ET_DIGITAL, PT_DI, 0, 0xA5}, {ET_DIGITAL, PT_DI, 8, 0x3C}}));
    }
    // The request: one short word with the RTU and the message code.
    BitStreamLine bits;
    bits.Ones(10);
    Word(bits, p, 0x20 | 9);
    bits.Ones(30);
    FrameState frame = bits.Received();
    CKTMessage message;
    const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 0);
    EXPECT_EQ(d.status, FS_COMPLETE);
    EXPECT_EQ(d.exchange, line.Find("Analog Scan"));
    EXPECT_EQ(ParamAt(message, 0), 9);
}

// Analog words are written as the header bits 10 and two 12-bit values.
TEST(Getac, AnalogWordsHaveTheirHeader) {
    ProtocolLine line(G::kProtocolId);
    CKTExchange& e = *line.Find("Analog Scan");
    const CQorBitArray lineBits = TransmittedBits(line, e, 1, e.GetValues());
    ASSERT_GT(lineBits.GetBitLength(), 0);
    // Header (32 bits) and two analog words.
    ASSERT_GE(lineBits.GetBitLength(), 96);
    UINT at = 32;
    DWORD word = static_cast<DWORD>(lineBits.ReadBitsMsbFirst(&at, 16)) << 16;
    word |= lineBits.ReadBitsMsbFirst(&at, 16);
    EXPECT_EQ(word >> 31, 0u);
    EXPECT_EQ((word >> 29) & 3, 2u);
}

// A digital output value as wide as an analog value is shown as one.
TEST(Getac, WideDigitalOutputsShowAsAnalog) {
    ProtocolLine line(G::kProtocolId);
    G& p = *line.As<G>();
    CQorTypeData wide(static_cast<LONGLONG>(1234), 16, TD_UNSIGNED);
    CString asDigital, asAnalog;
    p.FormatDigitalOutputValue(asDigital, wide, 0);
    p.FormatAnalogOutputValue(asAnalog, wide, 0);
    EXPECT_EQ(asDigital, asAnalog);
    CQorTypeData narrow(static_cast<LONGLONG>(1), 1, TD_UNSIGNED);
    CString base;
    p.FormatDigitalOutputValue(asDigital, narrow, 0);
    p.CProtocol::FormatDigitalOutputValue(base, narrow, 0);
    EXPECT_EQ(asDigital, base);
}

// Every template's request and response written as line bits by both forms
// and by the analog-output variants, and read back into the same exchange
// and points.
TEST(Getac, EveryTemplateWritesAndReadsBack) {
    for (int id :
         {G::kProtocolId, CProtocolGetacByte::kProtocolId, protocol_id::kGetacAout4, protocol_id::kGetacAout6}) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded) << id;
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << id << " " << e->GetName().c_str() << " " << direction);
                const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
                const CQorBitArray lineBits = TransmittedBits(line, *e, direction, answering);
                ASSERT_GT(lineBits.GetBitLength(), 0);
                BitStreamLine bits;
                bits.Ones(10);
                bits.Transmitted(lineBits);
                bits.Ones(40);
                FrameState frame = bits.Received();
                CKTMessage message;
                const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, direction, answering);
                EXPECT_EQ(d.status, FS_COMPLETE);
                EXPECT_EQ(d.errorFlags, 0u);
                EXPECT_EQ(d.exchange, e);
                EXPECT_EQ(ParamAt(message, 0), 1);
                if (direction == 1) {
                    EXPECT_FALSE(PointsOf(message).empty());
                }
            }
        }
    }
}
