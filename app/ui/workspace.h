// CKTWorkSpace: keeps the layout of the document windows from one run of
// the program to the next, in the workspace file "WSMgr.wsp" of the settings
// folder: which views were open, where, and how a split line-monitor frame
// was divided. It records windows only: a document is never saved by it,
// and saving the workspace asks no question.
#pragma once

#include <QString>

#include "platform/cstring.h"

class CMainFrame;
class CChildFrame;
class CSplitChildFrame;
class CParloViewBase;
class IUiDocument;
class QSettings;

class CKTWorkSpace {
public:
    static constexpr const char* kFileName = "WSMgr.wsp";
    static constexpr const char* kDocumentString = "QORVorn.Document";

    explicit CKTWorkSpace(CMainFrame& frame) : m_frame(frame) {}

    // "WSMgr.wsp" in the settings folder.
    static CString DefaultPath();

    // Writes the windows of the main frame; false when the file cannot be
    // written (the file on disk is then left as it was).
    bool SaveWorkspace(const CString& path = DefaultPath());
    // Opens the recorded windows for the current document; false when there
    // is no document or no readable workspace.
    bool OpenWorkspace(const CString& path = DefaultPath());

    // A frame's document is never saved with the workspace.
    bool SaveFrameDocument(CChildFrame&) { return true; }
    // Writes the record "AdditionalViewPerFrame-<n>" under the parent record
    // for the further view n of a split frame; false (nothing written) when
    // an input is missing or the view's template is not known.
    bool SaveAdditionalView(QSettings& file, const QString& parent, IUiDocument* doc, CSplitChildFrame* frame,
                            CParloViewBase* view, int n);
    // Puts an interpreted view into the recorded column of the frame, with
    // column 0 at the recorded width; false when an input is missing.
    bool OpenAdditionalView(IUiDocument* doc, CSplitChildFrame* frame, QSettings* file, const QString& record);

private:
    CMainFrame& m_frame;
};
