// TRW DS-850 on the line adapter's bit-stream port: the start patterns that
// tell request from response, fixed-length frames of 4-bit characters with
// their two check characters, a receiver that never takes the tail of a
// request's pattern for a response and never stalls, and master against RTU
// through the emulated adapter.
#include <gtest/gtest.h>

#include "core/message.h"
#include "protocols/trw/protocol_trw850.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/protocol_line.h"

using namespace kxtest;

namespace {

using T = CProtocolTRW850;

// The check of data characters computed by hand: the complemented XOR in
// the low half, one odd-parity bit per character (a leading 1 for a frame of
// three) in the high half.
DWORD Check(const std::vector<DWORD>& data) {
    DWORD l = 0, c = data.size() == 3 ? 1 : 0;
    for (DWORD d : data) {
        l ^= d & 0xF;
        const int ones = __builtin_popcount(d & 0xF);
        c = (c << 1) | ((ones & 1) == 0 ? 1u : 0u);
    }
    return (~l & 0xF) | ((c << 4) & 0xF0);
}

struct NibbleLine {
    BitStreamLine bits;
    void Bits(DWORD value, int n) {
        for (int i = n - 1; i >= 0; --i) bits.Lsb((value >> i) & 1, 1);
    }
    // A frame: its start pattern, the data characters and the check (low
    // half first, the bits of flip turned), with 0 fill before it.
    void Frame(int direction, const std::vector<DWORD>& data, DWORD flip = 0) {
        Bits(0, 8);
        if (direction == 0)
            Bits(T::kRequestStart, 8);
        else
            Bits(T::kResponseStart, 4);
        for (DWORD d : data) Bits(d, 4);
        const DWORD check = Check(data) ^ flip;
        Bits(check & 0xF, 4);
        Bits(check >> 4, 4);
    }
    FrameState Received() {
        while (bits.Size() % 8) Bits(0, 1);
        return bits.Received();
    }
};

std::vector<DWORD> RecordData(const FrameState& frame) {
    std::vector<DWORD> out;
    for (int i = 0;; ++i) {
        ReceivedWord w;
        const BYTE* r = StoredRecord(frame.CharRecords(), i);
        if (!r) break;
        out.push_back(static_cast<DWORD>(ReadRecordFields(r, w)));
    }
    return out;
}

}  // namespace

// A request goes out as FEh, three characters and the check, low half first;
// a response as Eh, four characters and the check.
TEST(Trw850, FramesOnTheLine) {
    ProtocolLine line(T::kProtocolId);
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(Check({1, 2, 3}), 0x9Fu);  // the check of the engine's own tests
    CKTExchange* digital = line.Find("Digital Scan");
    ASSERT_NE(digital, nullptr);
    digital->SetValueAt(2, 3);
    NibbleLine expected;
    expected.Frame(0, {1, 2, 3});
    BitStreamLine sent;
    sent.Lsb(0, 8);
    sent.Transmitted(TransmittedBits(line, *digital, 0));
    NibbleLine answer;
    answer.Frame(1, {1, 2, 0xA, 0x5});
    BitStreamLine answered;
    answered.Lsb(0, 8);
    answered.Transmitted(TransmittedBits(line, *digital, 1, digital->GetValues()));
    for (auto [got, want] : {std::pair{&sent, &expected.bits}, std::pair{&answered, &answer.bits}}) {
        FrameState a = got->Received(), b = want->Received();
        UINT x = 0, y = 0;
        for (size_t i = 0; i < want->Size(); ++i) {
            WORD s = 0;
            ASSERT_EQ(a.ReadBitsLsbFirst(&x, 1, &s), b.ReadBitsLsbFirst(&y, 1, &s)) << i;
        }
    }
}

// Frames read back by their start pattern; a broken check marks the frame;
// points are numbered from the Point parameter.
TEST(Trw850, FramesReadBack) {
    ProtocolLine line(T::kProtocolId);
    struct Case {
        const char* name;
        int direction;
        std::vector<DWORD> data;
        bool breakCheck;
        const char* exchange;
        std::vector<LinePoint> points;
    };
    const Case cases[] = {
        {"digital request", 0, {1, 2, 3}, false, "Digital Scan", {}},
        {"analog response", 1, {1, 1, 0x6, 0x4}, false, "Analog Scan", {{ET_ANALOG, PT_AI, 0, 100}}},
        {"digital response", 1, {1, 2, 0xA, 0x5}, false, "Digital Scan", {{ET_DIGITAL, PT_DI, 0, 0xA5}}},
        {"bad check", 1, {1, 2, 0xA, 0x5}, true, "Digital Scan", {{ET_DIGITAL, PT_DI, 0, 0xA5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NibbleLine hand;
        hand.Frame(c.direction, c.data, c.breakCheck ? 0x10 : 0);
        FrameState frame = hand.Received();
        CKTMessage m;
        const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, c.direction);
        EXPECT_EQ(got.exchange, line.Find(c.exchange));
        EXPECT_EQ((got.errorFlags & CEF_CHECK_CODE) != 0, c.breakCheck);
        EXPECT_EQ(PointsOf(m), c.points);
    }
}

// The tail of a request's pattern whose first bits were lost (1 1 1 1 1 0,
// its last four bits Eh) is not taken for a response, since no 0 precedes
// it: the receiver slides on to the response that follows. Bits in which no
// pattern starts are passed over, never held.
TEST(Trw850, StartPatternsNeedAZeroBeforeThem) {
    ProtocolLine line(T::kProtocolId);
    NibbleLine hand;
    hand.Bits(0, 8);
    hand.Bits(0x3E, 6);    // FEh without its first two bits
    hand.Bits(0x123, 12);  // three characters of the lost request
    hand.Bits(0xFFF, 12);  // ones: no 0 before anything
    hand.Frame(1, {1, 2, 0xA, 0x5});
    hand.Bits(0, 8);
    FrameState frame = hand.Received();
    CKTMessage m;
    const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 1);
    EXPECT_EQ(got.exchange, line.Find("Digital Scan"));
    EXPECT_EQ(got.errorFlags, 0u);
    EXPECT_EQ(RecordData(frame), (std::vector<DWORD>{T::kResponseStart, 1, 2, 0xA, 0x5, Check({1, 2, 0xA, 0x5}) & 0xF,
                                                     Check({1, 2, 0xA, 0x5}) >> 4}));

    NibbleLine noise;
    for (int i = 0; i < 64; ++i) noise.Bits(0x5, 4);  // 0101...: a 0 before every 1, no pattern
    FrameState noisy = noise.Received();
    BOOL frameEnd = FALSE;
    int elementIndex = 0, length = 0, direction = 0;
    CKTExchange* exchange = nullptr;
    line.p().CheckBitStreamFrame(noisy, frameEnd, &line.exchanges, line.components, direction, exchange, elementIndex,
                                 length);
    EXPECT_TRUE(RecordData(noisy).empty());
    EXPECT_GE(noisy.FramingState()[0], 256u - 9u);  // the receiver moved on to the last bits that could start one
}

// What each template sends reads back as it, in both directions.
TEST(Trw850, EveryTemplateEncodesAndReadsBack) {
    ProtocolLine line(T::kProtocolId);
    for (CKTExchange* e : line.exchanges) {
        for (int direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << e->GetName().c_str() << " " << direction);
            const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
            BitStreamLine bits;
            bits.Lsb(0, 8);
            bits.Transmitted(TransmittedBits(line, *e, direction, answering));
            bits.Lsb(0, 16);
            while (bits.Size() % 8) bits.Lsb(0, 1);
            FrameState frame = bits.Received();
            CKTMessage m;
            const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, direction, answering);
            EXPECT_EQ(got.exchange, e);
            EXPECT_EQ(got.errorFlags, 0u);
        }
    }
}

// Master against RTU through the emulated line adapter.
TEST(Trw850AdapterRig, MasterAndRtuOnTheBitStreamPort) {
    struct Case {
        const char* exchange;
        int point;
        LONGLONG value;
    };
    const Case cases[] = {{"Analog Scan", 5, 100}, {"Digital Scan", 0, 0xA5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        AdapterRig rig(T::kProtocolId);
        ASSERT_TRUE(rig.Ok());
        ASSERT_NE(rig.Poll(c.exchange, {{0, 1}, {2, c.point}}, 300), nullptr);
        ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
        std::vector<CKTMessage> good;
        for (int wait = 0; wait < 300 && good.size() < 2; ++wait) {
            good.clear();
            for (const CKTMessage& m : rig.Replies(c.exchange, 0, 0))
                if (m.GetErrorFlags() == 0) good.push_back(m);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        rig.Stop();
        ASSERT_GE(good.size(), 2u);
        const std::vector<LinePoint> points = PointsOf(good.back());
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0].number, c.point);
        EXPECT_EQ(points[0].value, c.value);
    }
}

// Under a function code with bit 2 set (other than 7) the Point parameter
// spans two characters: points 0-15 go out as 50h + the point, 16-31 as
// 60h + the point - 16, so point 20 under function 4 is 64h, two characters
// 2 and 4 on the line under the 3Fh mask; the receiver reads them back.
TEST(Trw850, WidePointParameter) {
    ProtocolLine line(T::kProtocolId);
    ASSERT_TRUE(line.loaded);
    T& p = *line.As<T>();
    const int point = T::kPointParam;
    struct Case {
        LONG function;
        LONG value;
        DWORD sent;
    };
    const Case cases[] = {
        {4, 20, 0x64}, {4, 5, 0x55},   {5, 0, 0x50},
        {6, 31, 0x6F}, {12, 16, 0x60}, {7, 20, 20},  // 7 has bit 2 set but is no such code
        {1, 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "function " << c.function << " point " << c.value);
        p.m_requestFunction = c.function;
        p.m_responseFunction = c.function;
        const DWORD sent = p.EncodeComponentValue(0, point, c.value, 0x3F, 0);
        EXPECT_EQ(sent, c.sent);
        CQorTypeData v;
        const LONGLONG back = p.DecodeComponentValue(v, 1, point, sent & 0x3F, 0x3F, 0);
        EXPECT_EQ(back, c.value);
        CKTComponent component;
        component.m_wordsPer = 1;
        component.m_mask = 0xF;
        component.m_shift = {0};
        CKTExchangeElement element;
        p.AdjustComponent(0, 2, element, point, component);
        EXPECT_EQ(component.m_wordsPer, T::WidePoint(c.function) ? 2 : 1);
        EXPECT_EQ(p.AdjustsComponent(0, 2, element, point), T::WidePoint(c.function));
        EXPECT_FALSE(p.AdjustsComponent(0, 2, element, 1));
    }

    // On the line: a function-4 request carrying point 20 sends the RTU,
    // the function and the two characters 2 and 4.
    CKTExchange* scan = line.Find("Analog Scan");
    ASSERT_NE(scan, nullptr);
    CKTExchange f4 = *scan;
    const ElementRange request = f4.DirectionRange(0, 0);
    CQorTypeData four;
    four.Assign(4, 8, TD_UNSIGNED);
    f4.GetElementPtr(static_cast<UINT>(request.first + 1))->SetValue(four);
    f4.GetElementPtr(static_cast<UINT>(request.first + 2))->SetCount(2);  // the point's two characters
    f4.SetValueAt(2, 20);
    BitStreamLine sent;
    sent.Transmitted(TransmittedBits(line, f4, 0));
    FrameState frame = sent.Received();
    UINT at = 8;  // past FEh
    std::vector<DWORD> nibbles;
    for (int i = 0; i < 6; ++i) {
        DWORD w = 0;
        for (int k = 0; k < 4; ++k) {
            WORD stamp = 0;
            w = (w << 1) | (frame.ReadBitsLsbFirst(&at, 1, &stamp) & 1);
        }
        nibbles.push_back(w);
    }
    const DWORD check = Check({1, 4, 2, 4});
    EXPECT_EQ(nibbles, (std::vector<DWORD>{1, 4, 2, 4, check & 0xF, check >> 4}));
}

// Components shown as a bit go out as Fh when set and read back as 1.
TEST(Trw850, BitComponents) {
    ProtocolLine line(T::kProtocolId);
    T& p = *line.As<T>();
    EXPECT_EQ(p.EncodeComponentValue(0, 0, 2, 0xF, 3), 0xFu);
    EXPECT_EQ(p.EncodeComponentValue(0, 0, 40, 0xF, 3), 0u);
    CQorTypeData v;
    EXPECT_EQ(p.DecodeComponentValue(v, 0, 0, 0xF, 0xF, 3), 1);
    EXPECT_EQ(v.GetValue(), 1);
    EXPECT_EQ(p.DecodeComponentValue(v, 0, 0, 0, 0xF, 3), 0);
}

// ai_type 5: bit 13 set marks a positive BCD value in bits 0-12, a clear
// bit 13 a negative one; the other codings are the base's.
TEST(Trw850, SignedValuesOfAiType5) {
    ProtocolLine line(T::kProtocolId);
    T& p = *line.As<T>();
    p.m_aiType = 5;
    p.m_perAi = 16;
    struct Case {
        LONGLONG number;
        ULONGLONG raw;
    };
    for (const Case& c : {Case{123, 0x2123}, Case{0, 0x2000}, Case{-45, 0x0045}, Case{1999, 0x3999}}) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(p.EncodeSignedValue(c.number), c.raw);
        EXPECT_EQ(p.DecodeSignedValue(c.raw), c.number);
    }
    p.m_aiType = 0;
    EXPECT_EQ(p.DecodeSignedValue(0xFFFF), -1);
    EXPECT_EQ(p.EncodeSignedValue(-1) & 0xFFFF, 0xFFFFu);
}
