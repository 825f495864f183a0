// AEP on a synchronous line: characters of data and parity bits without
// start or stop bits, each frame led by two SYN, found at any bit offset in
// the adapter's bit stream; a frame ends with the characters its length asks
// for, and the idle line between frames never starts one.
#include <gtest/gtest.h>

#include "protocols/sc1801/protocol_aep.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/check_codes.h"

using namespace kxtest;

namespace {

using S = CProtocolSCAEP;

// Characters as the synchronous line carries them: 8 data bits least
// significant first, no parity (the installed default).
void Chars(BitStreamLine& line, const Octets& chars) {
    for (BYTE c : chars) line.Lsb(c, 8);
}

Octets Frame(const Octets& body) {
    Octets f{S::kSyn, S::kSyn};
    f.insert(f.end(), body.begin(), body.end());
    Octets covered(body.begin(), body.end());
    f.push_back(XorCheck(covered));
    return f;
}

}  // namespace

TEST(AepSynch, FramesAreFoundAtAnyBitOffset) {
    ProtocolLine line(S::kProtocolId);
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(line.p().GetCharacterBits(), 8);
    EXPECT_TRUE(line.p().GetPropertyPages().empty());
    for (int offset : {0, 3, 7, 13}) {
        SCOPED_TRACE(offset);
        BitStreamLine bits;
        bits.Ones(16 + offset);
        Chars(bits, Frame({0x01, 0x42, 0x02, 0x00, 0xAA}));
        bits.Ones(24);
        FrameState frame = bits.Received();
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1);
        EXPECT_EQ(d.status, FS_COMPLETE);
        EXPECT_EQ(d.errorFlags, 0u);
        EXPECT_EQ(d.exchange, line.Find("Digital Scan"));
        EXPECT_EQ(PointsOf(message), (std::vector<LinePoint>{{ET_DIGITAL, PT_DI, 0, 0x2A}}));
    }
}

// The frame start: two SYN; one SYN and the end of the data asks for more;
// anything else is no frame.
TEST(AepSynch, FrameStart) {
    ProtocolLine line(S::kProtocolId);
    struct Case {
        Octets chars;
        FrameStart expected;
    };
    const Case cases[] = {
        {{S::kSyn, S::kSyn, 0x01}, FrameStart::Found},
        {{S::kSyn}, FrameStart::MoreData},
        {{S::kSyn, 0x01}, FrameStart::NotFound},
        {{0x01, S::kSyn}, FrameStart::NotFound},
    };
    for (const Case& c : cases) {
        std::vector<RxChar> chars;
        for (BYTE b : c.chars) chars.push_back({b});
        const CQorBitArray records = Records(line.p(), chars);
        int start = -1;
        EXPECT_EQ(line.p().FindFrameStart(records, 1, start), c.expected);
        if (c.expected == FrameStart::Found) {
            EXPECT_EQ(start, 2);
        }
    }
}

// A frame ends with its last character: the next frame's characters, right
// behind it, are not read into it; a length field above 511 is no frame.
TEST(AepSynch, AFrameReadsNoCharacterBeyondItsLength) {
    ProtocolLine line(S::kProtocolId);
    const Octets first = Frame({0x01, 0x42, 0x02, 0x00, 0xAA});
    const Octets second = Frame({0x01, 0x41, 0x03, 0x00, 0x40, 0x05});
    BitStreamLine bits;
    bits.Ones(9);
    Chars(bits, first);
    Chars(bits, second);
    bits.Ones(24);
    FrameState frame = bits.Received();
    CKTMessage message;
    const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1);
    EXPECT_EQ(d.status, FS_COMPLETE);
    EXPECT_EQ(line.p().StoredWordCount(frame.CharRecords()), static_cast<int>(first.size()));
    EXPECT_EQ(message.GetSpanCount(), first.size());
    // The stream's cursor rests on the second frame's first SYN.
    EXPECT_EQ(frame.FramingState()[0], 9u + 8u * first.size());

    // A length that no frame has ends the frame at once: with a length field
    // of two octets, 3FFh.
    line.defaults.SetInt(CString("len_loc"), 4);
    line.defaults.SetInt(CString("len_words"), 2);
    line.Reconfigure();
    BitStreamLine huge;
    huge.Ones(9);
    Chars(huge, {S::kSyn, S::kSyn, 0x01, 0x42, 0x03, 0xFF, 0x00, 0x00, 0x00});
    FrameState hugeFrame = huge.Received();
    S& p = *line.As<S>();
    UINT cursor = 9;
    int stored = 0;
    for (;;) {
        ULONGLONG raw = 0, data = 0;
        DWORD flags = 0, state = 0;
        const FrameStatus s = p.ExtractCharacter(hugeFrame, cursor, 1, raw, data, flags, state, FALSE);
        if (s != FS_COMPLETE) {
            EXPECT_EQ(s, FS_ERROR);
            break;
        }
        UINT position = static_cast<UINT>(hugeFrame.CharRecords().GetBitLength());
        p.StoreCharRecord(hugeFrame.CharRecords(), position, static_cast<DWORD>(raw), 0, flags, 1,
                          static_cast<DWORD>(data), 0);
        ++stored;
    }
    EXPECT_EQ(stored, 7);  // the length is judged once seven characters are there
}

// Each template goes out with its two SYN and a parity bit when one is set,
// and reads back the same.
TEST(AepSynch, EveryTemplateWritesAndReadsBack) {
    for (int parity : {0, 1, 2}) {
        ProtocolLine line(S::kProtocolId);
        line.defaults.SetInt(CString("parity"), parity);
        line.Reconfigure();
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << parity << " " << e->GetName().c_str() << " " << direction);
                const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
                const CQorBitArray sent = TransmittedBits(line, *e, direction, answering);
                ASSERT_GT(sent.GetBitLength(), 0);
                BitStreamLine bits;
                bits.Ones(11);
                bits.Transmitted(sent);
                bits.Ones(24);
                FrameState frame = bits.Received();
                CKTMessage message;
                const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, direction, answering);
                EXPECT_EQ(d.status, FS_COMPLETE);
                EXPECT_EQ(d.errorFlags, 0u);
                EXPECT_EQ(d.exchange, e);
            }
        }
    }
}
