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
#include "app/ui/ui_document.h"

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
};

// Marks the message at a store position (the store's end: none) and clears
// the previous mark, under the store's lock; with notify the document's
// views then hear hint 13 for the message cleared and hint 12 for the one
// marked.
void SelectStoreMessage(IUiDocument& doc, CKTCaptureStore& store, int position, int firstItem, int itemCount,
                        int highlightKind, bool notify);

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
    LineCounters GetLineCounters() const override;
    const CKTDict& GetSettings() const override { return m_doc.GetSettings(); }
    DocColors GetColors() const override;
    CKTCaptureStore* GetCaptureStore() override { return &m_doc.GetMessageStore(); }

    bool OnCommand(UINT id) override;
    bool IsCommandEnabled(UINT id) const override;
    bool IsCommandChecked(UINT id) const override;
    void ConnectPorts() override {}
    void OnPortsChanged(bool arrival) override;
    void SelectMessage(int position, int firstItem, int itemCount, int highlightKind, bool notify) override;
    CString GetUsbFirmwareVersion() override;
    int GetUsbSerialNumber() override;

private:
    bool IsRunning() const { return !m_doc.GetRunnerName().IsEmpty(); }
    bool HasProtocol() const { return m_doc.GetProtocol() != nullptr; }
    // Reads from the USB line adapter on port A, else on port B: the first
    // that is a USB adapter port and can be opened; none without one.
    template <class T, class Read>
    T ReadUsbAdapter(T none, Read read) const;

    // Select Protocol: the chosen protocol replaces the document's content
    // when it is another one, and is loaded with its default exchanges.
    void OnSelectProtocol();

    CParloVornDoc m_doc;
    const DocDialogs* m_dialogs;
    CString m_untitled;  // "Vorn<n>" while the document has no file
};
