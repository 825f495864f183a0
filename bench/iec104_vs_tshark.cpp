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
#include "tests/support/mix_bench.h"
#include "tests/support/modbus_capture.h"

namespace {

// WriteMixed emits two frames a pass, so keep this even, or the file holds one frame fewer than
// the rate is computed from.
constexpr int kMixedFrames = 100000;
constexpr int kMeasuredFrames = 20000;
// Each object takes 8 octets (address 3, float 4, quality 1), so 30 of them and the 6-octet header
// make an ASDU of 246 octets. The protocol allows 249, so a 31st object would not fit.
constexpr int kMeasuredObjects = 30;

using Octs = std::vector<uint8_t>;

// Appends the low n octets of v, least significant first, and drops the higher ones: 1000 with n =
// 3 gives E8 03 00.
void PutLe(Octs& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void WriteMixed(const std::string& path) {
    kxtest::ModbusCapture capture(path, kxtest::ModbusCapture::kMaster, kxtest::ModbusCapture::kSlave, 2404);
    for (int i = 0; i < kMixedFrames / 2; ++i) {
        // Type 30, one object, cause 3 (spontaneous), originator 0, then common address 1 in two
        // octets.
        Octs asdu = {30, 1, 3, 0, 1, 0};
        PutLe(asdu, 1000 + static_cast<unsigned>(i % 500), 3);
        // Only the state bit is ever set. The quality bits in the same octet stay zero, so each
        // point reads as valid.
        asdu.push_back(static_cast<uint8_t>(i & 1));
        PutLe(asdu, static_cast<unsigned>(i % 60000), 2);
        // Minute, hour, day, month and year complete the time tag. Days stop at 28 so that each
        // date exists in whatever month it is paired with.
        for (uint8_t o : {uint8_t(i % 60), uint8_t(i % 24), uint8_t(1 + i % 28), uint8_t(1 + i % 12), uint8_t(24)})
            asdu.push_back(o);
        // The receive number stays 0 because the master sends no I-format frame in this capture.
        capture.Segment(false, iec::Apdu(iec::IControl(i, 0), asdu));
        // An acknowledgement names the next number expected, so frame i is answered with i + 1.
        capture.Segment(true, iec::Apdu(iec::SControl(i + 1)));
    }
}

void WriteMeasured(const std::string& path) {
    kxtest::ModbusCapture capture(path, kxtest::ModbusCapture::kMaster, kxtest::ModbusCapture::kSlave, 2404);
    for (int i = 0; i < kMeasuredFrames; ++i) {
        Octs asdu = {13, kMeasuredObjects, 1, 0, 1, 0};
        for (int k = 0; k < kMeasuredObjects; ++k) {
            PutLe(asdu, 2000 + static_cast<unsigned>(k), 3);
            // The float travels as its IEEE 754 bits: i = 1 and k = 2 give 1.5, which is
            // 0x3FC00000, written 00 00 C0 3F.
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

// The captures are constructed together on the first call and live until the program exits, so the
// paths handed to the benchmarks stay valid.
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
    // The arguments are only pointers to the line and the locals above, which must therefore
    // outlive the monitoring call below.
    const RunnerArgs args{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    kxtest::MonitorCaptureFile(state, line.p(), args, path, frames, true, 2404);
    // The objects of one pass times the passes, divided by the elapsed time. The measured file
    // counts 20,000 * 30 = 600,000 a pass.
    state.counters["objects_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * objects), benchmark::Counter::kIsRate);
}

void BM_Iec104SinglePointsAndAcks(benchmark::State& state) {
    // Only the I-format half of the frames carries an object, hence half as many objects as
    // frames.
    Monitor(state, Files().mixed.Path(), kMixedFrames, kMixedFrames / 2);
}
BENCHMARK(BM_Iec104SinglePointsAndAcks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Iec104MeasuredValues(benchmark::State& state) {
    Monitor(state, Files().measured.Path(), kMeasuredFrames, kMeasuredFrames * kMeasuredObjects);
}
BENCHMARK(BM_Iec104MeasuredValues)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mixed capture: four stations (common addresses 1 to 4, each on a
// connection of its own) sending spontaneous single and double points with
// time tags, periodic short floating-point values (1 to 30 a message),
// normalized values and floats with time tags; the master acknowledging
// with S-format APDUs, testing the link (TESTFR act and con), interrogating
// a station (act, con, a sequence of 20 to 60 normalized values, term) and
// setting its clock; bare acknowledgements, and other traffic between the
// two hosts.
void PutTime(Octs& asdu, int round) {
    // Round 61 gives 15250 ms, minute 1, hour 1, day 6, month 2, year 24, written 92 3B 01 01 06
    // 02 18.
    PutLe(asdu, static_cast<unsigned>((round * 250) % 60000), 2);
    for (uint8_t o :
         {uint8_t(round % 60), uint8_t(round / 60 % 24), uint8_t(1 + round % 28), uint8_t(1 + round % 12), uint8_t(24)})
        asdu.push_back(o);
}

// The count octet also carries the sequence flag in its top bit, so a caller wanting one shared
// start address passes it in already set.
Octs Header(uint8_t type, uint8_t count, uint8_t cause, int station) {
    return {type, count, cause, 0, static_cast<uint8_t>(station + 1), 0};
}

long WriteMix(const std::string& path, long packets) {
    constexpr int kStations = 4;
    kxtest::MixedCapture capture(path, kxtest::Ip(10, 2, 0, 1), kxtest::Ip(10, 2, 0, 2), 2404);
    std::vector<int> stationSent(kStations), masterSent(kStations);
    // The limit is tested between rounds only, so an exchange is never cut short and the last
    // round may run past it.
    for (int round = 0; capture.Packets() < packets; ++round) {
        const int station = round % kStations;
        // References into the vectors, so each station's numbering continues from one of its
        // rounds to the next.
        int& ns = stationSent[static_cast<size_t>(station)];
        int& nm = masterSent[static_cast<size_t>(station)];
        auto fromStation = [&](const Octs& asdu) {
            // The sender's number is used and then advanced, while the other side's current count
            // acknowledges everything it has sent so far on this connection.
            capture.Frame(station, false, iec::Apdu(iec::IControl(ns++, nm), asdu));
        };
        auto fromMaster = [&](const Octs& asdu) {
            capture.Frame(station, true, iec::Apdu(iec::IControl(nm++, ns), asdu));
        };
        // Dividing first gives all four stations the same kind before it changes: round 33 is
        // station 1, kind 8. With round % 10 the parity of round would tie each station to five of
        // the ten kinds.
        const int kind = (round / kStations) % 10;
        switch (kind) {
        case 0:
        case 5: {
            // With four stations round % 4 is also the station index, so station 0 always sends
            // one point and station 3 four.
            const int n = 1 + round % 4;
            Octs asdu = Header(30, static_cast<uint8_t>(n), 3, station);
            for (int k = 0; k < n; ++k) {
                PutLe(asdu, 1000 + static_cast<unsigned>((round + k) % 500), 3);
                asdu.push_back(static_cast<uint8_t>((round + k) & 1));
                PutTime(asdu, round + k);
            }
            fromStation(asdu);
            break;
        }
        case 1:
        case 6: {
            const int n = 1 + (round * 7) % 30;
            Octs asdu = Header(13, static_cast<uint8_t>(n), 1, station);
            for (int k = 0; k < n; ++k) {
                PutLe(asdu, 2000 + static_cast<unsigned>(k), 3);
                PutLe(asdu, std::bit_cast<uint32_t>(static_cast<float>(round) + 0.25f * static_cast<float>(k)), 4);
                asdu.push_back(0);
            }
            fromStation(asdu);
            break;
        }
        case 2: {
            const int n = 1 + round % 6;
            Octs asdu = Header(36, static_cast<uint8_t>(n), 3, station);
            for (int k = 0; k < n; ++k) {
                // Steps of 5 leave gaps between the addresses, unlike the consecutive ones of the
                // other kinds.
                PutLe(asdu, 3000 + static_cast<unsigned>(k * 5), 3);
                PutLe(asdu, std::bit_cast<uint32_t>(static_cast<float>(round % 1000) * 0.5f), 4);
                asdu.push_back(0);
                PutTime(asdu, round);
            }
            fromStation(asdu);
            break;
        }
        case 3: {
            const int n = 1 + round % 3;
            Octs asdu = Header(31, static_cast<uint8_t>(n), 3, station);
            for (int k = 0; k < n; ++k) {
                PutLe(asdu, 4000 + static_cast<unsigned>(k), 3);
                // Alternates 1 and 2, the two determined states of a double point; 0 and 3 are not
                // sent.
                asdu.push_back(static_cast<uint8_t>(1 + (round + k) % 2));
                PutTime(asdu, round);
            }
            fromStation(asdu);
            break;
        }
        case 4: {
            const int n = 1 + round % 20;
            Octs asdu = Header(9, static_cast<uint8_t>(n), 3, station);
            for (int k = 0; k < n; ++k) {
                PutLe(asdu, 5000 + static_cast<unsigned>(k), 3);
                PutLe(asdu, static_cast<unsigned>(round * 31 + k) & 0xFFFF, 2);
                asdu.push_back(0);
            }
            fromStation(asdu);
            break;
        }
        case 7:
            // Link tests carry no sequence numbers, so they bypass the two lambdas and leave both
            // counters alone.
            capture.Frame(station, true, iec::Apdu(iec::kTestFrAct));
            capture.Frame(station, false, iec::Apdu(iec::kTestFrCon));
            break;
        case 8: {
            Octs act = Header(100, 1, 6, station);
            PutLe(act, 0, 3);
            act.push_back(20);
            fromMaster(act);
            // Octet 2 is the cause. Rewriting it turns the same command into its confirmation (7)
            // and, after the values, its termination (10), so the order of these sends matters.
            act[2] = 7;
            fromStation(act);
            const int n = 20 + round % 41;
            // The top bit announces one start address followed by values without their own. In
            // round 32 n is 52, the octet is 0xB4 and the values belong to 6000 to 6051. n stays
            // at 60 or below, clear of the flag.
            Octs values = Header(11, static_cast<uint8_t>(0x80 | n), 20, station);
            PutLe(values, 6000, 3);
            for (int k = 0; k < n; ++k) {
                PutLe(values, static_cast<unsigned>(round + k * 3) & 0xFFFF, 2);
                values.push_back(0);
            }
            fromStation(values);
            act[2] = 10;
            fromStation(act);
            break;
        }
        default: {
            Octs sync = Header(103, 1, 6, station);
            PutLe(sync, 0, 3);
            PutTime(sync, round);
            fromMaster(sync);
            sync[2] = 7;
            fromStation(sync);
            break;
        }
        }
        // Odd rounds belong to stations 1 and 3, so stations 0 and 2 are acknowledged only by the
        // master's I-format frames.
        if (round % 2 == 1) capture.Frame(station, true, iec::Apdu(iec::SControl(ns)));
        if (round % 3 == 0) capture.Ack(station, true);
        if (round % 4 == 2) capture.OtherTraffic(round / 4);
    }
    return capture.Frames();
}

// Port and addresses must agree with those WriteMix puts into the capture.
const kxtest::MixPlan kMix{"iec104", WriteMix, CProtocolAsynchIEC_104::kProtocolId, 2404, "10.2.0.1", "10.2.0.2"};

void BM_Iec104MixToMessages(benchmark::State& state) { kxtest::MixToMessages<kxtest::IecLine>(state, kMix); }
BENCHMARK(BM_Iec104MixToMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Iec104MixToText(benchmark::State& state) { kxtest::MixToText<kxtest::IecLine>(state, kMix); }
BENCHMARK(BM_Iec104MixToText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int mix = kxtest::MixMain<kxtest::IecLine>(argc, argv, kMix);
    // A negative result means the mix did not handle the command line, and the options below get
    // their turn.
    if (mix >= 0) return mix;
    bool measured = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--kx_measured") == 0) measured = true;
    if (!measured) return kxtest::CaptureBenchMain(argc, argv, WriteMixed);
    for (int i = 1; i < argc; ++i) {
        // 16 is the length of the option's text, so argv[i] + 16 is the file name.
        if (std::strncmp(argv[i], "--kx_write_pcap=", 16) != 0) continue;
        try {
            WriteMeasured(argv[i] + 16);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 0;
    }
    // Reached when --kx_measured comes without a file to write; that option never runs the
    // benchmarks.
    return 1;
}
