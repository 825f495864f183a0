/*
 * Checks that the window layout survives a save and a reload through an INI file, and that neither
 * saving nor damaged records disturb the document or open stray windows. The fixture points the
 * settings folder at a temporary directory, and the tests compare the Layout() text or the written
 * keys. In the round trip, saving and opening use separate CKTWorkSpace objects, so the layout has
 * to travel through the file.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "app/ui/child_frame.h"
#include "app/ui/main_frame.h"
#include "app/ui/qt_text.h"
#include "app/ui/workspace.h"
#include "frame_fixture.h"
#include "platform/app_folders.h"

namespace {

class WorkspaceTest : public kxtest::FrameFixture {
protected:
    void SetUp() override {
        // The folder is redirected before the base setup and reset after the base teardown, so
        // both run against the temporary directory.
        OverrideSettingsFolder(FromQString(dir.path()));
        FrameFixture::SetUp();
        frame->resize(1000, 700);
        QApplication::processEvents();
    }
    void TearDown() override {
        FrameFixture::TearDown();
        OverrideSettingsFolder(CString());
    }
    void CloseAll() {
        // The frames are deleted outright, so a pointer taken earlier from LineMonitorFrame()
        // dangles afterwards and has to be looked up again.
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

TEST_F(WorkspaceTest, SplitLineMonitorComesBackSplitWithItsColumnWidth) {
    frame->OpenView(ViewKind::PointValues);
    frame->ToggleView(ViewKind::LineMonitorRaw);
    frame->ToggleView(ViewKind::LineMonitorInterpreted);
    CSplitChildFrame* split = LineMonitorFrame();
    ASSERT_NE(split, nullptr);
    split->Splitter()->setSizes({220, split->Splitter()->width() - 220});
    QApplication::processEvents();
    // Read back from the splitter, which may adjust the requested 220 pixels to fit its handle and
    // minimum sizes.
    const int width = split->GetColumnWidth(0);
    const std::string before = Layout();
    ASSERT_EQ(before, "Point Values:P|Line Monitor:RI");

    const CString path = CKTWorkSpace::DefaultPath();
    EXPECT_EQ(path, FromQString(dir.filePath("WSMgr.wsp")));
    ASSERT_TRUE(CKTWorkSpace(*frame).SaveWorkspace());

    // The record of the further view, as it is written.
    QSettings file(ToQString(path), QSettings::IniFormat);
    // Indices count from 0: the second frame, and its first view beyond the one it opened with.
    // The record names column 1 but stores the width of column 0.
    file.beginGroup("Frame-1/AdditionalViewPerFrame-0");
    EXPECT_EQ(file.value("DocumentString").toString(), "QORVorn.Document");
    EXPECT_EQ(file.value("DocTemplateIndex").toInt(), 3);
    EXPECT_EQ(file.value("SplitterPaneWidth").toInt(), width);
    EXPECT_EQ(file.value("SplitterPaneColumn").toInt(), 1);
    file.endGroup();

    CloseAll();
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
    QSettings file(dir.filePath("WSMgr.wsp"), QSettings::IniFormat);
    EXPECT_EQ(file.value("Workspace/FrameCount").toInt(), 1);
    EXPECT_EQ(file.value("Frame-0/DocTemplateIndex").toInt(), 0);
}

TEST_F(WorkspaceTest, MissingOrDamagedRecordsOpenNothingAndAnUnwritableFileFails) {
    EXPECT_FALSE(CKTWorkSpace(*frame).OpenWorkspace(FromQString(dir.filePath("none.wsp"))));
    {
        // Leaving the block destroys the QSettings object, which writes its keys to disk before
        // the file is opened below. Three frames are announced but only two have records, both
        // with an index out of range.
        QSettings file(dir.filePath("bad.wsp"), QSettings::IniFormat);
        file.setValue("Workspace/FrameCount", 3);
        file.setValue("Frame-0/DocTemplateIndex", 99);
        file.setValue("Frame-1/DocTemplateIndex", -4);
    }
    EXPECT_TRUE(CKTWorkSpace(*frame).OpenWorkspace(FromQString(dir.filePath("bad.wsp"))));
    EXPECT_EQ(Layout(), "");

    CKTWorkSpace ws(*frame);
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // plain is a regular file, so no directory can exist at that path and saving fails whatever
    // the permissions.
    EXPECT_FALSE(ws.SaveWorkspace(FromQString(dir.filePath("plain/WSMgr.wsp"))));
    // The kit's operations with a missing input do nothing.
    QSettings file(dir.filePath("x.wsp"), QSettings::IniFormat);
    EXPECT_FALSE(ws.SaveAdditionalView(file, "Frame-0", doc.get(), nullptr, nullptr, 0));
    EXPECT_FALSE(ws.OpenAdditionalView(nullptr, nullptr, &file, "Frame-0"));
}

}  // namespace
