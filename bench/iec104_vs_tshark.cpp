// IEC 870-5-104 APDUs decoded per second through the line monitor's
// Ethernet capture port into interpreted messages, each matched to its
// exchange of the installed templates with its objects as points, on two
// capture files: 100,000 APDUs, every other one an I-format APDU with one
// single point and its CP56Time2a time tag and the rest S-format
// acknowledgements; and 20,000 I-format APDUs of 30 short floating-point
// measured values each. bench/iec104_vs_tshark.sh holds both rates against
// tshark's full decode of the same files; the objects per second follow
// from the frames.
//
//   bench_iec104_vs_tshark [--kx_measured] --kx_write_pcap=FILE
//                          writes one of the capture files and exits
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "tests/support/capture_bench.h"
#include "tests/support/iec_line.h"
#include "tests/support/modbus_capture.h"

namespace {

constexpr int kMixedFrames = 100000;
constexpr int kMeasuredFrames = 20000;
constexpr int kMeasuredObjects = 30;

using Octs = std::vector<uint8_t>;

void PutLe(Octs& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void WriteMixed(const std::string& path) {
    kxtest::ModbusCapture capture(path, kxtest::ModbusCapture::kMaster, kxtest::ModbusCapture::kSlave, 2404);
    for (int i = 0; i < kMixedFrames / 2; ++i) {
        Octs asdu = {30, 1, 3, 0, 1, 0};
        PutLe(asdu, 1000 + static_cast<unsigned>(i % 500), 3);
        asdu.push_back(static_cast<uint8_t>(i & 1));
        PutLe(asdu, static_cast<unsigned>(i % 60000), 2);
        for (uint8_t o : {uint8_t(i % 60), uint8_t(i % 24), uint8_t(1 + i % 28), uint8_t(1 + i % 12), uint8_t(24)})
            asdu.push_back(o);
        capture.Segment(false, iec::Apdu(iec::IControl(i, 0), asdu));
        capture.Segment(true, iec::Apdu(iec::SControl(i + 1)));
    }
}

void WriteMeasured(const std::string& path) {
    kxtest::ModbusCapture capture(path, kxtest::ModbusCapture::kMaster, kxtest::ModbusCapture::kSlave, 2404);
    for (int i = 0; i < kMeasuredFrames; ++i) {
        Octs asdu = {13, kMeasuredObjects, 1, 0, 1, 0};
        for (int k = 0; k < kMeasuredObjects; ++k) {
            PutLe(asdu, 2000 + static_cast<unsigned>(k), 3);
            PutLe(asdu, std::bit_cast<uint32_t>(static_cast<float>(i) + 0.25f * static_cast<float>(k)), 4);
            asdu.push_back(0);
        }
        capture.Segment(false, iec::Apdu(iec::IControl(i, 0), asdu));
    }
}

struct Captures {
    kxtest::BenchCaptureFile mixed{"iec104_mixed", WriteMixed};
    kxtest::BenchCaptureFile measured{"iec104_measured", WriteMeasured};
};

const Captures& Files() {
    static Captures captures;
    return captures;
}

void Monitor(benchmark::State& state, const std::string& path, long frames, long objects) {
    kxtest::IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    if (!line.loaded) {
        state.SkipWithError("the installed IEC 870-5-104 data cannot be read");
        return;
    }
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    settings.SetString(CString(keys::nic_master_filter), "10.2.0.1");
    settings.SetString(CString(keys::nic_slave_filter), "10.2.0.2");
    const RunnerArgs args{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    kxtest::MonitorCaptureFile(state, line.p(), args, path, frames, true, 2404);
    state.counters["objects_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * objects), benchmark::Counter::kIsRate);
}

void BM_Iec104SinglePointsAndAcks(benchmark::State& state) {
    Monitor(state, Files().mixed.Path(), kMixedFrames, kMixedFrames / 2);
}
BENCHMARK(BM_Iec104SinglePointsAndAcks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Iec104MeasuredValues(benchmark::State& state) {
    Monitor(state, Files().measured.Path(), kMeasuredFrames, kMeasuredFrames * kMeasuredObjects);
}
BENCHMARK(BM_Iec104MeasuredValues)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    bool measured = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--kx_measured") == 0) measured = true;
    if (!measured) return kxtest::CaptureBenchMain(argc, argv, WriteMixed);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--kx_write_pcap=", 16) != 0) continue;
        try {
            WriteMeasured(argv[i] + 16);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 0;
    }
    return 1;
}
