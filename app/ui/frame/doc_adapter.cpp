/*
 * Presents the document class to the windows as an IUiDocument. Most calls pass straight to m_doc;
 * the adapter adds what needs the user or the screen: titles for unsaved documents, the save
 * question, file names and dialog answers. Saving runs from SaveModified or a command through
 * DoFileSave to DoSave, and a false result on that path means the document must stay open. The
 * dialogs come from outside through m_dialogs, which may be null.
 */
#include "app/ui/frame/doc_adapter.h"

#include <filesystem>

#include "app/ui/frame/command_ids.h"
#include "engine/ports/line_device.h"
#include "engine/ports/port_registry.h"
#include "platform/string_table.h"

namespace {

// SaveModified fills %1 with the title, as in "Save changes to Vorn1?".
const CStringTable::Block s_strings{
    {CParloVornDocAdapter::IDS_ASK_TO_SAVE, "Save changes to %1?"},
};

// Shared by all documents of the run and never lowered, so a number is used up even when making
// the document fails.
int s_untitledCount = 0;  // "Vorn1", "Vorn2", ... as documents are made new

}  // namespace

// The dialogs are borrowed, not owned, and must outlive the adapter. With null, the dialog
// commands do nothing and a save that needs a file name fails.
CParloVornDocAdapter::CParloVornDocAdapter(IDocHost& host, const DocDialogs* dialogs)
    : m_doc(host), m_dialogs(dialogs) {}

CParloVornDocAdapter::~CParloVornDocAdapter() = default;

// ---- the document file

CString CParloVornDocAdapter::GetTitle() const {
    // The untitled name serves until the document has a path; after that "/data/plant.mon" shows
    // as "plant.mon".
    if (m_doc.GetPathName().IsEmpty()) return m_untitled;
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
    // A failed load returns before the title is touched; the application then makes the previous
    // document current again.
    if (!m_doc.OnOpenDocument(path)) return false;
    m_doc.UpdateMainFrameTitle();
    return true;
}

// True means the caller may discard the document. CParloVornApp asks this before New and Open and
// stops on false.
bool CParloVornDocAdapter::SaveModified() {
    if (!m_doc.IsModified()) return true;
    DocPrompt prompt;
    prompt.id = IDS_ASK_TO_SAVE;
    prompt.args = {GetTitle()};
    prompt.icon = MsgIcon::Warning;
    prompt.buttons = MsgButtons::YesNoCancel;
    switch (m_doc.GetHost().Ask(prompt)) {
    case MsgAnswer::Cancel: return false;
    // Yes counts only if the save succeeds: cancelling the file dialog or failing to write returns
    // false, and the changes are kept. No falls to the default and lets the caller go on.
    case MsgAnswer::Yes: return DoFileSave();
    default: return true;
    }
}

bool CParloVornDocAdapter::DoFileSave() { return DoSave(m_doc.GetPathName().IsEmpty()); }

// A document without a path gets the file dialog even when askForPath is false. The name offered
// is the present path, or for a new document its title with the extension, such as "Vorn1.mon".
bool CParloVornDocAdapter::DoSave(bool askForPath) {
    CString path = m_doc.GetPathName();
    if (askForPath || path.IsEmpty()) {
        if (!m_dialogs) return false;
        const std::optional<CString> chosen = Ask(m_dialogs->savePath, path.IsEmpty() ? GetTitle() + ".mon" : path);
        if (!chosen || chosen->IsEmpty()) return false;
        path = *chosen;
    }
    // The title update and the saved callback come only after a successful write, so a failed save
    // is not announced.
    if (!m_doc.OnSaveDocument(path)) return false;
    m_doc.UpdateMainFrameTitle();
    if (m_dialogs && m_dialogs->saved) m_dialogs->saved(path);
    return true;
}

// ---- what the bars show

LineCounters CParloVornDocAdapter::GetLineCounters() const {
    LineCounters counters{};
    for (int i = 0; i < kLineCounters; ++i) counters[static_cast<size_t>(i)] = m_doc.GetLineStatistics().Get(i);
    return counters;
}

DocColors CParloVornDocAdapter::GetColors() const {
    DocColors colors;
    colors.requestBack = m_doc.GetRequestBackColor();
    colors.requestText = m_doc.GetRequestTextColor();
    colors.responseBack = m_doc.GetResponseBackColor();
    colors.responseText = m_doc.GetResponseTextColor();
    return colors;
}

DocFont CParloVornDocAdapter::GetMessageFont() const {
    const LogFont& log = m_doc.GetMessageFont();
    DocFont font;
    // Only values that are set replace the defaults of DocFont: an empty face, a zero height or a
    // weight of zero leaves the default standing.
    if (!log.lfFaceName.IsEmpty()) font.face = log.lfFaceName;
    // The document keeps the height as the font's size; a negative height
    // (a character height) means the same size here.
    if (log.lfHeight != 0) font.pointSize = log.lfHeight < 0 ? -log.lfHeight : log.lfHeight;
    if (log.lfWeight > 0) font.weight = log.lfWeight;
    font.italic = log.lfItalic != 0;
    return font;
}

// ---- commands

bool CParloVornDocAdapter::OnCommand(UINT id) {
    // The commands with a dialog: the dialog is shown only when the command
    // may run, and the document gets its answer (nothing on Cancel).
    const bool dialogCommand = id == ID_SELECT_PROTOCOL || id == ID_VIEW_CAPTURE_FILE || id == ID_FIND_MESSAGE;
    // Returns true, so the command counts as handled although nothing happened. Past this line the
    // three dialog cases can use m_dialogs without a test.
    if (dialogCommand && (!IsCommandEnabled(id) || !m_dialogs)) return true;
    switch (id) {
    case ID_FILE_SAVE: DoFileSave(); return true;
    case ID_FILE_SAVE_AS: DoSave(true); return true;
    case ID_SELECT_PROTOCOL: {
        std::vector<CString> names;
        CProtocolHolder::ListDisplayNames(names);
        // The document is called after Cancel too, so its handler has to accept an empty answer;
        // the same holds for the two commands below.
        m_doc.OnSelectProtocol(Ask(m_dialogs->protocol, names, m_doc.GetProtocolDisplayName()));
        return true;
    }
    case ID_VIEW_CAPTURE_FILE:
        m_doc.OnViewCaptureFile(Ask(m_dialogs->captureFile, m_doc.GetViewCaptureFileName()));
        return true;
    case ID_FIND_MESSAGE:
        m_doc.OnFindMessage(Ask(m_dialogs->findMessage, m_doc.GetFindNames(), m_doc.GetMessageStore()));
        return true;
    default: return m_doc.OnCommand(id);
    }
}

bool CParloVornDocAdapter::IsCommandEnabled(UINT id) const {
    // Save and Save As are available even for an unmodified document; the document decides on the
    // rest.
    return id == ID_FILE_SAVE || id == ID_FILE_SAVE_AS || m_doc.IsCommandEnabled(id);
}

bool CParloVornDocAdapter::IsCommandChecked(UINT id) const { return m_doc.IsCommandChecked(id); }

// ---- the USB line adapter

template <class T, class Read>
T CParloVornDocAdapter::ReadUsbAdapter(T none, Read read) const {
    // Tries port A, then port B, and takes the first USB adapter port that opens. One that cannot
    // be opened is passed over, and none is returned when neither works.
    CQorPortRegistry ports;
    for (const CString& name : {m_doc.GetPortA(), m_doc.GetPortB()}) {
        if (name.IsEmpty() || !ports.IsAdapterPort(name) || !ports.IsUsbPort(name)) continue;
        if (CQorLineDevice* device = ports.OpenPort(name)) {
            // Read into a local first, because the device must not be used once the port is
            // released.
            const T value = read(*device);
            ports.ReleasePort(device);
            return value;
        }
    }
    return none;
}

// An empty text means no adapter answered. This and the serial number each open and release the
// port on their own.
CString CParloVornDocAdapter::GetUsbFirmwareVersion() {
    return ReadUsbAdapter(CString(), [](CQorLineDevice& device) { return device.GetFirmwareVersion(); });
}

int CParloVornDocAdapter::GetUsbSerialNumber() {
    // Here 0 stands for no adapter.
    return ReadUsbAdapter(0, [](CQorLineDevice& device) { return static_cast<int>(device.GetSerialNumber()); });
}
