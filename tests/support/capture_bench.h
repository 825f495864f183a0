// Benchmark support for programs that read a capture file they write
// themselves: the file, written once per run and removed at exit, and the
// program's main, where "--kx_write_pcap=FILE" only writes the file (the
// comparison scripts in bench/ hand the same file to tshark).
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_nic.h"
#include "tests/support/capture_read.h"

namespace kxtest {

using CaptureWriter = void (*)(const std::string& path);

class BenchCaptureFile {
public:
    BenchCaptureFile(const char* tag, CaptureWriter write)
        : m_path((std::filesystem::temp_directory_path() /
                  ("kx_bench_" + std::string(tag) + "_" + std::to_string(getpid()) + ".pcap"))
                     .string()) {
        write(m_path);
    }
    ~BenchCaptureFile() { std::filesystem::remove(m_path); }
    BenchCaptureFile(const BenchCaptureFile&) = delete;
    BenchCaptureFile& operator=(const BenchCaptureFile&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Counts the frames a monitor delivers; done once `expected` have come. A
// frame with error flags or without its exchange counts as bad.
class FrameCountingOwner : public OwnerCallbacks {
public:
    explicit FrameCountingOwner(long expected) : m_expected(expected) {}
    void DeliverMessage(std::unique_ptr<CKTMessage> message) override {
        if (message->GetKind() != MK_FRAME) return;
        if (message->GetErrorFlags() != 0 || message->GetText().IsEmpty()) ++bad;
        if (++frames == m_expected) done.Set();
    }
    std::atomic<long> frames{0};
    std::atomic<long> bad{0};
    CEvent done{EventReset::Manual};

private:
    long m_expected;
};

// Each iteration: the line monitor reads the capture file through its
// Ethernet capture port until `frames` frames have reached the owner (made
// by makeOwner(frames) for each iteration). decodedOnly: every frame must
// have decoded cleanly into its exchange.
template <typename MakeOwner>
void MonitorCaptureFileWith(benchmark::State& state, CProtocol& protocol, const RunnerArgs& args,
                            const std::string& path, long frames, bool decodedOnly, int servicePort,
                            MakeOwner makeOwner) {
    for (auto _ : state) {
        auto owner = makeOwner(frames);
        std::string error = ReadCaptureThroughMonitor(protocol, args, path, *owner, servicePort);
        if (error.empty() && decodedOnly && owner->bad != 0)
            error = "not every packet was delivered as a decoded frame";
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

inline void MonitorCaptureFile(benchmark::State& state, CProtocol& protocol, const RunnerArgs& args,
                               const std::string& path, long frames, bool decodedOnly, int servicePort = 502) {
    MonitorCaptureFileWith(state, protocol, args, path, frames, decodedOnly, servicePort,
                           [](long n) { return std::make_unique<FrameCountingOwner>(n); });
}

inline int CaptureBenchMain(int argc, char** argv, CaptureWriter write) {
    const char* kWrite = "--kx_write_pcap=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kWrite, std::strlen(kWrite)) == 0) {
            try {
                write(argv[i] + std::strlen(kWrite));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kxtest
