// The DNP master runners against the opendnp3 outstation (kx_dnp3_peer
// --tcp-outstation, --serial-outstation), with the installed exchange
// templates and nothing set beyond the two addresses: polls with their
// confirms, unsolicited responses confirmed, controls, time
// synchronisation and responses of several fragments. And the completion
// and Select rules against frames built by hand.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/protocol/protocol_keys.h"
#include "protocols/dnp3/dnp3_master.h"
#include "tests/support/dnp3_line.h"
#include "tests/support/dnp3_outstation_peer.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/runner_rig.h"
#include "tests/support/socket_peer.h"
#include "tests/support/tshark.h"

using namespace kxtest;

namespace {

constexpr LONG kMaster = 1;
constexpr LONG kOutstation = 10;

// The Select's response allows the Operate only when every control object
// came back with status 0.
TEST(Dnp3MasterRulesTest, OperateFollowsOnlyASelectEchoedWithStatusZero) {
    auto crob = [](BYTE index, BYTE status) {
        return Octets{12, 1, 0x28, 1, 0, index, 0, 3, 1, 100, 0, 0, 0, 100, 0, 0, 0, status};
    };
    auto analog = [](BYTE index, BYTE status) { return Octets{41, 2, 0x28, 1, 0, index, 0, 0xD2, 0x04, status}; };
    struct Case {
        const char* what;
        std::vector<Octets> objects;
        bool accepted;
    };
    const Case cases[] = {
        {"one relay block, status 0", {crob(1, 0)}, true},
        {"relay block refused (4: not supported)", {crob(1, 4)}, false},
        {"analog output, status 0", {analog(2, 0)}, true},
        {"analog output refused (1: time-out)", {analog(2, 1)}, false},
        {"second of two refused", {crob(1, 0), crob(2, 3)}, false},
        {"nothing echoed (object unknown)", {}, false},
    };
    Dnp3Line line;
    ASSERT_TRUE(line.loaded);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Octets fragment{0xC3, 129, 0, c.objects.empty() ? BYTE(0x02) : BYTE(0)};
        for (const Octets& o : c.objects) fragment.insert(fragment.end(), o.begin(), o.end());
        CKTMessage m;
        line.Decode(DnpResponse(fragment), m, 1);
        EXPECT_EQ(dnp3::SelectAccepted(m), c.accepted);
    }
}

// The layer faults of "force_error".
TEST(Dnp3MasterRulesTest, LayerFaults) {
    Dnp3Line line;
    ASSERT_TRUE(line.loaded);
    auto owned = line.dnp().CloneExchange(*line.Find("Read Class 0"));
    auto& read = dynamic_cast<CKTExchangeDNP&>(*owned);
    auto sequences = [&](LONG fault) {
        CKTDNPAPLayer application;
        CKTDNPTPLayer transport;
        application.SetForceError(fault);
        transport.SetForceError(fault);
        std::vector<int> out;
        for (int k = 0; k < 3; ++k) {
            application.BuildFragment(line.dnp(), read, false, true);
            transport.FirstSegment(read);
            out.push_back((read.Octets()[0] & dnp3::kApSequence) * 100 + (read.GetTPControl() & dnp3::kTpSequence));
        }
        return out;
    };
    // application sequence x 100 + transport sequence
    EXPECT_EQ(sequences(0), (std::vector<int>{0, 101, 202}));
    EXPECT_EQ(sequences(0x1000), (std::vector<int>{1, 103, 205}));
    EXPECT_EQ(sequences(0x2000), (std::vector<int>{0, 201, 402}));
    EXPECT_EQ(sequences(0x4000), (std::vector<int>{0, 1, 2}));

    CKTDNPAPLayer normal, behind, silent;
    behind.SetForceError(0x8000);
    silent.SetForceError(0x20000);
    EXPECT_EQ(normal.ConfirmFor(0xE0), 0xC0);
    EXPECT_EQ(behind.ConfirmFor(0xE0), 0xCF) << "15 after 0";
    EXPECT_EQ(behind.ConfirmFor(0xF5), 0xD4) << "UNS kept";
    EXPECT_FALSE(normal.ConfirmSuppressed());
    EXPECT_TRUE(silent.ConfirmSuppressed());

    // An outstation's response answers with the request's sequence, or
    // one off.
    CKTDNPAPLayer ahead;
    ahead.SetForceError(0x2000);
    behind.SetForceError(0x4000);
    normal.OnRequest(0xC0);
    ahead.OnRequest(0xC0);
    behind.OnRequest(0xC0);
    EXPECT_EQ(normal.SolicitedSequence(), 0);
    EXPECT_EQ(ahead.SolicitedSequence(), 1);
    EXPECT_EQ(behind.SolicitedSequence(), 15);
}

// One decoded frame as the runner's owner got it.
struct Seen {
    int channel = 0;
    BYTE control = 0;
    int function = 255;
    BYTE apControl = 0;
    bool userData = false;
    bool fin = false;
    WORD iin = 0;
    bool crobStatusZero = false;
};

// A DNP line of a new document (addresses set, nothing else), a runner of
// it, and what the runner's owner saw.
class Dnp3MasterPeerTest : public ::testing::Test {
protected:
    explicit Dnp3MasterPeerTest(int protocolId = CProtocolAsynchDNP_LANWAN::kProtocolId) : line(protocolId) {}
    void SetUp() override {
#ifndef KX_DNP3_PEER
        GTEST_SKIP() << "the opendnp3 peer was not built (configure with -DKX_PEERS_DIR=$(scripts/peers.sh))";
#endif
        ASSERT_TRUE(line.loaded);
        ValueList addresses(line.components.size(), NOT_SET);
        addresses[0] = kOutstation;
        addresses[1] = kMaster;
        line.p().Configure(line.defaults, line.options, line.pointInfo, line.settings, addresses);
        // The document resolves the links by name.
        for (CKTExchange* e : line.exchanges)
            for (CKTExchangeElement& el : e->GetElements())
                if (el.HasLink()) el.SetLinkPtr(line.Find(el.GetLink().c_str()));
        run.SetInt(CString(keys::resp_time), 3000);
    }
    RunnerArgs Args() {
        return RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &run, &line.options, &line.pointInfo};
    }
    CKTExchange* Transmit(const char* name, int periodMs) {
        CKTExchange* e = line.Find(name);
        if (e) {
            e->SetPeriod(periodMs);
            e->SetTransmit(TRUE);
        }
        return e;
    }
    std::vector<Seen> Frames() {
        std::vector<Seen> out;
        for (const CKTMessage& m : owner.Of(MK_FRAME)) {
            const dnp3::FrameFacts f = dnp3::ReadFrameFacts(m);
            Seen s;
            s.channel = m.GetChannel();
            s.control = f.control;
            s.userData = f.userData;
            s.function = f.function;
            s.apControl = f.apControl;
            s.fin = (f.transport & dnp3::kTpFin) != 0;
            if (f.userData && f.function >= 129 && m.GetValueCount() > 8) {
                int kind = 0, format = 0;
                CQorTypeData v;
                PointKey key;
                if (m.GetValue(8, kind, v, key, format)) s.iin = static_cast<WORD>(v.GetInt64());
            }
            s.crobStatusZero = dnp3::SelectAccepted(m);
            out.push_back(s);
        }
        return out;
    }
    // Responses (solicited or unsolicited) whose fragment ends in this frame.
    size_t Count(int function, bool unsolicited = false, bool confirmAsked = false) {
        size_t n = 0;
        for (const Seen& s : Frames())
            if (s.userData && s.fin && s.function == function && ((s.apControl & dnp3::kApUns) != 0) == unsolicited &&
                (!confirmAsked || (s.apControl & dnp3::kApCon)))
                ++n;
        return n;
    }
    bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
        for (int waited = 0; waited < ms; waited += 50) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }
    // Every response fragment that asked for confirmation was confirmed
    // with its sequence and UNS bit. (The owner gets the master's own frames
    // and the outstation's through two queues, so a confirm may be listed
    // after the fragment it let come.)
    void ExpectEveryConfirmAnswered() {
        const std::vector<Seen> frames = Frames();
        std::vector<bool> used(frames.size(), false);
        for (size_t k = 0; k < frames.size(); ++k) {
            const Seen& s = frames[k];
            if (!s.userData || !s.fin || s.function < 129 || !(s.apControl & dnp3::kApCon)) continue;
            bool found = false;
            for (size_t j = k >= 2 ? k - 2 : 0; j < frames.size() && !found; ++j) {
                const Seen& c = frames[j];
                if (used[j] || c.channel != 0 || !c.userData || c.function != 0 ||
                    (c.apControl & 0x1F) != (s.apControl & 0x1F))
                    continue;
                used[j] = found = true;
            }
            EXPECT_TRUE(found) << "no confirm of frame " << k;
        }
    }
    void ExpectNoNotice() {
        for (const CKTMessage& m : owner.Of(MK_TEXT)) ADD_FAILURE() << m.GetText().c_str();
    }

    Dnp3Line line;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict run;
    FakeOwner owner;
};

// The master simulation polls on its periods: integrity polls and the class
// polls, their event responses confirmed, the outstation's unsolicited
// responses confirmed too, the Restart indication cleared by a write.
TEST_F(Dnp3MasterPeerTest, MasterSimulationPollsAndConfirms) {
    const int port = FreePort();
    Outstation outstation({"--tcp-outstation", std::to_string(port), "10"});
    ASSERT_TRUE(outstation.Started());
    ASSERT_TRUE(outstation.WaitFor("ready"));
    Transmit("Integrity Poll", 1500);
    Transmit("Read Class 1", 700);
    Transmit("Read Class 2", 700);
    Transmit("Read Class 3", 700);
    auto master = line.p().CreateMasterSim(Args());
    ASSERT_NE(dynamic_cast<CKTMasterSimDNP*>(master.get()), nullptr);
    master->SetOwner(&owner);
    master->ReadSettings();
    ASSERT_EQ(master->StartSimulation(1, "127.0.0.1", port), 1) << master->GetStartError().c_str();
    EXPECT_TRUE(WaitUntil([&] { return Count(129) >= 4; }));
    outstation.Cue("events");
    // The events come in a response that asks for a confirmation.
    EXPECT_TRUE(WaitUntil([&] { return Count(129, false, true) >= 1; }));
    outstation.Cue("events");
    EXPECT_TRUE(WaitUntil([&] { return Count(129, false, true) >= 2; }));
    EXPECT_TRUE(WaitUntil([&] { return Count(129) >= 12; }));
    master->Stop();
    // The opendnp3 outstation starts with an empty unsolicited response,
    // which it repeats until it is confirmed.
    EXPECT_GE(Count(130, true, true), 1u);
    ExpectEveryConfirmAnswered();
    size_t requests = 0;
    for (const Seen& s : Frames())
        if (s.channel == 0 && s.userData && s.function == 1) ++requests;
    EXPECT_GE(requests, 12u);
    ExpectNoNotice();
}

// Events reported unsolicited once enabled: each confirmed.
TEST_F(Dnp3MasterPeerTest, UnsolicitedResponsesAreConfirmed) {
    const int port = FreePort();
    Outstation outstation({"--tcp-outstation", std::to_string(port), "10"});
    ASSERT_TRUE(outstation.WaitFor("ready"));
    auto send = line.p().CreateMasterSend(Args());
    ASSERT_NE(dynamic_cast<CKTMasterSendDNP*>(send.get()), nullptr);
    send->SetOwner(&owner);
    send->ReadSettings();
    std::vector<CKTExchange*> list{line.Find("Integrity Poll"), line.Find("Enable Unsolicited")};
    ASSERT_NE(list[0], nullptr);
    ASSERT_NE(list[1], nullptr);
    send->StartSendList(1, "127.0.0.1", port, list, 0);
    ASSERT_EQ(send->StartSimulation(1, "127.0.0.1", port), 1) << send->GetStartError().c_str();
    EXPECT_TRUE(WaitUntil([&] { return Count(129) >= 2; }));
    outstation.Cue("events");
    EXPECT_TRUE(WaitUntil([&] { return Count(130, true, true) >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send->Stop();
    ExpectEveryConfirmAnswered();
    // Confirmed: the outstation does not repeat its event response.
    size_t withEvents = 0;
    for (const CKTMessage& m : owner.Of(MK_FRAME)) {
        const dnp3::FrameFacts f = dnp3::ReadFrameFacts(m);
        if (f.userData && f.function == 130 && m.GetValueCount() > 12) ++withEvents;
    }
    EXPECT_EQ(withEvents, 1u);
    ExpectNoNotice();
}

// A response larger than the outstation's fragments: each fragment
// confirmed before the next comes, all of it read.
TEST_F(Dnp3MasterPeerTest, MultiFragmentResponseConfirmedFragmentByFragment) {
    const int port = FreePort();
    Outstation outstation({"--tcp-outstation", std::to_string(port), "120", "249"});
    ASSERT_TRUE(outstation.WaitFor("ready"));
    auto send = line.p().CreateMasterSend(Args());
    send->SetOwner(&owner);
    send->ReadSettings();
    CKTExchange* poll = line.Find("Read Class 0");
    ASSERT_NE(poll, nullptr);
    ASSERT_EQ(send->StartSend(1, "127.0.0.1", port, poll, 1), 1) << send->GetStartError().c_str();
    EXPECT_TRUE(WaitUntil([&] {
        for (const Seen& s : Frames())
            if (s.userData && s.fin && s.function == 129 && (s.apControl & dnp3::kApFin)) return true;
        return false;
    }));
    send->Stop();
    size_t fragments = 0;
    for (const Seen& s : Frames()) {
        if (!s.userData || !s.fin || s.function != 129) continue;
        ++fragments;
        if (!(s.apControl & dnp3::kApFin)) {
            EXPECT_TRUE(s.apControl & dnp3::kApCon);
        }
    }
    EXPECT_GE(fragments, 3u);
    ExpectEveryConfirmAnswered();
    // Every analog came: 120 values of group 30.
    size_t analogs = 0;
    for (const CKTMessage& m : owner.Of(MK_FRAME))
        for (const MessageValue& v : m.GetValues())
            if (v.kind == ET_ANALOG && v.key.part[PointKey::PointType] != NOT_SET && m.GetChannel() == 1) ++analogs;
    EXPECT_GE(analogs, 120u);
    ExpectNoNotice();
}

// Controls through the control runner: select-before-operate and direct
// operate of a control relay output block and of an analog output.
TEST_F(Dnp3MasterPeerTest, ControlsReachTheOutstation) {
    const int port = FreePort();
    Outstation outstation({"--tcp-outstation", std::to_string(port), "10"});
    ASSERT_TRUE(outstation.WaitFor("ready"));
    auto control = line.p().CreateMasterControl(Args());
    ASSERT_NE(dynamic_cast<CKTMasterControlDNP*>(control.get()), nullptr);
    control->SetOwner(&owner);
    control->ReadSettings();
    ASSERT_EQ(control->StartSimulation(1, "127.0.0.1", port), 1) << control->GetStartError().c_str();

    auto execute = [&](const char* name, LONG point, LONG value) {
        CKTExchange* e = line.Find(name);
        if (!e) return false;
        {
            CQorCriticalSectionLock hold(lock);
            line.p().SetPointParam(*e, point);
            if (value != NOT_SET) line.p().SetValueParam(*e, value);
        }
        control->ExecuteControl(e, 5000);
        return true;
    };
    ASSERT_TRUE(execute("Select Before Operate", 1, NOT_SET));
    EXPECT_TRUE(outstation.WaitFor("operate crob 1"));
    EXPECT_EQ(outstation.Count("select crob 1"), 1u);
    ASSERT_TRUE(WaitUntil([&] { return !control->IsBusy(); }));
    ASSERT_TRUE(execute("Direct Operate", 0, NOT_SET));
    EXPECT_TRUE(outstation.WaitFor("operate crob 0"));
    ASSERT_TRUE(WaitUntil([&] { return !control->IsBusy(); }));
    ASSERT_TRUE(execute("Select Before Operate Analog Output", 2, 1234));
    EXPECT_TRUE(outstation.WaitFor("operate ao 2 1234"));
    EXPECT_EQ(outstation.Count("select ao 2 1234"), 1u);
    ASSERT_TRUE(WaitUntil([&] { return !control->IsBusy(); }));
    ASSERT_TRUE(execute("Direct Operate Analog Output", 3, -77));
    EXPECT_TRUE(outstation.WaitFor("operate ao 3 -77"));
    ASSERT_TRUE(WaitUntil([&] { return !control->IsBusy(); }));
    control->Stop();
    // Every control was echoed with status 0 (SUCCESS).
    size_t echoed = 0;
    for (const Seen& s : Frames())
        if (s.channel == 1 && s.function == 129 && s.crobStatusZero) ++echoed;
    EXPECT_EQ(echoed, 6u);
    ExpectNoNotice();
}

// The Restart indication cleared by writing it.
TEST_F(Dnp3MasterPeerTest, ClearRestartClearsTheIndication) {
    const int port = FreePort();
    Outstation outstation({"--tcp-outstation", std::to_string(port), "10"});
    ASSERT_TRUE(outstation.WaitFor("ready"));
    auto send = line.p().CreateMasterSend(Args());
    send->SetOwner(&owner);
    send->ReadSettings();
    std::vector<CKTExchange*> list{line.Find("Read Class 0"), line.Find("Clear Restart"), line.Find("Read Class 0")};
    for (CKTExchange* e : list) ASSERT_NE(e, nullptr);
    send->StartSendList(1, "127.0.0.1", port, list, 0);
    ASSERT_EQ(send->StartSimulation(1, "127.0.0.1", port), 1) << send->GetStartError().c_str();
    EXPECT_TRUE(WaitUntil([&] { return Count(129) >= 3; }));
    send->Stop();
    std::vector<WORD> iins;
    for (const Seen& s : Frames())
        if (s.channel == 1 && s.function == 129) iins.push_back(s.iin);
    ASSERT_GE(iins.size(), 3u);
    EXPECT_TRUE(iins.front() & 0x80);
    EXPECT_FALSE(iins.back() & 0x80);
    ExpectNoNotice();
}

// The confirm faults of "force_error" on the line: a CONFIRM one sequence
// behind (0x8000), or none (0x20000); the outstation takes neither and
// sends its unsolicited response again.
TEST_F(Dnp3MasterPeerTest, ForcedConfirmFaultsReachTheLine) {
    for (const int fault : {0x8000, 0x20000}) {
        SCOPED_TRACE(fault);
        owner.Clear();
        const int port = FreePort();
        Outstation outstation({"--tcp-outstation", std::to_string(port), "10"});
        ASSERT_TRUE(outstation.WaitFor("ready"));
        run.SetInt(CString(keys::force_error), fault);
        auto master = line.p().CreateMasterSim(Args());
        master->SetOwner(&owner);
        master->ReadSettings();
        ASSERT_EQ(master->StartSimulation(1, "127.0.0.1", port), 1) << master->GetStartError().c_str();
        // The outstation repeats an unconfirmed unsolicited response after
        // its confirm time-out.
        EXPECT_TRUE(WaitUntil([&] { return Count(130, true, true) >= 2; }, 12000));
        master->Stop();
        size_t confirms = 0;
        for (const Seen& s : Frames()) {
            if (s.channel != 0 || !s.userData || s.function != 0) continue;
            ++confirms;
            EXPECT_EQ(s.apControl & dnp3::kApUns, dnp3::kApUns);
        }
        for (const Seen& s : Frames()) {
            if (s.channel != 1 || !s.userData || s.function != 130) continue;
            // The confirm that answered it, if any, is one behind.
            bool behind = false;
            for (const Seen& c : Frames())
                behind = behind || (c.channel == 0 && c.function == 0 &&
                                    (c.apControl & dnp3::kApSequence) == ((s.apControl - 1) & dnp3::kApSequence));
            if (fault == 0x8000) {
                EXPECT_TRUE(behind);
            }
        }
        if (fault == 0x20000) {
            EXPECT_EQ(confirms, 0u);
        } else {
            EXPECT_GE(confirms, 2u);
        }
    }
    run.SetInt(CString(keys::force_error), 0);
}

// Time synchronisation, the non-LAN way (delay measurement, then the time
// written) and the LAN way (current time recorded, then the recorded time
// written): the outstation takes the time and clears Need Time.
TEST_F(Dnp3MasterPeerTest, TimeSynchronisationClearsNeedTime) {
    for (const bool lan : {false, true}) {
        SCOPED_TRACE(lan ? "LAN" : "non-LAN");
        owner.Clear();
        const int port = FreePort();
        Outstation outstation({"--tcp-outstation", std::to_string(port), "10"});
        ASSERT_TRUE(outstation.WaitFor("ready"));
        auto send = line.p().CreateMasterSend(Args());
        send->SetOwner(&owner);
        send->ReadSettings();
        std::vector<CKTExchange*> list;
        for (const char* name :
             lan ? std::vector<const char*>{"Record Current Time", "Write Last Recorded Time", "Read Class 0"}
                 : std::vector<const char*>{"Delay Measure", "Write Time and Date", "Read Class 0"})
            list.push_back(line.Find(name));
        for (CKTExchange* e : list) ASSERT_NE(e, nullptr);
        send->StartSendList(1, "127.0.0.1", port, list, 0);
        const auto before =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        ASSERT_EQ(send->StartSimulation(1, "127.0.0.1", port), 1) << send->GetStartError().c_str();
        EXPECT_TRUE(WaitUntil([&] { return Count(129) >= 3; }));
        send->Stop();
        ASSERT_TRUE(outstation.WaitFor("time "));
        for (const std::string& l : outstation.Lines())
            if (l.rfind("time ", 0) == 0) {
                EXPECT_NEAR(std::stoll(l.substr(5)), before, 5000) << l;
            }
        const std::vector<Seen> frames = Frames();
        ASSERT_FALSE(frames.empty());
        // Need Time (IIN1.4) set in the first response, clear in the last.
        std::vector<WORD> iins;
        for (const Seen& s : frames)
            if (s.channel == 1 && s.function == 129) iins.push_back(s.iin);
        ASSERT_GE(iins.size(), 3u);
        EXPECT_TRUE(iins.front() & 0x10);
        EXPECT_FALSE(iins.back() & 0x10);
        ExpectNoNotice();
    }
}

}  // namespace

namespace {

// The serial protocol on a pseudo-terminal pair, with the opendnp3
// outstation at the other end, polled with confirmed user data: the link is
// reset first, the frame count bit alternates, and a request whose CRC is
// forced bad goes unanswered and is sent again with the same frame count
// bit.
class Dnp3SerialMasterTest : public Dnp3MasterPeerTest {
protected:
    Dnp3SerialMasterTest() : Dnp3MasterPeerTest(CProtocolAsynchDNP::kProtocolId) {}
};

TEST_F(Dnp3SerialMasterTest, ConfirmedUserDataWithLinkResetAndRetries) {
    NullModem modem;
    ASSERT_TRUE(modem.Ok());
    modem.Start();
    RegisteredPort port(modem.PathA());
    ASSERT_NE(port.number, 0);
    Outstation outstation({"--serial-outstation", modem.PathB().c_str(), "12", "10"});
    ASSERT_TRUE(outstation.Started());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    auto* poll = dynamic_cast<CKTExchangeDNP*>(Transmit("Read Class 0", 600));
    ASSERT_NE(poll, nullptr);
    poll->SetDLFunction(0xC3);  // confirmed user data
    // Every request first goes out with its last CRC forced bad.
    CKTDict protocolSettings = line.settings;
    ValueList addresses(line.components.size(), NOT_SET);
    addresses[0] = kOutstation;
    addresses[1] = kMaster;
    auto forceBadCrc = [&](int bits) {
        protocolSettings.SetInt(CString(keys::force_error), bits);
        CQorCriticalSectionLock hold(lock);
        line.p().Configure(line.defaults, line.options, line.pointInfo, protocolSettings, addresses);
    };
    forceBadCrc(64);
    run.SetInt(CString(keys::resp_time), 1000);
    // The line as a new document sets it up: the protocol's baud rate.
    run.SetInt(CString(keys::baud), line.defaults.GetInt(CString(keys::baud)));
    auto requests = [&] {
        size_t n = 0;
        for (const Seen& s : Frames()) n += s.channel == 0 && (s.control & 0x4F) == 0x43 ? 1 : 0;
        return n;
    };

    auto master = line.p().CreateMasterSim(Args());
    master->SetOwner(&owner);
    master->ReadSettings();
    ASSERT_EQ(master->StartSimulation(1, port.name, 0), 1) << master->GetStartError().c_str();
    EXPECT_TRUE(WaitUntil([&] { return requests() >= 2; }));
    forceBadCrc(0);
    EXPECT_TRUE(WaitUntil([&] { return Count(129) >= 4; }, 20000));
    master->Stop();

    const std::vector<Seen> frames = Frames();
    // The master's first frame resets the link, and is acknowledged.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].channel, 0);
    EXPECT_EQ(frames[0].control, 0xC0);
    EXPECT_EQ(frames[1].control & 0xCF, 0x00);
    // Each request alternates the FCB once it was acknowledged; one sent
    // again after a time-out keeps it.
    int expected = 1;
    size_t repeats = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const Seen& s = frames[k];
        if (s.channel != 0 || (s.control & 0x4F) != 0x43) continue;
        EXPECT_EQ(s.control & 0x30, 0x10 | (expected << 5)) << "frame " << k;
        const bool acked = k + 1 < frames.size() && frames[k + 1].channel == 1 && (frames[k + 1].control & 0x4F) == 0;
        if (!acked) ++repeats;
        if (acked) expected ^= 1;
    }
    EXPECT_GE(repeats, 2u);
    // Every request taken was answered (but the last, when the run ended
    // before its response).
    EXPECT_GE(Count(129) + 1, requests() - repeats);
}

// The master alone on a serial line whose far end carries noise for a while:
// random octets, frames whose data check fails, and good frames of another
// station. None of it answers the master's request, each request times out,
// and once the line is quiet the master goes on polling on its period.
TEST_F(Dnp3SerialMasterTest, PollsGoOnAfterNoiseOnTheLine) {
    NullModem modem;
    ASSERT_TRUE(modem.Ok());
    modem.Start();
    RegisteredPort port(modem.PathA());
    ASSERT_NE(port.number, 0);
    const int far = ::open(modem.PathB().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    Transmit("Read Class 0", 600);
    run.SetInt(CString(keys::resp_time), 1000);
    run.SetInt(CString(keys::baud), line.defaults.GetInt(CString(keys::baud)));
    auto requests = [&] {
        size_t n = 0;
        for (const Seen& s : Frames()) n += s.channel == 0 && s.userData && s.function == 1 ? 1 : 0;
        return n;
    };
    auto master = line.p().CreateMasterSim(Args());
    master->SetOwner(&owner);
    master->ReadSettings();
    ASSERT_EQ(master->StartSimulation(1, port.name, 0), 1) << master->GetStartError().c_str();
    ASSERT_TRUE(WaitUntil([&] { return requests() >= 1; }));

    const std::vector<BYTE> nullResponse = {0xC0, 0xC0, 0x81, 0x00, 0x00};
    // A response to the master whose data check fails, and a good response
    // of a station the master does not poll, each after random octets:
    // several response time-outs, and the pauses between them, pass while
    // the noise lasts.
    std::vector<BYTE> damaged = dnp3::BuildLinkFrame(0x44, kMaster, kOutstation, nullResponse);
    damaged.back() ^= 0x5A;
    const std::vector<BYTE> other = dnp3::BuildLinkFrame(0x44, kMaster, 77, nullResponse);
    ASSERT_TRUE(WriteLineNoise(far, {damaged, other}));
    const size_t afterNoise = requests();
    // The other station's responses answer nothing: the master's requests
    // time out while the noise lasts.
    size_t timeouts = 0;
    for (const CKTMessage& m : owner.Of(MK_TEXT)) timeouts += m.GetText() == "Response Timeout" ? 1 : 0;
    EXPECT_GE(timeouts, 2u) << afterNoise;
    std::vector<BYTE> drain(4096);
    const bool goesOn = WaitUntil(
        [&] {
            while (::read(far, drain.data(), drain.size()) > 0) {
            }
            return requests() >= afterNoise + 4;
        },
        20000);
    ::close(far);
    std::string transcript;
    for (const CKTMessage& m : owner.All())
        transcript += std::to_string(m.GetKind()) + " ch " + std::to_string(m.GetChannel()) + " err " +
                      std::to_string(m.GetErrorFlags()) + " " + m.GetText().c_str() + "\n";
    EXPECT_TRUE(goesOn) << requests() << " requests, " << afterNoise << " after the noise; element "
                        << line.Find("Read Class 0")->GetCurrentElement() << " busy " << master->IsBusy() << "\n"
                        << transcript;
    master->Stop();
}

}  // namespace

#include <pty.h>
#include <termios.h>

namespace {

// Kestrix against itself: the transmit runner as master, and at the other
// end of a pseudo-terminal pair or a TCP connection an outstation run by the
// test on the same DNP layers. The outstation NACKs the first confirmed
// request as if it had lost its link state; the runner resets the link and
// sends it again with the same FCB. The 600-octet response goes back as
// confirmed user data in segments of 249, 249 and 102 octets, FCB
// alternating, each acknowledged by the runner, and the runner's decoder
// puts it together again. Then a link status request is answered.
class Dnp3SelfTest : public ::testing::TestWithParam<bool> {
protected:
    struct Outstation {
        Dnp3Line line;
        CKTDNPDataLink link{0};
        CKTDNPTPLayer transport;
        CKTDNPAPLayer application;
        int fd = -1;
        Octets pending;
        std::vector<Octets> wire;

        void Write(const Octets& frame) {
            wire.push_back(frame);
            for (size_t at = 0; at < frame.size();) {
                const ssize_t n = ::write(fd, frame.data() + at, frame.size() - at);
                if (n <= 0) return;
                at += static_cast<size_t>(n);
            }
        }
        void Header(BYTE control) {
            Write(dnp3::BuildLinkFrame(control, kMaster, kOutstation));
            if (control & dnp3::kCtlPrm) link.OnPrimarySent(control);
        }
        Octets Read(int ms = 4000) {
            for (;;) {
                const auto frames = dnp3::SplitLinkFrames(pending);
                if (!frames.empty() && frames[0].status != dnp3::LinkCheck::NeedMore) {
                    const auto from = pending.begin() + static_cast<std::ptrdiff_t>(frames[0].offset);
                    Octets f(from, from + static_cast<std::ptrdiff_t>(frames[0].octets));
                    pending.erase(pending.begin(), from + static_cast<std::ptrdiff_t>(frames[0].octets));
                    if (frames[0].status != dnp3::LinkCheck::Complete) continue;
                    wire.push_back(f);
                    return f;
                }
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, ms) <= 0) return {};
                BYTE buf[512];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) return {};
                pending.insert(pending.end(), buf, buf + n);
            }
        }
    };

    void SetUp() override {
        ASSERT_TRUE(master.loaded);
        ValueList addresses(master.components.size(), NOT_SET);
        addresses[0] = kOutstation;
        addresses[1] = kMaster;
        master.p().Configure(master.defaults, master.options, master.pointInfo, master.settings, addresses);
        run.SetInt(CString(keys::resp_time), 3000);
        run.SetInt(CString(keys::baud), master.defaults.GetInt(CString(keys::baud)));
    }
    RunnerArgs Args() {
        return RunnerArgs{&master.components, &master.exchanges, &lock, &stats, &run,
                          &master.options,    &master.pointInfo};
    }

    Dnp3Line master{GetParam() ? CProtocolAsynchDNP_LANWAN::kProtocolId : CProtocolAsynchDNP::kProtocolId};
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict run;
    FakeOwner owner;
};

TEST_P(Dnp3SelfTest, NackResetSegmentsAndLinkStatus) {
    Outstation o;
    std::unique_ptr<RegisteredPort> port;
    SocketPeer listener;
    int ptyMaster = -1, ptySlave = -1;
    int tcpPort = 0;
    if (GetParam()) {
        listener = SocketPeer::Listen(0);
        ASSERT_TRUE(listener.Valid());
        tcpPort = listener.LocalPort();
    } else {
        char path[128] = {};
        ASSERT_EQ(::openpty(&ptyMaster, &ptySlave, path, nullptr, nullptr), 0);
        termios t{};
        ::tcgetattr(ptySlave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(ptySlave, TCSANOW, &t);
        port = std::make_unique<RegisteredPort>(CString(path));
        o.fd = ptyMaster;
    }

    auto* poll = dynamic_cast<CKTExchangeDNP*>(master.Find("Integrity Poll"));
    ASSERT_NE(poll, nullptr);
    poll->SetDLFunction(0xC3);
    std::vector<CKTExchange*> list{poll, master.Find("Request Link Status")};
    ASSERT_NE(list[1], nullptr);
    auto send = master.p().CreateMasterSend(Args());
    send->SetOwner(&owner);
    send->ReadSettings();
    send->StartSendList(1, GetParam() ? "127.0.0.1" : port->name, tcpPort, list, 0);
    ASSERT_EQ(send->StartSimulation(1, GetParam() ? CString("127.0.0.1") : port->name, tcpPort), 1)
        << send->GetStartError().c_str();
    if (GetParam()) {
        o.fd = ::accept(listener.fd(), nullptr, nullptr);
        ASSERT_GE(o.fd, 0);
    }

    // The runner resets the link before confirmed user data.
    Octets f = o.Read();
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[3], 0xC0);
    auto answer = o.link.OnFrameReceived(f[3]);
    o.Header(answer.control);
    // The outstation forgets it: the request is NACKed, and the runner
    // resets again and repeats it with FCB 1.
    o.link.Reset();
    std::vector<BYTE> masterControls;
    for (;;) {
        f = o.Read();
        ASSERT_GE(f.size(), 10u);
        masterControls.push_back(f[3]);
        answer = o.link.OnFrameReceived(f[3]);
        if (answer.send) o.Header(answer.control);
        if (answer.deliver) break;
        ASSERT_LT(masterControls.size(), 4u);
    }
    EXPECT_EQ(masterControls, (std::vector<BYTE>{0xF3, 0xC0, 0xF3}));
    const std::vector<BYTE> data = dnp3::UserData(f);
    ASSERT_TRUE(o.transport.OnSegment(data[0], std::vector<BYTE>(data.begin() + 1, data.end())));
    const std::vector<BYTE> request = o.transport.Fragment();
    ASSERT_GE(request.size(), 2u);
    EXPECT_EQ(request[1], 1);
    o.application.OnRequest(request[0]);

    // The outstation resets its own link to the master, then answers in
    // three confirmed segments.
    o.Header(o.link.PrimaryControl(dnp3::kResetLink));
    f = o.Read();
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[3] & 0xCF, 0x80) << "ACK from the master";
    o.link.OnFrameReceived(f[3]);
    ASSERT_TRUE(o.link.IsResetByUs());
    CKTExchangeDNP response(0x44, kOutstation, kMaster, 5);
    response.SetValueAt(0, kMaster);
    response.SetValueAt(1, kOutstation);
    response.SetAPFunction(129);
    response.SetRequestFunction(1);
    response.Objects() = {30};
    response.Variations() = {2};
    response.Qualifiers() = {0x00};
    response.Ranges1() = {0};
    response.Ranges2() = {196};
    DataVector values;
    for (int i = 0; i < 197; ++i) values.push_back(CQorTypeData(i * 3, 32, TD_SIGNED));
    response.Values() = {values};
    response.Indexes() = {{}};
    ASSERT_TRUE(o.application.BuildFragment(o.line.dnp(), response, true, true));
    ASSERT_EQ(response.Octets().size(), 600u);
    std::vector<size_t> segments;
    std::vector<int> fcbs;
    for (bool more = o.transport.FirstSegment(response); more; more = o.transport.NextSegment(response)) {
        const BYTE control = o.link.PrimaryControl(dnp3::kUserDataConfirm);
        response.SetDLFunction(control);
        const Octets frame = o.line.dnp().EncodeFrameOctets(response, 1);
        ASSERT_FALSE(frame.empty());
        o.Write(frame);
        o.link.OnPrimarySent(control);
        segments.push_back(dnp3::UserData(frame).size() - 1);
        fcbs.push_back((control & dnp3::kCtlFcb) ? 1 : 0);
        f = o.Read();
        ASSERT_EQ(f.size(), 10u);
        EXPECT_EQ(f[3] & 0xCF, 0x80) << "ACK from the master";
        o.link.OnFrameReceived(f[3]);
        ASSERT_FALSE(o.link.IsLinkBusy());
    }
    EXPECT_EQ(segments, (std::vector<size_t>{249, 249, 102}));
    EXPECT_EQ(fcbs, (std::vector<int>{1, 0, 1}));

    // The link status request that follows, answered.
    f = o.Read();
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[3], 0xC9);
    answer = o.link.OnFrameReceived(f[3]);
    ASSERT_TRUE(answer.send);
    o.Header(answer.control);
    for (int i = 0; i < 60 && owner.stopRequests == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(owner.stopRequests, 1) << "the list was not done";
    send->Stop();

    // The runner's decoder put the response together: 197 analogs.
    size_t analogs = 0;
    LONGLONG last = -1;
    for (const CKTMessage& m : owner.Of(MK_FRAME))
        for (const MessageValue& v : m.GetValues())
            if (m.GetChannel() == 1 && v.kind == ET_ANALOG && v.key.part[PointKey::PointType] != NOT_SET) {
                ++analogs;
                last = v.value.GetInt64();
            }
    EXPECT_EQ(analogs, 197u);
    EXPECT_EQ(last, 196 * 3);
    // The line's tracking reports the NACKed request (no acknowledgement,
    // and its response never came), and nothing else.
    std::vector<CString> notices;
    for (const CKTMessage& m : owner.Of(MK_TEXT)) notices.push_back(m.GetText());
    for (const CString& n : notices)
        EXPECT_TRUE(n == "No Data Link Layer Acknowledgement" || n == "Response Timeout") << n.c_str();
    if (o.fd >= 0) ::close(o.fd);
    if (ptySlave >= 0) ::close(ptySlave);

    // tshark reads every frame of both ends without a remark (but the
    // header-only NACK, which its dissector cannot take), and the 197
    // values.
    if (!FindTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string capture =
        (std::filesystem::temp_directory_path() / ("kx_dnp3self_" + std::to_string(::getpid()) + ".pcap")).string();
    {
        DnpCapture c(capture);
        for (const Octets& frame : o.wire) c.Segment((frame[3] & dnp3::kCtlDir) != 0, frame);
    }
    const auto lines =
        TsharkFields(capture, {"_ws.expert.message", "dnp3.al.ana.int"}, "-E occurrence=a -E 'aggregator=|'");
    std::filesystem::remove(capture);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), o.wire.size());
    size_t read = 0;
    for (size_t k = 0; k < lines->size(); ++k) {
        const std::string& l = (*lines)[k];
        const size_t tab = l.find('\t');
        const std::string expert = l.substr(0, tab);
        const bool nack = o.wire[k].size() == 10 && (o.wire[k][3] & 0x4F) == 1;
        if (!nack) {
            EXPECT_EQ(expert, "") << "frame " << k;
        }
        if (tab != std::string::npos && tab + 1 < l.size())
            read += static_cast<size_t>(std::count(l.begin() + static_cast<std::ptrdiff_t>(tab) + 1, l.end(), '|') + 1);
    }
    EXPECT_EQ(read, 197u);
}

INSTANTIATE_TEST_SUITE_P(Lines, Dnp3SelfTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TcpLoopback" : "PseudoTerminal"; });

}  // namespace

namespace {

// An owner that also keeps the events the runner posts.
class EventOwner : public FakeOwner {
public:
    int PostEvent(int code, LONG) override {
        std::lock_guard<std::mutex> hold(m_eventLock);
        events.push_back(code);
        return 1;
    }
    size_t Count(int code) {
        std::lock_guard<std::mutex> hold(m_eventLock);
        return static_cast<size_t>(std::count(events.begin(), events.end(), code));
    }
    std::vector<int> events;

private:
    std::mutex m_eventLock;
};

// A Select refused by the outstation ends the control without its Operate;
// a Direct Operate without acknowledgement is done once it went out.
TEST_F(Dnp3MasterPeerTest, RefusedSelectEndsTheControlAndNoAckNeedsNoResponse) {
    const int port = FreePort();
    Outstation outstation({"--tcp-outstation", std::to_string(port), "10"});
    ASSERT_TRUE(outstation.WaitFor("ready"));
    EventOwner events;
    auto control = line.p().CreateMasterControl(Args());
    control->SetOwner(&events);
    control->ReadSettings();
    ASSERT_EQ(control->StartSimulation(1, "127.0.0.1", port), 1) << control->GetStartError().c_str();
    auto execute = [&](const char* name, LONG point) {
        CKTExchange* e = line.Find(name);
        ASSERT_NE(e, nullptr);
        {
            CQorCriticalSectionLock hold(lock);
            line.p().SetPointParam(*e, point);
        }
        control->ExecuteControl(e, 5000);
        EXPECT_TRUE(WaitUntil([&] { return events.Count(HINT_CONTROL_PROGRESS_IDLE) > 0 && !control->IsBusy(); }));
    };
    execute("Select Before Operate", 100);
    EXPECT_TRUE(outstation.WaitFor("refuse crob 100"));
    const size_t before = events.Of(MK_FRAME).size();
    execute("Direct Operate No Ack", 5);
    EXPECT_TRUE(outstation.WaitFor("operate crob 5"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    control->Stop();
    size_t operates = 0;
    for (const CKTMessage& m : events.Of(MK_FRAME)) {
        const dnp3::FrameFacts f = dnp3::ReadFrameFacts(m);
        operates += m.GetChannel() == 0 && f.userData && f.function == 4 ? 1 : 0;
    }
    EXPECT_EQ(operates, 0u) << "the Operate followed a refused Select";
    // Only the request went out for the Direct Operate No Ack, and nothing
    // answered it.
    const auto frames = events.Of(MK_FRAME);
    ASSERT_GE(frames.size(), before + 1);
    for (size_t k = before; k < frames.size(); ++k) EXPECT_EQ(frames[k].GetChannel(), 0) << "frame " << k;
    for (const CKTMessage& m : events.Of(MK_TEXT)) ADD_FAILURE() << m.GetText().c_str();
}

// A control whose link acknowledgement never comes: the time-out ends the
// transaction, and the control runner posts no progress event for it.
TEST(Dnp3MasterTimeoutTest, LinkTimeoutPostsNoProgressEvent) {
    Dnp3Line line(CProtocolAsynchDNP_LANWAN::kProtocolId);
    ASSERT_TRUE(line.loaded);
    const SocketPeer listener = SocketPeer::Listen(0);
    ASSERT_TRUE(listener.Valid());
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict run;
    run.SetInt(CString(keys::resp_time), 300);
    EventOwner owner;
    auto control = line.p().CreateMasterControl(RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &run,
                                                           &line.options, &line.pointInfo});
    control->SetOwner(&owner);
    control->ReadSettings();
    ASSERT_EQ(control->StartSimulation(1, "127.0.0.1", listener.LocalPort()), 1) << control->GetStartError().c_str();
    const SocketPeer silent = listener.Accept();
    auto* operate = dynamic_cast<CKTExchangeDNP*>(line.Find("Direct Operate"));
    ASSERT_NE(operate, nullptr);
    operate->SetDLFunction(0xC3);  // confirmed user data: a RESET LINK first
    control->ExecuteControl(operate, 3000);
    for (int i = 0; i < 40 && owner.Of(MK_TEXT).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(control->IsBusy());
    control->Stop();
    const auto notices = owner.Of(MK_TEXT);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front().GetText(), "No Data Link Layer Acknowledgement");
    EXPECT_EQ(owner.Count(HINT_CONTROL_PROGRESS_EVENT), 0u);
}

// A request to the broadcast addresses is done once it went out: nothing
// answers it.
TEST(Dnp3MasterTimeoutTest, BroadcastIsDoneOnceSent) {
    for (const LONG address : {0xFFFFL, 0xFFFDL}) {
        SCOPED_TRACE(address);
        Dnp3Line line(CProtocolAsynchDNP_LANWAN::kProtocolId);
        ASSERT_TRUE(line.loaded);
        const SocketPeer listener = SocketPeer::Listen(0);
        ASSERT_TRUE(listener.Valid());
        CQorCriticalSection lock;
        LineStatistics stats;
        CKTDict run;
        run.SetInt(CString(keys::resp_time), 5000);
        EventOwner owner;
        auto send = line.p().CreateMasterSend(RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &run,
                                                         &line.options, &line.pointInfo});
        send->SetOwner(&owner);
        send->ReadSettings();
        CKTExchange* operate = line.Find("Direct Operate");
        ASSERT_NE(operate, nullptr);
        operate->SetValueAt(0, address);
        operate->SetValueAt(1, kMaster);
        ASSERT_EQ(send->StartSend(1, "127.0.0.1", listener.LocalPort(), operate, 1), 1)
            << send->GetStartError().c_str();
        const SocketPeer silent = listener.Accept();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 60 && owner.stopRequests == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(owner.stopRequests, 1);
        EXPECT_LT(waited, 2500) << "waited for an answer";
        send->Stop();
        EXPECT_FALSE(owner.Of(MK_FRAME).empty());
        // (The line's tracking takes only 0xFFFF for a broadcast: it still
        // expects a response to 0xFFFD.)
        if (address == 0xFFFF) {
            for (const CKTMessage& m : owner.Of(MK_TEXT)) ADD_FAILURE() << m.GetText().c_str();
        }
    }
}

// ---- the outstation in the settings of a field station ---------------------------------------

// Link addresses other than the tests' usual 1 and 10, a database of 500
// binaries and 300 analogs (a class 0 response of some 2.5 kB), unsolicited
// responses on.
constexpr LONG kFieldMaster = 7;
constexpr LONG kFieldOutstation = 1234;
constexpr int kFieldBinaries = 500;
constexpr int kFieldAnalogs = 300;
constexpr LONG kBinaryType = 1;
constexpr LONG kAnalogType = 4;

enum class Wire { Tcp, Udp, Serial };
struct FieldCase {
    Wire wire;
    int fragment;
    const char* name;
};

// One point value of a response: the value, its flag octet (-1 without
// one) and the station in its key.
struct PointSeen {
    double value = 0;
    int flags = -1;
    LONG rtu = NOT_SET;
};

// Every binary and analog input value the outstation's frames carried, by
// point type and index; packed binaries one per point.
std::multimap<std::pair<LONG, LONG>, PointSeen> PointsOf(const std::vector<CKTMessage>& frames) {
    std::multimap<std::pair<LONG, LONG>, PointSeen> points;
    for (const CKTMessage& m : frames) {
        if (m.GetChannel() != 1) continue;
        for (const MessageValue& v : m.GetValues()) {
            const LONG type = v.key.part[PointKey::PointType];
            const LONG index = v.key.part[PointKey::PointNumber];
            if (type != kBinaryType && type != kAnalogType) continue;
            PointSeen seen;
            seen.rtu = v.key.part[PointKey::Rtu];
            seen.flags = v.value.HasAttribute2() ? static_cast<int>(v.value.GetAttribute2() & 0xFF) : -1;
            if (type == kBinaryType && !v.value.HasAttribute2()) {
                // Packed: a bit a point.
                for (int bit = 0; bit < std::max(1, v.value.GetBitWidth()); ++bit) {
                    seen.value = static_cast<double>((v.value.GetInt64() >> bit) & 1);
                    points.emplace(std::make_pair(type, index + bit), seen);
                }
                continue;
            }
            seen.value = v.value.GetDouble();
            points.emplace(std::make_pair(type, index), seen);
        }
    }
    return points;
}

// A master of the document's exchanges against the opendnp3 outstation on
// a line of each kind, its fragments as large as the case says.
class Dnp3FieldStationTest : public Dnp3MasterPeerTest, public ::testing::WithParamInterface<FieldCase> {
protected:
    Dnp3FieldStationTest()
        : Dnp3MasterPeerTest(GetParam().wire == Wire::Serial ? CProtocolAsynchDNP::kProtocolId
                                                             : CProtocolAsynchDNP_LANWAN::kProtocolId) {}
    void SetUp() override {
        Dnp3MasterPeerTest::SetUp();
        if (IsSkipped()) return;
        ValueList addresses(line.components.size(), NOT_SET);
        addresses[0] = kFieldOutstation;
        addresses[1] = kFieldMaster;
        line.p().Configure(line.defaults, line.options, line.pointInfo, line.settings, addresses);
    }
    // Starts the outstation on the case's line; the port name and
    // connection port the master opens.
    bool StartOutstation(CString& portName, int& connectionPort) {
        std::vector<std::string> settings{"local=" + std::to_string(kFieldOutstation),
                                          "remote=" + std::to_string(kFieldMaster),
                                          "binaries=" + std::to_string(kFieldBinaries),
                                          "analogs=" + std::to_string(kFieldAnalogs),
                                          "fragment=" + std::to_string(GetParam().fragment)};
        std::vector<std::string> args{"--outstation"};
        switch (GetParam().wire) {
        case Wire::Tcp:
            connectionPort = FreePort();
            args.push_back("tcp");
            args.push_back(std::to_string(connectionPort));
            portName = "127.0.0.1";
            break;
        case Wire::Udp: {
            // Master and outstation on one computer, each on a port of its own.
            connectionPort = FreePort();
            const int masterPort = FreePort();
            args.push_back("udp");
            args.push_back(std::to_string(connectionPort) + ":" + std::to_string(masterPort));
            line.options.SetInt(CString(keys::connection_type), 2);
            line.options.SetInt(CString(keys::udp_local_port), masterPort);
            portName = "127.0.0.1";
            break;
        }
        case Wire::Serial:
            modem = std::make_unique<NullModem>();
            if (!modem->Ok()) return false;
            modem->Start();
            serialPort = std::make_unique<RegisteredPort>(modem->PathA());
            args.push_back("serial");
            args.push_back(modem->PathB().c_str());
            portName = serialPort->name;
            connectionPort = 0;
            run.SetInt(CString(keys::baud), line.defaults.GetInt(CString(keys::baud)));
            break;
        }
        args.insert(args.end(), settings.begin(), settings.end());
        outstation = std::make_unique<Outstation>(args);
        if (!outstation->WaitFor("ready")) return false;
        // The serial outstation opens its device a moment after it is ready.
        if (GetParam().wire == Wire::Serial) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
    }
    // Every point was read, and read as the outstation holds it, under the
    // outstation's address.
    void ExpectTheDatabase() {
        const auto points = PointsOf(owner.Of(MK_FRAME));
        for (int i = 0; i < kFieldBinaries; ++i) {
            const auto [first, last] = points.equal_range({kBinaryType, i});
            EXPECT_NE(first, last) << "binary " << i << " never read";
            for (auto it = first; it != last; ++it) {
                const PointSeen& p = it->second;
                const bool on = i % 3 == 0;
                EXPECT_EQ(p.value, on ? 1.0 : 0.0) << "binary " << i;
                if (p.flags >= 0) {
                    EXPECT_EQ(p.flags, 0x01 | (on ? 0x80 : 0)) << "binary " << i;
                }
                EXPECT_EQ(p.rtu, kFieldOutstation) << "binary " << i;
            }
        }
        for (int i = 0; i < kFieldAnalogs; ++i) {
            const auto [first, last] = points.equal_range({kAnalogType, i});
            EXPECT_NE(first, last) << "analog " << i << " never read";
            for (auto it = first; it != last; ++it) {
                const PointSeen& p = it->second;
                EXPECT_EQ(p.value, i * 10.0 - 1000) << "analog " << i;
                if (p.flags >= 0) {
                    EXPECT_EQ(p.flags, i % 7 == 0 ? 0x03 : 0x01) << "analog " << i;
                }
                EXPECT_EQ(p.rtu, kFieldOutstation) << "analog " << i;
            }
        }
    }
    // Response fragments that ended (their last segment).
    size_t Fragments(bool final) {
        size_t n = 0;
        for (const Seen& s : Frames())
            if (s.userData && s.fin && s.function == 129 && ((s.apControl & dnp3::kApFin) != 0) == final) ++n;
        return n;
    }

    std::unique_ptr<NullModem> modem;
    std::unique_ptr<RegisteredPort> serialPort;
    std::unique_ptr<Outstation> outstation;
};

// A class 0 read answered in several fragments of several segments each:
// every fragment confirmed as it asks, every point read right, no time-out.
TEST_P(Dnp3FieldStationTest, ResponseOfSeveralFragmentsIsReadWhole) {
    CString portName;
    int connectionPort = 0;
    ASSERT_TRUE(StartOutstation(portName, connectionPort));
    auto send = line.p().CreateMasterSend(Args());
    send->SetOwner(&owner);
    send->ReadSettings();
    std::vector<CKTExchange*> list{line.Find("Read Class 0"), line.Find("Integrity Poll")};
    ASSERT_NE(list[0], nullptr);
    ASSERT_NE(list[1], nullptr);
    send->StartSendList(1, portName, connectionPort, list, 0);
    ASSERT_EQ(send->StartSimulation(1, portName, connectionPort), 1) << send->GetStartError().c_str();
    EXPECT_TRUE(WaitUntil([&] { return Fragments(true) >= 2; }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send->Stop();
    // Each response came in fragments, every one but the last asking for a
    // confirm.
    EXPECT_GE(Fragments(false), 2u);
    for (const Seen& s : Frames())
        if (s.userData && s.fin && s.function == 129 && !(s.apControl & dnp3::kApFin)) {
            EXPECT_TRUE(s.apControl & dnp3::kApCon);
        }
    ExpectEveryConfirmAnswered();
    ExpectTheDatabase();
    ExpectNoNotice();
}

INSTANTIATE_TEST_SUITE_P(Lines, Dnp3FieldStationTest,
                         ::testing::Values(FieldCase{Wire::Tcp, 2048, "Tcp2048"}, FieldCase{Wire::Tcp, 512, "Tcp512"},
                                           FieldCase{Wire::Udp, 2048, "Udp2048"},
                                           FieldCase{Wire::Serial, 2048, "Serial2048"}),
                         [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

// The exchange a master's frame belongs to is the one that sent it: with an
// Integrity Poll and an Event Poll both polling, each request is shown by
// its own name, and both go out.
TEST_F(Dnp3MasterPeerTest, IntegrityAndEventPollBothGoOutUnderTheirNames) {
    const int port = FreePort();
    Outstation outstation({"--tcp-outstation", std::to_string(port), "10"});
    ASSERT_TRUE(outstation.WaitFor("ready"));
    Transmit("Integrity Poll", 1000);
    Transmit("Event Poll", 300);
    auto master = line.p().CreateMasterSim(Args());
    master->SetOwner(&owner);
    master->ReadSettings();
    ASSERT_EQ(master->StartSimulation(1, "127.0.0.1", port), 1) << master->GetStartError().c_str();
    auto requests = [&](const char* name) {
        size_t n = 0;
        for (const CKTMessage& m : owner.Of(MK_FRAME))
            n += m.GetChannel() == 0 && m.GetCode() == 1 && m.GetText() == name ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return requests("Integrity Poll") >= 2 && requests("Event Poll") >= 4; }));
    master->Stop();
    // A read is named for what it asks: class 0 only in an Integrity Poll.
    for (const CKTMessage& m : owner.Of(MK_FRAME)) {
        if (m.GetChannel() != 0 || m.GetCode() != 1) continue;
        bool classZero = false;
        LONGLONG group = -1;
        for (const MessageValue& v : m.GetValues()) {
            if (v.key.part[5] == CProtocolAsynchDNP::kValueGroup) group = v.value.GetInt64();
            if (v.key.part[5] == CProtocolAsynchDNP::kValueVariation && group == 60 && v.value.GetInt64() == 1)
                classZero = true;
        }
        EXPECT_EQ(m.GetText(), classZero ? "Integrity Poll" : "Event Poll");
    }
    ExpectEveryConfirmAnswered();
    ExpectNoNotice();
}

// The application sequence goes on from run to run: a LAN time
// synchronisation sent as two runs (the time recorded, then written) reaches
// the outstation whole, the write no repeat of the first request.
TEST_F(Dnp3MasterPeerTest, SequenceGoesOnFromRunToRun) {
    const int port = FreePort();
    Outstation outstation({"--tcp-outstation", std::to_string(port), "10"});
    ASSERT_TRUE(outstation.WaitFor("ready"));
    size_t answered = 0;
    for (const char* name : {"Record Current Time", "Write Last Recorded Time"}) {
        auto send = line.p().CreateMasterSend(Args());
        send->SetOwner(&owner);
        send->ReadSettings();
        CKTExchange* e = line.Find(name);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(send->StartSend(1, "127.0.0.1", port, e, 1), 1) << send->GetStartError().c_str();
        ++answered;
        EXPECT_TRUE(WaitUntil([&] { return Count(129) >= answered; })) << name;
        send->Stop();
    }
    EXPECT_TRUE(outstation.WaitFor("time "));
    std::vector<int> sequences;
    for (const Seen& s : Frames())
        if (s.channel == 0 && s.userData && s.function != 0) sequences.push_back(s.apControl & dnp3::kApSequence);
    ASSERT_EQ(sequences.size(), 2u);
    EXPECT_NE(sequences[0], sequences[1]);
    for (const Seen& s : Frames())
        if (s.channel == 1 && s.function == 129) {
            EXPECT_EQ(s.iin & 0x0400, 0) << "parameter error";
        }
    ExpectNoNotice();
}

// The outstation goes away and comes back: the polls meanwhile are
// reported as not connected (no response was due), and once the outstation
// listens again the master connects by itself and polls on.
TEST_F(Dnp3MasterPeerTest, MasterReconnectsWhenTheStationComesBack) {
    const int port = FreePort();
    auto outstation =
        std::make_unique<Outstation>(std::vector<std::string>{"--tcp-outstation", std::to_string(port), "10"});
    ASSERT_TRUE(outstation->WaitFor("ready"));
    Transmit("Read Class 1", 300);
    auto master = line.p().CreateMasterSim(Args());
    master->SetOwner(&owner);
    master->ReadSettings();
    ASSERT_EQ(master->StartSimulation(1, "127.0.0.1", port), 1) << master->GetStartError().c_str();
    ASSERT_TRUE(WaitUntil([&] { return Count(129) >= 2; }));
    outstation.reset();
    auto notices = [&](const char* text) {
        size_t n = 0;
        for (const CKTMessage& m : owner.Of(MK_TEXT)) n += m.GetText() == text ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return notices("Not Connected") >= 2; }));
    const size_t before = Count(129);
    outstation = std::make_unique<Outstation>(std::vector<std::string>{"--tcp-outstation", std::to_string(port), "10"});
    ASSERT_TRUE(outstation->WaitFor("ready"));
    EXPECT_TRUE(WaitUntil([&] { return Count(129) >= before + 3; }));
    master->Stop();
    EXPECT_EQ(notices("Request Timeout"), 0u);
}

}  // namespace
