// The Redac word protocols against themselves through the emulated line
// adapter: Kestrix as master on port A, Kestrix as RTU on port B, every word
// on the line at the line's rate.
#include <gtest/gtest.h>

#include "protocols/redac/protocol_redac.h"
#include "protocols/redac/protocol_rockwell.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

TEST(RedacAdapterRig, MasterAgainstRtu) {
    struct Case {
        int id;
        const char* exchange;
        std::vector<LinePoint> points;
    };
    const std::vector<LinePoint> analogs = {{ET_ANALOG, PT_AI, 0, 100},
                                            {ET_ANALOG, PT_AI, 1, 100},
                                            {ET_ANALOG, PT_AI, 2, 100},
                                            {ET_ANALOG, PT_AI, 3, 100},
                                            {ET_ANALOG, PT_AI, 4, 100}};
    const Case cases[] = {
        {protocol_id::kRedac70H, "Analog Scan", analogs},
        {protocol_id::kRedac70De, "Analog Scan", analogs},
        {protocol_id::kSouthernCo, "Analog Scan", analogs},
        {protocol_id::kRockwell5020,
         "Pulse Scan",
         {{ET_PULSE, PT_PI, 0, 1000}, {ET_PULSE, PT_PI, 1, 1000}, {ET_PULSE, PT_PI, 2, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.exchange);
        AdapterRig rig(c.id);
        ASSERT_TRUE(rig.Ok());
        ASSERT_NE(rig.Poll(c.exchange, {{0, 1}}), nullptr);
        ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
        const std::vector<CKTMessage> replies = rig.GoodReplies(c.exchange, 2);
        ASSERT_GE(replies.size(), 2u);
        // The RTU moves its simulated values on from the template's between
        // answers: the points arrive numbered, all of one value, never below
        // the template's.
        for (const CKTMessage& m : replies) {
            const std::vector<LinePoint> points = PointsOf(m);
            ASSERT_EQ(points.size(), c.points.size());
            for (size_t i = 0; i < points.size(); ++i) {
                EXPECT_EQ(points[i].kind, c.points[i].kind);
                EXPECT_EQ(points[i].type, c.points[i].type);
                EXPECT_EQ(points[i].number, c.points[i].number);
                EXPECT_GE(points[i].value, c.points[i].value);
                EXPECT_EQ(points[i].value, points[0].value);
            }
            EXPECT_EQ(ParamAt(m, 0), 1);
        }
    }
}

TEST(RedacAdapterRig, RockwellMasterAgainstRtu) {
    struct Case {
        int id;
        const char* exchange;
        size_t points;
    };
    const Case cases[] = {
        {protocol_id::kRockwell5010Wisconsin, "Status Scan", 2}, {protocol_id::kRockwell5010Cajun, "Analog Scan", 4},
        {protocol_id::kRockwell5010Lansing, "Status Scan", 2},   {protocol_id::kRockwell5011, "Analog Scan", 4},
        {protocol_id::kRockwell5011Psi, "Status Scan", 2},       {protocol_id::kRockwell5012, "Analog Scan", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.exchange);
        AdapterRig rig(c.id);
        ASSERT_TRUE(rig.Ok());
        ASSERT_NE(rig.Poll(c.exchange, {{0, 1}}), nullptr);
        ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
        const std::vector<CKTMessage> replies = rig.GoodReplies(c.exchange, 2);
        ASSERT_GE(replies.size(), 2u) << rig.Transcript();
        for (const CKTMessage& m : replies) {
            EXPECT_EQ(PointsOf(m).size(), c.points);
            EXPECT_EQ(ParamAt(m, 0), 1);
        }
    }
}
