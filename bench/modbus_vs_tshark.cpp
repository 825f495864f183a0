// Modbus/TCP frames decoded per second: a capture file of 100,000 request
// and response pairs (reads of 10 holding registers) read through the line
// monitor's Ethernet capture port into interpreted messages, each matched to
// its exchange of the installed templates with its registers as points.
// bench/modbus_vs_tshark.sh holds the rate against tshark's full decode of
// the same file.
//
//   bench_modbus_vs_tshark --kx_write_pcap=FILE   writes the capture file
//                                                 and exits
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_nic.h"
#include "tests/support/capture_bench.h"
#include "tests/support/modbus_capture.h"
#include "tests/support/modbus_line.h"

namespace {

constexpr int kPairs = 100000;
constexpr int kFrames = 2 * kPairs;

void WriteCapture(const std::string& path) {
    kxtest::ModbusCapture capture(path);
    std::vector<WORD> registers(10);
    for (int i = 0; i < kPairs; ++i) {
        const WORD transaction = static_cast<WORD>(i);
        const WORD start = static_cast<WORD>(i % 1000);
        for (size_t r = 0; r < registers.size(); ++r) registers[r] = static_cast<WORD>(i + r);
        capture.Segment(true, kxtest::TcpFrame(transaction, 1, kxtest::ReadPdu(3, start, 10)));
        capture.Segment(false, kxtest::TcpFrame(transaction, 1, kxtest::RegistersPdu(3, registers)));
    }
}

const std::string& CapturePath() {
    static kxtest::BenchCaptureFile file("modbus", WriteCapture);
    return file.Path();
}

void BM_ModbusCaptureThroughNicPort(benchmark::State& state) {
    kxtest::ModbusLine line(CProtocolAsynchModbusTCP::kProtocolId);
    if (!line.loaded) {
        state.SkipWithError("the installed Modbus/TCP data cannot be read");
        return;
    }
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    settings.SetString(CString(keys::nic_master_filter), "10.2.0.1");
    settings.SetString(CString(keys::nic_slave_filter), "10.2.0.2");
    const RunnerArgs args{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    kxtest::MonitorCaptureFile(state, line.p(), args, CapturePath(), kFrames, true);
}
BENCHMARK(BM_ModbusCaptureThroughNicPort)->Unit(benchmark::kMillisecond)->UseRealTime();

// The protocol alone: the same frames, held as character records in
// memory, matched and decoded into interpreted messages on one thread.
void BM_ModbusDecodeFrames(benchmark::State& state) {
    kxtest::ModbusLine line(CProtocolAsynchModbusTCP::kProtocolId);
    if (!line.loaded) {
        state.SkipWithError("the installed Modbus/TCP data cannot be read");
        return;
    }
    std::vector<CQorBitArray> frames;
    std::vector<WORD> registers(10);
    for (int i = 0; i < 64; ++i) {
        for (size_t r = 0; r < registers.size(); ++r) registers[r] = static_cast<WORD>(i + r);
        for (const kxtest::Octets& f :
             {kxtest::TcpFrame(static_cast<WORD>(i), 1, kxtest::ReadPdu(3, 0, 10)),
              kxtest::TcpFrame(static_cast<WORD>(i), 1, kxtest::RegistersPdu(3, registers))}) {
            CQorBitArray records;
            for (BYTE b : f) kxtest::AppendChar(line.p(), records, b);
            frames.push_back(std::move(records));
        }
    }
    size_t i = 0;
    long bad = 0;
    ValueList request;
    for (auto _ : state) {
        const CQorBitArray& records = frames[i++ & 127];
        const int direction = static_cast<int>(i & 1) ? 0 : 1;
        int dir = direction;
        CKTExchange* exchange = nullptr;
        int element = 0;
        int length = 0;
        line.p().CheckFrame(records, &line.exchanges, line.components, dir, exchange, element, length);
        CKTMessage message;
        if (direction == 1) message.GetParamValues() = request;
        DWORD flags = 0;
        if (line.p().DecodeFrame(records, TRUE, exchange, element, line.components, direction, message, flags,
                                 length) != FS_COMPLETE)
            ++bad;
        if (direction == 0) request = message.GetParamValues();
        benchmark::DoNotOptimize(message.GetValueCount());
    }
    if (bad) state.SkipWithError("a frame did not decode");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModbusDecodeFrames);

}  // namespace

int main(int argc, char** argv) { return kxtest::CaptureBenchMain(argc, argv, WriteCapture); }
