// GETAC 7020 and GETAC 7020 LP against each other through the emulated line
// adapter: Kestrix as master on port A, Kestrix as RTU on port B, the lines
// carrying their bits at the line's rate and idling at ones between frames.
#include <gtest/gtest.h>

#include "protocols/getac/protocol_getac.h"
#include "protocols/getac/protocol_getac_lp.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

namespace {

struct Case {
    int id;
    const char* exchange;
    size_t points;
};

}  // namespace

TEST(GetacAdapterRig, MasterAgainstRtu) {
    const Case cases[] = {
        {CProtocolGetac::kProtocolId, "Analog Scan", 4},
        {CProtocolGetacByte::kProtocolId, "Digital Scan", 4},
        {CProtocolGetacLP::kProtocolId, "Digital Scan", 2},
        {CProtocolGetacLP::kProtocolId, "Pulse Scan", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.exchange);
        AdapterRig rig(c.id);
        ASSERT_TRUE(rig.Ok());
        ASSERT_NE(rig.Poll(c.exchange, {{0, 1}}), nullptr);
        ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
        const std::vector<CKTMessage> replies = rig.GoodReplies(c.exchange, 2);
        ASSERT_GE(replies.size(), 2u);
        for (const CKTMessage& m : replies) {
            EXPECT_EQ(PointsOf(m).size(), c.points);
            EXPECT_EQ(ParamAt(m, 0), 1);
        }
    }
}
