// CDC Type 2 Extended: the check word after the first four words and after
// every fourteen data words, the pair count that covers an odd data word,
// the flag texts, and master against RTU over a pseudo-terminal cable.
#include <gtest/gtest.h>

#include "protocols/cdc/protocol_cdc2x.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using X = CProtocolCDC2X;

CString Field(ProtocolLine& line, const CKTMessage& m, int i) {
    CString text;
    line.p().FormatField(text, m, i, 0, line.components);
    return text;
}

}  // namespace

// Data words in groups of fourteen, each closed by its check word: 14 data
// words make 4 + 1 + 14 + 1 words, 15 are padded to 16 and make
// 4 + 1 + 14 + 1 + 2 + 1.
TEST(Cdc2x, FrameLayout) {
    EXPECT_EQ(X::FrameWords(0), 5);
    EXPECT_EQ(X::FrameWords(14), 20);
    EXPECT_EQ(X::FrameWords(16), 23);
    for (int i : {4, 19, 34}) EXPECT_TRUE(X::IsCheckPosition(i)) << i;
    for (int i : {0, 3, 5, 18, 20}) EXPECT_FALSE(X::IsCheckPosition(i)) << i;

    ProtocolLine line(X::kProtocolId);
    ASSERT_TRUE(line.loaded);
    X& p = *line.As<X>();
    // Three data words: two pairs announced, the fourth data word 0.
    CKTExchange& poll = *line.Find("Status Poll");
    const Octets reply = line.Encode(poll, 1, poll.GetValues());
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[3], 2);
    EXPECT_EQ(reply[8], 0);
    auto crc = [&](const Octets& o, size_t from, size_t to) {
        DWORD out = 0;
        WordList words(o.begin(), o.end());
        p.m_security->ComputeRangeCheck(words, static_cast<int>(from), static_cast<int>(to), 1, out);
        return static_cast<BYTE>(out);
    };
    EXPECT_EQ(reply[4], crc(reply, 0, 4));
    EXPECT_EQ(reply[9], crc(reply, 5, 9));
    CKTMessage message;
    Received r = line.Decode(reply, message, 1, TRUE, poll.GetValues());
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(r.exchange, &poll);
    EXPECT_EQ(r.errorFlags, 0u);

    // Twenty analog values: thirty data words in groups of 14, 14 and 2.
    CKTExchange& scan = *line.Find("Analog Scan");
    Octets frame = line.Encode(scan, 1, scan.GetValues());
    ASSERT_EQ(frame.size(), 38u);
    EXPECT_EQ(frame[3], 15);
    EXPECT_EQ(frame[19], crc(frame, 5, 19));
    EXPECT_EQ(frame[34], crc(frame, 20, 34));
    r = line.Decode(frame, message, 1, TRUE, scan.GetValues());
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(r.errorFlags, 0u);
    EXPECT_EQ(PointsOf(message).size(), 20u);
    // A damaged check word in the middle marks the frame and that check
    // word, no other.
    frame[19] ^= 0x40;
    r = line.Decode(frame, message, 1, TRUE, scan.GetValues());
    EXPECT_EQ(r.exchange, &scan);
    EXPECT_EQ(r.errorFlags & CEF_CHECK_CODE, CEF_CHECK_CODE);
    std::vector<bool> flagged;
    for (const MessageSpan& s : message.GetSpans())
        if (static_cast<DWORD>(s.flags) & CEF_CHECK_CHARACTER)
            flagged.push_back((static_cast<DWORD>(s.flags) & CEF_CHECK_CODE) != 0);
    EXPECT_EQ(flagged, (std::vector<bool>{false, true, false, false}));
}

// Under functions 64 and 66 the point number takes two words, low octet
// first; under the others one.
TEST(Cdc2x, WidePointNumber) {
    ProtocolLine line(X::kProtocolId);
    X& p = *line.As<X>();
    CKTExchange& select = *line.Find("Point Select");
    for (int direction : {0, 1}) {
        SCOPED_TRACE(direction);
        const Octets frame = line.Encode(select, direction, select.GetValues());
        ASSERT_EQ(frame.size(), 8u);
        EXPECT_EQ(frame[3], 1);
        EXPECT_EQ(frame[5], 0x2C);
        EXPECT_EQ(frame[6], 0x01);
        CKTMessage message;
        const Received r = line.Decode(frame, message, direction, TRUE, select.GetValues());
        EXPECT_EQ(r.status, FS_COMPLETE);
        EXPECT_EQ(r.exchange, &select);
        EXPECT_EQ(r.errorFlags, 0u);
        EXPECT_EQ(ParamAt(message, 6), 300);
    }
    const CKTExchangeElement& element = select.GetElements()[4];
    for (int code : {64, 66, 3}) {
        p.m_requestFunction = code;
        const CKTComponent& c = p.AdjustedComponent(0, 4, element, 6, line.components[6]);
        EXPECT_EQ(c.m_wordsPer, code == 3 ? 1 : 2) << code;
    }
}

TEST(Cdc2x, FlagTexts) {
    ProtocolLine line(X::kProtocolId);
    CKTExchange& poll = *line.Find("Status Poll");
    Octets reply = line.Encode(poll, 1, poll.GetValues());
    ASSERT_EQ(reply.size(), 10u);
    reply[2] = 0x31;
    WordList words(reply.begin(), reply.begin() + 4);
    DWORD check = 0;
    line.p().m_security->ComputeRangeCheck(words, 0, 4, 1, check);
    reply[4] = static_cast<BYTE>(check);
    CKTMessage message;
    const Received r = line.Decode(reply, message, 1, TRUE, poll.GetValues());
    ASSERT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(Field(line, message, 2), "[Initialization,Error,Broadcast Ack]");
}

TEST(Cdc2x, MasterAgainstRtuOverASerialCable) {
    ProtocolPair pair(X::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Analog Scan", {{0, 1}}, 300), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Analog Scan", 2);
    pair.StopMaster();
    ASSERT_GE(replies.size(), 2u);
    for (const CKTMessage& m : replies) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        EXPECT_EQ(PointsOf(m).size(), 20u);
        EXPECT_EQ(ParamAt(m, 0), 1);
    }
    for (const WireFrame& f : pair.Wire(1)) EXPECT_EQ(f.octets.size(), 38u);
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Analog Scan");
}
