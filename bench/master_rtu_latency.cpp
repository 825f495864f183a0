// A master runner polling an RTU runner (in a child process) over a serial
// line made of two pseudo-terminals, with ten exchanges on 100 ms periods
// and no configured delays:
//   - reply latency: from the last byte of a request on the line to the
//     first byte of its reply (targets: p50 under 1 ms, p99 under 5 ms);
//   - scheduler tick lateness: how long after its due time each 100 ms tick
//     of the master's scheduler ran (target: within 10 ms).
// The line is tapped where the two pseudo-terminals are joined, so the
// times are those a line analyser would see.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/runners/master_sim.h"
#include "engine/runners/rtu_sim.h"
#include "tests/support/runner_rig.h"

namespace {

using kxtest::NullModem;
using kxtest::RegisteredPort;
using kxtest::RtuProcess;
using kxtest::RunnerDoc;

constexpr int kExchanges = 10;
constexpr int kRunMs = 3000;

void AddExchanges(RunnerDoc& doc, BOOL transmit) {
    for (int i = 0; i < kExchanges; ++i) {
        const std::string name = "Poll " + std::to_string(i);
        doc.Add(name.c_str(), {0x11, static_cast<BYTE>(0x20 + i)}, {0x11, static_cast<BYTE>(0xA0 + i), 0x5A}, 100,
                transmit);
    }
}

double Percentile(std::vector<LONGLONG> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return static_cast<double>(v[i]) / 1000.0;
}

void BM_MasterRtuReplyLatency(benchmark::State& state) {
    for (auto _ : state) {
        NullModem line;
        if (!line.Ok()) {
            state.SkipWithError("no pseudo-terminals");
            return;
        }
        std::mutex lock;
        std::vector<LONGLONG> latencies;
        std::vector<LONGLONG> lateness;
        LONGLONG requestEnd = 0;
        line.SetTap([&](int direction, const BYTE*, size_t, LONGLONG us) {
            std::lock_guard<std::mutex> hold(lock);
            if (direction == 0) {
                requestEnd = us;  // every request is written whole
            } else if (requestEnd != 0) {
                latencies.push_back(us - requestEnd);
                requestEnd = 0;
            }
        });
        RtuProcess rtu(line.PathB(), 0, [](RunnerDoc& doc, CKTRTUSim&) { AddExchanges(doc, FALSE); });
        line.Start();
        if (!rtu.Ready()) {
            state.SkipWithError(("the RTU did not start: " + rtu.FirstLine()).c_str());
            return;
        }
        RegisteredPort port(line.PathA());
        RunnerDoc doc;
        AddExchanges(doc, TRUE);
        std::unique_ptr<CKTMasterSim> master = doc.protocol.CreateMasterSim(doc.Args());
        master->SetOwner(&doc.owner);
        master->SetTickObserver([&](LONGLONG lateUs) {
            std::lock_guard<std::mutex> hold(lock);
            lateness.push_back(lateUs);
        });
        if (!master->StartSimulation(1, port.name, 0)) {
            state.SkipWithError("the master did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRunMs));
        master->Stop();
        line.Stop();
        rtu.Finish();

        std::lock_guard<std::mutex> hold(lock);
        state.counters["replies"] = static_cast<double>(latencies.size());
        state.counters["reply_p50_ms"] = Percentile(latencies, 0.50);
        state.counters["reply_p99_ms"] = Percentile(latencies, 0.99);
        state.counters["reply_max_ms"] = Percentile(latencies, 1.0);
        state.counters["ticks"] = static_cast<double>(lateness.size());
        state.counters["tick_late_p50_ms"] = Percentile(lateness, 0.50);
        state.counters["tick_late_p99_ms"] = Percentile(lateness, 0.99);
        state.counters["tick_late_max_ms"] = Percentile(lateness, 1.0);
        if (latencies.empty()) state.SkipWithError("no reply seen on the line");
    }
}
BENCHMARK(BM_MasterRtuReplyLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
