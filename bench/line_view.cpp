// Line monitor views (offscreen):
//
// - ScrollAndPaint: a capture file of 1,000,000 messages is viewed; each
//   iteration scrolls the interpreted view to a random position and paints a
//   screenful (900 x 700). Target: under 16 ms an iteration.
// - OpenAndPaintFirstScreen: the same capture file is opened by a second
//   document and shown in a new interpreted view; each iteration opens the
//   file, lays the view out and paints its first screen (the newest
//   messages). Target: under one second an iteration (counters: open_s for
//   opening the file, show_s for laying out and painting).
// - FollowTheEnd: one second of traffic at 10,000 messages a second into the
//   memory ring, stored on a thread of its own and posted to the window's
//   thread as the document does, while the view follows the end. The window's
//   thread runs its event loop for that second; its processor time is the
//   view's work, with Qt's delivery of the posted hints. Target: the counter
//   core_share (processor seconds per second of traffic) under 0.20;
//   hint_share is the part spent in the view's hint handling.
//
// KX_BENCH_SMOKE (set by the test run) shrinks the file to 20,000 messages.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QScrollBar>
#include <QTimer>

#include "app/ui/views/line_view.h"
#include "bench/window_thread.h"
#include "core/capture_store.h"
#include "tests/ui/fake_document.h"
#include "tests/ui/line_view_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

// A document whose store tells the views what it dropped.
class BenchDocument : public kxtest::FakeDocument {
public:
    explicit BenchDocument(IDocHost& host) : kxtest::FakeDocument(host), store(Owner(this)) {}
    CProtocol* GetProtocol() override { return &protocol; }
    CKTCaptureStore* GetCaptureStore() override { return &store; }

    static CaptureStoreOwner Owner(BenchDocument* doc) {
        CaptureStoreOwner owner;
        owner.dropped = [doc](int hint, const CaptureDropNotice& drop) {
            doc->pendingDrops.push_back(drop.heights);
            (void)hint;
        };
        return owner;
    }

    kxtest::TextFieldProtocol protocol;
    CKTCaptureStore store;
    std::vector<std::vector<DWORD>> pendingDrops;
};

// A typical decoded frame: a few fields of a dozen characters, now and then
// one that asks for a line of its own.
std::unique_ptr<CKTMessage> TypicalMessage(int i) {
    std::vector<CString> fields;
    const int n = 3 + i % 9;
    for (int f = 0; f < n; ++f) {
        CString text;
        text.Format("%sAI %d = %d", (f == 6 ? "|" : ""), f + 1, (i * 37 + f * 101) % 4096);
        fields.push_back(text);
    }
    auto m = kxtest::MakeFieldMessage(i % 2, i % 5 ? "Scan Group" : "", fields);
    m->SetStartTime(CQorDateTime(45000.0 + i / 86400000.0));
    return m;
}

int MessageCount() { return std::getenv("KX_BENCH_SMOKE") ? 20000 : 1000000; }

struct ViewedCapture {
    ViewedCapture() {
        path = (std::filesystem::temp_directory_path() / ("kx_bench_" + std::to_string(::getpid()) + "_view.cpt"))
                   .string();
        CKTCaptureStore& store = doc.store;
        if (!store.Create(CString(path), 4ull << 30)) std::abort();
        for (int i = 0; i < MessageCount(); ++i) {
            CQorCriticalSectionLock hold(store.GetLock());
            store.InsertByTime(TypicalMessage(i).release());
        }
        store.StopWriting();
        view = std::make_unique<CParloViewInterpreted>(doc, nullptr);
        view->resize(900, 700);
        view->show();
        QApplication::processEvents();
        const auto start = Clock::now();
        view->OnInitialUpdate();
        layoutSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    ~ViewedCapture() {
        view.reset();
        std::filesystem::remove(path);
    }
    std::string path;
    kxtest::FakeHost host;
    BenchDocument doc{host};
    std::unique_ptr<CParloViewInterpreted> view;
    double layoutSeconds = 0;
};

ViewedCapture* s_capture = nullptr;

ViewedCapture& Capture() {
    if (!s_capture) s_capture = new ViewedCapture;
    return *s_capture;
}

void Paint(CParloViewProto& view, QImage& image) {
    image.fill(Qt::white);
    view.Area()->viewport()->render(&image);
}

void ScrollAndPaint(benchmark::State& state) {
    ViewedCapture& c = Capture();
    QScrollBar* bar = c.view->Area()->verticalScrollBar();
    QImage image(c.view->Area()->viewport()->size(), QImage::Format_RGB32);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> position(0, std::max(0, bar->maximum()));
    for (auto _ : state) {
        bar->setValue(position(random));
        Paint(*c.view, image);
        benchmark::DoNotOptimize(image.bits());
    }
    state.counters["messages"] = MessageCount();
    state.counters["total_height"] = static_cast<double>(c.view->TotalHeight());
    state.counters["first_layout_s"] = c.layoutSeconds;
}
BENCHMARK(ScrollAndPaint)->Unit(benchmark::kMillisecond);

void OpenAndPaintFirstScreen(benchmark::State& state) {
    const std::string path = Capture().path;
    double openSeconds = 0, showSeconds = 0;
    for (auto _ : state) {
        kxtest::FakeHost host;
        BenchDocument doc(host);
        CParloViewInterpreted view(doc, nullptr);
        view.resize(900, 700);
        view.show();
        QApplication::processEvents();
        QImage image(view.Area()->viewport()->size(), QImage::Format_RGB32);
        const auto start = Clock::now();
        if (!doc.store.OpenForView(CString(path))) {
            state.SkipWithError("the capture file did not open");
            break;
        }
        const auto opened = Clock::now();
        view.OnInitialUpdate();
        Paint(view, image);
        benchmark::DoNotOptimize(image.bits());
        const auto shown = Clock::now();
        openSeconds += std::chrono::duration<double>(opened - start).count();
        showSeconds += std::chrono::duration<double>(shown - opened).count();
        state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
        if (view.PaintedPositions().empty()) {
            state.SkipWithError("the first screen showed no message");
            break;
        }
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["messages"] = MessageCount();
    state.counters["open_s"] = openSeconds / n;
    state.counters["show_s"] = showSeconds / n;
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(OpenAndPaintFirstScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void FollowTheEnd(benchmark::State& state) {
    kxtest::FakeHost host;
    BenchDocument doc(host);
    CParloViewInterpreted view(doc, nullptr);
    view.resize(900, 700);
    view.show();
    QApplication::processEvents();
    view.OnInitialUpdate();
    // The store tells what it dropped on the adding thread; the hint goes to
    // the window's thread as the document posts it.
    CParloViewInterpreted* target = &view;
    // One hint in kSample is timed (reading the thread's clock is a system
    // call, too dear to make around every hint).
    static constexpr int kSample = 64;
    ThreadClock::duration inHints{};
    int handled = 0;
    auto post = [target, &inHints, &handled](int hint, HintPayload payload) {
        QMetaObject::invokeMethod(
            target,
            [target, hint, payload, &inHints, &handled] {
                if (++handled % kSample != 0) {
                    target->OnUpdate(nullptr, hint, payload);
                    return;
                }
                const auto start = ThreadClock::now();
                target->OnUpdate(nullptr, hint, payload);
                inHints += (ThreadClock::now() - start) * kSample;
            },
            Qt::QueuedConnection);
    };
    constexpr int kPerSecond = 10000;
    constexpr int kPerMs = kPerSecond / 1000;
    double viewSeconds = 0;
    int next = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        // The line: every millisecond ten messages, each stored and posted.
        std::thread line([&] {
            auto due = Clock::now();
            for (int ms = 0; ms < 1000; ++ms) {
                for (int i = 0; i < kPerMs; ++i) {
                    int position;
                    {
                        CQorCriticalSectionLock hold(doc.store.GetLock());
                        position = doc.store.InsertByTime(TypicalMessage(next++).release()).GetIndex();
                        for (auto& heights : doc.pendingDrops) {
                            HintPayload drop;
                            drop.heights = std::move(heights);
                            post(HINT_MESSAGE_DROPPED, std::move(drop));
                        }
                        doc.pendingDrops.clear();
                    }
                    post(HINT_MESSAGE_ADDED, HintPayload::Value(position));
                }
                due += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(due);
            }
            done = true;
        });
        // The window's thread runs its event loop for that second.
        const double seconds = RunEventLoopUntil(done);
        line.join();
        viewSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["core_share"] = viewSeconds / static_cast<double>(state.iterations());
    // Of that, the view's handling of the hints (the rest: Qt delivering
    // 20,000 posted events a second, and painting).
    state.counters["hint_share"] =
        std::chrono::duration<double>(inHints).count() / static_cast<double>(state.iterations());
    state.counters["messages_per_s"] = kPerSecond;
}
BENCHMARK(FollowTheEnd)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete s_capture;  // before the application goes
    s_capture = nullptr;
    return 0;
}
