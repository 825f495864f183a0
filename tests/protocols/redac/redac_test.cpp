// The Redac word protocols on raw line bits: line words with their sync or
// start bit, direction bit and BCH check (held against a bit-by-bit BCH),
// the sync hunt over either fill, the position field of Redac 70H, 70/DE and
// Southern Co., the Rockwell 5020 response rules, and every template
// written as line bits and read back.
#include <gtest/gtest.h>

#include "core/keys.h"
#include "engine/protocol/protocol_keys.h"
#include "protocols/redac/protocol_redac.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/check_codes.h"

using namespace kxtest;

namespace {

using R = CProtocolRedac;

// The BCH(31,26) check of 26 information bits, generator x^5 + x^2 + 1.
DWORD Bch(DWORD info) { return BitwiseCrc(CrcModel{5, 0x05, 0, false, false, 0}, {info}, 26); }

// A Redac line word (sync bit, direction, two words, check, bit 0 clear),
// its check computed here.
DWORD RedacWord(DWORD first, DWORD second, int direction) {
    const DWORD info = 1u << 25 | static_cast<DWORD>(direction) << 24 | (first & 0xFFF) << 12 | (second & 0xFFF);
    return info << 6 | Bch(info) << 1;
}

// A Southern Co. line word: start bit 0, direction bit 1 toward the RTU,
// bit 0 set.
DWORD SouthWord(DWORD first, DWORD second, int direction) {
    const DWORD info = static_cast<DWORD>(direction == 0) << 24 | (first & 0xFFF) << 12 | (second & 0xFFF);
    return info << 6 | Bch(info) << 1 | 1u;
}

void Msb(BitStreamLine& line, DWORD v, int n) {
    for (int i = n - 1; i >= 0; --i) line.Lsb((v >> i) & 1, 1);
}

void Zeros(BitStreamLine& line, int n) {
    for (int i = 0; i < n; ++i) line.Lsb(0, 1);
}

// The line words sent by the protocol for one direction of an exchange.
std::vector<DWORD> SentWords(ProtocolLine& line, CKTExchange& e, int direction, const ValueList& answering = {}) {
    const CQorBitArray bits = TransmittedBits(line, e, direction, answering);
    std::vector<DWORD> words;
    UINT at = 0;
    while (static_cast<LONG>(at) + 32 <= bits.GetBitLength()) {
        DWORD raw = static_cast<DWORD>(bits.ReadBitsMsbFirst(&at, 16)) << 16;
        raw |= bits.ReadBitsMsbFirst(&at, 16);
        words.push_back(raw);
    }
    return words;
}

CString Raw(R& p, DWORD raw, DWORD flags) {
    CKTMessage message;
    message.AddSpan(static_cast<int>(raw), 0, static_cast<int>(flags), -1, 0, FALSE);
    CString text;
    p.FormatRawCharacter(text, message, 0);
    return text;
}

CString Field(ProtocolLine& line, const CKTMessage& m, int i) {
    CString text;
    line.p().FormatField(text, m, i, 0, line.components);
    return text;
}

std::vector<int> SpanFlags(const CKTMessage& m) {
    std::vector<int> flags;
    for (UINT s = 0; s < m.GetSpanCount(); ++s) {
        int low = 0, high = 0, f = 0;
        m.GetSpan(s, low, high, f);
        flags.push_back(f);
    }
    return flags;
}

}  // namespace

// The position field: the group and offset of every position a group owns
// come back as they were written, the examples of the layouts included.
TEST(Redac, PositionFieldRoundTrips) {
    CProtocolRedac70H h;
    CProtocolRedac70DE de;
    // Redac 70H: five offsets a group from group 1 on; positions 0-2 are
    // group 0.
    for (int g = 1; 5 * g - 2 + 4 < 64; ++g)
        for (int v = 0; v < 5; ++v) {
            const int p = h.PositionOfGroup(g) + v;
            EXPECT_EQ(h.GroupOfPosition(p), g) << p;
            EXPECT_EQ(h.OffsetInGroup(p), v) << p;
        }
    for (int p = 0; p <= 2; ++p) EXPECT_EQ(h.GroupOfPosition(p), 0);
    EXPECT_EQ(h.PositionOfGroup(3) + 2, 15);
    // Redac 70/DE: every group the 9-bit field holds, with all four offsets
    // (group 0 too: positions 1-3 lie below group 1's first).
    for (int g = 0; g < 128; ++g)
        for (int v = 0; v < 4; ++v) {
            const int p = de.PositionOfGroup(g) + v;
            ASSERT_LT(p, 512);
            EXPECT_EQ(de.GroupOfPosition(p), g) << p;
            EXPECT_EQ(de.OffsetInGroup(p), v) << p;
        }
    EXPECT_EQ(de.PositionOfGroup(70), 52);
    EXPECT_EQ(de.GroupOfPosition(52), 70);
    EXPECT_EQ(de.PositionOfGroup(5), 40);
    EXPECT_EQ(de.GroupOfPosition(40), 5);
}

// A line word read from the line: the sync bit may follow up to 64 idle 0
// bits (Southern Co.: the start bit must come at once), exactly the word's
// 32 bits are taken, and the check is tested.
TEST(Redac, LineWordsFromTheLine) {
    ProtocolLine redac(CProtocolRedac70H::kProtocolId);
    ProtocolLine south(CProtocolRedacSouth::kProtocolId);
    ASSERT_TRUE(redac.loaded);
    ASSERT_TRUE(south.loaded);
    struct Case {
        ProtocolLine* line;
        DWORD word;
        int zeros, ones;
        DWORD flip;
        FrameStatus status;
        DWORD flags;
    };
    const DWORD r = RedacWord(0x3A5, 0x0C0, 1);
    const DWORD s = SouthWord(0x3A5, 0x0C0, 1);
    const Case cases[] = {
        {&redac, r, 0, 0, 0, FS_COMPLETE, 0},
        {&redac, r, 64, 0, 0, FS_COMPLETE, 0},
        {&redac, r, 65, 0, 0, FS_ERROR, 0},  // the line at 0 past a gap: the frame has ended
        {&redac, r, 0, 0, 0x40, FS_COMPLETE, R::kBchError},
        {&redac, r, 0, 0, 0x1, FS_COMPLETE, 0},       // bit 0 is not checked
        {&redac, 0xFFFFFFFFu, 0, 0, 0, FS_ERROR, 0},  // the line at mark
        {&south, s, 0, 0, 0, FS_COMPLETE, 0},
        {&south, s, 0, 1, 0, FS_ERROR, R::kFrameError},  // a word that lost its start bit
        {&south, s, 0, 40, 0, FS_ERROR, 0},              // the line at mark: the frame has ended
        {&south, s, 0, 0, 0x100, FS_COMPLETE, R::kBchError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zeros << " " << c.ones << " " << std::hex << c.flip << " " << c.word);
        BitStreamLine bits;
        Zeros(bits, c.zeros);
        bits.Ones(c.ones);
        Msb(bits, c.word ^ c.flip, 32);
        FrameState frame = bits.Received();
        UINT cursor = 0;
        ULONGLONG raw = 0, data = 0;
        DWORD flags = 0, state = 0;
        EXPECT_EQ(c.line->p().ExtractCharacter(frame, cursor, 1, raw, data, flags, state, FALSE), c.status);
        EXPECT_EQ(flags, c.flags);
        if (c.status == FS_COMPLETE) {
            EXPECT_EQ(raw, c.word ^ c.flip);
            if (c.flip == 0) {
                EXPECT_EQ(data, 0x3A5u | 0x0C0u << 12);
            }
            EXPECT_EQ(cursor, static_cast<UINT>(c.zeros) + 32);
        }
    }
    // A word cut short waits for its bits and leaves the cursor.
    BitStreamLine part;
    Msb(part, r >> 8, 24);
    FrameState frame = part.Received();
    UINT cursor = 0;
    ULONGLONG raw = 0, data = 0;
    DWORD flags = 0, state = 0;
    EXPECT_EQ(redac.p().ExtractCharacter(frame, cursor, 1, raw, data, flags, state, FALSE), FS_UNKNOWN);
    EXPECT_EQ(cursor, 0u);
}

// The framing asks for the line bits of exactly the words still missing.
TEST(Redac, NeededBitsAreWholeLineWords) {
    ProtocolLine line(CProtocolRedac70H::kProtocolId);
    BitStreamLine bits;
    Msb(bits, RedacWord(0x201, 0, 0), 32);
    FrameState frame = bits.Received();
    frame.FramingState()[0] = 32;
    EXPECT_EQ(line.p().GetNeededBits(4, frame, 0), 32 + 2 * 32);
    EXPECT_EQ(line.p().GetNeededBits(3, frame, 0), 32 + 2 * 32);
}

// Frames after idle line: the hunt finds the first word after the fill
// (zeros, a line at mark and then the 0 fill bit a frame is sent after),
// and fill alone never starts a word.
TEST(Redac, SyncHuntOverTheFill) {
    ProtocolLine line(CProtocolRedac70H::kProtocolId);
    CKTExchange& e = *line.Find("Analog Scan");
    const CQorBitArray sent = TransmittedBits(line, e, 1, e.GetValues());
    ASSERT_EQ(sent.GetBitLength(), 3 * 32);
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> fill;  // runs of (bit, count)
    };
    const Case cases[] = {
        {"ones, then the fill bit every frame is sent after", {{1, 80}, {0, 1}}},
        {"zeros", {{0, 80}}},
        {"ones then zeros", {{1, 45}, {0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitStreamLine bits;
        for (const auto& [bit, count] : c.fill)
            for (int i = 0; i < count; ++i) bits.Lsb(static_cast<ULONGLONG>(bit), 1);
        bits.Transmitted(sent);
        bits.Ones(40);
        FrameState frame = bits.Received();
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1, e.GetValues());
        EXPECT_EQ(d.status, FS_COMPLETE);
        EXPECT_EQ(d.exchange, &e);
        EXPECT_EQ(d.errorFlags, 0u);
        EXPECT_EQ(SpanFlags(message), (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(PointsOf(message).size(), 5u);
    }
    // A 1 after a 0 is a sync bit: a stray one in the fill is read as a
    // word, shown with its check error, and the frame behind it is never
    // passed over for a good-looking one.
    for (const std::vector<std::pair<int, int>>& fill :
         {std::vector<std::pair<int, int>>{{0, 20}, {1, 1}, {0, 20}},
          std::vector<std::pair<int, int>>{{1, 3}, {0, 2}, {1, 7}, {0, 1}, {1, 2}, {0, 5}}}) {
        BitStreamLine bits;
        for (const auto& [bit, count] : fill) bits.Bits(bit, count);
        bits.Transmitted(sent);
        bits.Bits(0, 80);
        const std::vector<CutFrame> frames = CutAllFrames(line, bits, 1, e.GetValues());
        ASSERT_FALSE(frames.empty());
        EXPECT_TRUE(frames[0].errorFlags & R::kBchError) << frames[0].errorFlags;
        for (const CutFrame& f : frames) EXPECT_FALSE(f.Good());
    }
    // Fill alone never frames anything.
    for (int bit : {0, 1}) {
        BitStreamLine bits;
        for (int i = 0; i < 200; ++i) bits.Lsb(static_cast<ULONGLONG>(bit), 1);
        FrameState frame = bits.Received();
        CKTMessage message;
        EXPECT_EQ(ReceiveBitStreamFrame(line, frame, message, 1).status, FS_MORE_DATA) << bit;
        EXPECT_EQ(frame.CharRecords().GetBitLength(), 0);
    }
}

// Written words: sync or start bit, direction bit, the two words, the check
// of the direction, bit 0; and the direction read back from bit 30.
TEST(Redac, WrittenWordsAndDirection) {
    struct Case {
        int id;
        DWORD (*word)(DWORD, DWORD, int);
    };
    const Case cases[] = {{CProtocolRedac70H::kProtocolId, RedacWord},
                          {CProtocolRedacSouth::kProtocolId, SouthWord},
                          {CProtocolRockwell_5020::kProtocolId, RedacWord}};
    for (const Case& c : cases) {
        ProtocolLine line(c.id);
        ASSERT_TRUE(line.loaded) << c.id;
        CKTExchange& e = *line.Find("Analog Scan");
        for (int direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.id << " " << direction);
            const ValueList answering = direction == 1 ? e.GetValues() : ValueList{};
            const std::vector<DWORD> words = SentWords(line, e, direction, answering);
            ASSERT_FALSE(words.empty());
            for (DWORD raw : words) {
                const DWORD first = (raw >> 18) & 0xFFF, second = (raw >> 6) & 0xFFF;
                EXPECT_EQ(raw, c.word(first, second, direction)) << std::hex << raw;
            }
            CQorBitArray records;
            UINT position = 0;
            for (DWORD raw : words) line.p().StoreCharRecord(records, position, raw, 0, 0, 2, 0, 0);
            int found = 1 - direction;
            line.p().GetFrameDirection(records, 0, found);
            EXPECT_EQ(found, direction);
        }
    }
}

TEST(Redac, RawViewOfALineWord) {
    ProtocolLine line(CProtocolRedac70H::kProtocolId);
    R& p = *line.As<R>();
    const DWORD word = RedacWord(0x3A5, 0x0C0, 1);
    CString check;
    check.Format("%02X", (word >> 1) & 0x1F);
    EXPECT_EQ(Raw(p, word, 0), "[3A50C0 " + check + "]");
    EXPECT_EQ(Raw(p, word, R::kBchError), "BCH Error ([3A50C0 " + check + "])");
    EXPECT_EQ(Raw(p, word, R::kBchError | R::kFrameError), "BCH Error Frame Error ([3A50C0 " + check + "])");
    CKTMessage none;
    CString text;
    EXPECT_EQ(p.FormatRawCharacter(text, none, 0), FieldLayout::NoValue);
}

// Redac 70H: a group's position and, without a sub-address parameter, bits
// 6-8 from the group (one more from group 8 on, unless prot_unique 2).
TEST(Redac, Redac70HPositionAndSubAddress) {
    struct Case {
        LONG group;
        LONG protUnique;
        DWORD position;
        DWORD subAddress;
    };
    const Case cases[] = {
        {1, 0, 3, 1}, {3, 0, 13, 3}, {9, 0, 43, 2}, {9, 2, 43, 1}, {12, 0, 58, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.group << " " << c.protUnique);
        ProtocolLine line(CProtocolRedac70H::kProtocolId);
        line.defaults.SetInt(CString(keys::prot_unique), c.protUnique);
        line.Reconfigure();
        CKTExchange& e = *line.Find("Status Scan");
        ValueList values = e.GetValues();
        values[0] = c.group;
        e.SetValues(values);
        const std::vector<DWORD> words = SentWords(line, e, 0);
        ASSERT_EQ(words.size(), 1u);
        const DWORD first = (words[0] >> 18) & 0xFFF;
        EXPECT_EQ(first & 0x3F, c.position);
        EXPECT_EQ((first >> 6) & 7, c.subAddress);
        EXPECT_EQ(first >> 9, 1u);  // the function
        // Read back on the line: the group comes out of the position.
        BitStreamLine bits;
        Zeros(bits, 8);
        bits.Transmitted(TransmittedBits(line, e, 0));
        bits.Ones(40);
        FrameState frame = bits.Received();
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 0);
        EXPECT_EQ(d.exchange, &e);
        EXPECT_EQ(ParamAt(message, 0), c.group);
    }
}

// A station that knows its group answers only requests for that group and
// offset: positions of other groups, other offsets and other functions are
// not its exchange.
TEST(Redac, PositionMatchOfAStation) {
    ProtocolLine line(CProtocolRedac70H::kProtocolId);
    CKTExchange& e = *line.Find("Analog Scan");  // group 1, offset 1, function 2
    line.p().SetMatchAnyStation(false);
    for (CKTExchange* x : line.exchanges) x->SetChanged(TRUE);
    struct Case {
        DWORD first;
        bool matches;
    };
    // Group 1 owns positions 3-7; offset 1 is position 4. Bits 6-8: 1.
    const Case cases[] = {
        {0x400 | 1 << 6 | 4, true},  {0x400 | 1 << 6 | 5, false},  // another offset
        {0x400 | 1 << 6 | 9, false},                               // group 2
        {0x400 | 2 << 6 | 4, false},                               // bits 6-8 of another group
        {0x600 | 1 << 6 | 4, false},                               // another function
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first);
        int score = 0;
        const MatchResult m = line.p().MatchConstant(c.first, 0, e, e.GetElements()[0], score);
        EXPECT_EQ(m == MatchResult::Matched, c.matches);
    }
    // Unset, the group matches any position of the offset.
    line.p().SetMatchAnyStation(true);
    int score = 0;
    EXPECT_EQ(line.p().MatchConstant(0x400 | 7 << 6 | 9, 0, e, e.GetElements()[0], score), MatchResult::Matched);
    EXPECT_EQ(line.p().MatchConstant(0x400 | 7 << 6 | 10, 0, e, e.GetElements()[0], score), MatchResult::NoMatch);
}

// The CA and CGF flags of a response's first word.
TEST(Redac, FlagsOfAResponse) {
    ProtocolLine line(CProtocolRedac70H::kProtocolId);
    struct Case {
        DWORD functionBits;  // bits 9-11 of the first word
        const char* suffix;
    };
    const Case cases[] = {{0x1, " [CA,CGF]"}, {0x4, ""}, {0x5, " [CGF]"}, {0x0, " [CA]"}};
    for (const Case& c : cases) {
        CKTMessage message;
        message.AddSpan(static_cast<int>(RedacWord(c.functionBits << 9 | 1 << 6 | 3, 0, 1)), 0, 0, -1, 0, FALSE);
        message.SetChannel(1);
        CString text;
        FieldFormatArgs f;
        f.message = &message;
        f.value = CQorTypeData(static_cast<LONG>(3), 12, TD_UNSIGNED);
        f.key.part[PointKey::PointNumber] = 1;  // the position field
        f.kind = ET_CONSTANT;
        f.displayFormat = DSP_HEX;
        f.components = &line.components;
        line.p().FormatConstant(text, f);
        EXPECT_TRUE(text.Right(static_cast<int>(strlen(c.suffix))) == c.suffix) << text.c_str();
        if (*c.suffix == 0) {
            EXPECT_EQ(text.Find('['), -1) << text.c_str();
        }
    }
}

// Point counts from the count parameter; a pulse width below one word
// counts a point a word rather than dividing by zero.
TEST(Redac, PointCountsFromTheCount) {
    ProtocolLine line(CProtocolRedac70H::kProtocolId);
    CKTExchange& e = *line.Find("Analog Scan");
    CKTExchangeElement element = e.GetElements().back();
    ValueList values(8, NOT_SET);
    values[6] = 3;  // 7 words
    struct Case {
        int type;
        LONG perPi;
        int count;
    };
    const Case cases[] = {{ET_ANALOG, 12, 7}, {ET_DIGITAL, 12, 7}, {ET_MCD, 12, 3},
                          {ET_PULSE, 24, 3},  {ET_PULSE, 8, 7},    {ET_PULSE, 0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.perPi);
        line.pointInfo.SetInt(CString(keys::per_pi), c.perPi);
        line.Reconfigure();
        element.m_type = c.type;
        EXPECT_EQ(line.p().GetPointCount(0, e, element, 1, 0, values, line.components, values), c.count);
    }
    const CKTExchangeElement& request = e.GetElements().front();
    EXPECT_EQ(line.p().GetPointCount(0, e, request, 0, 0, values, line.components, values), 1);
}

// Rockwell 5020: the response returns the request's function bits in bits
// 3-5 of its first word, and those bits and the change-of-state flags are
// passed over when responses are matched; pulse counts sit in the top 12
// bits of their 16-bit fields.
TEST(Redac, Rockwell5020Responses) {
    ProtocolLine line(CProtocolRockwell_5020::kProtocolId);
    CKTExchange& e = *line.Find("Pulse Scan");
    const std::vector<DWORD> words = SentWords(line, e, 1, e.GetValues());
    ASSERT_EQ(words.size(), 3u);
    const DWORD first = (words[0] >> 18) & 0xFFF;
    EXPECT_EQ(first, 0x600u | 3u << 3 | 1u);
    // Counts of 1000 in 16-bit fields, the low 4 bits clear: the first
    // field is word 1 and the top 4 bits of word 2.
    const DWORD w1 = (words[0] >> 6) & 0xFFF, w2 = (words[1] >> 18) & 0xFFF;
    EXPECT_EQ((w1 << 4) | (w2 >> 8), 1000u << 4);

    // COS flags set and other function bits copied back: still the pulse
    // response (a response is matched against the exchange polled).
    std::vector<DWORD> flagged = words;
    flagged[0] = RedacWord(first | (0xE00u ^ 0x28u), (words[0] >> 6) & 0xFFF, 1);
    line.exchanges = {&e};
    BitStreamLine bits;
    Zeros(bits, 8);
    for (DWORD w : flagged) Msb(bits, w, 32);
    bits.Ones(40);
    FrameState frame = bits.Received();
    CKTMessage message;
    const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1, e.GetValues());
    EXPECT_EQ(d.exchange, &e);
    EXPECT_EQ(PointsOf(message), (std::vector<LinePoint>{{ET_PULSE, PT_PI, 0, 1000},
                                                         {ET_PULSE, PT_PI, 1, 1000},
                                                         {ET_PULSE, PT_PI, 2, 1000}}));
    EXPECT_NE(Field(line, message, 0).Find("[COS :1,COS :1,COS RESET]"), -1) << Field(line, message, 0).c_str();
}

// Forced errors: the lowest check bit, or bit 0, of the first word.
TEST(Redac, ForcedErrors) {
    struct Case {
        LONG force;
        DWORD flip;
        std::vector<int> spanFlags;
    };
    // A first word whose check fails is read where its sync bit is, and
    // shown with its check error.
    const Case cases[] = {{R::kForceBch, 0x2, {static_cast<int>(R::kBchError), 0, 0}},
                          {R::kForceLastBit, 0x1, {0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.force);
        ProtocolLine line(CProtocolRedac70H::kProtocolId);
        CKTExchange& e = *line.Find("Analog Scan");
        line.settings.SetInt(CString(keys::force_error), c.force);
        line.Reconfigure();
        const std::vector<DWORD> forced = SentWords(line, e, 1, e.GetValues());
        ASSERT_EQ(forced.size(), 3u);
        // Only the first word carries the fault.
        for (size_t k = 0; k < forced.size(); ++k) {
            const DWORD sound = k == 0 ? forced[k] ^ c.flip : forced[k];
            EXPECT_EQ(sound, RedacWord((sound >> 18) & 0xFFF, (sound >> 6) & 0xFFF, 1)) << k;
        }
        line.settings.SetInt(CString(keys::force_error), 0);
        line.Reconfigure();
        BitStreamLine bits;
        Zeros(bits, 8);
        for (DWORD w : forced) Msb(bits, w, 32);
        bits.Ones(40);
        FrameState frame = bits.Received();
        CKTMessage message;
        ReceiveBitStreamFrame(line, frame, message, 1, e.GetValues());
        EXPECT_EQ(SpanFlags(message), c.spanFlags);
    }
}

TEST(Redac, EveryTemplateWritesAndReadsBack) {
    for (int id :
         {protocol_id::kRedac70H, protocol_id::kRedac70De, protocol_id::kSouthernCo, protocol_id::kRockwell5020}) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded) << id;
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << id << " " << e->GetName().c_str() << " " << direction);
                const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
                const CQorBitArray sent = TransmittedBits(line, *e, direction, answering);
                ASSERT_GT(sent.GetBitLength(), 0);
                BitStreamLine bits;
                // The protocol's own fill in front.
                int fill = 0, second = 0;
                line.p().GetFillPattern(direction, fill, second);
                bits.Lsb(fill ? 0x3FF : 0, 10);
                bits.Transmitted(sent);
                bits.Ones(60);
                FrameState frame = bits.Received();
                // Rockwell 5020 responses differ only in what their request
                // asked: they are matched against the exchange polled.
                ExchangeList all = line.exchanges;
                if (id == protocol_id::kRockwell5020 && direction == 1) line.exchanges = {e};
                CKTMessage message;
                const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, direction, answering);
                EXPECT_EQ(d.status, FS_COMPLETE);
                EXPECT_EQ(d.errorFlags, 0u);
                EXPECT_EQ(d.exchange, e);
                for (int f : SpanFlags(message)) EXPECT_EQ(f, 0);
                EXPECT_EQ(ParamAt(message, 0), e->GetValues()[0]);
                line.exchanges = all;
            }
        }
    }
}

// Southern Co. set-points: parameter 8 is written and read as the analog
// fields are, so a negative set-point comes back negative.
TEST(Redac, SouthernCoSetPoints) {
    ProtocolLine line(CProtocolRedacSouth::kProtocolId);
    CKTExchange& e = *line.Find("Setpoint");
    for (LONG setPoint : {-5L, 0L, 2047L, -2048L, 100L}) {
        SCOPED_TRACE(setPoint);
        ValueList values = e.GetValues();
        values[CProtocolRedacSouth::kSetPointParameter] = setPoint;
        e.SetValues(values);
        const std::vector<DWORD> words = SentWords(line, e, 0);
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ((words[0] >> 6) & 0xFFF, static_cast<DWORD>(setPoint) & 0xFFF);
        BitStreamLine bits;
        bits.Ones(8);
        bits.Transmitted(TransmittedBits(line, e, 0));
        bits.Ones(40);
        FrameState frame = bits.Received();
        values[CProtocolRedacSouth::kSetPointParameter] = NOT_SET;
        e.SetValues(values);
        CKTMessage message;
        ASSERT_EQ(ReceiveBitStreamFrame(line, frame, message, 0).exchange, &e);
        EXPECT_EQ(ParamAt(message, CProtocolRedacSouth::kSetPointParameter), setPoint);
    }
}

// The position word of a message is shown twice: as the position field,
// its raw position in octal, and as the "RS" value that follows it (the
// sub-address bits, or the group when the group is carried there, or on
// Redac 70/DE always the group). Southern Co. shows the group inside the
// position field instead.
TEST(Redac, PositionFieldAndRsTexts) {
    struct Case {
        int id;
        LONG protUnique;
        LONG group;
        const char* position;  // in octal
        const char* rs;        // the "RS" field; empty: no such field
    };
    const Case cases[] = {
        {protocol_id::kRedac70H, 0, 9, "053o", "RS 2"},     // position 43, bits 6-8 = 2
        {protocol_id::kRedac70H, 2, 9, "053o", "RS 1"},     // no carry into the sub-address
        {protocol_id::kRedac70H, 1, 9, "053o", "RS 9"},     // the group itself
        {protocol_id::kRedac70De, 0, 70, "064o", "RS 70"},  // position 52
        {protocol_id::kRedac70De, 0, 5, "050o", "RS 5"},    // position 40
        {protocol_id::kSouthernCo, 0, 9, "053o", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.protUnique << " " << c.group);
        ProtocolLine line(c.id);
        line.defaults.SetInt(CString(keys::prot_unique), c.protUnique);
        line.Reconfigure();
        CKTExchange& e = *line.Find("Status Scan");
        ValueList values = e.GetValues();
        values[0] = c.group;
        e.SetValues(values);
        BitStreamLine bits;
        int fill = 0, second = 0;
        line.p().GetFillPattern(0, fill, second);
        bits.Lsb(fill ? 0xFF : 0, 8);
        bits.Transmitted(TransmittedBits(line, e, 0));
        bits.Ones(40);
        FrameState frame = bits.Received();
        values[0] = NOT_SET;
        e.SetValues(values);
        CKTMessage message;
        ASSERT_EQ(ReceiveBitStreamFrame(line, frame, message, 0).exchange, &e);
        EXPECT_EQ(ParamAt(message, 0), c.group);
        const CString position = Field(line, message, 0);
        const CString tail =
            *c.rs ? CString(c.position) : CString(c.position) + " RS " + std::to_string(c.group).c_str();
        EXPECT_TRUE(position.Right(tail.GetLength()) == tail) << position.c_str();
        if (*c.rs) {
            ASSERT_GE(message.GetValueCount(), 3u);
            EXPECT_EQ(Field(line, message, 1), CString(c.rs));
        } else {
            EXPECT_EQ(Field(line, message, 1).Find("RS"), -1) << Field(line, message, 1).c_str();
        }
    }
}

// Rockwell 5020: the point (parameter 4) sits in bits 3-5 of a request's
// word and in bits 0-2 of a response's, whatever the stored shift, and is
// read back from there.
TEST(Redac, Rockwell5020PointShifts) {
    ProtocolLine line(CProtocolRockwell_5020::kProtocolId);
    CKTExchange& e = *line.Find("Status Scan");
    // The second word of each direction carries the point.
    std::vector<CKTExchangeElement>& elements = e.GetElements();
    ASSERT_EQ(elements.size(), 4u);
    for (size_t i : {1u, 3u}) {
        elements[i].SetType(ET_CONSTANT);
        elements[i].SetCount(1);
        elements[i].SetValue(CQorTypeData(0, 32, TD_SIGNED));
        elements[i].SetAddl(CQorTypeData(1 << CProtocolRockwell_5020::kPointParameter, 32, TD_SIGNED));
    }
    ValueList values = e.GetValues();
    values[CProtocolRockwell_5020::kPointParameter] = 5;
    e.SetValues(values);
    struct Case {
        int direction;
        DWORD bits;
    };
    for (const Case& c : {Case{0, 5u << 3}, Case{1, 5u}}) {
        SCOPED_TRACE(c.direction);
        const std::vector<DWORD> words = SentWords(line, e, c.direction, c.direction == 1 ? values : ValueList{});
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ((words[0] >> 6) & 0xFFF, c.bits);
        BitStreamLine bits;
        Zeros(bits, 8);
        for (DWORD w : words) Msb(bits, w, 32);
        bits.Ones(40);
        FrameState frame = bits.Received();
        ValueList unset = values;
        unset[CProtocolRockwell_5020::kPointParameter] = NOT_SET;
        e.SetValues(unset);
        line.exchanges = {&e};
        CKTMessage message;
        ASSERT_EQ(ReceiveBitStreamFrame(line, frame, message, c.direction, values).exchange, &e);
        EXPECT_EQ(ParamAt(message, CProtocolRockwell_5020::kPointParameter), 5);
        e.SetValues(values);
    }
}
