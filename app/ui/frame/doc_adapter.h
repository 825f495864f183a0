// CParloVornDocAdapter: the document of app/doc as the windows see it. It
// owns one CParloVornDoc, made with the host the main frame gives it, and
// adds what the windows expect of a document on top of it: the title of a
// new document ("Vorn1"), the save question before a document goes, Save and
// Save As, the menu commands and their enable rules, the adapter's lines of
// the about box.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/frame/ui_document.h"

// The dialogs of the document's commands; each answers nothing on Cancel
// (and an empty function is a dialog cancelled). The main window shows
// them; tests answer in place of the user.
struct DocDialogs {
    // Save As: the file to write, from a suggested name.
    std::function<std::optional<CString>(const CString& suggested)> savePath;
    // Select Protocol: one of the display names, the current one preselected.
    std::function<std::optional<CString>(const std::vector<CString>& names, const CString& preselected)> protocol;
    // View Capture File: an existing capture file, from the name it starts at.
    std::function<std::optional<CString>(const CString& initial)> captureFile;
    // Find Message: what to look for, given the exchange names to offer and
    // the message store the search starts in.
    std::function<std::optional<FindRequest>(const std::vector<CString>& names, CKTCaptureStore& store)> findMessage;
    // Not a dialog: told the file after every save of the document (Save,
    // Save As, Yes to the save question), so it joins the recent files.
    std::function<void(const CString& path)> saved;
};

class CParloVornDocAdapter : public IUiDocument {
public:
    // The save question before a modified document goes; "%1" is its title.
    static constexpr UINT IDS_ASK_TO_SAVE = 0xF110;

    // The dialogs outlive the document (the main window's); null: none.
    explicit CParloVornDocAdapter(IDocHost& host, const DocDialogs* dialogs = nullptr);
    ~CParloVornDocAdapter() override;

    CParloVornDoc* GetParloVornDoc() override { return &m_doc; }
    const CParloVornDoc& Doc() const { return m_doc; }

    void AddObserver(IDocObserver* observer) override { m_doc.AddObserver(observer); }
    void RemoveObserver(IDocObserver* observer) override { m_doc.RemoveObserver(observer); }
    void UpdateAllViews(IDocObserver* sender, int hint, const HintPayload& payload = {}) override {
        m_doc.UpdateAllViews(sender, hint, payload);
    }

    CString GetTitle() const override;
    CString GetPathName() const override { return m_doc.GetPathName(); }
    bool OnNewDocument() override;
    bool OnOpenDocument(const CString& path) override;
    bool IsModified() const override { return m_doc.IsModified(); }
    void SetModifiedFlag(bool modified) override { m_doc.SetModifiedFlag(modified ? TRUE : FALSE); }
    // Yes saves (Save As for a new document) and goes on only when saved; No
    // goes on; Cancel keeps the document.
    bool SaveModified() override;
    void OnCloseDocument() override { m_doc.OnCloseDocument(); }

    // Save: to the document's file, or Save As for a new document. Save As:
    // to the file the user chooses. False when nothing was written.
    bool DoFileSave();
    bool DoSave(bool askForPath);

    CString GetProtocolDisplayName() const override { return m_doc.GetProtocolDisplayName(); }
    CString GetRunnerName() const override { return m_doc.GetRunnerName(); }
    CString GetViewedCaptureFile() const override { return m_doc.GetViewedCaptureFile(); }
    CString GetPortsInUse() const override { return m_doc.GetPortsInUse(); }
    CString GetRunAdvice() const override { return m_doc.GetRunAdvice(); }
    LineCounters GetLineCounters() const override;
    const CKTDict& GetSettings() const override { return m_doc.GetSettings(); }
    DocColors GetColors() const override;
    DocFont GetMessageFont() const override;
    CKTCaptureStore* GetCaptureStore() override { return &m_doc.GetMessageStore(); }
    // What the line monitor views format messages with.
    CProtocol* GetProtocol() override { return m_doc.GetProtocol(); }
    const ComponentList* GetSpecialComponents() const override { return &m_doc.GetSpecialComponents(); }
    const CKTDict* GetPointInfo() const override { return &m_doc.GetPointInfo(); }

    bool OnCommand(UINT id) override;
    bool IsCommandEnabled(UINT id) const override;
    bool IsCommandChecked(UINT id) const override;
    void ConnectPorts() override { m_doc.ConnectPorts(); }
    void OnPortsChanged(bool arrival) override { m_doc.OnPortsChanged(arrival ? TRUE : FALSE); }
    void SelectMessage(int position, int firstItem, int itemCount, int highlightKind, bool notify) override {
        m_doc.SelectMessage(position, firstItem, itemCount, highlightKind, notify ? TRUE : FALSE);
    }
    CString GetUsbFirmwareVersion() override;
    int GetUsbSerialNumber() override;

private:
    // Reads from the USB line adapter on port A, else on port B: the first
    // that is a USB adapter port and can be opened; none without one.
    template <class T, class Read>
    T ReadUsbAdapter(T none, Read read) const;

    // The answer of one of the dialogs; nothing when there is no such dialog.
    template <class Dialog, class... Args>
    static auto Ask(const Dialog& dialog, Args&&... args) -> decltype(dialog(std::forward<Args>(args)...)) {
        if (!dialog) return std::nullopt;
        return dialog(std::forward<Args>(args)...);
    }

    CParloVornDoc m_doc;
    const DocDialogs* m_dialogs;
    CString m_untitled;  // "Vorn<n>" while the document has no file
};
