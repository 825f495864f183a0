/*
 * Tests the application from its command line to its windows: parsing and print destination, the
 * recent file list, the about box, and whole runs of the program. A whole run goes from
 * InitInstance, which makes the main frame and, where the arguments ask for one, a document from
 * the fixture's factory, to ExitInstance, after which another run can start in the same test. The
 * application object, its profile and the saved window layout are shared by the tests, so each
 * test resets or removes what the next must not find. Prompts and file dialogs are answered from
 * the fixture's members.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QSplitter>
#include <QTemporaryDir>

#include "app/ui/dialogs/about_dlg.h"
#include "app/ui/frame/app.h"
#include "app/ui/frame/child_frame.h"
#include "app/ui/frame/command_ids.h"
#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/program_art.h"
#include "app/ui/frame/workspace.h"
#include "app/ui/qt_text.h"
#include "core/keys.h"
#include "engine/registry/protocol_ids.h"
#include "ui/fake_document.h"

namespace {

TEST(CommandLine, NamesTheDocumentAndTheHiddenSwitches) {
    struct Case {
        QStringList args;
        CCommandLineInfo::ShellCommand command;
        QString file;
        bool automated, embedded;
    };
    // A command line in error yields no file name even when it contained some, as the row with
    // a.mon and b.mon shows. The name after --print-to belongs to that switch and does not count
    // as a document, so out.pdf alone leaves nothing to print.
    const Case cases[] = {
        {{}, CCommandLineInfo::FileNew, "", false, false},
        {{"plant.mon"}, CCommandLineInfo::FileOpen, "plant.mon", false, false},
        {{"--print", "plant.mon"}, CCommandLineInfo::FilePrint, "plant.mon", false, false},
        {{"--print", "plant.mon", "--print-to", "out.pdf"}, CCommandLineInfo::FilePrint, "plant.mon", false, false},
        {{"--print-to", "out.pdf"}, CCommandLineInfo::AppError, "", false, false},
        {{"-p", "plant.mon"}, CCommandLineInfo::FilePrint, "plant.mon", false, false},
        {{"--automation"}, CCommandLineInfo::FileNothing, "", true, false},
        {{"--embedding"}, CCommandLineInfo::FileNothing, "", false, true},
        {{"--bogus"}, CCommandLineInfo::AppError, "", false, false},
        {{"a.mon", "b.mon"}, CCommandLineInfo::AppError, "", false, false},
        {{"--help"}, CCommandLineInfo::AppHelp, "", false, false},
    };
    for (const Case& c : cases) {
        // The program's name goes first, as in argv, and must not be taken for a document.
        const CCommandLineInfo info = ParseCommandLine(QStringList{"Kestrix"} + c.args);
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(info.shellCommand, c.command);
        EXPECT_EQ(info.fileName, c.file);
        EXPECT_EQ(info.runAutomated, c.automated);
        EXPECT_EQ(info.runEmbedded, c.embedded);
    }
    EXPECT_EQ(ParseCommandLine({"Kestrix", "-p", "a.mon", "--print-to", "a.pdf"}).printTo, "a.pdf");
    const QString help = ParseCommandLine({"Kestrix", "--help"}).message;
    EXPECT_TRUE(help.contains("--print"));
    // The two switches are accepted, as the table shows, but kept out of the help text.
    EXPECT_FALSE(help.contains("automation"));
    EXPECT_FALSE(help.contains("embedding"));
}

TEST(CommandLine, PrintGoesToTheNamedPdfElseThePrinterElseAPdfBesideTheDocument) {
    const CCommandLineInfo plain = ParseCommandLine({"Kestrix", "--print", "/plant/site.mon"});
    // The second argument says whether there is a printer. An empty destination means that the
    // pages go to it.
    EXPECT_EQ(PrintDestination(plain, true), QString());
    // With no printer the PDF takes the document's folder and base name.
    EXPECT_EQ(PrintDestination(plain, false), "/plant/site.pdf");
    const CCommandLineInfo named =
        ParseCommandLine({"Kestrix", "--print", "/plant/site.mon", "--print-to", "/out/x.pdf"});
    EXPECT_EQ(PrintDestination(named, true), "/out/x.pdf");
    EXPECT_EQ(PrintDestination(named, false), "/out/x.pdf");
}

TEST(CRecentFileList, KeepsTheFourNewestOnceEachAndLivesInTheProfile) {
    CRecentFileList list;
    // Adding /e.mon pushes out /a.mon and leaves e, d, c, b; adding /c.mon again moves it to the
    // front instead of listing it twice, which gives c, e, d, b.
    for (const char* f : {"/a.mon", "/b.mon", "/c.mon", "/d.mon", "/e.mon", "/c.mon"}) list.Add(f);
    EXPECT_EQ(list.Files(), (QStringList{"/c.mon", "/e.mon", "/d.mon", "/b.mon"}));

    QTemporaryDir dir;
    QSettings profile(dir.filePath("profile.ini"), QSettings::IniFormat);
    list.Save(profile);
    EXPECT_EQ(profile.value("Recent File List/File1").toString(), "/c.mon");
    list.Remove(0);
    // The first save wrote four entries and this one writes three, so the old fourth must not come
    // back when the list is read.
    list.Save(profile);
    CRecentFileList read;
    read.Load(profile);
    EXPECT_EQ(read.Files(), (QStringList{"/e.mon", "/d.mon", "/b.mon"}));
}

TEST(CAboutDlg, ShowsTheVersionAndTheAdapterLines) {
    EXPECT_EQ(FormatVersionText(1, 56), CString("Version 1.56"));  // file version 0.1.0.56
    // With a high word other than 0 in the first value, the text comes from that value's two
    // words, here 1 and 0, and the second value does not show. The call above has 0 there, so its
    // text comes from the low words of both values, 1 and 56.
    EXPECT_EQ(FormatVersionText(0x00010000, 0), CString("Version 1.00"));
    EXPECT_EQ(FormatVersionText(0x00020003, 0x00040005), CString("Version 2.03"));

    CString firmware, serial;
    // The serial number is padded to five digits, so 42 becomes 00042.
    FormatAdapterLines("2.10", 42, firmware, serial);
    EXPECT_EQ(firmware, CString("USB Firmware Version:  2.10"));
    EXPECT_EQ(serial, CString("USB Serial Number:  00042"));
    CAboutDlg about(FormatVersionText(1, 56), firmware, serial);
    EXPECT_EQ(about.VersionText(), "Version 1.56");
    EXPECT_EQ(about.SerialText(), "USB Serial Number:  00042");

    // An empty firmware version means no adapter, whatever the serial number says. The strings
    // still hold the lines of the last call, so this also shows that they are cleared.
    FormatAdapterLines("", 42, firmware, serial);  // no adapter
    EXPECT_TRUE(firmware.IsEmpty());
    EXPECT_TRUE(serial.IsEmpty());

    // Built without the maker's addresses, the box names the maker and links nowhere.
    for (QLabel* label : about.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains("href")) << label->text().toStdString();
        EXPECT_FALSE(label->text().contains(".example")) << label->text().toStdString();
    }
    auto* company = about.findChild<QLabel*>("company");
    ASSERT_NE(company, nullptr);
    EXPECT_EQ(company->text(), "Veltrona, Inc.");

    // The bitmap, centred 10 pixels above the bottom on a white band that
    // starts 10 pixels above it; the texts stay above the band.
    about.show();
    // Lets the window lay itself out and paint before it is grabbed and its labels are measured.
    QApplication::processEvents();
    const QImage shown = about.grab().toImage();
    const QPixmap bitmap = AboutBitmap();
    const QRect at = CAboutDlg::BitmapRect(about.size(), bitmap.size());
    const QRect band = CAboutDlg::BandRect(about.size(), bitmap.size());
    // QRect::bottom() is the last row inside the rectangle. In a box 300 high the 10 free rows are
    // 290 to 299, so the bitmap ends on row 289, which is 300 - 11.
    EXPECT_EQ(at.bottom(), about.height() - 11);
    EXPECT_EQ(at.left(), (about.width() - bitmap.width()) / 2);
    EXPECT_EQ(band.top(), at.top() - 10);
    EXPECT_EQ(band.width(), about.width());
    EXPECT_EQ(band.bottom(), about.height() - 1);
    // Both points lie in the band but beside or below the bitmap: one near the left edge just
    // under the band's top, the other near the bottom right corner.
    EXPECT_EQ(shown.pixelColor(1, band.top() + 2), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(about.width() - 2, about.height() - 2), QColor(Qt::white));
    // One pixel inside the bitmap is compared with the same pixel of the source, which shows that
    // it is drawn at this place and not scaled. Widget coordinates serve as image coordinates
    // here, which holds at a device pixel ratio of 1.
    EXPECT_EQ(shown.pixelColor(at.topLeft() + QPoint(20, 32)), bitmap.toImage().pixelColor(20, 32));
    for (QLabel* label : about.findChildren<QLabel*>()) {
        if (label->isVisible()) {
            EXPECT_LE(label->geometry().bottom(), band.top()) << label->text().toStdString();
        }
    }
    // The picture stays in the build directory for a look by eye; no check depends on it.
    shown.save(QString(KX_BUILD_DIR) + "/about-box.png");
}

// The document of the program as the application makes it, with the hints
// it was given and the documents made new noted down.
class RecordingDocument : public CParloVornDocAdapter {
public:
    using CParloVornDocAdapter::CParloVornDocAdapter;

    void UpdateAllViews(IDocObserver* sender, int hint, const HintPayload& payload = {}) override {
        // Noted first and then passed on, so the views are still updated as in the program.
        hints.push_back(hint);
        CParloVornDocAdapter::UpdateAllViews(sender, hint, payload);
    }
    bool OnNewDocument() override {
        // Counted before the base class has done its work, so an attempt that fails counts too.
        ++news;
        return CParloVornDocAdapter::OnNewDocument();
    }
    void OnCloseDocument() override {
        ++*closes;
        CParloVornDocAdapter::OnCloseDocument();
    }

    std::vector<int> hints;
    int news = 0;
    std::shared_ptr<int> closes = std::make_shared<int>(0);  // outlives the document
};

// Sets up one application for runs of the whole program, with a document file to open. The
// application belongs to the program and not to the fixture, so the handlers, which capture this
// fixture, are installed anew for every test.
class AppTest : public testing::Test {
protected:
    void SetUp() override {
        app = CParloVornApp::Instance();
        ASSERT_NE(app, nullptr);
        // Only this group is removed. Recent files of earlier tests may still be in the profile,
        // which is why the tests look at the front of that list and not at its length.
        CParloVornApp::Profile()->remove("Settings");  // every test starts as a first run
        dialogs.savePath = [this](const CString&) { return savePath; };
        // What the main window's dialogs do after a save, as the program's documents have it.
        dialogs.saved = [this](const CString& path) { app->GetMainFrame()->Dialogs().saved(path); };
        app->SetPromptHandler([this](const DocPrompt& p) {
            prompts.push_back(p.Text().str());
            // Only the save question has Yes, No and Cancel among the prompts the tests steer, so
            // the buttons pick out saveAnswer; other prompts get their default.
            return p.buttons == MsgButtons::YesNoCancel ? saveAnswer : DefaultAnswer(p.buttons);
        });
        app->SetDocumentFactory([this](IDocHost& host) {
            auto doc = std::make_unique<RecordingDocument>(host, &dialogs);
            // The application gets the ownership; the list keeps bare pointers that end with their
            // documents.
            made.push_back(doc.get());
            return doc;
        });
        // A document file as the program writes it.
        existing = dir.filePath("plant.mon");
        // The file is written by a document on a host of its own, so neither the application nor
        // its windows take part.
        kxtest::FakeHost host;
        CParloVornDoc writer(host);
        writer.OnNewDocument();
        ASSERT_TRUE(writer.OnSaveDocument(FromQString(existing)));
    }
    // Some tests end with their own ExitInstance, so this call can be the second in a row.
    void TearDown() override { app->ExitInstance(); }

    // Null when no document is open, as dynamic_cast passes null through.
    RecordingDocument* Doc() const { return dynamic_cast<RecordingDocument*>(app->GetDocument()); }
    // Writes each child window as its title, a colon, one letter for each view and a semicolon, so
    // a line monitor with its raw and interpreted halves reads Line Monitor:RI;. Needs a main
    // frame, so call it only during a run.
    std::string Layout() const {
        std::string out;
        for (CChildFrame* f : app->GetMainFrame()->ChildFrames()) {
            out += f->windowTitle().toStdString() + ":";
            for (CParloViewBase* v : f->Views())
                out += v->Kind() == ViewKind::LineMonitorRaw           ? "R"
                       : v->Kind() == ViewKind::LineMonitorInterpreted ? "I"
                                                                       : "?";
            out += ";";
        }
        return out;
    }

    CParloVornApp* app = nullptr;
    QTemporaryDir dir;
    QString existing;
    std::vector<std::string> prompts;
    MsgAnswer saveAnswer = MsgAnswer::No;  // the answer to "Save changes to ...?"
    std::optional<CString> savePath;       // Save As: nothing is Cancel
    DocDialogs dialogs;
    std::vector<RecordingDocument*> made;  // valid while the document is open
};

TEST_F(AppTest, CommandLineDecidesDocumentsFramesWindowAndStartUpHint) {
    struct Case {
        QStringList args;
        bool runs;
        int exitCode;
        bool document;
        int news;       // documents made new
        bool fromFile;  // the document came from the named file
        const char* layout;
        bool shown;
        const char* prompt;  // the start of the one message shown, if any
    };
    const QString missing = dir.filePath("missing.mon");
    const Case cases[] = {
        {{}, true, 0, true, 1, false, "Line Monitor:RI;", true, nullptr},
        {{existing}, true, 0, true, 0, true, "Line Monitor:RI;", true, nullptr},
        {{missing}, false, 1, false, 0, false, "", false, "Unable to open file:  "},
        {{"--print", existing, "--print-to", dir.filePath("printed.pdf")},
         false,
         0,
         true,
         0,
         true,
         "Line Monitor:RI;",
         false,
         nullptr},
        {{"--automation"}, true, 0, false, 0, false, "", false, nullptr},
        {{"--embedding"}, true, 0, false, 0, false, "", false, nullptr},
        {{"--bogus"}, false, 2, false, 0, false, "", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // The pointers of the previous row went with its documents.
        made.clear();
        prompts.clear();
        EXPECT_EQ(app->InitInstance(QStringList{"Kestrix"} + c.args), c.runs);
        EXPECT_EQ(app->ExitCode(), c.exitCode);
        RecordingDocument* doc = Doc();
        // Has to stop the test on a mismatch, since the checks below go by the pointer and not by
        // the table.
        ASSERT_EQ(doc != nullptr, c.document);
        if (doc) {
            EXPECT_EQ(doc->news, c.news);
            EXPECT_EQ(doc->GetPathName().IsEmpty(), !c.fromFile);
            EXPECT_EQ(app->GetMainFrame()->GetCurrentDoc(), doc);
            // The hint belongs to a program that goes on running, so printing, which also opens a
            // document, must not send it.
            EXPECT_EQ(std::count(doc->hints.begin(), doc->hints.end(), HINT_STARTUP), c.runs ? 1 : 0);
            // The real document on the installed protocol files.
            EXPECT_EQ(doc->GetProtocolDisplayName(), CString("Binary"));
            EXPECT_FALSE(doc->Doc().GetExchanges().empty());
            const QString title = app->GetMainFrame()->windowTitle();
            EXPECT_EQ(title, QString::fromUtf8(doc->GetTitle().c_str()) + " - Kestrix  <Binary>");
            if (c.fromFile)
                EXPECT_EQ(doc->GetTitle(), CString("plant.mon"));
            else
                EXPECT_TRUE(doc->GetTitle().Left(4) == "Vorn") << doc->GetTitle().str();
        }
        if (c.prompt) {
            ASSERT_EQ(prompts.size(), 1u);
            // rfind with position 0 can match only at the very start, so this is a test for a
            // prefix. The rest of the message is left open, as the path lies in a temporary
            // directory.
            EXPECT_EQ(prompts[0].rfind(c.prompt, 0), 0u) << prompts[0];
        } else {
            EXPECT_TRUE(prompts.empty()) << prompts.front();
        }
        // A run that ended early may have no main frame, and Layout() needs one.
        if (app->GetMainFrame()) {
            EXPECT_EQ(Layout(), c.layout);
            EXPECT_EQ(app->GetMainFrame()->isVisible(), c.shown);
        }
        // Each row is a complete run, so the next one starts with no document and no windows.
        app->ExitInstance();
    }
    // --print wrote its pages.
    QFile pdf(dir.filePath("printed.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // The first five bytes mark a PDF; the size below guards against a file with little more than
    // that header.
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    EXPECT_GT(pdf.size(), 500);
    // A document that cannot be opened prints nothing and fails.
    EXPECT_FALSE(app->InitInstance({"Kestrix", "--print", missing, "--print-to", dir.filePath("none.pdf")}));
    EXPECT_EQ(app->ExitCode(), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none.pdf")));
    app->ExitInstance();
}

TEST_F(AppTest, NewAndOpenNeverDropAModifiedDocumentWhoseSaveWasCancelled) {
    ASSERT_TRUE(app->InitInstance({"Kestrix"}));
    RecordingDocument* first = Doc();
    // A copy of the shared counter, so it can still be read after the document is gone.
    const std::shared_ptr<int> firstCloses = first->closes;
    first->SetModifiedFlag(true);
    saveAnswer = MsgAnswer::Cancel;

    EXPECT_FALSE(app->OnFileNew());
    EXPECT_EQ(app->OpenDocumentFile(existing), nullptr);
    EXPECT_EQ(Doc(), first);
    EXPECT_TRUE(first->IsModified());
    EXPECT_EQ(*firstCloses, 0);
    EXPECT_EQ(Layout(), "Line Monitor:RI;");
    const std::string question = "Save changes to " + first->GetTitle().str() + "?";
    // New and Open each asked once, and neither went on after Cancel.
    EXPECT_EQ(prompts, (std::vector<std::string>{question, question}));

    // Yes on a new document is Save As; cancelling the file dialog keeps the document.
    saveAnswer = MsgAnswer::Yes;
    // savePath is still empty, so the Save As dialog counts as cancelled and the save as not done.
    EXPECT_FALSE(app->OnFileNew());
    EXPECT_EQ(Doc(), first);

    // A file that cannot be opened leaves the open document as it was, and current.
    saveAnswer = MsgAnswer::No;
    // No gives the changes up, so here it is the failed open alone that has to keep the old
    // document. It must not be dropped before the new file has proved readable.
    EXPECT_EQ(app->OpenDocumentFile(dir.filePath("missing.mon")), nullptr);
    EXPECT_EQ(Doc(), first);
    EXPECT_EQ(app->GetMainFrame()->GetCurrentDoc(), first);
    EXPECT_EQ(Layout(), "Line Monitor:RI;");

    // Answered: the document goes and the new one comes with its line monitor.
    ASSERT_NE(app->OpenDocumentFile(existing), nullptr);
    // From here on first points to a destroyed document and may only be compared, not followed.
    EXPECT_EQ(*firstCloses, 1);
    EXPECT_NE(Doc(), first);
    EXPECT_EQ(Doc()->GetPathName(), CString(existing.toStdString()));
    EXPECT_EQ(app->GetMainFrame()->GetCurrentDoc(), Doc());
    EXPECT_EQ(Layout(), "Line Monitor:RI;");
    // value(0) gives an empty string for an empty list, so a missing entry fails the check instead
    // of crashing the test.
    EXPECT_EQ(app->RecentFiles().Files().value(0), existing);
    ASSERT_TRUE(app->OnFileNew());
    EXPECT_EQ(Doc()->news, 1);
}

TEST_F(AppTest, SaveWritesTheDocumentFileAndYesSavesBeforeTheDocumentGoes) {
    ASSERT_TRUE(app->InitInstance({"Kestrix"}));
    CMainFrame* frame = app->GetMainFrame();
    const QString saved = dir.filePath("saved.mon");

    // Save of a new document asks where; Cancel writes nothing.
    frame->OnCommand(ID_FILE_SAVE);
    EXPECT_FALSE(QFileInfo::exists(saved));
    savePath = FromQString(saved);
    // Set before the save, so the cleared flag below can only come from the save.
    Doc()->SetModifiedFlag(true);
    frame->OnCommand(ID_FILE_SAVE);
    ASSERT_TRUE(QFileInfo::exists(saved));
    EXPECT_FALSE(Doc()->IsModified());
    EXPECT_EQ(Doc()->GetTitle(), CString("saved.mon"));
    EXPECT_EQ(frame->windowTitle(), "saved.mon - Kestrix  <Binary>");
    EXPECT_EQ(app->RecentFiles().Files().value(0), saved);  // a saved document is a recent file
    // Save As under another name puts that name first, in the profile too.
    const QString copy = dir.filePath("copy.mon");
    savePath = FromQString(copy);
    frame->OnCommand(ID_FILE_SAVE_AS);
    EXPECT_EQ(app->RecentFiles().Files().mid(0, 2), (QStringList{copy, saved}));
    CRecentFileList kept;
    // Read into a second list from the profile while the program still runs, which shows that the
    // list is written at the save and not only at exit.
    kept.Load(*CParloVornApp::Profile());
    EXPECT_EQ(kept.Files().value(0), copy);

    // The saved file opens as the document it was.
    const size_t exchanges = Doc()->Doc().GetExchanges().size();
    ASSERT_NE(app->OpenDocumentFile(saved), nullptr);
    EXPECT_EQ(Doc()->Doc().GetExchanges().size(), exchanges);

    // Yes to the save question writes the file before New replaces the document.
    QFile::remove(saved);
    Doc()->SetModifiedFlag(true);
    saveAnswer = MsgAnswer::Yes;
    ASSERT_TRUE(app->OnFileNew());
    EXPECT_TRUE(QFileInfo::exists(saved));
    // An empty path shows that the new document has taken the place of the saved one.
    EXPECT_TRUE(Doc()->GetPathName().IsEmpty());
}

TEST_F(AppTest, NewDocumentStartsOnTheProtocolUsedLastKeptInTheProfile) {
    ASSERT_TRUE(app->InitInstance({"Kestrix"}));
    EXPECT_EQ(Doc()->Doc().GetProtocolId(), 0);  // Binary on a first run
    Doc()->GetParloVornDoc()->OnSelectProtocol(CProtocolHolder::DisplayNameOf(protocol_id::kModbusRtu));
    ASSERT_EQ(Doc()->Doc().GetProtocolId(), protocol_id::kModbusRtu);
    // The choice is in the profile as soon as it is made, before any exit.
    EXPECT_EQ(CParloVornApp::Profile()->value("Settings/LastProtocol").toInt(), protocol_id::kModbusRtu);

    ASSERT_TRUE(app->OnFileNew());
    EXPECT_EQ(Doc()->Doc().GetProtocolId(), protocol_id::kModbusRtu);
    // The new document has the protocol's settings as well as its id.
    EXPECT_EQ(Doc()->Doc().GetSettings().GetInt(CString(keys::baud)), 9600);
    EXPECT_TRUE(app->GetMainFrame()->windowTitle().contains("<Modbus/RTU>"));

    // The next run of the program too.
    app->ExitInstance();
    // SetUp clears the profile once for each test and not between runs, so this run finds what the
    // last one kept.
    ASSERT_TRUE(app->InitInstance({"Kestrix"}));
    EXPECT_EQ(Doc()->Doc().GetProtocolId(), protocol_id::kModbusRtu);
}

TEST_F(AppTest, ClosingAsksTheDocumentAndIsHarmlessWithoutOne) {
    ASSERT_TRUE(app->InitInstance({"Kestrix"}));
    CMainFrame* frame = app->GetMainFrame();
    Doc()->SetModifiedFlag(true);
    saveAnswer = MsgAnswer::Cancel;
    // close() returns false when the window refuses the close event, as it must after Cancel.
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    ASSERT_NE(Doc(), nullptr);

    saveAnswer = MsgAnswer::No;
    EXPECT_TRUE(frame->close());
    EXPECT_EQ(app->GetDocument(), nullptr);
    EXPECT_EQ(frame->GetCurrentDoc(), nullptr);
    EXPECT_TRUE(frame->ChildFrames().empty());

    // No document at all: the window closes and nothing else happens.
    frame->show();
    EXPECT_TRUE(frame->close());
    // Commands and idle work must cope with having no document, and must open no window for it.
    frame->OnCommand(ID_STOP);
    frame->OnCommand(ID_VIEW_RAW);
    frame->OnIdle();
    EXPECT_TRUE(frame->ChildFrames().empty());
}

TEST_F(AppTest, WindowsOfTheLastRunComeBackWithTheNewDocument) {
    ASSERT_TRUE(app->InitInstance({"Kestrix"}));
    // The exchange list is not among the windows a new document opens by itself, so finding it in
    // the next run shows that the layout was kept.
    ASSERT_NE(app->GetMainFrame()->OpenView(ViewKind::ExchangeList), nullptr);
    EXPECT_TRUE(app->GetMainFrame()->close());  // keeps the layout
    app->ExitInstance();

    ASSERT_TRUE(app->InitInstance({"Kestrix"}));
    EXPECT_NE(app->GetMainFrame()->FindView(ViewKind::ExchangeList), nullptr);
    EXPECT_NE(app->GetMainFrame()->FindView(ViewKind::LineMonitorRaw), nullptr);
    // The layout file outlives the test; left behind, it would bring the exchange list into later
    // tests that expect the line monitor alone.
    QFile::remove(ToQString(CKTWorkSpace::DefaultPath()));
}

TEST_F(AppTest, TheLastRunsLineMonitorComesBackWithItsSplitAndPlace) {
    ASSERT_TRUE(app->InitInstance({"Kestrix"}));
    CMainFrame* frame = app->GetMainFrame();
    frame->resize(1000, 700);
    frame->OnCommand(ID_WORKBOOK);  // windows of their own
    QApplication::processEvents();
    // Asks the application for its frame on every call, because the second run has a new one.
    // Returns null when there is no split window.
    auto lineMonitor = [&]() -> CSplitChildFrame* {
        for (CChildFrame* f : app->GetMainFrame()->ChildFrames())
            if (auto* split = dynamic_cast<CSplitChildFrame*>(f)) return split;
        return nullptr;
    };
    CSplitChildFrame* split = lineMonitor();
    ASSERT_NE(split, nullptr);
    const QRect place(20, 15, 640, 380);
    split->setGeometry(place);
    QApplication::processEvents();
    // Gives the left half 180 pixels and the right half the rest, an uneven split that a default
    // layout is unlikely to hit.
    split->Splitter()->setSizes({180, split->Splitter()->width() - 180});
    QApplication::processEvents();
    // The width is measured and not taken as 180, since the splitter may adjust the sizes to its
    // handle and to the views' minimum widths.
    const int width = split->GetColumnWidth(0);
    EXPECT_TRUE(frame->close());
    app->ExitInstance();

    // The next run's new document opens its line monitor where it was.
    ASSERT_TRUE(app->InitInstance({"Kestrix"}));
    QApplication::processEvents();
    EXPECT_EQ(Layout(), "Line Monitor:RI;");
    EXPECT_EQ(app->GetMainFrame()->MdiArea()->viewMode(), QMdiArea::SubWindowView);
    // The first run's split window is gone, so the pointer has to be fetched again before it is
    // used.
    split = lineMonitor();
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->geometry(), place);
    EXPECT_EQ(split->GetColumnWidth(0), width);
    EXPECT_EQ(app->GetMainFrame()->size(), QSize(1000, 700));  // and the window its size
    QFile::remove(ToQString(CKTWorkSpace::DefaultPath()));
    // Size, view mode and layout must not reach the next test, so the settings go along with the
    // layout file.
    QSettings().remove("Settings");
}

}  // namespace
