// Cost of the clock that stamps every frame and of copying numeric values,
// which are stored by value everywhere and must not allocate.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/date_time.h"
#include "core/type_data.h"

namespace {
std::atomic<long> g_allocations{0};
}

// Global allocation counted, then handed to malloc/free. GCC cannot see
// that the replaced new and delete belong together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Runs body once per iteration and reports the allocations it made.
template <typename Body>
void CountingAllocations(benchmark::State& state, Body body) {
    long before = g_allocations.load();
    for (auto _ : state) body();
    state.counters["allocs_per_call"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                                                           static_cast<double>(state.iterations()));
}

void BM_GetHiResTime(benchmark::State& state) {
    CountingAllocations(state, [] { benchmark::DoNotOptimize(GetHiResTime()); });
}
BENCHMARK(BM_GetHiResTime);

void BM_NumericCopyAndAssign(benchmark::State& state) {
    CQorTypeData source(0x1234, 16, static_cast<int>(state.range(0)));
    source.SetAttribute2(0x81);
    source.SetTimeStamp(CQorDateTime(2000, 1, 1), TSK_TIME_MS);
    CQorTypeData target;
    CountingAllocations(state, [&] {
        CQorTypeData copy(source);
        benchmark::DoNotOptimize(copy);
        target = copy;
        benchmark::DoNotOptimize(target);
    });
}
BENCHMARK(BM_NumericCopyAndAssign)->Arg(TD_BITS)->Arg(TD_UNSIGNED)->Arg(TD_SIGNED)->Arg(TD_DOUBLE);

void BM_NumericArithmetic(benchmark::State& state) {
    CQorTypeData v(100, 8, TD_SIGNED);
    CountingAllocations(state, [&] {
        CQorTypeData r = v + 100;
        benchmark::DoNotOptimize(r);
    });
}
BENCHMARK(BM_NumericArithmetic);

// For comparison: a text value allocates its copy.
void BM_TextCopy(benchmark::State& state) {
    CQorTypeData source(CString("a text long enough to leave the small-string buffer"));
    CountingAllocations(state, [&] {
        CQorTypeData copy(source);
        benchmark::DoNotOptimize(copy);
    });
}
BENCHMARK(BM_TextCopy);

}  // namespace

BENCHMARK_MAIN();
