// CKTWorkSpace: keeps the layout of the document windows from one run of
// the program to the next, in the workspace file "WSMgr.wsp" of the settings
// folder: which views were open, where, and how a split line-monitor frame
// was divided. It records windows only: a document is never saved by it,
// and saving the workspace asks no question.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "platform/cstring.h"

class QListWidget;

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
    // The workspaces kept in the settings folder, by name ("WSMgr"), sorted.
    static QStringList SavedNames();
    // The file of a workspace name; empty for a name that cannot be a file
    // name of that folder (empty, with "/", starting with ".").
    static CString PathOf(const QString& name);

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

// Workspace Manager: the saved workspaces by name; opens one (its windows
// take the place of those shown), saves the windows under a new name, or
// deletes one.
class CKTWorkspaceManagerDialog : public QDialog {
public:
    CKTWorkspaceManagerDialog(CMainFrame& frame, QWidget* parent = nullptr);

    QStringList Names() const;
    // Each says why it failed through the frame's message box.
    bool Open(const QString& name);
    bool SaveAs(const QString& name);
    bool Remove(const QString& name);

private:
    void Fill();
    QString Selected() const;
    void Fail(const QString& text);

    CMainFrame& m_frame;
    QListWidget* m_list;
};
