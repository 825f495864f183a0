// The line monitor on pseudo-terminal lines:
//   - latency from the last byte written on the line to the message handed
//     to the owner, for a frame whose length the protocol reads from it
//     (target under 2 ms) and for one that only the character gap ends
//     (target under char_gap + 2 ms);
//   - two lines carrying frames back to back at 115200 baud (11520
//     characters a second each) for the benchmark's duration: every byte
//     must come out in a frame of its line, in order.
// Times are reported per iteration; the worst case is a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/dict.h"
#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "tests/support/line_test_protocol.h"

namespace {

using kxtest::FakeOwner;
using kxtest::LineTestProtocol;
using kxtest::TestLine;
using Bytes = std::vector<BYTE>;

constexpr int kCharsPerSecond = 11520;  // 115200 baud, 10 bits a character

// A running monitor on line A (and line B with two lines).
struct Rig : kxtest::MonitorHarness {
    Rig(LineTestProtocol::Framing framing, int charGap, bool twoLines) {
        protocol.framing = framing;
        settings.SetInt(CString(keys::baud), 115200);
        settings.SetInt(CString(keys::char_gap), charGap);
        monitor = std::make_unique<CKTMonitor>(protocol, Args());
        monitor->SetOwner(&owner);
        ok = monitor->Start(1, lineA.name, twoLines ? lineB.name : CString(), 0, 1, 1) == 1;
    }
    ~Rig() { monitor.reset(); }

    std::unique_ptr<CKTMonitor> monitor;
    bool ok = false;
};

// Writes a frame, waits for its message and gives the time in between.
void MeasureLatency(benchmark::State& state, Rig& rig, const Bytes& frame, double targetMs) {
    if (!rig.ok) {
        state.SkipWithError("the monitor did not start");
        return;
    }
    LONGLONG worst = 0;
    for (auto _ : state) {
        rig.owner.Clear();
        // Taken just before the write: a pseudo-terminal takes the whole
        // frame at once, and a pause of this thread after the write must not
        // shorten the latency.
        const LONGLONG written = CKTMonitorPort::NowUs();
        rig.lineA.Write(frame);
        if (!rig.owner.WaitFor(1, MK_FRAME, 5000)) {
            state.SkipWithError("no frame delivered");
            return;
        }
        const LONGLONG latency = rig.owner.TimesOf(MK_FRAME)[0] - written;
        worst = std::max(worst, latency);
        state.SetIterationTime(static_cast<double>(latency) / 1e6);
    }
    state.counters["worst_ms"] = static_cast<double>(worst) / 1000.0;
    state.counters["target_ms"] = targetMs;
}

void BM_LatencyKnownLength(benchmark::State& state) {
    Rig rig(LineTestProtocol::Framing::Length, 100, false);
    Bytes frame(32, 0x5A);
    frame[0] = 32;
    frame[1] = 1;
    MeasureLatency(state, rig, frame, 2.0);
}
BENCHMARK(BM_LatencyKnownLength)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LatencyGapEnded(benchmark::State& state) {
    const int gap = static_cast<int>(state.range(0));
    Rig rig(LineTestProtocol::Framing::Gap, gap, false);
    Bytes frame(32, 0xA5);
    frame[1] = 1;
    MeasureLatency(state, rig, frame, gap + 2.0);
    state.counters["char_gap_ms"] = gap;
}
BENCHMARK(BM_LatencyGapEnded)->Arg(5)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Paces frames of 64 characters onto a line at 115200 baud until stop.
void FeedLine(const TestLine& line, BYTE seed, const std::atomic<bool>& stop, Bytes& sent) {
    constexpr int kFrame = 64;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; !stop; ++n) {
        Bytes frame(kFrame);
        frame[0] = kFrame;
        frame[1] = 1;
        for (int i = 2; i < kFrame; ++i) frame[static_cast<size_t>(i)] = static_cast<BYTE>(seed + n * 3 + i);
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * n * kFrame / kCharsPerSecond));
        if (!line.Write(frame)) return;
        sent.insert(sent.end(), frame.begin(), frame.end());
    }
}

void BM_TwoLinesAt115200(benchmark::State& state) {
    Rig rig(LineTestProtocol::Framing::Length, 100, true);
    if (!rig.ok) {
        state.SkipWithError("the monitor did not start");
        return;
    }
    size_t lost = 0, bytes = 0;
    for (auto _ : state) {
        rig.owner.Clear();
        std::atomic<bool> stop{false};
        Bytes sentA, sentB;
        std::thread a([&] { FeedLine(rig.lineA, 0x10, stop, sentA); });
        std::thread b([&] { FeedLine(rig.lineB, 0x80, stop, sentB); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
        a.join();
        b.join();
        const size_t frames = (sentA.size() + sentB.size()) / 64;
        rig.owner.WaitFor(frames, MK_FRAME, 3000);
        // Line A is channel 1, line B channel 0 (bottom_is_master unset).
        Bytes gotA, gotB;
        for (const auto& m : rig.owner.Of(MK_FRAME)) {
            const Bytes f = kxtest::BytesOf(m);
            (m.GetChannel() == 1 ? gotA : gotB).insert((m.GetChannel() == 1 ? gotA : gotB).end(), f.begin(), f.end());
        }
        for (const auto& [sent, got] : {std::pair{&sentA, &gotA}, std::pair{&sentB, &gotB}}) {
            bytes += sent->size();
            const size_t same =
                static_cast<size_t>(std::mismatch(sent->begin(), sent->end(), got->begin(), got->end()).first -
                                    sent->begin());
            lost += sent->size() - same;
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["bytes_lost"] = static_cast<double>(lost);
    if (lost) state.SkipWithError("bytes were lost");
}
BENCHMARK(BM_TwoLinesAt115200)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
