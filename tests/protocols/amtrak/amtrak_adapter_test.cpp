// Amtrak master against Amtrak RTU through the emulated line adapter, on the
// raw bit-stream port (the protocol frames the bits) and on the adapter's
// native synchronous port (the adapter frames them): SNRM resets the
// sequence numbers, I frames go out numbered and are acknowledged, RR polls
// are answered.
#include <gtest/gtest.h>

#include "protocols/amtrak/protocol_amtrak.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

namespace {

using A = CProtocolAmtrak;

std::vector<CKTMessage> Good(const std::vector<CKTMessage>& frames) {
    std::vector<CKTMessage> out;
    for (const CKTMessage& m : frames)
        if (m.GetErrorFlags() == 0) out.push_back(m);
    return out;
}

// The control octets of the good frames the master's monitor read, in
// line order, with their channel.
std::vector<std::pair<int, int>> Controls(AdapterRig& rig) {
    std::vector<std::pair<int, int>> out;
    A* p = rig.master.As<A>();
    for (const CKTMessage& m : rig.owner.Of(MK_FRAME))
        if (m.GetErrorFlags() == 0) out.emplace_back(m.GetChannel(), p->ReadControlByte(m));
    return out;
}

void RunLink(AdapterRig& rig) {
    ASSERT_TRUE(rig.Ok());
    ASSERT_NE(rig.Poll("Set Normal Response Mode", {}, 300), nullptr);
    ASSERT_NE(rig.Poll("Analog Scan", {{0, 1}}, 200), nullptr);
    ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
    std::vector<CKTMessage> scans;
    for (int wait = 0; wait < 300 && scans.size() < 6; ++wait) {
        scans = Good(rig.Replies("Analog Scan", 0, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    rig.Stop();
    ASSERT_GE(scans.size(), 3u);
    EXPECT_EQ(PointsOf(scans[0]).size(), 4u);
    EXPECT_FALSE(Good(rig.Replies("Set Normal Response Mode", 0, 0)).empty());

    // After SNRM and its UA each side's I frames count N(S) from 0, and
    // each acknowledges the other's with N(R).
    int snrm = 0, masterSent = 0, rtuSent = 0, checked = 0;
    for (const auto& [channel, c] : Controls(rig)) {
        const DWORD control = static_cast<DWORD>(c);
        SCOPED_TRACE(testing::Message() << channel << " " << std::hex << c);
        if ((control & 0xEF) == CProtocolHDLC::kSnrm) {
            ++snrm;
            masterSent = rtuSent = 0;
            continue;
        }
        if (!snrm || !CProtocolHDLC::IsIFrame(control)) continue;
        EXPECT_EQ(control & CProtocolHDLC::kPf, CProtocolHDLC::kPf);
        if (channel == 0) {
            EXPECT_EQ(CProtocolHDLC::Ns(control), masterSent % 8);
            EXPECT_EQ(CProtocolHDLC::Nr(control), rtuSent % 8);
            ++masterSent;
        } else {
            EXPECT_EQ(CProtocolHDLC::Ns(control), rtuSent % 8);
            EXPECT_EQ(CProtocolHDLC::Nr(control), masterSent % 8);
            ++rtuSent;
        }
        ++checked;
    }
    EXPECT_GE(snrm, 1);
    EXPECT_GE(checked, 4);
}

}  // namespace

TEST(AmtrakAdapterRig, MasterAndRtuOnTheBitStreamPort) {
    AdapterRig rig(A::kProtocolId);
    RunLink(rig);
}

TEST(AmtrakAdapterRig, MasterAndRtuOnTheSynchronousPort) {
    AdapterRig rig(A::kProtocolId);
    for (ProtocolLine* d : {&rig.master, &rig.rtu}) d->settings.SetInt(CString(keys::native_async), 1);
    RunLink(rig);
}

// An RR poll is answered with RR, final bit set, to the polled station.
TEST(AmtrakAdapterRig, ReceiveReadyIsAnswered) {
    AdapterRig rig(A::kProtocolId);
    ASSERT_TRUE(rig.Ok());
    ASSERT_NE(rig.Poll("Receive Ready", {{0, 0x21}}, 300), nullptr);
    // The RTU is station 0x21: it answers polls to its own address.
    CKTExchange* station = rig.rtu.Find("Receive Ready");
    ASSERT_NE(station, nullptr);
    station->SetValueAt(0, 0x21);
    station->SetChanged(TRUE);
    ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
    std::vector<CKTMessage> answers;
    for (int wait = 0; wait < 300 && answers.size() < 2; ++wait) {
        answers = Good(rig.Replies("Receive Ready", 0, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    rig.Stop();
    ASSERT_GE(answers.size(), 2u);
    A* p = rig.master.As<A>();
    EXPECT_EQ(p->GetAddressByte(answers[0]), 0x21);
    EXPECT_EQ(p->ReadControlByte(answers[0]) & 0x1F, 0x11);
}
