/*
 * Exercises the main frame with its menus, tool bar, status bar, child frames and settings sheets,
 * mostly against a fake document that records what reaches it. A few plain tests check the frame
 * size, prompts, the protocol list and the file dialog folder without that fixture. Commands enter
 * through OnCommand, anything posted through the link waits for processEvents, and action states
 * and counters catch up in OnIdle, so the order of these calls matters in the tests. Tests of kept
 * settings clear the "Settings" group before and after, because it outlasts the test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#ifdef KX_HAVE_QTEST
#include <QTest>
#endif

#include "app/ui/dialogs/protocol_dialog.h"
#include "app/ui/frame/child_frame.h"
#include "app/ui/frame/command_ids.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/frame/program_art.h"
#include "app/ui/frame/status_bar.h"
#include "app/ui/settings/property_sheet_frame.h"
#include "app/ui/views/timeline.h"
#include "engine/registry/protocol_holder.h"
#include "ui/fake_document.h"
#include "ui/frame_fixture.h"

namespace {

using kxtest::FakeDocument;
using kxtest::FakeHost;

// The cases agree with a width of 768 but at most 95% of the screen, and a height of 537 but at
// most 90%. So 640x480 gives 608 and 432, while 800x600 gives 760 and 537, since 90% of 600 is 540
// and the smaller value counts.
TEST(CMainFrame, InitialSizeIsAShareOfTheScreenWithinLimits) {
    struct Case {
        QSize screen, frame;
    };
    const Case cases[] = {
        {{1024, 768}, {768, 537}},
        {{800, 600}, {760, 537}},
        {{640, 480}, {608, 432}},
        {{1920, 1080}, {768, 537}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InitialFrameSize(c.screen), c.frame) << c.screen.width() << "x" << c.screen.height();
}

TEST(DocPrompt, TextTakesItsArgumentsAndBoxesOffAnswerAtOnce) {
    // The prompt carries an id and arguments; its wording is looked up in this block by the id.
    static const CStringTable::Block texts{{0x10001, "Unable to Open Port %1 (%2)"}};
    DocPrompt prompt;
    prompt.id = 0x10001;
    prompt.args = {"COM3"};
    // One argument was given, so %1 is filled in and %2 stays in the text as it is.
    EXPECT_EQ(prompt.Text(), CString("Unable to Open Port COM3 (%2)"));

    FakeHost host;
    // Cancel differs from both answers given with boxes off, so each result below shows whether
    // the host was asked.
    host.answer = MsgAnswer::Cancel;
    EXPECT_EQ(AskUser(host, false, prompt), MsgAnswer::Ok);
    prompt.buttons = MsgButtons::YesNo;
    EXPECT_EQ(AskUser(host, false, prompt), MsgAnswer::Yes);
    EXPECT_TRUE(host.asked.empty());
    prompt.always = true;  // the control question is asked all the same
    EXPECT_EQ(AskUser(host, false, prompt), MsgAnswer::Cancel);
    prompt.always = false;
    EXPECT_EQ(AskUser(host, true, prompt), MsgAnswer::Cancel);
    // The two questions are the one marked always and the one put with boxes on; the first two
    // calls did not reach the host.
    EXPECT_EQ(host.asked.size(), 2u);
}

using FrameTest = kxtest::FrameFixture;

// Select Protocol lists the protocols alphabetically whatever their order,
// and selects the document's protocol itself, not another name that begins
// with it; a double click chooses.
TEST(SelectProtocol, ListsTheNamesAlphabeticallyAndSelectsTheGivenName) {
    std::vector<CString> names;
    CProtocolHolder::ListDisplayNames(names);
    // With a short or empty list the order check below would pass without proving anything.
    ASSERT_GT(names.size(), 20u);
    struct Case {
        const char* selected;
        const char* expected;  // the entry selected; "" none
    };
    // A full match wins, so "DNP 3.0" is not taken for "DNP 3.0 (LAN/WAN)". Without one, the first
    // name in the list that begins with the text is selected, as "Mod" gives "Modbus/ASCII". Empty
    // or unknown text selects nothing.
    const Case cases[] = {
        {"DNP 3.0", "DNP 3.0"},
        {"DNP 3.0 (LAN/WAN)", "DNP 3.0 (LAN/WAN)"},
        {"Modbus/RTU", "Modbus/RTU"},
        {"Mod", "Modbus/ASCII"},
        {"", ""},
        {"No such protocol", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        CKTNewProtocolDialog dialog(names, c.selected);
        QListWidget* list = dialog.List();
        ASSERT_EQ(list->count(), static_cast<int>(names.size()));
        // Comparing each entry with the one before it is enough to prove the whole order; case is
        // ignored and equal names may stand together.
        for (int i = 1; i < list->count(); ++i)
            EXPECT_LE(QString::compare(list->item(i - 1)->text(), list->item(i)->text(), Qt::CaseInsensitive), 0)
                << list->item(i - 1)->text().toStdString() << " before " << list->item(i)->text().toStdString();
        EXPECT_EQ(dialog.SelectedName(), CString(c.expected));
    }
    CKTNewProtocolDialog dialog(names, "Binary");
    dialog.show();
    QApplication::processEvents();
    // The picture is left in the build folder to be looked at; no check depends on it.
    dialog.grab().save(QString(KX_BUILD_DIR) + "/select-protocol.png");
    QListWidgetItem* dnp = dialog.List()->findItems("DNP 3.0", Qt::MatchExactly).value(0);
    ASSERT_NE(dnp, nullptr);
    dialog.List()->setCurrentItem(dnp);
    // The signal is emitted directly, so this tests what the dialog does on a double click, not
    // how the list detects one.
    emit dialog.List()->itemDoubleClicked(dnp);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.SelectedName(), CString("DNP 3.0"));
}

// Every tool bar button shows a picture (the desktop theme's, else the
// program's own), and the program's own exist for each of them.
TEST_F(FrameTest, ToolBarButtonsShowPictures) {
    auto* bar = frame->findChild<QToolBar*>("toolBar");
    ASSERT_NE(bar, nullptr);
    int buttons = 0;
    for (QAction* action : bar->actions()) {
        if (action->isSeparator()) continue;
        ++buttons;
        EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        EXPECT_FALSE(action->icon().pixmap(16, 16).isNull()) << action->text().toStdString();
    }
    // Separators are not counted. A button added to or taken from the bar needs this number
    // changed.
    EXPECT_EQ(buttons, 13);
    // The program's own pictures are asked for directly, because on the bar a theme icon may stand
    // in front of them.
    for (UINT id : {ID_FILE_NEW, ID_STOP, ID_MONITOR, ID_SIMULATE_RTU, ID_SIMULATE_MASTER, ID_SEND_CONTINUOUSLY}) {
        const QImage own = OwnToolBarIcon(id).pixmap(16, 16).toImage();
        ASSERT_FALSE(own.isNull()) << id;
        int drawn = 0;  // the picture is not an empty square
        // Counts the pixels that are not fully transparent. An icon can be non-null and still
        // blank, so more than 30 of the 256 in a 16 by 16 picture must be drawn.
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x) drawn += own.pixelColor(x, y).alpha() > 0;
        EXPECT_GT(drawn, 30) << id;
    }
    // The two simulation buttons must be distinguishable, so one picture may not serve for both.
    EXPECT_NE(OwnToolBarIcon(ID_SIMULATE_RTU).pixmap(16, 16).toImage(),
              OwnToolBarIcon(ID_SIMULATE_MASTER).pixmap(16, 16).toImage());
    EXPECT_FALSE(frame->windowIcon().isNull());
}

TEST_F(FrameTest, ViewCommandsToggleTheirViewsAndShareTheLineMonitorFrame) {
    // A layout is written as the child frames joined by "|", each with its title, a colon and one
    // letter per view.
    struct Step {
        UINT command;
        const char* layout;
        bool checked;  // the command's menu item afterwards
    };
    // All sequences run on the same frame, so each one closes what it opened and ends with an
    // empty layout. The first two open the raw and interpreted views in opposite order and expect
    // "RI" both times: the raw view stands on the left whichever came first.
    const std::vector<std::vector<Step>> sequences = {
        {{ID_VIEW_INTERPRETED, "Line Monitor:I", true},
         {ID_VIEW_RAW, "Line Monitor:RI", true},
         {ID_VIEW_RAW, "Line Monitor:I", false},
         {ID_VIEW_INTERPRETED, "", false}},
        {{ID_VIEW_RAW, "Line Monitor:R", true},
         {ID_VIEW_INTERPRETED, "Line Monitor:RI", true},
         {ID_VIEW_INTERPRETED, "Line Monitor:R", false},
         {ID_VIEW_RAW, "", false}},
        {{ID_VIEW_POINT_VALUES, "Point Values:P", true},
         {ID_VIEW_EXCHANGE_LIST, "Point Values:P|Exchange List:X", true},
         {ID_VIEW_POINT_VALUES, "Exchange List:X", false},
         {ID_VIEW_DIGITAL_CONTROL, "Exchange List:X|Digital Control:D", true},
         {ID_VIEW_EXCHANGE_LIST, "Digital Control:D", false},
         {ID_VIEW_DIGITAL_CONTROL, "", false}},
    };
    for (const auto& steps : sequences) {
        for (const Step& s : steps) {
            frame->OnCommand(s.command);
            EXPECT_EQ(Layout(), s.layout) << "after " << s.command;
            // The views change during the command itself, but the check mark in the menu follows
            // on idle.
            frame->OnIdle();
            EXPECT_EQ(frame->Action(s.command)->isChecked(), s.checked) << "after " << s.command;
        }
    }
}

// A view that notes the hints it hears, and whether the frame heard them first.
class RecordingView : public CParloViewBase {
public:
    RecordingView(IUiDocument& doc, QWidget* parent, CMainFrame& frame)
        : CParloViewBase(ViewKind::ExchangeList, doc, parent), m_frame(frame) {}
    void OnInitialUpdate() override { ++initialUpdates; }
    void OnUpdate(IDocObserver*, int hint, const HintPayload&) override {
        hints.push_back(hint);
        // The frame's timeline scrolls between the start and stop hints. If the view heard a start
        // first, IsScrolling() would still be false here and frameFirst would drop to false for
        // good. The comparison holds for start and stop hints; another hint sent during a run
        // would fail it.
        frameFirst = frameFirst && m_frame.TimelineBar()->IsScrolling() == (hint == HINT_RUN_STARTED);
    }
    std::vector<int> hints;
    int initialUpdates = 0;
    bool frameFirst = true;

private:
    CMainFrame& m_frame;
};

TEST_F(FrameTest, RegisteredViewsAreMadeForTheirKindAndHearTheDocumentAfterTheFrame) {
    RecordingView* view = nullptr;
    {
        // The factory keeps the address of the view it makes, so the test can compare it with what
        // FindView returns. It refers to locals of this test, which is one more reason to replace
        // it further down.
        const ViewRegistration registration(ViewKind::ExchangeList, [&](IUiDocument& d, QWidget* parent) {
            return view = new RecordingView(d, parent, *frame);
        });
        frame->OnCommand(ID_VIEW_EXCHANGE_LIST);
    }
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(frame->FindView(ViewKind::ExchangeList), view);
    EXPECT_EQ(&view->GetDocument(), doc.get());
    EXPECT_EQ(view->initialUpdates, 1);

    // Both hints are posted before events run, so the view must receive them one by one and in
    // order, not merged into the last.
    link->PostUpdateAllViews(HINT_RUN_STARTED);
    link->PostUpdateAllViews(HINT_RUN_STOPPED);
    QApplication::processEvents();
    EXPECT_EQ(view->hints, (std::vector<int>{HINT_RUN_STARTED, HINT_RUN_STOPPED}));
    EXPECT_TRUE(view->frameFirst);

    // Closed, the view leaves the document; the kind's placeholder comes back.
    SetViewFactory(ViewKind::ExchangeList, {});
    // The same command closes an open view, so view must not be used from here on.
    frame->OnCommand(ID_VIEW_EXCHANGE_LIST);
    EXPECT_EQ(frame->FindView(ViewKind::ExchangeList), nullptr);
    // Sent while no view of this kind is open: a closed view still on the document's list would be
    // called here.
    doc->UpdateAllViews(nullptr, HINT_REFRESH);
    frame->OnCommand(ID_VIEW_EXCHANGE_LIST);
    EXPECT_NE(dynamic_cast<CParloViewPlaceholder*>(frame->FindView(ViewKind::ExchangeList)), nullptr);
}

TEST_F(FrameTest, OpeningTheRawViewBesideTheInterpretedOneTakesAThirdOfTheFrame) {
    frame->OnCommand(ID_VIEW_INTERPRETED);
    auto* split = dynamic_cast<CSplitChildFrame*>(frame->ChildFrames().at(0));
    ASSERT_NE(split, nullptr);
    // The layout has to settle before the width is measured, and again after the second view
    // opens.
    QApplication::processEvents();
    const int width = split->widget()->width();
    frame->OnCommand(ID_VIEW_RAW);
    QApplication::processEvents();
    ASSERT_EQ(split->GetColumnCount(), 2);
    // The raw view is column 0. With a frame 900 pixels wide it should get 300, give or take 8.
    EXPECT_NEAR(split->GetColumnWidth(0), width / 3, 8);
    EXPECT_GT(split->ColumnWidthInChars(1), 0);
}

TEST_F(FrameTest, WorkersPostHintsStopAndConnectThatReachTheDocumentOnTheGuiThreadInOrder) {
    // The posts come from another thread, and their delivery is checked for order, thread and
    // target. Stop and connect go in last, behind the 51 hints.
    std::thread worker([this] {
        for (int i = 0; i < 50; ++i) link->PostUpdateAllViews(HINT_MESSAGE_ADDED, HintPayload::Value(i));
        link->PostUpdateAllViews(HINT_RUN_STARTED);
        link->PostStopCommand();
        link->PostConnectPorts();
    });
    // After the join everything has been posted, so the empty list below shows that posting alone
    // delivers nothing.
    worker.join();
    EXPECT_TRUE(doc->updates.empty());  // nothing before the GUI thread runs its queue
    QApplication::processEvents();

    // The 50 numbered hints and the run start make 51; stop and connect are recorded in lists of
    // their own.
    ASSERT_EQ(doc->updates.size(), 51u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(doc->updates[static_cast<size_t>(i)].hint, HINT_MESSAGE_ADDED);
        EXPECT_EQ(doc->updates[static_cast<size_t>(i)].value, i);
    }
    // The fake notes the thread of each call, which must be this one and not the worker.
    for (const FakeDocument::Update& u : doc->updates) EXPECT_EQ(u.thread, std::this_thread::get_id());
    EXPECT_TRUE(frame->TimelineBar()->IsScrolling());  // the frame heard hint 8 and passed it on
    EXPECT_EQ(doc->commands, (std::vector<UINT>{ID_STOP}));
    EXPECT_EQ(doc->connects, 1);

    // Without a current document the posts are dropped.
    link->SetCurrent(false);
    EXPECT_EQ(frame->GetCurrentDoc(), nullptr);
    link->PostUpdateAllViews(HINT_REFRESH);
    link->PostStopCommand();
    QApplication::processEvents();
    // The counts are unchanged, so the posts made without a current document were dropped and not
    // kept for later.
    EXPECT_EQ(doc->updates.size(), 51u);
    EXPECT_EQ(doc->commands.size(), 1u);

    // What a document posted never reaches another: not while the other is
    // current, nor after the poster closed and another became current.
    {
        // A second link and document on the same frame. The document is declared after its link,
        // so it is destroyed first.
        CDocHostLink otherLink(*frame);
        FakeDocument other(otherLink);
        otherLink.SetDocument(&other);
        link->SetCurrent(true);
        // The other document is not current when this is delivered, so value 7 must reach neither
        // it nor doc.
        otherLink.PostUpdateAllViews(HINT_MESSAGE_ADDED, HintPayload::Value(7));
        QApplication::processEvents();
        // Here the other document is current when it posts, but doc has taken over before the
        // queue runs. Leaving the block then destroys the poster with its posts still waiting.
        otherLink.SetCurrent(true);
        otherLink.PostUpdateAllViews(HINT_MESSAGE_ADDED, HintPayload::Value(8));
        otherLink.PostStopCommand();
        link->SetCurrent(true);
    }
    // The waiting posts come up now, with their sender gone and doc current; they must not be
    // handed to doc.
    QApplication::processEvents();
    EXPECT_EQ(doc->updates.size(), 51u);
    EXPECT_EQ(doc->commands.size(), 1u);
    // The first link must still work after all this, so that the unchanged counts above don't just
    // mean a dead queue.
    link->PostUpdateAllViews(HINT_REFRESH);
    QApplication::processEvents();
    EXPECT_EQ(doc->Hints().back(), HINT_REFRESH);
}

TEST_F(FrameTest, StatusCountersRewriteOnlyWhatChanged) {
    // Nine different values, so a counter shown in the wrong pane is noticed.
    doc->Counters() = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    frame->OnIdle();
    CKTStatusBar* bar = frame->StatusBar();
    const char* const expected[] = {"r1", "R2", "r3", "R4", "r5", "r6", "R7", "r8", "R9"};
    for (size_t n = 0; n < 9; ++n) {
        EXPECT_EQ(bar->PaneText(CKTStatusBar::kCounterPane[n]), expected[n]);
        // PaneWrites counts how often a pane's text was set, which is how the test sees needless
        // rewriting.
        EXPECT_EQ(bar->PaneWrites(CKTStatusBar::kCounterPane[n]), 1);
    }
    EXPECT_EQ(bar->PaneText(1), "Total");
    EXPECT_EQ(bar->PaneText(7), " No Rsp");
    // Each counter column says what it counts, in the direction its colours show.
    for (size_t n = 0; n < 9; ++n) {
        // The letter decides the wording: 'R' panes speak of responses, 'r' panes of requests.
        const QString tip = bar->PaneToolTip(CKTStatusBar::kCounterPane[n]).toLower();
        EXPECT_TRUE(tip.contains(CKTStatusBar::kCounterLetter[n] == 'R' ? "response" : "request")) << n;
    }
    for (int label : {1, 4, 7, 9, 12}) EXPECT_FALSE(bar->PaneToolTip(label).isEmpty()) << label;

    // Index 3 is shown in pane 6. Two idles follow, but the value changed once, so the pane goes
    // from one write to two while its neighbour stays at one.
    doc->Counters()[3] = 40;
    frame->OnIdle();
    frame->OnIdle();
    EXPECT_EQ(bar->PaneText(6), "R40");
    EXPECT_EQ(bar->PaneWrites(6), 2);
    EXPECT_EQ(bar->PaneWrites(5), 1);

    doc->Counters().fill(0);  // statistics reset: every counter changed
    frame->OnIdle();
    // Index 3 was written for 4, 40 and 0, the others for their first value and 0.
    for (size_t n = 0; n < 9; ++n) EXPECT_EQ(bar->PaneWrites(CKTStatusBar::kCounterPane[n]), n == 3 ? 3 : 2);

    DocColors colours;
    // Just one colour of each side is set, each to its own value, so a mix-up of request and
    // response shows.
    colours.requestText = RGB(1, 1, 1);
    colours.responseBack = RGB(2, 2, 2);
    // LookOf splits a pane's text: the letter picks arrow and colours, the rest is what is shown.
    // "R40" gives "40" with the left arrow and the response colours, "r7" the right arrow and the
    // request colours.
    const CKTStatusPane::Look response = CKTStatusPane::LookOf("R40", colours);
    EXPECT_EQ(response.text, "40");
    EXPECT_EQ(response.arrow, QString::fromUtf8("\u2190"));  // as "<--" points
    EXPECT_EQ(CKTStatusPane::LookOf("r7", colours).arrow, QString::fromUtf8("\u2192"));
    EXPECT_EQ(response.backColour, RGB(2, 2, 2));
    EXPECT_EQ(CKTStatusPane::LookOf("r7", colours).textColour, RGB(1, 1, 1));
}

// The protocol follows after two spaces and the runner after ten more. An empty part disappears
// together with its spaces and brackets, and without a current document just the program's name is
// left.
TEST_F(FrameTest, TitleNamesTheDocumentItsProtocolAndItsRunner) {
    const QString base = QString::fromUtf8(doc->GetTitle().c_str()) + " - Kestrix";
    EXPECT_EQ(frame->windowTitle(), base + "  <Binary>");
    doc->runnerName = "Line Monitor";
    link->UpdateFrameTitle();
    EXPECT_EQ(frame->windowTitle(), base + "  <Binary>          Line Monitor");
    doc->protocolName = "";
    doc->runnerName = "";
    link->UpdateFrameTitle();
    EXPECT_EQ(frame->windowTitle(), base);
    link->SetCurrent(false);
    EXPECT_EQ(frame->windowTitle(), "Kestrix");
}

TEST_F(FrameTest, TitleMarksADocumentWithUnsavedChangesUntilItIsSaved) {
    const QString title = QString::fromUtf8(doc->GetTitle().c_str());
    doc->SetModifiedFlag(true);
    // Setting the flag does not touch the title by itself, so the test needs an idle after each
    // change.
    frame->OnIdle();  // a settings page or an edit marks the document; the title follows on idle
    EXPECT_EQ(frame->windowTitle(), title + "* - Kestrix  <Binary>");
    doc->SetModifiedFlag(false);
    frame->OnIdle();
    EXPECT_EQ(frame->windowTitle(), title + " - Kestrix  <Binary>");
}

TEST_F(FrameTest, WindowSizeAndPlaceAreKeptForTheNextRun) {
    // A placement kept by an earlier run would make the first restore succeed.
    QSettings().remove("Settings");
    CMainFrame fresh;
    EXPECT_FALSE(fresh.RestoreWindowPlacement());  // nothing kept yet: the size from the screen stays

    frame->resize(900, 600);
    frame->move(31, 42);
    // Lets the new size and place take effect before they are saved.
    QApplication::processEvents();
    frame->SaveWindowPlacement();
    CMainFrame next;
    ASSERT_TRUE(next.RestoreWindowPlacement());
    EXPECT_EQ(next.size(), QSize(900, 600));
    // Closing the window keeps it too.
    frame->resize(940, 620);
    // The size differs from the 900 by 600 saved above, so an old entry cannot pass for one
    // written by the close.
    EXPECT_TRUE(frame->close());
    CMainFrame after;
    ASSERT_TRUE(after.RestoreWindowPlacement());
    EXPECT_EQ(after.size(), QSize(940, 620));
    QSettings().remove("Settings");
}

TEST_F(FrameTest, WorkbookOffAndOnLeavesTheLineMonitorAsItWas) {
    frame->resize(1000, 700);
    frame->OnCommand(ID_VIEW_RAW);
    frame->OnCommand(ID_VIEW_INTERPRETED);
    frame->OnCommand(ID_VIEW_POINT_VALUES);
    auto* split = dynamic_cast<CSplitChildFrame*>(frame->ChildFrames().at(0));
    ASSERT_NE(split, nullptr);
    QApplication::processEvents();
    // The line monitor's tab, as the user left it.
    auto showLineMonitor = [&] {
        // In the tabbed view the active window is the one laid out in front, so the line monitor
        // is activated before it is measured.
        frame->MdiArea()->setActiveSubWindow(split);
        QApplication::processEvents();
    };
    showLineMonitor();
    // Moves the divider away from its default, so that a layout rebuilt from defaults would be
    // noticed.
    split->Splitter()->setSizes({210, split->Splitter()->width() - 210});
    QApplication::processEvents();
    const std::string layout = Layout();
    ASSERT_EQ(layout, "Line Monitor:RI|Point Values:P");
    // The width is read back instead of taken as 210, since the splitter may adjust the sizes it
    // is given.
    const int width = split->GetColumnWidth(0);
    const QRect place = split->geometry();
    ASSERT_TRUE(split->isMaximized());

    frame->OnCommand(ID_WORKBOOK);  // off: windows side by side
    QApplication::processEvents();
    EXPECT_EQ(frame->MdiArea()->viewMode(), QMdiArea::SubWindowView);
    EXPECT_FALSE(split->isMaximized());
    // Leaving the maximized state changes the window's size, yet the raw column must keep its
    // width.
    EXPECT_EQ(split->GetColumnWidth(0), width);
    frame->OnCommand(ID_WORKBOOK);  // on again
    QApplication::processEvents();
    EXPECT_EQ(frame->MdiArea()->viewMode(), QMdiArea::TabbedView);
    EXPECT_EQ(Layout(), layout);
    // The child frame is brought to the front again first; otherwise the geometry compared could
    // be that of a tab in the background.
    showLineMonitor();
    EXPECT_TRUE(split->isMaximized());
    EXPECT_EQ(split->geometry(), place);
    EXPECT_EQ(split->GetColumnCount(), 2);
    EXPECT_EQ(split->GetColumnWidth(0), width);
    // Both views must have come back on screen, not just the frame around them.
    for (CParloViewBase* v : split->Views()) EXPECT_TRUE(v->isVisible());
}

TEST_F(FrameTest, MenusHoldTheWorkspaceEventLogTriggerAndPrintSetupCommandsUnderTheirRules) {
    struct Entry {
        const char* menu;
        UINT id;
        const char* text;
    };
    const Entry entries[] = {
        {"&File", ID_WORKSPACE_MANAGER, "&Workspace Manager..."},
        {"&File", ID_SAVE_WORKSPACE, "Save Wor&kspace"},
        {"&File", ID_FILE_PRINT_SETUP, "Print Set&up..."},
        {"&Run", ID_SPECIFY_EVENT_LOG, "Specify Event &Log File..."},
        {"&Run", ID_TRIGGER_DEFINITION, "T&rigger Definition..."},
    };
    for (const Entry& e : entries) {
        // The menu is looked up by its title with the "&" in it, so a changed access key fails
        // here too.
        QMenu* menu = frame->Menu(e.menu);
        ASSERT_NE(menu, nullptr) << e.menu;
        QAction* action = frame->Action(e.id);
        ASSERT_NE(action, nullptr) << e.id;
        EXPECT_TRUE(menu->actions().contains(action)) << e.text;
        EXPECT_EQ(action->text(), e.text);
        frame->OnIdle();
        EXPECT_TRUE(action->isEnabled()) << e.text;
    }
    // A run greys the workspace and event commands, as the document's rules say.
    doc->disabled = {ID_WORKSPACE_MANAGER, ID_SAVE_WORKSPACE, ID_SPECIFY_EVENT_LOG, ID_TRIGGER_DEFINITION};
    frame->OnIdle();
    for (UINT id : doc->disabled) EXPECT_FALSE(frame->Action(id)->isEnabled()) << id;
    // OnCommand is called directly, past the greyed menu item, so the frame has to check the
    // document's rule itself.
    frame->OnCommand(ID_SPECIFY_EVENT_LOG);  // a key while greyed: nothing opens
    EXPECT_EQ(frame->SheetFrame(ID_PROPERTIES_AUX_FILES), nullptr);
    doc->disabled.clear();

    // Specify Event Log File shows the Event Log page, Trigger Definition the
    // events; a second use keeps the sheet open.
    const std::pair<UINT, std::pair<UINT, SettingsPageId>> opens[] = {
        {ID_SPECIFY_EVENT_LOG, {ID_PROPERTIES_AUX_FILES, SettingsPageId::EventLog}},
        {ID_TRIGGER_DEFINITION, {ID_PROPERTIES_EVENTS, SettingsPageId::Event}},
    };
    // The outer id is the command, the inner one names the sheet it opens, and the page is the one
    // that must be in front.
    for (const auto& [command, shown] : opens) {
        // The second round shows that a repeat leaves the sheet open, unlike the view commands,
        // which toggle.
        for (int twice = 0; twice < 2; ++twice) {
            frame->OnCommand(command);
            CKTPropertySheetFrame* sheet = frame->SheetFrame(shown.first);
            ASSERT_NE(sheet, nullptr);
            EXPECT_TRUE(sheet->isVisible());
            ASSERT_NE(sheet->Sheet()->ActivePage(), nullptr);
            EXPECT_EQ(sheet->Sheet()->ActivePage()->PageId(), shown.second);
        }
    }
}

TEST_F(FrameTest, HelpTopicsShowsTheHelpPageThatShipsBesideTheProgram) {
    // Checked first, so a help file that was not put in place is reported with its path and not as
    // an empty window.
    ASSERT_TRUE(QFileInfo(HelpFilePath()).isFile()) << HelpFilePath().toStdString();
    frame->OnCommand(ID_HELP_TOPICS);
    auto* help = frame->findChild<QDialog*>("helpTopics");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    auto* browser = help->findChild<QTextBrowser*>("helpBrowser");
    ASSERT_NE(browser, nullptr);
    const QString text = browser->toPlainText();
    // The topics are searched in the plain text the browser shows, so this also proves that the
    // page was loaded into it.
    for (const char* topic : {"Monitoring a line", "Simulating a master or an RTU", "Capturing and viewing traffic",
                              "Simulate Master", "Simulate RTU", "Capture Enabled", "View Capture File"})
        EXPECT_TRUE(text.contains(topic)) << topic;
    frame->OnCommand(ID_HELP_TOPICS);  // the one window again
    // A window made anew on each use would be counted twice here.
    EXPECT_EQ(frame->findChildren<QDialog*>("helpTopics").size(), 1);
}

TEST(FileDialogs, StartInTheDocumentsFolderThenInTheLastFolderUsed) {
    QSettings().remove("Settings");
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Where the documents folder doesn't exist, as on a bare build machine, the home folder is
    // expected instead.
    const QString first = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    EXPECT_EQ(FileDialogFolder(), first);
    // A bare name is placed in the starting folder; a name with a full path is returned unchanged.
    EXPECT_EQ(FileDialogStart("Vorn1.mon"), QDir(first).filePath("Vorn1.mon"));
    EXPECT_EQ(FileDialogStart("/plant/site.mon"), "/plant/site.mon");  // a document's own file stays

    QTemporaryDir dir;
    // What is passed is a file's path, what is kept is its folder. The file itself need not exist.
    RememberFileDialogFolder(dir.filePath("plant.mon"));
    EXPECT_EQ(FileDialogFolder(), dir.path());
    EXPECT_EQ(FileDialogStart("Vorn2.mon"), dir.filePath("Vorn2.mon"));
    // A folder that went away: the documents folder again.
    const QString gone = dir.filePath("gone");
    // The folder is made, remembered and then removed, so the kept entry is still there but points
    // nowhere. FileDialogFolder has to check it when asked, not when it is remembered.
    QDir().mkpath(gone);
    RememberFileDialogFolder(gone + "/x.mon");
    QDir(gone).removeRecursively();
    EXPECT_EQ(FileDialogFolder(), first);
    QSettings().remove("Settings");
}

#ifdef KX_HAVE_QTEST
TEST_F(FrameTest, StandardKeysReachTheirCommands) {
    std::vector<UINT> appCommands;
    CMainFrame::AppHooks hooks;
    // Application commands land in this list and document commands in the fake's own, which shows
    // where each key went.
    hooks.command = [&](UINT id) { appCommands.push_back(id); };
    hooks.enabled = [](UINT) { return true; };
    frame->SetAppHooks(hooks);
    frame->activateWindow();
    // Shortcuts act in the active window, so the frame is made active before any key is sent.
    QApplication::setActiveWindow(frame.get());
    QApplication::processEvents();
    // A key does nothing while its action is disabled, so the idle must first carry the enabled
    // states into the actions.
    frame->OnIdle();
    struct Key {
        QKeyCombination key;
        UINT id;
        bool document;  // the document's command, else the application's
    };
    const Key keys[] = {
        {Qt::CTRL | Qt::Key_N, ID_FILE_NEW, false},    {Qt::CTRL | Qt::Key_O, ID_FILE_OPEN, false},
        {Qt::CTRL | Qt::Key_P, ID_FILE_PRINT, false},  {Qt::CTRL | Qt::Key_S, ID_FILE_SAVE, true},
        {Qt::CTRL | Qt::Key_F, ID_FIND_MESSAGE, true}, {QKeyCombination(Qt::Key_F3), ID_FIND_NEXT, true},
    };
    for (const Key& k : keys) {
        // Both lists are emptied for each key, so a command left from the key before cannot
        // satisfy the check.
        appCommands.clear();
        doc->commands.clear();
        QTest::keyClick(frame.get(), k.key.key(), k.key.keyboardModifiers());
        if (k.document)
            EXPECT_EQ(doc->commands, std::vector<UINT>{k.id}) << k.id;
        else
            EXPECT_EQ(appCommands, std::vector<UINT>{k.id}) << k.id;
    }
    // F1 opens the help.
    QTest::keyClick(frame.get(), Qt::Key_F1);
    auto* help = frame->findChild<QDialog*>("helpTopics");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    help->hide();
    // A greyed command's key does nothing.
    doc->disabled = {ID_FIND_NEXT};
    // The document's new rule reaches the F3 action on idle; without this call the key would still
    // work.
    frame->OnIdle();
    doc->commands.clear();
    QTest::keyClick(frame.get(), Qt::Key_F3);
    EXPECT_TRUE(doc->commands.empty());
    // The Edit menu's keys are the usual ones.
    EXPECT_TRUE(frame->Action(ID_EDIT_COPY)->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_C)));
    // contains() is used because an action may have further shortcuts beside the usual one.
    EXPECT_TRUE(frame->Action(ID_EDIT_CUT)->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_X)));
    EXPECT_TRUE(frame->Action(ID_EDIT_PASTE)->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_V)));
}
#endif

TEST_F(FrameTest, TitleAndStatusBarTellAViewedCaptureFileFromThePortsOfTheLine) {
    const QString base = QString::fromUtf8(doc->GetTitle().c_str()) + " - Kestrix  <Binary>";
    CKTStatusBar* bar = frame->StatusBar();
    QLabel* source = bar->findChild<QLabel*>("sourcePane");
    ASSERT_NE(source, nullptr);
    struct Step {
        const char* what;
        CString viewed, ports;
        QString title, status;
    };
    // The steps run on one frame in this order, and the last repeats the first: a file name or
    // port text left over from an earlier step would show there. Ports appear in the status bar
    // and not in the title, a viewed file in both.
    const Step steps[] = {
        {"idle on the line", "", "", base, ""},
        {"a capture file viewed", "/data/line 3/Tuesday.cpt", "", base + "  [Capture File Tuesday.cpt]",
         "Capture file: Tuesday.cpt"},
        {"a run on two ports", "", "Port A: /dev/ttyUSB0  Port B: /dev/ttyUSB1", base,
         "Port A: /dev/ttyUSB0  Port B: /dev/ttyUSB1"},
        {"stopped", "", "", base, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        doc->viewedFile = step.viewed;
        doc->portsInUse = step.ports;
        link->UpdateFrameTitle();
        frame->OnIdle();
        EXPECT_EQ(frame->windowTitle(), step.title);
        EXPECT_EQ(bar->SourceText(), step.status);
        // isVisibleTo asks whether the pane would show if the bar did, so the result doesn't
        // depend on the frame being on screen. Without text the pane is hidden.
        EXPECT_EQ(source->isVisibleTo(bar), !step.status.isEmpty());
        if (!step.viewed.IsEmpty()) {
            // Title and status bar give just the file's name, "Tuesday.cpt"; the tool tip keeps
            // the full path.
            EXPECT_EQ(source->toolTip(), QString::fromUtf8(step.viewed.c_str()));
        }
    }
}

TEST_F(FrameTest, SerialDevicesThatComeAndGoReachTheDocument) {
    // Sets the known devices to one fixed port, whatever the machine has; the changes this causes
    // are then discarded.
    frame->OnDevicesChanged({"/dev/ttyUSB0"});
    doc->portChanges.clear();
    struct Step {
        std::set<std::string> devices;
        std::vector<bool> changes;
    };
    // Each set is compared with the one before it: true stands for a device that came, false for
    // one that went. The third step repeats the second and reports nothing. In the last, ttyUSB1
    // goes and ttyACM0 comes, and the departure is told first.
    const Step steps[] = {
        {{"/dev/ttyUSB0", "/dev/ttyUSB1"}, {true}},
        {{"/dev/ttyUSB1"}, {false}},
        {{"/dev/ttyUSB1"}, {}},
        {{"/dev/ttyACM0"}, {false, true}},
    };
    for (const Step& s : steps) {
        doc->portChanges.clear();
        frame->OnDevicesChanged(s.devices);
        EXPECT_EQ(doc->portChanges, s.changes);
    }
}

}  // namespace
