// Harris Micro 1 on the line adapter's bit-stream port: characters of a 1
// start bit, four data bits most significant first and a 0 stop bit on a
// line idling at 0, the synchronisation run in front of a request, a BCH
// check word after every block of three words, the point identity taken
// from the frame's constants, a line stuck at 1, and master against RTU
// through the emulated adapter.
#include <gtest/gtest.h>

#include "core/message.h"
#include "protocols/harris/protocol_harris_micro1.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/protocol_line.h"

using namespace kxtest;

namespace {

using H = CProtocolHarrisMicro1;

// The check word of a block computed bit by bit: each word fed as a 1 and
// its four bits, then 1 0 0 0 0, most significant first, the register
// divided by x^4 + Dh as the bits enter it; a response's register starts at
// 8.
DWORD BlockCheck(const std::vector<uint32_t>& block, int direction = 0) {
    unsigned reg = direction == 1 ? 8 : 0;
    auto feed = [&reg](unsigned symbol) {
        for (int i = 4; i >= 0; --i) {
            reg = (reg << 1) | ((symbol >> i) & 1);
            if (reg & 0x10) reg ^= 0x1D;
        }
    };
    for (uint32_t w : block) feed(0x10 | (w & 0xF));
    feed(0x10);
    return reg & 0xF;
}

// Line bits of frames built by hand: idle 0s, characters, runs.
struct HandLine {
    BitStreamLine bits;
    void Zeros(int n) { bits.Lsb(0, n); }
    void Bit(int b) { bits.Lsb(static_cast<ULONGLONG>(b), 1); }
    void Run(int ones) {
        for (int i = 0; i < ones; ++i) Bit(1);
    }
    // A character: start bit 1, the four bits most significant first, 0.
    void Char(DWORD w) {
        Bit(1);
        for (int i = 3; i >= 0; --i) Bit(static_cast<int>((w >> i) & 1));
        Bit(0);
    }
    // A frame of words with its block checks (the request's sync run in
    // front when asked), led by its extra 1 and followed by idle.
    void Frame(const std::vector<uint32_t>& words, int direction, bool sync, int badBlock = -1) {
        Zeros(8);
        if (sync) {
            Run(15);
            Bit(0);
        }
        Bit(1);  // the extra 1 (after a sync run, the 1 that closes it)
        for (size_t at = 0, block = 0; at < words.size(); at += 3, ++block) {
            const std::vector<uint32_t> b(words.begin() + static_cast<long>(at),
                                          words.begin() + static_cast<long>(std::min(words.size(), at + 3)));
            for (uint32_t w : b) Char(w);
            DWORD check = BlockCheck(b, direction);
            if (static_cast<int>(block) == badBlock) check ^= 1;
            Char(check);
        }
        Zeros(16);
        while (bits.Size() % 8) Zeros(1);
    }
};

std::vector<int> Bits(const CQorBitArray& octets) {
    std::vector<int> out;
    for (UINT at = 0; static_cast<LONG>(at) < octets.GetBitLength();) out.push_back(octets.ReadBitsMsbFirst(&at, 1));
    return out;
}

// The records' data words and error flags of the frame cut last.
struct RecordWord {
    DWORD data;
    DWORD flags;
    bool operator==(const RecordWord&) const = default;
};
std::vector<RecordWord> Records(const FrameState& frame) {
    std::vector<RecordWord> out;
    const CQorBitArray& records = frame.CharRecords();
    for (int i = 0;; ++i) {
        ReceivedWord w;
        const BYTE* r = StoredRecord(records, i);
        if (!r) break;
        const DWORD data = static_cast<DWORD>(ReadRecordFields(r, w));
        out.push_back({data, w.errorFlags});
    }
    return out;
}

}  // namespace

// A request of five 4-bit words whose first is the sync word goes out as
// fifteen ones, a 0 and a 1, then its characters; the block check follows
// the three words.
TEST(HarrisMicro1, RequestStartsWithTheSyncRun) {
    ProtocolLine line(H::kProtocolId);
    ASSERT_TRUE(line.loaded);
    ASSERT_EQ(BlockCheck({1, 2, 3}), 0x9u);  // the check of the engine's own tests
    CKTExchange* scan = line.Find("Analog Scan");
    ASSERT_NE(scan, nullptr);
    scan->SetValueAt(0, 5);
    scan->SetValueAt(2, 7);
    const std::vector<int> sent = Bits(TransmittedBits(line, *scan, 0));
    std::vector<int> expected(15, 1);
    expected.push_back(0);
    expected.push_back(1);
    for (DWORD w : {5u, 1u, 7u, BlockCheck({5, 1, 7})}) {
        expected.push_back(1);
        for (int i = 3; i >= 0; --i) expected.push_back(static_cast<int>((w >> i) & 1));
        expected.push_back(0);
    }
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(std::vector<int>(sent.begin(), sent.begin() + static_cast<long>(expected.size())), expected);
    for (size_t i = expected.size(); i < sent.size(); ++i) EXPECT_EQ(sent[i], 0) << i;  // nothing but idle after it

    // A response (no sync run) starts with the extra 1; direction 1 checks
    // start from 8.
    const std::vector<int> answer = Bits(TransmittedBits(line, *scan, 1, scan->GetValues()));
    ASSERT_GE(answer.size(), 8u);
    EXPECT_EQ(std::vector<int>(answer.begin(), answer.begin() + 8), (std::vector<int>{1, 1, 0, 1, 0, 1, 0, 1}));
}

// Received frames: the sync run becomes the word 255 and moves every check
// position by one; each block's check word is marked and held against its
// block.
TEST(HarrisMicro1, SyncRunAndBlockChecksOnReceive) {
    ProtocolLine line(H::kProtocolId);
    H& p = *line.As<H>();
    struct Case {
        const char* name;
        int direction;
        std::vector<uint32_t> words;
        bool sync;
        int badBlock;
        const char* exchange;
        bool checkError;
    };
    const Case cases[] = {
        {"request", 0, {5, 1, 7}, true, -1, "Analog Scan", false},
        {"request, bad check", 0, {5, 1, 7}, true, 0, "Analog Scan", true},
        {"response", 1, {5, 1, 7, 0x0, 0x6, 0x4, 0xF, 0xF, 0xF}, false, -1, "Analog Scan", false},
        {"response, bad middle check", 1, {5, 1, 7, 0x0, 0x6, 0x4, 0xF, 0xF, 0xF}, false, 1, "Analog Scan", true},
        {"response, bad last check", 1, {5, 1, 7, 0x0, 0x6, 0x4, 0xF, 0xF, 0xF}, false, 2, "Analog Scan", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandLine hand;
        hand.Frame(c.words, c.direction, c.sync, c.badBlock);
        FrameState frame = hand.bits.Received();
        CKTMessage m;
        const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, c.direction);
        EXPECT_EQ(got.exchange, line.Find(c.exchange));
        EXPECT_EQ((got.errorFlags & CEF_CHECK_CODE) != 0, c.checkError) << std::hex << got.errorFlags;
        EXPECT_EQ(p.SyncSeen(), c.sync);
        const std::vector<RecordWord> records = Records(frame);
        const size_t first = c.sync ? 1 : 0;
        ASSERT_EQ(records.size(), first + c.words.size() + (c.words.size() + 2) / 3);
        if (c.sync) {
            EXPECT_EQ(records[0], (RecordWord{255, 0}));
        }
        for (size_t i = first; i < records.size(); ++i) {
            const bool check = (i - first) % 4 == 3;
            EXPECT_EQ((records[i].flags & CEF_CHECK_CHARACTER) != 0, check) << i;
        }
    }
}

// Points take RTU, group and first point from the frame's constants: a
// digital element whose point constant is 3 numbers its points from 9; the
// point data element is one value of three words.
TEST(HarrisMicro1, PointsNumberedFromTheFrameConstants) {
    ProtocolLine line(H::kProtocolId);
    struct Case {
        const char* exchange;
        std::vector<uint32_t> words;
        std::vector<LinePoint> points;
        int rtu;
    };
    const Case cases[] = {
        {"Digital Scan",
         {6, 2, 3, 0x5, 0x0, 0xF},
         {{ET_DIGITAL, PT_DI, 9, 5}, {ET_DIGITAL, PT_DI, 13, 0}, {ET_DIGITAL, PT_DI, 17, 15}},
         6},
        {"Digital Scan",
         {6, 2, 0, 0x1, 0x2, 0x3},
         {{ET_DIGITAL, PT_DI, 0, 1}, {ET_DIGITAL, PT_DI, 4, 2}, {ET_DIGITAL, PT_DI, 8, 3}},
         6},
        {"Analog Scan",
         {2, 1, 4, 0x1, 0x2, 0x3, 0xF, 0xF, 0xF},
         {{ET_ANALOG, PT_AI, 4, 0x123}, {ET_ANALOG, PT_AI, 5, 0xFFF}},
         2},
        {"Point Read", {9, 4, 5, 0xA, 0xB, 0xC}, {{ET_POINTS, PT_POINT, 5, 0xABC}}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exchange << " " << c.words[2]);
        HandLine hand;
        hand.Frame(c.words, 1, false);
        FrameState frame = hand.bits.Received();
        CKTMessage m;
        const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 1);
        EXPECT_EQ(got.exchange, line.Find(c.exchange));
        EXPECT_EQ(got.errorFlags, 0u);
        EXPECT_EQ(PointsOf(m), c.points);
        for (UINT i = 0; i < m.GetValueCount(); ++i) {
            int kind = 0, format = 0;
            CQorTypeData value;
            PointKey key;
            if (m.GetValue(i, kind, value, key, format) && IsPointKind(kind)) {
                EXPECT_EQ(key.Get(PointKey::Rtu), c.rtu);
            }
        }
    }
}

// What each template sends reads back as it, in both directions.
TEST(HarrisMicro1, EveryTemplateEncodesAndReadsBack) {
    ProtocolLine line(H::kProtocolId);
    for (CKTExchange* e : line.exchanges) {
        for (int direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << e->GetName().c_str() << " " << direction);
            const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
            BitStreamLine bits;
            bits.Lsb(0, 8);
            bits.Transmitted(TransmittedBits(line, *e, direction, answering));
            bits.Lsb(0, 24);
            while (bits.Size() % 8) bits.Lsb(0, 1);
            FrameState frame = bits.Received();
            CKTMessage m;
            const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, direction, answering);
            EXPECT_EQ(got.exchange, e);
            EXPECT_EQ(got.errorFlags, 0u);
        }
    }
}

// A line stuck at 1 is passed over run by run: no frame, no record and no
// character grows with it, the receiver keeps moving, and the frame after it
// reads as it should. A long run ending in 0 at a frame's start is the sync
// word, its raw character capped at 64 ones.
TEST(HarrisMicro1, LineStuckAtOneNeverGrowsAFrame) {
    ProtocolLine line(H::kProtocolId);
    HandLine hand;
    hand.Zeros(8);
    hand.Run(64 * 80);  // as many ones as the receiver passes over in 80 runs
    hand.Frame({1, 1, 7}, 0, true);
    FrameState frame = hand.bits.Received();
    int frames = 0;
    CKTExchange* found = nullptr;
    for (int round = 0; round < 400 && !found; ++round) {
        BOOL frameEnd = FALSE;
        int elementIndex = 0, length = 0, direction = 0;
        CKTExchange* exchange = nullptr;
        const FrameStatus status = line.p().CheckBitStreamFrame(frame, frameEnd, &line.exchanges, line.components,
                                                                direction, exchange, elementIndex, length);
        const size_t records = Records(frame).size();
        EXPECT_LE(records, 5u);
        if (status == FS_COMPLETE && exchange) {
            found = exchange;
            break;
        }
        // As the port does: a frame that ended or cannot be read is let go.
        if (frameEnd || status == FS_ERROR || status == FS_UNKNOWN) {
            if (records > 0) ++frames;
            frame.CharRecords().SetByteLength(0);
        }
    }
    EXPECT_EQ(found, line.Find("Analog Scan"));
    EXPECT_EQ(frames, 0);

    // 40 ones and a 0 at a frame's start: the sync word, raw as 40 ones.
    HandLine sync;
    sync.Zeros(8);
    sync.Run(40);
    sync.Bit(0);
    sync.Bit(1);
    sync.Char(5);
    sync.Zeros(31);
    FrameState syncFrame = sync.bits.Received();
    CKTMessage m;
    ReceiveBitStreamFrame(line, syncFrame, m, 0);
    ReceivedWord w;
    ASSERT_NE(StoredRecord(syncFrame.CharRecords(), 0), nullptr);
    EXPECT_EQ(ReadRecordFields(StoredRecord(syncFrame.CharRecords(), 0), w), 255u);
    EXPECT_EQ(w.raw, (1ULL << 40) - 1);
}

// Master against RTU through the emulated line adapter: the RTU's values
// arrive, numbered from the request's point.
TEST(HarrisMicro1AdapterRig, MasterAndRtuOnTheBitStreamPort) {
    struct Case {
        const char* exchange;
        int firstPoint;
        size_t points;
        LONGLONG value;
    };
    const Case cases[] = {
        {"Analog Scan", 4, 2, 100},
        {"Digital Scan", 3, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        AdapterRig rig(H::kProtocolId);
        ASSERT_TRUE(rig.Ok());
        ASSERT_NE(rig.Poll(c.exchange, {{0, 1}, {2, c.firstPoint}}, 300), nullptr);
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
        ASSERT_EQ(points.size(), c.points);
        const int first = c.exchange[0] == 'D' ? 4 * c.firstPoint - 3 : c.firstPoint;
        EXPECT_EQ(points[0].number, first);
        for (const LinePoint& point : points) EXPECT_EQ(point.value, c.value);
    }
}
