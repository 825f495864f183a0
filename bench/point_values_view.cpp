// Point values view (offscreen). FollowTracking: one second of point tracking at 100,000
// point updates a second over 50 RTUs of 2,000 analog points, every value
// changing. The line is tracked on a thread of its own, one frame of 100
// points each millisecond, and the document posts a hint per changed point
// to the window's thread, as a run does; the view shows the first RTU's tab.
// The window's thread runs its event loop for that second; its processor
// time is the view's work with Qt's delivery of the posted hints and the
// repaints. Target: the counter core_share (processor seconds per second
// of updates) under 0.20; repainted_rows counts the rows drawn again.
// KX_BENCH_SMOKE (set by the test run) shrinks the run to 5 RTUs and a
// twentieth of a second of updates.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "app/ui/frame/doc_adapter.h"
#include "app/ui/views/point_values_view.h"
#include "bench/window_thread.h"
#include "core/exchange_element.h"
#include "core/message.h"
#include "platform/app_folders.h"

namespace {

using Clock = std::chrono::steady_clock;

const bool kSmoke = std::getenv("KX_BENCH_SMOKE") != nullptr;
const int kRtus = kSmoke ? 5 : 50;
const int kMillisPerRound = kSmoke ? 50 : 1000;
constexpr int kPointsPerRtu = 2000;
constexpr int kPointsPerFrame = 100;

// Posts the document's hints to the window's thread, as the main frame does.
class QueuedHost : public IDocHost {
public:
    void PostUpdateAllViews(int hint, HintPayload payload) override {
        IUiDocument* doc = target;
        QMetaObject::invokeMethod(
            qApp, [doc, hint, payload] { doc->UpdateAllViews(nullptr, hint, payload); }, Qt::QueuedConnection);
    }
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
    IUiDocument* target = nullptr;
};

CKTMessage Frame(int frame, LONGLONG value) {
    CKTMessage message(MK_FRAME);
    const int rtu = frame % kRtus;
    const int first = (frame / kRtus) % (kPointsPerRtu / kPointsPerFrame) * kPointsPerFrame;
    for (int i = 0; i < kPointsPerFrame; ++i) {
        PointKey key;
        key.Init(0, rtu, 0, 0, 4, first + i);
        message.InsertValue(static_cast<UINT>(i), CQorTypeData(value, 16, TD_SIGNED), key, ET_ANALOG, 0, 0, 0, FALSE);
    }
    return message;
}

void FollowTracking(benchmark::State& state) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kx_bench_point_view_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    OverrideSettingsFolder(folder.string());
    QueuedHost host;
    {
        CParloVornDocAdapter doc(host);
        host.target = &doc;
        doc.OnNewDocument();
        CParloVornDoc& d = *doc.GetParloVornDoc();
        const int kFramesPerRound = kRtus * kPointsPerRtu / kPointsPerFrame;
        for (int f = 0; f < kFramesPerRound; ++f) d.TrackPointValues(Frame(f, 0));
        CParloViewPoint view(doc, nullptr);
        view.resize(900, 700);
        view.show();
        view.OnInitialUpdate();
        QApplication::processEvents();

        double viewSeconds = 0;
        int next = 0;
        LONGLONG value = 1;
        const long repaintedBefore = view.RepaintedRows();
        for (auto _ : state) {
            std::atomic<bool> done{false};
            std::thread line([&] {
                auto due = Clock::now();
                for (int ms = 0; ms < kMillisPerRound; ++ms) {
                    d.TrackPointValues(Frame(next++, value++));
                    due += std::chrono::milliseconds(1);
                    std::this_thread::sleep_until(due);
                }
                done = true;
            });
            const double seconds = RunEventLoopUntil(done);
            line.join();
            viewSeconds += seconds * 1000.0 / kMillisPerRound;
            state.SetIterationTime(seconds);
        }
        const auto n = static_cast<double>(state.iterations());
        state.counters["core_share"] = viewSeconds / n;
        state.counters["updates_per_s"] = 1000.0 * kPointsPerFrame;
        state.counters["repainted_rows"] = static_cast<double>(view.RepaintedRows() - repaintedBefore) / n;
        doc.OnCloseDocument();
    }
    OverrideSettingsFolder("");
    std::filesystem::remove_all(folder);
}
BENCHMARK(FollowTracking)->UseManualTime()->Unit(benchmark::kMillisecond);

// A run's first messages: 100,000 points never seen before, of one RTU, in
// frames of 100 tracked as fast as the line thread goes, with the view open
// on that RTU's tab. The window thread takes them all in (every point a row,
// nothing waiting to be drawn); its processor seconds are the counter
// window_s. Target: under 1 s (measured: 0.20-0.23 s in an optimised build).
// KX_BENCH_SMOKE shrinks it to 5,000 points.
constexpr int kNewPoints = 100000;

CKTMessage NewPointsFrame(int frame) {
    CKTMessage message(MK_FRAME);
    for (int i = 0; i < kPointsPerFrame; ++i) {
        PointKey key;
        key.Init(0, 1, 0, 0, 4, frame * kPointsPerFrame + i);
        message.InsertValue(static_cast<UINT>(i), CQorTypeData(LONGLONG{i}, 16, TD_SIGNED), key, ET_ANALOG, 0, 0, 0,
                            FALSE);
    }
    return message;
}

void FirstPoints(benchmark::State& state) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kx_bench_point_view_new_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    OverrideSettingsFolder(folder.string());
    const int points = kSmoke ? 5000 : kNewPoints;
    double windowSeconds = 0;
    for (auto _ : state) {
        QueuedHost host;
        CParloVornDocAdapter doc(host);
        host.target = &doc;
        doc.OnNewDocument();
        CParloVornDoc& d = *doc.GetParloVornDoc();
        d.TrackPointValues(NewPointsFrame(0));  // the RTU's tab is there, as after the first poll
        CParloViewPoint view(doc, nullptr);
        view.resize(900, 700);
        view.show();
        view.OnInitialUpdate();
        QApplication::processEvents();

        std::atomic<bool> done{false};
        std::thread line([&] {
            for (int f = 1; f < points / kPointsPerFrame; ++f) d.TrackPointValues(NewPointsFrame(f));
            done = true;
        });
        double seconds = RunEventLoopUntil(done);
        line.join();
        // Until the last of them is a row and nothing waits to be drawn.
        const auto start = ThreadClock::now();
        while (view.RepaintPending() || view.Rows().size() < static_cast<size_t>(points))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        seconds += std::chrono::duration<double>(ThreadClock::now() - start).count();
        windowSeconds += seconds;
        state.SetIterationTime(seconds);
        doc.OnCloseDocument();
    }
    state.counters["window_s"] = windowSeconds / static_cast<double>(state.iterations());
    state.counters["points"] = points;
    OverrideSettingsFolder("");
    std::filesystem::remove_all(folder);
}
BENCHMARK(FirstPoints)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
