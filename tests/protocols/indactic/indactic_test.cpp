// Indactic 33/41 on raw line bits: extended-Hamming words held against the
// parity equations of the code, requests hunted by their synchronisation
// patterns, responses with their 7-bit first character, raw blocks of 8- and
// 12-bit items with a block check computed apart in the test, BCD dates and
// SOE records; every template written as line bits and read back.
#include <gtest/gtest.h>

#include <bit>

#include "engine/protocol/line_time.h"
#include "protocols/indactic/protocol_indactic.h"
#include "tests/support/bit_stream_line.h"

using namespace kxtest;

namespace {

using I = CProtocolIndactic;

// The low n bits of v, most significant first.
void Msb(BitStreamLine& line, DWORD v, int n) {
    for (int i = n - 1; i >= 0; --i) line.Lsb((v >> i) & 1, 1);
}

void Word(BitStreamLine& line, DWORD data, WORD flip = 0) { Msb(line, I::CodeWord(data) ^ flip, 16); }

int Parity(DWORD v) { return std::popcount(v) & 1; }

// The block check, computed from a list of bits: four at a time, each
// nibble's bits folded into the register as the line order gives them.
BYTE BlockCheckOfBits(const std::vector<int>& bits) {
    unsigned r = 0, p = 0;
    for (size_t at = 0; at + 4 <= bits.size(); at += 4) {
        unsigned c = 0;
        for (size_t k = 0; k < 4; ++k) c = (c << 1) | static_cast<unsigned>(bits[at + k]);
        const unsigned q = static_cast<unsigned>(bits[at] ^ bits[at + 1] ^ bits[at + 2] ^ bits[at + 3]);
        p ^= q;
        const unsigned mixed = ((((r & 0xFE) ^ c) << 3) ^ c) << 1;
        r = (mixed ^ ((r >> 3) & 0xFE) ^ (r & 0xF0) ^ ((r & 1) ^ q)) & 0xFF;
    }
    for (int i = 0; i < 8; ++i) p ^= (r >> i) & 1;
    return static_cast<BYTE>((r & 0xFE) | p);
}

void PushBits(std::vector<int>& bits, unsigned v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(static_cast<int>((v >> i) & 1));
}

// Cuts and decodes a frame as the port does; a response is read as the
// answer to `pending`, as the port pairs it with the request it saw.
BitStreamFrame Receive(ProtocolLine& line, FrameState& frame, CKTMessage& message, int direction,
                       CKTExchange* pending = nullptr) {
    BitStreamFrame d;
    line.p().SetMatchAnyStation(true);
    for (CKTExchange* e : line.exchanges) e->SetChanged(TRUE);
    BOOL frameEnd = FALSE;
    d.exchange = pending;
    int elementIndex = pending ? pending->DirectionRange(0, 1).first : 0;
    d.status = line.p().CheckBitStreamFrame(frame, frameEnd, &line.exchanges, line.components, direction, d.exchange,
                                            elementIndex, d.length);
    if (d.status != FS_COMPLETE) return d;
    d.status = line.p().DecodeBitStreamFrame(frame, frameEnd, d.exchange, elementIndex, line.components, direction,
                                             message, d.errorFlags, d.length);
    message.SetChannel(direction);
    return d;
}

int RecordCount(const FrameState& frame) { return frame.CharRecords().GetBitLength() / kCharRecordBits; }

CString Raw(CProtocol& p, const CKTMessage& m, int span) {
    CString text;
    p.FormatRawCharacter(text, m, span);
    return text;
}

}  // namespace

// The eleven data bits sit where the word's layout puts them, and the check
// bits satisfy the code's parity equations; any single flipped bit is caught.
TEST(Indactic, WordsCarryTheirHammingCode) {
    for (DWORD data : {0x000u, 0x7FFu, 0x4A5u, 0x612u, 0x1C3u, 0x2F0u}) {
        SCOPED_TRACE(testing::Message() << std::hex << data);
        const WORD w = I::CodeWord(data);
        EXPECT_EQ((w >> 13) & 7u, (data >> 8) & 7);
        EXPECT_EQ((w >> 9) & 0xFu, (data >> 4) & 0xF);
        EXPECT_EQ((w >> 5) & 7u, (data >> 1) & 7);
        EXPECT_EQ((w >> 3) & 1u, data & 1);
        EXPECT_EQ(Parity(w & (0xFE00 | 0x100)), 1);
        EXPECT_EQ(Parity(w & (0xF0E0 | 0x10)), 0);
        EXPECT_EQ(Parity(w & (0xCCC8 | 0x4)), 0);
        EXPECT_EQ(Parity(w & (0xAAA8 | 0x2)), 0);
        EXPECT_EQ(Parity(w), 0);
        EXPECT_EQ(I::DataOf(w), data);
        EXPECT_TRUE(I::IsValidWord(w));
        for (int bit = 0; bit < 16; ++bit) EXPECT_FALSE(I::IsValidWord(static_cast<WORD>(w ^ (1u << bit)))) << bit;
    }
    // The synchronisation pattern is no word.
    EXPECT_FALSE(I::IsValidWord(I::kSync));
}

// A request is hunted by its synchronisation patterns: noise and three
// patterns in front, words from the one after the last pattern; the word
// without the more bit ends it. A damaged word is marked and shown so.
TEST(Indactic, RequestsFollowTheirSyncPatterns) {
    ProtocolLine line(I::kProtocolId);
    ASSERT_TRUE(line.loaded);
    struct Case {
        int noise;
        WORD flip;
        DWORD errors;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{5, 0, 0}, Case{13, 0, 0}, Case{7, 0x10, I::kHammingError}}) {
        SCOPED_TRACE(testing::Message() << c.noise << " " << c.flip);
        BitStreamLine bits;
        for (int i = 0; i < c.noise; ++i) bits.Lsb(i % 3 == 0, 1);
        for (int k = 0; k < 3; ++k) Msb(bits, I::kSync, 16);
        Word(bits, 0x612 | I::kMoreBit);  // Digital Scan
        Word(bits, 0x007, c.flip);        // RTU 7, the last word
        Msb(bits, I::kSync, 16);
        FrameState frame = bits.Received();
        CKTMessage message;
        const BitStreamFrame d = Receive(line, frame, message, 0);
        EXPECT_EQ(RecordCount(frame), 2);
        ASSERT_EQ(d.exchange, line.Find("Digital Scan"));
        EXPECT_EQ(ParamAt(message, 0), 7);
        EXPECT_EQ(d.errorFlags & I::kHammingError, c.errors);
        const CString raw = Raw(line.p(), message, 1);
        EXPECT_NE(raw.Find("[B-07]"), -1) << raw.c_str();
        EXPECT_EQ(raw.Find("Parity") == 0, c.errors != 0) << raw.c_str();
        EXPECT_NE(Raw(line.p(), message, 0).Find("[C-12]"), -1);
    }
    // One word without the more bit is a whole frame; nothing before the
    // patterns is read as a word.
    BitStreamLine one;
    one.Ones(9);
    for (int k = 0; k < 3; ++k) Msb(one, I::kSync, 16);
    Word(one, 0x6F2);
    Word(one, 0x201);
    FrameState frame = one.Received();
    CKTMessage message;
    Receive(line, frame, message, 0);
    EXPECT_EQ(RecordCount(frame), 1);
}

// The line a request goes out on: at least three patterns before it and one
// after, more when more fill is asked for; the hunt reads it back.
TEST(Indactic, RequestFillIsSyncPatterns) {
    ProtocolLine line(I::kProtocolId);
    CKTExchange& e = *line.Find("Analog Scan");
    for (auto [before, after, patternsBefore, patternsAfter] :
         {std::tuple{0, 0, 3, 1}, std::tuple{64, 20, 4, 2}, std::tuple{8, 8, 3, 1}}) {
        CQorBitArray bits = TransmittedBits(line, e, 0);
        ASSERT_EQ(bits.GetBitLength(), 32);
        line.p().WriteFillBits(bits, 0, before, after);
        ASSERT_EQ(bits.GetBitLength(), 16 * (patternsBefore + 2 + patternsAfter));
        UINT at = 0;
        for (int k = 0; k < patternsBefore; ++k) EXPECT_EQ(bits.ReadBitsMsbFirst(&at, 16), I::kSync);
        EXPECT_EQ(I::DataOf(static_cast<WORD>(bits.ReadBitsMsbFirst(&at, 16))), 0x622u | I::kMoreBit);
        EXPECT_EQ(I::DataOf(static_cast<WORD>(bits.ReadBitsMsbFirst(&at, 16))), 0x001u);
        for (int k = 0; k < patternsAfter; ++k) EXPECT_EQ(bits.ReadBitsMsbFirst(&at, 16), I::kSync);
        BitStreamLine wire;
        wire.Transmitted(bits);
        FrameState frame = wire.Received();
        CKTMessage message;
        EXPECT_EQ(Receive(line, frame, message, 0).exchange, &e);
    }
    // A response keeps the idle fill.
    CQorBitArray response = TransmittedBits(line, e, 1, e.GetValues());
    const LONG length = response.GetBitLength();
    line.p().WriteFillBits(response, 1, 8, 8);
    UINT at = 0;
    EXPECT_EQ(response.ReadBitsMsbFirst(&at, 8), 0xFF);
    EXPECT_EQ(response.GetBitLength() % 8, 0);
    EXPECT_GE(response.GetBitLength(), length + 16);
}

// A 12-bit analog value travels as a 16-bit field: bits 0-7 in the high
// octet, bits 8-11 in the upper half of the low octet; signed values come
// back signed.
TEST(Indactic, AnalogFieldsAndResponses) {
    EXPECT_EQ(I::AnalogField(0x0ABC), 0xBCA0u);
    EXPECT_EQ(I::AnalogOfField(0xBCA0), 0xABCu);
    ProtocolLine line(I::kProtocolId);
    BitStreamLine bits;
    bits.Ones(6);
    Msb(bits, 0x05, 8);  // start bit and RTU 5
    const DWORD fields[] = {I::AnalogField(0x7FF), I::AnalogField(0x800), I::AnalogField(0xFFF), I::AnalogField(3)};
    for (int i = 0; i < 4; ++i) {
        Word(bits, 0x400 | I::kMoreBit | (fields[i] >> 8));
        Word(bits, 0x400 | (i < 3 ? I::kMoreBit : 0) | (fields[i] & 0xFF));
    }
    bits.Ones(20);
    FrameState frame = bits.Received();
    CKTMessage message;
    const BitStreamFrame d = Receive(line, frame, message, 1, line.Find("Analog Scan"));
    EXPECT_EQ(d.status, FS_COMPLETE);
    EXPECT_EQ(d.errorFlags, 0u);
    EXPECT_EQ(ParamAt(message, 0), 5);
    EXPECT_EQ(PointsOf(message), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 0, 2047},
                                                         {ET_ANALOG, PT_AI, 1, -2048},
                                                         {ET_ANALOG, PT_AI, 2, -1},
                                                         {ET_ANALOG, PT_AI, 3, 3}}));
    EXPECT_EQ(Raw(line.p(), message, 0), "05");
    EXPECT_NE(Raw(line.p(), message, 1).Find("[D-FF]"), -1);
}

// The block check: the same as a computation over the list of bits, for
// runs of 8- and 12-bit items with their flag byte.
TEST(Indactic, BlockCheckMatchesBitwiseComputation) {
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFF; };
    for (int itemBits : {8, 12}) {
        for (int count = 1; count <= 8; ++count) {
            I::BlockBits block;
            std::vector<int> bits;
            for (int k = 0; k < count; ++k) {
                const unsigned item = next() & ((1u << itemBits) - 1);
                block.Append(item, itemBits);
                PushBits(bits, item, itemBits);
            }
            const unsigned flags = next() & 0xFF;
            block.Append(flags, 8);
            PushBits(bits, flags, 8);
            EXPECT_EQ(block.Count(), static_cast<int>(bits.size()));
            EXPECT_EQ(block.Check(), BlockCheckOfBits(bits)) << itemBits << " " << count;
        }
    }
    // An empty run checks to 0, and one nibble changes the check.
    EXPECT_EQ(I::BlockBits().Check(), 0);
    I::BlockBits a, b;
    a.Append(0x12, 8);
    b.Append(0x13, 8);
    EXPECT_NE(a.Check(), b.Check());
}

// A C word with function 4 and count 9 announces ten 8-bit items: a group
// of eight with its flag and check bytes, then one of two. Validity comes
// from the flag bits; a damaged check byte marks its record and the frame.
TEST(Indactic, RawBlockOfTenItems) {
    ProtocolLine line(I::kProtocolId);
    for (bool damage : {false, true}) {
        SCOPED_TRACE(damage);
        BitStreamLine bits;
        bits.Ones(6);
        Msb(bits, 0x01, 8);
        Word(bits, 0x694);  // C: count 9, function 4
        std::vector<unsigned> items;
        for (unsigned k = 0; k < 10; ++k) items.push_back(0x10 + 7 * k);
        const unsigned flagBytes[] = {0xA5, 0x02};
        for (int g = 0; g < 2; ++g) {
            std::vector<int> run;
            const int first = 8 * g, n = g == 0 ? 8 : 2;
            for (int k = first; k < first + n; ++k) {
                Msb(bits, items[static_cast<size_t>(k)], 8);
                PushBits(run, items[static_cast<size_t>(k)], 8);
            }
            Msb(bits, flagBytes[g], 8);
            PushBits(run, flagBytes[g], 8);
            const unsigned check = ~static_cast<unsigned>(BlockCheckOfBits(run)) & 0xFF;
            Msb(bits, damage && g == 1 ? check ^ 0x10 : check, 8);
        }
        bits.Ones(20);
        FrameState frame = bits.Received();
        CKTMessage message;
        // "Analog Block" announcing ten 8-bit items.
        CKTExchange block = *line.Find("Analog Block");
        CKTExchangeElement announce = block.GetElement(3);
        announce.SetValue(CQorTypeData(static_cast<LONGLONG>(0x694), 32, TD_UNSIGNED));
        block.SetElement(3, announce);
        CKTExchangeElement values = block.GetElement(4);
        values.SetCount(10);
        block.SetElement(4, values);
        block.SetChanged(TRUE);
        const BitStreamFrame d = Receive(line, frame, message, 1, &block);
        EXPECT_EQ(d.status, damage ? FS_ERROR : FS_COMPLETE);
        EXPECT_EQ((d.errorFlags & CEF_CHECK_CODE) != 0, damage);
        EXPECT_EQ(RecordCount(frame), 2 + 10 + 4);
        const std::vector<LinePoint> points = PointsOf(message);
        ASSERT_EQ(points.size(), 10u);
        for (size_t k = 0; k < points.size(); ++k) EXPECT_EQ(points[k].value, static_cast<LONGLONG>(items[k]));
        // Validity: the flag bits of the first group, shown by name.
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        std::vector<CString> validity;
        for (UINT i = 0; i < message.GetValueCount(); ++i) {
            if (!message.GetValue(i, kind, value, key, format) || kind != ET_ANALOG) continue;
            CString text;
            line.p().FormatValueAnnotation(text, value, key);
            validity.push_back(text);
        }
        const std::vector<CString> expected = {"Valid", "Invalid", "Valid", "Invalid", "Invalid",
                                               "Valid", "Invalid", "Valid", "Invalid", "Valid"};
        EXPECT_EQ(validity, expected);
        // The raw texts: items, the flag byte, the check byte (named when bad).
        EXPECT_EQ(Raw(line.p(), message, 2), "10");
        const CString lastCheck = Raw(line.p(), message, static_cast<int>(message.GetSpanCount()) - 1);
        EXPECT_EQ(lastCheck.Find("CRC(") == 0, damage) << lastCheck.c_str();
    }
}

// A block cut short asks for the bits it still needs before the frame is
// whole; the line going quiet ends it as incomplete.
TEST(Indactic, RawBlockWaitsForItsBits) {
    ProtocolLine line(I::kProtocolId);
    BitStreamLine bits;
    bits.Ones(6);
    Msb(bits, 0x01, 8);
    Word(bits, 0x675);  // 8 items of 12 bits
    Msb(bits, 0xABC, 12);
    FrameState frame = bits.Received();
    CKTMessage message;
    const BitStreamFrame d = Receive(line, frame, message, 1, line.Find("Analog Block"));
    EXPECT_EQ(d.status, FS_MORE_DATA);
    EXPECT_GE(d.length * 8, 6 + 8 + 16 + 8 * 12 + 16);
    BOOL quiet = TRUE;
    CKTExchange* exchange = line.Find("Analog Block");
    int element = exchange->DirectionRange(0, 1).first, length = 0;
    int direction = 1;
    EXPECT_EQ(line.p().CheckBitStreamFrame(frame, quiet, &line.exchanges, line.components, direction, exchange, element,
                                           length),
              FS_COMPLETE);
    DWORD errors = 0;
    EXPECT_EQ(line.p().DecodeBitStreamFrame(frame, TRUE, exchange, element, line.components, 1, message, errors,
                                            length),
              FS_ERROR);
}

// Every template's request and response written as line bits and read back
// into the same exchange; the 12-bit block of "Analog Block" among them.
TEST(Indactic, EveryTemplateWritesAndReadsBack) {
    for (int id : {protocol_id::kIndacticBase, protocol_id::kIndacticExtended}) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded) << id;
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << id << " " << e->GetName().c_str() << " " << direction);
                const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
                CQorBitArray lineBits = TransmittedBits(line, *e, direction, answering);
                ASSERT_GT(lineBits.GetBitLength(), 0);
                line.p().WriteFillBits(lineBits, direction, 16, 16);
                BitStreamLine bits;
                bits.Ones(10);
                bits.Transmitted(lineBits);
                bits.Ones(40);
                FrameState frame = bits.Received();
                CKTMessage message;
                const BitStreamFrame d = Receive(line, frame, message, direction, direction == 1 ? e : nullptr);
                EXPECT_EQ(d.status, FS_COMPLETE);
                EXPECT_EQ(d.errorFlags, 0u);
                EXPECT_EQ(d.exchange, e);
                EXPECT_EQ(ParamAt(message, 0), 1);
                if (direction == 1 && e->GetName() != "Time Sync") {
                    EXPECT_FALSE(PointsOf(message).empty());
                }
            }
        }
    }
}

// Dates are eight BCD bytes, milliseconds first: units in the upper half of
// the first byte, then tens and hundreds, seconds ... year. An impossible
// date is refused, not shown as a wrong one.
TEST(Indactic, BcdDates) {
    ProtocolLine line(I::kProtocolId);
    for (auto [key, v] : {std::pair{"rtu_year", 2026},
                          {"rtu_month", 12},
                          {"rtu_day", 15},
                          {"rtu_hour", 4},
                          {"rtu_minute", 5},
                          {"rtu_second", 6},
                          {"rtu_msec", 789}})
        line.settings.SetInt(CString(key), v);
    line.Reconfigure();
    CKTExchange& e = *line.Find("Time Sync");
    const Octets words = line.Encode(e, 0);
    ASSERT_EQ(words.size(), 3u + 8u);
    const Octets bcd(words.begin() + 3, words.end());
    EXPECT_EQ(bcd, (Octets{0x90, 0x78, 0x06, 0x05, 0x04, 0x15, 0x12, 0x26}));

    for (bool bad : {false, true}) {
        BitStreamLine bits;
        for (int k = 0; k < 3; ++k) Msb(bits, I::kSync, 16);
        Word(bits, 0x6F2 | I::kMoreBit);
        Word(bits, 0x201 | I::kMoreBit);
        Word(bits, 0x001 | I::kMoreBit);
        for (size_t i = 0; i < bcd.size(); ++i)
            Word(bits, 0x400 | (i + 1 < bcd.size() ? I::kMoreBit : 0) | (bad && i == 6 ? 0x13 : bcd[i]));
        Msb(bits, I::kSync, 16);
        FrameState frame = bits.Received();
        CKTMessage message;
        const BitStreamFrame d = Receive(line, frame, message, 0);
        ASSERT_EQ(d.exchange, &e);
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        bool found = false;
        for (UINT i = 0; i < message.GetValueCount(); ++i) {
            if (!message.GetValue(i, kind, value, key, format) || kind != ET_DATETIME) continue;
            found = true;
            EXPECT_EQ(key.Get(PointKey::PointType), PT_POINT);
            if (bad) {
                EXPECT_TRUE(IsRefusedLineTime(value));
            } else {
                ASSERT_TRUE(value.HasTimeStamp());
                SYSTEMTIME now;
                GetLocalTime(&now);
                const CQorDateTime expected(SYSTEMTIME{static_cast<WORD>(now.wYear / 100 * 100 + 26), 12, 0, 15, 4, 5,
                                                       6, 789});
                EXPECT_EQ(value.GetTimeStamp().FormatDateTimeMs(), expected.FormatDateTimeMs());
            }
        }
        EXPECT_TRUE(found);
    }
}

// SOE records: an event is the point and state, the milliseconds, and only
// what changed of second and minute since the last event; a time-base
// record carries hour, day, month and year. Read back, the event takes the
// time the records built.
TEST(Indactic, SoeRecords) {
    ProtocolLine line(I::kProtocolId);
    for (auto [key, v] : {std::pair{"rtu_year", 2026},
                          {"rtu_month", 3},
                          {"rtu_day", 9},
                          {"rtu_hour", 14},
                          {"rtu_minute", 30},
                          {"rtu_second", 15},
                          {"rtu_msec", 250}})
        line.settings.SetInt(CString(key), v);
    line.Reconfigure();
    I& p = *line.As<I>();
    CKTExchange& e = *line.Find("SOE Scan");
    // The last time in another minute: second and minute both go.
    p.m_lastTime.wMinute = 29;
    EXPECT_EQ(line.Encode(e, 1, e.GetValues()).size(), 1u + 5u);
    // Twice in the same minute and second: three bytes.
    const Octets again = line.Encode(e, 1, e.GetValues());
    ASSERT_EQ(again.size(), 1u + 3u);
    EXPECT_EQ(again[2], 0x00);  // 250 ms: units 0
    EXPECT_EQ(again[3], 0x25);
    // The time base.
    CKTExchange timeBase = e;
    timeBase.SetValueAt(1, 2);
    const Octets base = line.Encode(timeBase, 1, timeBase.GetValues());
    EXPECT_EQ(base, (Octets{0x01, 0x20, 0x14, 0x09, 0x03, 0x26}));

    // An event for point 3, state 1, quality 2, at 14:31:07.456 against the
    // last time's date and hour.
    p.m_lastTime = SYSTEMTIME{2026, 3, 0, 9, 14, 30, 0, 0};
    BitStreamLine bits;
    bits.Ones(4);
    Msb(bits, 0x01, 8);
    const BYTE record[] = {0x27, 0x60, 0x45, 0x07, 0x31};
    for (size_t i = 0; i < std::size(record); ++i)
        Word(bits, 0x400 | (i + 1 < std::size(record) ? I::kMoreBit : 0) | record[i]);
    bits.Ones(20);
    FrameState frame = bits.Received();
    CKTMessage message;
    const BitStreamFrame d = Receive(line, frame, message, 1, &e);
    EXPECT_EQ(d.status, FS_COMPLETE);
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    bool found = false;
    for (UINT i = 0; i < message.GetValueCount(); ++i) {
        if (!message.GetValue(i, kind, value, key, format) || kind != ET_SOE) continue;
        found = true;
        EXPECT_EQ(key.Get(PointKey::PointType), PT_DI);
        EXPECT_EQ(key.Get(PointKey::PointNumber), 3);
        EXPECT_EQ(value.GetInt64(), 1);
        EXPECT_EQ(value.GetAttribute2(), 2);
        ASSERT_TRUE(value.HasTimeStamp());
        EXPECT_EQ(value.GetTimeStamp().FormatDateTimeMs(),
                  CQorDateTime(SYSTEMTIME{2026, 3, 0, 9, 14, 31, 7, 456}).FormatDateTimeMs());
    }
    EXPECT_TRUE(found);
}

// A B word whose low four bits are 1 holds the match a word longer: two
// requests alike in their first two words (C F2, which decides nothing,
// and the RTU's B word) are told apart by the third when the RTU ends in 1.
TEST(Indactic, BWordEndingInOneLengthensTheMatch) {
    ProtocolLine line(I::kProtocolId);
    const CKTExchange& timeSync = *line.Find("Time Sync");
    auto variant = [&](DWORD third) {
        CKTExchange e = timeSync;
        const CKTExchangeElement rtu = e.GetElement(2);
        CKTExchangeElement constant = e.GetElement(1);
        constant.SetValue(CQorTypeData(static_cast<LONGLONG>(third), 32, TD_UNSIGNED));
        e.SetElement(1, rtu);
        e.SetElement(2, constant);
        return e;
    };
    CKTExchange first = variant(0x211), second = variant(0x222);
    line.exchanges = {&first, &second};
    struct Case {
        DWORD rtu;
        const CKTExchange* expected;
    };
    for (const Case& c : {Case{0x01, &second}, Case{0x11, &second}, Case{0x02, &first}}) {
        SCOPED_TRACE(c.rtu);
        BitStreamLine bits;
        for (int k = 0; k < 3; ++k) Msb(bits, I::kSync, 16);
        Word(bits, 0x6F2 | I::kMoreBit);
        Word(bits, c.rtu | I::kMoreBit);
        Word(bits, 0x222 | I::kMoreBit);
        for (int i = 0; i < 8; ++i) Word(bits, 0x400 | (i < 7 ? I::kMoreBit : 0) | 0x01);
        Msb(bits, I::kSync, 16);
        FrameState frame = bits.Received();
        CKTMessage message;
        EXPECT_EQ(Receive(line, frame, message, 0).exchange, c.expected);
    }
}

// A response whose data words stand where the exchange has a constant:
// "Analog Block" answered with plain analog fields passes its block word
// over and reads every field from its own two words.
TEST(Indactic, DataWordPassesOverAResponseConstant) {
    ProtocolLine line(I::kProtocolId);
    BitStreamLine bits;
    bits.Ones(6);
    Msb(bits, 0x05, 8);
    std::vector<LinePoint> expected;
    for (int i = 0; i < 8; ++i) {
        const LONGLONG value = 100 * i - 300;
        const DWORD field = I::AnalogField(static_cast<DWORD>(value) & 0xFFF);
        Word(bits, 0x400 | I::kMoreBit | (field >> 8));
        Word(bits, 0x400 | (i < 7 ? I::kMoreBit : 0) | (field & 0xFF));
        expected.push_back({ET_ANALOG, PT_AI, i, value});
    }
    bits.Ones(20);
    FrameState frame = bits.Received();
    CKTMessage message;
    const BitStreamFrame d = Receive(line, frame, message, 1, line.Find("Analog Block"));
    EXPECT_EQ(d.status, FS_COMPLETE);
    EXPECT_EQ(ParamAt(message, 0), 5);
    EXPECT_EQ(PointsOf(message), expected);
}

// The RTU of a response is its first character as it stands, even when
// the requests carry it shifted in their words.
TEST(Indactic, ResponseRtuIgnoresTheRequestShift) {
    ProtocolLine line(I::kProtocolId);
    ASSERT_FALSE(line.components.empty());
    line.components[0].m_shift = {-3, -3};
    CKTExchange e = *line.Find("Digital Scan");
    e.SetValueAt(0, 5);
    const Octets request = line.Encode(e, 0);
    ASSERT_EQ(request.size(), 2u);
    EXPECT_EQ(request[1], 5 << 3);
    const Octets response = line.Encode(e, 1, e.GetValues());
    ASSERT_FALSE(response.empty());
    EXPECT_EQ(response[0], 5);

    BitStreamLine bits;
    bits.Ones(6);
    bits.Transmitted(TransmittedBits(line, e, 1, e.GetValues()));
    bits.Ones(20);
    FrameState frame = bits.Received();
    CKTMessage message;
    const BitStreamFrame d = Receive(line, frame, message, 1, &e);
    EXPECT_EQ(d.status, FS_COMPLETE);
    EXPECT_EQ(ParamAt(message, 0), 5);
}

// An RTU answers a byte of points it has not wired with the C word "Not
// Wired": the word is shown as that constant, and the bytes after it keep
// their point numbers.
TEST(Indactic, NotWiredWordAmongDigitalBytes) {
    ProtocolLine line(I::kProtocolId);
    BitStreamLine bits;
    bits.Ones(6);
    Msb(bits, 0x01, 8);
    const DWORD words[] = {0x455, 0x603, 0x4AA, 0x40F};
    for (size_t i = 0; i < std::size(words); ++i) Word(bits, words[i] | (i + 1 < std::size(words) ? I::kMoreBit : 0));
    bits.Ones(20);
    FrameState frame = bits.Received();
    CKTMessage message;
    const BitStreamFrame d = Receive(line, frame, message, 1, line.Find("Digital Scan"));
    EXPECT_EQ(d.status, FS_COMPLETE);
    EXPECT_EQ(d.errorFlags, 0u);
    EXPECT_EQ(PointsOf(message), (std::vector<LinePoint>{{ET_DIGITAL, PT_DI, 0, 0x55},
                                                         {ET_DIGITAL, PT_DI, 16, 0xAA},
                                                         {ET_DIGITAL, PT_DI, 24, 0x0F}}));
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    bool notWired = false;
    for (UINT i = 0; i < message.GetValueCount(); ++i)
        if (message.GetValue(i, kind, value, key, format) && kind == ET_CONSTANT && value.GetInt64() == 0x603)
            notWired = true;
    EXPECT_TRUE(notWired);
}

// A request is timed by its first word: the line time of that word's last
// bit less sixteen bit times, wherever noise and patterns put it after the
// frame's first byte. A response, and another family's frame, keep the time
// of the first byte.
TEST(Indactic, RequestTimeIsTheStartOfItsFirstWord) {
    ProtocolLine line(I::kProtocolId);
    ASSERT_TRUE(line.loaded);
    constexpr LONGLONG kFirstByteUs = 5'000'000;
    constexpr DWORD kBitUs = 833;
    for (int noise : {0, 3, 13, 40}) {
        SCOPED_TRACE(noise);
        BitStreamLine bits;
        for (int i = 0; i < noise; ++i) bits.Lsb(i % 3 == 0, 1);
        for (int k = 0; k < 3; ++k) Msb(bits, I::kSync, 16);
        Word(bits, 0x612 | I::kMoreBit);
        Word(bits, 0x007);
        FrameState frame = bits.Received();
        CKTMessage message;
        ASSERT_EQ(Receive(line, frame, message, 0).exchange, line.Find("Digital Scan"));
        // Data bit 7 came at kFirstByteUs; the word's first bit is bit noise + 48.
        const LONGLONG firstWordBit = noise + 48;
        EXPECT_EQ(line.p().FrameStartUs(frame, 0, kFirstByteUs, kBitUs), kFirstByteUs + (firstWordBit - 8) * kBitUs);
    }
    CKTExchange& e = *line.Find("Analog Scan");
    BitStreamLine reply;
    reply.Ones(24);
    reply.Transmitted(TransmittedBits(line, e, 1, e.GetValues()));
    FrameState frame = reply.Received();
    CKTMessage message;
    ASSERT_EQ(Receive(line, frame, message, 1, &e).exchange, &e);
    EXPECT_EQ(line.p().FrameStartUs(frame, 1, kFirstByteUs, kBitUs), kFirstByteUs);

    ProtocolLine getac(protocol_id::kGetac7020);
    ASSERT_TRUE(getac.loaded);
    CKTExchange* g = getac.Find("Analog Scan");
    ASSERT_NE(g, nullptr);
    BitStreamLine request;
    request.Ones(40);
    request.Transmitted(TransmittedBits(getac, *g, 0));
    request.Ones(40);
    FrameState getacFrame = request.Received();
    CKTMessage getacMessage;
    EXPECT_EQ(ReceiveBitStreamFrame(getac, getacFrame, getacMessage, 0).exchange, g);
    EXPECT_EQ(getac.p().FrameStartUs(getacFrame, 0, kFirstByteUs, kBitUs), kFirstByteUs);
}
