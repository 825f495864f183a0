// Test doubles of the document and of its host: the stand-in document with
// what the windows did to it noted down, and a host that notes requests.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "app/doc/doc_host.h"
#include "app/ui/stand_in_document.h"
#include "core/message.h"

namespace kxtest {

class FakeHost : public IDocHost {
public:
    void PostUpdateAllViews(int hint, HintPayload payload = {}) override { posted.push_back({hint, payload.value}); }
    void PostStopCommand() override { ++stops; }
    void PostConnectPorts() override { ++connects; }
    void Beep() override { ++beeps; }
    MsgAnswer Ask(const DocPrompt& prompt) override {
        asked.push_back(prompt.Text());
        return answer;
    }
    void BeginWaitCursor() override { ++waits; }
    void EndWaitCursor() override { --waits; }
    void SetCurrent(bool current) override { currents.push_back(current); }
    void HideSheetFrames() override {}
    void UpdateFrameTitle() override {}

    std::vector<std::pair<int, LONGLONG>> posted;
    std::vector<CString> asked;
    std::vector<bool> currents;
    MsgAnswer answer = MsgAnswer::Ok;
    int stops = 0, connects = 0, beeps = 0, waits = 0;
};

class FakeDocument : public CStandInDocument {
public:
    using CStandInDocument::CStandInDocument;

    struct Update {
        int hint;
        LONGLONG value;
        std::thread::id thread;
    };

    void UpdateAllViews(IDocObserver* sender, int hint, const HintPayload& payload = {}) override {
        updates.push_back({hint, payload.value, std::this_thread::get_id()});
        CStandInDocument::UpdateAllViews(sender, hint, payload);
    }
    bool OnOpenDocument(const CString& path) override {
        opened.push_back(path);
        return openSucceeds && CStandInDocument::OnOpenDocument(path);
    }
    bool SaveModified() override {
        ++saveQuestions;
        return !IsModified() || !cancelSave;
    }
    void OnCloseDocument() override {
        ++closes;
        CStandInDocument::OnCloseDocument();
    }
    bool OnNewDocument() override {
        ++news;
        return CStandInDocument::OnNewDocument();
    }
    bool OnCommand(UINT id) override {
        commands.push_back(id);
        return true;
    }
    void ConnectPorts() override { ++connects; }
    void OnPortsChanged(bool arrival) override { portChanges.push_back(arrival); }
    void SelectMessage(int position, int firstItem, int itemCount, int highlightKind, bool notify) override {
        selected.push_back(position);
        CStandInDocument::SelectMessage(position, firstItem, itemCount, highlightKind, notify);
    }

    CString GetProtocolDisplayName() const override { return protocolName; }
    CString GetRunnerName() const override { return runnerName; }

    std::vector<int> Hints() const {
        std::vector<int> hints;
        for (const Update& u : updates)
            hints.push_back(u.hint);
        return hints;
    }

    CKTDict& Settings() { return m_settings; }
    LineCounters& Counters() { return m_counters; }
    DocColors& Colors() { return m_colors; }
    CKTCaptureStore& Store() { return m_store; }

    // Adds a message to the store; returns its position.
    int AddMessage(std::unique_ptr<CKTMessage> message) {
        CQorCriticalSectionLock hold(m_store.GetLock());
        return m_store.InsertByTime(message.release()).GetIndex();
    }

    std::vector<Update> updates;
    std::vector<CString> opened;
    std::vector<UINT> commands;
    std::vector<int> selected;
    std::vector<bool> portChanges;
    CString protocolName = "Binary";
    CString runnerName;
    bool openSucceeds = true;
    bool cancelSave = false;
    int saveQuestions = 0, closes = 0, connects = 0, news = 0;
};

// A message of a kind on a channel, from start to end (day serials).
inline std::unique_ptr<CKTMessage> MakeTimedMessage(int kind, int channel, double start, double end,
                                                    const char* name, bool display = true, int code = 0) {
    auto m = std::make_unique<CKTMessage>(kind);
    m->SetChannel(channel);
    m->SetStartTime(CQorDateTime(start));
    m->SetEndTime(CQorDateTime(end));
    m->SetText(name);
    m->SetDisplay(display);
    m->SetCode(code);
    return m;
}

}  // namespace kxtest
