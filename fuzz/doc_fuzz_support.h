// What the fuzz targets that drive a whole document share: a host that
// answers every question with its default and shows nothing, and a scratch
// folder of the process that stands in for the user's settings (and, where
// asked, for the program folder with its protocol files).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "app/doc/doc_host.h"
#include "platform/app_folders.h"

class QuietDocHost : public IDocHost {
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

struct FuzzScratchFolder {
    enum class Program { Installed, Here };

    FuzzScratchFolder(const char* name, Program program)
        : path(std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
        // Options files are looked for and written here, never in the user's settings.
        OverrideSettingsFolder(path.string());
        if (program == Program::Here) OverrideProgramFolder(path.string());
    }
    std::string File(const char* name) const { return (path / name).string(); }
    void Write(const char* name, std::string_view text) const {
        std::ofstream(path / name, std::ios::binary | std::ios::trunc)
            .write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    std::filesystem::path path;
};
