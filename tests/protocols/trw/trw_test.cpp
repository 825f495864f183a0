// TRW 9550 and System 9 on the line adapter's bit-stream port: the
// synchronisation patterns that tell request from response, request words
// with their space bit, block sizes by function code, the 7-bit block check
// and the two bits that chain a response's blocks, a receiver that never
// takes a run of ones for a response, and master against RTU through the
// emulated adapter.
#include <gtest/gtest.h>

#include "core/message.h"
#include "engine/checkcode/security.h"
#include "protocols/trw/protocol_trw.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/protocol_line.h"

using namespace kxtest;

namespace {

using T = CProtocolTRW;

DWORD BlockCheck(const std::vector<INT>& words, int direction) {
    CSecurityTRW check;
    SecuritySettings s;
    s.poly = 0x44;
    check.Configure(s);
    DWORD out = 0;
    check.ComputeRangeCheck(std::span<const INT>(words), 0, static_cast<int>(words.size()), direction, out);
    return out & 0x7F;
}

struct TrwLine {
    BitStreamLine bits;
    void Bits(DWORD value, int n) {
        for (int i = n - 1; i >= 0; --i) bits.Lsb((value >> i) & 1, 1);
    }
    // A request: the pattern, the words (value above the space bit) and the
    // check, with 0 fill around it (after it only, when asked).
    void Request(const std::vector<DWORD>& values, DWORD space = 0, DWORD flip = 0, bool fillBefore = true) {
        if (fillBefore) Bits(0, 8);
        Bits(T::kRequestSync, 11);
        std::vector<INT> sent;
        for (DWORD v : values) {
            sent.push_back(static_cast<INT>((v << 1) | (sent.empty() ? space : 0)));
            Bits(static_cast<DWORD>(sent.back()), 9);
        }
        Bits(BlockCheck(sent, 0) ^ flip, 7);
        Bits(0, 8);
    }
    // A response of blocks of seven words, each check followed by its two
    // bits (01 while another block follows unless given).
    void Response(const std::vector<std::vector<DWORD>>& blocks, std::vector<DWORD> after = {}) {
        Bits(0, 8);
        Bits(T::kResponseSync, 9);
        for (size_t b = 0; b < blocks.size(); ++b) {
            std::vector<INT> sent(blocks[b].begin(), blocks[b].end());
            for (DWORD v : blocks[b]) Bits(v, 8);
            Bits(BlockCheck(sent, 1), 7);
            Bits(b < after.size() ? after[b] : (b + 1 < blocks.size() ? 1 : 0), 2);
        }
        Bits(0, 8);
    }
    FrameState Received() {
        while (bits.Size() % 8) Bits(0, 1);
        return bits.Received();
    }
};

std::vector<std::pair<DWORD, DWORD>> Records(const FrameState& frame) {
    std::vector<std::pair<DWORD, DWORD>> out;
    for (int i = 0;; ++i) {
        ReceivedWord w;
        const BYTE* r = StoredRecord(frame.CharRecords(), i);
        if (!r) break;
        const DWORD data = static_cast<DWORD>(ReadRecordFields(r, w));
        out.emplace_back(data, w.errorFlags);
    }
    return out;
}

}  // namespace

// Words per block of a request by its function code and second word; the
// System 9 (Ver C) function-4 block holds six data words.
TEST(Trw, RequestBlockSizes) {
    ProtocolLine trw9550(CProtocolTRW9550::kProtocolId), sys9c(CProtocolTRWSys9C::kProtocolId);
    ASSERT_TRUE(trw9550.loaded && sys9c.loaded);
    struct Case {
        DWORD first, second;
        int words, words9c;
    };
    const Case cases[] = {
        {1, 0xC5, 3, 3}, {2, 0x45, 5, 5}, {0x21, 0x80, 5, 5}, {4, 0, 5, 7},
        {5, 0xFF, 3, 3}, {3, 0, 5, 5},    {0xF, 0, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
        EXPECT_EQ(trw9550.As<T>()->RequestWordsPerBlock(c.first, c.second), c.words);
        EXPECT_EQ(sys9c.As<T>()->RequestWordsPerBlock(c.first, c.second), c.words9c);
    }
}

// A function-5 request goes out as 7FDh, two 9-bit words with their space
// bits 0 and the check; a response of three blocks chains them with 01 and
// ends with 00.
TEST(Trw, FramesOnTheLine) {
    ProtocolLine line(CProtocolTRW9550::kProtocolId);
    CKTExchange* control = line.Find("Control");
    ASSERT_NE(control, nullptr);
    control->SetValueAt(0, 9);
    TrwLine expected;
    expected.Bits(0, 8);
    expected.Bits(T::kRequestSync, 11);
    expected.Bits(5 << 1, 9);
    expected.Bits(9 << 1, 9);
    expected.Bits(BlockCheck({5 << 1, 9 << 1}, 0), 7);
    BitStreamLine sent;
    sent.Lsb(0, 8);
    sent.Transmitted(TransmittedBits(line, *control, 0));
    FrameState a = sent.Received(), b = expected.Received();
    UINT x = 0, y = 0;
    ASSERT_EQ(sent.Size(), 8u + 11u + 9u + 9u + 7u);
    for (size_t i = 0; i < sent.Size(); ++i) {
        WORD s = 0;
        ASSERT_EQ(a.ReadBitsLsbFirst(&x, 1, &s), b.ReadBitsLsbFirst(&y, 1, &s)) << i;
    }

    CKTExchange* dump = line.Find("Analog Dump");
    std::vector<DWORD> words = {0x81};
    for (int i = 0; i < 10; ++i) words.insert(words.end(), {0, 200});
    TrwLine response;
    response.Response({std::vector<DWORD>(words.begin(), words.begin() + 7),
                       std::vector<DWORD>(words.begin() + 7, words.begin() + 14),
                       std::vector<DWORD>(words.begin() + 14, words.end())});
    BitStreamLine answered;
    answered.Lsb(0, 8);
    answered.Transmitted(TransmittedBits(line, *dump, 1, dump->GetValues()));
    FrameState c = answered.Received(), d = response.Received();
    x = y = 0;
    ASSERT_EQ(answered.Size(), 8u + 9u + 3u * (7u * 8u + 7u + 2u));
    for (size_t i = 0; i < answered.Size(); ++i) {
        WORD s = 0;
        ASSERT_EQ(c.ReadBitsLsbFirst(&x, 1, &s), d.ReadBitsLsbFirst(&y, 1, &s)) << i;
    }
}

// Received frames: the pattern tells the direction; points run across the
// blocks; a space bit of 1 or a bad check marks the frame; a response whose
// check is followed by 11 ends there.
TEST(Trw, FramesReadBack) {
    ProtocolLine line(CProtocolTRW9550::kProtocolId);
    {
        TrwLine hand;
        hand.Request({1, 0xC1});
        FrameState frame = hand.Received();
        CKTMessage m;
        const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 0);
        EXPECT_EQ(got.exchange, line.Find("Analog Scan"));
        EXPECT_EQ(got.errorFlags, 0u);
    }
    for (auto [space, flip, flags] : {std::tuple{DWORD{1}, DWORD{0}, DWORD{T::kSpaceError}},
                                      std::tuple{DWORD{0}, DWORD{4}, DWORD{CEF_CHECK_CODE}}}) {
        TrwLine hand;
        hand.Request({1, 0xC1}, space, flip);
        FrameState frame = hand.Received();
        CKTMessage m;
        const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 0);
        EXPECT_EQ(got.errorFlags & (T::kSpaceError | CEF_CHECK_CODE), flags);
    }
    std::vector<DWORD> words = {0x81};
    for (int i = 0; i < 10; ++i) words.insert(words.end(), {0, static_cast<DWORD>(i)});
    const std::vector<std::vector<DWORD>> blocks = {std::vector<DWORD>(words.begin(), words.begin() + 7),
                                                    std::vector<DWORD>(words.begin() + 7, words.begin() + 14),
                                                    std::vector<DWORD>(words.begin() + 14, words.end())};
    {
        TrwLine hand;
        hand.Response(blocks);
        FrameState frame = hand.Received();
        CKTMessage m;
        const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 1);
        EXPECT_EQ(got.exchange, line.Find("Analog Dump"));
        EXPECT_EQ(got.errorFlags, 0u);
        const std::vector<LinePoint> points = PointsOf(m);
        ASSERT_EQ(points.size(), 10u);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(points[static_cast<size_t>(i)].value, i);
    }
    {
        // 11 after the second check: the third block is no part of it.
        TrwLine hand;
        hand.Response(blocks, {1, 3});
        FrameState frame = hand.Received();
        CKTMessage m;
        ReceiveBitStreamFrame(line, frame, m, 1);
        const auto records = Records(frame);
        ASSERT_EQ(records.size(), 1u + 8u + 8u);
        EXPECT_TRUE(records[8].second & CEF_CHECK_CHARACTER);
        EXPECT_TRUE(records[16].second & CEF_CHECK_CHARACTER);
    }
}

// Eight ones, a 0 and a 1 on a line that idles at 0: from their second bit
// on they read 1 1 1 1 1 1 1 0 1, the response's pattern, but no 0 precedes
// it there. The receiver passes them over and reads the response that
// follows from its own pattern.
TEST(Trw, PatternsNeedAZeroBeforeThem) {
    ProtocolLine line(CProtocolTRW9550::kProtocolId);
    const std::vector<DWORD> block = {0xC1, 0, 1, 0, 2, 0, 3};
    TrwLine hand;
    hand.Bits(0, 8);
    hand.Bits(0xFF, 8);
    hand.Bits(0x1, 2);
    hand.Bits(0, 12);
    hand.Response({block});
    FrameState frame = hand.Received();
    CKTMessage m;
    const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 1);
    EXPECT_EQ(got.exchange, line.Find("Analog Scan"));
    EXPECT_EQ(got.errorFlags, 0u);
    const auto records = Records(frame);
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(records[0].first, T::kResponseSync);
    for (size_t i = 0; i < block.size(); ++i) EXPECT_EQ(records[i + 1].first, block[i]) << i;
    EXPECT_EQ(PointsOf(m),
              (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 0, 1}, {ET_ANALOG, PT_AI, 1, 2}, {ET_ANALOG, PT_AI, 2, 3}}));
}

// TRW 9550: the data words of a function-4 request carry the frame sequence
// number in bits 0-5 (bits 6-7 kept), counted on from word to word and from 0
// again each time the values are advanced; the field shows "PF" and the
// frame number.
TEST(Trw, Function4SequenceNumbers) {
    ProtocolLine line(CProtocolTRW9550::kProtocolId);
    auto& p = *line.As<CProtocolTRW9550>();
    CKTExchange* f4 = line.Find("Function 4");
    ASSERT_NE(f4, nullptr);
    auto sentWords = [&](int sequence) {
        p.SetSequence(sequence);
        const CQorBitArray octets = TransmittedBits(line, *f4, 0);
        BitStreamLine bits;
        bits.Transmitted(octets);
        FrameState frame = bits.Received();
        UINT at = 11;  // past the pattern
        std::vector<DWORD> words;
        for (int i = 0; i < 4; ++i) {
            DWORD w = 0;
            for (int k = 0; k < 9; ++k) {
                WORD stamp = 0;
                w = (w << 1) | (frame.ReadBitsLsbFirst(&at, 1, &stamp) & 1);
            }
            words.push_back(w >> 1);
        }
        return words;
    };
    // Whatever the counter stood at, sending advances the values and the
    // data words after function and RTU carry 0 and 1.
    EXPECT_EQ(sentWords(40), (std::vector<DWORD>{4, 1, 0, 1}));
    EXPECT_EQ(sentWords(12), (std::vector<DWORD>{4, 1, 0, 1}));

    // A data word 0x8C of a function-4 request reads as PF and frame 12.
    TrwLine hand;
    hand.Request({4, 1, 0x8C, 0x0D});
    FrameState frame = hand.Received();
    CKTMessage m;
    const BitStreamFrame got = ReceiveBitStreamFrame(line, frame, m, 0);
    EXPECT_EQ(got.exchange, f4);
    CString text;
    p.FormatField(text, m, 2, 0, line.components);
    EXPECT_EQ(text, "PF,Frame:12");
    p.FormatField(text, m, 3, 0, line.components);
    EXPECT_EQ(text, "Frame:13");
}

// What each template of each protocol sends reads back as it.
TEST(Trw, EveryTemplateEncodesAndReadsBack) {
    for (int id : {CProtocolTRW9550::kProtocolId, CProtocolTRWSys9B::kProtocolId, CProtocolTRWSys9C::kProtocolId}) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded) << id;
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << id << " " << e->GetName().c_str() << " " << direction);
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
}

// Master against RTU through the emulated line adapter.
TEST(TrwAdapterRig, MasterAndRtuOnTheBitStreamPort) {
    struct Case {
        int id;
        const char* exchange;
        size_t points;
        LONGLONG value;
    };
    const Case cases[] = {
        {CProtocolTRW9550::kProtocolId, "Analog Dump", 10, 200},
        {CProtocolTRWSys9C::kProtocolId, "Function 4", 2, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        AdapterRig rig(c.id);
        ASSERT_TRUE(rig.Ok());
        ASSERT_NE(rig.Poll(c.exchange, {{0, 1}}, 400), nullptr);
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
        for (const LinePoint& p : points) EXPECT_EQ(p.value, c.value);
    }
}

namespace {

CKTExchangeElement Element(int direction, int type) {
    CKTExchangeElement e;
    e.SetFlags(direction);
    e.SetType(type);
    return e;
}

}  // namespace

// The first response value shows the TRW 9550's PF and SD bits under
// function codes 1, 2 and 5, System 9's status bits under 1, 2, 4 and 5; a
// value without such bits, a request and other codes keep the plain text.
TEST(Trw, ResponseStatusTexts) {
    struct Case {
        int id;
        int function;
        int channel;
        int valueIndex;
        LONG value;
        const char* text;  // nullptr: the plain text
    };
    const Case cases[] = {
        {CProtocolTRW9550::kProtocolId, 1, 1, 1, 0xC3, "PF,SD"},
        {CProtocolTRW9550::kProtocolId, 5, 1, 1, 0x81, "PF"},
        {CProtocolTRW9550::kProtocolId, 2, 1, 1, 0x3F, nullptr},
        {CProtocolTRW9550::kProtocolId, 3, 1, 1, 0xC0, nullptr},
        {CProtocolTRW9550::kProtocolId, 1, 1, 2, 0xC0, nullptr},
        {CProtocolTRWSys9B::kProtocolId, 2, 1, 1, 0x8010, "Xmt Err,Relay Inh."},
        {CProtocolTRWSys9B::kProtocolId, 5, 1, 1, 0x5020, "Bad Operate,Bad Msg/Select,D/A Inh."},
        {CProtocolTRWSys9C::kProtocolId, 4, 1, 1, 0x2000, "Power"},
        {CProtocolTRWSys9C::kProtocolId, 4, 0, 1, 0x2000, nullptr},
        {CProtocolTRWSys9B::kProtocolId, 3, 1, 1, 0x8000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " function " << c.function << " value " << c.value);
        ProtocolLine line(c.id);
        ASSERT_TRUE(line.loaded);
        CProtocol& p = *line.protocol;
        p.m_requestFunction = c.function;
        CKTMessage m;
        m.SetChannel(c.channel);
        FieldFormatArgs f;
        f.message = &m;
        f.valueIndex = c.valueIndex;
        f.value.Assign(c.value, 16, TD_UNSIGNED);
        CString text;
        p.FormatData(text, f);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_EQ(text.Find("PF"), -1) << text.c_str();
            EXPECT_EQ(text.Find("Power"), -1) << text.c_str();
            EXPECT_EQ(text.Find("Xmt"), -1) << text.c_str();
        }
    }
}

// Points are numbered from exchange value 4 in groups by element type and
// counted by exchange value 5 (System 9C: values 4/5 for response element 6,
// 6/7 for element 7); without those values the defaults stay.
TEST(Trw, PointNumbersAndCounts) {
    struct Case {
        int id;
        int type;
        int elementNumber;
        int first;  // the first point number with values 4-7 = 3, 2, 5, 6
        int count;  // -1: the default's answer
    };
    const Case cases[] = {
        {CProtocolTRW9550::kProtocolId, ET_ANALOG, 1, 12, -1},
        {CProtocolTRW9550::kProtocolId, ET_DIGITAL, 1, 144, -1},
        {CProtocolTRW9550::kProtocolId, ET_PULSE, 1, 9, -1},
        {CProtocolTRW9550::kProtocolId, ET_MCD, 1, 72, -1},
        {CProtocolTRW9550::kProtocolId, ET_REPEAT, 1, 7, 2},
        {CProtocolTRWSys9B::kProtocolId, ET_ANALOG, 1, 12, 8},
        {CProtocolTRWSys9B::kProtocolId, ET_PULSE, 1, 12, 8},
        {CProtocolTRWSys9B::kProtocolId, ET_DIGITAL, 1, 168, 8},
        {CProtocolTRWSys9B::kProtocolId, ET_MCD, 1, 84, 8},
        {CProtocolTRWSys9C::kProtocolId, ET_ANALOG, 6, 12, 8},
        {CProtocolTRWSys9C::kProtocolId, ET_DIGITAL, 7, 5 * 56, 24},
        {CProtocolTRWSys9C::kProtocolId, ET_ANALOG, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " type " << c.type << " element " << c.elementNumber);
        ProtocolLine line(c.id);
        CProtocol& p = *line.protocol;
        CKTExchange e;
        e.SetValues({1, 0, 0, 0, 3, 2, 5, 6});
        const CKTExchangeElement response = Element(1, c.type);
        const ValueList none;
        const ComponentList components;
        EXPECT_EQ(p.GetFirstPointNumber(7, 1, e, response, c.elementNumber, 0, none), c.first);
        const int fallback = p.CProtocol::GetPointCount(1, e, response, c.elementNumber, 0, none, components, none);
        EXPECT_EQ(p.GetPointCount(1, e, response, c.elementNumber, 0, none, components, none),
                  c.count < 0 ? fallback : c.count);
        EXPECT_EQ(p.GetPointCount(1, e, Element(0, c.type), c.elementNumber, 0, none, components, none), 1);
        // An exchange without those values keeps the setting passed in.
        CKTExchange plain;
        plain.SetValues({1, 0, 0, 0});
        if (c.id != CProtocolTRWSys9C::kProtocolId) {
            EXPECT_EQ(p.GetFirstPointNumber(7, 1, plain, response, c.elementNumber, 0, none), 7);
        }
    }
}

// System 9: in a response, exchange values 3 and 4 span two words, shifted
// by 2 and -6; a request's and the other values stay one word.
TEST(Trw, System9WideResponseValues) {
    ProtocolLine line(CProtocolTRWSys9B::kProtocolId);
    CProtocol& p = *line.protocol;
    const CKTExchangeElement element = Element(1, ET_CONSTANT);
    for (auto [direction, component, wide] :
         {std::tuple{1, 3, true}, std::tuple{1, 4, true}, std::tuple{1, 2, false}, std::tuple{0, 3, false}}) {
        SCOPED_TRACE(testing::Message() << direction << " " << component);
        CKTComponent c;
        c.m_wordsPer = 1;
        c.m_mask = 0xFF;
        c.m_shift = {0};
        p.AdjustComponent(direction, 0, element, component, c);
        EXPECT_EQ(c.m_wordsPer, wide ? 2 : 1);
        EXPECT_EQ(c.m_shift, wide ? (std::vector<int>{2, -6}) : (std::vector<int>{0}));
    }
    // TRW 9550 keeps them.
    ProtocolLine other(CProtocolTRW9550::kProtocolId);
    CKTComponent c;
    c.m_wordsPer = 1;
    other.protocol->AdjustComponent(1, 0, element, 3, c);
    EXPECT_EQ(c.m_wordsPer, 1);
}

// The Raw view: the pattern apart from its two lowest bits, a request word
// apart from its space bit, a response check apart from the two bits after
// it, each with the marks of its faults.
TEST(Trw, RawView) {
    ProtocolLine line(CProtocolTRW9550::kProtocolId);
    CProtocol& p = *line.protocol;
    auto raw = [&](TrwLine& hand, int direction) {
        FrameState frame = hand.Received();
        CKTMessage m;
        ReceiveBitStreamFrame(line, frame, m, direction);
        std::vector<std::string> out;
        for (UINT s = 0; s < m.GetSpanCount(); ++s) {
            CString text;
            p.FormatRawCharacter(text, m, static_cast<int>(s));
            out.emplace_back(text.c_str());
        }
        return out;
    };
    auto rawOf = [&](ULONGLONG v, int bits) {
        CString t;
        p.FormatRawValue(t, v, bits);
        return std::string(t.c_str());
    };
    TrwLine request;
    request.Request({1, 0xC1}, 1, 4);
    const std::vector<std::string> r = raw(request, 0);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], rawOf(0x1FF, 9) + " " + rawOf(1, 2));
    EXPECT_EQ(r[1], rawOf(1, 8) + " " + rawOf(1, 1) + "(Space)");
    EXPECT_EQ(r[2], rawOf(0xC1, 8) + " " + rawOf(0, 1));
    EXPECT_EQ(r[3], rawOf(BlockCheck({3, 0x182}, 0) ^ 4, 7) + "(BCH)");

    TrwLine response;
    const std::vector<DWORD> block = {0xC1, 0, 1, 0, 2, 0, 3};
    response.Response({block});
    const std::vector<std::string> a = raw(response, 1);
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[0], rawOf(0x7F, 7) + " " + rawOf(1, 2));
    EXPECT_EQ(a[1], rawOf(0xC1, 8));
    const DWORD check = BlockCheck(std::vector<INT>(block.begin(), block.end()), 1);
    EXPECT_EQ(a[8], rawOf(check, 7) + " " + rawOf(0, 2));
}
