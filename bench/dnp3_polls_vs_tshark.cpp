// DNP 3.0 frames decoded per second: a capture file of 100,000 frames, class
// polls and their responses of a few dozen objects each (binary inputs with
// flags, analog inputs, counters, analog events with time), read through the
// line monitor's Ethernet capture port into interpreted messages, each
// matched to its exchange of the installed templates.
// bench/dnp3_vs_tshark.sh holds the rate against tshark's full decode of the
// same file.
//
//   bench_dnp3_polls_vs_tshark --kx_write_pcap=FILE   writes the capture file
//                                                     and exits
#include <benchmark/benchmark.h>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "tests/support/capture_bench.h"
#include "tests/support/dnp3_line.h"

namespace {

constexpr int kPolls = 50000;
constexpr int kFrames = 2 * kPolls;

kxtest::Octets Poll(int i) {
    const BYTE seq = static_cast<BYTE>(0xC0 | (i & 0x0F));
    switch (i % 4) {
    case 0: return {seq, 0x01, 60, 2, 0x06, 60, 3, 0x06, 60, 4, 0x06, 60, 1, 0x06};
    case 1: return {seq, 0x01, 60, 2, 0x06};
    case 2: return {seq, 0x01, 60, 3, 0x06};
    default: return {seq, 0x01, 60, 4, 0x06};
    }
}

// Twelve binary inputs with flags, ten 32-bit analogs, six counters and
// four analog events with time: 32 objects, one segment.
kxtest::Octets Response(int i) {
    kxtest::Octets f = {static_cast<BYTE>(0xC0 | (i & 0x0F)), 0x81, 0x00, 0x00};
    f.insert(f.end(), {1, 2, 0x00, 0, 11});
    for (int p = 0; p < 12; ++p) f.push_back(static_cast<BYTE>(((i + p) & 1) ? 0x81 : 0x01));
    f.insert(f.end(), {30, 1, 0x00, 0, 9});
    for (int p = 0; p < 10; ++p) {
        const uint32_t v = static_cast<uint32_t>(i * 7 + p);
        f.insert(f.end(), {0x01, BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)});
    }
    f.insert(f.end(), {20, 1, 0x00, 0, 5});
    for (int p = 0; p < 6; ++p) f.insert(f.end(), {0x01, BYTE(i), BYTE(i >> 8), 0, BYTE(p)});
    f.insert(f.end(), {32, 3, 0x28, 4, 0});
    for (int p = 0; p < 4; ++p) f.insert(f.end(), {BYTE(p), 0, 0x01, BYTE(i), 0, 0, 0, 0x10, 0x27, 0, 0, 0x90, 0x01});
    return f;
}

void WriteCapture(const std::string& path) {
    kxtest::DnpCapture capture(path);
    for (int i = 0; i < kPolls; ++i) {
        capture.Segment(true, kxtest::DnpFrames(0xC4, 10, 1, Poll(i), i)[0]);
        capture.Segment(false, kxtest::DnpFrames(0x44, 1, 10, Response(i), i)[0]);
    }
}

const std::string& CapturePath() {
    static kxtest::BenchCaptureFile file("dnp3_polls", WriteCapture);
    return file.Path();
}

RunnerArgs Args(kxtest::Dnp3Line& line, CQorCriticalSection& lock, LineStatistics& stats, CKTDict& settings) {
    settings.SetString(CString(keys::nic_master_filter), "10.3.0.1");
    settings.SetString(CString(keys::nic_slave_filter), "10.3.0.2");
    return RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
}

void BM_Dnp3PollsThroughNicPort(benchmark::State& state) {
    kxtest::Dnp3Line line(CProtocolAsynchDNP_LANWAN::kProtocolId);
    if (!line.loaded) {
        state.SkipWithError("the installed DNP data cannot be read");
        return;
    }
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    kxtest::MonitorCaptureFile(state, line.p(), Args(line, lock, stats, settings), CapturePath(), kFrames, true,
                               CProtocolAsynchDNP_LANWAN::kDefaultPort);
}
BENCHMARK(BM_Dnp3PollsThroughNicPort)->Unit(benchmark::kMillisecond)->UseRealTime();

// The protocol alone: the same kinds of frames, held as character records
// in memory, decoded and matched into interpreted messages on one thread.
void BM_Dnp3DecodePolls(benchmark::State& state) {
    kxtest::Dnp3Line line(CProtocolAsynchDNP_LANWAN::kProtocolId);
    if (!line.loaded) {
        state.SkipWithError("the installed DNP data cannot be read");
        return;
    }
    std::vector<CQorBitArray> frames;
    for (int i = 0; i < 64; ++i)
        for (const kxtest::Octets& f :
             {kxtest::DnpFrames(0xC4, 10, 1, Poll(i), i)[0], kxtest::DnpFrames(0x44, 1, 10, Response(i), i)[0]}) {
            CQorBitArray records;
            for (BYTE b : f) kxtest::AppendChar(line.p(), records, b);
            frames.push_back(std::move(records));
        }
    size_t i = 0;
    long bad = 0;
    for (auto _ : state) {
        const CQorBitArray& records = frames[i++ & 127];
        const int direction = (i & 1) ? 0 : 1;
        CKTExchange* exchange = nullptr;
        int element = 0, length = 0;
        DWORD flags = 0;
        CKTMessage message;
        if (line.p().DecodeFrame(records, TRUE, exchange, element, line.components, direction, message, flags,
                                 length) != FS_COMPLETE ||
            !exchange)
            ++bad;
        benchmark::DoNotOptimize(message.GetValueCount());
    }
    if (bad) state.SkipWithError("a frame did not decode");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Dnp3DecodePolls);

}  // namespace

int main(int argc, char** argv) { return kxtest::CaptureBenchMain(argc, argv, WriteCapture); }
