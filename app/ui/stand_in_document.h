// CStandInDocument: the document the windows show until the real document
// is joined to them (see document_seam.h). A new, empty document on the
// Binary protocol: no runner, no exchanges, an empty message store, the
// default settings; it opens any existing file by name without reading it.
#pragma once

#include <vector>

#include "app/doc/doc_host.h"
#include "app/ui/ui_document.h"
#include "core/capture_store.h"

class CStandInDocument : public IUiDocument {
public:
    explicit CStandInDocument(IDocHost& host);

    void AddObserver(IDocObserver* observer) override;
    void RemoveObserver(IDocObserver* observer) override;
    void UpdateAllViews(IDocObserver* sender, int hint, const HintPayload& payload = {}) override;

    CString GetTitle() const override;
    CString GetPathName() const override { return m_path; }
    bool OnNewDocument() override;
    bool OnOpenDocument(const CString& path) override;
    bool IsModified() const override { return m_modified; }
    void SetModifiedFlag(bool modified) override { m_modified = modified; }
    bool SaveModified() override;
    void OnCloseDocument() override;

    CString GetProtocolDisplayName() const override { return "Binary"; }
    CString GetRunnerName() const override { return {}; }
    LineCounters GetLineCounters() const override { return m_counters; }
    const CKTDict& GetSettings() const override { return m_settings; }
    DocColors GetColors() const override { return m_colors; }
    CKTCaptureStore* GetCaptureStore() override { return &m_store; }

    bool OnCommand(UINT) override { return false; }
    // New and Open: nothing runs. The document's own commands wait for the document.
    bool IsCommandEnabled(UINT id) const override { return id == 57600 || id == 57601; }
    bool IsCommandChecked(UINT) const override { return false; }
    void ConnectPorts() override {}
    void OnPortsChanged(bool) override {}
    void SelectMessage(int position, int firstItem, int itemCount, int highlightKind, bool notify) override;
    CString GetUsbFirmwareVersion() override { return {}; }
    int GetUsbSerialNumber() override { return 0; }

protected:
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
