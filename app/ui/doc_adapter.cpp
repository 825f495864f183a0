/*
 * Puts the windows' view of a document on top of m_doc, forwarding work to it and adding the
 * decisions around it. Menu commands arrive in OnCommand, and the two that depend on the
 * document's state are checked against IsCommandEnabled again before they run. User choices come
 * through the DocDialogs callbacks, where a missing callback counts as Cancel. The main frame's
 * title is refreshed after a new document, a successful open and a successful save. Message marks
 * change under the store's lock, while views are told about them afterwards.
 */
#include "app/ui/doc_adapter.h"

#include <filesystem>

#include "app/ui/command_ids.h"
#include "engine/line_device.h"
#include "engine/port_registry.h"
#include "platform/string_table.h"

namespace {

const CStringTable::Block s_strings{
    {CParloVornDocAdapter::IDS_ASK_TO_SAVE, "Save changes to %1?"},
};

// Shared by all adapters in the process and raised on each attempt, so a number is not used again
// even when making the document fails.
int s_untitledCount = 0;  // "Vorn1", "Vorn2", ... as documents are made new

} // namespace

// Moves the store's single mark. With message 4 marked and position 9 chosen, 4 is unmarked, 9 is
// marked, and the views hear of 4 first and then of 9. Choosing the marked message again clears
// and sets it, so both hints are sent for the same index.
void SelectStoreMessage(IUiDocument& doc, CKTCaptureStore& store, int position, int firstItem, int itemCount,
                        int highlightKind, bool notify) {
    // These carry the indexes out of the locked block; -1 means there is nothing to report.
    int cleared = -1, marked = -1;
    {
        CQorCriticalSectionLock hold(store.GetLock());
        const CKTCapturePosition previous = store.GetMarked();
        if (previous != store.End()) {
            store.SetMark(previous, FALSE, 0, 0, 0, 0, 0);
            cleared = previous.GetIndex();
        }
        const CKTCapturePosition next(&store, position);
        if (next != store.End()) {
            store.SetMark(next, TRUE, firstItem, itemCount, highlightKind, -1, 0);
            marked = position;
        }
    }
    if (!notify)
        return;
    // Sent after the lock is released, so the views' handlers do not run while this function holds
    // the store.
    if (cleared >= 0)
        doc.UpdateAllViews(nullptr, HINT_MARK_CLEARED, HintPayload::Value(cleared));
    if (marked >= 0)
        doc.UpdateAllViews(nullptr, HINT_MARK_SET, HintPayload::Value(marked));
}

CParloVornDocAdapter::CParloVornDocAdapter(IDocHost& host, const DocDialogs* dialogs)
    : m_doc(host), m_dialogs(dialogs) {}

CParloVornDocAdapter::~CParloVornDocAdapter() = default;

// ---- the document file

CString CParloVornDocAdapter::GetTitle() const {
    // A document without a file shows its "Vorn" name; otherwise the title is the last part of the
    // path with its extension, such as "plant.mon".
    if (m_doc.GetPathName().IsEmpty())
        return m_untitled;
    return CString(std::filesystem::path(m_doc.GetPathName().str()).filename().string());
}

bool CParloVornDocAdapter::OnNewDocument() {
    // Named before the document becomes current, so the first title has it.
    m_untitled.Format("Vorn%d", ++s_untitledCount);
    const bool made = m_doc.OnNewDocument() != FALSE;
    m_doc.UpdateMainFrameTitle();  // the protocol was chosen after the document became current
    return made;
}

bool CParloVornDocAdapter::OnOpenDocument(const CString& path) {
    if (!m_doc.OnOpenDocument(path))
        return false;
    m_doc.UpdateMainFrameTitle();
    return true;
}

// True tells the caller that the document may go. An unmodified document passes without a
// question.
bool CParloVornDocAdapter::SaveModified() {
    if (!m_doc.IsModified())
        return true;
    DocPrompt prompt;
    prompt.id = IDS_ASK_TO_SAVE;
    prompt.args = {GetTitle()};
    prompt.icon = MsgIcon::Warning;
    prompt.buttons = MsgButtons::YesNoCancel;
    switch (m_doc.GetHost().Ask(prompt)) {
    case MsgAnswer::Cancel:
        return false;
    case MsgAnswer::Yes:
        // A cancelled Save As or a failed write returns false here, which keeps the document open
        // with its changes.
        return DoFileSave();
    default:
        return true;
    }
}

bool CParloVornDocAdapter::DoFileSave() { return DoSave(m_doc.GetPathName().IsEmpty()); }

bool CParloVornDocAdapter::DoSave(bool askForPath) {
    CString path = m_doc.GetPathName();
    if (askForPath || path.IsEmpty()) {
        if (!m_dialogs || !m_dialogs->savePath)
            return false;
        // The suggestion is the present path, or for a new document its title with the extension
        // added, such as "Vorn1.mon".
        const std::optional<CString> chosen = m_dialogs->savePath(path.IsEmpty() ? GetTitle() + ".mon" : path);
        if (!chosen || chosen->IsEmpty())
            return false;
        path = *chosen;
    }
    if (!m_doc.OnSaveDocument(path))
        return false;
    m_doc.UpdateMainFrameTitle();
    return true;
}

// ---- what the bars show

LineCounters CParloVornDocAdapter::GetLineCounters() const { return LineCounters{}; }

DocColors CParloVornDocAdapter::GetColors() const {
    DocColors colors;
    colors.requestBack = m_doc.GetRequestBackColor();
    colors.requestText = m_doc.GetRequestTextColor();
    colors.responseBack = m_doc.GetResponseBackColor();
    colors.responseText = m_doc.GetResponseTextColor();
    return colors;
}

// ---- commands

bool CParloVornDocAdapter::OnCommand(UINT id) {
    switch (id) {
    case ID_FILE_SAVE:
        DoFileSave();
        return true;
    case ID_FILE_SAVE_AS:
        DoSave(true);
        return true;
    case ID_CREATE_DEFAULT_EXCHANGES:
        if (IsCommandEnabled(id))
            m_doc.OnCreateDefaultExchangeList();
        return true;
    case ID_SELECT_PROTOCOL:
        if (IsCommandEnabled(id))
            OnSelectProtocol();
        return true;
    default:
        return false;
    }
}

void CParloVornDocAdapter::OnSelectProtocol() {
    if (!m_dialogs || !m_dialogs->protocol)
        return;
    std::vector<CString> names;
    CProtocolHolder::ListDisplayNames(names);
    const std::optional<CString> chosen = m_dialogs->protocol(names, m_doc.GetProtocolDisplayName());
    if (!chosen)
        return;
    const int id = CProtocolHolder::IdFromDisplayName(*chosen);
    // Contents are dropped only when the protocol changes, and before the new one is loaded.
    // Choosing the same protocol again skips the reset but still loads it and creates the default
    // exchange list.
    if (id != m_doc.GetProtocolId())
        m_doc.ResetContents();
    if (!m_doc.LoadProtocol(id))
        return;
    m_doc.OnCreateDefaultExchangeList();
    m_doc.SelectDefaultPorts();
    m_doc.GetHost().SetCurrent(true);
}

// A running document blocks New, Open and both protocol commands, while saving stays possible. Ids
// not listed count as disabled.
bool CParloVornDocAdapter::IsCommandEnabled(UINT id) const {
    switch (id) {
    case ID_FILE_NEW:
    case ID_FILE_OPEN:
        return !IsRunning();
    case ID_FILE_SAVE:
    case ID_FILE_SAVE_AS:
        return true;
    case ID_CREATE_DEFAULT_EXCHANGES:
        return HasProtocol() && !IsRunning();
    case ID_SELECT_PROTOCOL:
        return !IsRunning();
    default:
        return false;
    }
}

bool CParloVornDocAdapter::IsCommandChecked(UINT id) const {
    return id == ID_CAPTURE_ENABLED && m_doc.IsCaptureEnabled();
}

void CParloVornDocAdapter::OnPortsChanged(bool arrival) {
    CQorPortRegistry ports;
    ports.Rescan();
    // Only a removal can make a chosen port vanish, so an arrival leaves both names alone.
    // Vanished names are cleared before SelectDefaultPorts, which therefore does not find a port
    // that is gone.
    if (!arrival) {
        if (!ports.PortExists(m_doc.GetPortA()))
            m_doc.SetPortA(CString());
        if (!ports.PortExists(m_doc.GetPortB()))
            m_doc.SetPortB(CString());
    }
    m_doc.SelectDefaultPorts();
}

void CParloVornDocAdapter::SelectMessage(int position, int firstItem, int itemCount, int highlightKind, bool notify) {
    SelectStoreMessage(*this, m_doc.GetMessageStore(), position, firstItem, itemCount, highlightKind, notify);
}

// ---- the USB line adapter

template <class T, class Read>
T CParloVornDocAdapter::ReadUsbAdapter(T none, Read read) const {
    CQorPortRegistry ports;
    for (const CString& name : {m_doc.GetPortA(), m_doc.GetPortB()}) {
        if (name.IsEmpty() || !ports.IsAdapterPort(name) || !ports.IsUsbPort(name))
            continue;
        if (CQorLineDevice* device = ports.OpenPort(name)) {
            const T value = read(*device);
            ports.ReleasePort(device);
            return value;
        }
    }
    return none;
}

CString CParloVornDocAdapter::GetUsbFirmwareVersion() {
    return ReadUsbAdapter(CString(), [](CQorLineDevice& device) { return device.GetFirmwareVersion(); });
}

int CParloVornDocAdapter::GetUsbSerialNumber() {
    // The 0 passed in is the answer when no adapter could be opened.
    return ReadUsbAdapter(0, [](CQorLineDevice& device) { return static_cast<int>(device.GetSerialNumber()); });
}
