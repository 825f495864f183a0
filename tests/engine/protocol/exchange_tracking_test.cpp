// The pending request: requests, responses and response time-outs on a
// driven clock, as the line monitor runs them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/exchange.h"
#include "core/message.h"
#include "core/qor_timer.h"
#include "engine/protocol/protocol.h"
#include "support/protocol_results.h"
#include "support/receive_fixtures.h"

namespace {

using kxtest::El;

// What happens on the line.
enum class Step {
    Request,         // a request of an exchange with a response part
    RequestOnly,     // a request of an exchange without one
    UnknownRequest,  // a request that matched no exchange
    Reply,           // a good response
    UnknownReply,    // a response that matched no exchange
    ErrorReply,      // a response with error flags
    Wait1900,        // time passes, 100 ms short of the response time-out
    Wait100,
};

struct Notice {
    std::string text;
    int kind;
    bool operator==(const Notice&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Notice& n) { return os << "{" << n.text << ", " << n.kind << "}"; }

// The protocol's tracking as the monitor thread drives it: every message is
// tracked with the countdowns left, the time-outs handed out are armed on a
// timer ticked by hand, and an expired one asks for the time-out notice.
class Line {
public:
    Line() {
        poll_ = kxtest::Exchange("poll", {El(0, ET_CONSTANT, 1), El(1, ET_CONSTANT, 0x81)});
        poll_->SetDisplay(FALSE);
        notify_ = kxtest::Exchange("notify", {El(0, ET_CONSTANT, 2)});
    }

    void Run(Step step) {
        switch (step) {
        case Step::Request: Frame(0, poll_.get(), 1, 0); break;
        case Step::RequestOnly: Frame(0, notify_.get(), 1, 0); break;
        case Step::UnknownRequest: Frame(0, nullptr, 0, 0); break;
        case Step::Reply: Frame(1, poll_.get(), 2, 0); break;
        case Step::UnknownReply: Frame(1, nullptr, 0, 0); break;
        case Step::ErrorReply: Frame(1, poll_.get(), 2, MEF_CHECK_CODE); break;
        case Step::Wait1900: Wait(1900); break;
        case Step::Wait100: Wait(100); break;
        }
    }

    std::vector<Notice> Notices() const {
        std::vector<Notice> out;
        for (const auto& m : delivered) out.push_back({m->GetText().c_str(), m->GetKind()});
        return out;
    }

    // The pending request as the protocol keeps it.
    PendingRequest State() const {
        if (!protocol.m_requestPending) return PendingRequest::Idle;
        return protocol.m_badResponse ? PendingRequest::WaitingAfterBadResponse : PendingRequest::Waiting;
    }

    CProtocol protocol;
    MessageList delivered;
    ValueList values{7, 8};
    PendingRequest tracked = PendingRequest::Idle;  // what the last frame's tracking answered

private:
    void Frame(int channel, CKTExchange* exchange, int elementIndex, DWORD errorFlags) {
        CKTMessage message;
        message.SetChannel(channel);
        message.SetErrorFlags(errorFlags);
        ValueList countdowns;
        timer_.Acknowledge(countdowns, CQorTimer::kAllSlots);  // a frame on the line stops the time-outs
        TimeoutEventList events;
        tracked = protocol.TrackExchange(message, exchange, elementIndex, delivered, countdowns, events, values);
        events_ = events;
        timer_.SetTimers(countdowns, std::span<CEvent* const>(events_));
    }

    void Wait(int ms) {
        for (int t = 0; t < ms; t += static_cast<int>(CQorTimer::kTickMs)) {
            timer_.Tick();
            for (size_t slot = 0; slot < events_.size(); ++slot)
                if (events_[slot] && events_[slot]->TryAcquire())
                    protocol.ExpirePendingRequest(static_cast<int>(slot), delivered, values);
        }
    }

    std::unique_ptr<CKTExchange> poll_;
    std::unique_ptr<CKTExchange> notify_;
    CQorTimer timer_{CQorTimer::Ticking::Manual};
    std::vector<CEvent*> events_;
};

const Notice kTimeout{"Response Timeout", MK_TEXT};
const Notice kBad{"Bad Response", MK_BAD_RESPONSE};

TEST(ExchangeTrackingTest, StatesAndNoticesOfRequestsAndResponses) {
    using S = Step;
    constexpr PendingRequest kIdle = PendingRequest::Idle;
    constexpr PendingRequest kWaiting = PendingRequest::Waiting;
    constexpr PendingRequest kAfterBad = PendingRequest::WaitingAfterBadResponse;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Notice> notices;
        PendingRequest state;
    };
    // clang-format off
    const Case cases[] = {
        {"a reply ends the wait", {S::Request, S::Reply, S::Wait1900, S::Wait100}, {}, kIdle},
        {"no reply: the time-out", {S::Request, S::Wait1900, S::Wait100}, {kTimeout}, kIdle},
        {"still waiting short of the time-out", {S::Request, S::Wait1900}, {}, kWaiting},
        {"a second request reports the first", {S::Request, S::Request}, {kTimeout}, kWaiting},
        {"and then waits its own full time", {S::Request, S::Wait1900, S::Request, S::Wait1900}, {kTimeout}, kWaiting},
        {"an unknown reply keeps the request waiting", {S::Request, S::UnknownReply}, {}, kAfterBad},
        {"whose time-out is a bad response", {S::Request, S::UnknownReply, S::Wait1900, S::Wait100}, {kBad}, kIdle},
        {"a reply with errors is bad too", {S::Request, S::ErrorReply, S::Wait1900, S::Wait100}, {kBad}, kIdle},
        {"a bad reply gives the request its time again",
         {S::Request, S::Wait1900, S::UnknownReply, S::Wait1900}, {}, kAfterBad},
        {"a good reply after a bad one ends the wait", {S::Request, S::ErrorReply, S::Reply, S::Wait1900, S::Wait100},
         {}, kIdle},
        {"a new request after a bad reply", {S::Request, S::UnknownReply, S::Request, S::Wait1900, S::Wait100},
         {kBad, kTimeout}, kIdle},
        {"a request without a response part waits for nothing", {S::RequestOnly, S::Wait1900, S::Wait100}, {}, kIdle},
        {"but still reports the request before it", {S::Request, S::RequestOnly}, {kTimeout}, kIdle},
        {"an unknown request ends the wait", {S::Request, S::UnknownRequest, S::Wait1900, S::Wait100}, {}, kIdle},
        {"a reply with nothing pending", {S::Reply, S::UnknownReply, S::Wait1900, S::Wait100}, {}, kIdle},
        {"a late reply after the time-out", {S::Request, S::Wait1900, S::Wait100, S::Reply}, {kTimeout}, kIdle},
    };
    // clang-format on
    for (const Case& c : cases) {
        Line line;
        for (Step step : c.steps) line.Run(step);
        EXPECT_EQ(line.Notices(), c.notices) << c.name;
        EXPECT_EQ(line.State(), c.state) << c.name;
        // After a frame, tracking answers the state it leaves.
        const Step last = c.steps.back();
        if (last != S::Wait1900 && last != S::Wait100) {
            EXPECT_EQ(line.tracked, c.state) << c.name;
        }
    }
}

TEST(ExchangeTrackingTest, TimeoutNoticeCarriesTheRequestsDisplayFlagAndTheValues) {
    Line line;
    line.Run(Step::Request);
    line.values = {9, 10};
    line.Run(Step::Wait1900);
    line.Run(Step::Wait100);
    ASSERT_EQ(line.delivered.size(), 1u);
    const CKTMessage& notice = *line.delivered[0];
    EXPECT_EQ(notice.GetChannel(), 1);
    EXPECT_EQ(notice.GetErrorFlags(), static_cast<DWORD>(MEF_TIMEOUT));
    EXPECT_EQ(notice.GetDisplay(), FALSE);  // the poll exchange is not displayed
    EXPECT_EQ(notice.GetParamValues(), (ValueList{9, 10}));
    EXPECT_EQ(notice.GetStartTime().GetStatus(), COleDateTime::valid);

    // The time-out of a request that the next one replaced carries the
    // values of that request.
    Line second;
    second.Run(Step::Request);
    second.values = {1, 2};
    second.Run(Step::Request);
    ASSERT_EQ(second.delivered.size(), 1u);
    EXPECT_EQ(second.delivered[0]->GetParamValues(), (ValueList{7, 8}));
}

TEST(ExchangeTrackingTest, ResponseTimeoutsComeFromTheSettingAndResetLinkStateForgetsTheRequest) {
    CProtocol p;
    p.m_responseTimeouts = {500, 3000};
    auto poll = kxtest::Exchange("poll", {El(0, ET_CONSTANT, 1), El(1, ET_CONSTANT, 0x81)});
    CKTMessage request;
    MessageList notices;
    ValueList timeouts;
    TimeoutEventList events;
    EXPECT_EQ(p.TrackExchange(request, poll.get(), 1, notices, timeouts, events, {}), PendingRequest::Waiting);
    EXPECT_EQ(timeouts, (ValueList{500, 3000}));
    ASSERT_EQ(events.size(), 2u) << "one event per slot";
    EXPECT_NE(events[0], events[1]);
    EXPECT_NE(events[0], nullptr);

    p.ResetLinkState();
    p.ExpirePendingRequest(0, notices, {});
    EXPECT_TRUE(notices.empty()) << "a time-out with nothing pending reports nothing";
}

TEST(ExchangeTrackingTest, RequestTimeoutNotice) {
    CProtocol p;
    p.m_pendingDisplay = 0;
    const std::unique_ptr<CKTMessage> notice = p.MakeRequestTimeoutMessage();
    EXPECT_EQ(notice->GetKind(), MK_TEXT);
    EXPECT_EQ(notice->GetText(), "Request Timeout");
    EXPECT_EQ(notice->GetChannel(), 0);
    EXPECT_EQ(notice->GetErrorFlags(), static_cast<DWORD>(MEF_TIMEOUT));
    EXPECT_EQ(notice->GetDisplay(), FALSE);
    EXPECT_EQ(notice->GetStartTime().GetStatus(), COleDateTime::valid);
}

}  // namespace
