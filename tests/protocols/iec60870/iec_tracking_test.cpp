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

// A frame read and tracked; `atMs`: when it was on the line (ms after a
// fixed moment), when given.
Tracked Track(IecLine& line, const Octs& frame, int direction, int atMs = -1) {
    auto frames = line.Read(frame, direction);
    if (atMs >= 0) {
        SYSTEMTIME base{};
        base.wYear = 2026;
        base.wMonth = 12;
        base.wDay = 15;
        base.wHour = 12;
        frames[0].message.SetStartTime(CQorDateTime(base) + MakeTimeSpanMs(atMs));
    }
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

// A simulator's own frame reaches the monitor as it is written, which may
// be after the other station's answer to it: the answer is paired with
// the frame by when both were on the line, so a good link shows no notice,
// while a frame that truly got no answer still does.
TEST(IecTrackingTest, AnswersArePairedByTheirTimeOnTheLine) {
    CKTDict settings;
    settings.SetInt(CString("balanced"), 1);
    settings.SetInt(CString("direction_ab"), 1);  // the controlling station sends DIR 1
    IecLine line(CProtocolAsynchIEC_101::kProtocolId, settings);
    auto& link = line.link();
    // The station's confirmation of an interrogation, as confirmed user data.
    const Octs userData = iec::VariableFrame(0x73, 1, 1, Octs{100, 1, 7, 1, 0, 0, 0, 20});
    const Octs ack = iec::FixedFrame(0x80, 1, 1);
    std::vector<std::string> notices;
    auto track = [&](const Octs& frame, int direction, int atMs) {
        for (const std::string& n : Track(line, frame, direction, atMs).notices) notices.push_back(n);
    };
    int at = 0;
    for (int i = 0; i < 5; ++i, at += 100) {
        // The ACK (on the line 20 ms after the data) is seen first.
        track(ack, 0, at + 20);
        track(userData, 1, at);
    }
    EXPECT_TRUE(notices.empty()) << notices.front();
    EXPECT_FALSE(link.AwaitingAck(0));
    EXPECT_FALSE(link.AwaitingAck(1));
    // In line order, as a monitor sees a line, alike.
    track(userData, 1, at);
    track(ack, 0, at + 20);
    EXPECT_TRUE(notices.empty());
    // User data that nobody acknowledged: the next frame tells.
    track(userData, 1, at += 100);
    track(userData, 1, at += 1000);
    EXPECT_EQ(notices, (std::vector<std::string>{"No Data Link Layer Acknowledgement"}));
    // An ACK before a frame on the line (a late answer to an earlier one)
    // does not answer it.
    notices.clear();
    Expire(line, 1);
    Expire(line, 3);
    track(ack, 0, at += 100);
    track(userData, 1, at += 5000);
    track(userData, 1, at += 100);
    EXPECT_EQ(notices, (std::vector<std::string>{"No Data Link Layer Acknowledgement"}));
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
