// SES-92 on the line: every template written as the layout's frame and read
// back, the acknowledge bit of the master's requests, the address and
// length codings of Great River, the RTU clock; Kestrix as master against
// Kestrix as RTU over a pseudo-terminal cable and, for Great River TCP, over
// a loopback connection.
#include <gtest/gtest.h>

#include "core/keys.h"
#include "protocols/ses92/protocol_ses92.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_pair.h"
#include "tests/support/tcp_pair.h"

using namespace kxtest;

namespace {

using S = CProtocolAsynchSES92;
using GR = CProtocolAsynchSES92GR;

bool CrcHolds(const Octets& f) {
    if (f.size() < 4) return false;
    return Crc16Reflected(Octets(f.begin() + 1, f.end() - 2), 0) == (f[f.size() - 2] | (f.back() << 8));
}

FrameStatus DecodeWith(ProtocolLine& line, const Octets& frame, int direction, CKTMessage& m, DWORD& errors,
                       CKTExchange*& exchange) {
    CQorBitArray records;
    for (BYTE b : frame) AppendChar(line.p(), records, b);
    int element = 0;
    int length = 0;
    return line.p().DecodeFrame(records, TRUE, exchange, element, line.components, direction, m, errors, length);
}

// The frames of a stream of octets, cut by their own length octet (L or L1,
// the fourth octet): L + 6 octets each.
std::vector<Octets> CutFrames(const std::vector<WireFrame>& pieces) {
    Octets all;
    for (const WireFrame& piece : pieces) all.insert(all.end(), piece.octets.begin(), piece.octets.end());
    std::vector<Octets> frames;
    for (size_t at = 0; at + 4 <= all.size();) {
        const size_t length = all[at + 3] + 6u;
        if (all[at] != 0x7E || at + length > all.size()) break;
        frames.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + length));
        at += length;
    }
    return frames;
}

}  // namespace

// Both directions of every template go out as the layout's frame, with both
// lengths right, and read back into their exchange.
TEST(Ses92Line, TemplatesWriteTheLayoutsFramesAndReadThemBack) {
    for (int id : {S::kProtocolId, GR::kProtocolId}) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded) << id;
        const bool greatRiver = id == GR::kProtocolId;
        const size_t header = greatRiver ? 6 : 4;  // octets before the first function octet, 7E excluded
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << id << " " << e->GetName().c_str() << " " << direction);
                ValueList answering;
                if (direction == 1) answering = e->GetValues();
                const Octets f = line.Encode(*e, direction, answering);
                ASSERT_GE(f.size(), header + 4);
                EXPECT_EQ(f[0], 0x7E);
                EXPECT_TRUE(CrcHolds(f));
                EXPECT_EQ(f[3], f.size() - 6);  // L (L1): control octet to the last application octet
                if (greatRiver) {
                    EXPECT_EQ(f[1], 2 * 1 + 1);
                    EXPECT_EQ(f[2], 0x13);
                    EXPECT_EQ(f[5], 0xF8);
                    EXPECT_EQ(f[6], f.size() - 9);  // L2
                }
                EXPECT_EQ(f[header + 2], f.size() - header - 5);  // LEN of the one message
                if (direction == 0) {
                    EXPECT_EQ(f[header + 1], line.As<S>()->GetExchangeFunctionCode(*e));
                }
                CKTMessage m;
                DWORD errors = 0;
                CKTExchange* matched = direction == 1 ? e : nullptr;
                EXPECT_EQ(DecodeWith(line, f, direction, m, errors, matched), FS_COMPLETE);
                EXPECT_EQ(errors, 0u);
                EXPECT_EQ(matched, e);
                EXPECT_EQ(ParamAt(m, S::kParamRtu), 1);
            }
        }
    }
}

TEST(Ses92Line, ControlAndTimeFields) {
    ProtocolLine line(S::kProtocolId);
    ASSERT_TRUE(line.loaded);
    CKTExchange* select = line.Find("SBO Trip/Close Select");
    ASSERT_NE(select, nullptr);
    select->SetValueAt(S::kParamControlPoint, 7);
    select->SetValueAt(S::kParamTripClose, 0);  // trip, sent as 1
    select->SetValueAt(S::kParamDuration, 300);
    const Octets request = line.Encode(*select, 0);
    ASSERT_EQ(request.size(), 12u);
    EXPECT_EQ(Octets(request.begin() + 5, request.end() - 2), (Octets{0x60, 0x03, 0x07, 0x2C, 0x41}));

    // The RTU clock with every field overridden: day 32 at 10:20:30.500.
    const std::pair<const char*, int> clock[] = {{"rtu_year", 2024}, {"rtu_month", 2},   {"rtu_day", 1},
                                                 {"rtu_hour", 10},   {"rtu_minute", 20}, {"rtu_second", 30},
                                                 {"rtu_msec", 500}};
    for (const auto& [key, value] : clock) line.settings.SetInt(CString(key), value);
    line.Reconfigure();
    CKTExchange* sync = line.Find("Synchronize Time");
    ASSERT_NE(sync, nullptr);
    const Octets time = line.Encode(*sync, 0);
    ASSERT_EQ(time.size(), 16u);
    EXPECT_EQ(Octets(time.begin() + 5, time.end() - 2), (Octets{0x52, 0x07, 0x20, 0x00, 10, 20, 30, 0xF4, 0x01}));
}

// A poll is answered with status exceptions: a point number of 12 bits with
// the change and state bits above it, points numbered from the point
// parameter on.
TEST(Ses92Line, PollAnswersWithStatusExceptions) {
    ProtocolLine line(S::kProtocolId);
    ASSERT_TRUE(line.loaded);
    CKTExchange* poll = line.Find("Poll Exception Data");
    ASSERT_NE(poll, nullptr);
    poll->SetValueAt(S::kParamControlPoint, 0x123);
    const Octets reply = line.Encode(*poll, 1, poll->GetValues());
    ASSERT_EQ(reply.size(), 7u + 4 + 2);
    EXPECT_EQ(reply[5], 0x11);
    EXPECT_EQ(reply[6], 4);
    EXPECT_EQ(reply[7], 0x23);
    EXPECT_EQ(reply[8] & 0x0F, 0x01);
    EXPECT_EQ(reply[9], 0x24);
    EXPECT_EQ(reply[10] & 0x0F, 0x01);
    CKTMessage m;
    DWORD errors = 0;
    CKTExchange* pending = poll;
    ASSERT_EQ(DecodeWith(line, reply, 1, m, errors, pending), FS_COMPLETE);
    std::vector<int> numbers;
    for (const LinePoint& p : PointsOf(m)) numbers.push_back(p.number);
    EXPECT_EQ(numbers, (std::vector<int>{0x123, 0x124}));
}

// The master's requests carry the acknowledge bit, which flips after every
// good response; forced errors set or clear it.
TEST(Ses92Line, AcknowledgeBitFollowsTheGoodResponses) {
    ProtocolLine line(S::kProtocolId);
    ASSERT_TRUE(line.loaded);
    CKTExchange* poll = line.Find("Dump Status Data");
    ASSERT_NE(poll, nullptr);
    auto requestControl = [&] { return line.Encode(*poll, 0).at(4); };
    const Octets reply = line.Encode(*poll, 1, poll->GetValues());
    auto answer = [&](const Octets& frame) {
        CKTMessage m;
        DWORD errors = 0;
        CKTExchange* pending = poll;
        return DecodeWith(line, frame, 1, m, errors, pending);
    };
    EXPECT_EQ(requestControl(), 0x80);
    ASSERT_EQ(answer(reply), FS_COMPLETE);
    EXPECT_EQ(requestControl(), 0xA0);
    ASSERT_EQ(answer(reply), FS_COMPLETE);
    EXPECT_EQ(requestControl(), 0x80);
    Octets broken = reply;
    broken.back() ^= 1;
    EXPECT_EQ(answer(broken), FS_ERROR);
    EXPECT_EQ(requestControl(), 0x80);  // a bad response leaves it
    line.settings.SetInt(CString(keys::force_error), 16);
    line.Reconfigure();
    EXPECT_EQ(requestControl(), 0xA0);
    ASSERT_EQ(answer(reply), FS_COMPLETE);  // flips under the forced bit
    line.settings.SetInt(CString(keys::force_error), 8);
    line.Reconfigure();
    EXPECT_EQ(requestControl(), 0x80);
}

// Great River addresses are 2 x address + 1; an address that cannot be put
// so is refused rather than sent as another.
TEST(Ses92Line, GreatRiverAddressCoding) {
    ProtocolLine line(GR::kProtocolId);
    ASSERT_TRUE(line.loaded);
    CKTExchange* poll = line.Find("Poll Exception Data");
    ASSERT_NE(poll, nullptr);
    struct Case {
        LONG address;
        int octet;  // -1: refused
    };
    for (const Case& c :
         {Case{5, 0x0B}, Case{0, 0x01}, Case{127, 0xFF}, Case{255, 0xFF}, Case{128, -1}, Case{200, -1}, Case{-1, -1}}) {
        SCOPED_TRACE(c.address);
        poll->SetValueAt(S::kParamRtu, c.address);
        const Octets f = line.Encode(*poll, 0);
        if (c.octet < 0) {
            EXPECT_TRUE(f.empty());
        } else {
            ASSERT_FALSE(f.empty());
            EXPECT_EQ(f[1], c.octet);
        }
    }
}

// Great River's lengths: an exchange whose frame leaves no room for the
// first LEN before the header is refused, never written below the frame.
TEST(Ses92Line, GreatRiverLengthsNeverLandOutsideTheFrame) {
    ProtocolLine line(GR::kProtocolId);
    ASSERT_TRUE(line.loaded);
    CKTExchange* poll = line.Find("Dump Analog Data");
    ASSERT_NE(poll, nullptr);
    // Without the L2 octet the message length counts more octets than the
    // frame holds after its header.
    CKTExchange cut = *poll;
    std::vector<CKTExchangeElement>& elements = cut.GetElements();
    const int reply = cut.FindElementByFlags(0, 1, FALSE);
    elements.erase(elements.begin() + reply, elements.end());
    elements.erase(elements.begin() + 1, elements.begin() + 6);  // 13h, L1, control, F8h, L2
    cut.SetChanged(TRUE);
    WordList words(3, 0);
    EXPECT_NE(line.p().WriteLengthField(words, 9, 0x20, 1, cut, cut.GetValues(), line.components, {}, 0), 0);
    EXPECT_EQ(words, WordList(3, 0));
}

// Kestrix as master against Kestrix as RTU on a serial line, for both
// header forms.
TEST(Ses92Pair, MasterAndRtuOverAPseudoTerminalCable) {
    for (int id : {S::kProtocolId, GR::kProtocolId}) {
        SCOPED_TRACE(id);
        ProtocolPair pair(id);
        ASSERT_TRUE(pair.Ok());
        ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
        ASSERT_NE(pair.Poll("Dump Analog Data", {{S::kParamFirst, 20}, {S::kParamSecond, 23}}), nullptr);
        ASSERT_NE(pair.Poll("Dump Status Data", {{S::kParamFirst, 8}, {S::kParamSecond, 23}}), nullptr);
        ASSERT_NE(pair.Poll("Poll Exception Data", {}), nullptr);
        ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
        const std::vector<CKTMessage> analogs = pair.Replies("Dump Analog Data", 2);
        const std::vector<CKTMessage> status = pair.Replies("Dump Status Data", 2);
        const std::vector<CKTMessage> exceptions = pair.Replies("Poll Exception Data", 2);
        pair.StopMaster();
        ASSERT_GE(exceptions.size(), 2u);
        EXPECT_EQ(exceptions[0].GetErrorFlags(), 0u);
        EXPECT_EQ(PointsOf(exceptions[0]).size(), 2u);  // the RTU's two status exceptions
        ASSERT_GE(analogs.size(), 2u);
        ASSERT_GE(status.size(), 2u);
        EXPECT_EQ(analogs[0].GetErrorFlags(), 0u);
        std::vector<int> numbers;
        for (const LinePoint& p : PointsOf(analogs[0])) numbers.push_back(p.number);
        EXPECT_EQ(numbers, (std::vector<int>{20, 21, 22, 23}));
        numbers.clear();
        for (const LinePoint& p : PointsOf(status[0])) numbers.push_back(p.number);
        EXPECT_EQ(numbers, (std::vector<int>{8, 16}));
        const std::vector<RtuFrame> seen = pair.StopRtu();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].errorFlags, 0u);
        for (int direction : {0, 1}) {
            const std::vector<Octets> frames = CutFrames(pair.Wire(direction));
            EXPECT_GE(frames.size(), 2u);
            for (const Octets& f : frames) EXPECT_TRUE(CrcHolds(f)) << direction;
        }
        // The master flipped its acknowledge bit after each good response.
        const std::vector<Octets> requests = CutFrames(pair.Wire(0));
        ASSERT_GE(requests.size(), 2u);
        EXPECT_NE(requests[0][4] & S::kAckBit, requests[1][4] & S::kAckBit);
        EXPECT_TRUE(pair.Texts().empty()) << pair.Texts()[0].c_str();
    }
}

TEST(Ses92Pair, GreatRiverOverTcp) {
    TcpPair pair(CProtocolAsynchSES92GRTCP::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Dump Analog Data", {{S::kParamFirst, 0}, {S::kParamSecond, 5}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Dump Analog Data", 3);
    pair.StopMaster();
    ASSERT_GE(replies.size(), 3u);
    for (const CKTMessage& m : replies) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        EXPECT_EQ(PointsOf(m).size(), 6u);
    }
    const std::vector<std::string> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "request Dump Analog Data");
    EXPECT_TRUE(pair.Texts().empty()) << pair.Texts()[0].c_str();
}
