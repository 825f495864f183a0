// Rockwell 5010, 5011 and 5012 on raw line bits: the one-word line word
// with its sync bit and BCH check (held against a bit-by-bit BCH), the
// group masks walked into group numbers and lists, the status flags and
// control timing texts, and every template written as line bits and read
// back.
#include <gtest/gtest.h>

#include "core/keys.h"
#include "engine/protocol/protocol_keys.h"
#include "protocols/redac/protocol_rockwell.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/check_codes.h"

using namespace kxtest;

namespace {

using R = CProtocolRockwell;

DWORD Bch(DWORD info) { return BitwiseCrc(CrcModel{5, 0x05, 0, false, false, 0}, {info}, 26); }

// A line word of one 24-bit protocol word, its check computed here.
DWORD Word(DWORD word, int direction) {
    const DWORD info = 1u << 25 | static_cast<DWORD>(direction) << 24 | (word & 0xFFFFFF);
    return info << 6 | Bch(info) << 1;
}

void Msb(BitStreamLine& line, DWORD v, int n) {
    for (int i = n - 1; i >= 0; --i) line.Lsb((v >> i) & 1, 1);
}

// A frame of line words after the line's idle 0 bits, idle after it.
FrameState Line(const std::vector<DWORD>& words) {
    BitStreamLine line;
    line.Lsb(0, 12);
    for (DWORD w : words) Msb(line, w, 32);
    line.Lsb(0, 40);
    return line.Received();
}

CString Field(ProtocolLine& line, const CKTMessage& m, int i) {
    CString text;
    line.p().FormatField(text, m, i, 0, line.components);
    return text;
}

// Every field text of a message.
std::vector<CString> Fields(ProtocolLine& line, const CKTMessage& m) {
    std::vector<CString> texts;
    for (UINT i = 0; i < m.GetValueCount(); ++i) texts.push_back(Field(line, m, static_cast<int>(i)));
    return texts;
}

bool AnyFieldIs(const std::vector<CString>& texts, const CString& wanted, bool prefix = false) {
    for (const CString& t : texts)
        if (prefix ? t.Left(wanted.GetLength()) == wanted : t == wanted) return true;
    return false;
}

// Group and point number of each point value.
std::vector<std::pair<LONG, LONG>> Groups(const CKTMessage& m) {
    std::vector<std::pair<LONG, LONG>> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (m.GetValue(i, kind, value, key, format) && IsPointKind(kind))
            out.emplace_back(key.Get(PointKey::GroupNumber), key.Get(PointKey::PointNumber));
    }
    return out;
}

}  // namespace

TEST(Rockwell, GroupMasks) {
    struct Case {
        LONG value, start;
        int second;  // NthSetBit(value, start, 1)
        int count;
        const char* list;
    };
    const Case cases[] = {
        {0x090, 512, 5, 2, "2 5 "},  // bits 7 and 4, counted from bit 9
        {0x3FF, 512, 1, 10, "0 1 2 3 4 5 6 7 8 9 "},
        {0x003, 8, 3, 2, "2 3 "},
        {0x000, 512, 0, 0, ""},
        {0xC00, 512, 0, 0, ""},  // above the walk
    };
    CProtocolRockwell_10 p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(R::NthSetBit(c.value, c.start, 1), c.second);
        EXPECT_EQ(R::CountSetBits(c.value), c.count);
        EXPECT_EQ(p.FormatBitList(c.value, c.start), c.list);
    }
    EXPECT_EQ(R::NthSetBit(0x090, 512, 0), 2);
}

// A line word must begin with its sync bit at once; exactly its 32 bits
// are read, and the check is tested.
TEST(Rockwell, LineWordsFromTheLine) {
    ProtocolLine line(CProtocolRockwell_10::kProtocolId);
    ASSERT_TRUE(line.loaded);
    const DWORD w = Word(0x0A5C3F, 1);
    struct Case {
        int lead;  // 0 bits in front
        DWORD flip;
        FrameStatus status;
        DWORD flags;
    };
    const Case cases[] = {
        {0, 0, FS_COMPLETE, 0},
        {0, 0x100, FS_COMPLETE, R::kBchError},
        {1, 0, FS_ERROR, R::kFrameError},  // a word that lost its sync bit
        {40, 0, FS_ERROR, 0},              // the line at 0 for a word: the frame has ended
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lead << " " << c.flip);
        BitStreamLine bits;
        bits.Lsb(0, c.lead);
        Msb(bits, w ^ c.flip, 32);
        FrameState frame = bits.Received();
        UINT cursor = 0;
        ULONGLONG raw = 0, data = 0;
        DWORD flags = 0, state = 0;
        EXPECT_EQ(line.p().ExtractCharacter(frame, cursor, 1, raw, data, flags, state, FALSE), c.status);
        EXPECT_EQ(flags, c.flags);
        if (c.status == FS_COMPLETE) {
            EXPECT_EQ(cursor, 32u);
            EXPECT_EQ(data & 0xFFFFFF, (c.flip ? w ^ c.flip : w) >> 6 & 0xFFFFFF);
        }
    }
    // Written words: sync, direction, word, check, and the Raw view.
    CKTExchange& e = *line.Find("Analog Scan");
    for (int direction : {0, 1}) {
        const CQorBitArray bits = TransmittedBits(line, e, direction, direction ? e.GetValues() : ValueList{});
        ASSERT_GE(bits.GetBitLength(), 32);
        UINT at = 0;
        DWORD raw = static_cast<DWORD>(bits.ReadBitsMsbFirst(&at, 16)) << 16;
        raw |= bits.ReadBitsMsbFirst(&at, 16);
        EXPECT_EQ(raw, Word((raw >> 6) & 0xFFFFFF, direction));
    }
    CKTMessage message;
    message.AddSpan(static_cast<int>(Word(0x0A5C3F, 1)), 0, R::kBchError, -1, 0, FALSE);
    CString text;
    line.p().FormatRawCharacter(text, message, 0);
    CString check;
    check.Format("%02X", (Word(0x0A5C3F, 1) >> 1) & 0x1F);
    EXPECT_EQ(text, "BCH ([0A5C3F " + check + "])");
}

// A 5010 request selecting groups 2 and 5: the two digital fields of the
// response get those groups (counted from 1 with prot_unique 2), and the
// request's mask reads as the list.
TEST(Rockwell, Rockwell5010DigitalGroups) {
    struct Case {
        int id;
        std::vector<std::pair<LONG, LONG>> groups;
    };
    const Case cases[] = {{protocol_id::kRockwell5010Wisconsin, {{2, 0}, {5, 0}}},
                          {protocol_id::kRockwell5010Lansing, {{3, 0}, {6, 0}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ProtocolLine line(c.id);
        ASSERT_TRUE(line.loaded);
        CKTExchange& e = *line.Find("Status Scan");
        const ValueList request = e.GetValues();
        ASSERT_EQ(request[6], 0x90);
        FrameState frame = Line({Word(0x080000 | 1 << 10, 1), Word(0x123456, 1), Word(0x654321, 1)});
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1, request);
        ASSERT_EQ(d.exchange, &e);
        EXPECT_EQ(Groups(message), c.groups);
        EXPECT_EQ(PointsOf(message).size(), 2u);

        FrameState asked = Line({Word(0x080000 | 1 << 10 | 0x90, 0)});
        CKTMessage req;
        ASSERT_EQ(ReceiveBitStreamFrame(line, asked, req, 0).exchange, &e);
        const CString expect = c.id == protocol_id::kRockwell5010Lansing ? " 3 6" : " 2 5";
        bool found = false;
        for (const CString& t : Fields(line, req))
            if (t.Right(expect.GetLength()) == expect) found = true;
        EXPECT_TRUE(found);
    }
}

TEST(Rockwell, Rockwell5010ControlTiming) {
    ProtocolLine line(CProtocolRockwell_10::kProtocolId);
    CKTExchange& e = *line.Find("Control");
    FrameState frame = Line({Word(0xE80000 | 1 << 10 | 3, 0), Word(0x8A3, 0)});
    CKTMessage message;
    ASSERT_EQ(ReceiveBitStreamFrame(line, frame, message, 0).exchange, &e);
    EXPECT_TRUE(AnyFieldIs(Fields(line, message), "GP0 Raise 0 msec. GP1 Raise 400 msec. GP2 Lower 600 msec."));
}

// The RTU status flags of a response's first word.
TEST(Rockwell, StatusFlags) {
    struct Case {
        int id;
        DWORD flags;
        const char* shown;
    };
    const Case cases[] = {
        {protocol_id::kRockwell5011, 0x21, "[EXFZ,DC] "},
        {protocol_id::kRockwell5010Wisconsin, 0x31, "[RST,GCOS,FRZ] "},
        {protocol_id::kRockwell5012, 0x10, "[GCOS] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ProtocolLine line(c.id);
        CKTExchange& e = *line.Find("Status Scan");
        std::vector<DWORD> words = {
            Word(0x080000 | (c.id == protocol_id::kRockwell5012 ? 1 << 12 : 1 << 10) | c.flags, 1)};
        const ValueList request = e.GetValues();
        for (int k = 0; k < 2; ++k) words.push_back(Word(0x000FFF, 1));
        FrameState frame = Line(words);
        CKTMessage message;
        ASSERT_EQ(ReceiveBitStreamFrame(line, frame, message, 1, request).exchange, &e);
        EXPECT_TRUE(AnyFieldIs(Fields(line, message), c.shown, true));
        // Without flags, no bracket.
        const DWORD rtu = c.id == protocol_id::kRockwell5012 ? 1u << 12 : 1u << 10;
        FrameState plain = Line({Word(0x080000 | rtu, 1), Word(0, 1), Word(0, 1)});
        CKTMessage quiet;
        ASSERT_EQ(ReceiveBitStreamFrame(line, plain, quiet, 1, request).exchange, &e);
        for (const CString& t : Fields(line, quiet)) EXPECT_EQ(t.Find('['), -1) << t.c_str();
    }
}

// 5012: two analog values a group; the groups come from the request's mask
// (walked from bit 3, counted from 1), the point numbers run on.
TEST(Rockwell, Rockwell5012AnalogPairs) {
    ProtocolLine line(CProtocolRockwell_12::kProtocolId);
    CKTExchange& e = *line.Find("Analog Scan");
    const ValueList request = e.GetValues();
    ASSERT_EQ(request[1], 3);
    FrameState frame = Line({Word(0x100000 | 1 << 12, 1), Word(0x001002, 1), Word(0x003004, 1)});
    CKTMessage message;
    ASSERT_EQ(ReceiveBitStreamFrame(line, frame, message, 1, request).exchange, &e);
    EXPECT_EQ(Groups(message), (std::vector<std::pair<LONG, LONG>>{{3, 0}, {3, 1}, {4, 2}, {4, 3}}));
    EXPECT_EQ(PointsOf(message), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 0, 1},
                                                         {ET_ANALOG, PT_AI, 1, 2},
                                                         {ET_ANALOG, PT_AI, 2, 3},
                                                         {ET_ANALOG, PT_AI, 3, 4}}));
}

TEST(Rockwell, EveryTemplateWritesAndReadsBack) {
    for (int id :
         {protocol_id::kRockwell5010Wisconsin, protocol_id::kRockwell5010Cajun, protocol_id::kRockwell5010Lansing,
          protocol_id::kRockwell5011, protocol_id::kRockwell5011Psi, protocol_id::kRockwell5012}) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded) << id;
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << id << " " << e->GetName().c_str() << " " << direction);
                const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
                const CQorBitArray sent = TransmittedBits(line, *e, direction, answering);
                ASSERT_GT(sent.GetBitLength(), 0);
                BitStreamLine bits;
                bits.Lsb(0, 10);
                bits.Transmitted(sent);
                bits.Lsb(0, 60);
                FrameState frame = bits.Received();
                // Responses differ only in what their request asked: they
                // are matched against the exchange polled.
                ExchangeList all = line.exchanges;
                if (direction == 1) line.exchanges = {e};
                CKTMessage message;
                const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, direction, answering);
                line.exchanges = all;
                EXPECT_EQ(d.status, FS_COMPLETE);
                EXPECT_EQ(d.errorFlags, 0u);
                EXPECT_EQ(d.exchange, e);
                EXPECT_EQ(ParamAt(message, 0), e->GetValues()[0]);
            }
        }
    }
}

// Rockwell 5012: a digital field narrower than the word starts a word of
// its own; the rest of its word is zeros when sent and passed over when
// read, so the second field is the top of the second word.
TEST(Rockwell, Rockwell5012DigitalFieldsFillTheirWord) {
    ProtocolLine line(CProtocolRockwell_12::kProtocolId);
    line.pointInfo.SetInt(CString(keys::per_di), 16);
    line.Reconfigure();
    CKTExchange& e = *line.Find("Status Scan");
    ValueList request = e.GetValues();
    request[1] = 3;  // two groups: two fields
    FrameState frame = Line({Word(0x080000 | 9, 1), Word(0x1234FF, 1), Word(0x5678AB, 1)});
    CKTMessage message;
    line.exchanges = {&e};
    ASSERT_EQ(ReceiveBitStreamFrame(line, frame, message, 1, request).exchange, &e);
    const std::vector<LinePoint> points = PointsOf(message);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].value, 0x1234);
    EXPECT_EQ(points[1].value, 0x5678);

    // Sent: each field at the top of its own word, zeros below it.
    const CQorBitArray sent = TransmittedBits(line, e, 1, request);
    std::vector<DWORD> words;
    UINT at = 0;
    while (static_cast<LONG>(at) + 32 <= sent.GetBitLength()) {
        DWORD raw = static_cast<DWORD>(sent.ReadBitsMsbFirst(&at, 16)) << 16;
        raw |= sent.ReadBitsMsbFirst(&at, 16);
        words.push_back((raw >> 6) & 0xFFFFFF);
    }
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1] & 0xFF, 0u);
    EXPECT_EQ(words[2] & 0xFF, 0u);
}

// Analog and pulse fields that go in without completing a word report
// BA_UNEVEN_EMPTY rather than BA_UNEVEN: the point is not offered again.
TEST(Rockwell, PartialWordStatus) {
    ProtocolLine line(CProtocolRockwell_12::kProtocolId);  // 12-bit fields in 24-bit words
    for (bool pulse : {false, true}) {
        SCOPED_TRACE(pulse);
        line.Reconfigure();
        ElementEncodeArgs a;
        a.elementValue = 0x123;
        UINT first = pulse ? line.p().EncodePulsePoints(a) : line.p().EncodeAnalogPoints(a);
        EXPECT_EQ(first, BA_UNEVEN_EMPTY);
        a.elementValue = 0x456;
        const UINT second = pulse ? line.p().EncodePulsePoints(a) : line.p().EncodeAnalogPoints(a);
        EXPECT_EQ(second, BA_EMPTY);
        EXPECT_EQ(a.outWord, 0x123456u);
    }
}
