// ACS 3000 on raw line bits: words hunted from their 0 bit and checked,
// frames decoded and written by function code, the texts of the fields and
// raw words, and every template written as line bits and read back.
#include <gtest/gtest.h>

#include "protocols/acs3000/protocol_acs3000.h"
#include "tests/support/bit_stream_line.h"

using namespace kxtest;

namespace {

using A = CProtocolAcs3000;

// A word as the protocol sends it: 32 bits least significant first and
// four one bits.
void Word(BitStreamLine& line, DWORD word) {
    line.Lsb(word, 32);
    line.Ones(4);
}

BitStreamFrame Receive(ProtocolLine& line, FrameState& frame, CKTMessage& message, int direction,
                       const ValueList& requestValues = {}) {
    return ReceiveBitStreamFrame(line, frame, message, direction, requestValues);
}

CString Field(ProtocolLine& line, const CKTMessage& m, int i) {
    CString text;
    line.p().FormatField(text, m, i, 0, line.components);
    return text;
}

}  // namespace

TEST(Acs3000, WordsAreHuntedAndChecked) {
    ProtocolLine line(A::kProtocolId);
    ASSERT_TRUE(line.loaded);
    A& p = *line.As<A>();
    EXPECT_EQ(p.CheckCodeName(), "Security");
    EXPECT_FALSE(p.IsAsynchronous());

    // 0x46: a request (bit 0 clear) from station 3 for function 1.
    BitStreamLine bits;
    bits.Ones(12);
    Word(bits, p.LineWord(0x46, 0));
    bits.Ones(30);
    FrameState frame = bits.Received();
    CKTMessage message;
    const BitStreamFrame d = Receive(line, frame, message, 0);
    EXPECT_EQ(d.status, FS_COMPLETE);
    EXPECT_EQ(d.exchange, line.Find("Digital Scan"));
    EXPECT_EQ(message.GetCode(), 1);
    EXPECT_EQ(ParamAt(message, A::kParamStation), 3);
    EXPECT_EQ(Field(line, message, 0), "Station 3");

    // Twenty-one one bits before a 0 bit are no character; at twenty the
    // word is read.
    for (int ones : {20, 21}) {
        BitStreamLine l;
        l.Ones(ones);
        Word(l, p.LineWord(0x46, 0));
        FrameState f = l.Received();
        UINT cursor = 0;
        ULONGLONG raw = 0, data = 0;
        DWORD flags = 0, state = 0;
        const FrameStatus s = p.ExtractCharacter(f, cursor, 0, raw, data, flags, state, FALSE);
        EXPECT_EQ(s, ones > A::kMaxIdleBits ? FS_ERROR : FS_COMPLETE) << ones;
    }

    // A word whose check bits do not match is shown with the check caption
    // before its fields: data bits 1-25, the direction, the check, bit 0.
    BitStreamLine bad;
    bad.Ones(12);
    Word(bad, p.LineWord(0x46, 0) ^ 0x4);
    bad.Ones(30);
    FrameState badFrame = bad.Received();
    const BitStreamFrame b = Receive(line, badFrame, message, 0);
    EXPECT_NE(b.errorFlags & CEF_CHECK_CODE, 0u);
    CString raw;
    p.FormatRawCharacter(raw, message, 0);
    EXPECT_EQ(raw, "(Security) [0000023 0 12 0]");
}

// A function 2 response to a request for three words: two further words,
// five analog points numbered from the request's first point.
TEST(Acs3000, ScanResponsesTakeTheWordsTheRequestAskedFor) {
    ProtocolLine line(A::kProtocolId);
    A& p = *line.As<A>();
    ValueList request(line.components.size(), NOT_SET);
    request[A::kParamStation] = 3;
    request[A::kParamFirst] = 10;
    request[A::kParamCount] = 3;
    const DWORD first = 2u << 6 | 3u << 1 | 1u | 0x5u << 10 | 0x7FFu << 14;
    BitStreamLine bits;
    bits.Ones(10);
    Word(bits, p.LineWord(first, 1));
    Word(bits, p.LineWord(1u | 0x001u << 2 | 0xFFFu << 14, 1));
    Word(bits, p.LineWord(1u | 0x800u << 2 | 0x123u << 14, 1));
    bits.Ones(30);
    FrameState frame = bits.Received();
    CKTMessage message;
    const BitStreamFrame d = Receive(line, frame, message, 1, request);
    EXPECT_EQ(d.status, FS_COMPLETE);
    EXPECT_EQ(d.exchange, line.Find("Analog Scan"));
    EXPECT_EQ(PointsOf(message), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 10, 2047},
                                                         {ET_ANALOG, PT_AI, 11, 1},
                                                         {ET_ANALOG, PT_AI, 12, -1},
                                                         {ET_ANALOG, PT_AI, 13, -2048},
                                                         {ET_ANALOG, PT_AI, 14, 0x123}}));
    // The short status flags of the first word go with its station field.
    EXPECT_EQ(Field(line, message, 0), "Station 3 [Sts Chg:1,SOE:0,Power Fail:1,SOE Overrun:0]");
}

// Function 11: as many event words as the count says, one count included;
// nothing is left over to start a frame of its own.
TEST(Acs3000, EventResponsesKeepEveryEvent) {
    ProtocolLine line(A::kProtocolId);
    A& p = *line.As<A>();
    for (int count : {1, 2, 4}) {
        SCOPED_TRACE(count);
        BitStreamLine bits;
        bits.Ones(10);
        Word(bits, p.LineWord(11u << 6 | 3u << 1 | 1u | static_cast<DWORD>(count) << 10, 1));
        std::vector<LinePoint> expected;
        for (int k = 0; k < count; ++k) {
            const DWORD state = k & 1;
            Word(bits, p.LineWord(1u | state << 2 | static_cast<DWORD>(40 + k) << 18, 1));
            expected.push_back({ET_SOE, PT_DI, 40 + k, state});
        }
        bits.Ones(30);
        // The next frame follows after the idle line.
        Word(bits, p.LineWord(0x46, 0));
        bits.Ones(30);
        FrameState frame = bits.Received();
        CKTMessage message;
        const BitStreamFrame d = Receive(line, frame, message, 1);
        EXPECT_EQ(d.status, FS_COMPLETE);
        EXPECT_EQ(d.exchange, line.Find("Events"));
        EXPECT_EQ(d.length, count + 1);
        EXPECT_EQ(PointsOf(message), expected);
        EXPECT_EQ(ParamAt(message, A::kParamCount), count);
    }
}

// An RTU answers whatever its master asks for or commands: the count of a
// request and the value of a control are not matched against its templates.
TEST(Acs3000, RequestsMatchWhateverTheyAskFor) {
    ProtocolLine line(A::kProtocolId);
    A& p = *line.As<A>();
    struct Case {
        DWORD data;
        const char* exchange;
    };
    const Case cases[] = {
        {11u << 6 | 1u << 1 | 7u << 18, "Events"},
        {4u << 6 | 1u << 1 | 200u << 18, "Freeze Counters"},
        {5u << 6 | 1u << 1 | 2u << 10 | 0xABCu << 14, "Analog Control"},
        {12u << 6 | 1u << 1 | 0x1234u << 10, "Control Outputs"},
        {11u << 6 | 1u << 1 | 1u | 0u << 10, "Events"},  // a response without events
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        BitStreamLine bits;
        bits.Ones(10);
        Word(bits, p.LineWord(c.data, c.data & 1));
        bits.Ones(30);
        FrameState frame = bits.Received();
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, static_cast<int>(c.data & 1));
        EXPECT_EQ(d.status, FS_COMPLETE);
        EXPECT_EQ(d.exchange, line.Find(c.exchange));
    }
}

// Function 12's pair of outputs.
TEST(Acs3000, OutputPairText) {
    ProtocolLine line(A::kProtocolId);
    A& p = *line.As<A>();
    BitStreamLine bits;
    bits.Ones(10);
    Word(bits, p.LineWord(12u << 6 | 3u << 1 | 0x9A35u << 10, 0));
    bits.Ones(30);
    FrameState frame = bits.Received();
    CKTMessage message;
    Receive(line, frame, message, 0);
    ASSERT_EQ(message.GetValueCount(), 2u);
    EXPECT_EQ(Field(line, message, 1), "PointB 2 Lower 2000 msec, PointA 5 Raise 500 msec");
}

// Every template's request and response written as line bits by the
// protocol and read back into the same exchange and points.
TEST(Acs3000, EveryTemplateWritesAndReadsBack) {
    ProtocolLine line(A::kProtocolId);
    ASSERT_TRUE(line.loaded);
    for (CKTExchange* e : line.exchanges) {
        for (int direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << e->GetName().c_str() << " " << direction);
            const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
            const CQorBitArray lineBits = TransmittedBits(line, *e, direction, answering);
            ASSERT_GT(lineBits.GetBitLength(), 0);
            BitStreamLine bits;
            bits.Ones(10);
            bits.Transmitted(lineBits);
            bits.Ones(30);
            FrameState frame = bits.Received();
            CKTMessage message;
            const BitStreamFrame d = Receive(line, frame, message, direction, answering);
            EXPECT_EQ(d.status, FS_COMPLETE);
            EXPECT_EQ(d.errorFlags, 0u);
            EXPECT_EQ(d.exchange, e);
            EXPECT_EQ(ParamAt(message, A::kParamStation), 1);
            size_t points = 0;
            for (const LinePoint& pt : PointsOf(message)) points += pt.kind != ET_ANALOG_CTL;
            const LONG count = e->GetValues()[A::kParamCount];
            if (direction == 1 && e->GetName() == "Analog Scan") {
                EXPECT_EQ(points, static_cast<size_t>(2 * count - 1));
            }
            if (direction == 1 && e->GetName() == "Digital Scan") {
                EXPECT_EQ(points, static_cast<size_t>(3 * count - 2));
            }
            if (direction == 1 && e->GetName() == "Events") {
                EXPECT_EQ(points, static_cast<size_t>(count));
            }
        }
    }
}
