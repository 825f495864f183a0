// Test support for the network protocols: Kestrix as master against Kestrix
// as RTU over a TCP connection on the loopback interface, each a document of
// the protocol made from the installed data. The RTU listens in a child
// process (the line state the ports keep is per process, as on two
// machines); the master connects to it.
//
//     TcpPair pair(CProtocolAsynchTejasTCP::kProtocolId);
//     ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
//     pair.Poll("Analog Scan", {{4, 0}, {5, 4}});
//     ASSERT_TRUE(pair.StartMaster());
//     auto replies = pair.Replies("Analog Scan", 2);
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/runners/master_sim.h"
#include "engine/runners/rtu_sim.h"
#include "tests/support/protocol_line.h"
#include "tests/support/runner_rig.h"
#include "tests/support/socket_peer.h"

namespace kxtest {

class TcpPair {
public:
    using Setup = std::function<void(ProtocolLine& document)>;

    explicit TcpPair(int protocolId) : m_protocolId(protocolId), m_port(FreePort()) {
        master = std::make_unique<ProtocolLine>(protocolId);
        Prepare(*master);
    }
    ~TcpPair() {
        if (m_master) m_master->Stop();
        StopRtu();
    }
    TcpPair(const TcpPair&) = delete;
    TcpPair& operator=(const TcpPair&) = delete;

    bool Ok() const { return master && master->loaded && m_port > 0; }
    int Port() const { return m_port; }

    CKTExchange* Poll(const char* name, std::initializer_list<std::pair<int, LONG>> values, LONG period = 300) {
        CKTExchange* e = master->Find(name);
        if (!e) return nullptr;
        for (const auto& [i, v] : values) e->SetValueAt(i, v);
        e->SetChanged(TRUE);
        e->SetPeriod(period);
        e->SetTransmit(TRUE);
        return e;
    }

    // The RTU in its child process, listening on the pair's port.
    bool StartRtu(const Setup& setup = {}) {
        return m_rtu.Start([&](int control, int report) { RtuChild(setup, control, report); }) &&
               m_rtu.FirstLine() == "ready";
    }
    const std::string& FirstLine() const { return m_rtu.FirstLine(); }

    // The master, connecting to the RTU's port.
    bool StartMaster(const Setup& setup = {}) {
        if (setup) setup(*master);
        master->Reconfigure();
        m_master = master->p().CreateMasterSim(RunnerArgs{&master->components, &master->exchanges, &m_lock, &m_stats,
                                                          &master->settings, &master->options, &master->pointInfo});
        m_master->SetOwner(&owner);
        return m_master->StartSimulation(1, "127.0.0.1", m_port) == 1;
    }
    CString MasterStartError() const { return m_master ? m_master->GetStartError() : CString(); }
    void StopMaster() {
        if (m_master) m_master->Stop();
    }

    std::vector<CKTMessage> Replies(const char* exchange, size_t n, int ms = 10000) {
        std::vector<CKTMessage> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            out.clear();
            for (const CKTMessage& m : owner.Of(MK_FRAME))
                if (m.GetChannel() == 1 && m.GetText() == exchange) out.push_back(m);
            if (out.size() >= n || std::chrono::steady_clock::now() > end) return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::vector<CString> Texts() {
        std::vector<CString> out;
        for (const CKTMessage& m : owner.Of(MK_TEXT)) out.push_back(m.GetText());
        return out;
    }

    // Ends the RTU; the names of the exchanges its requests matched.
    std::vector<std::string> StopRtu() { return m_rtu.Finish(); }

    std::unique_ptr<ProtocolLine> master;
    RecordingOwner owner;

private:
    static void Prepare(ProtocolLine& d) {
        d.settings.SetInt(CString(keys::resp_time), 2000);
        if (d.protocol) d.Reconfigure();
    }

    [[noreturn]] void RtuChild(const Setup& setup, int control, int report) {
        auto say = [report](const std::string& line) { ReportingChild::Say(report, line); };
        {
            ProtocolLine rtu(m_protocolId);
            Prepare(rtu);
            if (!rtu.loaded) {
                say("fail the protocol's installed data did not load");
                _exit(1);
            }
            if (setup) setup(rtu);
            rtu.Reconfigure();
            CQorCriticalSection lock;
            LineStatistics stats;
            RecordingOwner rtuOwner;
            std::unique_ptr<CKTRTUSim> sim = rtu.p().CreateRtuSim(RunnerArgs{
                &rtu.components, &rtu.exchanges, &lock, &stats, &rtu.settings, &rtu.options, &rtu.pointInfo});
            sim->SetOwner(&rtuOwner);
            if (!sim->StartSimulation(1, CString(), m_port)) {
                say("fail " + std::string(sim->GetStartError().c_str()));
                _exit(1);
            }
            say("ready");
            ReportingChild::AwaitEnd(control);
            sim->Stop();
            for (const CKTMessage& m : rtuOwner.Of(MK_FRAME))
                if (m.GetChannel() == 0) say("request " + std::string(m.GetText().c_str()));
            say("end");
        }
        _exit(0);
    }

    int m_protocolId;
    int m_port;
    CQorCriticalSection m_lock;
    LineStatistics m_stats;
    std::unique_ptr<CKTMasterSim> m_master;
    ReportingChild m_rtu;
};

}  // namespace kxtest
