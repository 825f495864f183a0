// The bit-stream protocols against each other through the emulated line
// adapter: Kestrix as master on port A, Kestrix as RTU on port B, the lines
// carrying their bits at the line's rate.
#include <gtest/gtest.h>

#include "protocols/acs3000/protocol_acs3000.h"
#include "protocols/sc1801/protocol_aep.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

namespace {

// The replies among the frames that came whole and good.
std::vector<CKTMessage> Good(const std::vector<CKTMessage>& frames) {
    std::vector<CKTMessage> out;
    for (const CKTMessage& m : frames)
        if (m.GetErrorFlags() == 0) out.push_back(m);
    return out;
}

}  // namespace

// The good replies to one exchange the master polls, once n have come.
std::vector<CKTMessage> PollAlone(AdapterRig& rig, const char* exchange, size_t n) {
    std::vector<CKTMessage> good;
    for (int wait = 0; wait < 400 && good.size() < n; ++wait) {
        good = Good(rig.Replies(exchange, 0, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    rig.Stop();
    return good;
}

// Master and RTU share the process, and with it the parameters of the last
// request a response is read against: each test polls one exchange.
TEST(BitStreamAdapterRig, Acs3000ScanAgainstRtu) {
    using A = CProtocolAcs3000;
    AdapterRig rig(A::kProtocolId);
    ASSERT_TRUE(rig.Ok());
    ASSERT_NE(rig.Poll("Analog Scan", {{A::kParamFirst, 4}, {A::kParamCount, 3}}), nullptr);
    ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
    const std::vector<CKTMessage> analog = PollAlone(rig, "Analog Scan", 3);
    ASSERT_GE(analog.size(), 2u);
    // Three words asked for: one point in the first word, two in each further
    // word, numbered from the first point asked for.
    std::vector<LinePoint> expected;
    for (int i = 0; i < 5; ++i) expected.push_back({ET_ANALOG, PT_AI, 4 + i, 0});
    bool found = false;
    for (const CKTMessage& m : analog) {
        std::vector<LinePoint> points = PointsOf(m);
        for (LinePoint& p : points) p.value = 0;
        found = found || points == expected;
    }
    EXPECT_TRUE(found);
}

TEST(BitStreamAdapterRig, Acs3000EventsAgainstRtu) {
    using A = CProtocolAcs3000;
    AdapterRig rig(A::kProtocolId);
    ASSERT_TRUE(rig.Ok());
    ASSERT_NE(rig.Poll("Events", {{A::kParamCount, 2}}), nullptr);
    ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
    const std::vector<CKTMessage> events = PollAlone(rig, "Events", 2);
    ASSERT_GE(events.size(), 2u);
    for (const CKTMessage& m : events) EXPECT_EQ(PointsOf(m).size(), 2u);  // the count the reply gives
}

TEST(BitStreamAdapterRig, AepSynchMasterAgainstRtu) {
    AdapterRig rig(CProtocolSCAEP::kProtocolId);
    ASSERT_TRUE(rig.Ok());
    ASSERT_NE(rig.Poll("Analog Scan", {{0, 1}}), nullptr);
    ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
    const std::vector<CKTMessage> replies = PollAlone(rig, "Analog Scan", 2);
    ASSERT_GE(replies.size(), 2u);
    for (const CKTMessage& m : replies) EXPECT_EQ(PointsOf(m).size(), 4u);
}
