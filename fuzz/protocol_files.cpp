// Reads arbitrary bytes as the protocol files: the input, split at its first
// two NUL octets, is "Protocol.prm", "Protocol.cfg" and the options file of
// the Binary protocol. Loading the protocol and its exchange templates may
// refuse or report what it cannot read, but nothing may crash, hang or read
// outside the files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "app/doc/parlo_vorn_doc.h"
#include "platform/app_folders.h"

namespace {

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

struct Folder {
    Folder() : path(std::filesystem::temp_directory_path() / ("kx_fuzz_prm_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
        OverrideProgramFolder(path.string());
        OverrideSettingsFolder(path.string());
    }
    void Write(const char* name, std::string_view text) const {
        std::ofstream(path / name, std::ios::binary | std::ios::trunc)
            .write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::filesystem::path path;
};

// The next part of the input up to a NUL (or its end).
std::string_view Cut(std::string_view& rest) {
    const size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folder folder;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    folder.Write("Protocol.prm", Cut(rest));
    folder.Write("Protocol.cfg", Cut(rest));
    folder.Write("BINARY.opt", rest);
    QuietHost host;
    CParloVornDoc doc(host);
    if (!doc.LoadProtocol(0)) return 0;
    doc.OnCreateDefaultExchangeList();
    return 0;
}
