// BOA through the emulated line adapter: Kestrix as master on port A polls,
// Kestrix as RTU on port B answers, the lines carrying the frames' bits at
// the line's rate; the master's toggle moves on with every good answer.
#include <gtest/gtest.h>

#include "protocols/boa/protocol_boa.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

namespace {

struct Case {
    const char* exchange;
    std::initializer_list<std::pair<int, LONG>> values;
    size_t points;
};

}  // namespace

TEST(BoaAdapterRig, MasterAgainstRtu) {
    const Case cases[] = {
        {"Analog Scan", {{0, 1}, {4, 2}, {5, 5}}, 4},
        {"SOE Scan", {{0, 1}, {4, 0}, {5, 0}}, 1},
        {"Status Poll", {{0, 1}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        AdapterRig rig(CProtocolBOA::kProtocolId);
        ASSERT_TRUE(rig.Ok());
        ASSERT_NE(rig.Poll(c.exchange, c.values), nullptr);
        ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
        const std::vector<CKTMessage> replies = rig.GoodReplies(c.exchange, 3);
        ASSERT_GE(replies.size(), 3u);
        for (const CKTMessage& m : replies) {
            EXPECT_EQ(PointsOf(m).size(), c.points);
            EXPECT_EQ(ParamAt(m, 0), 1);
        }
        // The requests the RTU saw alternate their toggle bit.
        std::vector<DWORD> toggles;
        for (const CKTMessage& m : rig.rtuOwner.Of(MK_FRAME)) {
            int low = 0, high = 0, flags = 0;
            if (m.GetChannel() == 0 && m.GetText() == c.exchange && m.GetSpan(0, low, high, flags))
                toggles.push_back(static_cast<DWORD>(low) & CProtocolBOA::kToggle);
        }
        ASSERT_GE(toggles.size(), 3u);
        for (size_t i = 1; i < toggles.size() && i < 3; ++i) EXPECT_NE(toggles[i], toggles[i - 1]) << i;
    }
}
