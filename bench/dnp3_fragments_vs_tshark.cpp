// DNP 3.0 frames decoded per second on fragments of several segments: a
// capture file of class polls each answered by a 2048-octet fragment of
// analog inputs in nine segments, read through the line monitor's Ethernet
// capture port with about 200 exchanges in the document, each fragment
// followed across its segments and matched. bench/dnp3_vs_tshark.sh holds
// the rate against tshark's full decode (with reassembly) of the same file.
//
//   bench_dnp3_fragments_vs_tshark --kx_write_pcap=FILE   writes the capture
//                                                         file and exits
#include <benchmark/benchmark.h>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "protocols/dnp3/exchange_dnp3.h"
#include "tests/support/capture_bench.h"
#include "tests/support/dnp3_line.h"

namespace {

constexpr int kPolls = 10000;
constexpr int kSegments = 9;  // 2048 octets: eight of 249 and one of 56
constexpr int kFrames = kPolls * (1 + kSegments);
constexpr int kExchanges = 200;

// 2048 octets: the application header, one header of 16-bit analogs with
// flags (3 octets each) from 0 to 599, and a 16-bit count header of 16-bit
// analogs without flags for the rest.
kxtest::Octets Fragment(int i) {
    kxtest::Octets f = {static_cast<BYTE>(0xC0 | (i & 0x0F)), 0x81, 0x00, 0x00, 30, 2, 0x01, 0, 0, 0x57, 0x02};
    for (int p = 0; p < 600; ++p) f.insert(f.end(), {0x01, BYTE(i + p), BYTE(p >> 8)});
    f.insert(f.end(), {30, 4, 0x08, 0, 0});
    const size_t left = (2048 - f.size()) / 2;  // 116
    f[f.size() - 2] = static_cast<BYTE>(left);
    for (size_t p = 0; p < left; ++p) f.insert(f.end(), {BYTE(p), BYTE(i)});
    return f;
}

void WriteCapture(const std::string& path) {
    kxtest::DnpCapture capture(path);
    int sequence = 0;
    for (int i = 0; i < kPolls; ++i) {
        capture.Segment(true, kxtest::DnpFrames(0xC4, 10, 1, {BYTE(0xC0 | (i & 0x0F)), 0x01, 60, 1, 0x06}, i)[0]);
        for (const kxtest::Octets& frame : kxtest::DnpFrames(0x44, 1, 10, Fragment(i), sequence)) {
            capture.Segment(false, frame);
            ++sequence;
        }
    }
}

const std::string& CapturePath() {
    static kxtest::BenchCaptureFile file("dnp3_fragments", WriteCapture);
    return file.Path();
}

void BM_Dnp3FragmentsThroughNicPort(benchmark::State& state) {
    kxtest::Dnp3Line line(CProtocolAsynchDNP_LANWAN::kProtocolId);
    if (!line.loaded) {
        state.SkipWithError("the installed DNP data cannot be read");
        return;
    }
    // The document's other exchanges: reads of single points, ahead of the
    // templates in the list.
    std::vector<std::unique_ptr<CKTExchange>> more;
    for (int k = static_cast<int>(line.exchanges.size()); k < kExchanges; ++k) {
        auto e = line.p().CreateExchange();
        auto& dnp = dynamic_cast<CKTExchangeDNP&>(*e);
        e->SetName(CString("Read point ") + CString(std::to_string(k).c_str()));
        dnp.SetDLFunction(0xC4);
        dnp.SetAPFunction(1);
        dnp.Objects() = {30 + k % 4};
        dnp.Variations() = {1 + k % 3};
        dnp.Qualifiers() = {0x17};
        dnp.Ranges1() = {1};
        dnp.Ranges2() = {0};
        line.exchanges.insert(line.exchanges.begin(), e.get());
        more.push_back(std::move(e));
    }
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    settings.SetString(CString(keys::nic_master_filter), "10.3.0.1");
    settings.SetString(CString(keys::nic_slave_filter), "10.3.0.2");
    const RunnerArgs args{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    kxtest::MonitorCaptureFile(state, line.p(), args, CapturePath(), kFrames, true,
                               CProtocolAsynchDNP_LANWAN::kDefaultPort);
}
BENCHMARK(BM_Dnp3FragmentsThroughNicPort)->Unit(benchmark::kMillisecond)->UseRealTime();

// The protocol alone: the segments of one fragment in memory, decoded in
// turn.
void BM_Dnp3DecodeSegments(benchmark::State& state) {
    kxtest::Dnp3Line line(CProtocolAsynchDNP_LANWAN::kProtocolId);
    if (!line.loaded) {
        state.SkipWithError("the installed DNP data cannot be read");
        return;
    }
    std::vector<CQorBitArray> frames;
    int sequence = 0;
    for (int i = 0; i < 4; ++i)
        for (const kxtest::Octets& f : kxtest::DnpFrames(0x44, 1, 10, Fragment(i), sequence)) {
            ++sequence;
            CQorBitArray records;
            for (BYTE b : f) kxtest::AppendChar(line.p(), records, b);
            frames.push_back(std::move(records));
        }
    size_t i = 0;
    long bad = 0;
    for (auto _ : state) {
        const CQorBitArray& records = frames[i++ % frames.size()];
        CKTExchange* exchange = nullptr;
        int element = 0, length = 0;
        DWORD flags = 0;
        CKTMessage message;
        const FrameStatus status =
            line.p().DecodeFrame(records, TRUE, exchange, element, line.components, 1, message, flags, length);
        if (status != FS_COMPLETE && status != FS_COMPLETE_OPEN) ++bad;
        benchmark::DoNotOptimize(message.GetValueCount());
    }
    if (bad) state.SkipWithError("a frame did not decode");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Dnp3DecodeSegments);

}  // namespace

int main(int argc, char** argv) { return kxtest::CaptureBenchMain(argc, argv, WriteCapture); }
