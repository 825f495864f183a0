// Van Comm in two Kestrix processes, each with an emulated line adapter, the
// adapters joined through a local socket as two adapters on one cable:
// master in this process, RTU in the other. The line idles at 0 as Van
// Comm's own line does, so the master's monitor shows the polls and their
// replies and nothing else: no frame of the idle line between them.
#include <gtest/gtest.h>

#include "protocols/vancomm/protocol_vancomm.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

TEST(JoinedAdapters, VanCommMasterAndRtuInTwoProcessesShowOnlyTheirFrames) {
    JoinedAdapterPair pair(CProtocolVanComm::kProtocolId);
    EXPECT_TRUE(pair.RtuStarted());
    const std::vector<CKTMessage> good =
        pair.GoodReplies("Analog Scan", 4, [](CKTExchange& poll) { poll.SetValueAt(0, 1); });
    EXPECT_TRUE(pair.joined);
    ASSERT_GE(good.size(), 4u);
    // Every frame the monitor showed is a poll or its reply, named and whole
    // (the last two may have been cut by the stop).
    const std::vector<CKTMessage> frames = pair.master->owner.Of(MK_FRAME);
    ASSERT_GE(frames.size(), 8u);
    for (size_t i = 0; i + 2 < frames.size(); ++i) {
        EXPECT_EQ(frames[i].GetText(), "Analog Scan") << i << " channel " << frames[i].GetChannel();
        EXPECT_EQ(frames[i].GetErrorFlags(), 0u) << i << " channel " << frames[i].GetChannel();
    }
}
