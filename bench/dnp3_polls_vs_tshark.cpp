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
#include "tests/support/mix_bench.h"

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

// The mixed capture: five outstations (addresses 10 to 14, each on a
// connection of its own) polled in turn by master 1: integrity polls
// answered with 8 to 300 binary inputs, 5 to 120 analogs and counters (up to
// several link frames), class 1 polls answered with binary events with time
// and confirmed, class 2 and event polls answered with analog events with
// time, class 3 polls answered with nothing, writes of the time, and
// unsolicited responses of binary events, confirmed; bare
// acknowledgements, and other traffic between the two hosts.
void PutTime(kxtest::Octets& f, long round) {
    const uint64_t ms = 1700000000000ull + static_cast<uint64_t>(round) * 250;
    for (int b = 0; b < 6; ++b) f.push_back(static_cast<BYTE>(ms >> (8 * b)));
}

kxtest::Octets Integrity(BYTE control, int round) {
    kxtest::Octets f = {control, 0x81, 0x00, 0x00};
    const int binaries = 8 + (round * 37) % 293;
    const int analogs = 5 + (round * 11) % 116;
    const int counters = 1 + round % 16;
    f.insert(f.end(), {1, 2, 0x01, 0, 0, BYTE(binaries - 1), BYTE((binaries - 1) >> 8)});
    for (int p = 0; p < binaries; ++p) f.push_back(static_cast<BYTE>(((round + p) % 3) ? 0x81 : 0x01));
    f.insert(f.end(), {30, 1, 0x00, 0, BYTE(analogs - 1)});
    for (int p = 0; p < analogs; ++p) {
        const uint32_t v = static_cast<uint32_t>(round * 7 + p * 1000);
        f.insert(f.end(), {0x01, BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)});
    }
    f.insert(f.end(), {20, 1, 0x00, 0, BYTE(counters - 1)});
    for (int p = 0; p < counters; ++p) f.insert(f.end(), {0x01, BYTE(round), BYTE(round >> 8), 0, BYTE(p)});
    return f;
}

kxtest::Octets BinaryEvents(BYTE control, BYTE function, int round) {
    kxtest::Octets f = {control, function, 0x00, 0x00};
    const int count = 1 + round % 10;
    f.insert(f.end(), {2, 2, 0x28, BYTE(count), 0});
    for (int p = 0; p < count; ++p) {
        f.insert(f.end(), {BYTE((round + p) % 200), 0, BYTE((round + p) & 1 ? 0x81 : 0x01)});
        PutTime(f, round + p);
    }
    return f;
}

kxtest::Octets AnalogEvents(BYTE control, int round) {
    kxtest::Octets f = {control, 0x81, 0x00, 0x00};
    const int count = 1 + round % 8;
    f.insert(f.end(), {32, 3, 0x28, BYTE(count), 0});
    for (int p = 0; p < count; ++p) {
        const uint32_t v = static_cast<uint32_t>(round * 13 + p);
        f.insert(f.end(), {BYTE(p * 3), 0, 0x01, BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)});
        PutTime(f, round + p);
    }
    return f;
}

long WriteMix(const std::string& path, long packets) {
    constexpr int kStations = 5;
    kxtest::MixedCapture capture(path, kxtest::Ip(10, 3, 0, 1), kxtest::Ip(10, 3, 0, 2),
                                 CProtocolAsynchDNP_LANWAN::kDefaultPort);
    std::vector<int> masterTransport(kStations), outstationTransport(kStations);
    std::vector<int> sequence(kStations), unsolicited(kStations);
    for (int round = 0; capture.Packets() < packets; ++round) {
        const int station = round % kStations;
        const WORD outstation = static_cast<WORD>(10 + station);
        auto send = [&](bool fromMaster, const kxtest::Octets& fragment) {
            int& transport = (fromMaster ? masterTransport : outstationTransport)[static_cast<size_t>(station)];
            const auto frames = fromMaster ? kxtest::DnpFrames(0xC4, outstation, 1, fragment, transport)
                                           : kxtest::DnpFrames(0x44, 1, outstation, fragment, transport);
            transport += static_cast<int>(frames.size());
            for (const kxtest::Octets& f : frames) capture.Frame(station, fromMaster, f);
        };
        const BYTE seq = static_cast<BYTE>(sequence[static_cast<size_t>(station)]++ & 0x0F);
        const BYTE request = static_cast<BYTE>(0xC0 | seq);
        const int kind = (round / kStations) % 8;
        switch (kind) {
        case 0:
            send(true, {request, 0x01, 60, 2, 0x06, 60, 3, 0x06, 60, 4, 0x06, 60, 1, 0x06});
            send(false, Integrity(request, round));
            break;
        case 1:
        case 5:
            send(true, {request, 0x01, 60, 2, 0x06});
            send(false, BinaryEvents(static_cast<BYTE>(0xE0 | seq), 0x81, round));
            send(true, {request, 0x00});
            break;
        case 2:
            send(true, {request, 0x01, 60, 3, 0x06});
            send(false, AnalogEvents(request, round));
            break;
        case 3:
            send(true, {request, 0x01, 60, 4, 0x06});
            send(false, {request, 0x81, 0x00, 0x00});
            break;
        case 4:
            send(true, {request, 0x01, 60, 2, 0x06, 60, 3, 0x06, 60, 4, 0x06});
            send(false, AnalogEvents(request, round));
            break;
        case 6: {
            kxtest::Octets write = {request, 0x02, 50, 1, 0x07, 1};
            PutTime(write, round);
            send(true, write);
            send(false, {request, 0x81, 0x00, 0x00});
            break;
        }
        default: {
            const BYTE u = static_cast<BYTE>(0xF0 | (unsolicited[static_cast<size_t>(station)]++ & 0x0F));
            send(false, BinaryEvents(u, 0x82, round));
            send(true, {static_cast<BYTE>(u & 0xDF), 0x00});
            break;
        }
        }
        if (round % 3 == 0) capture.Ack(station, false);
        if (round % 5 == 2) capture.OtherTraffic(round / 5);
    }
    return capture.Frames();
}

const kxtest::MixPlan kMix{
    "dnp3",     WriteMix,  CProtocolAsynchDNP_LANWAN::kProtocolId, CProtocolAsynchDNP_LANWAN::kDefaultPort,
    "10.3.0.1", "10.3.0.2"};

void BM_Dnp3MixToMessages(benchmark::State& state) { kxtest::MixToMessages<kxtest::Dnp3Line>(state, kMix); }
BENCHMARK(BM_Dnp3MixToMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Dnp3MixToText(benchmark::State& state) { kxtest::MixToText<kxtest::Dnp3Line>(state, kMix); }
BENCHMARK(BM_Dnp3MixToText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int mix = kxtest::MixMain<kxtest::Dnp3Line>(argc, argv, kMix);
    return mix >= 0 ? mix : kxtest::CaptureBenchMain(argc, argv, WriteCapture);
}
