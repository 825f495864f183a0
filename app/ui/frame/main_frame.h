// CMainFrame: the program's main window. A tabbed workspace of document
// windows, the tool bar, the time-line bar and the line-statistics status
// bar. It holds the one current document, relays what worker threads post
// to it on the GUI thread, follows serial devices that come and go, and
// opens and closes the views from the View menu.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDockWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QSize>
#include <QTimer>

#include "app/doc/doc_host.h"
#include "app/doc/doc_observer.h"
#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/doc_templates.h"
#include "app/ui/frame/ui_document.h"
#include "engine/protocol/protocol.h"

class CChildFrame;
class CSplitChildFrame;
class CKTPropertySheetFrame;
class CKTStatusBar;
class CKTTimeline;
class QKeySequence;
class QSocketNotifier;
namespace serial {
class DeviceChangeMonitor;
}

// The size the main window is created with on a screen of the given size:
// 95 % of its width, at most 768, and 90 % of its height, at most 537.
QSize InitialFrameSize(const QSize& screen);

// The main window's title: the document's title (with "*" after it while
// the document has unsaved changes) and the program's name, then
// "  <protocol>" and ten blanks and the runner's name when there are.
QString FrameTitle(const IUiDocument* doc);

// The folder the file dialogs start in: the folder last used while it still
// exists, else the user's documents folder.
QString FileDialogFolder();
// Notes the folder of a file chosen in a file dialog.
void RememberFileDialogFolder(const QString& file);
// Where a file dialog starts for a suggested file: a bare name goes into
// FileDialogFolder(), a path stays as it is.
QString FileDialogStart(const QString& suggested);

// The help page beside the program.
QString HelpFilePath();

class CMainFrame : public QMainWindow, public IDocObserver {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // ---- the current document
    IUiDocument* GetCurrentDoc() const { return m_pCurrentDoc; }
    // Also makes the frame the document's first observer.
    void SetCurrentDoc(IUiDocument* doc);
    // Hides every property-sheet frame (the document closes).
    void HideSheetFrames();

    // ---- the property-sheet frames of the Properties menu, made on first
    // use and kept for the life of the frame
    static constexpr int kSheetFrames = 7;
    // The frame of a Properties command; null until first used.
    CKTPropertySheetFrame* SheetFrame(UINT command) const;
    // A new, hidden sheet frame centred on the main window.
    CKTPropertySheetFrame* CreateSheetFrame(UINT captionId, const PropertyPageList& pages);
    // The page sets of Communication and Protocol-specific follow the current
    // protocol; then the sheet is shown for the current document, or hidden.
    void OnPropertiesCommand(UINT id);

    // ---- safe from any thread: handed to the current document on the GUI
    // thread, in the order posted; dropped when there is no document then,
    // and, for a post of a document (source), when that document is not the
    // current one then.
    using PostSource = std::optional<std::weak_ptr<IUiDocument*>>;
    void PostUpdateAllViews(int hint, HintPayload payload, PostSource source = {});
    void PostCommand(UINT id, PostSource source = {});
    void PostConnectPorts(PostSource source = {});

    // ---- message boxes
    using PromptHandler = std::function<MsgAnswer(const DocPrompt&)>;
    // Tests answer in place of the user.
    void SetPromptHandler(PromptHandler handler) { m_prompt = std::move(handler); }
    MsgAnswer Ask(const DocPrompt& prompt);
    // The dialogs of the document's commands, shown over this window; tests
    // replace them to answer in place of the user.
    DocDialogs& Dialogs() { return m_dialogs; }

    // Every hint of the current document comes here before the views.
    void OnUpdate(IDocObserver* sender, int hint, const HintPayload& payload) override;

    // ---- views
    CParloViewBase* FindView(ViewKind kind) const;
    // The view of the active window (the one with the focus in a split
    // window); null without one.
    CParloViewBase* ActiveView() const;
    void CloseView(ViewKind kind);
    CChildFrame* OpenView(ViewKind kind);
    void OpenRawView();
    void OpenInterpretedView();
    // The View menu's commands: closes the kind's view when there is one, else opens it.
    void ToggleView(ViewKind kind);
    std::vector<CChildFrame*> ChildFrames() const;
    void TileHorizontally();
    QMdiArea* MdiArea() const { return m_mdi; }

    // ---- the window's own size and place, kept in the settings profile
    void SaveWindowPlacement() const;
    // False when none was kept.
    bool RestoreWindowPlacement();

    // ---- workspaces: the layout of the document windows, kept in files
    // of the settings folder. Save Workspace writes the current one.
    const CString& CurrentWorkspace() const { return m_workspacePath; }
    void SetCurrentWorkspace(const CString& path) { m_workspacePath = path; }
    // Workbook on (tabs) or off; each document window keeps its views and
    // the split of the line monitor.
    void SetWorkbookMode(bool tabs);

    // ---- commands
    QAction* Action(UINT id) const;
    // The command that a key starts; null when none does.
    QAction* ShortcutOwner(const QKeySequence& sequence) const;
    // The menu bar's menus, by title ("&File").
    QMenu* Menu(const QString& title) const;
    void OnCommand(UINT id);
    // The view that answers a command: the active window's, else any open
    // view that has it; null when none has.
    CParloViewBase* CommandView(UINT id) const;
    // Enables and checks the commands, and writes changed line counters.
    void OnIdle();
    void OnUpdateFrameTitle();

    CKTStatusBar* StatusBar() const { return m_statusBar; }
    CKTTimeline* TimelineBar() const { return m_timeline; }
    QDockWidget* TimelineDock() const { return m_timelineDock; }

    // Serial devices now present (device paths): a device that came gives
    // OnPortsChanged(true), one that went OnPortsChanged(false).
    void OnDevicesChanged(const std::set<std::string>& devices);

    // What the application answers for its own commands.
    struct AppHooks {
        std::function<void(UINT)> command;  // New, Open, recent files, Print, About, Exit
        std::function<bool(UINT)> enabled;
        std::function<QStringList()> recentFiles;
        std::function<void()> closeDocuments;               // the frame closes: documents go
        std::function<void(const CString&)> documentSaved;  // the document was written to this file
    };
    void SetAppHooks(AppHooks hooks) { m_app = std::move(hooks); }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateActions();
    void CreateDialogs();
    void CreateMenus();
    void CreateToolBar();
    void WatchDevices();
    QAction* AddAction(UINT id, const QString& text, bool checkable = false);
    bool IsAppCommand(UINT id) const;
    bool IsDocumentCommand(UINT id) const;
    void UpdateRecentFiles();
    void OnHelpTopics();
    void OnWorkspaceManager();
    // Shows the sheet of a Properties command (never hides it) with a page on top.
    void ShowSheetPage(UINT command, SettingsPageId page);

    IUiDocument* m_pCurrentDoc = nullptr;
    // Communication, Display, Protocol-specific, Point Configuration,
    // Auxiliary Files, Timeline, Events; children of the frame.
    std::array<CKTPropertySheetFrame*, kSheetFrames> m_sheetFrames{};
    QMdiArea* m_mdi;
    CKTStatusBar* m_statusBar;
    CKTTimeline* m_timeline;
    QDockWidget* m_timelineDock;
    std::map<UINT, QAction*> m_actions;
    std::vector<QAction*> m_recentActions;
    QTimer m_idle;
    PromptHandler m_prompt;
    DocDialogs m_dialogs;
    AppHooks m_app;
    std::unique_ptr<serial::DeviceChangeMonitor> m_devices;
    QSocketNotifier* m_deviceNotifier = nullptr;
    std::set<std::string> m_knownDevices;
    CString m_workspacePath;
};

// The host the frame gives one document: the document's requests reach
// the frame with the document known.
class CDocHostLink : public IDocHost {
public:
    explicit CDocHostLink(CMainFrame& frame) : m_frame(frame) {}
    ~CDocHostLink() override;
    // Before the document's workers start.
    void SetDocument(IUiDocument* doc) {
        m_doc = doc;
        *m_source = doc;
    }

    void PostUpdateAllViews(int hint, HintPayload payload = {}) override;
    void PostStopCommand() override;
    void PostConnectPorts() override;
    void Beep() override;
    MsgAnswer Ask(const DocPrompt& prompt) override { return m_frame.Ask(prompt); }
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void SetCurrent(bool current) override;
    void HideSheetFrames() override { m_frame.HideSheetFrames(); }
    void UpdateFrameTitle() override { m_frame.OnUpdateFrameTitle(); }
    // The application's settings profile, group by section.
    int GetProfileInt(const char* section, const char* entry, int defaultValue) override;
    void WriteProfileInt(const char* section, const char* entry, int value) override;
    CString GetProfileString(const char* section, const char* entry) override;
    void WriteProfileString(const char* section, const char* entry, const CString& value) override;

private:
    // Posts name their document; the name expires with this link.
    CMainFrame::PostSource Source() const { return std::weak_ptr<IUiDocument*>(m_source); }

    CMainFrame& m_frame;
    IUiDocument* m_doc = nullptr;
    std::shared_ptr<IUiDocument*> m_source = std::make_shared<IUiDocument*>(nullptr);
};
