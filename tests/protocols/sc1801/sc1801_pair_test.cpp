// Kestrix as SC 1801 or AEP master against Kestrix as RTU over a
// pseudo-terminal cable, from the installed data alone: requests go out,
// the RTU answers, the master reads the points the cable carried, and
// every frame's check code is the one computed apart.
#include <gtest/gtest.h>

#include "protocols/sc1801/protocol_aep.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

// The frame's check as computed apart: a CRC-16 low octet first for 5.2,
// else the exclusive-or of the octets.
bool CheckHolds(int id, const Octets& f) {
    if (id == CProtocolAsynchSC52::kProtocolId) {
        if (f.size() < 5) return false;
        return Crc16Reflected(Octets(f.begin(), f.end() - 2)) == (f[f.size() - 2] | (f.back() << 8));
    }
    return f.size() >= 4 && XorCheck(Octets(f.begin(), f.end() - 1)) == f.back();
}

// The frames of one direction of the cable, cut by their length octets.
std::vector<Octets> FramesOn(ProtocolPair& pair, int id, int direction) {
    Octets all;
    for (const WireFrame& f : pair.Wire(direction)) all.insert(all.end(), f.octets.begin(), f.octets.end());
    const size_t extra = id == CProtocolAsynchSC52::kProtocolId ? 5 : 4;
    std::vector<Octets> out;
    for (size_t at = 0; at + 3 <= all.size();) {
        const size_t length = all[at + 2] + extra;
        if (at + length > all.size()) break;
        out.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + length));
        at += length;
    }
    return out;
}

class Sc1801Pair : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(Sc1801Pair, MasterPollsAndTheRtuAnswers) {
    const int id = GetParam();
    ProtocolPair pair(id);
    ASSERT_TRUE(pair.Ok());
    // The RTU reports its exceptions from point 9 on.
    ASSERT_TRUE(pair.StartRtu([](ProtocolLine& rtu) { rtu.Find("Exception Scan")->SetValueAt(2, 9); }))
        << pair.FirstLine();
    ASSERT_NE(pair.Poll("Analog Scan", {{0, 1}}), nullptr);
    ASSERT_NE(pair.Poll("Exception Scan", {{0, 1}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> analog = pair.Replies("Analog Scan", 2);
    const std::vector<CKTMessage> exceptions = pair.Replies("Exception Scan", 2);
    pair.StopMaster();
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_GE(analog.size(), 2u);
    ASSERT_GE(exceptions.size(), 2u);
    for (const CKTMessage& m : analog) EXPECT_EQ(m.GetErrorFlags(), 0u);
    for (const CKTMessage& m : exceptions) EXPECT_EQ(m.GetErrorFlags(), 0u);
    EXPECT_TRUE(pair.Texts().empty()) << pair.Texts()[0].c_str();  // no time-out, no bad response
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].channel, 0);

    // Every frame on the cable carries its check; the first analog reply's
    // four 12-bit values are the points the master read.
    const std::vector<Octets> requests = FramesOn(pair, id, 0);
    const std::vector<Octets> replies = FramesOn(pair, id, 1);
    ASSERT_GE(requests.size(), 4u);
    ASSERT_GE(replies.size(), 4u);
    for (const Octets& f : requests) EXPECT_TRUE(CheckHolds(id, f));
    for (const Octets& f : replies) EXPECT_TRUE(CheckHolds(id, f));
    const Octets* first = nullptr;
    for (const Octets& f : replies)
        if ((f[1] & 0x1F) == 1 && !first) first = &f;
    ASSERT_NE(first, nullptr);
    std::vector<LinePoint> expected;
    for (int i = 0; i < 4; ++i) {
        const int raw = (((*first)[4 + 2 * i] & 0x0F) << 8) | (*first)[5 + 2 * i];
        expected.push_back({ET_ANALOG, PT_AI, i, raw >= 0x800 ? raw - 0x1000 : raw});
    }
    EXPECT_EQ(PointsOf(analog[0]), expected);
    // The exception reply numbers its points from the point asked for.
    const std::vector<LinePoint> points = PointsOf(exceptions[0]);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].type, PT_AI);
    EXPECT_EQ(points[0].number, 9);

    // 5.2: each good exception reply flips the CNT bit of the next request.
    if (id == CProtocolAsynchSC52::kProtocolId) {
        std::vector<BYTE> cnt;
        for (const Octets& f : requests)
            if ((f[1] & 0x1F) == 3) cnt.push_back(f[1] & 0x20);
        ASSERT_GE(cnt.size(), 2u);
        for (size_t i = 1; i < cnt.size(); ++i) EXPECT_NE(cnt[i], cnt[i - 1]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, Sc1801Pair,
                         ::testing::Values(CProtocolAsynchSC50::kProtocolId, CProtocolAsynchSC52::kProtocolId,
                                           CProtocolAsynchSC541::kProtocolId, CProtocolAsynchSC55::kProtocolId,
                                           CProtocolAsynchSC60::kProtocolId, CProtocolAsynchSCAEP::kProtocolId));

// AEP controls: the master's control goes out, the RTU echoes the point and
// value it was sent.
TEST(AepPair, ControlsAreEchoed) {
    ProtocolPair pair(CProtocolAsynchSCAEP::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Analog Setpoint", {{0, 1}, {2, 17}, {3, -300}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Analog Setpoint", 1);
    pair.StopMaster();
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0].GetErrorFlags(), 0u);
    EXPECT_EQ(ParamAt(replies[0], 2), 17);
    EXPECT_EQ(ParamAt(replies[0], 3), -300);
    ASSERT_FALSE(seen.empty());
    ASSERT_GT(seen[0].params.size(), 3u);
    EXPECT_EQ(seen[0].params[2], 17);
    EXPECT_EQ(seen[0].params[3], -300);
}
