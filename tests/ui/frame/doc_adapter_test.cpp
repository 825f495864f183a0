/*
 * Drives the program's real document through a real main frame, as a user would from the menus.
 * The fixture ties frame, link, document and observer together and answers prompts and the
 * protocol dialog from its own fields. Commands enter at the frame's OnCommand, the document acts
 * on them, and the results are read from the document, the title and the status bar. Action states
 * and counter panes are refreshed in OnIdle, and posted commands wait for processEvents, so the
 * tests call these before they look.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>

#include "app/ui/frame/command_ids.h"
#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/frame/status_bar.h"
#include "app/ui/qt_text.h"
#include "app/ui/views/timeline.h"
#include "core/keys.h"
#include "engine/registry/protocol_ids.h"
#include "support/line_test_protocol.h"
#include "ui/fake_document.h"

namespace {

// Keeps the hints in the order they arrive and drops sender and payload.
class RecordingObserver : public IDocObserver {
public:
    void OnUpdate(IDocObserver*, int hint, const HintPayload&) override { hints.push_back(hint); }
    std::vector<int> hints;
};

// The program's document behind a main frame, on the installed protocol
// files, with its dialogs answered by the test.
class DocAdapterTest : public testing::Test {
protected:
    // The handlers are in place before the new document is made, so a prompt raised while making
    // it would be recorded and answered instead of waiting for a user.
    void SetUp() override {
        frame.SetPromptHandler([this](const DocPrompt& p) {
            prompts.push_back(p.Text().str());
            return DefaultAnswer(p.buttons);
        });
        // Stands in for the protocol dialog: it notes what was offered and preselected, then
        // returns whatever the test put in chosen.
        dialogs.protocol = [this](const std::vector<CString>& names, const CString& current) {
            offered = names;
            preselected = current;
            return chosen;
        };
        link.SetDocument(&doc);
        ASSERT_TRUE(doc.OnNewDocument());
        // The observer joins after OnNewDocument, so hints holds what the test itself causes and
        // can be expected empty at its start.
        doc.AddObserver(&observer);
    }
    void TearDown() override {
        // The observer leaves before the close, so it is off the document's list before it is
        // destroyed.
        doc.RemoveObserver(&observer);
        doc.OnCloseDocument();
    }

    std::vector<CString> ExchangeNames() const {
        std::vector<CString> names;
        for (const CKTExchange* e : doc.Doc().GetExchanges()) names.push_back(e->GetName());
        return names;
    }

    // The order of these members matters: link refers to frame, and doc takes link and the address
    // of dialogs. Members are destroyed in reverse, so doc goes before the things it was given.
    CMainFrame frame;
    CDocHostLink link{frame};
    DocDialogs dialogs;
    CParloVornDocAdapter doc{link, &dialogs};
    RecordingObserver observer;
    std::vector<std::string> prompts;
    std::vector<CString> offered;
    CString preselected;
    // No value means the dialog was cancelled, which is how each test starts.
    std::optional<CString> chosen;
};

// Runs the same command twice, first with the dialog cancelled and then with a name chosen, and
// compares protocol id, exchange names and hints after each.
TEST_F(DocAdapterTest, SelectProtocolLoadsTheChosenProtocolWithItsExchangesAndKeepsAllOnCancel) {
    const CString generic = CProtocolHolder::DisplayNameOf(protocol_id::kAsynchGeneric);
    const std::vector<CString> binaryExchanges = ExchangeNames();
    ASSERT_FALSE(binaryExchanges.empty());
    // Cleared here so that the modified flag seen at the end can come from the change of protocol
    // alone.
    doc.SetModifiedFlag(false);

    // Cancel: nothing changes.
    frame.OnCommand(ID_SELECT_PROTOCOL);
    EXPECT_EQ(preselected, CString("Binary"));
    EXPECT_NE(std::find(offered.begin(), offered.end(), generic), offered.end());
    EXPECT_EQ(doc.Doc().GetProtocolId(), 0);
    EXPECT_EQ(ExchangeNames(), binaryExchanges);
    EXPECT_TRUE(observer.hints.empty());

    chosen = generic;
    frame.OnCommand(ID_SELECT_PROTOCOL);
    EXPECT_EQ(doc.Doc().GetProtocolId(), 32);
    EXPECT_NE(ExchangeNames(), binaryExchanges);
    EXPECT_EQ(frame.GetCurrentDoc(), &doc);
    // A new protocol is a change of the document: the title marks it.
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(frame.windowTitle(), ToQString(doc.GetTitle() + "* - Kestrix  <" + generic + ">"));
    EXPECT_TRUE(prompts.empty());  // the old content went with the protocol: no question
    const std::vector<int>& h = observer.hints;
    EXPECT_NE(std::find(h.begin(), h.end(), HINT_EXCHANGES_LOADED), h.end());
}

TEST_F(DocAdapterTest, CommandsFollowTheDocumentsRulesAndCountersReachTheStatusBar) {
    struct Case {
        UINT command;
        bool enabled;
    };
    // A new document on Binary, nothing running, no message stored.
    const Case cases[] = {
        {ID_MONITOR, true},           {ID_STOP, false},
        {ID_SIMULATE_MASTER, true},   {ID_SIMULATE_RTU, true},
        {ID_RESET_STATISTICS, true},  {ID_SELECT_PROTOCOL, true},
        {ID_FIND_MESSAGE, false},     {ID_FIND_NEXT, false},
        {ID_VIEW_CAPTURE_FILE, true}, {ID_CLEAR_ALL_MESSAGES, false},
        {ID_CAPTURE_ENABLED, true},   {ID_CREATE_DEFAULT_EXCHANGES, true},
        {ID_FILE_SAVE, true},         {ID_FILE_SAVE_AS, true},
        {ID_SEND_ONCE, false},
    };
    // IsCommandEnabled answers from the document at once, while the menu actions take over its
    // answer on idle. The loop checks both, so a rule that never reaches the menu shows up.
    frame.OnIdle();
    for (const Case& c : cases) {
        EXPECT_EQ(doc.IsCommandEnabled(c.command), c.enabled) << c.command;
        EXPECT_EQ(frame.Action(c.command)->isEnabled(), c.enabled) << c.command;
    }
    EXPECT_FALSE(frame.Action(ID_CAPTURE_ENABLED)->isChecked());

    LineStatistics& statistics = doc.GetParloVornDoc()->GetLineStatistics();
    // Three increments of one counter and one of another should read "r3" and "R1" after the next
    // idle, and "r0" and "R0" after the reset and one more idle.
    for (int i = 0; i < 3; ++i) statistics.Increment(LineStatistics::kFrames0);
    statistics.Increment(LineStatistics::kGood1);
    frame.OnIdle();
    CKTStatusBar* bar = frame.StatusBar();
    EXPECT_EQ(bar->PaneText(CKTStatusBar::kCounterPane[0]), "r3");
    EXPECT_EQ(bar->PaneText(CKTStatusBar::kCounterPane[3]), "R1");
    frame.OnCommand(ID_RESET_STATISTICS);
    frame.OnIdle();
    EXPECT_EQ(bar->PaneText(CKTStatusBar::kCounterPane[0]), "r0");
    EXPECT_EQ(bar->PaneText(CKTStatusBar::kCounterPane[3]), "R0");
}

TEST_F(DocAdapterTest, MonitorFromTheMenuRunsTheLineUntilAPostedStop) {
    QTemporaryDir folder;
    kxtest::TestLine line;
    CParloVornDoc& d = *doc.GetParloVornDoc();
    // The event log is pointed into the temporary folder before the run starts, so the run leaves
    // nothing behind.
    d.GetSettings().SetString(CString(keys::event_logfile), FromQString(folder.filePath("EventLog.evl")));
    d.ReadEventSettings();
    d.SetPortA(line.name);
    const QString idle = frame.windowTitle();

    frame.OnCommand(ID_MONITOR);
    ASSERT_TRUE(d.IsRunning()) << (prompts.empty() ? "" : prompts.front());
    // Ten spaces part the usual title from the runner's name.
    EXPECT_EQ(frame.windowTitle(), idle + QString(10, ' ') + "Line Monitor");
    EXPECT_TRUE(frame.TimelineBar()->IsScrolling());  // hint 8 reached the bars
    frame.OnIdle();
    for (UINT id : {ID_MONITOR, ID_SELECT_PROTOCOL, ID_FILE_NEW, ID_FILE_OPEN})
        EXPECT_FALSE(doc.IsCommandEnabled(id)) << id;
    EXPECT_TRUE(frame.Action(ID_STOP)->isEnabled());
    EXPECT_FALSE(frame.Action(ID_MONITOR)->isEnabled());

    // A frame on the line is counted and stored while the run goes on.
    ASSERT_TRUE(line.Write({0x01}));
    // The byte is read while the run goes on, so the test polls: up to 200 rounds with a 10 ms
    // sleep, about two seconds, ending early once either frame counter leaves zero. Events are
    // processed in each round to let posted work through.
    for (int i = 0;
         i < 200 &&
         d.GetLineStatistics().Get(LineStatistics::kFrames1) + d.GetLineStatistics().Get(LineStatistics::kFrames0) == 0;
         ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    frame.OnIdle();
    // Joined, the two panes read "r0R0" when neither counted, so a frame on either side passes,
    // "r0R1" as well as "r1R0".
    EXPECT_NE(frame.StatusBar()->PaneText(CKTStatusBar::kCounterPane[0]) +
                  frame.StatusBar()->PaneText(CKTStatusBar::kCounterPane[1]),
              "r0R0");

    // The stop is queued, not carried out here; the run ends when processEvents delivers it.
    link.PostStopCommand();  // as a runner asks for it
    QApplication::processEvents();
    EXPECT_FALSE(d.IsRunning());
    EXPECT_EQ(frame.windowTitle(), idle);
    EXPECT_FALSE(frame.TimelineBar()->IsScrolling());
    EXPECT_TRUE(doc.IsCommandEnabled(ID_MONITOR));
}

}  // namespace
