// IUiDocument: what the windows need of the document. The windows reach the
// one current document only through this, so they can be built and tested
// before and apart from the document itself (see document_seam.h).
#pragma once

#include <array>

#include "app/doc/doc_observer.h"
#include "app/doc/view_hint.h"
#include "core/dict.h"
#include "engine/protocol/protocol.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CKTCaptureStore;
class CParloVornDoc;

// The document's colours of the two directions, BGR words.
struct DocColors {
    COLORREF requestBack = RGB(255, 255, 255);
    COLORREF requestText = RGB(0, 0, 0);
    COLORREF responseBack = RGB(255, 255, 255);
    COLORREF responseText = RGB(0, 0, 0);
};

// The document's message font: its face and its size in points (the
// LOGFONT height), weight and slant.
struct DocFont {
    CString face = "Courier New";
    int pointSize = 10;
    int weight = 400;
    bool italic = false;
};

// The nine line counters: frames, good frames, notices, parity and
// check-code errors, by direction (see the status bar).
inline constexpr int kLineCounters = 9;
using LineCounters = std::array<DWORD, kLineCounters>;

class IUiDocument {
public:
    virtual ~IUiDocument() = default;

    // The document itself, for the parts that edit it directly (settings
    // pages, exchange editors); null for a document that only stands in.
    virtual CParloVornDoc* GetParloVornDoc() { return nullptr; }

    // ---- views and hints; the observers are called in the order added
    virtual void AddObserver(IDocObserver* observer) = 0;
    virtual void RemoveObserver(IDocObserver* observer) = 0;
    virtual void UpdateAllViews(IDocObserver* sender, int hint, const HintPayload& payload = {}) = 0;

    // ---- the document file
    // "Vorn1" for a new document, else the file's name.
    virtual CString GetTitle() const = 0;
    virtual CString GetPathName() const = 0;
    virtual bool OnNewDocument() = 0;
    // False, with the document as it was, when the file cannot be read.
    virtual bool OnOpenDocument(const CString& path) = 0;
    virtual bool IsModified() const = 0;
    virtual void SetModifiedFlag(bool modified) = 0;
    // Offers to save a modified document; false when the user cancels (or
    // the save fails), and the document is then kept as it is.
    virtual bool SaveModified() = 0;
    // Stops what runs and lets go of the windows (host SetCurrent(false)).
    virtual void OnCloseDocument() = 0;

    // ---- what the bars and the title show
    // The selected protocol's display name; empty when none is selected.
    virtual CString GetProtocolDisplayName() const = 0;
    // The runner's name ("Line Monitor"); empty when nothing runs.
    virtual CString GetRunnerName() const = 0;
    // The capture file the views show in place of the line; empty while
    // they show the line.
    virtual CString GetViewedCaptureFile() const { return {}; }
    // The ports the run has open ("Port A: /dev/ttyUSB0  Port B: ...");
    // empty while nothing runs.
    virtual CString GetPortsInUse() const { return {}; }
    // What the run waits for the user to set; empty when nothing.
    virtual CString GetRunAdvice() const { return {}; }
    virtual LineCounters GetLineCounters() const = 0;
    virtual const CKTDict& GetSettings() const = 0;
    virtual DocColors GetColors() const = 0;
    // The messages of the line; its lock is taken around every use.
    virtual CKTCaptureStore* GetCaptureStore() = 0;
    // What the line monitor views format messages with: the protocol object
    // (null while none is loaded: the views then show no fields and no
    // characters), its exchange parameters, the point display settings
    // ("point_info") and the message font.
    virtual CProtocol* GetProtocol() { return nullptr; }
    virtual const ComponentList* GetSpecialComponents() const { return nullptr; }
    virtual const CKTDict* GetPointInfo() const { return nullptr; }
    virtual DocFont GetMessageFont() const { return {}; }

    // ---- commands and requests
    // A menu or tool-bar command of the document; false when it has none by
    // that id. Answers what its enable rules allow.
    virtual bool OnCommand(UINT id) = 0;
    virtual bool IsCommandEnabled(UINT id) const = 0;
    virtual bool IsCommandChecked(UINT id) const = 0;
    virtual void ConnectPorts() = 0;
    // Serial devices came (arrival) or went.
    virtual void OnPortsChanged(bool arrival) = 0;
    // Marks the message at a store position (the end position: none).
    virtual void SelectMessage(int position, int firstItem, int itemCount, int highlightKind, bool notify) = 0;
    // The USB line adapter's firmware text (empty without one) and serial number.
    virtual CString GetUsbFirmwareVersion() = 0;
    virtual int GetUsbSerialNumber() = 0;
};
