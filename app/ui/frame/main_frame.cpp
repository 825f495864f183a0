/*
 * Runs the main window: it builds the actions, menus, bars and MDI area, and OnCommand routes a
 * command to a view toggle, the frame, a settings sheet, the application, a view or the current
 * document. The shared state is m_pCurrentDoc, which SetCurrentDoc changes together with the
 * frame's place among the observers. What a document's workers want done arrives as posted
 * FrameEvents, which event() drops when their document is no longer current. A 250 ms timer calls
 * OnIdle, which works out action states, status bar and title afresh, so a changed state shows
 * without being announced.
 */
#include "app/ui/frame/main_frame.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStyle>
#include <QTabBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/dialogs/protocol_dialog.h"
#include "app/ui/dialogs/search_dialog.h"
#include "app/ui/frame/app.h"
#include "app/ui/frame/child_frame.h"
#include "app/ui/frame/command_ids.h"
#include "app/ui/frame/program_art.h"
#include "app/ui/frame/status_bar.h"
#include "app/ui/frame/workspace.h"
#include "app/ui/qt_text.h"
#include "app/ui/settings/property_sheet_frame.h"
#include "app/ui/ui_strings.h"
#include "app/ui/views/timeline.h"
#include "platform/serial.h"
#include "platform/string_table.h"

namespace {

// What a worker posts to the main window.
class FrameEvent : public QEvent {
public:
    // UpdateViews reads hint and payload, Command reads command, and ConnectPorts needs neither;
    // the Post functions fill the rest with 0 or an empty payload.
    enum class Kind { UpdateViews, Command, ConnectPorts };
    // Qt hands out the event number on the first call and the static keeps it, so event() can tell
    // these events from Qt's own by the type alone.
    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    FrameEvent(Kind kind, int hint, HintPayload payload, UINT command, CMainFrame::PostSource source)
        : QEvent(Type()),
          kind(kind),
          hint(hint),
          payload(std::move(payload)),
          command(command),
          source(std::move(source)) {}

    Kind kind;
    int hint;
    HintPayload payload;
    UINT command;
    // Tells which document the event belongs to. When it is not set, the event goes to whichever
    // document is current on delivery.
    CMainFrame::PostSource source;
};

struct CommandText {
    UINT id;
    const char* text;
};

// The document's commands, in the Run menu's order (0: a separator).
const CommandText kRunCommands[] = {
    {ID_MONITOR, "&Monitor"},
    {ID_STOP, "&Stop"},
    {ID_SIMULATE_MASTER, "Simulate &Master"},
    {ID_SIMULATE_RTU, "Simulate &RTU"},
    {ID_SEND_ONCE, "Send &Once"},
    {ID_SEND_CONTINUOUSLY, "Send &Continuously"},
    {0, nullptr},
    {ID_RESET_STATISTICS, "Reset S&tatistics"},
    {ID_SELECT_PROTOCOL, "Select &Protocol..."},
    {ID_CREATE_DEFAULT_EXCHANGES, "Create &Default Exchange List"},
    {0, nullptr},
    {ID_FIND_MESSAGE, "&Find Message..."},
    {ID_FIND_NEXT, "Find &Next"},
    {ID_CLEAR_ALL_MESSAGES, "C&lear All Messages"},
    {ID_VIEW_CAPTURE_FILE, "&View Capture File..."},
    {ID_CAPTURE_ENABLED, "Capture &Enabled"},
    {0, nullptr},
    {ID_SPECIFY_EVENT_LOG, "Specify Event &Log File..."},
    {ID_TRIGGER_DEFINITION, "T&rigger Definition..."},
};

// The commands that the frame answers under the document's enable rules.
bool IsFrameCommandOfDocument(UINT id) {
    // The event log and trigger ids stand in kRunCommands too, so IsDocumentCommand also accepts
    // them. OnCommand and OnIdle therefore have to ask this function first, or the document would
    // get the command instead of the sheet being opened.
    return id == ID_SPECIFY_EVENT_LOG || id == ID_TRIGGER_DEFINITION || id == ID_WORKSPACE_MANAGER ||
           id == ID_SAVE_WORKSPACE;
}

// The profile keys of the window's place and of the file dialogs' folder.
constexpr const char* kWindowGeometryKey = "Settings/WindowPlacement";
constexpr const char* kWindowStateKey = "Settings/WindowBars";
constexpr const char* kDialogFolderKey = "Settings/LastFolder";

// The row number of a command, found by SheetIndexOf, is also the slot of its sheet in
// m_sheetFrames, so one index serves both arrays.
struct SheetCommand {
    UINT id;
    const char* text;
    UINT caption;
    PropertyPageList pages;  // the page set the sheet is first made with
};

using Page = SettingsPageId;

// The communication pages of a serial and of a network protocol.
const PropertyPageList kSerialPages = {Page::CommPorts, Page::LineParams, Page::ModemTiming, Page::Delays};
const PropertyPageList kNetworkPages = {Page::NicFilters, Page::Nic, Page::Delays};
// The Protocol-specific sheet's pages before the protocol's own.
constexpr int kFixedProtocolPages = 3;

// In the order of the main frame's sheet frames.
const SheetCommand kSheetCommands[CMainFrame::kSheetFrames] = {
    {ID_PROPERTIES_COMMUNICATION, "&Communication...", ui_strings::kCommunicationProperties, kSerialPages},
    {ID_PROPERTIES_DISPLAY,
     "&Display...",
     ui_strings::kDisplayProperties,
     {Page::Display, Page::Color, Page::PointDisplay}},
    {ID_PROPERTIES_PROTOCOL,
     "&Protocol-specific...",
     ui_strings::kProtocolProperties,
     {Page::SystemDefaults, Page::MessageTime, Page::ForceErrors}},
    {ID_PROPERTIES_POINT_CONFIG,
     "Point Con&figuration...",
     ui_strings::kPointConfigurationProperties,
     {Page::PointInfo, Page::AnalogInfo, Page::PulseInfo}},
    {ID_PROPERTIES_AUX_FILES,
     "&Auxiliary &Files...",
     ui_strings::kAuxiliaryFilesProperties,
     {Page::Capture, Page::EventLog}},
    {ID_PROPERTIES_TIMELINE, "&Timeline...", ui_strings::kTimelineProperties, {Page::Timeline}},
    {ID_PROPERTIES_EVENTS, "&Events...", ui_strings::kEventProperties, {Page::Event}},
};

// OnCommand and OnIdle use the -1 to learn that an id is no settings command at all.
int SheetIndexOf(UINT id) {
    for (int i = 0; i < CMainFrame::kSheetFrames; ++i)
        if (kSheetCommands[i].id == id) return i;
    return -1;
}

// The default tool bar (0: a separator).
// clang-format off
const UINT kToolBar[] = {ID_FILE_NEW, ID_FILE_OPEN,   ID_FILE_SAVE,       ID_FILE_PRINT,      0,
                         ID_EDIT_CUT, ID_EDIT_COPY,   ID_EDIT_PASTE,      0,                  ID_STOP,
                         ID_MONITOR,  ID_SIMULATE_RTU, ID_SIMULATE_MASTER, ID_SEND_ONCE,       ID_SEND_CONTINUOUSLY};
// clang-format on

const ViewKind* KindOfToggle(UINT id) {
    // The pointer leads into the static template table, so it stays valid after the return; null
    // means that the id toggles no view.
    for (const DocTemplate& t : DocTemplates())
        if (t.command == id) return &t.kind;
    return nullptr;
}

QMessageBox::Icon ToQIcon(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

// Takes 95% of the width and 90% of the height, rounded down and capped at 768 by 537. A 640 by
// 480 screen gives 608 by 432; on 1920 by 1080 both caps apply.
QSize InitialFrameSize(const QSize& screen) {
    return QSize(std::min(screen.width() * 95 / 100, 768), std::min(screen.height() * 90 / 100, 537));
}

// Joins the title from parts, leaving out the empty ones. A changed new document reads "Vorn1* -
// Kestrix", then come the protocol in angle brackets, the file name of a viewed capture without
// its folder, and the runner's name after ten blanks.
QString FrameTitle(const IUiDocument* doc) {
    if (!doc) return "Kestrix";
    QString title = ToQString(doc->GetTitle()) + (doc->IsModified() ? "*" : "") + " - Kestrix";
    const CString protocol = doc->GetProtocolDisplayName();
    if (!protocol.IsEmpty()) title += "  <" + ToQString(protocol) + ">";
    // A capture file shown in place of the line says so.
    const CString viewed = doc->GetViewedCaptureFile();
    if (!viewed.IsEmpty()) title += "  [Capture File " + QFileInfo(ToQString(viewed)).fileName() + "]";
    const CString runner = doc->GetRunnerName();
    if (!runner.IsEmpty()) title += QString(10, ' ') + ToQString(runner);
    return title;
}

// Tries the remembered folder, then the documents folder, then the home folder. The first two have
// to exist now, since a stored folder may have been deleted or unmounted since it was written.
QString FileDialogFolder() {
    const QString last = QSettings().value(kDialogFolderKey).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

// An empty name is a cancelled dialog and leaves the stored folder as it was.
void RememberFileDialogFolder(const QString& file) {
    if (!file.isEmpty()) QSettings().setValue(kDialogFolderKey, QFileInfo(file).absolutePath());
}

// A suggestion with a slash already names its folder and is used unchanged. A bare name goes into
// the dialog folder: with "/data" remembered, "a.mon" becomes "/data/a.mon". An empty suggestion
// gives just the folder.
QString FileDialogStart(const QString& suggested) {
    if (suggested.contains('/')) return suggested;
    return suggested.isEmpty() ? FileDialogFolder() : QDir(FileDialogFolder()).filePath(suggested);
}

QString HelpFilePath() { return QDir(QCoreApplication::applicationDirPath()).filePath("Kestrix.html"); }

// The order of the steps counts. The menus and the tool bar fetch their actions by id, so
// CreateActions runs before them, and OnIdle uses the timeline dock and the status bar, so the
// timer starts after both exist.
CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent), m_mdi(new QMdiArea(this)), m_workspacePath(CKTWorkSpace::DefaultPath()) {
    setObjectName("mainFrame");
    setWindowIcon(QIcon::fromTheme("kestrix", ProgramIcon()));
    setCentralWidget(m_mdi);
    m_mdi->setViewMode(QMdiArea::TabbedView);  // workbook mode
    m_mdi->setTabsClosable(true);
    m_mdi->setDocumentMode(true);

    CreateActions();
    CreateDialogs();
    CreateMenus();
    CreateToolBar();

    // A function rather than a pointer: a call answers the document that is current at that
    // moment, or null, so SetCurrentDoc need not tell the timeline or the status bar about a
    // switch.
    auto currentDoc = [this] { return m_pCurrentDoc; };
    m_timeline = new CKTTimeline;
    m_timeline->SetDocumentSource(currentDoc);
    m_timelineDock = new QDockWidget(ToQString(CStringTable::Load(ui_strings::kTimelineBar)), this);
    // saveState and restoreState recognise docks and tool bars by object name; under another name,
    // a stored layout no longer finds this bar.
    m_timelineDock->setObjectName("timelineBar");
    m_timelineDock->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    m_timelineDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable);
    m_timelineDock->setWidget(m_timeline);
    addDockWidget(Qt::TopDockWidgetArea, m_timelineDock);

    m_statusBar = new CKTStatusBar(currentDoc, this);
    setStatusBar(m_statusBar);

    // Without a screen primaryScreen gives null, and the window keeps Qt's default size.
    if (QScreen* screen = QGuiApplication::primaryScreen()) resize(InitialFrameSize(screen->size()));
    OnUpdateFrameTitle();

    // Menu and tool-bar states and the status counters follow on idle.
    m_idle.setInterval(250);
    connect(&m_idle, &QTimer::timeout, this, &CMainFrame::OnIdle);
    m_idle.start();
    WatchDevices();
}

CMainFrame::~CMainFrame() {
    // The views leave their document as they go; the frame leaves it first.
    if (m_pCurrentDoc) m_pCurrentDoc->RemoveObserver(this);
    // Deleted here because the members are destroyed after this body: the notifier has to go
    // before m_devices, whose descriptor it watches.
    delete m_deviceNotifier;
}

// ---- the current document

void CMainFrame::SetCurrentDoc(IUiDocument* doc) {
    // The frame leaves the old document before the pointer moves; afterwards nothing here would
    // know which document to leave, and its hints would keep coming.
    if (doc != m_pCurrentDoc) {
        if (m_pCurrentDoc) m_pCurrentDoc->RemoveObserver(this);
        m_pCurrentDoc = doc;
    }
    if (doc) doc->AddObserver(this);  // before any view: the frame hears every hint first
    for (CKTPropertySheetFrame* f : m_sheetFrames)
        if (f) f->Sheet()->SetDocument(doc);  // the pages always edit the current document
    OnUpdateFrameTitle();
}

// The sheets are hidden, not deleted, so OnPropertiesCommand can show the same ones again. The
// slot of a sheet that was not opened yet is null.
void CMainFrame::HideSheetFrames() {
    for (CKTPropertySheetFrame* f : m_sheetFrames)
        if (f) f->hide();
}

// Null has two meanings: the id is no settings command, or its sheet has not been made yet.
CKTPropertySheetFrame* CMainFrame::SheetFrame(UINT command) const {
    const int index = SheetIndexOf(command);
    return index < 0 ? nullptr : m_sheetFrames[static_cast<size_t>(index)];
}

// adjustSize comes first, so that the tab row is compared with the laid-out width, and the move
// comes last, so that the centring uses the final size.
CKTPropertySheetFrame* CMainFrame::CreateSheetFrame(UINT captionId, const PropertyPageList& pages) {
    auto* sheetFrame = new CKTPropertySheetFrame(captionId, pages, this);
    sheetFrame->adjustSize();
    // Wide enough for the first page set's tabs in one row.
    const int tabs = sheetFrame->Sheet()->tabBar()->sizeHint().width() + 16;
    if (sheetFrame->width() < tabs) sheetFrame->resize(tabs, sheetFrame->height());
    sheetFrame->move(geometry().center() - sheetFrame->rect().center());  // centred on the main window
    return sheetFrame;
}

// Makes the sheet on first use, then fits the communication and protocol sheets to the current
// protocol at each call, since the protocol may have changed since the last one. Without a
// document or a protocol the sheet is shown with the pages it has.
void CMainFrame::OnPropertiesCommand(UINT id) {
    const int index = SheetIndexOf(id);
    if (index < 0) return;
    const SheetCommand& command = kSheetCommands[index];
    // A reference to the slot, so that a sheet made here is kept in m_sheetFrames and found again
    // next time.
    CKTPropertySheetFrame*& sheetFrame = m_sheetFrames[static_cast<size_t>(index)];
    if (!sheetFrame) sheetFrame = CreateSheetFrame(command.caption, command.pages);
    CParloVornDoc* doc = m_pCurrentDoc ? m_pCurrentDoc->GetParloVornDoc() : nullptr;
    if (CProtocol* protocol = doc ? doc->GetProtocol() : nullptr) {
        CKTPropertySheet* sheet = sheetFrame->Sheet();
        if (id == ID_PROPERTIES_COMMUNICATION) {
            // A network protocol is set up by its adapter and filters, a serial one by its lines.
            sheet->ReplacePages(0, {});
            // A connection port other than 0 selects the network pages (NicFilters, Nic, Delays),
            // and 0 selects the four serial ones.
            sheet->ReplacePages(0,
                                sheetFrame->Pages(protocol->GetConnectionPort() != 0 ? kNetworkPages : kSerialPages));
            sheet->setCurrentIndex(0);
        } else if (id == ID_PROPERTIES_PROTOCOL) {
            // Noted before the pages are taken out, as that changes the current tab. The later
            // indexOf compares pointers, so the choice comes back only if the very same page
            // object is in the new set.
            CKTPageBase* active = sheet->ActivePage();
            // Replacing starts at index 3: SystemDefaults, MessageTime and ForceErrors at 0 to 2
            // stay, and the protocol's own pages follow them.
            sheet->ReplacePages(kFixedProtocolPages, {});
            sheet->ReplacePages(kFixedProtocolPages, sheetFrame->Pages(protocol->GetPropertyPages()));
            if (sheet->indexOf(active) >= 0) sheet->setCurrentWidget(active);  // the same page again: it stays chosen
        }
    }
    sheetFrame->ShowForDocument(m_pCurrentDoc);
}

// May be called from a worker thread: postEvent is thread-safe and takes ownership of the event,
// and event() handles it later on the window's thread. The worker thus does not touch the views
// itself.
void CMainFrame::PostUpdateAllViews(int hint, HintPayload payload, PostSource source) {
    QCoreApplication::postEvent(this, new FrameEvent(FrameEvent::Kind::UpdateViews, hint, std::move(payload), 0,
                                                     std::move(source)));
}

// On delivery the id goes through OnCommand, the same route as a menu click.
void CMainFrame::PostCommand(UINT id, PostSource source) {
    QCoreApplication::postEvent(this, new FrameEvent(FrameEvent::Kind::Command, 0, {}, id, std::move(source)));
}

void CMainFrame::PostConnectPorts(PostSource source) {
    QCoreApplication::postEvent(this, new FrameEvent(FrameEvent::Kind::ConnectPorts, 0, {}, 0, std::move(source)));
}

// Takes the frame's own events and leaves the others to QMainWindow. Returning true marks an event
// as handled, which holds for dropped ones too.
bool CMainFrame::event(QEvent* event) {
    if (event->type() != FrameEvent::Type()) return QMainWindow::event(event);
    auto* posted = static_cast<FrameEvent*>(event);
    if (posted->source) {
        // What a document's workers posted is for that document only: one
        // that has closed since, or is not current, gets nothing, and the
        // current one never sees another's store positions or Stop.
        const std::shared_ptr<IUiDocument*> from = posted->source->lock();
        // lock gives null once the shared pointer behind the source is gone. If it still exists,
        // the document it points to has to be the current one.
        if (!from || *from != m_pCurrentDoc) return true;
    }
    switch (posted->kind) {
    case FrameEvent::Kind::UpdateViews:
        if (m_pCurrentDoc) m_pCurrentDoc->UpdateAllViews(nullptr, posted->hint, posted->payload);
        break;
    case FrameEvent::Kind::Command: OnCommand(posted->command); break;
    case FrameEvent::Kind::ConnectPorts:
        if (m_pCurrentDoc) m_pCurrentDoc->ConnectPorts();
        break;
    }
    return true;
}

MsgAnswer CMainFrame::Ask(const DocPrompt& prompt) {
    // When m_prompt is set, it answers in place of the message box and no box is shown.
    if (m_prompt) return m_prompt(prompt);
    // Over the window the user is in (a settings sheet, say), which gets the
    // activation back when the box closes.
    QWidget* over = QApplication::activeWindow();
    QMessageBox box(ToQIcon(prompt.icon), "Kestrix", ToQString(prompt.Text()), QMessageBox::NoButton,
                    over ? over : this);
    switch (prompt.buttons) {
    case MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case MsgButtons::RetryCancel: box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
    }
    // A result other than the four named buttons counts as Cancel, so the Cancel button needs no
    // case of its own.
    switch (box.exec()) {
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    case QMessageBox::Retry: return MsgAnswer::Retry;
    case QMessageBox::Ok: return MsgAnswer::Ok;
    default: return MsgAnswer::Cancel;
    }
}

// Fills m_dialogs, through which the document puts its questions to the user. The functions
// capture this frame, so they may be called only while it exists.
void CMainFrame::CreateDialogs() {
    // A file dialog's answer: nothing on Cancel.
    auto chosen = [](const QString& file) -> std::optional<CString> {
        if (file.isEmpty()) return std::nullopt;
        return FromQString(file);
    };
    // The helper is captured by copy: it is a local of CreateDialogs, and the stored function is
    // called long after that has returned.
    m_dialogs.savePath = [this, chosen](const CString& suggested) {
        const QString file =
            QFileDialog::getSaveFileName(this, "Save As", FileDialogStart(ToQString(suggested)), "Vorn Files (*.mon)");
        RememberFileDialogFolder(file);
        return chosen(file);
    };
    m_dialogs.saved = [this](const CString& path) {
        // The hooks in m_app are optional, so each is tested before it is called, here and in the
        // methods below.
        if (m_app.documentSaved) m_app.documentSaved(path);
    };
    m_dialogs.protocol = [this](const std::vector<CString>& names,
                                const CString& preselected) -> std::optional<CString> {
        CKTNewProtocolDialog dialog(names, preselected, this);
        // Accepting without a name counts as Cancel, so the caller does not receive an empty
        // protocol name.
        if (dialog.exec() != QDialog::Accepted || dialog.SelectedName().IsEmpty()) return std::nullopt;
        return dialog.SelectedName();
    };
    m_dialogs.findMessage = [this](const std::vector<CString>& names,
                                   CKTCaptureStore& store) -> std::optional<FindRequest> {
        CKTSearchDialog dialog(this);
        dialog.m_names = names;
        // The store is used just to preset the time before the dialog is shown; what comes back is
        // a request, and no searching happens here.
        dialog.SetDefaultTimeFrom(store);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        FindRequest request;
        request.mode = dialog.m_nKind;
        request.name = dialog.m_strName;
        request.time = CQorDateTime(dialog.m_time);
        return request;
    };
    // Unlike Save As, this starts exactly at the name it is given and leaves the remembered folder
    // alone.
    m_dialogs.captureFile = [this, chosen](const CString& initial) {
        return chosen(QFileDialog::getOpenFileName(this, "View Capture File", ToQString(initial),
                                                   "QOR Vorn Capture Files (*.cpt);;All Files (*)"));
    };
}

// Passes the document's hints on to the timeline and to the sheets made so far. The timeline needs
// no null test, since the frame joins a document in SetCurrentDoc, after the constructor has made
// the timeline.
void CMainFrame::OnUpdate(IDocObserver* sender, int hint, const HintPayload& payload) {
    if (hint == HINT_SETTINGS_CHANGED) update();
    m_timeline->OnUpdate(sender, hint, payload);
    for (CKTPropertySheetFrame* f : m_sheetFrames)
        if (f) f->OnDocUpdate(hint, payload);
}

// ---- views

std::vector<CChildFrame*> CMainFrame::ChildFrames() const {
    // Creation order, not stacking order, so the result does not change when the user activates
    // another window. The cast leaves out MDI windows that are not child frames.
    std::vector<CChildFrame*> frames;
    for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder))
        if (auto* f = dynamic_cast<CChildFrame*>(w)) frames.push_back(f);
    return frames;
}

// Frames of documents other than the current one are passed over, and the first match in creation
// order wins.
CParloViewBase* CMainFrame::FindView(ViewKind kind) const {
    if (!m_pCurrentDoc) return nullptr;
    for (CChildFrame* f : ChildFrames())
        if (&f->GetDocument() == m_pCurrentDoc)
            if (CParloViewBase* v = f->FindView(kind)) return v;
    return nullptr;
}

// A view can sit several levels below its frame, in a splitter for instance, so this climbs the
// parents until a CChildFrame turns up.
static CChildFrame* FrameOf(QWidget* view) {
    for (QWidget* w = view; w; w = w->parentWidget())
        if (auto* f = dynamic_cast<CChildFrame*>(w)) return f;
    return nullptr;
}

// Deleting the frame takes its child widgets along, and the view's base destructor then removes it
// from the document's observers.
void CMainFrame::CloseView(ViewKind kind) {
    if (CParloViewBase* view = FindView(kind)) delete FrameOf(view);
}

// Always makes a new window and does not look for one already open; ToggleView makes that test
// before it comes here.
CChildFrame* CMainFrame::OpenView(ViewKind kind) {
    if (!m_pCurrentDoc) return nullptr;
    const DocTemplate& t = TemplateOf(kind);
    CChildFrame* frame = t.split ? new CSplitChildFrame(t, *m_pCurrentDoc) : new CChildFrame(t, *m_pCurrentDoc);
    m_mdi->addSubWindow(frame);
    // Runs after addSubWindow, so that the first update finds the frame already placed in the MDI
    // area.
    frame->InitialUpdate();
    m_mdi->setActiveSubWindow(frame);
    if (m_mdi->viewMode() == QMdiArea::TabbedView) frame->showMaximized();  // a workbook sheet fills the workspace
    TileHorizontally();
    return frame;
}

// The two line monitor views share one split window. If the interpreted view has one, the raw view
// joins it there, with a third of the inner width passed for the split (300 of 900 pixels);
// otherwise a new window is opened.
void CMainFrame::OpenRawView() {
    CParloViewBase* interpreted = FindView(ViewKind::LineMonitorInterpreted);
    auto* frame = interpreted ? dynamic_cast<CSplitChildFrame*>(FrameOf(interpreted)) : nullptr;
    if (frame)
        frame->ShowTwoViews(ViewKind::LineMonitorRaw, ViewKind::LineMonitorInterpreted, frame->widget()->width() / 3);
    else
        OpenView(ViewKind::LineMonitorRaw);
}

// The counterpart of OpenRawView. The kinds are passed in the same order, so raw is the first pane
// whichever view was opened first.
void CMainFrame::OpenInterpretedView() {
    CParloViewBase* raw = FindView(ViewKind::LineMonitorRaw);
    auto* frame = raw ? dynamic_cast<CSplitChildFrame*>(FrameOf(raw)) : nullptr;
    if (frame)
        frame->ShowTwoViews(ViewKind::LineMonitorRaw, ViewKind::LineMonitorInterpreted, frame->widget()->width() / 3);
    else
        OpenView(ViewKind::LineMonitorInterpreted);
}

void CMainFrame::ToggleView(ViewKind kind) {
    if (!m_pCurrentDoc) return;
    CParloViewBase* view = FindView(kind);
    switch (kind) {
    case ViewKind::LineMonitorRaw:
        // Raw is pane 0 also when both views are shown, because ShowTwoViews is given it first.
        if (!view)
            OpenRawView();
        else if (auto* split = dynamic_cast<CSplitChildFrame*>(FrameOf(view)))
            split->ClosePane(0);
        return;
    case ViewKind::LineMonitorInterpreted:
        // The interpreted view is pane 1 beside raw but pane 0 when alone, so the pane to close
        // depends on whether raw is open now.
        if (!view)
            OpenInterpretedView();
        else if (auto* split = dynamic_cast<CSplitChildFrame*>(FrameOf(view)))
            split->ClosePane(FindView(ViewKind::LineMonitorRaw) ? 1 : 0);
        return;
    default:
        if (view)
            CloseView(kind);
        else
            OpenView(kind);
    }
}

// Stacks the visible windows that are not minimised in equal strips over the full width. Three
// windows in an area 600 pixels high get 200 each, at 0, 200 and 400; a remainder of the division
// stays free at the bottom.
void CMainFrame::TileHorizontally() {
    if (m_mdi->viewMode() == QMdiArea::TabbedView) return;  // tabs show one window at a time
    std::vector<QMdiSubWindow*> shown;
    for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder))
        if (w->isVisible() && !w->isMinimized()) shown.push_back(w);
    // Also keeps the division below from dividing by zero.
    if (shown.empty()) return;
    const QRect area = m_mdi->viewport()->rect();
    const int height = area.height() / static_cast<int>(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        // A maximised window has to return to its normal state first, or it would not take the
        // strip as its place.
        shown[i]->showNormal();
        shown[i]->setGeometry(0, static_cast<int>(i) * height, area.width(), height);
    }
}

// ---- commands

QAction* CMainFrame::AddAction(UINT id, const QString& text, bool checkable) {
    // The id is captured by value, so one handler form serves all actions and leads them into
    // OnCommand. The map entry is what Action, ShortcutOwner and OnIdle work from.
    auto* action = new QAction(text, this);
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    m_actions[id] = action;
    return action;
}

// The menus, the key table and the tool bar use the result without a null test, so an id listed
// there has to be given to AddAction in CreateActions.
QAction* CMainFrame::Action(UINT id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::CreateActions() {
    AddAction(ID_FILE_NEW, "&New");
    AddAction(ID_FILE_OPEN, "&Open...");
    AddAction(ID_FILE_SAVE, "&Save");
    AddAction(ID_FILE_SAVE_AS, "Save &As...");
    AddAction(ID_WORKSPACE_MANAGER, "&Workspace Manager...");
    AddAction(ID_SAVE_WORKSPACE, "Save Wor&kspace");
    AddAction(ID_FILE_PRINT, "&Print...");
    AddAction(ID_FILE_PRINT_SETUP, "Print Set&up...");
    AddAction(ID_APP_EXIT, "E&xit");
    AddAction(ID_VIEW_LARGEICON, "Lar&ge Icons", true);
    AddAction(ID_VIEW_SMALLICON, "S&mall Icons", true);
    AddAction(ID_VIEW_LIST, "&List", true);
    AddAction(ID_VIEW_DETAILS, "Details", true);
    AddAction(ID_EDIT_UNDO, "&Undo");
    AddAction(ID_EDIT_CUT, "Cu&t");
    AddAction(ID_EDIT_COPY, "&Copy");
    AddAction(ID_EDIT_PASTE, "&Paste");
    // Set before the key table below is worked through, so that ShortcutOwner finds Shift+Del
    // taken when Cut's keys are chosen.
    AddAction(ID_DELETE_EXCHANGE, "&Delete")->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    AddAction(ID_CREATE_EXCHANGE_TEMPLATE, "Create Exchange Temp&late");
    AddAction(ID_EDIT_EXCHANGE_PROPERTIES, "Edit Exchange P&roperties...");
    AddAction(ID_EDIT_EXCHANGE_DEFINITION, "&Edit Exchange Definition...");
    AddAction(ID_CLEAR_ALL_EXCHANGES, "Clear &All Exchanges");
    AddAction(ID_VIEW_TOOLBAR, "&Tool Bar", true);
    AddAction(ID_VIEW_STATUS_BAR, "&Status Bar", true);
    AddAction(ID_VIEW_TIMELINE_BAR, "Timeline &Bar", true);
    AddAction(ID_WORKBOOK, "&Workbook", true);
    for (const DocTemplate& t : DocTemplates()) AddAction(t.command, QString::fromUtf8(t.menuText), true);
    // Of the Run menu's commands only Capture Enabled carries a check mark; the separators, with
    // id 0, get no action.
    for (const CommandText& c : kRunCommands)
        if (c.id) AddAction(c.id, c.text, c.id == ID_CAPTURE_ENABLED);
    // Checkable, so that OnIdle can tick the sheets that are on screen.
    for (const SheetCommand& c : kSheetCommands) AddAction(c.id, c.text, true);
    AddAction(ID_HELP_TOPICS, "&Help Topics");
    AddAction(ID_CHECK_FOR_UPDATES, "Check for &Updates");
    AddAction(ID_APP_ABOUT, "&About Kestrix...");
    // Four fixed slots with consecutive ids, hidden until UpdateRecentFiles gives them a name.
    // IsAppCommand accepts the same four ids, so a change of the count has to be made in both
    // places.
    for (UINT i = 0; i < 4; ++i) {
        QAction* recent = AddAction(ID_FILE_MRU_FILE1 + i, QString());
        recent->setVisible(false);
        m_recentActions.push_back(recent);
    }

    // The desktop's own keys for the standard commands.
    const std::pair<UINT, QKeySequence::StandardKey> keys[] = {
        {ID_FILE_NEW, QKeySequence::New},
        {ID_FILE_OPEN, QKeySequence::Open},
        {ID_FILE_SAVE, QKeySequence::Save},
        {ID_FILE_SAVE_AS, QKeySequence::SaveAs},
        {ID_FILE_PRINT, QKeySequence::Print},
        {ID_APP_EXIT, QKeySequence::Quit},
        {ID_EDIT_UNDO, QKeySequence::Undo},
        {ID_EDIT_CUT, QKeySequence::Cut},
        {ID_EDIT_COPY, QKeySequence::Copy},
        {ID_EDIT_PASTE, QKeySequence::Paste},
        {ID_FIND_MESSAGE, QKeySequence::Find},
        {ID_FIND_NEXT, QKeySequence::FindNext},
        {ID_HELP_TOPICS, QKeySequence::HelpContents},
    };
    // The commands are served in the table's order: a key that two of them list goes to the
    // earlier one, because its action already owns the key when the later one is reached.
    for (const auto& [id, key] : keys) {
        QList<QKeySequence> sequences = QKeySequence::keyBindings(key);
        // Every desktop gets the usual keys, whatever its own theme lists.
        const QKeySequence usual = id == ID_FIND_NEXT      ? QKeySequence(Qt::Key_F3)
                                   : id == ID_HELP_TOPICS  ? QKeySequence(Qt::Key_F1)
                                   : id == ID_FILE_SAVE_AS ? QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)
                                   : id == ID_APP_EXIT     ? QKeySequence(Qt::CTRL | Qt::Key_Q)
                                                           : QKeySequence();
        // The usual key goes to the front, as Qt shows the first shortcut of an action in the
        // menu.
        if (!usual.isEmpty() && !sequences.contains(usual)) sequences.prepend(usual);
        // A key another command holds stays with it (the desktop's Cut lists
        // Shift+Del, which is Delete's here): two actions on one key would
        // leave the key doing nothing.
        sequences.removeIf([this](const QKeySequence& sequence) { return ShortcutOwner(sequence) != nullptr; });
        Action(id)->setShortcuts(sequences);
    }
}

// Compares whole sequences; null means that no action holds the key yet.
QAction* CMainFrame::ShortcutOwner(const QKeySequence& sequence) const {
    for (const auto& [id, action] : m_actions)
        if (action->shortcuts().contains(sequence)) return action;
    return nullptr;
}

void CMainFrame::CreateMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    for (UINT id : {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_SAVE_AS}) file->addAction(Action(id));
    file->addSeparator();
    file->addAction(Action(ID_WORKSPACE_MANAGER));
    file->addAction(Action(ID_SAVE_WORKSPACE));
    file->addSeparator();
    file->addAction(Action(ID_FILE_PRINT));
    file->addAction(Action(ID_FILE_PRINT_SETUP));
    file->addSeparator();
    for (QAction* a : m_recentActions) file->addAction(a);
    file->addSeparator();
    file->addAction(Action(ID_APP_EXIT));
    // The list is read whenever the menu opens, so a file saved a moment ago is already in it.
    connect(file, &QMenu::aboutToShow, this, &CMainFrame::UpdateRecentFiles);

    QMenu* edit = menuBar()->addMenu("&Edit");
    for (UINT id : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_DELETE_EXCHANGE})
        edit->addAction(Action(id));
    edit->addSeparator();
    for (UINT id : {ID_CREATE_EXCHANGE_TEMPLATE, ID_EDIT_EXCHANGE_PROPERTIES, ID_EDIT_EXCHANGE_DEFINITION,
                    ID_CLEAR_ALL_EXCHANGES})
        edit->addAction(Action(id));

    QMenu* view = menuBar()->addMenu("&View");
    for (UINT id : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, ID_VIEW_TIMELINE_BAR, ID_WORKBOOK})
        view->addAction(Action(id));
    view->addSeparator();
    for (UINT id : {ID_VIEW_POINT_VALUES, ID_VIEW_INTERPRETED, ID_VIEW_RAW, ID_VIEW_EXCHANGE_LIST,
                    ID_VIEW_LINE_ANALYZER, ID_VIEW_EVENT_LOG_FILE, ID_VIEW_ANALOG_CONTROL, ID_VIEW_DIGITAL_CONTROL})
        view->addAction(Action(id));
    view->addSeparator();
    for (UINT id : {ID_VIEW_LARGEICON, ID_VIEW_SMALLICON, ID_VIEW_LIST, ID_VIEW_DETAILS}) view->addAction(Action(id));

    QMenu* run = menuBar()->addMenu("&Run");
    for (const CommandText& c : kRunCommands) {
        if (c.id)
            run->addAction(Action(c.id));
        else
            run->addSeparator();
    }

    QMenu* properties = menuBar()->addMenu("&Properties");
    for (const SheetCommand& c : kSheetCommands) properties->addAction(Action(c.id));

    QMenu* help = menuBar()->addMenu("&Help");
    for (UINT id : {ID_HELP_TOPICS, ID_CHECK_FOR_UPDATES, ID_APP_ABOUT}) help->addAction(Action(id));

    // Opening a menu brings the states up to date at once; otherwise it could show those of the
    // last timer tick, up to 250 ms old.
    for (QMenu* menu : {file, edit, view, run, properties, help})
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::OnIdle);
}

void CMainFrame::CreateToolBar() {
    QToolBar* bar = addToolBar(ToQString(CStringTable::Load(ui_strings::kToolBar)));
    bar->setObjectName("toolBar");
    bar->setToolButtonStyle(Qt::ToolButtonFollowStyle);
    for (UINT id : kToolBar) {
        if (!id) {
            bar->addSeparator();
            continue;
        }
        // The desktop theme's picture, else the program's own.
        Action(id)->setIcon(ToolBarIcon(id));
        bar->addAction(Action(id));
    }
    // Checked before the connection is made, so this first change does not reach the bar. From
    // then on the action's own toggle shows and hides it, which is why OnCommand has nothing to do
    // for this id.
    Action(ID_VIEW_TOOLBAR)->setChecked(true);
    connect(Action(ID_VIEW_TOOLBAR), &QAction::toggled, bar, &QToolBar::setVisible);
}

// Slots beyond the list are hidden, and files beyond the slots are left out. The number becomes
// the mnemonic: "/data/a.mon" in the first slot reads "&1 /data/a.mon" and answers to the key 1.
void CMainFrame::UpdateRecentFiles() {
    const QStringList files = m_app.recentFiles ? m_app.recentFiles() : QStringList();
    for (size_t i = 0; i < m_recentActions.size(); ++i) {
        QAction* a = m_recentActions[i];
        const bool used = static_cast<qsizetype>(i) < files.size();
        a->setVisible(used);
        if (used) a->setText(QString("&%1 %2").arg(i + 1).arg(files[static_cast<qsizetype>(i)]));
    }
}

// The title has to be given with its mnemonic mark, as in "&File", because the action's text keeps
// it.
QMenu* CMainFrame::Menu(const QString& title) const {
    for (QAction* a : menuBar()->actions())
        if (a->text() == title) return a->menu();
    return nullptr;
}

bool CMainFrame::IsAppCommand(UINT id) const {
    return id == ID_FILE_NEW || id == ID_FILE_OPEN || id == ID_FILE_PRINT || id == ID_FILE_PRINT_SETUP ||
           id == ID_APP_ABOUT || id == ID_APP_EXIT || id == ID_CHECK_FOR_UPDATES ||
           (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + 4);
}

bool CMainFrame::IsDocumentCommand(UINT id) const {
    if (id == ID_FILE_SAVE || id == ID_FILE_SAVE_AS) return true;
    // The test of c.id keeps an id of 0 from matching the separators.
    for (const CommandText& c : kRunCommands)
        if (c.id && c.id == id) return true;
    return false;
}

// The order of the tests decides who gets an id that several parts could answer: the views are
// asked before the document, for one. An id that nobody claims does nothing.
void CMainFrame::OnCommand(UINT id) {
    if (const ViewKind* kind = KindOfToggle(id)) {
        ToggleView(*kind);
        return;
    }
    switch (id) {
    case ID_VIEW_TIMELINE_BAR: m_timelineDock->setVisible(!m_timelineDock->isVisible()); return;
    case ID_VIEW_STATUS_BAR: m_statusBar->setVisible(!m_statusBar->isVisible()); return;
    case ID_VIEW_TOOLBAR: return;  // the action's toggle shows or hides the bar
    case ID_WORKBOOK: SetWorkbookMode(m_mdi->viewMode() != QMdiArea::TabbedView); return;
    case ID_HELP_TOPICS: OnHelpTopics(); return;
    default: break;
    }
    if (SheetIndexOf(id) >= 0) {
        OnPropertiesCommand(id);
        return;
    }
    if (IsAppCommand(id)) {
        if (m_app.command) m_app.command(id);
        return;
    }
    if (IsFrameCommandOfDocument(id)) {
        // Without a document this test passes, so the workspace commands still work; the two
        // commands that open a sheet page ask for a document themselves.
        if (m_pCurrentDoc && !m_pCurrentDoc->IsCommandEnabled(id)) return;  // a key or a late click while a run goes on
        switch (id) {
        case ID_WORKSPACE_MANAGER: OnWorkspaceManager(); break;
        case ID_SAVE_WORKSPACE: CKTWorkSpace(*this).SaveWorkspace(m_workspacePath); break;
        case ID_SPECIFY_EVENT_LOG:
            if (m_pCurrentDoc) ShowSheetPage(ID_PROPERTIES_AUX_FILES, SettingsPageId::EventLog);
            break;
        case ID_TRIGGER_DEFINITION:
            if (m_pCurrentDoc) ShowSheetPage(ID_PROPERTIES_EVENTS, SettingsPageId::Event);
            break;
        default: break;
        }
        return;
    }
    if (CParloViewBase* view = CommandView(id)) {
        view->OnViewCommand(id);
        return;
    }
    if (IsDocumentCommand(id) && m_pCurrentDoc) m_pCurrentDoc->OnCommand(id);
}

// When the focus is outside the active window's views, in the tool bar for instance, the window's
// first view stands in. Null means that no child frame is active, or that it has no views.
CParloViewBase* CMainFrame::ActiveView() const {
    auto* active = dynamic_cast<CChildFrame*>(m_mdi->activeSubWindow());
    if (!active) return nullptr;
    const std::vector<CParloViewBase*> views = active->Views();
    for (CParloViewBase* v : views)
        if (v->isAncestorOf(QApplication::focusWidget()) || v == QApplication::focusWidget()) return v;
    return views.empty() ? nullptr : views.front();
}

CParloViewBase* CMainFrame::CommandView(UINT id) const {
    if (!m_pCurrentDoc) return nullptr;
    // The active window's view first (the one with the focus in a split
    // window), then any other view that has the command.
    std::vector<CParloViewBase*> views;
    if (auto* active = dynamic_cast<CChildFrame*>(m_mdi->activeSubWindow())) {
        std::vector<CParloViewBase*> own = active->Views();
        // Moves the view with the focus to the front and keeps the order of the others, so in a
        // split window the pane in use is asked first.
        std::stable_partition(own.begin(), own.end(), [](CParloViewBase* v) {
            return v->isAncestorOf(QApplication::focusWidget()) || v == QApplication::focusWidget();
        });
        views = own;
    }
    // The active window's views come in a second time here, which changes nothing, as the first
    // view that has the command is returned.
    for (CChildFrame* f : ChildFrames())
        for (CParloViewBase* v : f->Views()) views.push_back(v);
    for (CParloViewBase* v : views)
        if (v->HandlesCommand(id)) return v;
    return nullptr;
}

// The command has to be one of kSheetCommands, as its index is used at once. A sheet already on
// screen keeps its pages and merely switches to the one wanted; if it has no such page, the
// current one stays.
void CMainFrame::ShowSheetPage(UINT command, SettingsPageId page) {
    const int index = SheetIndexOf(command);
    CKTPropertySheetFrame* sheetFrame = m_sheetFrames[static_cast<size_t>(index)];
    if (!sheetFrame || !sheetFrame->isVisible()) OnPropertiesCommand(command);  // made when needed, and shown
    // Read again, because OnPropertiesCommand may just have filled the slot.
    sheetFrame = m_sheetFrames[static_cast<size_t>(index)];
    if (!sheetFrame) return;
    CKTPropertySheet* sheet = sheetFrame->Sheet();
    for (CKTPageBase* p : sheet->Pages())
        if (p->PageId() == page) sheet->setCurrentWidget(p);
    sheetFrame->raise();
    sheetFrame->activateWindow();
}

// Works out the state of all actions from scratch, keeping none between calls. In the chain the
// first test that claims an id decides, so the order of the branches matters for ids that more
// than one would accept.
void CMainFrame::OnIdle() {
    IUiDocument* doc = m_pCurrentDoc;
    for (auto& [id, action] : m_actions) {
        bool enabled = true;
        bool checked = false;
        if (const ViewKind* kind = KindOfToggle(id)) {
            enabled = doc != nullptr;
            checked = FindView(*kind) != nullptr;
        } else if (id == ID_VIEW_TIMELINE_BAR) {
            checked = m_timelineDock->isVisible();
        } else if (id == ID_VIEW_STATUS_BAR) {
            checked = m_statusBar->isVisible();
        } else if (id == ID_VIEW_TOOLBAR) {
            // Reads back the action's own mark, because for the tool bar the mark is the setting
            // and not a picture of it.
            checked = action->isChecked();
        } else if (id == ID_WORKBOOK) {
            checked = m_mdi->viewMode() == QMdiArea::TabbedView;
        } else if (id == ID_HELP_TOPICS) {
            enabled = true;
        } else if (IsAppCommand(id)) {
            enabled = m_app.enabled ? m_app.enabled(id) : true;
        } else if (const CParloViewBase* view = CommandView(id)) {
            enabled = view->IsViewCommandEnabled(id);
            checked = view->IsViewCommandChecked(id);
        } else if (IsFrameCommandOfDocument(id)) {
            // The workspace commands stay enabled without a document; the other two lead to
            // settings of a document and do not.
            const bool needsDocument = id == ID_SPECIFY_EVENT_LOG || id == ID_TRIGGER_DEFINITION;
            enabled = doc ? doc->IsCommandEnabled(id) : !needsDocument;
        } else if (IsDocumentCommand(id)) {
            enabled = doc && doc->IsCommandEnabled(id);
            checked = doc && doc->IsCommandChecked(id);
        } else if (SheetIndexOf(id) >= 0) {
            enabled = doc != nullptr;
            const CKTPropertySheetFrame* sheetFrame = SheetFrame(id);
            checked = sheetFrame && sheetFrame->isVisible();
        } else {
            enabled = false;  // Cut, Copy and Paste: the views that edit answer these
        }
        action->setEnabled(enabled);
        // Setting the mark from code does not emit triggered, so no command runs. A click flips
        // the mark by itself, and this puts it back to the real state if the command changed
        // nothing.
        if (action->isCheckable() && id != ID_VIEW_TOOLBAR) action->setChecked(checked);
    }
    if (doc) m_statusBar->UpdateCounters(doc->GetLineCounters());
    m_statusBar->UpdateSource(doc ? doc->GetViewedCaptureFile() : CString(), doc ? doc->GetPortsInUse() : CString());
    m_statusBar->UpdateAdvice(doc ? doc->GetRunAdvice() : CString());
    // A change to the document (or its save) shows in the title at once.
    OnUpdateFrameTitle();
}

// Runs at each idle tick, so the title is set only when it differs from the one shown.
void CMainFrame::OnUpdateFrameTitle() {
    const QString title = FrameTitle(m_pCurrentDoc);
    if (windowTitle() != title) setWindowTitle(title);
}

void CMainFrame::OnHelpTopics() {
    const QString help = HelpFilePath();
    if (!QFileInfo(help).isFile()) {
        DocPrompt prompt;
        prompt.text = "The help file %1 was not found.";
        prompt.args = {FromQString(help)};
        prompt.icon = MsgIcon::Warning;
        Ask(prompt);
        return;
    }
    // One help window, brought forward when it is open already.
    auto* dialog = findChild<QDialog*>("helpTopics");
    if (!dialog) {
        dialog = new QDialog(this);
        dialog->setObjectName("helpTopics");
        dialog->setWindowTitle("Kestrix Help");
        auto* layout = new QVBoxLayout(dialog);
        auto* browser = new QTextBrowser(dialog);
        browser->setObjectName("helpBrowser");
        browser->setOpenExternalLinks(true);
        browser->setSource(QUrl::fromLocalFile(help));
        layout->addWidget(browser);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
        // The Close button emits rejected. Hiding keeps the dialog and its browser, so the next
        // call finds the page as it was left.
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::hide);
        layout->addWidget(buttons);
        dialog->resize(620, 520);
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void CMainFrame::OnWorkspaceManager() {
    CKTWorkspaceManagerDialog dialog(*this, this);
    dialog.exec();
}

void CMainFrame::SetWorkbookMode(bool tabs) {
    // Does nothing when the mode is already the wanted one, so windows the user has arranged are
    // not moved.
    if ((m_mdi->viewMode() == QMdiArea::TabbedView) == tabs) return;
    // The split of each line monitor stays as it is, whatever the frames do.
    std::vector<std::pair<CSplitChildFrame*, QList<int>>> splits;
    for (CChildFrame* f : ChildFrames())
        if (auto* split = dynamic_cast<CSplitChildFrame*>(f)) splits.emplace_back(split, split->Splitter()->sizes());
    m_mdi->setViewMode(tabs ? QMdiArea::TabbedView : QMdiArea::SubWindowView);
    if (tabs) {
        for (CChildFrame* f : ChildFrames()) f->showMaximized();  // a workbook sheet fills the workspace
    } else {
        // Going back to separate windows, a frame takes the place it remembers. Tiling is the
        // fallback for when no frame remembers one, and a single remembered place is enough to
        // prevent it.
        bool placed = false;
        for (CChildFrame* f : ChildFrames()) {
            f->showNormal();
            if (f->NormalGeometry().isValid()) {
                f->setGeometry(f->NormalGeometry());
                placed = true;
            }
        }
        if (!placed) TileHorizontally();
    }
    // Comes last, since the changes of size above make the splitters divide their panes anew.
    for (auto& [split, sizes] : splits) split->KeepSplit(sizes);
}

// The window's place and the arrangement of its bars are stored under separate keys, and
// RestoreWindowPlacement reads both back.
void CMainFrame::SaveWindowPlacement() const {
    QSettings profile;
    profile.setValue(kWindowGeometryKey, saveGeometry());
    profile.setValue(kWindowStateKey, saveState());
}

// False means that no geometry was stored or that Qt refused it; the bars are then not restored
// either. A refused bar state is not reported.
bool CMainFrame::RestoreWindowPlacement() {
    QSettings profile;
    const QByteArray geometry = profile.value(kWindowGeometryKey).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry)) return false;
    restoreState(profile.value(kWindowStateKey).toByteArray());
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (IUiDocument* doc = m_pCurrentDoc) {
        // The question comes before anything is stored or closed, so Cancel leaves the window and
        // its documents as they are.
        if (!doc->SaveModified()) {
            event->ignore();
            return;
        }
        // After the answer No the document still counts as modified; clearing the flag keeps the
        // closing below from asking a second time.
        doc->SetModifiedFlag(false);
    }
    // The window layout is kept for the next run; documents are not saved with it.
    SaveWindowPlacement();
    // Written while the views are still open, because closeDocuments may take away the windows
    // whose layout is to be kept.
    CKTWorkSpace(*this).SaveWorkspace();
    if (m_app.closeDocuments) m_app.closeDocuments();
    event->accept();
}

// ---- serial devices

void CMainFrame::WatchDevices() {
    // The set that the first change is compared with; without it, ports present from the start
    // would count as arrivals.
    for (const serial::DeviceInfo& d : serial::EnumerateDevices()) m_knownDevices.insert(d.path.str());
    m_devices = std::make_unique<serial::DeviceChangeMonitor>();
    CString error;
    if (!m_devices->Open(&error)) {
        m_devices.reset();  // no device news here (a container): ports are listed at start only
        return;
    }
    // The event loop watches the monitor's descriptor, so no thread is needed and the handler runs
    // on the window's thread.
    m_deviceNotifier = new QSocketNotifier(m_devices->Fd(), QSocketNotifier::Read);
    connect(m_deviceNotifier, &QSocketNotifier::activated, this, [this] {
        // When no change is reported, the ports are not listed again.
        if (!m_devices->TakeChanges()) return;
        std::set<std::string> now;
        for (const serial::DeviceInfo& d : serial::EnumerateDevices()) now.insert(d.path.str());
        OnDevicesChanged(now);
    });
}

void CMainFrame::OnDevicesChanged(const std::set<std::string>& devices) {
    // Compares the two sets in both directions. With ttyS0 and ttyUSB0 known and ttyS0 and ttyUSB1
    // present now, one is gone and one is new, so the document is told of a removal and then of an
    // arrival. Several changes of one kind make one call.
    const bool removed = std::any_of(m_knownDevices.begin(), m_knownDevices.end(),
                                     [&](const std::string& d) { return !devices.count(d); });
    const bool added =
        std::any_of(devices.begin(), devices.end(), [&](const std::string& d) { return !m_knownDevices.count(d); });
    // Stored before the test for a document, so changes that happen while none is open are not
    // reported later as news.
    m_knownDevices = devices;
    if (!m_pCurrentDoc) return;
    if (removed) m_pCurrentDoc->OnPortsChanged(false);
    if (added) m_pCurrentDoc->OnPortsChanged(true);
}

// ---- the host of one document

CDocHostLink::~CDocHostLink() {
    // Keeps the frame from holding a pointer to a document whose link is gone. SetCurrentDoc still
    // calls RemoveObserver on it, so a current document has to be alive at this point.
    if (m_doc && m_frame.GetCurrentDoc() == m_doc) m_frame.SetCurrentDoc(nullptr);
}

// Source() ties the event to this link's document, so event() can drop it if another document is
// current by then.
void CDocHostLink::PostUpdateAllViews(int hint, HintPayload payload) {
    m_frame.PostUpdateAllViews(hint, std::move(payload), Source());
}

// Posted rather than called, so the caller returns at once and the stop runs later on the window's
// thread.
void CDocHostLink::PostStopCommand() { m_frame.PostCommand(ID_STOP, Source()); }

void CDocHostLink::PostConnectPorts() { m_frame.PostConnectPorts(Source()); }

// Queued to the application object, so the sound is made on the GUI thread whichever thread asks
// for it.
void CDocHostLink::Beep() {
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

// Qt keeps override cursors on a stack, so each call needs its own EndWaitCursor; nested pairs
// work.
void CDocHostLink::BeginWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void CDocHostLink::EndWaitCursor() { QApplication::restoreOverrideCursor(); }

// The default serves for a missing entry and also for one that is not a number: with "abc" stored
// and 5 as the default, toInt clears ok and the answer is 5.
int CDocHostLink::GetProfileInt(const char* section, const char* entry, int defaultValue) {
    bool ok = false;
    const int value = CParloVornApp::Profile()->value(QString("%1/%2").arg(section, entry), defaultValue).toInt(&ok);
    return ok ? value : defaultValue;
}

void CDocHostLink::WriteProfileInt(const char* section, const char* entry, int value) {
    CParloVornApp::Profile()->setValue(QString("%1/%2").arg(section, entry), value);
}

// A missing entry gives an empty string, the same as an entry stored empty.
CString CDocHostLink::GetProfileString(const char* section, const char* entry) {
    return FromQString(CParloVornApp::Profile()->value(QString("%1/%2").arg(section, entry)).toString());
}

void CDocHostLink::WriteProfileString(const char* section, const char* entry, const CString& value) {
    CParloVornApp::Profile()->setValue(QString("%1/%2").arg(section, entry), ToQString(value));
}

// Giving up the place clears the frame only while this document still holds it; a late call for a
// document already replaced would otherwise remove its successor.
void CDocHostLink::SetCurrent(bool current) {
    if (current)
        m_frame.SetCurrentDoc(m_doc);
    else if (m_frame.GetCurrentDoc() == m_doc)
        m_frame.SetCurrentDoc(nullptr);
}
