// Toshiba on raw line bits: the preamble, BCH code words with their F and M
// flags, the one-bit retry and the word grid after noise, frame ends, the
// point parity, the texts, and every template written and read back.
#include <gtest/gtest.h>

#include "core/keys.h"
#include "protocols/toshiba/protocol_toshiba.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/check_codes.h"

using namespace kxtest;

namespace {

using T = CProtocolToshiba;

// The BCH check of 26 information bits, generator x^5 + x^2 + 1.
DWORD Bch(DWORD info) { return BitwiseCrc(CrcModel{5, 0x05, 0, false, false, 0}, {info}, 26); }

void Msb(BitStreamLine& line, DWORD v, int n) {
    for (int i = n - 1; i >= 0; --i) line.Lsb((v >> i) & 1, 1);
}

void Zeros(BitStreamLine& line, int n) { line.Lsb(0, n); }

// A code word built bit by bit: F, M, the two protocol words, the check.
DWORD Code(DWORD first, DWORD second, bool f, bool m) {
    const DWORD info = (f ? 1u << 25 : 0) | (m ? 1u << 24 : 0) | (first & 0xFFF) << 12 | (second & 0xFFF);
    return info << 5 | Bch(info);
}

void Preamble(BitStreamLine& line) {
    Zeros(line, 29);
    line.Lsb(1, 1);
}

struct Word {
    FrameStatus status;
    ULONGLONG raw, data;
    DWORD flags;
};

// Every character the reader takes from the line, up to its first answer
// other than a character.
std::vector<Word> ReadAll(T& p, const BitStreamLine& line, int direction = 1, FrameStatus* last = nullptr) {
    FrameState frame = line.Received();
    UINT cursor = 0;
    DWORD state = 0;
    std::vector<Word> out;
    for (int i = 0; i < 64; ++i) {
        Word w{};
        w.status = p.ExtractCharacter(frame, cursor, direction, w.raw, w.data, w.flags, state, FALSE);
        if (w.status != FS_COMPLETE) {
            if (last) *last = w.status;
            break;
        }
        UINT position = static_cast<UINT>(std::max<LONG>(frame.CharRecords().GetBitLength(), 0));
        p.StoreCharRecord(frame.CharRecords(), position, static_cast<DWORD>(w.raw), 0, w.flags, 2,
                          static_cast<DWORD>(w.data), 0);
        out.push_back(w);
    }
    return out;
}

CString Field(ProtocolLine& line, const CKTMessage& m, int i) {
    CString text;
    line.p().FormatField(text, m, i, 0, line.components);
    return text;
}

// The code words of what a protocol transmits after its preamble.
std::vector<DWORD> CodeWords(const CQorBitArray& bits) {
    std::vector<int> line;
    for (UINT at = 0; static_cast<LONG>(at) < bits.GetBitLength();) line.push_back(bits.ReadBitsMsbFirst(&at, 1));
    std::vector<DWORD> words;
    size_t at = 0;
    while (at < line.size() && line[at] == 0) ++at;
    if (at < 29 || at >= line.size()) return words;
    for (++at; at + 31 <= line.size(); at += 31) {
        DWORD c = 0;
        for (size_t k = 0; k < 31; ++k) c = c << 1 | static_cast<DWORD>(line[at + k]);
        words.push_back(c);
        if (!(c & T::kM)) break;
    }
    return words;
}

}  // namespace

// Two code words from the master: the preamble first, F in both, M in the
// first only, the check the BCH remainder; the master's idle line is 0.
TEST(Toshiba, MasterWordsCarryTheirFlags) {
    ProtocolLine line(T::kProtocolId);
    ASSERT_TRUE(line.loaded);
    T& p = *line.As<T>();
    p.m_wordBuffer.SetByteLength(0);
    UINT at = 0;
    for (DWORD w : {0x312u, 0x0ABu, 0x7FFu, 0x001u}) p.WriteWord(p.m_wordBuffer, at, w);
    CQorBitArray bits;
    p.EmitWords(bits, 0);
    // The buffer holds line bits in order from each octet's low bit.
    std::vector<int> line0;
    for (UINT r = 0; static_cast<LONG>(r) < bits.GetBitLength();) line0.push_back(bits.ReadBitsLsbFirst(&r, 1));
    ASSERT_EQ(line0.size(), 30u + 62u);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(line0[static_cast<size_t>(i)], 0) << i;
    EXPECT_EQ(line0[29], 1);
    auto codeAt = [&](size_t from) {
        DWORD c = 0;
        for (size_t k = 0; k < 31; ++k) c = c << 1 | static_cast<DWORD>(line0[from + k]);
        return c;
    };
    EXPECT_EQ(codeAt(30), Code(0x312, 0x0AB, true, true));
    EXPECT_EQ(codeAt(61), Code(0x7FF, 0x001, true, false));
    // An RTU's reply carries F in its first word only.
    p.EmitWords(bits, 1);
    line0.clear();
    for (UINT r = 0; static_cast<LONG>(r) < bits.GetBitLength();) line0.push_back(bits.ReadBitsLsbFirst(&r, 1));
    EXPECT_EQ(codeAt(30), Code(0x312, 0x0AB, true, true));
    EXPECT_EQ(codeAt(61), Code(0x7FF, 0x001, false, false));

    int first = 0, second = 0;
    p.GetFillPattern(0, first, second);
    EXPECT_EQ(first, 0x00);
    p.GetFillPattern(1, first, second);
    EXPECT_EQ(first, 0xFF);
    line.settings.SetInt(CString(keys::rtu), 1);
    line.Reconfigure();
    p.GetFillPattern(0, first, second);
    EXPECT_EQ(first, 0xFF);
}

// The reader: a preamble needs a long run of 0 bits, a word one bit late is
// taken through the retry, noise that no retry mends costs that word only,
// and a word without M ends the frame.
TEST(Toshiba, ReaderKeepsToTheWordGrid) {
    ProtocolLine line(T::kProtocolId);
    T& p = *line.As<T>();
    const DWORD a = Code(0x301, 0x022, true, true);
    // A word whose bits read one bit early do not check (the code is cyclic:
    // for half of all words they would).
    CSecurityBCH bch;
    DWORD b = 0;
    for (DWORD second = 0x555; b == 0; ++second) {
        const DWORD candidate = Code(0x444, second, false, true);
        if (bch.ComputeWordCheck(candidate >> 1, FALSE, 1) != candidate >> 1) b = candidate;
    }
    const DWORD c = Code(0x666, 0x777, false, true);
    const DWORD d = Code(0x888, 0x999, false, false);
    {
        SCOPED_TRACE("a short run of zeros is no preamble");
        BitStreamLine bits;
        bits.Ones(8);
        Zeros(bits, 5);
        bits.Ones(3);
        Preamble(bits);
        Msb(bits, d, 31);
        bits.Ones(40);
        const std::vector<Word> words = ReadAll(p, bits);
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0].raw, d);
        EXPECT_EQ(words[0].data, 0x888u | 0x999u << 12);
        EXPECT_EQ(words[0].flags, 0u);
    }
    {
        SCOPED_TRACE("a word one bit late");
        BitStreamLine bits;
        Preamble(bits);
        Msb(bits, a, 31);
        bits.Lsb(0, 1);
        Msb(bits, b, 31);
        Msb(bits, d, 31);
        bits.Ones(40);
        const std::vector<Word> words = ReadAll(p, bits);
        ASSERT_EQ(words.size(), 3u);
        EXPECT_EQ(words[1].raw, b);
        EXPECT_EQ(words[1].flags, 0u);
        EXPECT_EQ(words[2].raw, d);
    }
    {
        SCOPED_TRACE("noise costs one word");
        const DWORD noise = b ^ 0x0F0F0F0Fu;
        ASSERT_NE(bch.ComputeWordCheck(noise, FALSE, 1), noise);
        const DWORD late = (noise << 1 | (c >> 30)) & 0x7FFFFFFF;
        ASSERT_NE(bch.ComputeWordCheck(late, FALSE, 1), late);
        BitStreamLine bits;
        Preamble(bits);
        Msb(bits, a, 31);
        Msb(bits, noise, 31);
        Msb(bits, c, 31);
        Msb(bits, d, 31);
        bits.Ones(40);
        FrameStatus end = FS_COMPLETE;
        const std::vector<Word> words = ReadAll(p, bits, 1, &end);
        ASSERT_EQ(words.size(), 4u);
        EXPECT_EQ(words[1].flags, T::kBchError);
        EXPECT_EQ(words[1].raw, noise);
        EXPECT_EQ(words[2].raw, c);
        EXPECT_EQ(words[2].flags, 0u);
        EXPECT_EQ(words[3].raw, d);
        EXPECT_EQ(words[3].flags, 0u);
        EXPECT_EQ(end, FS_ERROR);  // the word without M ended the frame
    }
    {
        SCOPED_TRACE("a frame is cut after its 33rd word");
        BitStreamLine bits;
        Preamble(bits);
        for (int i = 0; i < 40; ++i) Msb(bits, b, 31);
        bits.Ones(40);
        FrameStatus end = FS_COMPLETE;
        EXPECT_EQ(ReadAll(p, bits, 1, &end).size(), 33u);
        EXPECT_EQ(end, FS_ERROR);
    }
    {
        SCOPED_TRACE("a first word that comes in two pieces");
        BitStreamLine part, whole;
        for (BitStreamLine* line : {&part, &whole}) {
            line->Ones(8);
            Preamble(*line);
        }
        Msb(part, d >> 11, 20);
        Msb(whole, d, 31);
        whole.Ones(40);
        FrameState first = part.Received();
        UINT cursor = 0;
        DWORD state = 0;
        Word w{};
        EXPECT_EQ(p.ExtractCharacter(first, cursor, 1, w.raw, w.data, w.flags, state, FALSE), FS_UNKNOWN);
        FrameState more = whole.Received();
        ASSERT_EQ(p.ExtractCharacter(more, cursor, 1, w.raw, w.data, w.flags, state, FALSE), FS_COMPLETE);
        EXPECT_EQ(w.raw, d);
    }
    {
        SCOPED_TRACE("bits that run out ask for more");
        BitStreamLine bits;
        Preamble(bits);
        Msb(bits, a >> 10, 21);
        FrameStatus end = FS_COMPLETE;
        EXPECT_TRUE(ReadAll(p, bits, 1, &end).empty());
        EXPECT_EQ(end, FS_UNKNOWN);
    }
}

// A carrier that comes back drops the frame being read; one that goes away
// changes nothing.
TEST(Toshiba, CarrierOnEndsTheFrame) {
    ProtocolLine line(T::kProtocolId);
    T& p = *line.As<T>();
    BitStreamLine bits;
    Preamble(bits);
    for (int i = 0; i < 4; ++i) Msb(bits, Code(0x300, i, i == 0, true), 31);
    bits.Ones(40);
    for (int signal : {0, 1}) {
        SCOPED_TRACE(signal);
        FrameState frame = bits.Received();
        UINT cursor = 0;
        DWORD state = 0;
        Word w{};
        ASSERT_EQ(p.ExtractCharacter(frame, cursor, 1, w.raw, w.data, w.flags, state, FALSE), FS_COMPLETE);
        UINT position = 0;
        p.StoreCharRecord(frame.CharRecords(), position, static_cast<DWORD>(w.raw), 0, 0, 2, 0, 0);
        p.OnLineSignalChange(0, 1);  // the other channel's carrier
        p.OnLineSignalChange(1, signal);
        EXPECT_EQ(p.ExtractCharacter(frame, cursor, 1, w.raw, w.data, w.flags, state, FALSE),
                  signal ? FS_ERROR : FS_COMPLETE);
    }
}

// A point word's bit 3 is the odd parity of the point bits; a word whose
// parity does not fit is shown with the parity error.
TEST(Toshiba, PointWordParity) {
    ProtocolLine line(T::kProtocolId);
    CKTExchange& e = *line.Find("Point Status");
    struct Case {
        LONG point;
        DWORD word;
    };
    for (const Case& c : {Case{0x3F, 0x3F0}, Case{0x1F, 0x1F8}, Case{0, 0}, Case{0x7F, 0x7F8}}) {
        SCOPED_TRACE(c.point);
        e.SetValueAt(1, c.point);
        const std::vector<DWORD> words = CodeWords(TransmittedBits(line, e, 0));
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ((words[0] >> 5) & 0xFFF, c.word);
    }
    // The reply with the parity bit right and wrong.
    for (DWORD parity : {0x8u, 0x0u}) {
        BitStreamLine bits;
        bits.Ones(8);
        Preamble(bits);
        Msb(bits, Code(0x120, 0x1F0 | parity, true, true), 31);
        Msb(bits, Code(0x0A5, 0, false, false), 31);
        bits.Ones(40);
        FrameState frame = bits.Received();
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1);
        ASSERT_EQ(d.status, FS_COMPLETE);
        EXPECT_EQ(d.exchange, &e);
        EXPECT_EQ(ParamAt(message, 1), 0x1F);
        EXPECT_EQ(Field(line, message, 1).Find("Parity Error") >= 0, parity == 0) << Field(line, message, 1).c_str();
    }
}

// The texts: control codes by unit, the status flags of a status reply, the
// error mark of an analog value, and the raw words.
TEST(Toshiba, Texts) {
    ProtocolLine line(T::kProtocolId);
    T& p = *line.As<T>();
    EXPECT_EQ(p.ControlText(0x741), "Unit 1 Raise Unit 2 Lower Unit 3 No Control Unit 4 Unknown ");

    BitStreamLine bits;
    Preamble(bits);
    Msb(bits, Code(0x300 | 1 << 5 | 0x14, 0xA5A, true, true), 31);
    Msb(bits, Code(0x805, 0x3FF, false, true), 31);   // analog 5 with its error bit, 1023
    Msb(bits, Code(0x400, 0x001, false, false), 31);  // -1024, 1
    bits.Ones(40);
    FrameState frame = bits.Received();
    CKTMessage message;
    const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1);
    ASSERT_EQ(d.status, FS_COMPLETE);
    EXPECT_EQ(d.exchange, line.Find("Status Scan"));
    EXPECT_EQ(d.errorFlags, 0u);
    EXPECT_GE(Field(line, message, 0).Find("[Outstation Failure,Carrier Failure]"), 0)
        << Field(line, message, 0).c_str();
    EXPECT_EQ(PointsOf(message), (std::vector<LinePoint>{{ET_DIGITAL, PT_DI, 0, 0xA5A},
                                                         {ET_ANALOG, PT_AI, 0, 5},
                                                         {ET_ANALOG, PT_AI, 1, 1023},
                                                         {ET_ANALOG, PT_AI, 2, -1024},
                                                         {ET_ANALOG, PT_AI, 3, 1}}));
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    ASSERT_TRUE(message.GetValue(2, kind, value, key, format));
    CString note;
    p.FormatValueAnnotation(note, value, key);
    EXPECT_EQ(note, "Error");
    ASSERT_TRUE(message.GetValue(3, kind, value, key, format));
    p.FormatValueAnnotation(note, value, key);
    EXPECT_EQ(note, "");

    CKTMessage raw;
    const DWORD code = Code(0x300, 0x0AB, true, false);
    raw.AddSpan(static_cast<int>(code), 0, 0, -1, 0, FALSE);
    raw.AddSpan(static_cast<int>(code ^ 4), 0, static_cast<int>(T::kBchError), -1, 0, FALSE);
    CString fm, w1, w2, check, text;
    p.FormatRawValue(fm, 2, 2);
    p.FormatRawValue(w1, 0x300, 12);
    p.FormatRawValue(w2, 0x0AB, 12);
    p.FormatRawValue(check, code & 0x1F, 5);
    p.FormatRawCharacter(text, raw, 0);
    EXPECT_EQ(text, "[" + fm + " " + w1 + " " + w2 + " " + check + "]");
    p.FormatRawCharacter(text, raw, 1);
    EXPECT_EQ(text.Left(6), "BCH ([");
    EXPECT_EQ(p.FormatRawCharacter(text, raw, 2), FieldLayout::NoValue);
}

// Every template's request and response written as line bits and read back
// into the same exchange; a pulse-exception reply closes with an F word.
TEST(Toshiba, EveryTemplateWritesAndReadsBack) {
    ProtocolLine line(T::kProtocolId);
    ASSERT_EQ(line.exchanges.size(), 5u);
    for (CKTExchange* e : line.exchanges) {
        for (int direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << e->GetName().c_str() << " " << direction);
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
        }
    }
    CKTExchange& pulses = *line.Find("Pulse Exceptions");
    const std::vector<DWORD> words = CodeWords(TransmittedBits(line, pulses, 1, pulses.GetValues()));
    ASSERT_EQ(words.size(), 3u);
    EXPECT_NE(words.back() & T::kF, 0u);
    EXPECT_EQ(words[1] & T::kF, 0u);
    // The exception's low word: the point with bits 9 and 10.
    EXPECT_EQ((words[1] >> 17) & 0xFFF, 0x600u);
}

// A reply's length field (its second protocol word) counts the code words
// after the first: three analog exceptions take three, each with its point
// in the low word and its value in the high word. The frame's protocol
// words end where the length says, whatever follows on the line.
TEST(Toshiba, LengthFieldCountsCodeWords) {
    ProtocolLine line(T::kProtocolId);
    CKTExchange& e = *line.Find("Analog Exceptions");
    const ValueList values = e.GetValues();
    const std::vector<DWORD> words = CodeWords(TransmittedBits(line, e, 1, values));
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ((words[0] >> 5) & 0xFFF, 3u);
    for (DWORD i = 0; i < 3; ++i) EXPECT_EQ((words[i + 1] >> 17) & 0xFF, i) << i;

    auto receive = [&](const std::vector<DWORD>& code, CKTMessage& message) {
        BitStreamLine bits;
        bits.Ones(10);
        Preamble(bits);
        for (DWORD c : code) Msb(bits, c, 31);
        bits.Ones(40);
        FrameState frame = bits.Received();
        return ReceiveBitStreamFrame(line, frame, message, 1, values);
    };
    CKTMessage message;
    BitStreamFrame d = receive(words, message);
    EXPECT_EQ(d.status, FS_COMPLETE);
    EXPECT_EQ(d.length, 8);
    EXPECT_EQ(d.exchange, &e);
    EXPECT_EQ(d.errorFlags, 0u);
    const std::vector<LinePoint> points = PointsOf(message);
    ASSERT_EQ(points.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(points[static_cast<size_t>(i)].type, PT_AI);
        EXPECT_EQ(points[static_cast<size_t>(i)].number, i);
    }

    std::vector<DWORD> wrong = words;
    wrong[0] = Code((words[0] >> 17) & 0xFFF, 2, true, true);
    d = receive(wrong, message);
    EXPECT_EQ(d.exchange, &e);
    EXPECT_EQ(d.length, 6);
    EXPECT_EQ(PointsOf(message).size(), 2u);
}
