// A master runner and an RTU runner (in a child process) on the two ends of
// a serial line made of pseudo-terminals, and on loopback TCP: polls,
// replies, unsolicited exchanges, periods and delays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/master_sim.h"
#include "engine/rtu_sim.h"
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
        runner.reset(doc.protocol.CreateMasterSim(doc.Args()));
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

}  // namespace
