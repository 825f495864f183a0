// Point-change tracking and the point list file, with 100,000 analog points
// over 50 RTUs (2,000 each), carried by decoded frames of 100 points:
//   - tracking: point updates filed per second, every value changing, so
//     each update is converted and marked (target: 100,000 a second);
//   - saving: all 100,000 points written to the file in one transaction,
//     as new rows and as updates of their rows (target: under one second).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/doc/parlo_vorn_doc.h"
#include "core/exchange_element.h"
#include "core/message.h"
#include "platform/app_folders.h"

namespace {

constexpr int kRtus = 50;
constexpr int kPointsPerRtu = 2000;
constexpr int kPointsPerFrame = 100;
constexpr int kPoints = kRtus * kPointsPerRtu;

class QuietHost : public IDocHost {
public:
    void PostUpdateAllViews(int, HintPayload) override { ++posts; }
    void PostStopCommand() override {}
    void PostConnectPorts() override {}
    void Beep() override {}
    MsgAnswer Ask(const DocPrompt& prompt) override {
        fprintf(stderr, "%s\n", prompt.Text().c_str());
        return DefaultAnswer(prompt.buttons);
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void SetCurrent(bool) override {}
    void HideSheetFrames() override {}
    void UpdateFrameTitle() override {}
    long posts = 0;
};

// A settings folder of its own, removed at the end.
struct TempSettings {
    TempSettings() {
        folder = std::filesystem::temp_directory_path() / ("kx_bench_points_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        OverrideSettingsFolder(folder.string());
    }
    ~TempSettings() {
        OverrideSettingsFolder("");
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
};

PointKey Key(int rtu, int point) {
    PointKey key;
    key.Set(PointKey::Rtu, rtu);
    key.Set(PointKey::PointType, PT_AI);
    key.Set(PointKey::PointNumber, point);
    return key;
}

// The frames that carry every point once, with values from `base` on.
std::vector<CKTMessage> Frames(int base) {
    std::vector<CKTMessage> frames;
    for (int rtu = 1; rtu <= kRtus; ++rtu) {
        for (int first = 0; first < kPointsPerRtu; first += kPointsPerFrame) {
            CKTMessage frame(MK_FRAME);
            for (int p = 0; p < kPointsPerFrame; ++p)
                frame.InsertValue(static_cast<UINT>(p), CQorTypeData(base + first + p, 16, TD_SIGNED),
                                  Key(rtu, first + p), ET_ANALOG, 0, 0, 0, FALSE);
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

struct Rig {
    Rig() : doc(host) {
        for (int rtu = 1; rtu <= kRtus; ++rtu) doc.AddRtu(rtu, CString::Formatted("RTU %d", rtu));
    }
    TempSettings settings;
    QuietHost host;
    CParloVornDoc doc;
};

void BM_TrackPointUpdates(benchmark::State& state) {
    Rig rig;
    const std::vector<CKTMessage> even = Frames(0);
    const std::vector<CKTMessage> odd = Frames(1);
    for (const CKTMessage& frame : even) rig.doc.TrackPointValues(frame);  // every point known
    bool flip = false;
    for (auto _ : state) {
        for (const CKTMessage& frame : flip ? even : odd) rig.doc.TrackPointValues(frame);
        flip = !flip;
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["updates_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kPoints), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrackPointUpdates)->Unit(benchmark::kMillisecond);

// Every point of the map written as a new row; the file starts empty.
void BM_SaveNewPoints(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<Rig>();
        for (const CKTMessage& frame : Frames(0)) rig->doc.TrackPointValues(frame);
        state.ResumeTiming();
        if (!rig->doc.SaveAllPoints()) state.SkipWithError("the save failed");
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_SaveNewPoints)->Unit(benchmark::kMillisecond);

// Every point written again over its row.
void BM_SaveChangedPoints(benchmark::State& state) {
    Rig rig;
    for (const CKTMessage& frame : Frames(0)) rig.doc.TrackPointValues(frame);
    if (!rig.doc.SaveAllPoints()) state.SkipWithError("the first save failed");
    int base = 1;
    for (auto _ : state) {
        state.PauseTiming();
        for (const CKTMessage& frame : Frames(base++)) rig.doc.TrackPointValues(frame);
        state.ResumeTiming();
        if (!rig.doc.SaveAllPoints()) state.SkipWithError("the save failed");
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_SaveChangedPoints)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
