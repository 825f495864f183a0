/*
 * Tests the main frame together with a fake document: initial size, prompts, view commands, hints
 * posted from other threads, status counters, window title and serial devices. Hints, stop
 * commands and connect requests posted through a CDocHostLink wait in the GUI thread's queue, so a
 * test must call processEvents() before looking for their effect. Menu check marks and counters
 * are instead refreshed by OnIdle(), which the tests call themselves. Hints reach the frame before
 * the document's views.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <QApplication>

#include "app/ui/child_frame.h"
#include "app/ui/command_ids.h"
#include "app/ui/main_frame.h"
#include "app/ui/status_bar.h"
#include "app/ui/timeline.h"
#include "fake_document.h"
#include "frame_fixture.h"

namespace {

using kxtest::FakeDocument;
using kxtest::FakeHost;

// The expected sizes agree with 768 by 537, held to 95% of the screen's width and 90% of its
// height. At 800 by 600 the width drops to 760 while 537 still fits under 540; at 640 by 480 both
// limits apply and give 608 by 432. Larger screens do not enlarge the frame.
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

// A placeholder without an argument stays in the text as written. With message boxes off, AskUser
// answers Ok or Yes according to the buttons without asking the host, unless the prompt is marked
// always.
TEST(DocPrompt, TextTakesItsArgumentsAndBoxesOffAnswerAtOnce) {
    static const CStringTable::Block texts{{0x10001, "Unable to Open Port %1 (%2)"}};
    DocPrompt prompt;
    prompt.id = 0x10001;
    prompt.args = {"COM3"};
    EXPECT_EQ(prompt.Text(), CString("Unable to Open Port COM3 (%2)"));

    FakeHost host;
    // Cancel differs from both automatic answers, so the returned value alone shows whether the
    // host was asked.
    host.answer = MsgAnswer::Cancel;
    EXPECT_EQ(AskUser(host, false, prompt), MsgAnswer::Ok);
    prompt.buttons = MsgButtons::YesNo;
    EXPECT_EQ(AskUser(host, false, prompt), MsgAnswer::Yes);
    EXPECT_TRUE(host.asked.empty());
    prompt.always = true;  // the control question is asked all the same
    EXPECT_EQ(AskUser(host, false, prompt), MsgAnswer::Cancel);
    prompt.always = false;
    EXPECT_EQ(AskUser(host, true, prompt), MsgAnswer::Cancel);
    EXPECT_EQ(host.asked.size(), 2u);
}

using FrameTest = kxtest::FrameFixture;

// Each sequence starts and ends with no windows, so the next one needs no cleanup. The raw view
// stands left of the interpreted one whichever opened first, and the shared frame goes only when
// its last view is switched off.
TEST_F(FrameTest, ViewCommandsToggleTheirViewsAndShareTheLineMonitorFrame) {
    struct Step {
        UINT command;
        const char* layout;
        bool checked;  // the command's menu item afterwards
    };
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
            // Check marks are brought up to date in idle processing, not by the command itself.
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
        // The timeline scrolls from run start to run stop, and the frame switches it on hearing
        // those hints. If the bar already matches the hint when the view hears it, the frame came
        // first; one mismatch keeps the flag false for good.
        frameFirst = frameFirst && m_frame.TimelineBar()->IsScrolling() == (hint == HINT_RUN_STARTED);
    }
    std::vector<int> hints;
    int initialUpdates = 0;
    bool frameFirst = true;

private:
    CMainFrame& m_frame;
};

// Follows a registered view from creation to closing: it gets one initial update, hears each
// posted hint after the frame, and is no longer found once its command is given again.
TEST_F(FrameTest, RegisteredViewsAreMadeForTheirKindAndHearTheDocumentAfterTheFrame) {
    RecordingView* view = nullptr;
    {
        const ViewRegistration registration(ViewKind::ExchangeList, [&](IUiDocument& d, QWidget* parent) {
            return view = new RecordingView(d, parent, *frame);
        });
        frame->OnCommand(ID_VIEW_EXCHANGE_LIST);
    }
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(frame->FindView(ViewKind::ExchangeList), view);
    EXPECT_EQ(&view->GetDocument(), doc.get());
    EXPECT_EQ(view->initialUpdates, 1);

    link->PostUpdateAllViews(HINT_RUN_STARTED);
    link->PostUpdateAllViews(HINT_RUN_STOPPED);
    QApplication::processEvents();
    EXPECT_EQ(view->hints, (std::vector<int>{HINT_RUN_STARTED, HINT_RUN_STOPPED}));
    EXPECT_TRUE(view->frameFirst);

    // Closed, the view leaves the document; the kind's placeholder comes back.
    SetViewFactory(ViewKind::ExchangeList, {});
    // The view is open, so this command closes it; the same command further down opens the kind
    // again, now without a factory.
    frame->OnCommand(ID_VIEW_EXCHANGE_LIST);
    EXPECT_EQ(frame->FindView(ViewKind::ExchangeList), nullptr);
    // Sent while no view of this kind is open: a closed view still registered with the document
    // would be called here.
    doc->UpdateAllViews(nullptr, HINT_REFRESH);
    frame->OnCommand(ID_VIEW_EXCHANGE_LIST);
    EXPECT_NE(dynamic_cast<CParloViewPlaceholder*>(frame->FindView(ViewKind::ExchangeList)), nullptr);
}

// The width is measured while the interpreted view has the frame to itself, as that is what the
// raw view's third is taken from. The tolerance of 8 pixels leaves room for the splitter handle
// and rounding.
TEST_F(FrameTest, OpeningTheRawViewBesideTheInterpretedOneTakesAThirdOfTheFrame) {
    frame->OnCommand(ID_VIEW_INTERPRETED);
    auto* split = dynamic_cast<CSplitChildFrame*>(frame->ChildFrames().at(0));
    ASSERT_NE(split, nullptr);
    QApplication::processEvents();
    const int width = split->widget()->width();
    frame->OnCommand(ID_VIEW_RAW);
    QApplication::processEvents();
    ASSERT_EQ(split->GetColumnCount(), 2);
    EXPECT_NEAR(split->GetColumnWidth(0), width / 3, 8);
    EXPECT_GT(split->ColumnWidthInChars(1), 0);
}

// Posts may come from any thread, but the document must receive them on the GUI thread and in the
// order posted. The later parts check that a post counts only for the document whose link made it,
// and only while that document is current.
TEST_F(FrameTest, WorkersPostHintsStopAndConnectThatReachTheDocumentOnTheGuiThreadInOrder) {
    std::thread worker([this] {
        for (int i = 0; i < 50; ++i) link->PostUpdateAllViews(HINT_MESSAGE_ADDED, HintPayload::Value(i));
        link->PostUpdateAllViews(HINT_RUN_STARTED);
        link->PostStopCommand();
        link->PostConnectPorts();
    });
    // Joining before the queue runs means all posts are already waiting, so the empty list proves
    // that none was delivered directly from the worker.
    worker.join();
    EXPECT_TRUE(doc->updates.empty());  // nothing before the GUI thread runs its queue
    QApplication::processEvents();

    // Fifty message hints plus the run start. The stop and connect requests do not count as
    // updates; they show up in commands and connects.
    ASSERT_EQ(doc->updates.size(), 51u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(doc->updates[static_cast<size_t>(i)].hint, HINT_MESSAGE_ADDED);
        EXPECT_EQ(doc->updates[static_cast<size_t>(i)].value, i);
    }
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
    EXPECT_EQ(doc->updates.size(), 51u);
    EXPECT_EQ(doc->commands.size(), 1u);

    // What a document posted never reaches another: not while the other is
    // current, nor after the poster closed and another became current.
    {
        // The document is declared after the link it refers to and is therefore destroyed first,
        // as in the fixture's TearDown.
        CDocHostLink otherLink(*frame);
        FakeDocument other(otherLink);
        otherLink.SetDocument(&other);
        link->SetCurrent(true);
        otherLink.PostUpdateAllViews(HINT_MESSAGE_ADDED, HintPayload::Value(7));
        QApplication::processEvents();
        otherLink.SetCurrent(true);
        // These two posts are still queued when the block ends. By the time the queue runs, their
        // poster is gone and the first document is current again, so they must be dropped and not
        // handed to it.
        otherLink.PostUpdateAllViews(HINT_MESSAGE_ADDED, HintPayload::Value(8));
        otherLink.PostStopCommand();
        link->SetCurrent(true);
    }
    QApplication::processEvents();
    EXPECT_EQ(doc->updates.size(), 51u);
    EXPECT_EQ(doc->commands.size(), 1u);
    // The first link still works after all the switching, so the unchanged counts above do not
    // come from a dead queue.
    link->PostUpdateAllViews(HINT_REFRESH);
    QApplication::processEvents();
    EXPECT_EQ(doc->Hints().back(), HINT_REFRESH);
}

// Counts the writes to each pane to show that idle processing touches a pane only when its counter
// has a new value. The letter before the number selects the colours, lower case for requests and
// upper case for responses, and is not displayed.
TEST_F(FrameTest, StatusCountersRewriteOnlyWhatChanged) {
    doc->Counters() = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    frame->OnIdle();
    CKTStatusBar* bar = frame->StatusBar();
    const char* const expected[] = {"r1", "R2", "r3", "R4", "r5", "r6", "R7", "r8", "R9"};
    for (size_t n = 0; n < 9; ++n) {
        EXPECT_EQ(bar->PaneText(CKTStatusBar::kCounterPane[n]), expected[n]);
        EXPECT_EQ(bar->PaneWrites(CKTStatusBar::kCounterPane[n]), 1);
    }
    EXPECT_EQ(bar->PaneText(1), "Total");
    EXPECT_EQ(bar->PaneText(7), " No Rsp");

    // Counter 3 is shown in pane 6. The first idle call rewrites that pane, its second write, and
    // the next call finds nothing to do.
    doc->Counters()[3] = 40;
    frame->OnIdle();
    frame->OnIdle();
    EXPECT_EQ(bar->PaneText(6), "R40");
    EXPECT_EQ(bar->PaneWrites(6), 2);
    EXPECT_EQ(bar->PaneWrites(5), 1);

    doc->Counters().fill(0);  // statistics reset: every counter changed
    frame->OnIdle();
    // All counters were nonzero, so the reset writes each pane once more: two writes in general,
    // three for counter 3, which had changed before.
    for (size_t n = 0; n < 9; ++n) EXPECT_EQ(bar->PaneWrites(CKTStatusBar::kCounterPane[n]), n == 3 ? 3 : 2);

    DocColors colours;
    colours.requestText = RGB(1, 1, 1);
    colours.responseBack = RGB(2, 2, 2);
    const CKTStatusPane::Look response = CKTStatusPane::LookOf("R40", colours);
    EXPECT_EQ(response.text, "40");
    EXPECT_EQ(response.backColour, RGB(2, 2, 2));
    EXPECT_EQ(CKTStatusPane::LookOf("r7", colours).textColour, RGB(1, 1, 1));
}

// The title is put together from the parts that are present, and an empty protocol or runner takes
// its brackets or spacing with it. Changes in the document show only after UpdateFrameTitle(),
// whereas giving up the current document updates the title by itself.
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

TEST_F(FrameTest, SerialDevicesThatComeAndGoReachTheDocument) {
    // Sets a known starting set. Whatever this first call reports depends on the devices known
    // before, so it is discarded.
    frame->OnDevicesChanged({"/dev/ttyUSB0"});
    doc->portChanges.clear();
    struct Step {
        std::set<std::string> devices;
        std::vector<bool> changes;
    };
    // Each step is compared with the devices of the step before: true reports an arrival and false
    // a removal. An unchanged set reports nothing, and in the last step, where one device replaces
    // another, the removal comes first.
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
