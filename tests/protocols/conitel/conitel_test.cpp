// The Conitel word protocol on raw line bits: line words with sections A and
// B, their A/B bits and BCH check (held against a bit-by-bit BCH), the Raw
// view, block prefixes, control points, the Conitel 2000 and 2100H rules,
// forced errors, and every template written as line bits and read back.
#include <gtest/gtest.h>

#include "core/keys.h"
#include "engine/protocol/protocol_keys.h"
#include "protocols/conitel/protocol_conitel.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/check_codes.h"

using namespace kxtest;

namespace {

using C = CProtocolConitel;

// The BCH(31,26) check of 26 information bits, generator x^5 + x^2 + 1.
DWORD Bch(DWORD info) { return BitwiseCrc(CrcModel{5, 0x05, 0, false, false, 0}, {info}, 26); }

// A line word from its parts, its check computed here.
DWORD Word(DWORD a, int aBit, DWORD b, int bBit = 0) {
    const DWORD info =
        (a & 0xFFF) << 19 | static_cast<DWORD>(aBit) << 18 | (b & 0xFFF) << 6 | static_cast<DWORD>(bBit) << 5;
    return info | Bch(info >> 5);
}

void Msb(BitStreamLine& line, DWORD v, int n) {
    for (int i = n - 1; i >= 0; --i) line.Lsb((v >> i) & 1, 1);
}

// A message of line words after some idle, and idle after it.
FrameState Line(const std::vector<DWORD>& words, int idleBetween = 0) {
    BitStreamLine line;
    line.Ones(10);
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) line.Ones(idleBetween);
        Msb(line, words[i], 32);
    }
    line.Ones(48);
    return line.Received();
}

CString Raw(C& p, DWORD raw, DWORD flags) {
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

// Value i of the message with its point key.
std::pair<CQorTypeData, PointKey> ValueAt(const CKTMessage& m, int i) {
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    m.GetValue(static_cast<UINT>(i), kind, value, key, format);
    return {value, key};
}

// Every span's error flags, in order.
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

// A line word read from the line: section A in the data's low word, B
// above it, the check tested; only Conitel 2100H lets idle line pass
// between words (32 ms, in whole octets: 40 bits at 1200 bit/s).
TEST(Conitel, LineWordsFromTheLine) {
    ProtocolLine line(C::kProtocolId);
    ProtocolLine h(CProtocolConitel2100H::kProtocolId);
    ASSERT_TRUE(line.loaded);
    ASSERT_TRUE(h.loaded);
    struct Case {
        ProtocolLine* line;
        int idle;
        DWORD flip;
        FrameStatus status;
        DWORD flags;
    };
    const Case cases[] = {
        {&line, 0, 0, FS_COMPLETE, 0},           {&line, 0, 0x10, FS_COMPLETE, C::kBchError},
        {&line, 1, 0, FS_ERROR, C::kFrameError}, {&h, 40, 0, FS_COMPLETE, 0},
        {&h, 41, 0, FS_ERROR, C::kFrameError},   {&h, 0, 0x40000000, FS_COMPLETE, C::kBchError},
    };
    const DWORD word = Word(0x3A5, 1, 0x0C0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.idle << " " << std::hex << c.flip);
        BitStreamLine bits;
        bits.Ones(c.idle);
        Msb(bits, word ^ c.flip, 32);
        FrameState frame = bits.Received();
        frame.SetBitTime(833);  // 1200 bit/s
        UINT cursor = 0;
        ULONGLONG raw = 0, data = 0;
        DWORD flags = 0, state = 0;
        EXPECT_EQ(c.line->p().ExtractCharacter(frame, cursor, 0, raw, data, flags, state, FALSE), c.status);
        EXPECT_EQ(flags, c.flags);
        if (c.status == FS_COMPLETE) {
            EXPECT_EQ(raw, word ^ c.flip);
            if (!c.flip) {
                EXPECT_EQ(data, 0x3A5u | 0x0C0u << 12);
            }
            EXPECT_EQ(cursor, static_cast<UINT>(c.idle) + 32);  // not a bit more
        }
    }
    // At a bit time of 0 (above 1 Mbit/s) the idle allowance is still counted.
    BitStreamLine fast;
    fast.Ones(64);
    Msb(fast, word, 32);
    FrameState frame = fast.Received();
    frame.SetBitTime(0);
    UINT cursor = 0;
    ULONGLONG raw = 0, data = 0;
    DWORD flags = 0, state = 0;
    EXPECT_EQ(h.p().ExtractCharacter(frame, cursor, 0, raw, data, flags, state, FALSE), FS_COMPLETE);
}

TEST(Conitel, RawViewOfALineWord) {
    ProtocolLine line(C::kProtocolId);
    C& p = *line.As<C>();
    const DWORD word = Word(0x3A5, 1, 0x0C0);
    CString check;
    check.Format("%02X", word & 0x1F);
    EXPECT_EQ(Raw(p, word, 0), "[3A5 1 0C0 0 " + check + "]");
    CString damaged;
    damaged.Format("%02X", (word ^ 1) & 0x1F);
    EXPECT_EQ(Raw(p, word ^ 1, C::kBchError), "BCH Error ([3A5 1 0C0 0 " + damaged + "])");
    EXPECT_EQ(Raw(p, word, C::kABitNotClear | C::kBBitNotClear),
              "A Bit not Clr B Bit not Clr ([3A5 1 0C0 0 " + check + "])");
    line.settings.SetInt(CString(keys::ab_only), 1);
    line.Reconfigure();
    EXPECT_EQ(Raw(p, word, 0), "[3A5 0C0]");
    CKTMessage none;
    CString text;
    EXPECT_EQ(p.FormatRawCharacter(text, none, 0), FieldLayout::NoValue);
}

// Three line words make six protocol words; the A bit is clear in the
// first only, the B bit always; each fault is flagged on its word.
TEST(Conitel, ABitsOfAMessage) {
    struct Case {
        int aBits[3];
        int bBit;
        std::vector<int> spanFlags;
    };
    // A word that breaks the rules is a damaged character: the frame is in
    // error, its data kept.
    constexpr int kRule = static_cast<int>(C::kWordRuleError);
    const Case cases[] = {
        {{0, 1, 1}, 0, {0, 0, 0}},
        {{1, 1, 1}, 0, {0x8000 | kRule, 0, 0}},
        {{0, 1, 0}, 0, {0, 0, 0x4000 | kRule}},
        {{0, 1, 1}, 1, {0x2000 | kRule, 0x2000 | kRule, 0x2000 | kRule}},
    };
    for (const Case& c : cases) {
        ProtocolLine line(C::kProtocolId);
        FrameState frame = Line({Word(0x201, c.aBits[0], 0x001, c.bBit), Word(0x002, c.aBits[1], 0x7FF, c.bBit),
                                 Word(0x800, c.aBits[2], 0xFFF, c.bBit)});
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1);
        EXPECT_EQ(d.exchange, line.Find("Analog Scan"));
        EXPECT_EQ(SpanFlags(message), c.spanFlags);
        const bool broken = c.spanFlags != std::vector<int>{0, 0, 0};
        EXPECT_EQ(d.status, broken ? FS_ERROR : FS_COMPLETE);
        EXPECT_EQ(d.errorFlags, broken ? C::kWordRuleError : 0u);
        if (broken) {
            CString raw;
            line.p().FormatRawCharacter(raw, message, c.aBits[0] ? 0 : 2);
            EXPECT_NE(std::string(raw.c_str()).find(" Bit not "), std::string::npos) << raw.c_str();
        }
        EXPECT_EQ(PointsOf(message), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 0, 1},
                                                             {ET_ANALOG, PT_AI, 1, 2},
                                                             {ET_ANALOG, PT_AI, 2, 2047},
                                                             {ET_ANALOG, PT_AI, 3, -2048},
                                                             {ET_ANALOG, PT_AI, 4, -1}}));
        // The first value is the whole first word; the RTU still goes into
        // the frame's values.
        EXPECT_EQ(ValueAt(message, 0).first.GetInt64(), 0x201);
        EXPECT_EQ(ParamAt(message, 0), 1);
        // Each point is prefixed with its line word and section.
        EXPECT_EQ(Field(line, message, 1).Left(8), "Blk 1/B ");
        EXPECT_EQ(Field(line, message, 2).Left(8), "Blk 2/A ");
        EXPECT_EQ(Field(line, message, 5).Left(8), "Blk 3/B ");
    }
}

// Transmitted words: section A, the A bit (clear in the first line word),
// section B, a clear B bit and the check of the message direction.
TEST(Conitel, WrittenWordsCarryTheirBitsAndCheck) {
    ProtocolLine line(C::kProtocolId);
    CKTExchange& e = *line.Find("Analog Scan");
    const CQorBitArray bits = TransmittedBits(line, e, 1, e.GetValues());
    ASSERT_EQ(bits.GetBitLength(), 3 * 32);
    UINT at = 0;
    for (int k = 0; k < 3; ++k) {
        DWORD raw = static_cast<DWORD>(bits.ReadBitsMsbFirst(&at, 16)) << 16;
        raw |= bits.ReadBitsMsbFirst(&at, 16);
        SCOPED_TRACE(k);
        EXPECT_EQ(raw >> 31, 0u);
        EXPECT_EQ((raw >> 18) & 1, k == 0 ? 0u : 1u);
        EXPECT_EQ((raw >> 5) & 1, 0u);
        EXPECT_EQ(raw & 0x1F, Bch((raw >> 5) & 0x3FFFFFF));
        if (k == 0) {
            EXPECT_EQ((raw >> 19) & 0xFFF, 0x201u);
        }
    }
}

// Forced errors, each on the words it names.
TEST(Conitel, ForcedErrors) {
    constexpr int kRule = static_cast<int>(C::kWordRuleError);
    struct Case {
        LONG force;
        std::vector<int> spanFlags;
    };
    const Case cases[] = {
        {C::kForceBch, {C::kBchError, 0, 0}},
        {C::kForceFirstABit, {0x8000 | kRule, 0, 0}},
        {C::kForceNoABit, {0, 0x4000 | kRule, 0x4000 | kRule}},
        {C::kForceBBit, {0x2000 | kRule, 0x2000 | kRule, 0x2000 | kRule}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.force);
        ProtocolLine line(C::kProtocolId);
        line.settings.SetInt(CString(keys::force_error), c.force);
        line.Reconfigure();
        CKTExchange& e = *line.Find("Analog Scan");
        const CQorBitArray sent = TransmittedBits(line, e, 1, e.GetValues());
        BitStreamLine bits;
        bits.Ones(10);
        bits.Transmitted(sent);
        bits.Ones(40);
        FrameState frame = bits.Received();
        line.settings.SetInt(CString(keys::force_error), 0);
        line.Reconfigure();
        CKTMessage message;
        ReceiveBitStreamFrame(line, frame, message, 1);
        EXPECT_EQ(SpanFlags(message), c.spanFlags);
    }
}

// The control point field is one of N: point 0 is the least significant
// bit, or the most significant with the Conitel page's flag.
TEST(Conitel, ControlPointFields) {
    for (DWORD flags : {0u, C::kFirstControlMsb}) {
        ProtocolLine line(C::kProtocolId);
        line.defaults.SetInt(CString(keys::flags), static_cast<LONG>(flags));
        line.Reconfigure();
        CKTExchange& e = *line.Find("Control Select");
        for (LONG point : {0, 3, 11}) {
            SCOPED_TRACE(testing::Message() << flags << " " << point);
            e.SetValueAt(1, point);
            const CQorBitArray sent = TransmittedBits(line, e, 0);
            ASSERT_EQ(sent.GetBitLength(), 32);
            UINT at = 0;
            DWORD raw = static_cast<DWORD>(sent.ReadBitsMsbFirst(&at, 16)) << 16;
            raw |= sent.ReadBitsMsbFirst(&at, 16);
            const DWORD field = (raw >> 6) & 0xFFF;
            EXPECT_EQ(field, flags ? 0x800u >> point : 1u << point);
            // Read back into the same point.
            BitStreamLine bits;
            bits.Ones(10);
            bits.Transmitted(sent);
            bits.Ones(40);
            FrameState frame = bits.Received();
            CKTMessage message;
            const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 0);
            EXPECT_EQ(d.exchange, &e);
            EXPECT_EQ(ParamAt(message, 1), point);
        }
    }
}

TEST(Conitel, PointTypeCaptions) {
    ProtocolLine line(C::kProtocolId);
    C& p = *line.As<C>();
    for (int type : {PT_MCD, PT_DI, PT_AI, PT_PI}) EXPECT_EQ(p.PointTypeCaption("X", type), "X") << type;
    for (int type : {PT_DI2, PT_DO, PT_AO, PT_PO, PT_POINT}) EXPECT_TRUE(p.PointTypeCaption("X", type).IsEmpty());
    EXPECT_EQ(p.GetPropertyPages(), PropertyPageList{SettingsPageId::Conitel});
}

// Conitel 2000, watched: a first word that carries only the RTU must have
// bit 2 set.
TEST(Conitel, Conitel2000FirstWordBit2) {
    ProtocolLine line(CProtocolConitel2000::kProtocolId);
    for (auto [first, matches] : {std::pair{0x005u, true}, std::pair{0x004u, true}, std::pair{0x003u, false}}) {
        SCOPED_TRACE(first);
        FrameState frame = Line({Word(first, 0, 0)});
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 0);
        EXPECT_EQ(d.exchange == line.Find("Status Scan"), matches);
    }
}

// Conitel 2100H: status group 1 or 2 by the function's bit 11, and an idle
// octet after the eighth line word of a long frame.
TEST(Conitel, Conitel2100HGroupsAndIdleOctet) {
    ProtocolLine line(CProtocolConitel2100H::kProtocolId);
    for (auto [function, group] : {std::pair{0x006u, 1}, std::pair{0x801u, 2}}) {
        FrameState frame = Line({Word(function | 1 << 4, 0, 0xA5A), Word(0x00F, 1, 0xF00)});
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1);
        ASSERT_EQ(d.status, FS_COMPLETE);
        ASSERT_GE(message.GetValueCount(), 2u);
        const PointKey key = ValueAt(message, 1).second;
        EXPECT_EQ(key.Get(PointKey::GroupNumber), group);
        EXPECT_EQ(key.Get(PointKey::PointType), PT_DI);
    }
    EXPECT_EQ(line.p().PointIdPartCaption(line.components, PointKey::GroupNumber), "Group");

    CKTExchange& e = *line.Find("Analog Scan");  // 18 words: 9 line words
    const CQorBitArray sent = TransmittedBits(line, e, 1, e.GetValues());
    ASSERT_EQ(sent.GetBitLength(), 9 * 32 + 8);
    UINT at = 8 * 32;
    EXPECT_EQ(sent.ReadBitsMsbFirst(&at, 8), 0xFF);
    // Read back with the octet in place.
    BitStreamLine bits;
    bits.Ones(10);
    bits.Transmitted(sent);
    bits.Ones(60);
    FrameState frame = bits.Received();
    frame.SetBitTime(833);
    CKTMessage message;
    const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1, e.GetValues());
    EXPECT_EQ(d.exchange, &e);
    EXPECT_EQ(d.errorFlags, 0u);
    EXPECT_EQ(PointsOf(message).size(), 17u);
}

// The point field of a response to a status request is one's-complemented
// on Conitel 2100H only.
TEST(Conitel, Conitel2100HComplementsResponsePoints) {
    ProtocolLine line(CProtocolConitel2100H::kProtocolId);
    ProtocolLine plain(C::kProtocolId);
    CKTExchangeElement element;
    for (auto [function, complemented] : {std::pair{0x006L, true}, std::pair{0x801L, true}, std::pair{0x002L, false}}) {
        line.p().m_responseFunction = function;
        CKTComponent c = line.components[1];
        line.p().AdjustComponent(1, 1, element, 1, c);
        EXPECT_EQ((c.m_format & 0x100) != 0, complemented) << function;
        CKTComponent r = line.components[1];
        line.p().AdjustComponent(0, 1, element, 1, r);
        EXPECT_EQ(r.m_format & 0x100, 0);
        plain.p().m_responseFunction = function;
        CKTComponent q = plain.components[1];
        plain.p().AdjustComponent(1, 1, element, 1, q);
        EXPECT_EQ(q.m_format & 0x100, 0);
    }
}

// Every template of every id written as line bits and read back into the
// same exchange.
TEST(Conitel, EveryTemplateWritesAndReadsBack) {
    for (int id : {protocol_id::kConitel2020, protocol_id::kConitel2020CwEdison, protocol_id::kConitel2100B,
                   protocol_id::kConitel2100M, protocol_id::kConitel2000, protocol_id::kConitel2000CwEdison,
                   protocol_id::kConitel2100H, protocol_id::kPert2631}) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded) << id;
        ASSERT_FALSE(line.exchanges.empty()) << id;
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << id << " " << e->GetName().c_str() << " " << direction);
                const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
                const CQorBitArray sent = TransmittedBits(line, *e, direction, answering);
                ASSERT_GT(sent.GetBitLength(), 0);
                BitStreamLine bits;
                bits.Ones(10);
                bits.Transmitted(sent);
                bits.Ones(60);
                FrameState frame = bits.Received();
                frame.SetBitTime(833);
                CKTMessage message;
                const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, direction, answering);
                EXPECT_EQ(d.status, FS_COMPLETE);
                EXPECT_EQ(d.errorFlags, 0u);
                EXPECT_EQ(d.exchange, e);
                EXPECT_EQ(ParamAt(message, 0), e->GetValues()[0]);
            }
        }
    }
}

// A word size the line word has no room for (its sections hold 12 bits):
// words are still read and written whole, their sections cut to 12 bits.
TEST(Conitel, WideWordSizeKeepsToTheLineWord) {
    for (LONG size : {16, 32}) {
        SCOPED_TRACE(size);
        ProtocolLine line(C::kProtocolId);
        line.defaults.SetInt(CString(keys::per_entity), size);
        line.Reconfigure();
        C& p = *line.As<C>();
        const DWORD word = Word(0xABC, 0, 0x123);
        BitStreamLine bits;
        Msb(bits, word, 32);
        FrameState frame = bits.Received();
        UINT cursor = 0;
        ULONGLONG raw = 0, data = 0;
        DWORD flags = 0, state = 0;
        ASSERT_EQ(p.ExtractCharacter(frame, cursor, 0, raw, data, flags, state, FALSE), FS_COMPLETE);
        EXPECT_EQ(data, 0xABCu | 0x123ull << 12);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(Raw(p, word, 0).Left(13), "[ABC 0 123 0 ");
        CKTExchange& e = *line.Find("Analog Scan");
        const CQorBitArray sent = TransmittedBits(line, e, 1, e.GetValues());
        ASSERT_GT(sent.GetBitLength(), 0);
        ASSERT_EQ(sent.GetBitLength() % 32, 0);
        for (UINT at = 0; at < static_cast<UINT>(sent.GetBitLength());) {
            DWORD w = static_cast<DWORD>(sent.ReadBitsMsbFirst(&at, 16)) << 16;
            w |= sent.ReadBitsMsbFirst(&at, 16);
            EXPECT_EQ(w >> 31, 0u);
            EXPECT_EQ(w & 0x1F, Bch((w >> 5) & 0x3FFFFFF));
        }
    }
}
