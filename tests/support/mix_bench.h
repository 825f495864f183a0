// Benchmark support for the mixed captures of bench/*_vs_tshark.sh: a
// capture of about a million packets of a line's traffic (MixedCapture),
// read through the line monitor's Ethernet capture port into interpreted
// messages, and the same with every message's display text built as the
// line view composes it and a copy of it reads.
//
// The capture is named by KX_MIX_PCAP with its count of protocol frames in
// KX_MIX_FRAMES (the scripts write it once and keep it); without them the
// program writes a small one of its own. The program's main takes
//   --kx_write_mix=FILE [--kx_packets=N]   writes the capture (default a
//                                          million packets), prints its
//                                          frames and exits
//   --kx_dump_text=FILE                    writes every message's text of
//                                          the capture to FILE and exits
//   --kx_decode_lanes                      prints how many decoding lanes a
//                                          capture port uses here and exits
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/ui/views/message_layout.h"
#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/ports/monitor_port_nic.h"
#include "tests/support/capture_bench.h"
#include "tests/support/mixed_capture.h"

namespace kxtest {

// Writes a mixed capture of about `packets` packets; returns its frames of
// the protocol.
using MixWriter = long (*)(const std::string& path, long packets);

struct MixPlan {
    const char* tag;
    MixWriter write;
    int protocolId;
    int servicePort;
    const char* master;  // the capture port's address filters
    const char* slave;
};

inline constexpr long kMixPackets = 1000000;
inline constexpr long kSmokeMixPackets = 20000;

// Builds every message's display text as the line view composes it (the
// fields and the raw characters) and a copy of it reads; with a file, writes
// each there with an empty line after it.
class TextBuildingOwner : public FrameCountingOwner {
public:
    TextBuildingOwner(long expected, CProtocol& protocol, const ComponentList& components,
                      const LineViewSettings& settings, std::FILE* out = nullptr)
        : FrameCountingOwner(expected),
          m_protocol(protocol),
          m_components(components),
          m_settings(settings),
          m_out(out) {}

    void DeliverMessage(std::unique_ptr<CKTMessage> message) override {
        ComposeMessage(*message, &m_protocol, &m_components, m_settings, m_captions, true, m_texts);
        const CString text = MessageAsText(m_texts);
        characters += text.GetLength();
        if (m_out != nullptr) {
            std::fwrite(text.c_str(), 1, static_cast<size_t>(text.GetLength()), m_out);
            std::fputs("\n\n", m_out);
        }
        FrameCountingOwner::DeliverMessage(std::move(message));
    }

    long long characters = 0;

private:
    CProtocol& m_protocol;
    const ComponentList& m_components;
    LineViewSettings m_settings;
    MessageCaptions m_captions;
    MessageTexts m_texts;
    std::FILE* m_out;
};

// The capture the benchmarks read: the scripts' one, or a small one of the
// program's own (removed at exit).
struct MixFile {
    std::string path;
    long frames = 0;
    bool own = false;
    ~MixFile() {
        if (own) std::filesystem::remove(path);
    }
};

inline const MixFile& Mix(const MixPlan& plan) {
    static MixFile file = [&plan] {
        MixFile f;
        const char* path = std::getenv("KX_MIX_PCAP");
        const char* frames = std::getenv("KX_MIX_FRAMES");
        if (path != nullptr && frames != nullptr) {
            f.path = path;
            f.frames = std::atol(frames);
            return f;
        }
        f.path = (std::filesystem::temp_directory_path() /
                  ("kx_bench_" + std::string(plan.tag) + "_mix_" + std::to_string(getpid()) + ".pcap"))
                     .string();
        f.own = true;
        f.frames = plan.write(f.path, kSmokeMixPackets);
        return f;
    }();
    return file;
}

// A line of the protocol as a new document sets it up, watching the mix's
// two hosts.
template <typename Line>
struct MixLine {
    explicit MixLine(const MixPlan& plan) : line(plan.protocolId) {
        settings.SetString(CString(keys::nic_master_filter), plan.master);
        settings.SetString(CString(keys::nic_slave_filter), plan.slave);
    }
    RunnerArgs Args() {
        return RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    }
    LineViewSettings View() const { return LineViewSettings::From(line.settings, &line.pointInfo); }
    std::unique_ptr<TextBuildingOwner> TextOwner(long frames, std::FILE* out = nullptr) {
        return std::make_unique<TextBuildingOwner>(frames, line.p(), line.components, View(), out);
    }

    Line line;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
};

// Capture file to interpreted messages, no text.
template <typename Line>
void MixToMessages(benchmark::State& state, const MixPlan& plan) {
    MixLine<Line> mix(plan);
    if (!mix.line.loaded) {
        state.SkipWithError("the installed protocol data cannot be read");
        return;
    }
    const MixFile& file = Mix(plan);
    MonitorCaptureFile(state, mix.line.p(), mix.Args(), file.path, file.frames, true, plan.servicePort);
}

// Capture file to interpreted messages and every message's display text.
template <typename Line>
void MixToText(benchmark::State& state, const MixPlan& plan) {
    MixLine<Line> mix(plan);
    if (!mix.line.loaded) {
        state.SkipWithError("the installed protocol data cannot be read");
        return;
    }
    const MixFile& file = Mix(plan);
    MonitorCaptureFileWith(state, mix.line.p(), mix.Args(), file.path, file.frames, true, plan.servicePort,
                           [&mix](long frames) { return mix.TextOwner(frames); });
}

// The mix's own options of main; -1 when none was given.
template <typename Line>
int MixMain(int argc, char** argv, const MixPlan& plan) {
    const char* kWrite = "--kx_write_mix=";
    const char* kPackets = "--kx_packets=";
    const char* kDump = "--kx_dump_text=";
    std::string write, dump;
    long packets = kMixPackets;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kx_decode_lanes") == 0) {
            std::printf("%d\n", CKTMonitorPortNIC::DecodeLanes());
            return 0;
        }
        if (std::strncmp(argv[i], kWrite, std::strlen(kWrite)) == 0) write = argv[i] + std::strlen(kWrite);
        if (std::strncmp(argv[i], kPackets, std::strlen(kPackets)) == 0)
            packets = std::atol(argv[i] + std::strlen(kPackets));
        if (std::strncmp(argv[i], kDump, std::strlen(kDump)) == 0) dump = argv[i] + std::strlen(kDump);
    }
    if (write.empty() && dump.empty()) return -1;
    try {
        if (!write.empty()) {
            std::printf("%ld\n", plan.write(write, packets));
            return 0;
        }
        MixLine<Line> mix(plan);
        if (!mix.line.loaded) throw std::runtime_error("the installed protocol data cannot be read");
        const MixFile& file = Mix(plan);
        std::FILE* out = std::fopen(dump.c_str(), "wb");
        if (out == nullptr) throw std::runtime_error("cannot write " + dump);
        auto owner = mix.TextOwner(file.frames, out);
        const std::string error =
            ReadCaptureThroughMonitor(mix.line.p(), mix.Args(), file.path, *owner, plan.servicePort);
        const bool closed = std::fclose(out) == 0;
        if (!error.empty()) throw std::runtime_error(error);
        if (!closed) throw std::runtime_error("cannot write " + dump);
        std::printf("%ld frames, %ld of them not decoded cleanly\n", owner->frames.load(), owner->bad.load());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace kxtest
