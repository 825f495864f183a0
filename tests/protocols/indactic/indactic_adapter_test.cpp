// Indactic 33/41 through the emulated line adapter: Kestrix as master on
// port A polls, Kestrix as RTU on port B answers, the lines carrying their
// bits at the line's rate; requests behind their synchronisation patterns,
// responses with their 7-bit first character, and a raw block of items.
#include <gtest/gtest.h>

#include "protocols/indactic/protocol_indactic.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

namespace {

struct Case {
    int id;
    const char* exchange;
    size_t points;
};

}  // namespace

TEST(IndacticAdapterRig, MasterAgainstRtu) {
    const Case cases[] = {
        {protocol_id::kIndacticBase, "Digital Scan", 4},
        {protocol_id::kIndacticBase, "Analog Scan", 4},
        {protocol_id::kIndacticExtended, "Pulse Scan", 2},
        {protocol_id::kIndacticExtended, "Analog Block", 8},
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
