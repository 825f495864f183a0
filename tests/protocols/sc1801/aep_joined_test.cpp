// Two Kestrix processes, each with an emulated line adapter, the adapters
// joined through a local socket as two adapters on one cable: AEP on its
// synchronous line, master in this process, RTU in the other.
#include <gtest/gtest.h>

#include "protocols/sc1801/protocol_aep.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

TEST(JoinedAdapters, AepSynchMasterAndRtuInTwoProcesses) {
    JoinedAdapterPair pair(CProtocolSCAEP::kProtocolId);
    EXPECT_TRUE(pair.RtuStarted());
    const std::vector<CKTMessage> good = pair.GoodReplies("Analog Scan", 2);
    EXPECT_TRUE(pair.joined);
    ASSERT_GE(good.size(), 2u);
    EXPECT_EQ(PointsOf(good[0]).size(), 4u);
}
