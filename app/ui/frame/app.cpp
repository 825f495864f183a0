/*
 * Runs the program from start-up to exit around a single open document. InitInstance parses the
 * arguments, builds the main window and then serves automation, prints and ends, or opens a
 * document and shows the window. The window sends its commands back through hooks to OnCommand and
 * IsCommandEnabled. Opening, creating and closing documents share m_link and m_doc: the link is
 * the document's host, so it is made before the document and destroyed after it. Recent files are
 * written to the profile as soon as the list changes, not at exit.
 */
#include "app/ui/frame/app.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include "app/automation/document_adaptor.h"
#include "app/ui/dialogs/about_dlg.h"
#include "app/ui/dialogs/exchange_dialogs.h"
#include "app/ui/dialogs/families/dnp_dialogs.h"
#include "app/ui/frame/child_frame.h"
#include "app/ui/frame/command_ids.h"
#include "app/ui/frame/document_seam.h"
#include "app/ui/frame/workspace.h"
#include "app/ui/qt_text.h"
#include "app/ui/settings/settings_pages.h"
#include "app/ui/views/line_view.h"
#include "app/ui/views/point_values_view.h"

// ---- command line

CCommandLineInfo ParseCommandLine(const QStringList& arguments) {
    // Only fills in a description of what to do; InitInstance acts on it. With no file and no
    // switches the command stays FileNew.
    CCommandLineInfo info;
    QCommandLineParser parser;
    parser.setApplicationDescription("Kestrix: protocol analyzer and line simulator for SCADA and telemetry lines.");
    parser.addHelpOption();
    parser.addPositionalArgument("file", "A document (.mon) to open.", "[file]");
    const QCommandLineOption print(QStringList{"p", "print"},
                                   "Prints the document's line monitor on the default printer and ends (into a PDF "
                                   "beside the document when there is no printer).",
                                   "file");
    const QCommandLineOption printTo("print-to", "With --print: prints into this PDF file instead.", "pdf");
    QCommandLineOption automation("automation");
    QCommandLineOption embedding("embedding");
    QCommandLineOption selfTest("self-test-exit");
    // The flags are set before addOptions because the parser keeps its own copies of the options;
    // hiding them afterwards would have no effect on the help text.
    for (QCommandLineOption* hidden : {&automation, &embedding, &selfTest})
        hidden->setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({print, printTo, automation, embedding, selfTest});

    // parse() reports a problem and returns, where process() would print and end the program
    // itself. That leaves the message and the exit code to InitInstance.
    if (!parser.parse(arguments)) {
        info.shellCommand = CCommandLineInfo::AppError;
        info.message = parser.errorText();
        return info;
    }
    if (parser.isSet("help")) {
        info.shellCommand = CCommandLineInfo::AppHelp;
        info.message = parser.helpText().replace("<executable_name>", "Kestrix");
        return info;
    }
    info.runAutomated = parser.isSet(automation);
    info.runEmbedded = parser.isSet(embedding);
    info.selfTestExit = parser.isSet(selfTest);
    const QStringList files = parser.positionalArguments();
    // The order of these tests decides between conflicting arguments. Two files are an error even
    // with --print, and --print-to is an error only when --print is absent. The file to print is
    // the value of --print, not a positional argument.
    if (files.size() > 1) {
        info.shellCommand = CCommandLineInfo::AppError;
        info.message = "Only one document can be opened.";
    } else if (parser.isSet(print)) {
        info.shellCommand = CCommandLineInfo::FilePrint;
        info.fileName = parser.value(print);
        info.printTo = parser.value(printTo);
    } else if (parser.isSet(printTo)) {
        info.shellCommand = CCommandLineInfo::AppError;
        info.message = "--print-to needs --print and the document to print.";
    } else if (!files.isEmpty()) {
        info.shellCommand = CCommandLineInfo::FileOpen;
        info.fileName = files.first();
    } else if (info.runAutomated || info.runEmbedded) {
        // An automation client brings its own document, so nothing is opened here; without this
        // the command would stay FileNew.
        info.shellCommand = CCommandLineInfo::FileNothing;
    }
    return info;
}

// Without a printer, "/data/line.a.mon" gives "/data/line.a.pdf": completeBaseName drops only the
// last suffix.
QString PrintDestination(const CCommandLineInfo& info, bool hasDefaultPrinter) {
    if (!info.printTo.isEmpty()) return QFileInfo(info.printTo).absoluteFilePath();
    if (hasDefaultPrinter) return QString();
    const QFileInfo document(info.fileName);
    return document.absoluteDir().filePath(document.completeBaseName() + ".pdf");
}

// ---- recent files

void CRecentFileList::Add(const QString& path) {
    // Removing the path first keeps it in the list once. From A, B, C, D, adding C gives C, A, B,
    // D, while adding a new E gives E, A, B, C and D drops out.
    m_files.removeAll(path);
    m_files.prepend(path);
    while (m_files.size() > kSize) m_files.removeLast();
}

void CRecentFileList::Remove(int index) {
    if (index >= 0 && index < m_files.size()) m_files.removeAt(index);
}

void CRecentFileList::Load(QSettings& profile) {
    m_files.clear();
    profile.beginGroup("Recent File List");
    for (int i = 1; i <= kSize; ++i) {
        const QString file = profile.value(QString("File%1").arg(i)).toString();
        // Gaps and repeated entries in the profile are skipped, so the list closes up: File1 and
        // File3 alone load as indexes 0 and 1.
        if (!file.isEmpty() && !m_files.contains(file)) m_files.append(file);
    }
    profile.endGroup();
}

void CRecentFileList::Save(QSettings& profile) const {
    profile.beginGroup("Recent File List");
    profile.remove("");
    // Keys count from 1 and the list from 0, so the newest file is written as File1 and Load reads
    // the same order back.
    for (int i = 0; i < m_files.size(); ++i) profile.setValue(QString("File%1").arg(i + 1), m_files[i]);
    profile.endGroup();
}

// ---- the application

CParloVornApp::CParloVornApp(int& argc, char** argv) : QApplication(argc, argv) {
    setOrganizationName("Veltrona");
    setApplicationName("Kestrix");
    // The lambda looks at m_frame when a document is made, not now: the frame does not exist until
    // InitInstance. Without a frame the document gets no dialogs.
    m_factory = [this](IDocHost& host) { return CreateDocument(host, m_frame ? &m_frame->Dialogs() : nullptr); };
}

CParloVornApp::~CParloVornApp() { ExitInstance(); }

std::unique_ptr<QSettings> CParloVornApp::Profile() { return std::make_unique<QSettings>("Veltrona", "Kestrix"); }

void CParloVornApp::SaveProfile() const {
    auto profile = Profile();
    m_recent.Save(*profile);
}

// Exit codes: 2 for a bad command line, 1 when automation, opening or printing fails, 0 otherwise,
// help included. A false result means there is no event loop to run.
bool CParloVornApp::InitInstance(const QStringList& arguments) {
    // Tears down whatever an earlier call left, so start-up can be run again on the same
    // application object.
    ExitInstance();
    m_exitCode = 0;
    m_commandLine = ParseCommandLine(arguments);
    if (m_commandLine.shellCommand == CCommandLineInfo::AppHelp ||
        m_commandLine.shellCommand == CCommandLineInfo::AppError) {
        fprintf(stderr, "%s\n", qPrintable(m_commandLine.message));
        m_exitCode = m_commandLine.shellCommand == CCommandLineInfo::AppError ? 2 : 0;
        return false;
    }
    m_recent.Load(*Profile());
    ApplyDesktopColors();  // the documents' default colours are the desktop's
    InstallExchangeEditor();
    InstallDnpExchangeEditor();

    m_frame = std::make_unique<CMainFrame>();
    m_frame->SetPromptHandler(m_prompt);
    // The hooks capture this, which holds because the application owns the frame and destroys it
    // in ExitInstance.
    CMainFrame::AppHooks hooks;
    hooks.command = [this](UINT id) { OnCommand(id); };
    hooks.enabled = [this](UINT id) { return IsCommandEnabled(id); };
    hooks.recentFiles = [this] { return m_recent.Files(); };
    hooks.closeDocuments = [this] { CloseAllDocuments(); };
    hooks.documentSaved = [this](const CString& path) {
        // Stored as an absolute path, as OpenDocumentFile does; otherwise one file could stand in
        // the list under two spellings.
        m_recent.Add(QFileInfo(ToQString(path)).absoluteFilePath());
        SaveProfile();
    };
    m_frame->SetAppHooks(hooks);
    m_frame->RestoreWindowPlacement();  // where the user left it last time

    if (m_commandLine.runAutomated) {
        QString error;
        m_automation = CAutomationServer::Start(QDBusConnection::sessionBus(), &error);
        if (!m_automation) {
            fprintf(stderr, "Kestrix: automation: %s\n", qPrintable(error));
            m_exitCode = 1;
            return false;
        }
    }
    // Returns before the switch below, so a file or --print given along with these switches is not
    // acted on.
    if (m_commandLine.runEmbedded || m_commandLine.runAutomated)
        return true;  // hidden until a client shows it; no document of its own

    // FileOpen leaves m_doc set, which skips the new document below. FilePrint ends the program
    // either way, and only the exit code tells success from failure.
    switch (m_commandLine.shellCommand) {
    case CCommandLineInfo::FileOpen:
        if (!OpenDocumentFile(m_commandLine.fileName)) {
            m_exitCode = 1;
            return false;
        }
        break;
    case CCommandLineInfo::FilePrint:
        // The document is printed without a window, and the program ends.
        if (!OpenDocumentFile(m_commandLine.fileName) ||
            !PrintDocument(PrintDestination(m_commandLine, !QPrinterInfo::defaultPrinter().isNull())))
            m_exitCode = 1;
        return false;
    default: break;
    }
    // The saved windows are restored only when a new document was really made. If that fails the
    // main window still appears, without a document, hence the test on the next line.
    if (!m_doc && OnFileNew()) CKTWorkSpace(*m_frame).OpenWorkspace();  // the windows of the last run
    if (m_doc) m_doc->UpdateAllViews(nullptr, HINT_STARTUP);
    m_frame->show();
    return true;
}

QPrinter& CParloVornApp::Printer() {
    // Made on first use and then kept, so Print, Print Setup and PrintDocument all work on the
    // same object.
    if (!m_printer) m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

// An empty pdfFile leaves the printer's output settings as they are; a name switches it to PDF
// output before validity is checked.
bool CParloVornApp::PrintDocument(const QString& pdfFile) {
    CParloViewProto* view = PrintableView();
    if (!view) {
        fprintf(stderr, "Kestrix: the document has no line monitor to print\n");
        return false;
    }
    QPrinter& printer = Printer();
    if (!pdfFile.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdfFile);
    }
    if (!printer.isValid() || !view->Print(printer)) {
        fprintf(stderr, "Kestrix: could not print to %s\n",
                qPrintable(pdfFile.isEmpty() ? printer.printerName() : pdfFile));
        return false;
    }
    if (!pdfFile.isEmpty()) printf("Kestrix: printed to %s\n", qPrintable(pdfFile));
    return true;
}

// Can be called repeatedly, since each step accepts that there is nothing left to close. The
// automation server goes first, while the document and the frame still exist; the frame goes last
// because the link was built on it.
void CParloVornApp::ExitInstance() {
    m_automation.reset();
    CloseAllDocuments();
    m_frame.reset();
}

// Ties the two objects together both ways: the document receives the link as its host at
// construction, then the link learns its document. The caller must already have a frame and must
// keep the link alive for as long as the document.
std::unique_ptr<IUiDocument> CParloVornApp::MakeDocument(std::unique_ptr<CDocHostLink>& link) {
    link = std::make_unique<CDocHostLink>(*m_frame);
    std::unique_ptr<IUiDocument> doc = m_factory(*link);
    link->SetDocument(doc.get());
    return doc;
}

// The order matters. The child frames hold references to the document, so they go first; the
// document is then told it is closing and destroyed; the link, its host, goes last.
void CParloVornApp::CloseAllDocuments() {
    if (m_frame) {
        for (CChildFrame* f : m_frame->ChildFrames()) delete f;
    }
    if (m_doc) m_doc->OnCloseDocument();
    m_doc.reset();
    m_link.reset();
}

// Here the old document is closed before the new one is made, unlike in OpenDocumentFile. If
// OnNewDocument fails, the program is left with no document and the result is false.
bool CParloVornApp::OnFileNew() {
    if (!m_frame || (m_doc && !m_doc->SaveModified())) return false;
    m_frame->setUpdatesEnabled(false);
    CloseAllDocuments();
    // Declared before doc so that, when creation fails, the locals are destroyed in reverse order
    // and the document goes before its host.
    std::unique_ptr<CDocHostLink> link;
    std::unique_ptr<IUiDocument> doc = MakeDocument(link);
    const bool made = doc->OnNewDocument();
    if (made) {
        m_link = std::move(link);
        m_doc = std::move(doc);
        OpenLineMonitorFrame();
    }
    m_frame->setUpdatesEnabled(true);
    return made;
}

IUiDocument* CParloVornApp::OpenDocumentFile(const QString& path) {
    if (!m_frame || (m_doc && !m_doc->SaveModified())) return nullptr;
    // A separate string is needed: OnCommand passes a reference to an entry of the recent list,
    // and m_recent.Add below rearranges that list.
    const QString file = QFileInfo(path).absoluteFilePath();
    m_frame->setUpdatesEnabled(false);
    std::unique_ptr<CDocHostLink> link;
    std::unique_ptr<IUiDocument> doc = MakeDocument(link);
    // The file is loaded into a second document while the old one is still open, so a failed load
    // costs the user nothing. The new one is then dropped, document before link, and the frame is
    // pointed back at the old one.
    if (!doc->OnOpenDocument(FromQString(file))) {
        doc.reset();
        link.reset();
        m_frame->SetCurrentDoc(m_doc.get());  // the open document stays current
        m_frame->setUpdatesEnabled(true);
        return nullptr;
    }
    // Only now, with the load successful, do the old document and its windows go; the new pair
    // then takes the free members.
    CloseAllDocuments();
    m_link = std::move(link);
    m_doc = std::move(doc);
    m_frame->SetCurrentDoc(m_doc.get());
    m_recent.Add(file);
    SaveProfile();
    OpenLineMonitorFrame();
    m_frame->setUpdatesEnabled(true);
    return m_doc.get();
}

void CParloVornApp::OpenLineMonitorFrame() {
    if (!m_frame || !m_doc) return;
    CChildFrame* frame = m_frame->OpenView(ViewKind::LineMonitorRaw);
    // The cast also covers a null frame. With a splitter 900 pixels wide the raw view gets 300 and
    // the interpreted view the other 600.
    if (auto* split = dynamic_cast<CSplitChildFrame*>(frame))
        split->ReplacePaneView(1, split->widget()->width() / 3, ViewKind::LineMonitorInterpreted);
    m_frame->TileHorizontally();
}

void CParloVornApp::OnAppAbout() {
    DWORD ms = 0, ls = 0;
    ProgramFileVersion(ms, ls);
    CString firmwareLine, serialLine;
    // Without a document both adapter lines stay empty.
    if (m_doc)
        FormatAdapterLines(m_doc->GetUsbFirmwareVersion(), m_doc->GetUsbSerialNumber(), firmwareLine, serialLine);
    CAboutDlg about(FormatVersionText(ms, ls), firmwareLine, serialLine, m_frame.get());
    about.exec();
}

// The current document's line monitor view, interpreted pane first.
CParloViewProto* CParloVornApp::PrintableView() const {
    // Null means no line monitor is open; PrintDocument then fails, and Print is enabled only for
    // an active point values window.
    if (!m_frame || !m_doc) return nullptr;
    for (ViewKind kind : {ViewKind::LineMonitorInterpreted, ViewKind::LineMonitorRaw})
        if (auto* view = dynamic_cast<CParloViewProto*>(m_frame->FindView(kind))) return view;
    return nullptr;
}

void CParloVornApp::OnCommand(UINT id) {
    // The recent file commands have consecutive ids, so the offset from the first one is the list
    // index: ID_FILE_MRU_FILE1 + 2 is index 2, the third newest. An index past the end of a
    // shorter list does nothing.
    if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + CRecentFileList::kSize) {
        const int index = static_cast<int>(id - ID_FILE_MRU_FILE1);
        if (index < m_recent.Files().size() && !OpenDocumentFile(m_recent.Files()[index])) {
            m_recent.Remove(index);  // a file that cannot be opened leaves the list
            SaveProfile();
        }
        return;
    }
    switch (id) {
    case ID_FILE_NEW: OnFileNew(); break;
    case ID_FILE_OPEN: {
        const QString file = QFileDialog::getOpenFileName(m_frame.get(), "Open", FileDialogFolder(),
                                                          "Vorn Files (*.mon);;All Files (*)");
        RememberFileDialogFolder(file);
        // Cancel gives an empty name, and the open document is left alone.
        if (!file.isEmpty()) OpenDocumentFile(file);
        break;
    }
    case ID_FILE_PRINT:
        // The point values window prints its grid when it is the active one.
        if (auto* points = m_frame ? dynamic_cast<CParloViewPoint*>(m_frame->ActiveView()) : nullptr) {
            QPrintDialog dialog(&Printer(), m_frame.get());
            if (dialog.exec() == QDialog::Accepted) points->Print(Printer());
        } else if (CParloViewProto* view = PrintableView()) {
            QPrintDialog dialog(&Printer(), m_frame.get());
            if (dialog.exec() == QDialog::Accepted) view->Print(Printer());
        }
        break;
    case ID_FILE_PRINT_SETUP: {
        // Edits the shared printer, so the page settings chosen here apply to the next Print.
        QPageSetupDialog dialog(&Printer(), m_frame.get());
        dialog.exec();
        break;
    }
    case ID_APP_ABOUT: OnAppAbout(); break;
    case ID_APP_EXIT:
        if (m_frame) m_frame->close();
        break;
    default: break;  // Check for Updates does nothing
    }
}

// Must agree with OnCommand: Print is enabled exactly when one of its two branches finds a view.
// The recent files follow the state of Open, and ids not listed here are enabled.
bool CParloVornApp::IsCommandEnabled(UINT id) const {
    switch (id) {
    case ID_FILE_NEW:
    case ID_FILE_OPEN: return !m_doc || m_doc->IsCommandEnabled(id);
    case ID_FILE_PRINT:
        return PrintableView() != nullptr ||
               (m_frame && dynamic_cast<CParloViewPoint*>(m_frame->ActiveView()) != nullptr);
    default:
        if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + CRecentFileList::kSize)
            return !m_doc || m_doc->IsCommandEnabled(ID_FILE_OPEN);
        return true;
    }
}
