// Check-code throughput, bytes per second for each family: range checks over a
// 4 KiB frame of octets, word checks over the bytes of the words they cover.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/checkcode/security.h"

namespace {

// The fixed seed gives the same 4096 octets in each run, one per INT, so the families are timed on
// equal input.
std::vector<INT> Frame() {
    std::mt19937 rng(1);
    std::vector<INT> words(4096);
    for (auto& w : words) w = static_cast<INT>(rng() & 0xFF);
    return words;
}

template <class T>
void RangeCheck(benchmark::State& state) {
    const std::vector<INT> words = Frame();
    SecuritySettings s;
    s.flags = 0x300;
    T sec(s);
    DWORD out = 0;
    for (auto _ : state) {
        sec.ComputeRangeCheck(words, 0, static_cast<int>(words.size()), 0, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(words.size()));
}

// T is default-constructed here, where RangeCheck needs a constructor from SecuritySettings.
template <class T>
void WordCheck(benchmark::State& state) {
    const std::vector<INT> words = Frame();
    T sec;
    for (auto _ : state) {
        DWORD acc = 0;
        // The octet sits in bits 8 to 15 under a fixed upper half: 0xAB gives 0x5A5AAB00. XOR
        // folds the results into acc, so no call's result goes unused.
        for (INT w : words) acc ^= sec.ComputeWordCheck(static_cast<DWORD>(w) << 8 | 0x5A5A0000, FALSE, 0);
        benchmark::DoNotOptimize(acc);
    }
    // Four bytes per check, 16384 per pass, though just one octet of each word varies.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(words.size()) * 4);
}

void Hamming(benchmark::State& state) {
    const std::vector<INT> words = Frame();
    CSecurityHamming ham;
    for (auto _ : state) {
        WORD acc = 0;
        // Both halves carry the same octet, 0xAB giving 0xABAB; a pass encodes 4096 words, counted
        // as 8192 bytes.
        for (INT w : words) acc ^= ham.Encode(static_cast<WORD>(w << 8 | w));
        benchmark::DoNotOptimize(acc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(words.size()) * 2);
}

}  // namespace

BENCHMARK(RangeCheck<CSecurityLRC>)->Name("LRC");
BENCHMARK(RangeCheck<CSecurityLPC>)->Name("LPC");
BENCHMARK(RangeCheck<CSecurityLPCMODBUS>)->Name("LPC_Modbus");
BENCHMARK(RangeCheck<CSecurityCRC16>)->Name("CRC16");
BENCHMARK(RangeCheck<CSecurityCRC16_SDLC>)->Name("CRC16_SDLC");
BENCHMARK(RangeCheck<CSecurityCRC16_SCADAPAC5>)->Name("CRC16_SCADAPAC5");
BENCHMARK(RangeCheck<CSecurityCRC8>)->Name("CRC8");
BENCHMARK(RangeCheck<CSecurityBCH8>)->Name("BCH8");
BENCHMARK(RangeCheck<CSecurityBCH4>)->Name("BCH4");
BENCHMARK(RangeCheck<CSecurityTRW>)->Name("TRW");
BENCHMARK(RangeCheck<CSecurityTRW850>)->Name("TRW850");
BENCHMARK(RangeCheck<CSecuritySPAbus>)->Name("SPA_bus");
// A pass here is 4096 calls on single words, against one call over the whole frame in RangeCheck,
// so call overhead weighs more in these rates.
BENCHMARK(WordCheck<CSecurityBCH>)->Name("BCH_31_26");
BENCHMARK(WordCheck<CSecurityACS3000>)->Name("ACS3000");
BENCHMARK(Hamming)->Name("Hamming");

BENCHMARK_MAIN();
