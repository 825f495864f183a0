// Van Comm on the line adapter's bit-stream port: block headers with their
// parity, count and more-blocks bit, the 8-bit BCH of each block, point lists
// that run across blocks, the 0 fill between frames, a header of all ones,
// a frame that never ends its blocks, and master against RTU through the
// emulated adapter.
#include <gtest/gtest.h>

#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "platform/system_time.h"
#include "protocols/vancomm/protocol_vancomm.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/protocol_line.h"

using namespace kxtest;

namespace {

using V = CProtocolVanComm;

// The 8-bit BCH of a block computed bit by bit: each word most significant
// bit first into bit 0 of a register that rotates left, the polynomial 59h
// added whenever bit 0 is then set.
DWORD Bch8(const std::vector<DWORD>& words) {
    unsigned reg = 0;
    for (DWORD w : words)
        for (int i = 7; i >= 0; --i) {
            reg = ((reg << 1) | (reg >> 7)) & 0xFF;
            reg ^= (w >> i) & 1;
            if (reg & 1) reg ^= 0x59;
        }
    return reg;
}

// Line bits of words, most significant bit first, with 0 fill around.
struct WordLine {
    BitStreamLine bits;
    void Zeros(int n) { bits.Lsb(0, n); }
    void Word(DWORD w) {
        for (int i = 7; i >= 0; --i) bits.Lsb((w >> i) & 1, 1);
    }
    // A frame of blocks: the address, then each block's words (header
    // first) with its check word; flip turns one bit of the given block's
    // check word.
    void Frame(DWORD address, const std::vector<std::vector<DWORD>>& blocks, int flip = -1) {
        Zeros(16);
        Word(address);
        for (size_t b = 0; b < blocks.size(); ++b) {
            for (DWORD w : blocks[b]) Word(w);
            Word(Bch8(blocks[b]) ^ (static_cast<int>(b) == flip ? 1u : 0u));
        }
        Zeros(16);
    }
};

// The words of what the protocol transmits.
std::vector<DWORD> SentWords(ProtocolLine& line, CKTExchange& e, int direction, const ValueList& answering = {}) {
    BitStreamLine bits;
    bits.Transmitted(TransmittedBits(line, e, direction, answering));
    FrameState frame = bits.Received();
    std::vector<DWORD> words;
    UINT at = 0;
    for (size_t i = 0; i + 8 <= bits.Size(); i += 8) {
        DWORD w = 0;
        for (int k = 0; k < 8; ++k) {
            WORD stamp = 0;
            w = (w << 1) | (frame.ReadBitsLsbFirst(&at, 1, &stamp) & 1);
        }
        words.push_back(w);
    }
    return words;
}

std::vector<DWORD> RecordFlags(const FrameState& frame) {
    std::vector<DWORD> out;
    for (int i = 0;; ++i) {
        ReceivedWord w;
        const BYTE* r = StoredRecord(frame.CharRecords(), i);
        if (!r) break;
        ReadRecordFields(r, w);
        out.push_back(w.errorFlags);
    }
    return out;
}

}  // namespace

// Header words: count, odd parity over bits 7-3, more blocks, block number.
TEST(VanComm, HeaderWords) {
    struct Case {
        int count;
        bool more;
        bool bit1;
        int block;
        DWORD header;
    };
    const Case cases[] = {
        {5, false, false, 0, 0x58},  // 0101: two ones, so the parity bit is set
        {14, true, false, 0, 0xE4},  // 1110: three ones
        {8, false, false, 1, 0x81},
        {3, true, true, 3, 0x3F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(V::HeaderWord(c.count, c.more, c.bit1, c.block), c.header);
        EXPECT_TRUE(V::HeaderParityGood(c.header));
        EXPECT_FALSE(V::HeaderParityGood(c.header ^ 0x8));
    }
}

// 21 words after the address (header and 20 data words): the first block
// holds the header and 13 data words with the more-blocks bit, the second a
// header of count 8 and 7 data words; each block closes with its BCH.
TEST(VanComm, TransmitSplitsIntoBlocks) {
    ProtocolLine line(V::kProtocolId);
    ASSERT_TRUE(line.loaded);
    ASSERT_EQ(Bch8({0x01}), 0x58u);  // the check of the engine's own tests
    CKTExchange* scan = line.Find("Analog Scan");
    ASSERT_NE(scan, nullptr);
    // Response: FDh, header, function, status, then 9 analog values of two
    // words: 21 words after the address.
    scan->GetElementPtr(static_cast<UINT>(scan->GetElementCount() - 1))->SetCount(9);
    const std::vector<DWORD> words = SentWords(line, *scan, 1, scan->GetValues());
    ASSERT_EQ(words.size(), 1u + 14u + 1u + 8u + 1u);
    EXPECT_EQ(words[0], V::kResponseAddress);
    EXPECT_EQ(words[1], V::HeaderWord(14, true, false, 0));
    EXPECT_EQ(words[15], Bch8(std::vector<DWORD>(words.begin() + 1, words.begin() + 15)));
    EXPECT_EQ(words[16], V::HeaderWord(8, false, false, 1));
    EXPECT_EQ(words[24], Bch8(std::vector<DWORD>(words.begin() + 16, words.begin() + 24)));
}

// Every template reads back from what it sends; the analog values of the
// response run on across the block boundaries.
TEST(VanComm, EveryTemplateEncodesAndReadsBack) {
    ProtocolLine line(V::kProtocolId);
    for (CKTExchange* e : line.exchanges) {
        for (int direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << e->GetName().c_str() << " " << direction);
            const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
            BitStreamLine bits;
            bits.Lsb(0, 16);
            bits.Transmitted(TransmittedBits(line, *e, direction, answering));
            bits.Lsb(0, 16);
            FrameState frame = bits.Received();
            CKTMessage m;
            const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, direction, answering);
            EXPECT_EQ(got.exchange, e);
            EXPECT_EQ(got.errorFlags, 0u);
            if (direction == 1 && std::string(e->GetName().c_str()) == "Analog Scan") {
                const std::vector<LinePoint> points = PointsOf(m);
                ASSERT_EQ(points.size(), 20u);
                for (size_t i = 0; i < points.size(); ++i) {
                    EXPECT_EQ(points[i].number, static_cast<int>(i));
                    EXPECT_EQ(points[i].value, 100);
                }
            }
        }
    }
}

// A bad check word or header parity marks the frame; the frame still reads.
TEST(VanComm, BlockChecksAndHeaderParity) {
    ProtocolLine line(V::kProtocolId);
    const std::vector<DWORD> first = {V::HeaderWord(4, true, false, 0), 33, 0, 0x12};
    const std::vector<DWORD> second = {V::HeaderWord(4, false, false, 1), 0x34, 0x56, 0x78};
    struct Case {
        const char* name;
        std::vector<std::vector<DWORD>> blocks;
        int flip;
        DWORD flags;
    };
    const Case cases[] = {
        {"good", {first, second}, -1, 0},
        {"second check", {first, second}, 1, CEF_CHECK_CODE},
        {"first check", {first, second}, 0, CEF_CHECK_CODE},
        {"header parity", {first, {second[0] ^ 0x8, 0x34, 0x56, 0x78}}, -1, CEF_PARITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WordLine hand;
        hand.Frame(V::kResponseAddress, c.blocks, c.flip);
        FrameState frame = hand.bits.Received();
        CKTMessage m;
        const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 1);
        EXPECT_EQ(got.exchange, line.Find("Digital Scan"));
        EXPECT_EQ(got.errorFlags & (CEF_CHECK_CODE | CEF_PARITY), c.flags);
        EXPECT_EQ(PointsOf(m),
                  (std::vector<LinePoint>{{ET_DIGITAL, PT_DI, 0, 0x1234}, {ET_DIGITAL, PT_DI, 16, 0x5678}}));
        const std::vector<DWORD> flags = RecordFlags(frame);
        ASSERT_EQ(flags.size(), 1u + 5u + 5u);
        EXPECT_TRUE(flags[5] & CEF_CHECK_CHARACTER);
        EXPECT_TRUE(flags[6] & V::kBlockHeader);
        EXPECT_TRUE(flags[10] & CEF_CHECK_CHARACTER);
    }
}

// The fill between frames is 0: two frames with fill between read one after
// the other. A header of all ones ends its frame as an error, and a frame
// whose blocks never stop saying more follow is cut after kMaxBlocks blocks.
TEST(VanComm, FillAllOnesHeaderAndEndlessBlocks) {
    ProtocolLine line(V::kProtocolId);
    const std::vector<DWORD> block = {V::HeaderWord(5, false, false, 0), 33, 0, 0x12, 0x34};
    WordLine two;
    two.Frame(V::kResponseAddress, {block});
    two.Frame(V::kResponseAddress, {block});
    FrameState frame = two.bits.Received();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        CKTMessage m;
        const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 1);
        EXPECT_EQ(got.exchange, line.Find("Digital Scan"));
        frame.CharRecords().SetByteLength(0);
    }

    WordLine ones;
    ones.Zeros(16);
    ones.Word(V::kResponseAddress);
    for (int i = 0; i < 8; ++i) ones.Word(0xFF);
    FrameState stuck = ones.bits.Received();
    CKTMessage m;
    const BitStreamFrame got = ReceiveBitStreamFrame(line, stuck, m, 1);
    EXPECT_NE(got.status, FS_COMPLETE);
    EXPECT_EQ(RecordFlags(stuck).size(), 2u);  // the address and the header of ones

    // Blocks that all say more follow.
    WordLine endless;
    endless.Zeros(16);
    endless.Word(V::kResponseAddress);
    for (int b = 0; b < V::kMaxBlocks + 20; ++b) {
        const std::vector<DWORD> words = {V::HeaderWord(2, true, false, b), 0x5A};
        for (DWORD w : words) endless.Word(w);
        endless.Word(Bch8(words));
    }
    FrameState endlessFrame = endless.bits.Received();
    CKTMessage e;
    ReceiveBitStreamFrame(line, endlessFrame, e, 1);
    const std::vector<DWORD> flags = RecordFlags(endlessFrame);
    EXPECT_EQ(flags.size(), 1u + 3u * V::kMaxBlocks);
    ASSERT_FALSE(flags.empty());
    EXPECT_TRUE(flags.back() & CEF_FRAMING);
}

// A frame the port gives up part way (the line went quiet) leaves nothing
// of its blocks to the next frame, which starts afresh after its fill.
TEST(VanComm, AFrameGivenUpLeavesNothingToTheNext) {
    ProtocolLine line(V::kProtocolId);
    const std::vector<DWORD> block = {V::HeaderWord(5, false, false, 0), 33, 0, 0x12, 0x34};
    WordLine cut;
    cut.Zeros(16);
    cut.Word(V::kResponseAddress);
    cut.Word(block[0]);
    cut.Word(block[1]);
    FrameState first = cut.bits.Received();
    CKTMessage m1;
    EXPECT_NE(ReceiveBitStreamFrame(line, first, m1, 1).status, FS_COMPLETE);

    WordLine whole;
    whole.Frame(V::kResponseAddress, {block});
    FrameState next = whole.bits.Received();
    CKTMessage m2;
    const BitStreamFrame got = ReceiveBitStreamFrame(line, next, m2, 1);
    EXPECT_EQ(got.exchange, line.Find("Digital Scan"));
    EXPECT_EQ(m2.GetErrorFlags(), 0u);
}

// The time record: the element value's bits 0 and 4-7, then milliseconds,
// seconds, minutes and hours in BCD; read back as the time of day today,
// the value the digit in bits 4-7 times 100. The simulated clock takes the
// "rtu_*" overrides; an impossible time is refused.
TEST(VanComm, BcdTimeRecord) {
    EXPECT_EQ(V::TimeRecord(13, 45, 30, 250, 0x3F),
              0x31ULL | (0x250ULL << 8) | (0x30ULL << 20) | (0x45ULL << 27) | (0x13ULL << 34));
    ProtocolLine line(V::kProtocolId);
    V& p = *line.As<V>();
    p.m_rtuClock = {-1, -1, -1, 23, 59, 58, 999};
    CKTExchange* sync = line.Find("Time Synchronization");
    ASSERT_NE(sync, nullptr);
    const std::vector<DWORD> words = SentWords(line, *sync, 0);
    // Address, header, function, then the five octets of the record, first
    // the highest.
    ASSERT_GE(words.size(), 9u);
    const ULONGLONG record = V::TimeRecord(23, 59, 58, 999, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(words[3 + i], (record >> (8 * (4 - i))) & 0xFF) << i;

    auto readBack = [&](ULONGLONG r) {
        WordLine hand;
        std::vector<DWORD> block = {V::HeaderWord(7, false, false, 0), 40};
        for (int i = 4; i >= 0; --i) block.push_back(static_cast<DWORD>((r >> (8 * i)) & 0xFF));
        hand.Frame(0x81, {block});
        FrameState frame = hand.bits.Received();
        CKTMessage m;
        const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 0);
        EXPECT_EQ(got.exchange, sync);
        for (UINT i = 0; i < m.GetValueCount(); ++i) {
            int kind = 0, format = 0;
            CQorTypeData value;
            PointKey key;
            if (m.GetValue(i, kind, value, key, format) && kind == ET_DATETIME) return value;
        }
        ADD_FAILURE() << "no time";
        return CQorTypeData();
    };
    SYSTEMTIME today{};
    GetLocalTime(&today);
    const CQorTypeData time = readBack(V::TimeRecord(13, 45, 30, 250, 0x30));
    ASSERT_TRUE(time.HasTimeStamp());
    CQorDateTime expected;
    ASSERT_TRUE(BuildLineDate({today.wYear, today.wMonth, today.wDay, 13, 45, 30, 250}, expected));
    EXPECT_EQ(time.GetTimeStamp(), expected);
    EXPECT_EQ(time.GetInt64(), 300);
    EXPECT_TRUE(IsRefusedLineTime(readBack(V::TimeRecord(24, 0, 0, 0, 0))));
}

// Data fields by function code: the raise/lower pieces of function 35, the
// status words of function 61 ("MEM" shares its bit with "ACF"), the
// response status of value 3.
TEST(VanComm, DataFieldTexts) {
    ProtocolLine line(V::kProtocolId);
    V& p = *line.As<V>();
    auto field = [&](const char* exchange, int direction, std::vector<DWORD> data, int index) {
        WordLine hand;
        std::vector<DWORD> block = {
            0,
            static_cast<DWORD>(line.Find(exchange)
                                   ->GetElementPtr(static_cast<
                                                   UINT>(line.Find(exchange)->DirectionRange(0, direction).first + 2))
                                   ->GetValueWord())};
        block.insert(block.end(), data.begin(), data.end());
        block[0] = V::HeaderWord(static_cast<int>(block.size()), false, false, 0);
        hand.Frame(direction == 1 ? V::kResponseAddress : 0x81, {block});
        FrameState frame = hand.bits.Received();
        CKTMessage m;
        const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, direction);
        EXPECT_EQ(got.exchange, line.Find(exchange));
        CString text;
        p.FormatField(text, m, index, 0, line.components);
        return std::string(text.c_str());
    };
    EXPECT_EQ(field("Raise/Lower", 0, {0x8F, 0x03}, 3), "pt 1 Lower 3 pt 2 Lower 0 pt 3 Raise 7 pt 4 Raise 0");
    EXPECT_EQ(field("RTU Status", 1, {0x05, 0x04, 9}, 3), "[ACK,PWR]");
    EXPECT_EQ(field("RTU Status", 1, {0x05, 0x04, 9}, 4), "Status Word 1 [ACF,MEM]");
    EXPECT_EQ(field("RTU Status", 1, {0x00, 0x00, 9}, 4), "Status Word 1 0");
    EXPECT_EQ(field("RTU Status", 1, {0x00, 0x00, 9}, 5), "Status Word 2 9");
}

// SOE records: the time of day in BCD, the point (the point parameter plus
// the events before it) and the event's low byte, whose bit 7 is the state.
TEST(VanComm, SoeRecords) {
    EXPECT_EQ(V::SoeRecord(13, 45, 30, 250, 12, 0x81),
              0x250ULL | (0x30ULL << 12) | (0x45ULL << 19) | (0x13ULL << 26) | (12ULL << 32) | (0x81ULL << 40));
    ProtocolLine line(V::kProtocolId);
    V& p = *line.As<V>();
    p.m_rtuClock = {-1, -1, -1, 7, 8, 9, 100};
    CKTExchange* soe = line.Find("SOE Log");
    ASSERT_NE(soe, nullptr);
    BitStreamLine bits;
    bits.Lsb(0, 16);
    bits.Transmitted(TransmittedBits(line, *soe, 1, soe->GetValues()));
    bits.Lsb(0, 16);
    FrameState frame = bits.Received();
    CKTMessage m;
    const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 1, soe->GetValues());
    EXPECT_EQ(got.exchange, soe);
    EXPECT_EQ(got.errorFlags, 0u);
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_SOE, PT_DI, 12, 1}, {ET_SOE, PT_DI, 13, 1}}));
    SYSTEMTIME today{};
    GetLocalTime(&today);
    CQorDateTime expected;
    ASSERT_TRUE(BuildLineDate({today.wYear, today.wMonth, today.wDay, 7, 8, 9, 100}, expected));
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (m.GetValue(i, kind, value, key, format) && kind == ET_SOE) {
            EXPECT_EQ(value.GetTimeStamp(), expected);
        }
    }

    // The response's status field under function code 48.
    WordLine hand;
    hand.Frame(V::kResponseAddress, {{V::HeaderWord(3, false, false, 0), 48, 5}});
    FrameState status = hand.bits.Received();
    CKTMessage s;
    ReceiveBitStreamFrame(line, status, s, 1);
    CString text;
    p.FormatField(text, s, 3, 0, line.components);
    EXPECT_EQ(text, "SOE Subsystem Status 5");
}

// Master against RTU through the emulated line adapter: the RTU's values
// arrive across the blocks of its responses.
TEST(VanCommAdapterRig, MasterAndRtuOnTheBitStreamPort) {
    struct Case {
        const char* exchange;
        size_t points;
        LONGLONG value;
    };
    const Case cases[] = {
        {"Analog Scan", 20, 100},
        {"Digital Scan", 2, 0xA5A5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        AdapterRig rig(V::kProtocolId);
        ASSERT_TRUE(rig.Ok());
        ASSERT_NE(rig.Poll(c.exchange, {{0, 1}}, 400), nullptr);
        ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
        std::vector<CKTMessage> good;
        for (int wait = 0; wait < 600 && good.size() < 2; ++wait) {  // up to 30 s on a busy machine
            good.clear();
            for (const CKTMessage& m : rig.Replies(c.exchange, 0, 0))
                if (m.GetErrorFlags() == 0) good.push_back(m);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        rig.Stop();
        ASSERT_GE(good.size(), 2u);
        const std::vector<LinePoint> points = PointsOf(good.back());
        ASSERT_EQ(points.size(), c.points);
        for (const LinePoint& point : points) EXPECT_EQ(point.value, c.value);
    }
}

// The block header shows its flags; a request's address word shows the
// address flags of its top two bits.
TEST(VanComm, HeaderAndAddressFlagTexts) {
    ProtocolLine line(V::kProtocolId);
    V& p = *line.As<V>();
    WordLine hand;
    const DWORD header = V::HeaderWord(2, false, true, 1) & ~0x1u;  // count 2, CDC, block 0
    hand.Frame(0x81, {{header, 32}});
    FrameState frame = hand.bits.Received();
    CKTMessage m;
    const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 0);
    ASSERT_EQ(got.exchange, line.Find("Analog Scan"));
    CString text;
    p.FormatField(text, m, 1, 0, line.components);
    EXPECT_TRUE(std::string(text.c_str()).ends_with(" [SEQ:0,LFI:0,BCP:0,CDC]")) << text.c_str();
    p.FormatField(text, m, 0, 0, line.components);
    EXPECT_TRUE(std::string(text.c_str()).ends_with(" [ALS]")) << text.c_str();
    // The function code field shows no flags.
    p.FormatField(text, m, 2, 0, line.components);
    EXPECT_EQ(std::string(text.c_str()).find('['), std::string::npos) << text.c_str();

    // A response's address word (FDh) is no request address.
    WordLine answer;
    answer.Frame(V::kResponseAddress, {{V::HeaderWord(5, false, false, 1), 61, 0, 0, 9}});
    FrameState back = answer.bits.Received();
    CKTMessage r;
    ASSERT_EQ(ReceiveBitStreamFrame(line, back, r, 1).exchange, line.Find("RTU Status"));
    p.FormatField(text, r, 0, 0, line.components);
    EXPECT_EQ(std::string(text.c_str()).find('['), std::string::npos) << text.c_str();
    p.FormatField(text, r, 1, 0, line.components);
    EXPECT_TRUE(std::string(text.c_str()).ends_with(" [SEQ:1,LFI:0,BCP:1]")) << text.c_str();
}

// The quality a value carries: digital points show the digital names,
// every other point the analog ones; no quality, no text.
TEST(VanComm, QualityAnnotations) {
    ProtocolLine line(V::kProtocolId);
    V& p = *line.As<V>();
    struct Case {
        int pointType;
        LONGLONG quality;  // -1: none
        const char* text;
    };
    const Case cases[] = {
        {PT_DI, 0x81, "TMR,S:1"}, {PT_DI, 0x26, "DLT,HLF,CS,S:0"}, {PT_AI, 0x3, "DLT,CHG"}, {PT_POINT, 0x2, "CHG"},
        {PT_AI, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CQorTypeData v;
        v.Assign(1, 16, TD_UNSIGNED);
        if (c.quality >= 0) v.SetAttribute2(c.quality);
        PointKey key;
        key.part[PointKey::PointType] = c.pointType;
        CString text = "stale";
        p.FormatValueAnnotation(text, v, key);
        EXPECT_EQ(text, c.text);
    }

    // A received time record carries its two lowest bits as the quality.
    CKTExchange* sync = line.Find("Time Synchronization");
    ASSERT_NE(sync, nullptr);
    WordLine hand;
    std::vector<DWORD> block = {V::HeaderWord(7, false, false, 0), 40};
    const ULONGLONG r = V::TimeRecord(13, 45, 30, 250, 0x31);
    for (int i = 4; i >= 0; --i) block.push_back(static_cast<DWORD>((r >> (8 * i)) & 0xFF));
    hand.Frame(0x81, {block});
    FrameState frame = hand.bits.Received();
    CKTMessage m;
    ASSERT_EQ(ReceiveBitStreamFrame(line, frame, m, 0).exchange, sync);
    bool seen = false;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!m.GetValue(i, kind, value, key, format) || kind != ET_DATETIME) continue;
        seen = true;
        ASSERT_TRUE(value.HasAttribute2());
        EXPECT_EQ(value.GetAttribute2(), 1);
        CString text;
        p.FormatValueAnnotation(text, value, key);
        EXPECT_EQ(text, "DLT");
        // The field: the time, "." and the value, then the quality.
        CString time;
        p.FormatTimestamp(time, value, 1);
        FieldFormatArgs f;
        f.message = &m;
        f.value = value;
        f.key = key;
        p.FormatDateTime(text, f);
        EXPECT_EQ(text, time + ".300 DLT");
    }
    EXPECT_TRUE(seen);
}

// Points numbered from exchange value 4 (sixteens for digital, eights for
// MCD points), counted by exchange value 6; requests count one.
TEST(VanComm, PointNumbersAndCounts) {
    ProtocolLine line(V::kProtocolId);
    V& p = *line.As<V>();
    CKTExchange e;
    e.SetValues({1, 0, 0, 0, 3, 0, 9});
    CKTExchange plain;
    plain.SetValues({1, 0, 0, 0});
    const ValueList none;
    const ComponentList components;
    struct Case {
        int type;
        int first;
        int count;  // -1: the default's answer
    };
    for (const Case& c : {Case{ET_ANALOG, 3, 9}, Case{ET_DIGITAL, 48, 9}, Case{ET_MCD, 24, 9}, Case{ET_PULSE, 3, 9},
                          Case{ET_XDIGITAL, 3, 9}, Case{ET_SOE, 3, 9}, Case{ET_DATA, 3, -1}}) {
        SCOPED_TRACE(c.type);
        CKTExchangeElement element;
        element.SetFlags(1);
        element.SetType(c.type);
        EXPECT_EQ(p.GetFirstPointNumber(7, 32, e, element, 4, 0, none), c.first);
        EXPECT_EQ(p.GetFirstPointNumber(7, 32, plain, element, 4, 0, none), 7);
        const int fallback = p.CProtocol::GetPointCount(32, e, element, 4, 0, none, components, none);
        EXPECT_EQ(p.GetPointCount(32, e, element, 4, 0, none, components, none), c.count < 0 ? fallback : c.count);
        EXPECT_EQ(p.GetPointCount(32, plain, element, 4, 0, none, components, none),
                  p.CProtocol::GetPointCount(32, plain, element, 4, 0, none, components, none));
        element.SetFlags(0);
        EXPECT_EQ(p.GetPointCount(32, e, element, 0, 0, none, components, none), 1);
    }
}

// Each point encoder sets its own first-block size: a digital response of
// 23 words after the address goes out as a first block of the header and
// 12 data words, then a block of the other 10; analog points fill 14.
TEST(VanComm, FirstBlockSizeByPointType) {
    ProtocolLine line(V::kProtocolId);
    CKTExchange* scan = line.Find("Digital Scan");
    ASSERT_NE(scan, nullptr);
    // FDh, header, function, data word, then 10 digital values of two words.
    scan->GetElementPtr(static_cast<UINT>(scan->GetElementCount() - 1))->SetCount(10);
    const std::vector<DWORD> words = SentWords(line, *scan, 1, scan->GetValues());
    ASSERT_EQ(words.size(), 1u + 13u + 1u + 11u + 1u);
    EXPECT_EQ(words[1], V::HeaderWord(13, true, false, 0));
    EXPECT_EQ(words[15], V::HeaderWord(11, false, false, 1));
    // And it reads back whole.
    BitStreamLine bits;
    bits.Lsb(0, 16);
    bits.Transmitted(TransmittedBits(line, *scan, 1, scan->GetValues()));
    bits.Lsb(0, 16);
    FrameState frame = bits.Received();
    CKTMessage m;
    const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 1, scan->GetValues());
    EXPECT_EQ(got.exchange, scan);
    EXPECT_EQ(got.errorFlags, 0u);
    EXPECT_EQ(PointsOf(m).size(), 10u);
}

// Digital exceptions: each is the 16 states of a group of points above the
// group's number, the Point parameter / 16 plus the exceptions before it;
// they read back as the digital points of their groups.
TEST(VanComm, DigitalExceptions) {
    ProtocolLine line(V::kProtocolId);
    CKTExchange* scan = line.Find("Digital Scan");
    ASSERT_NE(scan, nullptr);
    CKTExchangeElement* last = scan->GetElementPtr(static_cast<UINT>(scan->GetElementCount() - 1));
    last->SetType(ET_XDIGITAL);
    last->SetCount(3);
    scan->SetValueAt(2, 32);  // from group 2
    const std::vector<DWORD> words = SentWords(line, *scan, 1, scan->GetValues());
    // FDh, header, function, data word, three records of three words, check.
    ASSERT_EQ(words.size(), 1u + 3u + 9u + 1u);
    EXPECT_EQ(words[1], V::HeaderWord(12, false, false, 0));
    BitStreamLine bits;
    bits.Lsb(0, 16);
    bits.Transmitted(TransmittedBits(line, *scan, 1, scan->GetValues()));
    bits.Lsb(0, 16);
    FrameState frame = bits.Received();
    CKTMessage m;
    const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 1, scan->GetValues());
    EXPECT_EQ(got.exchange, scan);
    EXPECT_EQ(got.errorFlags, 0u);
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_DIGITAL, PT_DI, 32, 0xA5A5},
                                                   {ET_DIGITAL, PT_DI, 48, 0xA5A5},
                                                   {ET_DIGITAL, PT_DI, 64, 0xA5A5}}));
}
