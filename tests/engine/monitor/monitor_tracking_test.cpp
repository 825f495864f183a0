// The table-driven protocol as a master on a serial line: a request encoded
// by the transmit path goes out, and the monitor thread tracks it with the
// protocol's response time-out.
#include <gtest/gtest.h>

#include <thread>

#include "core/dict.h"
#include "core/keys.h"
#include "engine/monitor/monitor.h"
#include "engine/monitor/run_state.h"
#include "support/line_test_protocol.h"
#include "support/receive_fixtures.h"

namespace {

using kxtest::El;
using Bytes = std::vector<BYTE>;

class MonitorTrackingTest : public ::testing::Test, protected kxtest::MonitorHarness {
protected:
    void SetUp() override {
        CKTRunState::Shared().ClearLastRequest();
        settings.SetInt(CString(keys::char_gap), 30);  // frames end when the line goes quiet
        table.m_lenLoc = -1;
        table.m_responseTimeouts = {300};
        components.clear();
        poll = kxtest::Exchange("Poll", {El(DIRC_TO_RTU, ET_CONSTANT, 0x05), El(DIRC_TO_RTU, ET_CONSTANT, 0x01),
                                         El(DIRC_TO_MASTER, ET_CONSTANT, 0x05), El(DIRC_TO_MASTER, ET_CONSTANT, 0x81),
                                         El(DIRC_TO_MASTER, ET_DATA)});
        exchanges = {poll.get()};
        monitor = std::make_unique<CKTMonitor>(table, Args());
        monitor->SetOwner(&owner);
        // Port A receives the responses and, as a master runner has it,
        // shows what it sends as requests.
        ASSERT_EQ(monitor->Start(1, lineA.name, CString(), 0, 1, 1), 1) << monitor->GetStartError().c_str();
        monitor->SetPortChannel(1, 1);
        monitor->SetPortOtherChannel(1, 0);
    }
    void TearDown() override { monitor.reset(); }

    // Sends the poll; the line gets its two octets.
    void SendPoll() {
        CQorBitArray frame(64);
        int element = 0;
        ASSERT_EQ(monitor->Send(frame, poll.get(), &element, components, {}, 0), 1);
        EXPECT_EQ(element, 2);
        EXPECT_EQ(lineA.Read(2), (Bytes{0x05, 0x01}));
    }

    CProtocol table;
    std::unique_ptr<CKTExchange> poll;
    std::unique_ptr<CKTMonitor> monitor;
};

TEST_F(MonitorTrackingTest, UnansweredRequestGivesTheOwnerAResponseTimeout) {
    SendPoll();
    ASSERT_TRUE(owner.WaitFor(1, MK_TEXT, 3000));
    const auto notice = owner.Of(MK_TEXT)[0];
    EXPECT_EQ(notice.GetText(), "Response Timeout");
    EXPECT_EQ(notice.GetChannel(), 1);
    EXPECT_EQ(notice.GetErrorFlags(), static_cast<DWORD>(MEF_TIMEOUT));
    const auto frames = owner.Of(MK_FRAME);
    ASSERT_EQ(frames.size(), 1u);  // the request as sent
    EXPECT_EQ(frames[0].GetChannel(), 0);
    EXPECT_EQ(frames[0].GetText(), "Poll");
}

TEST_F(MonitorTrackingTest, AnsweredRequestTimesOutNeverAndAWrongAnswerIsABadResponse) {
    SendPoll();
    ASSERT_TRUE(owner.WaitFor(1));
    ASSERT_TRUE(lineA.Write({0x05, 0x81, 0x2A}));
    ASSERT_TRUE(owner.WaitFor(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(owner.Of(MK_TEXT).size(), 0u);
    EXPECT_EQ(owner.Of(MK_FRAME)[1].GetText(), "Poll");

    SendPoll();
    ASSERT_TRUE(owner.WaitFor(3));
    ASSERT_TRUE(lineA.Write({0x06, 0x81}));  // matches no exchange
    ASSERT_TRUE(owner.WaitFor(1, MK_BAD_RESPONSE, 3000));
    EXPECT_EQ(owner.Of(MK_BAD_RESPONSE)[0].GetText(), "Bad Response");
    EXPECT_EQ(owner.Of(MK_TEXT).size(), 0u);
}

}  // namespace
