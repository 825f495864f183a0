// Opens arbitrary bytes as a document file. Nothing may crash, hang or read
// outside the file; a file that opens and saves must open again and save to
// the very same bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "app/doc/parlo_vorn_doc.h"
#include "platform/app_folders.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

class QuietHost : public IDocHost {
public:
    void PostUpdateAllViews(int, HintPayload) override {}
    void PostStopCommand() override {}
    void PostConnectPorts() override {}
    void Beep() override {}
    MsgAnswer Ask(const DocPrompt& prompt) override { return DefaultAnswer(prompt.buttons); }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void SetCurrent(bool) override {}
    void HideSheetFrames() override {}
    void UpdateFrameTitle() override {}
};

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Folder {
    Folder() : path(std::filesystem::temp_directory_path() / ("kx_fuzz_mon_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
        // Options files are looked for here, never in the user's settings.
        OverrideSettingsFolder(path.string());
    }
    std::string File(const char* name) const { return (path / name).string(); }
    std::filesystem::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folder folder;
    const std::string input = folder.File("input.mon");
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    QuietHost host;
    CParloVornDoc doc(host);
    if (!doc.OnOpenDocument(input.c_str())) return 0;
    const std::string first = folder.File("first.mon");
    if (!doc.OnSaveDocument(first.c_str())) return 0;

    CParloVornDoc again(host);
    Check(again.OnOpenDocument(first.c_str()) == TRUE);
    const std::string second = folder.File("second.mon");
    Check(again.OnSaveDocument(second.c_str()) == TRUE);
    Check(Read(first) == Read(second));
    return 0;
}
