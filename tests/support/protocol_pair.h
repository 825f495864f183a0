// Test support for any protocol: Kestrix as master against Kestrix as RTU,
// each a document of the protocol made from the installed data, over a
// null-modem cable of pseudo-terminal pairs (runner_rig.h's NullModem).
//
// The RTU runs in a child process, as on another machine: the line state
// the ports keep (the last request's parameters) is per process. The child
// is forked before any thread of the pair runs (the cable's relay starts
// after it), so it never inherits a lock another thread held. Every
// octet the cable carries is recorded with its time, so a test can cut the
// line into frames and hold their check codes against check_codes.h.
//
//     ProtocolPair pair(CProtocolAsynchPGE::kProtocolId);
//     ASSERT_TRUE(pair.StartRtu([](ProtocolLine& rtu) { /* values to answer with */ }));
//     pair.Poll("Read Points", {{4, 10}, {5, 17}});
//     ASSERT_TRUE(pair.StartMaster());
//     auto replies = pair.Replies("Read Points", 1);
//     auto requests = pair.StopRtu();   // what the RTU decoded
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/runners/master_sim.h"
#include "engine/runners/rtu_sim.h"
#include "tests/support/protocol_line.h"
#include "tests/support/runner_rig.h"

namespace kxtest {

// What the RTU's monitor decoded, as the child reports it.
struct RtuFrame {
    int channel = 0;
    DWORD errorFlags = 0;
    CString exchange;  // empty: matched nothing
    ValueList params;
};

// Octets the cable carried in one direction, cut where the line was quiet.
struct WireFrame {
    Octets octets;
    LONGLONG us = 0;  // when the first came
};

class ProtocolPair {
public:
    using Setup = std::function<void(ProtocolLine& document)>;

    explicit ProtocolPair(int protocolId) : m_protocolId(protocolId) {
        m_modem.SetTap([this](int direction, const BYTE* bytes, size_t count, LONGLONG us) {
            std::lock_guard<std::mutex> hold(m_wireLock);
            for (size_t i = 0; i < count; ++i) m_wire[direction].push_back({bytes[i], us});
        });
        master = std::make_unique<ProtocolLine>(protocolId);
        Prepare(*master);
    }
    ~ProtocolPair() {
        if (m_master) m_master->Stop();
        StopRtu();
        m_modem.Stop();
    }
    ProtocolPair(const ProtocolPair&) = delete;
    ProtocolPair& operator=(const ProtocolPair&) = delete;

    bool Ok() const { return m_modem.Ok() && master && master->loaded; }

    // An exchange the master sends every `period` ms, with parameter values
    // set (index, value). Null when the template is not there.
    CKTExchange* Poll(const char* name, std::initializer_list<std::pair<int, LONG>> values, LONG period = 300) {
        CKTExchange* e = master->Find(name);
        if (!e) return nullptr;
        for (const auto& [i, v] : values) e->SetValueAt(i, v);
        e->SetChanged(TRUE);
        e->SetPeriod(period);
        e->SetTransmit(TRUE);
        return e;
    }

    // Starts the RTU in its child process on cable end B; setup adjusts its
    // document before the runner starts. False (FirstLine says why) when it
    // did not come up.
    bool StartRtu(const Setup& setup = {}) {
        const bool up = m_rtu.Start([&](int control, int report) { RtuChild(setup, control, report); });
        m_modem.Start();  // after the fork: the child holds no lock of the relay's
        return up && m_rtu.FirstLine() == "ready";
    }
    const std::string& FirstLine() const { return m_rtu.FirstLine(); }

    // Starts the master on cable end A; setup adjusts its document first.
    bool StartMaster(const Setup& setup = {}) {
        if (setup) setup(*master);
        master->Reconfigure();
        m_modem.Start();
        m_portA = std::make_unique<RegisteredPort>(m_modem.PathA());
        m_master = master->p().CreateMasterSim(Args(*master, m_masterStore));
        m_master->SetOwner(&owner);
        return m_master->StartSimulation(1, m_portA->name, 0) == 1;
    }
    CString MasterStartError() const { return m_master ? m_master->GetStartError() : CString(); }
    void StopMaster() {
        if (m_master) m_master->Stop();
    }

    // The frames of a channel the master matched to an exchange (by its
    // name), once n have come or after ms.
    std::vector<CKTMessage> Frames(const char* exchange, size_t n, int channel = 1, int ms = 10000) {
        std::vector<CKTMessage> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            out.clear();
            for (const CKTMessage& m : owner.Of(MK_FRAME))
                if (m.GetChannel() == channel && (!exchange || m.GetText() == exchange)) out.push_back(m);
            if (out.size() >= n || std::chrono::steady_clock::now() > end) return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::vector<CKTMessage> Replies(const char* exchange, size_t n, int ms = 10000) {
        return Frames(exchange, n, 1, ms);
    }
    // Texts the master reported (time-outs, bad responses).
    std::vector<CString> Texts() {
        std::vector<CString> out;
        for (const CKTMessage& m : owner.Of(MK_TEXT)) out.push_back(m.GetText());
        return out;
    }

    // Ends the RTU; what its monitor decoded, in order.
    std::vector<RtuFrame> StopRtu() {
        std::vector<RtuFrame> seen;
        for (const std::string& line : m_rtu.Finish()) seen.push_back(ParseFrame(line));
        return seen;
    }

    // The cable's octets in a direction (0 master to RTU, 1 RTU to master),
    // cut into frames where the line was quiet for at least gapUs.
    std::vector<WireFrame> Wire(int direction, LONGLONG gapUs = 100000) {
        std::lock_guard<std::mutex> hold(m_wireLock);
        std::vector<WireFrame> out;
        LONGLONG last = 0;
        for (const auto& [octet, us] : m_wire[direction]) {
            if (out.empty() || us - last >= gapUs) out.push_back({{}, us});
            out.back().octets.push_back(octet);
            last = us;
        }
        return out;
    }

    std::unique_ptr<ProtocolLine> master;  // the master's document
    RecordingOwner owner;                  // what the master's monitor delivered

private:
    struct Store {
        CQorCriticalSection lock;
        LineStatistics stats;
    };
    static RunnerArgs Args(ProtocolLine& d, Store& s) {
        return RunnerArgs{&d.components, &d.exchanges, &s.lock, &s.stats, &d.settings, &d.options, &d.pointInfo};
    }
    // Settings the pair runs with besides the installed data: a fast line,
    // room for a loaded machine's pauses inside a frame.
    static void Prepare(ProtocolLine& d) {
        d.settings.SetInt(CString(keys::baud), 19200);
        d.settings.SetInt(CString(keys::resp_time), 2000);
        d.settings.SetInt(CString(keys::char_gap), 100);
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
            Store store;
            RecordingOwner rtuOwner;
            RegisteredPort port(m_modem.PathB());
            std::unique_ptr<CKTRTUSim> sim = rtu.p().CreateRtuSim(Args(rtu, store));
            sim->SetOwner(&rtuOwner);
            if (!sim->StartSimulation(1, port.name, 0)) {
                say("fail " + std::string(sim->GetStartError().c_str()));
                _exit(1);
            }
            say("ready");
            ReportingChild::AwaitEnd(control);
            sim->Stop();
            for (const CKTMessage& m : rtuOwner.Of(MK_FRAME)) {
                std::ostringstream line;
                line << "frame\t" << m.GetChannel() << '\t' << m.GetErrorFlags() << '\t' << m.GetText().c_str() << '\t';
                for (LONG v : m.GetParamValues()) line << v << ',';
                say(line.str());
            }
            say("end");
        }
        _exit(0);
    }

    static RtuFrame ParseFrame(const std::string& line) {
        RtuFrame f;
        std::istringstream in(line);
        std::string tag, channel, errors, name, params;
        std::getline(in, tag, '\t');
        std::getline(in, channel, '\t');
        std::getline(in, errors, '\t');
        std::getline(in, name, '\t');
        std::getline(in, params);
        f.channel = std::atoi(channel.c_str());
        f.errorFlags = static_cast<DWORD>(std::strtoul(errors.c_str(), nullptr, 10));
        f.exchange = name.c_str();
        std::istringstream values(params);
        for (std::string v; std::getline(values, v, ',');) f.params.push_back(std::atol(v.c_str()));
        return f;
    }

    int m_protocolId;
    NullModem m_modem;
    std::mutex m_wireLock;
    std::vector<std::pair<BYTE, LONGLONG>> m_wire[2];
    Store m_masterStore;
    std::unique_ptr<RegisteredPort> m_portA;
    std::unique_ptr<CKTMasterSim> m_master;
    ReportingChild m_rtu;
};

}  // namespace kxtest
