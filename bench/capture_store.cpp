// Capture store: the rate of adding typical messages (8 to 300 line bytes, a
// few values each) to the memory ring and to a capture file, against plain
// buffered fwrite of the same record bytes in the same run; and the cost of
// paging a message in at random from a file of 1,000,000 messages.
//
// Targets: adding to the file runs at no less than half the rate of fwrite;
// a random page-in costs no more than one file read (counter
// reads_per_page_in, from the process's read calls).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "core/capture_store.h"
#include "tests/support/capture_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;

std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / ("kx_bench_" + std::to_string(::getpid()) + "_" + name)).string();
}

// Removes a file when the program ends.
struct RemovedAtExit {
    std::string path;
    ~RemovedAtExit() { std::filesystem::remove(path); }
};

// Typical messages: 8 to 300 line bytes.
int TypicalLineBytes(int id) { return 8 + (id * 7919) % 293; }

std::vector<std::unique_ptr<CKTMessage>> MakeBatch(int first) {
    std::vector<std::unique_ptr<CKTMessage>> batch;
    batch.reserve(kBatch);
    for (int i = 0; i < kBatch; ++i)
        batch.push_back(kxtest::MakeCaptureMessage(first + i, TypicalLineBytes(first + i)));
    return batch;
}

// Read calls the process has made so far.
long long ReadCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return 0;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_AppendToRing(benchmark::State& state) {
    CKTCaptureStore store;
    int id = 0;
    for (auto _ : state) {
        auto batch = MakeBatch(id);
        id += kBatch;
        const auto start = Clock::now();
        {
            CQorCriticalSectionLock hold(store.GetLock());
            for (auto& m : batch) store.InsertByTime(m.release());
        }
        state.SetIterationTime(Seconds(Clock::now() - start));
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AppendToRing)->UseManualTime();

// Each iteration adds a batch to the capture file, and writes the same record
// bytes (link and record) with fwrite to a second file, timing both.
void BM_AppendToFileVsFwrite(benchmark::State& state) {
    RemovedAtExit capture{TempPath("append.cpt")};
    RemovedAtExit plain{TempPath("append.bin")};
    CKTCaptureStore store;
    if (!store.Create(capture.path.c_str(), 64ULL << 20)) {
        state.SkipWithError("cannot create the capture file");
        return;
    }
    std::FILE* out = std::fopen(plain.path.c_str(), "wb");
    if (!out) {
        state.SkipWithError("cannot create the plain file");
        return;
    }
    Clock::duration storeTime{}, fwriteTime{};
    long long bytes = 0;
    int id = 0;
    std::vector<std::vector<BYTE>> records(kBatch);
    for (auto _ : state) {
        auto batch = MakeBatch(id);
        id += kBatch;
        for (int i = 0; i < kBatch; ++i) {
            records[i].assign(4, 0);
            batch[i]->AppendRecord(records[i]);
        }
        auto start = Clock::now();
        {
            CQorCriticalSectionLock hold(store.GetLock());
            for (auto& m : batch) store.InsertByTime(m.release());
        }
        const auto storeDone = Clock::now();
        for (const auto& r : records) std::fwrite(r.data(), 1, r.size(), out);
        const auto fwriteDone = Clock::now();
        storeTime += storeDone - start;
        fwriteTime += fwriteDone - storeDone;
        for (const auto& r : records) bytes += static_cast<long long>(r.size());
        state.SetIterationTime(Seconds(storeDone - start));
    }
    std::fflush(out);
    std::fclose(out);
    store.StopWriting();
    const double n = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(bytes);
    state.counters["store_msgs_per_s"] = n / Seconds(storeTime);
    state.counters["fwrite_msgs_per_s"] = n / Seconds(fwriteTime);
    state.counters["store_vs_fwrite"] = Seconds(fwriteTime) / Seconds(storeTime);
}
BENCHMARK(BM_AppendToFileVsFwrite)->UseManualTime();

// A capture file of 1,000,000 small messages, built once.
const std::string& MillionMessageFile() {
    static RemovedAtExit file{TempPath("million.cpt")};
    static bool built = false;
    if (!built) {
        CKTCaptureStore store;
        store.SetHeaderInterval(INFINITE);
        store.Create(file.path.c_str(), 1ULL << 31);
        CQorCriticalSectionLock hold(store.GetLock());
        // Small frames keep the build short: the file is about 100 MB.
        for (int id = 0; id < 1000000; ++id) {
            auto* m = new CKTMessage(MK_FRAME);
            m->SetText(CString::Formatted("message %d", id));
            m->AddSpan(id & 0xFF, 0, 0, 0, 0, FALSE);
            m->AddSpan(id >> 8 & 0xFF, 0, 0, 0, 0, FALSE);
            store.InsertByTime(m);
        }
        built = true;
    }
    return file.path;
}

void BM_RandomMessageAt(benchmark::State& state) {
    const std::string& path = MillionMessageFile();
    CKTCaptureStore store;
    if (!store.OpenForView(path.c_str()) || store.GetRecordCount() != 1000000) {
        state.SkipWithError("the 1,000,000-message file did not open");
        return;
    }
    CQorCriticalSectionLock hold(store.GetLock());
    std::mt19937 rng(12345);
    const int count = store.GetRecordCount(), head = store.GetHead(), positions = store.GetPositionsInUse();
    const long long readsBefore = ReadCalls();
    for (auto _ : state) {
        const int r = static_cast<int>(rng() % static_cast<unsigned>(count));
        const CKTMessage* m = store.MessageAt((head + r) % positions);
        if (!m) {
            state.SkipWithError("a message could not be read");
            break;
        }
        benchmark::DoNotOptimize(m);
    }
    state.counters["reads_per_page_in"] =
        static_cast<double>(ReadCalls() - readsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RandomMessageAt);

}  // namespace

BENCHMARK_MAIN();
