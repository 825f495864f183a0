// What each side of a DNP 3.0 line still owes, followed over scripted
// sequences of frames with the monitor's countdowns ticked by hand: every
// obligation not met times out in its own slot with its own text, and a
// frame re-arms only the slots it changes.
#include <gtest/gtest.h>

#include "core/qor_timer.h"
#include "tests/support/dnp3_line.h"

using namespace kxtest;

namespace {

using P = CProtocolAsynchDNP;

// Frames in, time-out messages out, as the monitor thread runs them.
class Dnp3TrackingTest : public ::testing::Test {
protected:
    Dnp3TrackingTest() : timer(CQorTimer::Ticking::Manual) {}

    // A frame: the countdowns stop, the frame is tracked, they run again.
    FrameStatus Frame(const Octets& frame, bool matched = true) {
        ValueList left;
        timer.Acknowledge(left, CQorTimer::kAllSlots);
        if (!left.empty()) countdowns = left;
        CKTMessage message;
        const Received r = line.Decode(frame, message, (frame[3] & dnp3::kCtlDir) ? 0 : 1);
        EXPECT_EQ(r.exchange != nullptr, matched) << "every frame of the script but those to 0xFFFF has its template";
        TimeoutEventList events;
        MessageList produced;
        line.p().TrackExchange(message, r.exchange, r.elementIndex, produced, countdowns, events,
                               message.GetParamValues());
        for (auto& m : produced) texts.push_back(m->GetText().str());
        slotEvents = events;
        timer.SetTimers(countdowns, std::span<CEvent* const>(slotEvents.data(), slotEvents.size()));
        return r.status;
    }
    // Time passes: the slots that run out expire.
    void Wait(int ms) {
        for (int t = 0; t < ms; t += static_cast<int>(CQorTimer::kTickMs)) {
            timer.Tick();
            for (size_t slot = 0; slot < slotEvents.size(); ++slot) {
                if (!slotEvents[slot]->IsSet()) continue;
                slotEvents[slot]->Reset();
                MessageList produced;
                line.p().ExpirePendingRequest(static_cast<int>(slot), produced, {});
                for (auto& m : produced) texts.push_back(std::to_string(slot) + ": " + m->GetText().str());
            }
        }
    }
    std::vector<std::string> Texts() { return std::exchange(texts, {}); }

    Dnp3Line line;
    CQorTimer timer;
    ValueList countdowns;
    TimeoutEventList slotEvents;
    std::vector<std::string> texts;
};

const Octets kRead = DnpRequest({0xC0, 0x01, 60, 2, 0x06});
const Octets kResponse = DnpResponse({0xC0, 0x81, 0x00, 0x00});
const Octets kConfirmedRead = DnpFrames(0xC3, 10, 1, Octets{0xC1, 0x01, 60, 1, 0x06})[0];
const Octets kAck = dnp3::BuildLinkFrame(0x00, 1, 10);
const Octets kUnsolicited = DnpFrames(0x44, 1, 10, Octets{0xF0, 0x82, 0x00, 0x00})[0];
const Octets kUnsolicitedConfirm = DnpFrames(0xC4, 10, 1, Octets{0xD0, 0x00})[0];
const Octets kLinkStatusRequest = dnp3::BuildLinkFrame(0xC9, 10, 1);

}  // namespace

TEST_F(Dnp3TrackingTest, RequestWithoutResponseTimesOutInItsSlot) {
    ASSERT_TRUE(line.loaded);
    Frame(kRead);
    EXPECT_TRUE(line.dnp().IsAwaited(3));
    ASSERT_EQ(countdowns.size(), 8u);
    EXPECT_GT(countdowns[3], 0);
    Wait(countdowns[3] - 200);
    EXPECT_TRUE(Texts().empty());
    Wait(300);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"3: Response Timeout"}));
    EXPECT_FALSE(line.dnp().IsAwaited(3)) << "the expiry clears its own flag";

    // Answered in time: nothing.
    Frame(kRead);
    Wait(500);
    Frame(kResponse);
    EXPECT_FALSE(line.dnp().IsAwaited(3));
    Wait(5000);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(Dnp3TrackingTest, MissingLinkConfirmTimesOutOrShowsAtTheNextPrimaryFrame) {
    ASSERT_TRUE(line.loaded);
    // Acknowledged, then answered: no message.
    Frame(kConfirmedRead);
    EXPECT_TRUE(line.dnp().IsAwaited(1));
    EXPECT_TRUE(line.dnp().IsAwaited(3));
    EXPECT_EQ(Frame(kAck), FS_COMPLETE_OPEN) << "the exchange goes on: its response is owed";
    EXPECT_FALSE(line.dnp().IsAwaited(1));
    Frame(kResponse);
    Wait(5000);
    EXPECT_TRUE(Texts().empty());

    // No acknowledgement before the next primary frame of the same index.
    Frame(kConfirmedRead);
    Frame(kRead);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"No Data Link Layer Acknowledgement", "Response Timeout"}))
        << "neither the acknowledgement nor the response came before the next request";
    Frame(kResponse);

    // None at all.
    Frame(kConfirmedRead);
    Frame(kResponse);  // the response, but no link acknowledgement
    const LONG left = countdowns[1];
    EXPECT_GT(left, 0);
    Wait(left + 100);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"1: No Data Link Layer Acknowledgement"}));
}

// An unsolicited response asking for confirmation that never gets it times
// out although polls and their responses go on meanwhile: their frames do
// not re-arm its slot.
TEST_F(Dnp3TrackingTest, UnconfirmedUnsolicitedResponseTimesOutWhilePollsGoOn) {
    ASSERT_TRUE(line.loaded);
    Frame(kUnsolicited);
    EXPECT_TRUE(line.dnp().IsAwaited(6)) << "unsolicited confirm: index 1, kind 2";
    const LONG due = countdowns[6];
    ASSERT_GT(due, 0);
    for (int elapsed = 0; elapsed <= due; elapsed += 400) {
        Frame(kRead);
        Wait(200);
        Frame(kResponse);
        Wait(200);
    }
    EXPECT_EQ(Texts(), (std::vector<std::string>{"6: No Application Layer Confirm"}));
    EXPECT_FALSE(line.dnp().IsAwaited(6));

    // Confirmed: nothing.
    Frame(kUnsolicited);
    Frame(kUnsolicitedConfirm);
    EXPECT_FALSE(line.dnp().IsAwaited(6));
    Wait(due + 500);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(Dnp3TrackingTest, LinkStatusAndBroadcasts) {
    ASSERT_TRUE(line.loaded);
    Frame(kLinkStatusRequest);
    EXPECT_TRUE(line.dnp().IsAwaited(0));
    Wait(countdowns[0] + 100);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"0: Response Timeout"}));
    // A request to all stations is owed nothing, whichever of the three
    // broadcast addresses it goes to.
    for (const int all : {0xFFFD, 0xFFFE, 0xFFFF}) {
        Frame(DnpFrames(0xC4, all, 1, Octets{0xC0, 0x01, 60, 2, 0x06})[0], all != 0xFFFF);
        for (int slot = 0; slot < P::kTrackingSlots; ++slot) EXPECT_FALSE(line.dnp().IsAwaited(slot)) << all;
    }
    Wait(3000);
    EXPECT_TRUE(Texts().empty());
    // Nor is a direct operate without acknowledgement.
    Frame(DnpRequest({0xC0, 0x06, 12, 1, 0x28, 1, 0, 0, 0, 0x03, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(line.dnp().IsAwaited(3));
    line.p().ResetLinkState();
    for (int slot = 0; slot < P::kTrackingSlots; ++slot) EXPECT_FALSE(line.dnp().IsAwaited(slot));
}
