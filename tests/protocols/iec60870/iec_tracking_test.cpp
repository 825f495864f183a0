// Link tracking while the line runs: the countdowns a primary frame arms
// and its answer disarms, the notices of a missing acknowledgement,
// response or confirmation, and the 104 timers.
#include <gtest/gtest.h>

#include "tests/support/iec_line.h"

namespace {

using namespace kxtest;
using Octs = std::vector<uint8_t>;

struct Tracked {
    PendingRequest state;
    ValueList timeouts;
    size_t events = 0;
    std::vector<std::string> notices;
};

Tracked Track(IecLine& line, const Octs& frame, int direction) {
    auto frames = line.Read(frame, direction);
    Tracked t;
    MessageList produced;
    TimeoutEventList events;
    t.state = line.p().TrackExchange(frames[0].message, frames[0].exchange, 0, produced, t.timeouts, events, {});
    t.events = events.size();
    for (const auto& m : produced) t.notices.emplace_back(m->GetText().c_str());
    return t;
}

std::vector<std::string> Expire(IecLine& line, int entry) {
    MessageList produced;
    line.p().ExpirePendingRequest(entry, produced, {});
    std::vector<std::string> out;
    for (const auto& m : produced) out.emplace_back(m->GetText().c_str());
    return out;
}

TEST(IecTrackingTest, PrimaryFramesArmTheirLinkAndAnswersDisarmIt) {
    IecLine line(CProtocolAsynchIEC_101::kProtocolId);
    auto& link = line.link();
    // User data with confirmation from the master: an acknowledgement owed
    // on link 0 (entry 1).
    Tracked t = Track(line, iec::VariableFrame(0x53, 1, 1, Octs{100, 1, 6, 1, 0, 0, 0, 20}), 0);
    EXPECT_EQ(t.state, PendingRequest::Waiting);
    ASSERT_EQ(t.timeouts.size(), 8u);
    EXPECT_EQ(t.events, 8u);
    EXPECT_EQ(t.timeouts[1], link.ResponseTimeMs());
    EXPECT_EQ(t.timeouts[4], link.ResponseTimeMs()) << "the activation awaits its confirmation";
    // The ACK clears it.
    t = Track(line, Octs{0xE5}, 1);
    EXPECT_EQ(t.timeouts[1], 0);
    EXPECT_FALSE(link.AwaitingAck(0));
    // The confirmation clears the activation's entry.
    t = Track(line, iec::VariableFrame(0x08, 1, 1, Octs{100, 1, 7, 1, 0, 0, 0, 20}), 1);
    EXPECT_EQ(t.timeouts[4], 0);

    // A class poll owes a response; a new poll before it is a time-out.
    Track(line, iec::FixedFrame(0x5B, 1, 1), 0);
    EXPECT_TRUE(link.AwaitingResponse(0));
    t = Track(line, iec::FixedFrame(0x7B, 1, 1), 0);
    EXPECT_EQ(t.notices, (std::vector<std::string>{"Response Timeout"}));
    // Its countdown running out gives the same notice.
    EXPECT_EQ(Expire(line, 0), (std::vector<std::string>{"Response Timeout"}));
    EXPECT_FALSE(link.AwaitingResponse(0));

    Track(line, iec::FixedFrame(0x40, 1, 1), 0);
    EXPECT_EQ(Expire(line, 1), (std::vector<std::string>{"No Data Link Layer Acknowledgement"}));
    Track(line, iec::VariableFrame(0x53, 1, 1, Octs{45, 1, 6, 1, 0, 1, 0, 0x81}), 0);
    EXPECT_EQ(Expire(line, 4), (std::vector<std::string>{"No Activation Confirm"}));
}

TEST(IecTrackingTest, Apci104ArmsItsTimers) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    Tracked t = Track(line, iec::Apdu(iec::IControl(0, 0), Octs{100, 1, 6, 0, 1, 0, 0, 0, 0, 20}), 0);
    EXPECT_EQ(t.timeouts[1], -15000);
    EXPECT_EQ(t.timeouts[2], -10000);
    EXPECT_EQ(t.timeouts[3], -30000);
    EXPECT_EQ(t.timeouts[4], 2000);
    t = Track(line, iec::Apdu(iec::kTestFrCon), 1);
    EXPECT_EQ(t.timeouts[1], 0);
    MessageList produced;
    line.p().ExpirePendingRequest(1, produced, {});
    ASSERT_EQ(produced.size(), 1u);
    EXPECT_EQ(produced[0]->GetKind(), MK_SHORT_FRAME) << "for the runner, not shown";
}

}  // namespace
