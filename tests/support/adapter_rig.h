// Test support for the protocols on the line adapter's bit-stream port:
// Kestrix as master on port A of an emulated line adapter and Kestrix as RTU
// on its port B, in one process, each a document of the protocol made from
// the installed data. What port A sends, port B receives as line samples,
// and the reverse; a clock pump moves the adapter's manual clock on in step
// with the real one, so the lines carry their bits at the line's rate.
//
//     AdapterRig rig(CProtocolAcs3000::kProtocolId);
//     rig.Poll("Analog Scan", {{5, 3}});
//     ASSERT_TRUE(rig.Start());
//     auto replies = rig.Replies("Analog Scan", 2);
//
// AdapterCableEnd is one end of a cable between two emulated adapters joined
// through a local socket, each in a process of its own: a document of the
// protocol with its master or RTU on the adapter's port A. JoinedAdapterPair
// runs the RTU's end in a child process and the master's end here:
//
//     JoinedAdapterPair pair(CProtocolVanComm::kProtocolId);
//     ASSERT_TRUE(pair.RtuStarted());
//     auto good = pair.GoodReplies("Analog Scan", 4);
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/runners/master_sim.h"
#include "engine/runners/rtu_sim.h"
#include "tests/support/adapter_fixtures.h"
#include "tests/support/protocol_line.h"
#include "tests/support/runner_rig.h"

namespace kxtest {

// Moves an emulated adapter's manual clock on in step with the real clock,
// every millisecond, until it is destroyed.
class AdapterClockPump {
public:
    explicit AdapterClockPump(std::shared_ptr<CQorEmulatedAdapter> unit) : m_unit(std::move(unit)) {
        m_thread = std::thread([this] {
            const LONGLONG base = m_unit->Now();
            const auto start = std::chrono::steady_clock::now();
            while (!m_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const LONGLONG ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                        .count();
                m_unit->AdvanceTo(base + ns);
            }
        });
    }
    ~AdapterClockPump() {
        m_stop = true;
        m_thread.join();
    }
    AdapterClockPump(const AdapterClockPump&) = delete;
    AdapterClockPump& operator=(const AdapterClockPump&) = delete;

private:
    std::shared_ptr<CQorEmulatedAdapter> m_unit;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class AdapterRig {
public:
    using Setup = std::function<void(ProtocolLine& document)>;

    explicit AdapterRig(int protocolId, AdapterKind kind = AdapterKind::Card)
        : adapter(AdapterOfKind(kind)), master(protocolId), rtu(protocolId) {
        for (ProtocolLine* d : {&master, &rtu}) {
            d->settings.SetInt(CString(keys::baud), 9600);
            d->settings.SetInt(CString(keys::resp_time), 2000);
            d->settings.SetInt(CString(keys::char_gap), 100);
            if (d->protocol) d->Reconfigure();
        }
    }
    ~AdapterRig() { Stop(); }
    AdapterRig(const AdapterRig&) = delete;
    AdapterRig& operator=(const AdapterRig&) = delete;

    bool Ok() const { return master.loaded && rtu.loaded && !adapter.nameA.IsEmpty() && !adapter.nameB.IsEmpty(); }

    // An exchange the master sends every `period` ms, with parameter values
    // set (index, value). Null when the template is not there.
    CKTExchange* Poll(const char* name, std::initializer_list<std::pair<int, LONG>> values, LONG period = 500) {
        CKTExchange* e = master.Find(name);
        if (!e) return nullptr;
        for (const auto& [i, v] : values) e->SetValueAt(i, v);
        e->SetChanged(TRUE);
        e->SetPeriod(period);
        e->SetTransmit(TRUE);
        return e;
    }

    // Starts the RTU on port B (unless the master is to be alone on the
    // line), then the master on port A, and the clock.
    bool Start(bool withRtu = true) {
        m_rtu = rtu.p().CreateRtuSim(Args(rtu, m_rtuStore));
        m_rtu->SetOwner(&rtuOwner);
        if (withRtu && m_rtu->StartSimulation(1, adapter.nameB, 0) != 1) {
            m_error = m_rtu->GetStartError();
            return false;
        }
        m_master = master.p().CreateMasterSim(Args(master, m_masterStore));
        m_master->SetOwner(&owner);
        if (m_master->StartSimulation(1, adapter.nameA, 0) != 1) {
            m_error = m_master->GetStartError();
            return false;
        }
        m_pump = std::make_unique<AdapterClockPump>(adapter.unit);
        return true;
    }
    CString StartError() const { return m_error; }
    void Stop() {
        if (m_master) m_master->Stop();
        if (m_rtu) m_rtu->Stop();
        m_pump.reset();
    }

    // The frames of a channel the master matched to an exchange, once n have
    // come or after ms.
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
    // The replies to the exchange without an error flag, once n have come
    // (or after 20 s); the rig is stopped.
    std::vector<CKTMessage> GoodReplies(const char* exchange, size_t n) {
        std::vector<CKTMessage> good;
        for (int wait = 0; wait < 400 && good.size() < n; ++wait) {
            good.clear();
            for (const CKTMessage& m : Replies(exchange, 0, 0))
                if (m.GetErrorFlags() == 0) good.push_back(m);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Stop();
        return good;
    }
    // What both monitors delivered, a line each (side, kind, channel,
    // error flags, text), for the message of a failed expectation.
    std::string Transcript() {
        std::string out;
        for (auto [side, o] : {std::pair<const char*, RecordingOwner*>{"master", &owner}, {"rtu", &rtuOwner}})
            for (const CKTMessage& m : o->All())
                out += std::string(side) + " kind " + std::to_string(m.GetKind()) + " ch " +
                       std::to_string(m.GetChannel()) + " err " + std::to_string(m.GetErrorFlags()) + " " +
                       m.GetText().c_str() + "\n";
        return out;
    }
    std::vector<CString> Texts() {
        std::vector<CString> out;
        for (const CKTMessage& m : owner.Of(MK_TEXT)) out.push_back(m.GetText());
        return out;
    }

    ListedAdapter adapter;
    ProtocolLine master;
    ProtocolLine rtu;
    RecordingOwner owner;     // what the master's monitor delivered
    RecordingOwner rtuOwner;  // what the RTU's monitor delivered

private:
    struct Store {
        CQorCriticalSection lock;
        LineStatistics stats;
    };
    static RunnerArgs Args(ProtocolLine& d, Store& s) {
        return RunnerArgs{&d.components, &d.exchanges, &s.lock, &s.stats, &d.settings, &d.options, &d.pointInfo};
    }

    Store m_masterStore, m_rtuStore;
    std::unique_ptr<CKTMasterSim> m_master;
    std::unique_ptr<CKTRTUSim> m_rtu;
    std::unique_ptr<AdapterClockPump> m_pump;
    CString m_error;
};

// One emulated adapter joined to another through the socket at `path`, with
// one runner of the protocol on its port A.
class AdapterCableEnd {
public:
    AdapterCableEnd(int protocolId, const CString& path) : adapter(JoinedConfig(path)), document(protocolId) {
        document.settings.SetInt(CString(keys::baud), 9600);
        document.settings.SetInt(CString(keys::resp_time), 2000);
        document.settings.SetInt(CString(keys::char_gap), 100);
        if (document.protocol) document.Reconfigure();
    }
    ~AdapterCableEnd() {
        if (m_runner) m_runner->Stop();
    }
    AdapterCableEnd(const AdapterCableEnd&) = delete;
    AdapterCableEnd& operator=(const AdapterCableEnd&) = delete;

    bool Ok() const { return document.loaded && !adapter.nameA.IsEmpty(); }
    bool StartMaster() { return Started(document.p().CreateMasterSim(Args())); }
    bool StartRtu() { return Started(document.p().CreateRtuSim(Args())); }
    CString StartError() const { return m_error; }
    void Stop() {
        if (m_runner) m_runner->Stop();
    }
    // The frames the runner's monitor matched to an exchange on a channel.
    std::vector<CKTMessage> Frames(const char* exchange, int channel) {
        std::vector<CKTMessage> out;
        for (const CKTMessage& m : owner.Of(MK_FRAME))
            if (m.GetChannel() == channel && m.GetText() == exchange) out.push_back(m);
        return out;
    }

    ListedAdapter adapter;
    ProtocolLine document;
    RecordingOwner owner;

private:
    static EmulatedAdapterConfig JoinedConfig(const CString& path) {
        EmulatedAdapterConfig config = AdapterOfKind(AdapterKind::Card);
        config.join = path;
        return config;
    }
    RunnerArgs Args() {
        return RunnerArgs{&document.components, &document.exchanges, &m_lock, &m_stats, &document.settings,
                          &document.options,    &document.pointInfo};
    }
    template <class R>
    bool Started(std::unique_ptr<R> runner) {
        runner->SetOwner(&owner);
        const bool ok = runner->StartSimulation(1, adapter.nameA, 0) == 1;
        if (!ok) m_error = runner->GetStartError();
        m_runner = std::move(runner);
        return ok;
    }

    CQorCriticalSection m_lock;
    LineStatistics m_stats;
    std::unique_ptr<CKTMonitor> m_runner;
    CString m_error;
};

// Master and RTU of a protocol in two processes, each with an emulated
// adapter, the adapters joined through a local socket as two adapters on one
// cable: the RTU in a child process, the master's end here.
class JoinedAdapterPair {
public:
    // setup (when given) adjusts each end's document before it starts.
    explicit JoinedAdapterPair(int protocolId, const std::function<void(AdapterCableEnd&)>& setup = {})
        : m_path(CString::Formatted("/tmp/kx-join-%d-%d.sock", protocolId, static_cast<int>(getpid()))) {
        ::unlink(m_path.c_str());
        int ready[2];
        if (pipe(ready) != 0) return;
        fflush(nullptr);
        m_child = fork();
        if (m_child == 0) {
            // The RTU's process: answers until it is told to stop.
            close(ready[0]);
            {
                AdapterCableEnd rtu(protocolId, m_path);
                if (setup) setup(rtu);
                const char ok = rtu.Ok() && rtu.StartRtu() ? 'y' : 'n';
                if (write(ready[1], &ok, 1) != 1) _exit(2);
                pause();
            }
            _exit(0);
        }
        close(ready[1]);
        char ok = 0;
        m_rtuStarted = m_child > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
        master = std::make_unique<AdapterCableEnd>(protocolId, m_path);
        if (setup) setup(*master);
    }
    ~JoinedAdapterPair() {
        master.reset();
        StopRtu();
        ::unlink(m_path.c_str());
    }
    JoinedAdapterPair(const JoinedAdapterPair&) = delete;
    JoinedAdapterPair& operator=(const JoinedAdapterPair&) = delete;

    bool RtuStarted() const { return m_rtuStarted; }

    // Polls the exchange every 300 ms (prepare sets it up first) until want
    // replies without errors came, for up to 30 s on a busy machine, then
    // stops the master and the RTU. The good replies; joined tells whether
    // the adapters were joined meanwhile.
    std::vector<CKTMessage> GoodReplies(const char* exchange, size_t want,
                                        const std::function<void(CKTExchange&)>& prepare = {}) {
        std::vector<CKTMessage> good;
        CKTExchange* poll = master && master->Ok() ? master->document.Find(exchange) : nullptr;
        if (!poll) {
            ADD_FAILURE() << "no master or no exchange " << exchange;
            return good;
        }
        if (prepare) prepare(*poll);
        poll->SetChanged(TRUE);
        poll->SetPeriod(300);
        poll->SetTransmit(TRUE);
        if (!master->StartMaster()) {
            ADD_FAILURE() << master->StartError().c_str();
            return good;
        }
        for (int wait = 0; wait < 600 && good.size() < want; ++wait) {
            good.clear();
            for (const CKTMessage& m : master->Frames(exchange, 1))
                if (m.GetErrorFlags() == 0) good.push_back(m);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        joined = master->adapter.unit->IsJoinConnected();
        master->Stop();
        StopRtu();
        return good;
    }

    std::unique_ptr<AdapterCableEnd> master;
    bool joined = false;

private:
    void StopRtu() {
        if (m_child <= 0) return;
        kill(m_child, SIGTERM);
        int status = 0;
        waitpid(m_child, &status, 0);
        m_child = -1;
    }

    CString m_path;
    pid_t m_child = -1;
    bool m_rtuStarted = false;
};

}  // namespace kxtest
