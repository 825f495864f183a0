// Packets per second through the capture's payload path: a capture file of
// 100,000 small TCP packets read through the capture thread; the same file
// through the line monitor's Ethernet capture port until every packet has
// been delivered to the owner as a decoded frame; and the payload extraction
// alone on frames in memory.
//
//   bench_nic_capture --kx_write_pcap=FILE   writes the capture file and exits
//                                            (bench/nic_vs_tshark.sh uses it)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/dict.h"
#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_nic.h"
#include "platform/nic_capture.h"
#include "tests/support/capture_bench.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/packet_frames.h"

namespace {

constexpr int kPackets = 100000;
const uint32_t kMaster = kxtest::Ip(192, 168, 7, 1);
const uint32_t kSlave = kxtest::Ip(192, 168, 7, 20);

// Modbus/TCP-sized polls and replies, alternating between master and slave;
// each payload is one frame of the line test protocol (its length first).
kxtest::PacketFields SmallTcpPacket(int i) {
    kxtest::PacketFields s;
    const bool request = i % 2 == 0;
    s.source = request ? kMaster : kSlave;
    s.destination = request ? kSlave : kMaster;
    s.sourcePort = request ? 49152 : 502;
    s.destinationPort = request ? 502 : 49152;
    s.payload = {12, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>(i >> 8), 0, 0, 6, 1, 3, 0, 0, 0, 10};
    return s;
}

void WriteCapture(const std::string& path) {
    kxtest::PcapFileWriter writer(path);
    for (int i = 0; i < kPackets; ++i)
        writer.Write(kxtest::BuildFrame(SmallTcpPacket(i)), 1700000000 + i / 1000, (i % 1000) * 1000);
}

// The file is written once per run and removed at exit.
const std::string& CapturePath() {
    static kxtest::BenchCaptureFile file("nic", WriteCapture);
    return file.Path();
}

class CountingSink : public INicPacketSink {
public:
    void OnPacket(const NicPacket& packet) override {
        ++packets;
        bytes += packet.payload.length;
    }
    long packets = 0;
    size_t bytes = 0;
};

void BM_CaptureFileToPayloads(benchmark::State& state) {
    const std::string& path = CapturePath();
    for (auto _ : state) {
        CQorNicCapture capture;
        CountingSink sink;
        if (!capture.OpenOffline(path.c_str()) ||
            !capture.SetFilter(kNicCaptureTcp | kNicCaptureUdp, kNicDefaultBufferSizeKB, kNicDefaultBufferCount,
                               MakeNicEndpoint(kMaster), MakeNicEndpoint(kSlave))) {
            state.SkipWithError(capture.GetLastError().c_str());
            return;
        }
        capture.SetSink(&sink);
        capture.StartCapture();
        capture.WaitForEnd(600000);
        capture.StopCapture();
        if (sink.packets != kPackets) {
            state.SkipWithError("not every packet was delivered");
            return;
        }
        benchmark::DoNotOptimize(sink.bytes);
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_CaptureFileToPayloads)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the document hands to the line monitor for a network protocol: the
// line test protocol, the capture filters on master and slave.
struct PortRig {
    PortRig() {
        protocol.connectionPort = 502;
        settings.SetString(CString(keys::nic_master_filter), CString(kxtest::IpText(kMaster)));
        settings.SetString(CString(keys::nic_slave_filter), CString(kxtest::IpText(kSlave)));
    }
    RunnerArgs Args() { return RunnerArgs{&components, &exchanges, &lock, &stats, &settings, &options, &pointInfo}; }

    kxtest::LineTestProtocol protocol;
    ComponentList components;
    ExchangeList exchanges;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings, options, pointInfo;
};

void BM_CaptureFileThroughNicPort(benchmark::State& state) {
    PortRig rig;
    kxtest::MonitorCaptureFile(state, rig.protocol, rig.Args(), CapturePath(), kPackets, false);
}
BENCHMARK(BM_CaptureFileThroughNicPort)->Unit(benchmark::kMillisecond)->UseRealTime();

// The port alone: the file's packets cut into frames and queued as items,
// with nobody taking them.
void BM_CaptureFileIntoNicPortQueue(benchmark::State& state) {
    PortRig rig;
    for (auto _ : state) {
        CKTMonitorPortNIC port(rig.protocol, rig.Args());
        port.SetCaptureFile(CapturePath().c_str());
        if (!port.Open("capture file", 502, 0)) {
            state.SkipWithError(port.GetErrorText().c_str());
            break;
        }
        port.WaitForCaptureEnd(600000);
        port.Close();
        MonitorItem item;
        long frames = 0;
        while (port.PopItem(item)) frames += item.type == MIT_FRAME;
        if (frames != kPackets) state.SkipWithError("not every packet became a frame");
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_CaptureFileIntoNicPortQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractPacketPayload(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 64; ++i) frames.push_back(kxtest::BuildFrame(SmallTcpPacket(i)));
    size_t bytes = 0;
    size_t i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& f = frames[i++ & 63];
        PacketPayload out;
        if (ExtractPacketPayload(f.data(), f.size(), out) == PacketParse::Payload) bytes += out.length;
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtractPacketPayload);

}  // namespace

int main(int argc, char** argv) { return kxtest::CaptureBenchMain(argc, argv, WriteCapture); }
