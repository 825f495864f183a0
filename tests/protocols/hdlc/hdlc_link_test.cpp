// The HDLC link of the simulators: V(S) and V(R) from the frames seen on the
// line, the numbers filled into the frames sent, and the final bit that ends
// a step.
#include <gtest/gtest.h>

#include "protocols/amtrak/protocol_amtrak.h"
#include "protocols/hdlc/hdlc_link.h"
#include "tests/support/protocol_line.h"

using namespace kxtest;

namespace {

using A = CProtocolAmtrak;

struct LinkBench {
    LinkBench() : link(line.p()) {}
    // A frame of a direction with this address and control octet, its two
    // values as the decoder leaves them.
    static CKTMessage Frame(int direction, BYTE address, BYTE control) {
        CKTMessage m;
        m.SetChannel(direction);
        int span = 0;
        for (BYTE octet : {address, control}) {
            CQorTypeData v;
            v.Assign(octet, 8, TD_UNSIGNED);
            m.AddSpan(octet, 0, 0, span, -1, FALSE);
            m.InsertValue(static_cast<UINT>(span), v, PointKey(), ET_CONSTANT, DSP_HEX, span, 1, FALSE);
            ++span;
        }
        return m;
    }

    ProtocolLine line{A::kProtocolId};
    CKTHDLCLink link;
};

}  // namespace

TEST(HdlcLink, SequenceNumbersFollowTheLine) {
    LinkBench b;
    int rr = -1;
    CKTMessage m = b.Frame(1, 0x01, 0x10 | (3 << 1) | (5 << 5));  // I frame N(S) 3, N(R) 5, final
    EXPECT_EQ(b.link.TakeOwnFrame(&m, nullptr, nullptr, rr), 1);
    EXPECT_EQ(b.link.VR(), 4);
    EXPECT_EQ(b.link.VS(), 5);
    // Not final: the step goes on.
    m = b.Frame(1, 0x01, (7 << 1) | (6 << 5));
    EXPECT_EQ(b.link.TakeOwnFrame(&m, nullptr, nullptr, rr), 0);
    EXPECT_EQ(b.link.VR(), 0);  // N(S) 7 wraps
    EXPECT_EQ(b.link.VS(), 6);
    // The simulator's own I frame moves V(S) past its N(S).
    m = b.Frame(0, 0x01, 0x10 | (6 << 1));
    EXPECT_EQ(b.link.TakeOtherFrame(&m, nullptr, nullptr), 1);
    EXPECT_EQ(b.link.VS(), 7);
    EXPECT_EQ(b.link.FillControl(0x10), static_cast<DWORD>((0 << 5) | 0x10 | (7 << 1)));
    EXPECT_EQ(b.link.FillControl(0x11), 0x11u);  // RR with P: N(R) only
    EXPECT_EQ(b.link.FillControl(0x93), 0x93u);  // U frames as they are
    // A frame to every station changes nothing and ends the step.
    m = b.Frame(1, 0xFF, 0x00);
    EXPECT_EQ(b.link.TakeOwnFrame(&m, nullptr, nullptr, rr), 1);
    EXPECT_EQ(b.link.VS(), 7);
    // SNRM, either way, and SIM reset both.
    for (BYTE c : {0x93, 0x83, 0x07, 0x17}) {
        m = b.Frame(1, 0x01, 0x10 | (2 << 1) | (2 << 5));
        b.link.TakeOwnFrame(&m, nullptr, nullptr, rr);
        m = b.Frame(0, 0x01, c);
        b.link.TakeOtherFrame(&m, nullptr, nullptr);
        EXPECT_EQ(b.link.LinkState(), 0) << static_cast<int>(c);
    }
}

// An RR poll the exchange under way does not wait for is answered with RR to
// the polling station; one it waits for ends the step.
TEST(HdlcLink, UnexpectedPollIsAnsweredWithReceiveReady) {
    LinkBench b;
    CKTExchange* rr = b.line.Find("Receive Ready");
    CKTExchange* scan = b.line.Find("Analog Scan");
    int address = -1;
    CKTMessage m = b.Frame(0, 0x21, 0x11 | (4 << 5));
    EXPECT_EQ(b.link.TakeOwnFrame(&m, rr, scan, address), 0);
    EXPECT_EQ(address, 0x21);
    CKTExchange& answer = b.link.Supervisory(address, 1);
    ASSERT_EQ(answer.GetElementCount(), 2);
    EXPECT_EQ(answer.GetElementPtr(0)->GetValueWord(), 0x21u);
    EXPECT_EQ(answer.GetElementPtr(1)->GetValueWord(), static_cast<DWORD>((b.link.VR() << 5) | 0x11));
    m = b.Frame(1, 0x21, 0x11);
    EXPECT_EQ(b.link.TakeOwnFrame(&m, rr, rr, address), 1);
    EXPECT_EQ(address, -1);
    // Seen in the other direction it is let pass without an answer.
    m = b.Frame(0, 0x21, 0x11);
    EXPECT_EQ(b.link.TakeOtherFrame(&m, rr, scan), 0);
}
