// The simulators on one end of a serial line (a pseudo-terminal), with the
// test playing the far side: the master's pending list and busy state, the
// RTU's reply and unsolicited lists, the control and transmit runners.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/runners/master_control.h"
#include "engine/runners/master_send.h"
#include "engine/runners/master_sim.h"
#include "engine/runners/rtu_sim.h"
#include "support/runner_rig.h"

namespace {

using kxtest::RunnerDoc;
using kxtest::TestLine;
using Bytes = std::vector<BYTE>;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Requests of the tests are two octets: station 0x11 and a function code.
// How often each function code came in the bytes read.
int CountFunction(const Bytes& bytes, BYTE function) {
    int n = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0x11 && bytes[i + 1] == function) ++n;
    return n;
}

// Reads what arrives on the line for ms milliseconds.
Bytes ReadFor(const TestLine& line, int ms) { return line.Read(SIZE_MAX, ms); }

// A runner of type R on a pseudo-terminal line; the test is the far end.
template <class R>
struct OnLine {
    OnLine() {
        doc.Add("Poll", {0x11, 0x01}, {0x11, 0x81, 0x5A});
        doc.Add("Scan", {0x11, 0x02}, {0x11, 0x82});
        doc.Add("Write", {0x11, 0x05}, {});
    }
    ~OnLine() {
        if (runner) runner->Stop();
    }
    R& Make() {
        runner = std::make_unique<R>(doc.protocol, doc.Args());
        runner->SetOwner(&doc.owner);
        runner->SetTickObserver([this](LONGLONG) { ++ticks; });
        return *runner;
    }
    bool Start() {
        if (!runner) Make();
        return runner->StartSimulation(1, line.name, 0) == 1;
    }
    CKTExchange* Transmit(const char* name, LONG period) {
        CKTExchange* e = doc.Find(name);
        e->SetPeriod(period);
        e->SetTransmit(TRUE);
        return e;
    }

    RunnerDoc doc;
    TestLine line;
    std::unique_ptr<R> runner;
    std::atomic<int> ticks{0};
};

// ---- start and stop, shared by every simulator ---------------------------------------------

// A family's layer over a generic runner, as the runner base describes it,
// recording the start and stop hooks it adds to.
template <class Runner>
class HookedLayer : public Runner {
public:
    using Runner::Runner;
    ~HookedLayer() override { this->Stop(); }

    std::vector<std::string> calls;
    int portsAtPrepare = -1;

protected:
    void PrepareStart() override {
        Runner::PrepareStart();
        calls.push_back("prepare");
        portsAtPrepare = (this->GetPortA() ? 1 : 0) + (this->GetPortB() ? 1 : 0);
    }
    void ClearLists() override {
        Runner::ClearLists();
        calls.push_back("clear");
    }
};

// The one port goes to A for a nonzero channel flag, else to B; a port that
// cannot be opened starts nothing; Stop ends the worker and the monitor,
// closes the port and empties the lists of every class of the runner.
template <class Runner>
void ExpectSharedStartAndStop(const char* what) {
    SCOPED_TRACE(what);
    for (int channelFlag : {1, 0}) {
        SCOPED_TRACE(channelFlag);
        OnLine<HookedLayer<Runner>> rig;
        HookedLayer<Runner>& runner = rig.Make();

        EXPECT_EQ(runner.StartSimulation(channelFlag, "no such port", 0), 0);
        EXPECT_FALSE(runner.GetStartError().IsEmpty());
        EXPECT_FALSE(runner.IsRunning());
        runner.Stop();
        EXPECT_EQ(runner.calls, (std::vector<std::string>{"prepare", "clear"}));
        runner.calls.clear();

        ASSERT_EQ(runner.StartSimulation(channelFlag, rig.line.name, 0), 1) << runner.GetStartError().c_str();
        EXPECT_TRUE(runner.IsRunning());
        EXPECT_EQ(runner.portsAtPrepare, 0) << "the hook runs before the port is made";
        EXPECT_EQ(runner.GetPortFlag(), channelFlag);
        EXPECT_EQ(runner.GetPortA() != nullptr, channelFlag != 0);
        EXPECT_EQ(runner.GetPortB() != nullptr, channelFlag == 0);
        EXPECT_TRUE(WaitFor([&] { return rig.ticks >= 2; })) << "the worker does not tick";

        EXPECT_EQ(runner.Stop(), 1);
        EXPECT_FALSE(runner.IsRunning());
        EXPECT_EQ(runner.GetPortA(), nullptr);
        EXPECT_EQ(runner.GetPortB(), nullptr);
        EXPECT_FALSE(runner.IsBusy());
        EXPECT_EQ(runner.GetCurrent(), nullptr);
        EXPECT_EQ(runner.calls, (std::vector<std::string>{"prepare", "clear"}));
        const int ticks = rig.ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * CKTSimRunner::kTickMs));
        EXPECT_EQ(rig.ticks, ticks) << "the worker still ticks";
    }
}

TEST(SimRunner, EverySimulatorStartsAndStopsThroughTheSharedSteps) {
    ExpectSharedStartAndStop<CKTMasterSim>("master");
    ExpectSharedStartAndStop<CKTRTUSim>("rtu");
    ExpectSharedStartAndStop<CKTMasterControl>("control");
    ExpectSharedStartAndStop<CKTMasterSend>("send");
}

// Stop empties the lists that each class of the chain adds.
TEST(SimRunner, StopEmptiesTheListsOfEveryClass) {
    OnLine<CKTMasterSend> rig;
    CKTMasterSend& send = rig.Make();
    CKTExchange* poll = rig.doc.Find("Poll");
    ASSERT_EQ(send.StartSendList(1, rig.line.name, 0, {poll, rig.doc.Find("Scan")}, 60000), 1);
    EXPECT_EQ(send.QueueExchange(poll, 0, 0), 1);
    EXPECT_EQ(send.GetPendingCount(), 1u);
    send.Stop();
    EXPECT_EQ(send.GetPendingCount(), 0u);
    // The send list went too: a run started now has nothing to send.
    ASSERT_EQ(send.StartSimulation(1, rig.line.name, 0), 1);
    EXPECT_TRUE(ReadFor(rig.line, 400).empty());
}

// ---- master: pending list, busy state, delays -----------------------------------------------

TEST(MasterSim, QueueExchangeTakesSendElementsOnceAndKeepsTheirPlaceAndDelay) {
    OnLine<CKTMasterSim> rig;
    CKTMasterSim& master = rig.Make();
    CKTExchange* poll = rig.doc.Find("Poll");
    CKTExchange* scan = rig.doc.Find("Scan");
    CKTExchange* write = rig.doc.Find("Write");

    EXPECT_EQ(master.QueueExchange(nullptr, 0, 0), 0);
    poll->SetCurrentElement(2);  // a reply element: nothing to send
    EXPECT_EQ(master.QueueExchange(poll, 0, 0), 0);
    write->SetCurrentElement(2);  // past the end
    EXPECT_EQ(master.QueueExchange(write, 0, 0), 0);
    EXPECT_EQ(master.GetPendingCount(), 0u);

    poll->SetCurrentElement(0);
    EXPECT_EQ(master.QueueExchange(poll, 30, 0), 1);
    EXPECT_EQ(master.QueueExchange(poll, 70, 1), 1);  // already pending: place and delay stay
    EXPECT_EQ(master.GetPendingCount(), 1u);
    EXPECT_EQ(poll->GetQueueDelay(), 30);
    scan->SetCurrentElement(0);
    EXPECT_EQ(master.QueueExchange(scan, 0, 1), 1);  // to the front
    EXPECT_EQ(master.GetPendingCount(), 2u);
    EXPECT_TRUE(master.IsPending(scan));
    EXPECT_TRUE(master.Stop());
    EXPECT_EQ(master.GetPendingCount(), 0u) << "a stopped runner keeps no exchange";
}

// A frame that cannot be sent leaves the master idle, so the exchange goes
// out as soon as sending works again.
TEST(MasterSim, ASendFailureDoesNotLeaveTheMasterBusy) {
    OnLine<CKTMasterSim> rig;
    rig.Transmit("Write", 100);
    rig.doc.protocol.failTransmit = true;
    ASSERT_TRUE(rig.Start()) << rig.runner->GetStartError().c_str();
    // Each failed attempt is reported; a busy master would try only once.
    EXPECT_TRUE(rig.doc.owner.WaitFor(3, MK_TEXT, 5000));
    EXPECT_FALSE(rig.runner->IsBusy() && rig.runner->GetPendingCount() > 0);
    rig.doc.protocol.failTransmit = false;
    const Bytes sent = rig.line.Read(4, 5000);
    EXPECT_GE(CountFunction(sent, 0x05), 2);
}

// The queue delay is waited out with no lock held: the scheduler goes on
// ticking, exchanges can be queued, and Stop ends the wait at once.
TEST(MasterSim, StopDuringAQueueDelayReturnsPromptlyAndSendsNothing) {
    OnLine<CKTMasterSim> rig;
    rig.doc.Set(keys::inter_delay, 20000);
    rig.Transmit("Write", 0);  // due at the start
    ASSERT_TRUE(rig.Start());
    CKTMasterSim& master = *rig.runner;
    // The monitor thread took "Write" and waits out its delay.
    ASSERT_TRUE(WaitFor([&] { return master.IsBusy() && master.GetCurrent() && master.GetPendingCount() == 0; }));

    const int ticks = rig.ticks;
    EXPECT_TRUE(WaitFor([&] { return rig.ticks >= ticks + 3; }, 5000)) << "the scheduler stopped ticking";
    const auto queued = Clock::now();
    rig.doc.Find("Scan")->SetCurrentElement(0);
    EXPECT_EQ(master.QueueExchange(rig.doc.Find("Scan"), 0, 0), 1);
    EXPECT_LT(MsSince(queued), 5000);

    const auto stop = Clock::now();
    EXPECT_EQ(master.Stop(), 1);
    EXPECT_LT(MsSince(stop), 5000) << "Stop waited for the delay";
    EXPECT_FALSE(master.IsBusy());
    EXPECT_TRUE(ReadFor(rig.line, 100).empty()) << "a frame went out after a stop during its delay";
}

// A request answered in time completes the exchange; an unanswered one
// times out ("Response Timeout") and the master goes on polling.
TEST(MasterSim, ResponsesCompleteAndTimeOutsRestartTheExchange) {
    OnLine<CKTMasterSim> rig;
    rig.doc.Set(keys::resp_time, 300);
    rig.doc.protocol.Configure(CKTDict(), CKTDict(), CKTDict(), rig.doc.settings, ValueList());
    rig.Transmit("Poll", 100);
    ASSERT_TRUE(rig.Start());
    ASSERT_EQ(CountFunction(rig.line.Read(2, 5000), 0x01), 1);
    rig.line.Write({0x11, 0x81, 0x5A});
    EXPECT_TRUE(rig.doc.owner.WaitMatches(1, "Poll", 1, 5000));
    // The next poll goes unanswered: it times out and a further one follows.
    ASSERT_EQ(CountFunction(rig.line.Read(2, 5000), 0x01), 1);
    EXPECT_TRUE(rig.doc.owner.WaitFor(1, MK_TEXT, 5000));
    EXPECT_EQ(rig.doc.owner.Of(MK_TEXT)[0].GetText(), "Response Timeout");
    EXPECT_EQ(CountFunction(rig.line.Read(2, 5000), 0x01), 1);
}

// ---- RTU: reply and unsolicited lists -------------------------------------------------------

// The reply list holds one answer per request, in order, the same exchange
// asked twice included; the unsolicited list holds an exchange once, at its
// latest place.
TEST(RtuSim, RepliesFollowTheRequestsAndUnsolicitedExchangesTheirLatestPlace) {
    OnLine<CKTRTUSim> rig;
    CKTRTUSim& rtu = rig.Make();
    CKTExchange* poll = rig.doc.Find("Poll");
    CKTExchange* scan = rig.doc.Find("Scan");
    CKTExchange* write = rig.doc.Find("Write");

    rtu.QueueReply(nullptr, poll, nullptr);
    EXPECT_EQ(poll->GetCurrentElement(), 2u) << "the reply starts at the first element with flags 1";
    rtu.QueueReply(nullptr, scan, nullptr);
    poll->SetCurrentElement(0);
    rtu.QueueReply(nullptr, poll, nullptr);
    EXPECT_EQ(rtu.GetReplyList(), (std::vector<CKTExchange*>{poll, scan, poll}));

    scan->SetCurrentElement(0);
    poll->SetCurrentElement(0);
    rtu.QueueUnsolicited(poll);
    rtu.QueueUnsolicited(scan);
    rtu.QueueUnsolicited(poll);
    EXPECT_EQ(rtu.GetUnsolicitedList(), (std::vector<CKTExchange*>{scan, poll}));
    EXPECT_EQ(poll->GetUnsolicited(), 1);
    // Queued as a reply, it leaves the unsolicited list and loses its mark.
    rtu.QueueReply(nullptr, poll, nullptr);
    EXPECT_EQ(rtu.GetUnsolicitedList(), (std::vector<CKTExchange*>{scan}));
    EXPECT_EQ(poll->GetUnsolicited(), 0);

    // No reply element: not queued, and the search stops at the end.
    rtu.QueueReply(nullptr, write, nullptr);
    EXPECT_EQ(write->GetCurrentElement(), 2u);
    const std::vector<CKTExchange*> replies = rtu.GetReplyList();
    EXPECT_EQ(std::count(replies.begin(), replies.end(), write), 0);
    rtu.Stop();
    EXPECT_TRUE(rtu.GetReplyList().empty());
    EXPECT_TRUE(rtu.GetUnsolicitedList().empty());
}

TEST(RtuSim, TransmitExchangesGoOutUnsolicitedOnlyWhenSwitchedOn) {
    for (BOOL unsolicited : {FALSE, TRUE}) {
        SCOPED_TRACE(unsolicited);
        OnLine<CKTRTUSim> rig;
        rig.doc.Set(keys::unsolicited, unsolicited);
        rig.doc.Add("Event", {}, {0x11, 0x90});
        rig.Transmit("Event", 200);
        ASSERT_TRUE(rig.Start());
        EXPECT_TRUE(WaitFor([&] { return rig.ticks >= 5; })) << "the poll thread does not tick";
        if (unsolicited) {
            // Two events, however late a loaded machine lets them come.
            Bytes sent;
            const auto start = Clock::now();
            while (CountFunction(sent, 0x90) < 2 && MsSince(start) < 5000) {
                const Bytes more = rig.line.Read(2, 500);
                sent.insert(sent.end(), more.begin(), more.end());
            }
            EXPECT_GE(CountFunction(sent, 0x90), 2);
        } else {
            EXPECT_TRUE(ReadFor(rig.line, 1100).empty());
        }
    }
}

// A reply carries the parameters of the request it answers: here the
// station address, left open in the exchange. Frames: station, function,
// and a length field counting what follows it.
TEST(RtuSim, RepliesCarryTheParametersOfTheRequest) {
    OnLine<CKTRTUSim> rig;
    CProtocol& p = rig.doc.protocol;
    p.m_lenLoc = 3;
    p.m_lenWords = 1;
    p.m_lenBias = 3;
    rig.doc.components = {kxtest::Param(0xFF, {0}, CKTComponent::kAttrPointId), kxtest::Param(0xFF)};
    rig.doc.exchanges.clear();
    CKTExchange* read = rig.doc.Add("Read", {}, {});
    using kxtest::El;
    read->GetElements() = {El(DIRC_TO_RTU, ET_CONSTANT, 0, 0x1),  El(DIRC_TO_RTU, ET_CONSTANT, 0x07),
                           El(DIRC_TO_RTU, ET_CONSTANT, 0, 0x2),  El(DIRC_TO_MASTER, ET_CONSTANT, 0, 0x1),
                           El(DIRC_TO_MASTER, ET_CONSTANT, 0x87), El(DIRC_TO_MASTER, ET_CONSTANT, 0, 0x2)};
    read->SetValues({NOT_SET, NOT_SET});
    ASSERT_TRUE(rig.Start());
    for (BYTE station : {0x23, 0x42}) {
        rig.line.Write({station, 0x07, 0x00});
        EXPECT_EQ(rig.line.Read(3, 5000), (Bytes{station, 0x87, 0x00})) << int(station);
    }
    // Requests that arrive together: each is answered, in order, with its
    // own station, however far the line has got when its answer goes out.
    rig.line.Write({0x51, 0x07, 0x00, 0x52, 0x07, 0x00, 0x53, 0x07, 0x00});
    EXPECT_EQ(rig.line.Read(9, 5000), (Bytes{0x51, 0x87, 0x00, 0x52, 0x87, 0x00, 0x53, 0x87, 0x00}));
}

// An RTU of a family that answers requests it has no reply for.
class AnsweringRtu : public CKTRTUSim {
public:
    using CKTRTUSim::CKTRTUSim;
    ~AnsweringRtu() override { Stop(); }
    int SendReply(CKTExchange* reply, CKTMessage* message, CKTExchange* exchange) override {
        ++calls;
        return 0;
    }
    std::atomic<int> calls{0};
};

TEST(RtuSim, RequestsWithoutAReplyReachSendReplyOnlyWithTheFlag) {
    for (BOOL flag : {FALSE, TRUE}) {
        SCOPED_TRACE(flag);
        OnLine<AnsweringRtu> rig;
        rig.Make().SetReplyWithoutMatch(flag);
        ASSERT_TRUE(rig.Start());
        rig.line.Write({0x11, 0x05});  // "Write": no reply part
        ASSERT_TRUE(rig.doc.owner.WaitMatches(0, "Write", 1, 5000));
        if (flag)
            EXPECT_TRUE(WaitFor([&] { return rig.runner->calls >= 1; }));
        else
            EXPECT_EQ(rig.runner->calls, 0);
        EXPECT_TRUE(WaitFor([&] { return !rig.runner->IsBusy(); }));
    }
}

// ---- control runner -------------------------------------------------------------------------

TEST(MasterControl, ReportsTheAnswerTimerEventsAndTheEndOfTheCountdown) {
    OnLine<CKTMasterControl> rig;
    rig.doc.Set(keys::resp_time, 300);
    rig.doc.protocol.Configure(CKTDict(), CKTDict(), CKTDict(), rig.doc.settings, ValueList());
    ASSERT_TRUE(rig.Start());
    kxtest::RecordingOwner& owner = rig.doc.owner;
    auto count = [&](int code) {
        const std::vector<int> e = owner.Events();
        return std::count(e.begin(), e.end(), code);
    };
    // The countdown starts at 0: it runs out once before any control.
    EXPECT_TRUE(WaitFor([&] { return count(HINT_CONTROL_DONE) == 1; }));
    EXPECT_TRUE(ReadFor(rig.line, 300).empty()) << "the control runner polled on its own";
    EXPECT_EQ(count(HINT_CONTROL_DONE), 1);

    // A control answered.
    rig.runner->ExecuteControl(rig.doc.Find("Scan"), 5000);
    ASSERT_EQ(CountFunction(rig.line.Read(2, 5000), 0x02), 1);
    rig.line.Write({0x11, 0x82});
    EXPECT_TRUE(WaitFor([&] { return count(HINT_CONTROL_PROGRESS_IDLE) == 1; }));
    EXPECT_EQ(count(HINT_CONTROL_DONE), 1);

    // A control left unanswered times out (a timer event), is reported as
    // done with, and its countdown runs out.
    rig.runner->ExecuteControl(rig.doc.Find("Poll"), 200);
    ASSERT_EQ(CountFunction(rig.line.Read(2, 5000), 0x01), 1);
    EXPECT_TRUE(WaitFor([&] { return count(HINT_CONTROL_PROGRESS_EVENT) >= 1; }));
    EXPECT_TRUE(WaitFor([&] { return count(HINT_CONTROL_PROGRESS_IDLE) == 2; }));
    EXPECT_TRUE(WaitFor([&] { return count(HINT_CONTROL_DONE) == 2; }));
}

// ---- transmit runner ------------------------------------------------------------------------

TEST(MasterSend, SendOnceSendsTheExchangeOnceAndAsksToStop) {
    OnLine<CKTMasterSend> rig;
    rig.Make();
    ASSERT_EQ(rig.runner->StartSend(1, rig.line.name, 0, rig.doc.Find("Write"), 1), 1);
    EXPECT_TRUE(WaitFor([&] { return rig.doc.owner.stopRequests >= 1; }));
    EXPECT_EQ(CountFunction(ReadFor(rig.line, 500), 0x05), 1);
}

// A list sent every 300 ms: the period-0 exchange in the first cycle only,
// the others in every cycle, the period -1 one when the run stops.
TEST(MasterSend, ContinuousListSendsPeriodZeroOnceAndPeriodMinusOneAtTheEnd) {
    OnLine<CKTMasterSend> rig;
    rig.doc.Add("Once", {0x11, 0x06}, {}, 0);
    rig.doc.Add("Every", {0x11, 0x07}, {}, 1000);
    rig.doc.Add("Last", {0x11, 0x08}, {}, -1);
    CKTMasterSend& send = rig.Make();
    ASSERT_EQ(send.StartSendList(1, rig.line.name, 0,
                                 {rig.doc.Find("Once"), rig.doc.Find("Every"), rig.doc.Find("Last")}, 300),
              1);
    ASSERT_EQ(send.StartSimulation(1, rig.line.name, 0), 1);
    const Bytes during = ReadFor(rig.line, 1500);
    EXPECT_EQ(CountFunction(during, 0x06), 1);
    EXPECT_GE(CountFunction(during, 0x07), 3);
    EXPECT_EQ(CountFunction(during, 0x08), 0);
    EXPECT_GE(rig.doc.owner.done, 1);
    send.Stop();
    EXPECT_EQ(CountFunction(ReadFor(rig.line, 300), 0x08), 1);
}

// Nothing answers: each poll waits out its response time-out, and the poll
// that came due meanwhile follows at once; the period and the time-out do
// not add up.
TEST(MasterSend, UnansweredPollsFollowTheLongerOfPeriodAndResponseTimeout) {
    struct Case {
        int responseMs;
        int periodMs;
        int spacingMs;  // expected time from one poll to the next
    };
    const Case cases[] = {
        {600, 200, 600},  // the time-out holds the next poll back
        {500, 400, 500},  //
        {250, 700, 800},  // the period rules (a tick late)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.responseMs) + " ms time-out, " + std::to_string(c.periodMs) + " ms period");
        OnLine<CKTMasterSend> rig;
        rig.doc.Set(keys::resp_time, c.responseMs);
        rig.doc.protocol.Configure(CKTDict(), CKTDict(), CKTDict(), rig.doc.settings, ValueList());
        CKTExchange* poll = rig.doc.Find("Poll");
        poll->SetPeriod(c.periodMs);
        rig.Make();
        ASSERT_EQ(rig.runner->StartSend(1, rig.line.name, 0, poll, 0), 1);
        std::vector<long long> at;
        const auto start = Clock::now();
        while (at.size() < 6 && MsSince(start) < 10000)
            if (CountFunction(rig.line.Read(2, 2000), 0x01) == 1) at.push_back(MsSince(start));
        ASSERT_EQ(at.size(), 6u);
        // A loaded machine makes a poll late, or this thread late to see it:
        // that lengthens one gap and shortens the next by as much. So the
        // polls keep the spacing on average (none came early), no gap comes
        // near none at all, and the shortest gap shows the spacing the
        // runner keeps: a period added to the time-out would stretch every
        // one of them.
        const long long gaps = static_cast<long long>(at.size() - 1);
        EXPECT_GE((at.back() - at.front()) / gaps, c.spacingMs - 60);
        long long shortest = at[1] - at[0];
        for (size_t i = 1; i < at.size(); ++i) {
            EXPECT_GE(at[i] - at[i - 1], c.spacingMs / 2) << i;
            shortest = std::min(shortest, at[i] - at[i - 1]);
        }
        EXPECT_LE(shortest, c.spacingMs + 120);
        rig.runner->Stop();
    }
}

// A time-out still ends the cycle its request was part of: the exchange
// after it waits for the next cycle.
TEST(MasterSend, ATimeOutDropsTheRestOfItsCycle) {
    OnLine<CKTMasterSend> rig;
    rig.doc.Set(keys::resp_time, 200);
    rig.doc.protocol.Configure(CKTDict(), CKTDict(), CKTDict(), rig.doc.settings, ValueList());
    for (const char* name : {"Poll", "Scan"}) rig.doc.Find(name)->SetPeriod(1000);
    CKTMasterSend& send = rig.Make();
    ASSERT_EQ(send.StartSendList(1, rig.line.name, 0, {rig.doc.Find("Poll"), rig.doc.Find("Scan")}, 1500), 1);
    ASSERT_EQ(send.StartSimulation(1, rig.line.name, 0), 1);
    const Bytes first = rig.line.Read(2, 5000);
    ASSERT_EQ(CountFunction(first, 0x01), 1);
    EXPECT_EQ(CountFunction(first, 0x02), 0);
    const auto firstAt = Clock::now();
    // Unanswered, the poll times out, and nothing more goes out before the
    // next cycle starts with its poll again.
    Bytes untilNext;
    while (CountFunction(untilNext, 0x01) == 0 && MsSince(firstAt) < 6000) {
        const Bytes more = rig.line.Read(2, 500);
        untilNext.insert(untilNext.end(), more.begin(), more.end());
    }
    const long long gap = MsSince(firstAt);
    ASSERT_EQ(CountFunction(untilNext, 0x01), 1) << "no second cycle";
    EXPECT_EQ(CountFunction(untilNext, 0x02), 0) << "the cycle went on after its time-out";
    EXPECT_GE(gap, 1000) << "the poll was sent again within its cycle";
    // Answered, the cycle goes on to its second exchange (before the next
    // cycle's poll).
    rig.line.Write({0x11, 0x81, 0x5A});
    EXPECT_EQ(CountFunction(rig.line.Read(2, 5000), 0x02), 1);
}

}  // namespace
