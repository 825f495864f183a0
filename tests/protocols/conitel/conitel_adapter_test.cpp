// The Conitel family against itself through the emulated line adapter:
// Kestrix as master on port A, Kestrix as RTU on port B, the lines carrying
// their bits at the line's rate and idling at ones between frames.
#include <gtest/gtest.h>

#include "protocols/conitel/protocol_conitel.h"
#include "protocols/conitel/protocol_conitel_time.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

namespace {

struct Case {
    int id;
    const char* exchange;
    LONG rtu;
    size_t points;
};

}  // namespace

TEST(ConitelAdapterRig, MasterAgainstRtu) {
    const Case cases[] = {
        {protocol_id::kConitel2020, "Analog Scan", 1, 5},
        {protocol_id::kConitel2020CwEdison, "Status Scan", 1, 3},
        {protocol_id::kConitel2100B, "Status Scan", 1, 3},
        {protocol_id::kConitel2100M, "Analog Scan", 1, 3},
        {protocol_id::kConitel2000, "Status Scan", 5, 3},
        {protocol_id::kConitel2000CwEdison, "Analog Scan", 5, 5},
        {protocol_id::kConitel2100H, "Analog Scan", 1, 17},
        {protocol_id::kConitel2100H, "Status Group 2", 1, 3},
        {protocol_id::kPert2631, "Analog Scan", 1, 5},
        {protocol_id::kConitel300, "Events", 1, 2},
        {protocol_id::kConitel300CwEdison, "Status Scan", 1, 3},
        {protocol_id::kConitel3000, "Analog Scan", 1, 5},
        {protocol_id::kConitel3000CwEdison, "Status Scan", 1, 3},
        {protocol_id::kConitel2025, "Events", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.exchange);
        AdapterRig rig(c.id);
        ASSERT_TRUE(rig.Ok());
        ASSERT_NE(rig.Poll(c.exchange, {{0, c.rtu}}), nullptr);
        ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
        const std::vector<CKTMessage> replies = rig.GoodReplies(c.exchange, 2);
        ASSERT_GE(replies.size(), 2u);
        for (const CKTMessage& m : replies) {
            EXPECT_EQ(PointsOf(m).size(), c.points);
            EXPECT_EQ(ParamAt(m, 0), c.rtu);
        }
    }
}

// The time fields over the line: the RTU's answer to a read of its clock
// carries the time the RTU was set to, and the events carry their times.
TEST(ConitelAdapterRig, TimesOverTheLine) {
    struct TimeCase {
        int id;
        const char* exchange;
        int kind;
    };
    const TimeCase cases[] = {
        {protocol_id::kConitel3000, "Read Time", ET_DATA},
        {protocol_id::kConitel2025, "Events", ET_SOE},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.exchange);
        AdapterRig rig(c.id);
        ASSERT_TRUE(rig.Ok());
        rig.rtu.settings.SetInt(CString(keys::rtu_hour), 12);
        rig.rtu.settings.SetInt(CString(keys::rtu_minute), 34);
        rig.rtu.settings.SetInt(CString(keys::rtu_second), 56);
        rig.rtu.settings.SetInt(CString(keys::rtu_msec), 250);
        rig.rtu.Reconfigure();
        ASSERT_NE(rig.Poll(c.exchange, {{0, 1}}), nullptr);
        ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
        const std::vector<CKTMessage> replies = rig.GoodReplies(c.exchange, 1);
        ASSERT_GE(replies.size(), 1u);
        const CKTMessage& m = replies.front();
        bool seen = false;
        for (UINT i = 0; i < m.GetValueCount(); ++i) {
            int kind = 0, format = 0;
            CQorTypeData value;
            PointKey key;
            m.GetValue(i, kind, value, key, format);
            if (kind != c.kind) continue;
            seen = true;
            if (kind == ET_DATA) {
                EXPECT_EQ(value.GetInt64(), 0xB12034056LL);
            } else {
                ASSERT_TRUE(value.HasTimeStamp());
                EXPECT_EQ(value.GetTimeStamp().GetHour(), 12);
                EXPECT_EQ(value.GetTimeStamp().GetMinute(), 34);
                EXPECT_EQ(value.GetTimeStamp().GetSecond(), 56);
                EXPECT_EQ(value.GetTimeStamp().GetMilliseconds(), 250);
            }
        }
        EXPECT_TRUE(seen);
    }
}
