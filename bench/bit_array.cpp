// Field reads and writes per second on the bit arrays, for 1- to 16-bit fields
// in both bit orders, and the stamped reads of received line bytes.
#include <benchmark/benchmark.h>

#include "core/bit_accumulator.h"
#include "core/bit_array.h"

namespace {

constexpr UINT kBytes = 4096;

// Fills the array a byte at a time with 11, 48, 85 and so on modulo 256; as 37 is odd, the pattern
// goes through all 256 values before it repeats.
CQorBitArray Filled() {
    CQorBitArray a(kBytes);
    UINT cursor = 0;
    for (UINT i = 0; i < kBytes; ++i) a.WriteBitsLsbFirst(static_cast<WORD>(i * 37 + 11), &cursor, 8);
    return a;
}

template <bool Msb>
void BM_Read(benchmark::State& state) {
    const UINT n = static_cast<UINT>(state.range(0));
    const CQorBitArray a = Filled();
    // Last start at which n bits still fit: for n = 16 it is 32752, where a read ends on the last
    // bit and the next one wraps to 0.
    const UINT limit = kBytes * 8 - n;
    UINT cursor = 0;
    for (auto _ : state) {
        if (cursor > limit) cursor = 0;
        WORD v = Msb ? a.ReadBitsMsbFirst(&cursor, n, TRUE) : a.ReadBitsLsbFirst(&cursor, n, TRUE);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}

template <bool Msb>
void BM_Write(benchmark::State& state) {
    const UINT n = static_cast<UINT>(state.range(0));
    CQorBitArray a = Filled();
    const UINT limit = kBytes * 8 - n;
    UINT cursor = 0;
    WORD value = 0x5A5A;
    for (auto _ : state) {
        if (cursor > limit) cursor = 0;
        if (Msb)
            a.WriteBitsMsbFirst(value, &cursor, n, TRUE);
        else
            a.WriteBitsLsbFirst(value, &cursor, n, TRUE);
        // Modulo 65536 this step visits every 16-bit value before repeating, so successive writes
        // differ.
        value = static_cast<WORD>(value * 5 + 1);
    }
    // Keeps the stored bits observable, so the writes can't be dropped as dead.
    benchmark::DoNotOptimize(a.GetData());
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Read<true>)->Name("read_msb_first")->DenseRange(1, 16);
BENCHMARK(BM_Read<false>)->Name("read_lsb_first")->DenseRange(1, 16);
BENCHMARK(BM_Write<true>)->Name("write_msb_first")->DenseRange(1, 16);
BENCHMARK(BM_Write<false>)->Name("write_lsb_first")->DenseRange(1, 16);

// Received bytes: storing each with its stamp, and reading characters back.
void BM_StampedStoreAndRead(benchmark::State& state) {
    const UINT n = static_cast<UINT>(state.range(0));
    CQorTimeStampBitArray a(kBytes * 3);
    a.SetBitTime(104);
    for (auto _ : state) {
        a.SetByteLength(0);
        UINT w = 0;
        for (UINT i = 0; i < kBytes; ++i) a.WriteBitsLsbFirst(static_cast<WORD>(i), &w, 8, static_cast<WORD>(i * 3));
        // The write cursor w now stands at 32768 bits. Fields of 11 bits give 2978 reads and leave
        // 10 bits over, since a partial field is not read.
        UINT r = 0;
        WORD stamp = 0;
        while (r + n <= w) benchmark::DoNotOptimize(a.ReadBitsLsbFirst(&r, n, &stamp));
    }
    // Counts the 4096 stored bytes per pass whatever n is, so the rates for 7, 8 and 11 bits
    // compare directly.
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_StampedStoreAndRead)->Name("stamped_bytes")->Arg(7)->Arg(8)->Arg(11);

// The accumulator cutting 16-bit units into fields of n bits.
void BM_AccumulatorCut(benchmark::State& state) {
    const UINT n = static_cast<UINT>(state.range(0));
    CBitAccumulator acc;
    acc.m_unitBits = 16;
    ULONGLONG unit = 0x1234, out = 0;
    for (auto _ : state) {
        // The unit changes just when fewer than n bits are held; in other calls GetBits is handed
        // the same value again.
        if (acc.m_bitCount < n) unit = unit * 6364136223846793005ull + 1;
        benchmark::DoNotOptimize(acc.GetBits(n, unit, &out));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AccumulatorCut)->Name("accumulator_get")->Arg(1)->Arg(5)->Arg(12)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
