// Display text of every message: capture files of DNP 3.0, IEC 870-5-104 and
// Modbus/TCP traffic with a realistic mix (tests/support/display_text_captures.h:
// polls, events, commands, time sync, unsolicited responses; singles and
// doubles with time, measured values, interrogation, acknowledgements, test
// frames; reads and writes of several units, exceptions) read through the
// line monitor's Ethernet capture port, and each message's texts composed as
// the line view composes them (arrow, time, caption, every field and every
// raw character).
//
// - Text/<family>: messages per second from the file to every message's
//   text; the texts are composed on the monitor's thread as messages come.
//   per_cpu_second: messages per second of the process's processor time.
// - TextBeside/<family>: the same, the texts composed on a thread of their
//   own as the window's thread composes what the monitor's thread decodes
//   (at most 4,096 messages wait for their texts).
// - NoText/<family>: the same file to messages only, for comparison.
// - ComposeOnly/<family>: the text alone, over messages decoded once and
//   held in memory.
//
// Against tshark's full decode of the same file:
//   bench_display_text --kx_family=dnp3 --kx_write_pcap=FILE
//   time tshark -r FILE -V > /dev/null
//
// KX_BENCH_SMOKE (set by the test run) shrinks the files to 3,000 frames.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <time.h>

#include "app/ui/views/message_layout.h"
#include "tests/support/display_text_captures.h"

namespace {

using kxtest::display::CaptureFamily;
using kxtest::display::FamilyLine;

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int FrameCount() { return std::getenv("KX_BENCH_SMOKE") ? 3000 : 200000; }

struct FamilyFile {
    explicit FamilyFile(const CaptureFamily& family)
        : path((std::filesystem::temp_directory_path() /
                ("kx_bench_text_" + std::string(family.name) + "_" + std::to_string(getpid()) + ".pcap"))
                   .string()),
          frames(family.write(path, FrameCount())) {}
    ~FamilyFile() { std::filesystem::remove(path); }
    std::string path;
    int frames;
};

const FamilyFile& File(const CaptureFamily& family) {
    static std::map<std::string, std::unique_ptr<FamilyFile>> files;
    auto& f = files[family.name];
    if (!f) f = std::make_unique<FamilyFile>(family);
    return *f;
}

enum class TextMode { None, OnMonitorThread, OnThreadOfItsOwn };

// Composes the texts of the messages handed over on a thread of its own, as
// the window's thread composes what the monitor's thread decodes. At most
// kRoom messages wait, so memory stays small however long the file.
class TextThread {
public:
    static constexpr size_t kRoom = 4096;
    explicit TextThread(std::function<void(const CKTMessage&)> compose)
        : m_compose(std::move(compose)), m_thread([this] { Run(); }) {}
    ~TextThread() { Finish(); }
    void Hand(std::unique_ptr<CKTMessage> m) {
        std::unique_lock hold(m_lock);
        m_room.wait(hold, [&] { return m_waiting.size() < kRoom; });
        m_waiting.push_back(std::move(m));
        if (m_waiting.size() == 1) m_ready.notify_one();
    }
    // Waits until every message handed over has its texts.
    void Finish() {
        {
            std::lock_guard hold(m_lock);
            m_done = true;
        }
        m_ready.notify_one();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void Run() {
        std::vector<std::unique_ptr<CKTMessage>> batch;
        for (;;) {
            {
                std::unique_lock hold(m_lock);
                m_ready.wait(hold, [&] { return !m_waiting.empty() || m_done; });
                if (m_waiting.empty()) return;
                batch.swap(m_waiting);
            }
            m_room.notify_one();
            for (const auto& m : batch) m_compose(*m);
            batch.clear();
        }
    }
    std::function<void(const CKTMessage&)> m_compose;
    std::mutex m_lock;
    std::condition_variable m_ready, m_room;
    std::vector<std::unique_ptr<CKTMessage>> m_waiting;
    bool m_done = false;
    std::thread m_thread;
};

// Reads the family's file each iteration, composing every message's texts
// as the mode says.
void Read(benchmark::State& state, const CaptureFamily& family, TextMode mode) {
    FamilyLine line(family);
    if (!line.loaded) {
        state.SkipWithError("the installed protocol data cannot be read");
        return;
    }
    const FamilyFile& file = File(family);
    const LineViewSettings settings = LineViewSettings::From(CKTDict(), &line.pointInfo());
    long messages = 0;
    auto compose = [&](const CKTMessage& m) {
        MessageTexts texts;
        ComposeMessage(m, &line.p(), &line.components(), settings, MessageCaptions{}, true, texts);
        benchmark::DoNotOptimize(texts);
    };
    // The processor time of every thread of the process: on a machine
    // shared with other work a fairer measure than the time on the clock.
    const double cpuStart = ProcessSeconds();
    for (auto _ : state) {
        std::unique_ptr<TextThread> texts;
        if (mode == TextMode::OnThreadOfItsOwn) texts = std::make_unique<TextThread>(compose);
        const std::string error =
            kxtest::display::ReadCapture(line, family, file.path, file.frames, [&](std::unique_ptr<CKTMessage> m) {
                ++messages;
                if (mode == TextMode::OnMonitorThread) compose(*m);
                if (mode == TextMode::OnThreadOfItsOwn) texts->Hand(std::move(m));
            });
        if (texts) texts->Finish();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.SetItemsProcessed(messages);
    state.counters["frames"] = file.frames;
    const double cpu = ProcessSeconds() - cpuStart;
    if (cpu > 0) state.counters["per_cpu_second"] = static_cast<double>(messages) / cpu;
}

// The texts of messages decoded once and held; at most 20,000 of them.
void ComposeOnly(benchmark::State& state, const CaptureFamily& family) {
    FamilyLine line(family);
    if (!line.loaded) {
        state.SkipWithError("the installed protocol data cannot be read");
        return;
    }
    const FamilyFile& file = File(family);
    std::vector<std::unique_ptr<CKTMessage>> held;
    const long frames = std::min(file.frames, 20000);
    const std::string error =
        kxtest::display::ReadCapture(line, family, file.path, file.frames, [&](std::unique_ptr<CKTMessage> m) {
            if (static_cast<long>(held.size()) < frames) held.push_back(std::move(m));
        });
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const LineViewSettings settings = LineViewSettings::From(CKTDict(), &line.pointInfo());
    size_t i = 0;
    for (auto _ : state) {
        MessageTexts texts;
        ComposeMessage(*held[i], &line.p(), &line.components(), settings, MessageCaptions{}, true, texts);
        benchmark::DoNotOptimize(texts);
        if (++i == held.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void Register() {
    for (const CaptureFamily& f : kxtest::display::Families()) {
        const std::pair<const char*, TextMode> modes[] = {{"Text/", TextMode::OnMonitorThread},
                                                          {"TextBeside/", TextMode::OnThreadOfItsOwn},
                                                          {"NoText/", TextMode::None}};
        for (const auto& [name, mode] : modes)
            benchmark::RegisterBenchmark((std::string(name) + f.name).c_str(),
                                         [&f, mode = mode](benchmark::State& s) { Read(s, f, mode); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("ComposeOnly/") + f.name).c_str(),
                                     [&f](benchmark::State& s) { ComposeOnly(s, f); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* kFamily = "--kx_family=";
    const char* kWrite = "--kx_write_pcap=";
    const char* family = nullptr;
    const char* write = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFamily, std::strlen(kFamily)) == 0) family = argv[i] + std::strlen(kFamily);
        if (std::strncmp(argv[i], kWrite, std::strlen(kWrite)) == 0) write = argv[i] + std::strlen(kWrite);
    }
    if (write) {
        for (const CaptureFamily& f : kxtest::display::Families()) {
            if (!family || std::strcmp(family, f.name) != 0) continue;
            try {
                std::printf("%d frames\n", f.write(write, FrameCount()));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
            return 0;
        }
        std::fprintf(stderr, "--kx_family= dnp3, iec104 or modbus\n");
        return 1;
    }
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
