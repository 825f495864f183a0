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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/views/message_layout.h"
#include "tests/support/display_text_captures.h"

namespace {

using kxtest::display::CaptureFamily;
using kxtest::display::FamilyLine;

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

// Reads the family's file each iteration; compose: every message's texts.
void Read(benchmark::State& state, const CaptureFamily& family, bool compose) {
    FamilyLine line(family);
    if (!line.loaded) {
        state.SkipWithError("the installed protocol data cannot be read");
        return;
    }
    const FamilyFile& file = File(family);
    const LineViewSettings settings = LineViewSettings::From(CKTDict(), &line.pointInfo());
    long messages = 0;
    size_t characters = 0;
    for (auto _ : state) {
        const std::string error =
            kxtest::display::ReadCapture(line, family, file.path, file.frames, [&](std::unique_ptr<CKTMessage> m) {
                ++messages;
                if (!compose) return;
                MessageTexts texts;
                ComposeMessage(*m, &line.p(), &line.components(), settings, MessageCaptions{}, true, texts);
                characters += texts.characters.size();
                benchmark::DoNotOptimize(texts);
            });
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.SetItemsProcessed(messages);
    state.counters["frames"] = file.frames;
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
        benchmark::RegisterBenchmark((std::string("Text/") + f.name).c_str(),
                                     [&f](benchmark::State& s) { Read(s, f, true); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("NoText/") + f.name).c_str(),
                                     [&f](benchmark::State& s) { Read(s, f, false); })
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
