// CParloVornApp: the application. It keeps the settings profile and the
// four recent files, makes the main window, reads the command line, opens
// the first document and keeps one document open at a time.
#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QSettings>
#include <QStringList>

class QPrinter;

#include "app/ui/frame/main_frame.h"
#include "app/ui/frame/ui_document.h"

class CParloViewProto;
class CAutomationServer;

// The command line: a document to open (or to print with --print), and the
// hidden switches --automation and --embedding with which the program
// waits, without a window, for an automation client.
struct CCommandLineInfo {
    enum ShellCommand { FileNew, FileOpen, FilePrint, FileNothing, AppHelp, AppError };
    ShellCommand shellCommand = FileNew;
    QString fileName;
    QString printTo;  // --print-to: the PDF file a printout goes to instead of a printer
    bool runEmbedded = false;
    bool runAutomated = false;
    bool selfTestExit = false;  // close once the window has been painted (tests)
    QString message;            // the help text, or what is wrong
};

// arguments[0] is the program.
CCommandLineInfo ParseCommandLine(const QStringList& arguments);

// Where --print sends a document: the PDF file asked for; else the default
// printer when there is one (an empty text); else a PDF beside the document
// ("plant.mon" gives "plant.pdf").
QString PrintDestination(const CCommandLineInfo& info, bool hasDefaultPrinter);

// The most recently used files, newest first, at most four.
class CRecentFileList {
public:
    static constexpr int kSize = 4;

    void Add(const QString& path);
    void Remove(int index);
    const QStringList& Files() const { return m_files; }
    // Group "Recent File List", keys "File1" to "File4".
    void Load(QSettings& profile);
    void Save(QSettings& profile) const;

private:
    QStringList m_files;
};

class CParloVornApp : public QApplication {
public:
    CParloVornApp(int& argc, char** argv);
    ~CParloVornApp() override;

    static CParloVornApp* Instance() { return dynamic_cast<CParloVornApp*>(QCoreApplication::instance()); }

    // Start-up. False when the program ends at once (ExitCode then says how).
    bool InitInstance(const QStringList& arguments);
    int ExitCode() const { return m_exitCode; }
    // Closes the documents and the main window.
    void ExitInstance();

    // The settings profile.
    static std::unique_ptr<QSettings> Profile();

    using DocumentFactory = std::function<std::unique_ptr<IUiDocument>(IDocHost&)>;
    // Where documents come from (tests make their own).
    void SetDocumentFactory(DocumentFactory factory) { m_factory = std::move(factory); }
    // Message boxes of the main window (tests answer them).
    void SetPromptHandler(CMainFrame::PromptHandler handler) { m_prompt = std::move(handler); }

    CMainFrame* GetMainFrame() const { return m_frame.get(); }
    IUiDocument* GetDocument() const { return m_doc.get(); }
    CRecentFileList& RecentFiles() { return m_recent; }
    const CCommandLineInfo& CommandLine() const { return m_commandLine; }

    // New: the open document is offered for saving (Cancel keeps it and
    // stops here), closed, and a new one is opened with its line monitor.
    bool OnFileNew();
    // The document of a file, replacing the open one (which stays when the
    // user cancels its save question or the file cannot be opened); null
    // when nothing was opened.
    IUiDocument* OpenDocumentFile(const QString& path);
    // The line monitor of the document: raw view left (a third), interpreted right.
    void OpenLineMonitorFrame();
    void OnAppAbout();
    void OnCommand(UINT id);
    CParloViewProto* PrintableView() const;
    // The printer of Print and Print Setup: its choices last for the run.
    QPrinter& Printer();
    // Prints the document's line monitor to a PDF file (empty: to the
    // printer); false, having said why on standard error, when it did not.
    bool PrintDocument(const QString& pdfFile);
    bool IsCommandEnabled(UINT id) const;
    void CloseAllDocuments();

private:
    std::unique_ptr<IUiDocument> MakeDocument(std::unique_ptr<CDocHostLink>& link);
    void SaveProfile() const;

    DocumentFactory m_factory;
    CMainFrame::PromptHandler m_prompt;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<CDocHostLink> m_link;
    std::unique_ptr<IUiDocument> m_doc;
    CRecentFileList m_recent;
    CCommandLineInfo m_commandLine;
    std::unique_ptr<QPrinter> m_printer;
    int m_exitCode = 0;
    // The document served to automation clients (--automation).
    std::unique_ptr<CAutomationServer> m_automation;
};
