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
#include "tests/support/mix_bench.h"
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

// The mixed capture: six stations (units 1 to 6, each on a connection of
// its own) polled in turn with reads of holding and input registers of 1 to
// 125 registers, of coils and discrete inputs of 1 to 200 bits, writes of
// single coils and registers and of blocks of registers, and now and then a
// read of an address the slave does not have, answered with an exception;
// bare acknowledgements, and other traffic between the two hosts.
kxtest::Octets BitsPdu(BYTE function, int bits, int seed) {
    kxtest::Octets pdu{function, static_cast<BYTE>((bits + 7) / 8)};
    for (int i = 0; i < (bits + 7) / 8; ++i) pdu.push_back(static_cast<BYTE>(seed * 31 + i * 7));
    if (bits % 8) pdu.back() &= static_cast<BYTE>((1 << (bits % 8)) - 1);
    return pdu;
}

kxtest::Octets WritePdu(BYTE function, WORD address, WORD value) {
    return {function, static_cast<BYTE>(address >> 8), static_cast<BYTE>(address), static_cast<BYTE>(value >> 8),
            static_cast<BYTE>(value)};
}

long WriteMix(const std::string& path, long packets) {
    constexpr int kStations = 6;
    kxtest::MixedCapture capture(path, kxtest::Ip(10, 2, 0, 1), kxtest::Ip(10, 2, 0, 2), 502);
    std::vector<WORD> transactions(kStations);
    for (int round = 0; capture.Packets() < packets; ++round) {
        const int station = round % kStations;
        const BYTE unit = static_cast<BYTE>(station + 1);
        const WORD t = transactions[static_cast<size_t>(station)]++;
        const WORD start = static_cast<WORD>((round * 17) % 4000);
        kxtest::Octets request, response;
        std::vector<WORD> registers;
        const int kind = (round / kStations) % 10;
        switch (kind) {
        case 0:
        case 7:
        case 9: {
            const int count = kind == 7 ? 125 : kind == 9 ? 10 : 1 + (round * 7) % 60;
            request = kxtest::ReadPdu(3, start, static_cast<WORD>(count));
            for (int r = 0; r < count; ++r) registers.push_back(static_cast<WORD>(round * 3 + r * 101));
            response = kxtest::RegistersPdu(3, registers);
            break;
        }
        case 1: {
            const int count = 1 + (round * 3) % 40;
            request = kxtest::ReadPdu(4, start, static_cast<WORD>(count));
            for (int r = 0; r < count; ++r) registers.push_back(static_cast<WORD>(round + r));
            response = kxtest::RegistersPdu(4, registers);
            break;
        }
        case 2:
        case 3: {
            const BYTE function = kind == 2 ? 1 : 2;
            const int bits = 1 + (round * 13) % 200;
            request = kxtest::ReadPdu(function, start, static_cast<WORD>(bits));
            response = BitsPdu(function, bits, round);
            break;
        }
        case 4:
            request = WritePdu(6, start, static_cast<WORD>(round));
            response = request;
            break;
        case 5:
            request = WritePdu(5, start, (round & 1) ? 0xFF00 : 0x0000);
            response = request;
            break;
        case 6: {
            const int count = 1 + round % 20;
            request = kxtest::ReadPdu(16, start, static_cast<WORD>(count));
            request.push_back(static_cast<BYTE>(count * 2));
            for (int r = 0; r < count; ++r) {
                request.push_back(static_cast<BYTE>(r));
                request.push_back(static_cast<BYTE>(round));
            }
            response = kxtest::ReadPdu(16, start, static_cast<WORD>(count));
            break;
        }
        default:
            request = kxtest::ReadPdu(3, 9000, 4);
            response = {0x83, 0x02};
            break;
        }
        capture.Frame(station, true, kxtest::TcpFrame(t, unit, request));
        capture.Frame(station, false, kxtest::TcpFrame(t, unit, response));
        if (round % 3 == 0) capture.Ack(station, true);
        if (round % 4 == 1) capture.OtherTraffic(round / 4);
    }
    return capture.Frames();
}

const kxtest::MixPlan kMix{"modbus", WriteMix, CProtocolAsynchModbusTCP::kProtocolId, 502, "10.2.0.1", "10.2.0.2"};

void BM_ModbusMixToMessages(benchmark::State& state) { kxtest::MixToMessages<kxtest::ModbusLine>(state, kMix); }
BENCHMARK(BM_ModbusMixToMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the monitor thread decoding every connection itself, as
// without decoding lanes (fewer than four processors).
void BM_ModbusMixToMessagesOnOneThread(benchmark::State& state) {
    CKTMonitorPortNIC::SetDecodeLanes(0);
    kxtest::MixToMessages<kxtest::ModbusLine>(state, kMix);
    CKTMonitorPortNIC::SetDecodeLanes(-1);
}
BENCHMARK(BM_ModbusMixToMessagesOnOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModbusMixToText(benchmark::State& state) { kxtest::MixToText<kxtest::ModbusLine>(state, kMix); }
BENCHMARK(BM_ModbusMixToText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int mix = kxtest::MixMain<kxtest::ModbusLine>(argc, argv, kMix);
    return mix >= 0 ? mix : kxtest::CaptureBenchMain(argc, argv, WriteCapture);
}
