// DNP 3.0 link frames checked per second: a stream of frames of every size
// cut into frames with every CRC checked, and the CRC alone per octet.
#include <benchmark/benchmark.h>

#include "protocols/dnp3/dnp3_link.h"

namespace {

// Frames of 0 to 250 octets of user data back to back.
std::vector<uint8_t> Stream() {
    std::vector<uint8_t> stream;
    for (int n = 0; n <= dnp3::kMaxUserData; n += 7) {
        std::vector<uint8_t> data(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 31 + n);
        const std::vector<uint8_t> frame = dnp3::BuildLinkFrame(0x44, 3, 4, data);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

void BM_SplitStream(benchmark::State& state) {
    const std::vector<uint8_t> stream = Stream();
    for (auto _ : state) {
        std::vector<dnp3::LinkFrame> frames = dnp3::SplitLinkFrames(stream);
        benchmark::DoNotOptimize(frames.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_SplitStream);

void BM_Crc(benchmark::State& state) {
    const std::vector<uint8_t> block(16, 0xA5);
    for (auto _ : state) benchmark::DoNotOptimize(dnp3::Crc(block));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16);
}
BENCHMARK(BM_Crc);

}  // namespace

BENCHMARK_MAIN();
