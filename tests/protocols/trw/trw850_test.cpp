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
