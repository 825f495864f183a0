// CDC Type 1, Type 1 for 12-bit RTUs and Type 2 on raw line bits: blocks with
// their start and stop bits and check words, the first block's length by
// function code, padded continuation blocks, blocks without a length, the
// Type 2 data-pair count, SOE records, dates; every template written and read
// back.
#include <gtest/gtest.h>

#include "engine/protocol/line_time.h"
#include "protocols/cdc/protocol_cdc.h"
#include "tests/support/bit_stream_line.h"

using namespace kxtest;

namespace {

using C1 = CProtocolCDC1;
using C2 = CProtocolCDC2;

// A message as the line carries it: blocks of words, each block a 0 start
// bit, its words least significant bit first, a check word and a 1 stop bit
// (no check and stop bit for a block without a length).
struct LineMessage {
    BitStreamLine bits;
    void Block(C1& p, std::vector<INT> words, int from = 0, bool check = true, DWORD flip = 0) {
        bits.Lsb(0, 1);
        for (INT w : words) bits.Lsb(static_cast<DWORD>(w), 8);
        if (!check) return;
        bits.Lsb(p.BlockCheck(words, from, static_cast<int>(words.size()), 0) ^ flip, 8);
        bits.Lsb(1, 1);
    }
};

struct Cutting {
    C1::Cut cut;
    std::vector<ReceivedWord> words;
};

Cutting CutAll(C1& p, const BitStreamLine& bits, BOOL frameEnd = FALSE) {
    FrameState frame = bits.Received();
    Cutting c;
    c.cut = p.CutMessage(frame, 0, frameEnd);
    int index = 0;
    for (ReceivedWord w; p.CProtocol::ReadNextWord(frame.CharRecords(), index, w);) c.words.push_back(w);
    return c;
}

std::vector<DWORD> Words(const Cutting& c) {
    std::vector<DWORD> out;
    for (const ReceivedWord& w : c.words) out.push_back(w.word);
    return out;
}

// What a protocol transmits, read back as line bits into blocks the way the
// line carries them: every 0 start bit, word and stop bit in order.
std::vector<int> LineBitsOf(const CQorBitArray& octets) {
    std::vector<int> out;
    for (UINT at = 0; static_cast<LONG>(at) < octets.GetBitLength();) out.push_back(octets.ReadBitsMsbFirst(&at, 1));
    return out;
}

}  // namespace

TEST(Cdc, FirstBlockLengthByFunctionCode) {
    ProtocolLine one(C1::kProtocolId);
    ProtocolLine twelve(CProtocolCDC1x::kProtocolId);
    ProtocolLine two(C2::kProtocolId);
    ASSERT_TRUE(one.loaded && twelve.loaded && two.loaded);
    const int counts[16] = {2, 2, 4, 4, 2, 3, 3, 4, 2, 2, 2, 3, 3, 3, 0, 0};
    for (DWORD code = 0; code < 16; ++code) {
        EXPECT_EQ(one.As<C1>()->BlockWordCount(0x50 | code), counts[code]) << code;
        EXPECT_EQ(twelve.As<C1>()->BlockWordCount(code), counts[code] ? counts[code] + 1 : 0) << code;
        EXPECT_EQ(two.As<C1>()->BlockWordCount(code), 5);
    }
}

// Function code 0 is one block of two words; a 5-word data block gets a 0
// sixth word; a last block followed by the idle line ends the message with
// no idle words taken in; a bad check word and a missing stop bit are marked.
TEST(Cdc, BlocksOnTheLine) {
    ProtocolLine line(C1::kProtocolId);
    C1& p = *line.As<C1>();
    {
        CKTExchange& poll = *line.Find("Status Poll");
        const std::vector<int> bits = LineBitsOf(TransmittedBits(line, poll, 0));
        // Start bit, the code word 10h (RTU 1, function 0), its check, the stop bit.
        std::vector<int> want{0};
        const DWORD check = p.BlockCheck({0x10}, 0, 1, 0);
        for (int b = 0; b < 8; ++b) want.push_back((0x10 >> b) & 1);
        for (int b = 0; b < 8; ++b) want.push_back(static_cast<int>((check >> b) & 1));
        want.push_back(1);
        ASSERT_GE(bits.size(), 18u);
        EXPECT_EQ(std::vector<int>(bits.begin(), bits.begin() + 18), want);
        // The response: its first block, then five data words and a 0 word.
        const std::vector<int> reply = LineBitsOf(TransmittedBits(line, poll, 1, poll.GetValues()));
        ASSERT_GE(reply.size(), 18u + 1 + 7 * 8 + 1);
        EXPECT_EQ(reply[18], 0);  // the next block's start bit
        DWORD sixth = 0;
        for (int b = 0; b < 8; ++b) sixth |= static_cast<DWORD>(reply[19 + 5 * 8 + static_cast<size_t>(b)]) << b;
        EXPECT_EQ(sixth, 0u);
        EXPECT_EQ(reply[19 + 7 * 8], 1);  // the stop bit after the check word
    }
    {
        SCOPED_TRACE("a last block followed by idle");
        LineMessage m;
        m.bits.Ones(5);
        m.Block(p, {0x10});
        m.Block(p, {0xFF, 0x12, 0x34, 0xFF});
        m.bits.Ones(60);
        const Cutting c = CutAll(p, m.bits);
        EXPECT_TRUE(c.cut.complete);
        ASSERT_EQ(c.words.size(), 7u);
        EXPECT_EQ(Words(c), (std::vector<DWORD>{0x10, c.words[1].word, 0xFF, 0x12, 0x34, 0xFF, c.words[6].word}));
        EXPECT_EQ(c.words[1].errorFlags, CEF_CHECK_CHARACTER);
        EXPECT_EQ(c.words[6].errorFlags, CEF_CHECK_CHARACTER);
    }
    {
        SCOPED_TRACE("a bad check word and a missing stop bit");
        LineMessage m;
        m.Block(p, {0x12, 3, 4}, 0, true, 0x01);
        m.bits.Ones(20);
        Cutting c = CutAll(p, m.bits);
        ASSERT_EQ(c.words.size(), 4u);
        EXPECT_EQ(c.words[3].errorFlags, CEF_CHECK_CHARACTER | CEF_CHECK_CODE);
        LineMessage s;
        s.bits.Lsb(0, 1);
        s.bits.Lsb(0x10, 8);
        s.bits.Lsb(p.BlockCheck({0x10}, 0, 1, 0), 8);
        s.bits.Lsb(0, 1);  // no stop bit
        s.bits.Ones(20);
        c = CutAll(p, s.bits);
        ASSERT_EQ(c.words.size(), 2u);
        EXPECT_EQ(c.words[1].errorFlags & CEF_FRAMING, CEF_FRAMING);
    }
    {
        SCOPED_TRACE("bits that run out");
        LineMessage m;
        m.Block(p, {0x12, 3, 4});
        BitStreamLine cut;
        cut.Lsb(0, 1);
        cut.Lsb(0x12, 5);  // the first word not all there
        FrameState part = cut.Received();
        const C1::Cut first = p.CutMessage(part, 0, FALSE);
        EXPECT_TRUE(first.started);
        EXPECT_FALSE(first.complete);
        // The rest comes: the message is cut again from its start bit.
        m.bits.Ones(20);
        FrameState whole = m.bits.Received();
        for (int i = 0; i < 2; ++i) whole.FramingState()[i] = part.FramingState()[i];
        const C1::Cut second = p.CutMessage(whole, 0, FALSE);
        EXPECT_TRUE(second.complete);
        std::vector<DWORD> words;
        int index = 0;
        for (ReceivedWord w; p.CProtocol::ReadNextWord(whole.CharRecords(), index, w);) words.push_back(w.word);
        ASSERT_EQ(words.size(), 4u);
        EXPECT_EQ(std::vector<DWORD>(words.begin(), words.begin() + 3), (std::vector<DWORD>{0x12, 3, 4}));
    }
}

// A block without a length (function codes 14 and 15) ends where the line
// idles, or at its cap: it never takes the idle line or the next message in.
TEST(Cdc, BlockWithoutLengthStopsAtTheIdleLine) {
    ProtocolLine line(C1::kProtocolId);
    C1& p = *line.As<C1>();
    LineMessage m;
    m.Block(p, {0x1E, 0x01, 0x02, 0x03}, 0, false);
    m.bits.Ones(40);
    m.Block(p, {0x10});
    m.bits.Ones(40);
    Cutting c = CutAll(p, m.bits);
    EXPECT_TRUE(c.cut.complete);
    EXPECT_EQ(Words(c), (std::vector<DWORD>{0x1E, 1, 2, 3}));
    for (const ReceivedWord& w : c.words) EXPECT_EQ(w.errorFlags, 0u);

    LineMessage endless;
    std::vector<INT> words(200, 0x55);
    words[0] = 0x1F;
    endless.Block(p, words, 0, false);
    c = CutAll(p, endless.bits);
    EXPECT_TRUE(c.cut.complete);
    EXPECT_EQ(c.words.size(), static_cast<size_t>(C1::kOpenBlockWords));

    // The transmit side writes no check word and no stop bit for it.
    std::vector<int> bits;
    {
        CKTExchange* e = line.Find("Status Poll");
        CKTExchangeElement& code = e->GetElements()[0];
        code.m_value = CQorTypeData(static_cast<LONGLONG>(0xE), 32, TD_SIGNED);
        e->SetChanged(TRUE);
        bits = LineBitsOf(TransmittedBits(line, *e, 0));
    }
    ASSERT_GE(bits.size(), 9u);
    EXPECT_EQ(bits[0], 0);
    for (size_t i = 9; i < bits.size(); ++i) EXPECT_EQ(bits[i], 0) << i;  // only the octet's padding follows
}

// Type 2: the fourth word counts the data-word pairs; 7 pairs are one block
// of 14 data words and its check word. A fourth word of 0 announces none.
TEST(Cdc, Type2CountsDataPairs) {
    ProtocolLine line(C2::kProtocolId);
    C2& p = *line.As<C2>();
    LineMessage m;
    m.Block(p, {1, 3, 0, 7});
    std::vector<INT> data;
    for (int i = 0; i < 14; ++i) data.push_back(0xF0 + i);
    m.Block(p, data);
    m.bits.Ones(40);
    Cutting c = CutAll(p, m.bits);
    EXPECT_TRUE(c.cut.complete);
    ASSERT_EQ(c.words.size(), 5u + 15u);
    EXPECT_EQ(c.words[19].errorFlags, CEF_CHECK_CHARACTER);

    // The transmitter announces whole pairs: three data words are two pairs,
    // sent as four words.
    CKTExchange& poll = *line.Find("Status Poll");
    const std::vector<int> bits = LineBitsOf(TransmittedBits(line, poll, 1, poll.GetValues()));
    BitStreamLine back;
    for (int b : bits) back.Lsb(static_cast<DWORD>(b), 1);
    back.Ones(40);
    c = CutAll(p, back);
    ASSERT_GE(c.words.size(), 5u);
    EXPECT_EQ(c.words[3].word, 2u);
    ASSERT_EQ(c.words.size(), 5u + 5u);
    EXPECT_EQ(c.words[8].word, 0u);
    for (const ReceivedWord& w : c.words) EXPECT_EQ(w.errorFlags & CEF_CHECK_CODE, 0u);
}

// SOE records: the long form carries hour and minute, a short record takes
// them from the long one before it; point 50 is group 1, point 2. Days of
// the year count February as 29 days in years divisible by 4; a day or a
// time field out of range gives no date.
TEST(Cdc, SoeRecordsAndDates) {
    const ULONGLONG record = C2::SoeRecord(50, 1, 13, 45, 27, 123);
    EXPECT_EQ((record >> 19) & 0x1F, 1u);
    EXPECT_EQ((record >> 24) & 0x3F, 2u);
    EXPECT_EQ((record >> 30) & 1, 1u);
    EXPECT_EQ(record >> 47, 1u);
    EXPECT_EQ(C2::DayOfYear(2024, 3, 1), 61);
    EXPECT_EQ(C2::DayOfYear(2023, 3, 1), 60);
    int month = 0, day = 0;
    C2::MonthAndDay(2024, 366, month, day);
    EXPECT_EQ(month, 12);
    EXPECT_EQ(day, 31);
    C2::MonthAndDay(2023, 366, month, day);
    EXPECT_EQ(month, 13);

    ProtocolLine line(C2::kProtocolId);
    C2& p = *line.As<C2>();
    LineMessage m;
    m.Block(p, {1, 4, 0, 7});
    std::vector<INT> data;
    const ULONGLONG second = C2::SoeRecord(3, 0, 0, 0, 5, 9) & 0xFFFFFFFF;
    for (int i = 5; i >= 0; --i) data.push_back(static_cast<INT>((record >> (8 * i)) & 0xFF));
    for (int i = 3; i >= 0; --i) data.push_back(static_cast<INT>((second >> (8 * i)) & 0xFF));
    for (int i = 3; i >= 0; --i) data.push_back(static_cast<INT>((second >> (8 * i)) & 0xFF));
    m.Block(p, data);
    m.bits.Ones(40);
    FrameState frame = m.bits.Received();
    CKTMessage message;
    const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1);
    ASSERT_EQ(d.status, FS_COMPLETE);
    EXPECT_EQ(d.exchange, line.Find("SOE Scan"));
    std::vector<CQorDateTime> stamps;
    std::vector<PointKey> keys;
    for (UINT i = 0; i < message.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (message.GetValue(i, kind, value, key, format) && kind == ET_SOE) {
            ASSERT_TRUE(value.HasTimeStamp());
            stamps.push_back(value.GetTimeStamp());
            keys.push_back(key);
        }
    }
    ASSERT_EQ(stamps.size(), 3u);
    EXPECT_EQ(keys[0].part[PointKey::GroupNumber], 1);
    EXPECT_EQ(keys[0].part[PointKey::PointNumber], 2);
    // Date and time from the line: a day past the year's end, or an hour of
    // 25, gives no date; a good one gives its month and day.
    struct DateCase {
        int day, hour;
        bool valid;
    };
    for (const DateCase& dc : {DateCase{61, 13, true}, DateCase{367, 13, false}, DateCase{61, 25, false}}) {
        SCOPED_TRACE(dc.day);
        LineMessage sync;
        sync.Block(p, {1, 6, 0, 3});
        const ULONGLONG v = C2::DateTimeValue(dc.day, dc.hour, 7, 8, 9);
        std::vector<INT> six;
        for (int i = 5; i >= 0; --i) six.push_back(static_cast<INT>((v >> (8 * i)) & 0xFF));
        sync.Block(p, six);
        sync.bits.Ones(40);
        FrameState f = sync.bits.Received();
        CKTMessage m;
        const BitStreamFrame got = ReceiveBitStreamFrame(line, f, m, 0);
        ASSERT_EQ(got.exchange, line.Find("Time Sync"));
        bool found = false;
        for (UINT i = 0; i < m.GetValueCount(); ++i) {
            int kind = 0, format = 0;
            CQorTypeData value;
            PointKey key;
            if (!m.GetValue(i, kind, value, key, format) || kind != ET_DATETIME) continue;
            found = true;
            EXPECT_EQ(value.HasTimeStamp(), dc.valid);
            EXPECT_EQ(IsRefusedLineTime(value), !dc.valid);
        }
        EXPECT_TRUE(found);
    }
    SYSTEMTIME t{};
    stamps[1].GetAsSystemTimeMs(t);
    EXPECT_EQ(t.wHour, 13);
    EXPECT_EQ(t.wMinute, 45);
    EXPECT_EQ(t.wSecond, 5);
    EXPECT_EQ(t.wMilliseconds, 9);
}

// Every template's request and response written as line bits and read back
// into the same exchange with every check word good.
TEST(Cdc, EveryTemplateWritesAndReadsBack) {
    for (int id : {C1::kProtocolId, CProtocolCDC1x::kProtocolId, C2::kProtocolId, CProtocolCDC2Synch::kProtocolId}) {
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
                // A time delay goes as a count of milliseconds and reads
                // in seconds.
                for (UINT i = 0; i < message.GetValueCount(); ++i) {
                    int kind = 0, format = 0;
                    CQorTypeData value;
                    PointKey key;
                    if (message.GetValue(i, kind, value, key, format) && kind == ET_TIMEDELAY) {
                        EXPECT_DOUBLE_EQ(value.GetDouble(), 2.5);
                    }
                }
            }
        }
    }
}

// Type 2 Sync: byte-synchronous words without start or stop bits, found at
// two SYN characters wherever they fall in the bits; the message ends with
// the block that leaves no data pending, whatever the line does after it.
TEST(Cdc, Type2SyncFindsTwoSynCharacters) {
    ProtocolLine line(CProtocolCDC2Synch::kProtocolId);
    ASSERT_TRUE(line.loaded);
    C2& p = *line.As<C2>();
    auto block = [&](BitStreamLine& bits, std::vector<INT> words, int from) {
        for (INT w : words) bits.Lsb(static_cast<DWORD>(w), 8);
        bits.Lsb(p.BlockCheck(words, from, static_cast<int>(words.size()), 0), 8);
    };
    BitStreamLine bits;
    bits.Lsb(0x2D, 7);  // bits that are no SYN pair
    bits.Lsb(0x16, 8);  // one SYN alone
    bits.Lsb(0x55, 8);
    block(bits, {0x16, 0x16, 1, 3, 0, 1}, 2);
    block(bits, {0x0A, 0x0B}, 0);
    bits.Lsb(0, 16);  // no idle line: the count ends the message
    Cutting c = CutAll(p, bits);
    EXPECT_TRUE(c.cut.complete);
    EXPECT_EQ(Words(c), (std::vector<DWORD>{0x16, 0x16, 1, 3, 0, 1, c.words[6].word, 0x0A, 0x0B, c.words[9].word}));
    for (size_t i : {6u, 9u}) EXPECT_EQ(c.words[i].errorFlags, CEF_CHECK_CHARACTER) << i;

    // Seven bits that with the pair's first bit read as a SYN: the lone SYN
    // is no frame, and the hunt goes on from its next bit, so that the pair
    // it overlaps is still found.
    BitStreamLine overlap;
    overlap.Lsb(0x16, 7);
    block(overlap, {0x16, 0x16, 1, 3, 0, 0}, 2);
    overlap.Lsb(0, 16);
    c = CutAll(p, overlap);
    EXPECT_TRUE(c.cut.complete);
    EXPECT_EQ(Words(c), (std::vector<DWORD>{0x16, 0x16, 1, 3, 0, 0, c.words[6].word}));
    EXPECT_EQ(c.words[6].errorFlags, CEF_CHECK_CHARACTER);
}
