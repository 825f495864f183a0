// The simulated DNP outstation answering integrity polls over TCP loopback:
// 1000 analog inputs (16-bit with flags, about 3000 octets: two fragments,
// the first confirmed before the second goes). A client on the test side
// sends the poll, confirms the first fragment and takes the response in;
// the reply time runs from the poll sent to the last fragment taken in.
//
// First measurement (debug build, shared machine): p50 2.4 ms, p99 6.9 ms,
// the first frame after 0.4 ms. (Before the sockets sent without delay,
// each fragment's frames after the first waited for the delayed
// acknowledgement: p50 90 ms.) Target: p50 under 5 ms, p99 under 20 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/monitor/line_statistics.h"
#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/dnp3_rtu_sim.h"
#include "tests/support/dnp3_line.h"
#include "tests/support/socket_peer.h"

namespace {

using kxtest::Dnp3Line;
using kxtest::SocketPeer;

constexpr int kPoints = 1000;
constexpr int kPolls = 300;

// One link frame's user data; empty when none came.
std::vector<uint8_t> ReadFrame(const SocketPeer& peer) {
    SocketPeer::Bytes header = peer.Read(10, 3000);
    if (header.size() != 10) return {};
    const int total = dnp3::FrameOctets(header[2]);
    if (total < 10) return {};
    SocketPeer::Bytes rest = peer.Read(static_cast<size_t>(total - 10), 3000);
    header.insert(header.end(), rest.begin(), rest.end());
    return dnp3::UserData(header);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void BM_Dnp3RtuIntegrityPoll(benchmark::State& state) {
    for (auto _ : state) {
        Dnp3Line line(CProtocolAsynchDNP_LANWAN::kProtocolId);
        auto* analogs = dynamic_cast<CKTExchangeDNP*>(line.Find("Analog Inputs"));
        if (!line.loaded || !analogs) {
            state.SkipWithError("the DNP data did not load");
            return;
        }
        analogs->SetTransmit(TRUE);
        analogs->Qualifiers() = {0x01};
        analogs->Ranges1() = {0};
        analogs->Ranges2() = {kPoints - 1};
        CQorCriticalSection lock;
        LineStatistics stats;
        CKTDict settings;
        std::unique_ptr<CKTRTUSim> rtu = line.p().CreateRtuSim(RunnerArgs{
            &line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo});
        const int port = kxtest::FreePort();
        if (!rtu->StartSimulation(1, "127.0.0.1", port)) {
            state.SkipWithError("the outstation did not start");
            return;
        }
        SocketPeer master;
        for (int attempt = 0; attempt < 50 && !master.Valid(); ++attempt) {
            master = SocketPeer::Connect(port);
            if (!master.Valid()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<double> times, firsts;
        int objects = 0;
        for (int poll = 0; poll < kPolls && master.Valid(); ++poll) {
            const auto start = std::chrono::steady_clock::now();
            const uint8_t sequence = static_cast<uint8_t>(poll & 0x0F);
            const std::vector<uint8_t> request{static_cast<uint8_t>(0xC0 | sequence),
                                               0x01,
                                               0x3C,
                                               0x02,
                                               0x06,
                                               0x3C,
                                               0x03,
                                               0x06,
                                               0x3C,
                                               0x04,
                                               0x06,
                                               0x3C,
                                               0x01,
                                               0x06};
            const auto frames = kxtest::DnpFrames(0xC4, 10, 1, request, poll);
            if (!master.Send(frames[0])) break;
            std::vector<uint8_t> fragment;
            bool done = false;
            while (!done) {
                const std::vector<uint8_t> data = ReadFrame(master);
                if (data.empty()) break;
                if (fragment.empty() && firsts.size() == times.size())
                    firsts.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                                         .count());
                fragment.insert(fragment.end(), data.begin() + 1, data.end());
                if (!(data[0] & dnp3::kTpFin) || fragment.size() < 4) continue;
                const uint8_t control = fragment[0];
                objects += static_cast<int>(fragment.size());
                fragment.clear();
                if (control & dnp3::kApCon) {
                    const std::vector<uint8_t> confirm{static_cast<uint8_t>(0xC0 | (control & 0x0F)), 0x00};
                    master.Send(kxtest::DnpFrames(0xC4, 10, 1, confirm, poll)[0]);
                }
                done = (control & dnp3::kApFin) != 0;
            }
            if (!done) {
                state.SkipWithError("a response did not come whole");
                break;
            }
            times
                .push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        rtu->Stop();
        state.counters["polls"] = static_cast<double>(times.size());
        state.counters["octets_per_poll"] = times.empty() ? 0 : static_cast<double>(objects) / times.size();
        state.counters["reply_p50_ms"] = Percentile(times, 0.50);
        state.counters["reply_p99_ms"] = Percentile(times, 0.99);
        state.counters["reply_max_ms"] = Percentile(times, 1.0);
        state.counters["first_frame_p50_ms"] = Percentile(firsts, 0.50);
    }
}
BENCHMARK(BM_Dnp3RtuIntegrityPoll)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
