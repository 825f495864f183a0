/*
 * Saves the arrangement of document windows to .wsp files in a temporary settings folder, closes
 * or changes the windows, opens the file again and compares the result. Layout() from the frame
 * fixture turns the windows into text, so equal strings mean the same titles and view kinds in the
 * same order. Some tests also read or write the INI records directly through QSettings, which ties
 * them to the key names and index values of the file.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QSettings>
#include <QTemporaryDir>

#include "app/ui/frame/child_frame.h"
#include "app/ui/frame/command_ids.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/frame/workspace.h"
#include "app/ui/qt_text.h"
#include "platform/app_folders.h"
#include "ui/frame_fixture.h"

namespace {

class WorkspaceTest : public kxtest::FrameFixture {
protected:
    // The settings folder is redirected before the base class creates the main frame, so the frame
    // never runs against the user's own folder. The fixed size leaves room for the column width
    // and window places used below.
    void SetUp() override {
        OverrideSettingsFolder(FromQString(dir.path()));
        FrameFixture::SetUp();
        frame->resize(1000, 700);
        QApplication::processEvents();
    }
    // Reverse order of SetUp: the frame and document go while the temporary folder is still in
    // force, and the redirection ends afterwards.
    void TearDown() override {
        FrameFixture::TearDown();
        OverrideSettingsFolder(CString());
    }
    void CloseAll() {
        for (CChildFrame* f : frame->ChildFrames()) delete f;
        QApplication::processEvents();
    }
    CSplitChildFrame* LineMonitorFrame() const {
        for (CChildFrame* f : frame->ChildFrames())
            if (auto* s = dynamic_cast<CSplitChildFrame*>(f)) return s;
        return nullptr;
    }

    QTemporaryDir dir;
};

// Round trip of a split frame: the raw and interpreted views share one Line Monitor frame, and
// both the second view and the column width must return.
TEST_F(WorkspaceTest, SplitLineMonitorComesBackSplitWithItsColumnWidth) {
    frame->OpenView(ViewKind::PointValues);
    frame->ToggleView(ViewKind::LineMonitorRaw);
    frame->ToggleView(ViewKind::LineMonitorInterpreted);
    CSplitChildFrame* split = LineMonitorFrame();
    ASSERT_NE(split, nullptr);
    split->Splitter()->setSizes({220, split->Splitter()->width() - 220});
    QApplication::processEvents();
    // Read back instead of assuming 220, since QSplitter may adjust the sizes it is given.
    const int width = split->GetColumnWidth(0);
    const std::string before = Layout();
    ASSERT_EQ(before, "Point Values:P|Line Monitor:RI");

    const CString path = CKTWorkSpace::DefaultPath();
    EXPECT_EQ(path, FromQString(dir.filePath("WSMgr.wsp")));
    ASSERT_TRUE(CKTWorkSpace(*frame).SaveWorkspace());

    // The record of the further view, as it is written.
    QSettings file(ToQString(path), QSettings::IniFormat);
    // Both indexes count from zero: Point Values is Frame-0, so the Line Monitor is Frame-1, and
    // its interpreted view is the first view beyond the one the frame opened with.
    file.beginGroup("Frame-1/AdditionalViewPerFrame-0");
    EXPECT_EQ(file.value("DocumentString").toString(), "QORVorn.Document");
    EXPECT_EQ(file.value("DocTemplateIndex").toInt(), 3);
    // The stored width is that of column 0, the raw view, although the record describes the view
    // in column 1.
    EXPECT_EQ(file.value("SplitterPaneWidth").toInt(), width);
    EXPECT_EQ(file.value("SplitterPaneColumn").toInt(), 1);
    file.endGroup();

    CloseAll();
    // With no windows left, whatever Layout() shows after the open must come from the file.
    ASSERT_EQ(Layout(), "");
    ASSERT_TRUE(CKTWorkSpace(*frame).OpenWorkspace());
    QApplication::processEvents();
    EXPECT_EQ(Layout(), before);
    split = LineMonitorFrame();
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->GetColumnCount(), 2);
    EXPECT_EQ(split->GetColumnWidth(0), width);
    EXPECT_NE(split->FindView(ViewKind::LineMonitorInterpreted), nullptr);
}

// Window arrangement and document content are kept apart: saving a workspace leaves the modified
// flag set, asks nothing and sends the document no command.
TEST_F(WorkspaceTest, SavingNeverSavesOrAsksForTheDocument) {
    frame->OpenView(ViewKind::ExchangeList);
    doc->SetModifiedFlag(true);
    ASSERT_TRUE(CKTWorkSpace(*frame).SaveWorkspace());
    EXPECT_EQ(doc->saveQuestions, 0);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->commands.empty());

    // Closing the program asks once and keeps the windows for the next run.
    QFile::remove(dir.filePath("WSMgr.wsp"));
    EXPECT_TRUE(frame->close());
    EXPECT_EQ(doc->saveQuestions, 1);
    // The earlier file was removed before closing, so these values can only come from the save
    // that close() made. Index 0 is the exchange list, X in the fixture's letters.
    QSettings file(dir.filePath("WSMgr.wsp"), QSettings::IniFormat);
    EXPECT_EQ(file.value("Workspace/FrameCount").toInt(), 1);
    EXPECT_EQ(file.value("Frame-0/DocTemplateIndex").toInt(), 0);
}

// Follows the current workspace through the manager: SaveAs makes the new name current, the save
// command writes to it, and removing the current one falls back to the default path. Prompts are
// collected so that successful steps can be shown to raise none.
TEST_F(WorkspaceTest, ManagerSavesOpensAndDeletesWorkspacesByName) {
    std::vector<std::string> messages;
    frame->SetPromptHandler([&](const DocPrompt& p) {
        messages.push_back(p.Text().str());
        return MsgAnswer::Ok;
    });
    frame->OpenView(ViewKind::ExchangeList);
    frame->OpenView(ViewKind::PointValues);
    const std::string commissioning = Layout();

    CKTWorkspaceManagerDialog manager(*frame);
    EXPECT_TRUE(manager.Names().isEmpty());
    ASSERT_TRUE(manager.SaveAs("Commissioning"));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Commissioning.wsp")));
    EXPECT_EQ(frame->CurrentWorkspace(), FromQString(dir.filePath("Commissioning.wsp")));

    // Save Workspace writes the current one: here the one just named.
    CloseAll();
    frame->OpenView(ViewKind::LineAnalyzer);
    const std::string analysis = Layout();
    // Commissioning is still current here, so its first layout is replaced by the line analyzer's.
    // SaveAs then writes the same layout as Analysis and makes that one current.
    frame->OnCommand(ID_SAVE_WORKSPACE);
    ASSERT_TRUE(manager.SaveAs("Analysis"));
    EXPECT_EQ(manager.Names(), (QStringList{"Analysis", "Commissioning"}));

    // Opening one puts its windows in place of those shown.
    ASSERT_TRUE(manager.Open("Commissioning"));
    EXPECT_EQ(Layout(), analysis);  // saved over by Save Workspace above
    ASSERT_TRUE(manager.Remove("Commissioning"));
    EXPECT_EQ(manager.Names(), QStringList{"Analysis"});
    EXPECT_EQ(frame->CurrentWorkspace(), CKTWorkSpace::DefaultPath());
    EXPECT_TRUE(messages.empty());

    // Names that cannot be files of the settings folder, and missing ones, are said so.
    for (const char* bad : {"", "../elsewhere", ".hidden"}) EXPECT_FALSE(manager.SaveAs(bad)) << bad;
    EXPECT_FALSE(manager.Open("Commissioning"));
    EXPECT_FALSE(manager.Remove("Nothing"));
    // Three refused names, one failed open and one failed removal make five messages; index 3 is
    // therefore the failed open.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[3], "There is no workspace named \"Commissioning\".");
    EXPECT_EQ(Layout(), analysis);  // a failed open leaves the windows alone
    (void)commissioning;
}

// The view mode is switched back after saving, so finding SubWindowView at the end shows that the
// file's mode overrides the mode in force when it is opened.
TEST_F(WorkspaceTest, WorkbookModeAndTheFramesPlacesComeBack) {
    frame->OnCommand(ID_WORKBOOK);  // windows of their own
    CChildFrame* list = frame->OpenView(ViewKind::ExchangeList);
    ASSERT_NE(list, nullptr);
    const QRect place(30, 20, 420, 260);
    list->setGeometry(place);
    QApplication::processEvents();
    ASSERT_TRUE(CKTWorkSpace(*frame).SaveWorkspace());
    frame->OnCommand(ID_WORKBOOK);  // tabs again; the file keeps windows of their own
    CloseAll();
    ASSERT_TRUE(CKTWorkSpace(*frame).OpenWorkspace());
    QApplication::processEvents();
    EXPECT_EQ(frame->MdiArea()->viewMode(), QMdiArea::SubWindowView);
    ASSERT_EQ(frame->ChildFrames().size(), 1u);
    EXPECT_EQ(frame->ChildFrames()[0]->geometry(), place);
}

// Separates a file that cannot be found, which fails, from one whose records are unusable, which
// opens successfully but yields no windows.
TEST_F(WorkspaceTest, MissingOrDamagedRecordsOpenNothingAndAnUnwritableFileFails) {
    EXPECT_FALSE(CKTWorkSpace(*frame).OpenWorkspace(FromQString(dir.filePath("none.wsp"))));
    {
        // The inner scope matters: QSettings writes its pending values when destroyed, so the file
        // is on disk before OpenWorkspace reads it. Three frames are announced, two with an index
        // outside the view kinds and the third with no record.
        QSettings file(dir.filePath("bad.wsp"), QSettings::IniFormat);
        file.setValue("Workspace/FrameCount", 3);
        file.setValue("Frame-0/DocTemplateIndex", 99);
        file.setValue("Frame-1/DocTemplateIndex", -4);
    }
    EXPECT_TRUE(CKTWorkSpace(*frame).OpenWorkspace(FromQString(dir.filePath("bad.wsp"))));
    EXPECT_EQ(Layout(), "");

    CKTWorkSpace ws(*frame);
    // A regular file standing where the path needs a folder makes the save fail whatever the
    // user's permissions are.
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(ws.SaveWorkspace(FromQString(dir.filePath("plain/WSMgr.wsp"))));
    // The kit's operations with a missing input do nothing.
    QSettings file(dir.filePath("x.wsp"), QSettings::IniFormat);
    EXPECT_FALSE(ws.SaveAdditionalView(file, "Frame-0", doc.get(), nullptr, nullptr, 0));
    EXPECT_FALSE(ws.OpenAdditionalView(nullptr, nullptr, &file, "Frame-0"));
}

}  // namespace
