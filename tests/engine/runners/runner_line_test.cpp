// A master runner and an RTU runner (in a child process) on the two ends of
// a serial line made of pseudo-terminals, and on loopback TCP: polls,
// replies, unsolicited exchanges, periods and delays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/runners/master_sim.h"
#include "engine/runners/rtu_sim.h"
#include "support/runner_rig.h"
#include "support/socket_peer.h"

namespace {

using kxtest::MatchRecord;
using kxtest::NullModem;
using kxtest::RegisteredPort;
using kxtest::RtuProcess;
using kxtest::RunnerDoc;
using Clock = std::chrono::steady_clock;

// The exchanges both sides know: two polls and an exchange the RTU reports
// on its own ("Event", reply part only).
void AddExchanges(RunnerDoc& doc) {
    doc.Add("Poll", {0x11, 0x01}, {0x11, 0x81, 0x5A});
    doc.Add("Scan", {0x11, 0x02}, {0x11, 0x82, 0x01, 0x02});
    doc.Add("Event", {}, {0x11, 0x90, 0x77});
    doc.Add("A", {0x11, 0x06}, {0x11, 0x86});
    doc.Add("B", {0x11, 0x07}, {0x11, 0x87});
}

// An exchange made of links to other exchanges, sent one after the other.
CKTExchange* AddChain(RunnerDoc& doc, const char* name, const std::vector<const char*>& links) {
    CKTExchange* chain = doc.Add(name, {}, {});
    for (const char* link : links) {
        CKTExchangeElement element;
        element.SetFlags(DIRC_TO_RTU);
        element.SetType(ET_LINK);
        element.SetLink(link);
        element.SetLinkPtr(doc.Find(link));
        chain->AddElement(element);
    }
    return chain;
}

// The RTU: answers every poll; with unsolicited on, reports "Event" every
// eventPeriod ms.
RtuProcess::Build RtuSide(int eventPeriod) {
    return [eventPeriod](RunnerDoc& doc, CKTRTUSim& rtu) {
        AddExchanges(doc);
        if (eventPeriod > 0) {
            CKTExchange* event = doc.Find("Event");
            event->SetPeriod(eventPeriod);
            event->SetTransmit(TRUE);
            rtu.SetUnsolicitedFlag(TRUE);
        }
    };
}

// The master side of a run: its document and runner.
struct Master {
    explicit Master(int connectionPort = 0) : doc(connectionPort) { AddExchanges(doc); }
    ~Master() {
        if (runner) runner->Stop();
    }
    void Poll(const char* name, LONG period) {
        CKTExchange* e = doc.Find(name);
        e->SetPeriod(period);
        e->SetTransmit(TRUE);
    }
    bool Start(const CString& port, int connectionPort = 0) {
        runner = doc.protocol.CreateMasterSim(doc.Args());
        runner->SetOwner(&doc.owner);
        return runner->StartSimulation(1, port, connectionPort) == 1;
    }
    RunnerDoc doc;
    std::unique_ptr<CKTMasterSim> runner;
};

// Polls and their replies, and the RTU's own reports, over a line or TCP.
void ExpectPollsRepliesAndReports(Master& master, RtuProcess& rtu, const CString& port, int connectionPort) {
    ASSERT_TRUE(rtu.Ready()) << rtu.FirstLine();
    master.Poll("Poll", 200);
    master.Poll("Scan", 300);
    ASSERT_TRUE(master.Start(port, connectionPort)) << master.runner->GetStartError().c_str();

    kxtest::RecordingOwner& owner = master.doc.owner;
    EXPECT_TRUE(owner.WaitMatches(1, "Poll", 4, 10000));
    EXPECT_TRUE(owner.WaitMatches(1, "Scan", 3, 10000));
    EXPECT_TRUE(owner.WaitMatches(1, "Event", 2, 10000));
    master.runner->Stop();
    // Every frame the RTU sent matched an exchange of the master, and no
    // request went unanswered.
    EXPECT_TRUE(owner.Matches(1, "").empty());
    EXPECT_EQ(owner.Of(MK_TEXT).size(), 0u) << owner.Of(MK_TEXT)[0].GetText().c_str();
    // Each reply follows a request of its own exchange.
    const std::vector<MatchRecord> all = owner.Matches();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].channel != 1 || all[i].exchange == "Event") continue;
        auto request = std::find_if(all.rbegin() + static_cast<std::ptrdiff_t>(all.size() - i), all.rend(),
                                    [](const MatchRecord& m) { return m.channel == 0; });
        ASSERT_NE(request, all.rend()) << i;
        EXPECT_EQ(request->exchange, all[i].exchange) << i;
    }
    const std::vector<std::string> seen = rtu.Finish();
    EXPECT_NE(std::count(seen.begin(), seen.end(), "Poll"), 0);
    EXPECT_NE(std::count(seen.begin(), seen.end(), "Scan"), 0);
}

TEST(MasterRtuLine, PollsRepliesAndUnsolicitedReportsOverASerialLine) {
    NullModem line;
    ASSERT_TRUE(line.Ok());
    RtuProcess rtu(line.PathB(), 0, RtuSide(500));
    line.Start();
    RegisteredPort port(line.PathA());
    Master master;
    ExpectPollsRepliesAndReports(master, rtu, port.name, 0);
}

TEST(MasterRtuLine, PollsRepliesAndUnsolicitedReportsOverTcp) {
    const int tcpPort = kxtest::FreePort();
    ASSERT_NE(tcpPort, 0);
    RtuProcess rtu(CString(), tcpPort, RtuSide(500));
    Master master(tcpPort);
    ExpectPollsRepliesAndReports(master, rtu, "127.0.0.1", tcpPort);
}

// The time from each frame of one kind to the next frame of another.
std::vector<LONGLONG> GapsMs(const std::vector<MatchRecord>& all, int fromChannel, const char* from, int toChannel,
                             const char* to) {
    std::vector<LONGLONG> gaps;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].channel != fromChannel || all[i].exchange != from) continue;
        for (size_t j = i + 1; j < all.size(); ++j) {
            if (all[j].channel == toChannel && all[j].exchange == to) {
                gaps.push_back((all[j].us - all[i].us) / 1000);
                break;
            }
        }
    }
    return gaps;
}

// A master that notes the scheduler tick on which each exchange fell due
// (queued from its first element with its countdown just reloaded with the
// whole period).
class TickNotingMaster : public CKTMasterSim {
public:
    using CKTMasterSim::CKTMasterSim;
    ~TickNotingMaster() override { Stop(); }
    int QueueExchange(CKTExchange* exchange, int delay, int front) override {
        if (exchange && exchange->GetCurrentElement() == 0 && exchange->GetPeriod() > 0 &&
            exchange->GetCountdown() == static_cast<DWORD>(exchange->GetPeriod())) {
            std::lock_guard<std::mutex> hold(lock);
            dueTicks.push_back(ticks.load());
        }
        return CKTMasterSim::QueueExchange(exchange, delay, front);
    }
    std::atomic<int> ticks{0};
    std::mutex lock;
    std::vector<int> dueTicks;
};

// A 2000 ms period falls due on every 20th scheduler tick, and each time it
// is polled and answered.
TEST(MasterRtuLine, APeriodOfTwoSecondsSendsEveryTwentyTicks) {
    NullModem line;
    ASSERT_TRUE(line.Ok());
    RtuProcess rtu(line.PathB(), 0, RtuSide(0));
    line.Start();
    ASSERT_TRUE(rtu.Ready()) << rtu.FirstLine();
    RegisteredPort port(line.PathA());
    RunnerDoc doc;
    AddExchanges(doc);
    doc.Find("Poll")->SetPeriod(2000);
    doc.Find("Poll")->SetTransmit(TRUE);
    TickNotingMaster master(doc.protocol, doc.Args());
    master.SetOwner(&doc.owner);
    master.SetTickObserver([&](LONGLONG) { ++master.ticks; });
    ASSERT_EQ(master.StartSimulation(1, port.name, 0), 1);
    ASSERT_TRUE(doc.owner.WaitMatches(1, "Poll", 3, 15000));
    master.Stop();

    std::lock_guard<std::mutex> hold(master.lock);
    ASSERT_GE(master.dueTicks.size(), 3u);
    EXPECT_EQ(master.dueTicks[0], 20);
    for (size_t i = 1; i < master.dueTicks.size(); ++i) EXPECT_EQ(master.dueTicks[i] - master.dueTicks[i - 1], 20) << i;
    EXPECT_EQ(doc.owner.Matches(0, "Poll").size(), master.dueTicks.size());
}

// The inter delay goes before every exchange the master sends, the intra
// delay before each further link of a linked exchange.
TEST(MasterRtuLine, InterAndIntraDelaysHold) {
    NullModem line;
    ASSERT_TRUE(line.Ok());
    RtuProcess rtu(line.PathB(), 0, RtuSide(0));
    line.Start();
    ASSERT_TRUE(rtu.Ready()) << rtu.FirstLine();
    RegisteredPort port(line.PathA());
    Master master;
    master.doc.Set(keys::inter_delay, 150);
    master.doc.Set(keys::intra_delay, 300);
    master.Poll("Poll", 100);
    AddChain(master.doc, "Chain", {"A", "B"});
    master.Poll("Chain", 100);
    ASSERT_TRUE(master.Start(port.name));
    kxtest::RecordingOwner& owner = master.doc.owner;
    ASSERT_TRUE(owner.WaitMatches(1, "B", 2, 15000));
    ASSERT_TRUE(owner.WaitMatches(1, "Poll", 3, 15000));
    master.runner->Stop();

    const std::vector<MatchRecord> all = owner.Matches();
    EXPECT_TRUE(owner.Matches(1, "").empty());
    // After an answer, the next request waits at least the inter delay.
    for (const char* from : {"Poll", "B"})
        for (const char* to : {"Poll", "A"})
            for (LONGLONG gap : GapsMs(all, 1, from, 0, to)) EXPECT_GE(gap, 150) << from << " to " << to;
    // The second link follows the first one's answer after the intra delay.
    const std::vector<LONGLONG> links = GapsMs(all, 1, "A", 0, "B");
    ASSERT_GE(links.size(), 2u);
    for (LONGLONG gap : links) EXPECT_GE(gap, 300);
}

}  // namespace
