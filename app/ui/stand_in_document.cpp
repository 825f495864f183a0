/*
 * Keeps a document's title, path, modified flag and message store without reading or writing any
 * file. Opening or making a document resets the path and the flag and tells the host that a
 * document is current; closing hides the sheet frames first and then withdraws it. Changes reach
 * the windows through UpdateAllViews, which walks a copy of the observer list and rechecks each
 * entry against the live one.
 */
#include "app/ui/stand_in_document.h"

#include <algorithm>
#include <filesystem>

namespace {

int s_newCount = 0;  // "Vorn1", "Vorn2", ... as documents are made new

} // namespace

CStandInDocument::CStandInDocument(IDocHost& host) : m_host(host) {}

void CStandInDocument::AddObserver(IDocObserver* observer) {
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CStandInDocument::RemoveObserver(IDocObserver* observer) {
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void CStandInDocument::UpdateAllViews(IDocObserver* sender, int hint, const HintPayload& payload) {
    // An observer may close its window (and leave) while it is told.
    const std::vector<IDocObserver*> observers = m_observers;
    for (IDocObserver* o : observers)
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end() && o != sender)
            o->OnUpdate(sender, hint, payload);
}

CString CStandInDocument::GetTitle() const {
    if (m_path.IsEmpty())
        return m_title;
    return CString(std::filesystem::path(m_path.str()).filename().string());
}

bool CStandInDocument::OnNewDocument() {
    m_path.Empty();
    // The counter rises before it is formatted, so the first new document is "Vorn1"; it is shared
    // by all instances in the process.
    m_title.Format("Vorn%d", ++s_newCount);
    m_modified = false;
    m_host.SetCurrent(true);
    return true;
}

bool CStandInDocument::OnOpenDocument(const CString& path) {
    // With the error_code overload a path that cannot be examined gives false instead of throwing,
    // and ends in the same message as a missing file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path.str(), error)) {
        DocPrompt prompt;
        prompt.text = "Unable to open file: " + path;
        prompt.icon = MsgIcon::Error;
        m_host.Ask(prompt);
        return false;
    }
    m_path = path;
    m_modified = false;
    m_host.SetCurrent(true);
    return true;
}

bool CStandInDocument::SaveModified() {
    if (!m_modified)
        return true;
    DocPrompt prompt;
    prompt.text = "Save changes to " + GetTitle() + "?";
    prompt.icon = MsgIcon::Question;
    prompt.buttons = MsgButtons::YesNoCancel;
    // The stand-in has nothing it could write: Yes and No both go on.
    return m_host.Ask(prompt) != MsgAnswer::Cancel;
}

void CStandInDocument::OnCloseDocument() {
    m_host.HideSheetFrames();
    m_host.SetCurrent(false);
}

void CStandInDocument::SelectMessage(int position, int firstItem, int itemCount, int highlightKind, bool notify) {
    int cleared = -1, marked = -1;
    {
        // The lock covers the store alone and is released before the observers are told, so their
        // handlers run without it. Moving the mark from 3 to 5 leaves cleared = 3 and marked = 5,
        // sent in that order; -1 means nothing to report.
        CQorCriticalSectionLock hold(m_store.GetLock());
        const CKTCapturePosition previous = m_store.GetMarked();
        if (previous != m_store.End()) {
            m_store.SetMark(previous, FALSE, 0, 0, 0, 0, 0);
            cleared = previous.GetIndex();
        }
        const CKTCapturePosition next(&m_store, position);
        if (next != m_store.End()) {
            m_store.SetMark(next, TRUE, firstItem, itemCount, highlightKind, -1, 0);
            marked = position;
        }
    }
    if (!notify)
        return;
    if (cleared >= 0)
        UpdateAllViews(nullptr, HINT_MARK_CLEARED, HintPayload::Value(cleared));
    if (marked >= 0)
        UpdateAllViews(nullptr, HINT_MARK_SET, HintPayload::Value(marked));
}
