// CDC Type 1, Type 1 (12 Bit RTU) and Type 2 through the emulated line
// adapter: Kestrix as master on port A, Kestrix as RTU on port B.
#include <gtest/gtest.h>

#include "protocols/cdc/protocol_cdc.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

TEST(CdcAdapterRig, MasterAgainstRtu) {
    struct Case {
        int id;
        const char* exchange;
        size_t points;
    };
    const Case cases[] = {
        {CProtocolCDC1::kProtocolId, "Analog Scan", 4},  {CProtocolCDC1::kProtocolId, "Status Poll", 5},
        {CProtocolCDC1x::kProtocolId, "Analog Scan", 4}, {CProtocolCDC2::kProtocolId, "Analog Scan", 20},
        {CProtocolCDC2::kProtocolId, "SOE Scan", 3},     {CProtocolCDC2Synch::kProtocolId, "Analog Scan", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.exchange);
        AdapterRig rig(c.id);
        ASSERT_TRUE(rig.Ok());
        ASSERT_NE(rig.Poll(c.exchange, {{0, 1}}), nullptr);
        ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
        std::vector<CKTMessage> good;
        for (int wait = 0; wait < 400 && good.size() < 2; ++wait) {
            good.clear();
            for (const CKTMessage& m : rig.Replies(c.exchange, 0, 0))
                if (m.GetErrorFlags() == 0) good.push_back(m);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        rig.Stop();
        ASSERT_GE(good.size(), 2u);
        for (const CKTMessage& m : good) {
            EXPECT_EQ(PointsOf(m).size(), c.points);
            EXPECT_EQ(ParamAt(m, 0), 1);
        }
    }
}
