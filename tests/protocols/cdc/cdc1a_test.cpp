// CDC Type 1 (ASCII): four SYN characters, the transparent text, DLE ETX, the
// CRC and EOT as byte-synchronous characters on raw line bits.
#include <gtest/gtest.h>

#include "protocols/cdc/protocol_cdc1a.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/bit_stream_line.h"

using namespace kxtest;

namespace {

using A = CProtocolCDC1A;

// The characters a protocol transmits, as octets.
std::vector<DWORD> Characters(const CQorBitArray& bits) {
    std::vector<DWORD> out;
    for (UINT at = 0; static_cast<LONG>(at) + 8 <= bits.GetBitLength();) {
        DWORD c = 0;
        for (int b = 0; b < 8; ++b) c |= static_cast<DWORD>(bits.ReadBitsMsbFirst(&at, 1)) << b;
        out.push_back(c);
    }
    return out;
}

BitStreamLine LineOf(const std::vector<DWORD>& characters) {
    BitStreamLine bits;
    bits.Ones(11);
    for (DWORD c : characters) bits.Lsb(c, 8);
    bits.Ones(40);
    return bits;
}

}  // namespace

// A DLE in the text goes out twice and comes back once; the DLE before ETX
// and a CRC octet that happens to be DLE go out once and read as they are.
TEST(Cdc1a, TransparencyCoversTheTextOnly) {
    ProtocolLine line(A::kProtocolId);
    ASSERT_TRUE(line.loaded);
    A& p = *line.As<A>();
    const WordList words{0x16, 0x16, 0x16, 0x16, A::kStx, 0x12, 0x10, 0x55, 0x10, 0x03, 0x10, 0x10};
    CQorBitArray buffer;
    UINT position = 0;
    for (int i = 0; i < static_cast<int>(words.size()); ++i) ASSERT_TRUE(p.WriteListedWord(buffer, position, words, i));
    std::vector<DWORD> written;
    for (UINT at = 0; static_cast<LONG>(at) + 8 <= buffer.GetBitLength();)
        written.push_back(buffer.ReadBitsLsbFirst(&at, 8));
    EXPECT_EQ(written, (std::vector<DWORD>{0x16, 0x16, 0x16, 0x16, 2, 0x12, 0x10, 0x10, 0x55, 0x10, 3, 0x10, 0x10}));

    // Read back under the transparency states: the pair is one word.
    std::vector<DWORD> chars = written;
    chars.push_back(A::kEot);
    FrameState frame = LineOf(chars).Received();
    UINT cursor = 0;
    ASSERT_EQ(p.HuntStartBit(frame, cursor), FS_COMPLETE);
    DWORD state = 0;
    std::vector<DWORD> read;
    for (;;) {
        ULONGLONG raw = 0, data = 0;
        DWORD flags = 0;
        if (p.ExtractCharacter(frame, cursor, 0, raw, data, flags, state, FALSE) != FS_COMPLETE) break;
        UINT at = static_cast<UINT>(std::max<LONG>(frame.CharRecords().GetBitLength(), 0));
        p.StoreCharRecord(frame.CharRecords(), at, static_cast<DWORD>(raw), 0, flags, 1, static_cast<DWORD>(data), 0);
    }
    int index = 0;
    for (ReceivedWord w; p.ReadNextWord(frame.CharRecords(), index, w);)
        if (w.valid) read.push_back(w.word);
    EXPECT_EQ(read, (std::vector<DWORD>{0x16, 0x16, 0x16, 0x16, 2, 0x12, 0x10, 0x55, 0x10, 3, 0x10, 0x10, 4}));
}

TEST(Cdc1a, FourSynCharactersStartAFrame) {
    ProtocolLine line(A::kProtocolId);
    A& p = *line.As<A>();
    struct Case {
        int syn;
        FrameStart expected;
    };
    for (const Case& c : {Case{4, FrameStart::Found}, Case{5, FrameStart::NotFound}, Case{3, FrameStart::MoreData}}) {
        SCOPED_TRACE(c.syn);
        CQorBitArray records;
        UINT at = 0;
        for (int i = 0; i < c.syn; ++i) p.StoreCharRecord(records, at, A::kSyn, 0, 0, 1, A::kSyn, 0);
        p.StoreCharRecord(records, at, A::kStx, 0, 0, 1, A::kStx, 0);
        int start = -1;
        EXPECT_EQ(p.FindFrameStart(records, 0, start), c.expected);
        if (c.expected != FrameStart::NotFound) {
            EXPECT_EQ(start, 4);
        }
    }
}

// Every template written as line bits (with its DLE data doubled) and read
// back into the same exchange with a good CRC and trailer.
TEST(Cdc1a, EveryTemplateWritesAndReadsBack) {
    ProtocolLine line(A::kProtocolId);
    for (CKTExchange* e : line.exchanges) {
        for (int direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << e->GetName().c_str() << " " << direction);
            const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
            const CQorBitArray lineBits = TransmittedBits(line, *e, direction, answering);
            const std::vector<DWORD> chars = Characters(lineBits);
            ASSERT_GE(chars.size(), 9u);
            EXPECT_EQ(chars.back(), A::kEot);
            FrameState frame = LineOf(chars).Received();
            CKTMessage message;
            const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, direction, answering);
            EXPECT_EQ(d.status, FS_COMPLETE);
            EXPECT_EQ(d.errorFlags, 0u);
            EXPECT_EQ(d.exchange, e);
            EXPECT_EQ(ParamAt(message, 0), 1);
            if (direction == 1) {
                EXPECT_EQ(PointsOf(message).size(), 4u);
            }
        }
    }
}

// The RTU goes in a word of its own first; in the function code's word, the
// third of the text, it sits in bits 7-4. A frame whose two RTU fields
// disagree is no frame of the exchange.
TEST(Cdc1a, RtuInTheHighBitsFromTheThirdWord) {
    ProtocolLine line(A::kProtocolId);
    A& p = *line.As<A>();
    CKTExchange& scan = *line.Find("Analog Scan");
    EXPECT_EQ(p.GetTrailerStatus(scan.GetElements()[0], scan), 2);
    const ValueList values{1};
    std::vector<DWORD> chars = Characters(TransmittedBits(line, scan, 0, values));
    ASSERT_GE(chars.size(), 7u);
    EXPECT_EQ((std::vector<DWORD>(chars.begin() + 4, chars.begin() + 7)), (std::vector<DWORD>{A::kStx, 1, 0x12}));
    for (DWORD third : {0x12u, 0x22u}) {
        SCOPED_TRACE(third);
        chars[6] = third;
        DWORD crc = 0;
        WordList covered(chars.begin() + 4, chars.end() - 3);
        p.m_security->ComputeRangeCheck(covered, 0, static_cast<int>(covered.size()), 0, crc);
        chars[chars.size() - 3] = crc & 0xFF;
        chars[chars.size() - 2] = (crc >> 8) & 0xFF;
        FrameState frame = LineOf(chars).Received();
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 0);
        if (third == 0x12) {
            EXPECT_EQ(d.exchange, &scan);
            EXPECT_EQ(d.errorFlags, 0u);
            EXPECT_EQ(ParamAt(message, 0), 1);
        } else {
            EXPECT_NE(d.exchange, &scan);
        }
    }
}

TEST(Cdc1a, MasterAgainstRtuOnTheAdapter) {
    AdapterRig rig(A::kProtocolId);
    ASSERT_TRUE(rig.Ok());
    ASSERT_NE(rig.Poll("Status Poll", {{0, 1}}), nullptr);
    ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
    std::vector<CKTMessage> good;
    for (int wait = 0; wait < 400 && good.size() < 2; ++wait) {
        good.clear();
        for (const CKTMessage& m : rig.Replies("Status Poll", 0, 0))
            if (m.GetErrorFlags() == 0) good.push_back(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    rig.Stop();
    ASSERT_GE(good.size(), 2u);
    for (const CKTMessage& m : good) EXPECT_EQ(PointsOf(m).size(), 4u);
}
