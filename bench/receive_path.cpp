// Characters per second through the receive path as a port drives it: each
// character is stored, CheckFrame runs until the frame's exchange is known,
// then DecodeFrame runs whenever the characters it asked for are there.
// Frames of 8 to 800 characters against 50 and 200 exchanges; the first two
// words (station and function code) decide the exchange.
//
// CheckFrame reads each word once per call and no further than the known
// header length, and the port stops asking it once it names the exchange,
// so matching costs the same for every frame length; the cost per frame
// grows with its characters only through DecodeFrame, which reads each
// character once.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/message.h"
#include "tests/support/receive_fixtures.h"

namespace {

void ReceivePath(benchmark::State& state) {
    const int frameLength = static_cast<int>(state.range(0));
    const int exchangeCount = static_cast<int>(state.range(1));
    kxtest::GenericLine line(exchangeCount);
    std::vector<std::vector<kxtest::RxChar>> frames;
    for (int k = 0; k < 16; ++k) frames.push_back(line.Frame((k * 37 + 11) % exchangeCount, frameLength, k));

    CQorBitArray records;
    CKTMessage message;
    long long characters = 0;
    long long bad = 0;
    for (auto _ : state) {
        for (const std::vector<kxtest::RxChar>& frame : frames) {
            const kxtest::Received r =
                kxtest::Receive(line.protocol, records, &line.exchanges, line.components, frame, message);
            if (r.status != FS_COMPLETE) ++bad;
            characters += static_cast<long long>(frame.size());
        }
    }
    if (bad != 0) state.SkipWithError("a frame did not decode");
    state.SetItemsProcessed(characters);
    state.counters["us/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 16,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns/char"] =
        benchmark::Counter(static_cast<double>(characters), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(ReceivePath)
    ->ArgNames({"chars", "exchanges"})
    ->ArgsProduct({{8, 32, 128, 800}, {50, 200}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
