// The master simulation against the opendnp3 outstation for a long run, in
// the settings of a field station: link addresses 7 (master) and 1234, 500
// binaries and 300 analogs, fragments of up to 2048 octets (each integrity
// poll answered in two fragments of several segments), unsolicited
// responses on and a round of events every second. Integrity Poll every 5 s
// and Event Poll every second, both marked for transmission.
//
// Every message is checked as it arrives: each static point against the
// outstation's database, every fragment that asks for a confirm confirmed
// with its sequence and UNS bit, no time-out or other notice. The counters
// report what went wrong; all of them stay 0 on a sound line.
//
// Runs KX_SOAK_SECONDS seconds, 5 unless set (the build's smoke run); the
// soak proper is
//   KX_SOAK_SECONDS=300 build/test/bench_dnp3_soak
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "protocols/dnp3/dnp3_master.h"
#include "tests/support/dnp3_line.h"
#include "tests/support/dnp3_outstation_peer.h"
#include "tests/support/socket_peer.h"

namespace {

constexpr LONG kMaster = 7;
constexpr LONG kOutstation = 1234;
constexpr int kBinaries = 500;
constexpr int kAnalogs = 300;

// Checks each message as the master delivers it, keeping nothing of it.
class CheckingOwner : public OwnerCallbacks {
public:
    void DeliverMessage(std::unique_ptr<CKTMessage> message) override {
        if (message->GetKind() == MK_TEXT) {
            ++notices;
            return;
        }
        if (message->GetKind() != MK_FRAME) return;
        const dnp3::FrameFacts f = dnp3::ReadFrameFacts(*message);
        std::lock_guard<std::mutex> hold(m_lock);
        if (message->GetChannel() == 0) {
            // A confirm meets the oldest fragment that asked for one.
            if (f.userData && f.function == 0) {
                for (auto it = m_owed.begin(); it != m_owed.end(); ++it)
                    if ((*it & 0x3F) == (f.apControl & 0x3F)) {
                        m_owed.erase(it);
                        break;
                    }
            }
            return;
        }
        if (message->GetErrorFlags() != 0) ++damaged;
        if (f.userData && (f.transport & dnp3::kTpFin) && (f.function == 129 || f.function == 130)) {
            ++fragments;
            if (f.apControl & dnp3::kApCon) m_owed.push_back(f.apControl & 0x3F);
            // Only the last few may wait for their confirm.
            if (m_owed.size() > 4) {
                ++unconfirmed;
                m_owed.pop_front();
            }
        }
        for (const MessageValue& v : message->GetValues()) {
            const LONG type = v.key.part[PointKey::PointType];
            const LONG index = v.key.part[PointKey::PointNumber];
            if (type != 1 && type != 4) continue;
            ++values;
            if (v.key.part[PointKey::Rtu] != kOutstation) ++wrong;
            // Events change the first points; the others keep their start.
            if (index < 8) continue;
            if (type == 1 && !v.value.HasAttribute2()) {
                for (int bit = 0; bit < std::max(1, v.value.GetBitWidth()); ++bit)
                    if (index + bit >= 8 && ((v.value.GetInt64() >> bit) & 1) != ((index + bit) % 3 == 0 ? 1 : 0))
                        ++wrong;
                continue;
            }
            if (type == 1 && v.value.GetInt64() != (index % 3 == 0 ? 1 : 0)) ++wrong;
            if (type == 4 && v.value.GetDouble() != index * 10.0 - 1000) ++wrong;
        }
    }

    std::atomic<long> values{0}, wrong{0}, fragments{0}, unconfirmed{0}, notices{0}, damaged{0};

private:
    std::mutex m_lock;
    std::deque<int> m_owed;
};

void BM_Dnp3MasterSoak(benchmark::State& state) {
#ifndef KX_DNP3_PEER
    state.SkipWithError("the opendnp3 peer was not built (configure with -DKX_PEERS_DIR=$(scripts/peers.sh))");
    return;
#else
    const char* seconds = std::getenv("KX_SOAK_SECONDS");
    const int runSeconds = seconds ? std::atoi(seconds) : 5;
    for (auto _ : state) {
        kxtest::Dnp3Line line(CProtocolAsynchDNP_LANWAN::kProtocolId);
        if (!line.loaded) {
            state.SkipWithError("the DNP data did not load");
            return;
        }
        ValueList addresses(line.components.size(), NOT_SET);
        addresses[0] = kOutstation;
        addresses[1] = kMaster;
        line.p().Configure(line.defaults, line.options, line.pointInfo, line.settings, addresses);
        for (const auto& [name, period] : {std::pair<const char*, int>{"Integrity Poll", 5000}, {"Event Poll", 1000}}) {
            CKTExchange* e = line.Find(name);
            if (!e) {
                state.SkipWithError("no poll exchange");
                return;
            }
            e->SetPeriod(period);
            e->SetTransmit(TRUE);
        }
        const int port = kxtest::FreePort();
        kxtest::Outstation outstation({"--outstation", "tcp", std::to_string(port), "local=1234", "remote=7",
                                       "binaries=500", "analogs=300", "fragment=2048", "unsol=1"});
        if (!outstation.WaitFor("ready")) {
            state.SkipWithError("the outstation did not start");
            return;
        }
        CQorCriticalSection lock;
        LineStatistics stats;
        CKTDict run;
        run.SetInt(CString(keys::resp_time), 3000);
        CheckingOwner owner;
        auto master = line.p().CreateMasterSim(RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &run,
                                                          &line.options, &line.pointInfo});
        master->SetOwner(&owner);
        master->ReadSettings();
        if (master->StartSimulation(1, "127.0.0.1", port) != 1) {
            state.SkipWithError("the master did not start");
            return;
        }
        for (int s = 0; s < runSeconds; ++s) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            outstation.Cue("events");
        }
        master->Stop();
        state.counters["values"] = static_cast<double>(owner.values.load());
        state.counters["wrong"] = static_cast<double>(owner.wrong.load());
        state.counters["fragments"] = static_cast<double>(owner.fragments.load());
        state.counters["unconfirmed"] = static_cast<double>(owner.unconfirmed.load());
        state.counters["notices"] = static_cast<double>(owner.notices.load());
        state.counters["damaged"] = static_cast<double>(owner.damaged.load());
        if (owner.wrong || owner.unconfirmed || owner.notices || owner.damaged || owner.values < kBinaries + kAnalogs)
            state.SkipWithError("points lost or wrong, fragments unconfirmed or notices: see the counters");
    }
#endif
}

BENCHMARK(BM_Dnp3MasterSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
