// Test doubles of the document and of its host: a document that notes down
// what the windows did to it, and a host that notes requests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "app/doc/doc_host.h"
#include "app/ui/frame/ui_document.h"
#include "core/capture_store.h"
#include "core/message.h"

namespace kxtest {

// Nothing posted here is ever delivered: requests are only counted or listed, and a test that
// needs their effect has to bring it about itself.
class FakeHost : public IDocHost {
public:
    // Keeps the hint with the payload's plain value; the rest of the payload is not recorded.
    void PostUpdateAllViews(int hint, HintPayload payload = {}) override { posted.push_back({hint, payload.value}); }
    void PostStopCommand() override { ++stops; }
    void PostConnectPorts() override { ++connects; }
    void Beep() override { ++beeps; }
    // Answers at once with whatever the test has put in answer, whichever buttons the prompt
    // offers.
    MsgAnswer Ask(const DocPrompt& prompt) override {
        asked.push_back(prompt.Text());
        return answer;
    }
    // Waits is a balance and not a total: it is back at 0 when each BeginWaitCursor has had its
    // EndWaitCursor.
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

// A document that the windows can be tried on without the protocol files: a
// new, empty document on the Binary protocol with no runner, no exchanges,
// an empty message store and counters, colours and settings that the test
// sets; it notes down what the windows did to it.
class FakeDocument : public IUiDocument {
public:
    // The host is kept by reference and has to outlive the document.
    explicit FakeDocument(IDocHost& host) : m_host(host) {}

    // One call of UpdateAllViews, with the thread it was made on, so a test can tell whether an
    // update came from the expected thread.
    struct Update {
        int hint;
        LONGLONG value;
        std::thread::id thread;
    };

    void AddObserver(IDocObserver* observer) override {
        // Adding an observer twice has no effect, so it is told once for each update and one
        // RemoveObserver is enough.
        if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
            m_observers.push_back(observer);
    }
    void RemoveObserver(IDocObserver* observer) override {
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
    }
    void UpdateAllViews(IDocObserver* sender, int hint, const HintPayload& payload = {}) override {
        // Noted before the observers are told, so an update that an observer sends in turn stands
        // after the one that caused it.
        updates.push_back({hint, payload.value, std::this_thread::get_id()});
        // An observer may close its window (and leave) while it is told.
        const std::vector<IDocObserver*> observers = m_observers;
        // Walks the copy but checks the live list before each call, so an observer that left
        // during the round is not called. One that joined during the round is first told at the
        // next update. The sender is skipped; a null sender skips nobody.
        for (IDocObserver* o : observers)
            if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end() && o != sender)
                o->OnUpdate(sender, hint, payload);
    }

    CString GetTitle() const override {
        // With a path the title is the file name with its extension, so /plant/site.mon gives
        // site.mon; without one it is the title made in OnNewDocument.
        return m_path.IsEmpty() ? m_title : CString(std::filesystem::path(m_path.str()).filename().string());
    }
    CString GetPathName() const override { return m_path; }
    bool OnNewDocument() override {
        ++news;
        // Shared by all documents of the test program, so the number in the title depends on how
        // many were made before; a test cannot count on Fake1.
        static int newCount = 0;
        m_path.Empty();
        m_title.Format("Fake%d", ++newCount);
        m_modified = false;
        m_host.SetCurrent(true);
        return true;
    }
    bool OnOpenDocument(const CString& path) override {
        // Noted before the checks, so failed attempts are listed too.
        opened.push_back(path);
        std::error_code error;
        // The error_code form returns false for a missing file instead of throwing. A failed open
        // leaves path, modified flag and host as they were. The file's contents are never read.
        if (!openSucceeds || !std::filesystem::is_regular_file(path.str(), error)) return false;
        m_path = path;
        m_modified = false;
        m_host.SetCurrent(true);
        return true;
    }
    bool IsModified() const override { return m_modified; }
    void SetModifiedFlag(bool modified) override { m_modified = modified; }
    bool SaveModified() override {
        ++saveQuestions;
        // True means the caller may go on. The question is counted even for an unmodified
        // document, and the modified flag is left as it is.
        return !IsModified() || !cancelSave;
    }
    void OnCloseDocument() override {
        ++closes;
        m_host.HideSheetFrames();
        m_host.SetCurrent(false);
    }

    CString GetProtocolDisplayName() const override { return protocolName; }
    CString GetRunnerName() const override { return runnerName; }
    CString GetViewedCaptureFile() const override { return viewedFile; }
    CString GetPortsInUse() const override { return portsInUse; }
    LineCounters GetLineCounters() const override { return m_counters; }
    const CKTDict& GetSettings() const override { return m_settings; }
    DocColors GetColors() const override { return m_colors; }
    CKTCaptureStore* GetCaptureStore() override { return &m_store; }

    bool OnCommand(UINT id) override {
        // Listed even when the id is in disabled; the rules are asked through IsCommandEnabled and
        // not enforced here.
        commands.push_back(id);
        return true;
    }
    bool IsCommandEnabled(UINT id) const override { return disabled.count(id) == 0; }
    bool IsCommandChecked(UINT) const override { return false; }
    void ConnectPorts() override { ++connects; }
    void OnPortsChanged(bool arrival) override { portChanges.push_back(arrival); }
    // Moves the mark from the message that has it to the one at position, all under the store's
    // lock, and then tells the observers. With the mark on 2, selecting 5 sends HINT_MARK_CLEARED
    // with 2 and then HINT_MARK_SET with 5.
    void SelectMessage(int position, int firstItem, int itemCount, int highlightKind, bool notify) override {
        selected.push_back(position);
        // -1 stands for no message, so the matching hint is left out below.
        int cleared = -1, marked = -1;
        {
            CQorCriticalSectionLock hold(m_store.GetLock());
            const CKTCapturePosition previous = m_store.GetMarked();
            // End() from GetMarked means that nothing is marked.
            if (previous != m_store.End()) {
                m_store.SetMark(previous, FALSE, 0, 0, 0, 0, 0);
                cleared = previous.GetIndex();
            }
            const CKTCapturePosition next(&m_store, position);
            // A position that gives End() marks nothing, so such a call only clears the old mark.
            if (next != m_store.End()) {
                m_store.SetMark(next, TRUE, firstItem, itemCount, highlightKind, -1, 0);
                marked = position;
            }
        }
        // The lock is released by now, so observers are not called while it is held. Without
        // notify the mark has moved all the same.
        if (!notify) return;
        if (cleared >= 0) UpdateAllViews(nullptr, HINT_MARK_CLEARED, HintPayload::Value(cleared));
        if (marked >= 0) UpdateAllViews(nullptr, HINT_MARK_SET, HintPayload::Value(marked));
    }
    CString GetUsbFirmwareVersion() override { return {}; }
    int GetUsbSerialNumber() override { return 0; }

    std::vector<int> Hints() const {
        std::vector<int> hints;
        for (const Update& u : updates) hints.push_back(u.hint);
        return hints;
    }

    // These give the test writable access to what the interface hands the windows as const
    // references or copies.
    CKTDict& Settings() { return m_settings; }
    LineCounters& Counters() { return m_counters; }
    DocColors& Colors() { return m_colors; }
    CKTCaptureStore& Store() { return m_store; }

    // Adds a message to the store; returns its position.
    int AddMessage(std::unique_ptr<CKTMessage> message) {
        CQorCriticalSectionLock hold(m_store.GetLock());
        // The store takes over the message, and the index is read while the lock is still held.
        return m_store.InsertByTime(message.release()).GetIndex();
    }

    std::vector<Update> updates;
    std::vector<CString> opened;
    std::vector<UINT> commands;
    std::vector<int> selected;
    std::vector<bool> portChanges;
    std::set<UINT> disabled;  // commands whose rules say no now
    CString protocolName = "Binary";
    CString runnerName;
    CString viewedFile;
    CString portsInUse;
    // Set to false, it makes opening fail even for a file that exists.
    bool openSucceeds = true;
    bool cancelSave = false;
    int saveQuestions = 0, closes = 0, connects = 0, news = 0;

private:
    IDocHost& m_host;
    std::vector<IDocObserver*> m_observers;
    CString m_title;
    CString m_path;
    bool m_modified = false;
    LineCounters m_counters{};
    CKTDict m_settings;
    DocColors m_colors;
    CKTCaptureStore m_store;
};

// A message of a kind on a channel, from start to end (day serials).
inline std::unique_ptr<CKTMessage> MakeTimedMessage(int kind, int channel, double start, double end, const char* name,
                                                    bool display = true, int code = 0) {
    // Times are in days, so an end 0.25 above the start makes a message of six hours.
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
