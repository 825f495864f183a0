// Test support for the document: a host that records what the document asks
// and posts, an observer that records hints, and program and settings
// folders of the test's own.
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/doc/doc_host.h"
#include "app/doc/doc_observer.h"
#include "core/exchange.h"
#include "core/struct_stream.h"
#include "platform/app_folders.h"

namespace kxtest {

// Protocols of the test protocol files: Binary with three exchange
// parameters, the generic character protocol with none.
inline constexpr int kBinary = 0;
inline constexpr int kGeneric = 32;

// A dictionary in its written form, for comparing whole dictionaries.
inline std::string Record(const CKTDict& dict) { return CKTOutputStructStream::FormatRecord("r", dict); }

inline std::vector<std::string> Names(const std::vector<CKTExchange*>& list) {
    std::vector<std::string> out;
    for (const CKTExchange* e : list) out.push_back(e->GetName().str());
    return out;
}

class FakeDocHost : public IDocHost {
public:
    void PostUpdateAllViews(int hint, HintPayload) override { posted.push_back(hint); }
    void PostStopCommand() override { ++stops; }
    void PostConnectPorts() override { ++connects; }
    void Beep() override { ++beeps; }
    MsgAnswer Ask(const DocPrompt& prompt) override {
        prompts.push_back(prompt);
        if (answers.empty()) return DefaultAnswer(prompt.buttons);
        const MsgAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void BeginWaitCursor() override { ++waitDepth; }
    void EndWaitCursor() override { --waitDepth; }
    void SetCurrent(bool on) override { current = on; }
    void HideSheetFrames() override { ++sheetHides; }
    void UpdateFrameTitle() override { ++titleUpdates; }
    int GetProfileInt(const char* section, const char* entry, int defaultValue) override {
        const auto found = profile.find(std::string(section) + "/" + entry);
        return found == profile.end() ? defaultValue : found->second;
    }
    void WriteProfileInt(const char* section, const char* entry, int value) override {
        profile[std::string(section) + "/" + entry] = value;
    }
    CString GetProfileString(const char* section, const char* entry) override {
        const auto found = profileTexts.find(std::string(section) + "/" + entry);
        return found == profileTexts.end() ? CString() : found->second;
    }
    void WriteProfileString(const char* section, const char* entry, const CString& value) override {
        profileTexts[std::string(section) + "/" + entry] = value;
    }

    // The texts of the boxes shown, in order.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const DocPrompt& p : prompts) out.push_back(p.Text().str());
        return out;
    }

    std::vector<DocPrompt> prompts;
    std::deque<MsgAnswer> answers;  // given in order; the first button when empty
    std::vector<int> posted;
    int stops = 0, connects = 0, beeps = 0, waitDepth = 0, sheetHides = 0, titleUpdates = 0;
    bool current = false;
    std::map<std::string, int> profile;  // "section/entry"
    std::map<std::string, CString> profileTexts;
};

class RecordingObserver : public IDocObserver {
public:
    void OnUpdate(IDocObserver*, int hint, const HintPayload&) override { hints.push_back(hint); }
    std::vector<int> hints;
};

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A program folder holding the test protocol files of tests/data/doc, an
// empty settings folder and a data folder for the files a run writes (not
// made until used), all in a temporary tree removed at the end.
class DocFolders {
public:
    DocFolders() {
        static int counter = 0;
        m_root = std::filesystem::temp_directory_path() /
                 ("kx_doc_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(Program());
        std::filesystem::create_directories(Settings());
        for (const char* name : {"Protocol.prm", "Protocol.cfg"})
            std::filesystem::copy_file(Data(name), Program() / name);
        OverrideProgramFolder(Program().string());
        OverrideSettingsFolder(Settings().string());
        OverrideDataFolder(RunFiles().string());
    }
    ~DocFolders() {
        OverrideProgramFolder("");
        OverrideSettingsFolder("");
        OverrideDataFolder("");
        std::filesystem::remove_all(m_root);
    }
    DocFolders(const DocFolders&) = delete;
    DocFolders& operator=(const DocFolders&) = delete;

    static std::filesystem::path Data(const char* name) { return std::filesystem::path(KX_TEST_DATA) / "doc" / name; }
    std::filesystem::path Root() const { return m_root; }
    std::filesystem::path Program() const { return m_root / "program"; }
    std::filesystem::path Settings() const { return m_root / "settings"; }
    // The data folder: where capture and event-log files without a folder go.
    std::filesystem::path RunFiles() const { return m_root / "data"; }
    std::filesystem::path File(const char* name) const { return m_root / name; }

private:
    std::filesystem::path m_root;
};

}  // namespace kxtest
