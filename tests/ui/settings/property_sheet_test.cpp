#include <gtest/gtest.h>

#include <memory>

#include <QApplication>

#include "app/ui/frame/command_ids.h"
#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/settings/property_sheet_frame.h"
#include "app/ui/ui_strings.h"
#include "engine/registry/protocol_ids.h"
#include "ui/fake_document.h"
#include "ui/frame_fixture.h"

namespace {

using kxtest::FakeDocument;
using kxtest::FakeHost;

// An id no page of the program has.
constexpr auto kTestPageId = static_cast<SettingsPageId>(0x7F01);

// A page with one value that the test sets as its control would; a value
// below 0 does not pass the page's check.
class NumberPage : public CKTPageBase {
public:
    NumberPage() : CKTPageBase(kTestPageId) {}
    bool LoadSettings() override {
        ++loads;
        control = GetDocument()->GetSettings().GetOrDefault<int>("number", 0);
        return true;
    }
    bool ValidateControls() override { return control >= 0; }
    bool StoreSettings() override {
        stored = control;
        return control != GetDocument()->GetSettings().GetOrDefault<int>("number", 0);
    }

    int control = 0;
    int stored = -1;
    int loads = 0;
};

TEST(CKTPageBase, AChangeIsCheckedStoredAndMarksTheDocumentOnlyWhenSomethingChanged) {
    FakeHost host;
    FakeDocument doc(host);
    doc.Settings().SetInt("number", 5);
    NumberPage page;

    page.control = 7;
    page.OnControlChange();  // no document bound: nothing
    EXPECT_EQ(page.stored, -1);
    EXPECT_FALSE(page.CommitOnClose());

    page.SetDocument(&doc);
    EXPECT_EQ(page.loads, 0);  // not on screen: it loads when shown
    struct Step {
        int control;
        bool stores, modifies;
    };
    const Step steps[] = {
        {-1, false, false},  // refused by the page's check
        {5, true, false},    // as it was: no hint, not modified
        {7, true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.control);
        doc.updates.clear();
        doc.SetModifiedFlag(false);
        page.stored = -1;
        page.control = s.control;
        page.OnControlChange();
        EXPECT_EQ(page.stored != -1, s.stores);
        EXPECT_EQ(doc.IsModified(), s.modifies);
        EXPECT_EQ(doc.Hints(), s.modifies ? std::vector<int>{HINT_SETTINGS_CHANGED} : std::vector<int>{});
    }
}

// The main frame with the program's own document current in place of the
// fake one: the page sets follow its protocol.
class SheetFrameTest : public kxtest::FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        realLink = std::make_unique<CDocHostLink>(*frame);
        real = std::make_unique<CParloVornDocAdapter>(*realLink);
        realLink->SetDocument(real.get());
        ASSERT_TRUE(real->OnNewDocument());
        ASSERT_EQ(frame->GetCurrentDoc(), real.get());
    }
    void TearDown() override {
        SetPageFactory(kTestPageId, {});
        real->OnCloseDocument();
        real.reset();
        realLink.reset();
        FrameFixture::TearDown();
    }

    std::string Tabs(UINT command) const {
        std::string out;
        const CKTPropertySheetFrame* f = frame->SheetFrame(command);
        for (int i = 0; f && i < f->Sheet()->count(); ++i)
            out += (out.empty() ? "" : ",") + f->Sheet()->tabText(i).toStdString();
        return out;
    }
    bool Checked(UINT command) {
        frame->OnIdle();
        return frame->Action(command)->isChecked();
    }

    std::unique_ptr<CDocHostLink> realLink;
    std::unique_ptr<CParloVornDocAdapter> real;
};

TEST_F(SheetFrameTest, EachPropertiesCommandTogglesItsSheetWithItsCaptionAndPages) {
    struct Case {
        UINT command;
        const char* caption;
        const char* tabs;
    };
    const Case cases[] = {
        {ID_PROPERTIES_COMMUNICATION, "Communication Properties", "Channel,Line,Modem Timing,Delays"},
        {ID_PROPERTIES_DISPLAY, "Display Properties", "General,Colors and Fonts,Formats"},
        {ID_PROPERTIES_PROTOCOL, "Protocol-specific Properties", "Exchange Defaults,Message Time,Force Errors,Binary"},
        {ID_PROPERTIES_POINT_CONFIG, "Point Configuration Properties", "Info,Analog Point Info,Pulse Point Info"},
        {ID_PROPERTIES_AUX_FILES, "Auxiliary Files Properties", "Capture,Event Log"},
        {ID_PROPERTIES_TIMELINE, "Timeline Properties", "Timeline"},
        {ID_PROPERTIES_EVENTS, "Event Properties", "Enable Events"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(frame->SheetFrame(c.command), nullptr);
        EXPECT_FALSE(Checked(c.command));
        frame->OnCommand(c.command);
        CKTPropertySheetFrame* sheetFrame = frame->SheetFrame(c.command);
        ASSERT_NE(sheetFrame, nullptr);
        EXPECT_TRUE(sheetFrame->isVisible());
        EXPECT_TRUE(Checked(c.command));
        EXPECT_EQ(sheetFrame->windowTitle().toStdString(), c.caption);
        EXPECT_EQ(Tabs(c.command), c.tabs);
        EXPECT_EQ(sheetFrame->Sheet()->ActivePage()->GetDocument(), real.get());

        // Again: hidden, and the same frame shows again with the page chosen before.
        sheetFrame->Sheet()->setCurrentIndex(sheetFrame->Sheet()->count() - 1);
        frame->OnCommand(c.command);
        EXPECT_FALSE(sheetFrame->isVisible());
        EXPECT_FALSE(Checked(c.command));
        frame->OnCommand(c.command);
        EXPECT_EQ(frame->SheetFrame(c.command), sheetFrame);
        EXPECT_TRUE(sheetFrame->isVisible());
        const int chosen = c.command == ID_PROPERTIES_COMMUNICATION ? 0 : sheetFrame->Sheet()->count() - 1;
        EXPECT_EQ(sheetFrame->Sheet()->currentIndex(), chosen);  // Communication starts at its first page
    }

    // The document goes: the sheets hide and their pages let go of it.
    real->OnCloseDocument();
    for (const Case& c : cases) EXPECT_FALSE(frame->SheetFrame(c.command)->isVisible()) << c.caption;
    EXPECT_EQ(frame->GetCurrentDoc(), nullptr);
    EXPECT_EQ(frame->SheetFrame(ID_PROPERTIES_DISPLAY)->Sheet()->Pages().front()->GetDocument(), nullptr);
}

TEST_F(SheetFrameTest, ProtocolPagesFollowTheProtocolAfterTheFixedOnes) {
    frame->OnCommand(ID_PROPERTIES_PROTOCOL);
    CKTPageBase* fixed = frame->SheetFrame(ID_PROPERTIES_PROTOCOL)->Sheet()->Pages().front();
    EXPECT_EQ(Tabs(ID_PROPERTIES_PROTOCOL), "Exchange Defaults,Message Time,Force Errors,Binary");

    ASSERT_TRUE(real->GetParloVornDoc()->LoadProtocol(protocol_id::kAsynchGeneric));
    frame->OnCommand(ID_PROPERTIES_PROTOCOL);  // hides, with the new page set
    EXPECT_EQ(Tabs(ID_PROPERTIES_PROTOCOL), "Exchange Defaults,Message Time,Force Errors,Asynch");
    EXPECT_EQ(frame->SheetFrame(ID_PROPERTIES_PROTOCOL)->Sheet()->Pages().front(), fixed);  // pages are kept objects

    ASSERT_TRUE(real->GetParloVornDoc()->LoadProtocol(protocol_id::kBinary));
    frame->OnCommand(ID_PROPERTIES_PROTOCOL);
    EXPECT_EQ(Tabs(ID_PROPERTIES_PROTOCOL), "Exchange Defaults,Message Time,Force Errors,Binary");
    EXPECT_EQ(frame->SheetFrame(ID_PROPERTIES_PROTOCOL)->Sheet()->count(), 4);
}

// A family's pages reach the sheets with their own tab texts; a network
// protocol swaps the line pages of the Communication sheet for the adapter's.
TEST_F(SheetFrameTest, ModbusPagesAndTheCommunicationPagesOfANetworkProtocol) {
    struct Step {
        int protocolId;
        const char* protocolTabs;
        const char* communicationTabs;
    };
    const Step steps[] = {
        {protocol_id::kModbusTcp, "Exchange Defaults,Message Time,Force Errors,Host,Modbus", "Filters,Monitor,Delays"},
        {protocol_id::kModbusRtu, "Exchange Defaults,Message Time,Force Errors,Asynch,Modbus",
         "Channel,Line,Modem Timing,Delays"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.protocolId);
        ASSERT_TRUE(real->GetParloVornDoc()->LoadProtocol(s.protocolId));
        // Each command sets the page set, whether it then shows or hides the sheet.
        frame->OnCommand(ID_PROPERTIES_PROTOCOL);
        frame->OnCommand(ID_PROPERTIES_COMMUNICATION);
        EXPECT_EQ(Tabs(ID_PROPERTIES_PROTOCOL), s.protocolTabs);
        EXPECT_EQ(Tabs(ID_PROPERTIES_COMMUNICATION), s.communicationTabs);
    }
    EXPECT_EQ(PageTitle(kTestPageId), "Page 32513");  // an id without a page of its own
}

TEST_F(SheetFrameTest, PagesReloadAtRunStartAndStopAndTheCloseBoxStoresOrStaysOpen) {
    NumberPage* page = nullptr;
    SetPageFactory(kTestPageId, [&page] { return page = new NumberPage; });
    CKTPropertySheetFrame* sheetFrame = frame->CreateSheetFrame(ui_strings::kTimelineProperties, {kTestPageId});
    ASSERT_EQ(page, sheetFrame->Sheet()->ActivePage());
    real->GetParloVornDoc()->GetSettings().SetInt("number", 3);
    sheetFrame->ShowForDocument(real.get());
    EXPECT_EQ(page->loads, 1);
    EXPECT_EQ(page->control, 3);

    // Run start and stop reach the page through the main frame's hints.
    frame->OnUpdate(nullptr, HINT_RUN_STARTED, {});
    frame->OnUpdate(nullptr, HINT_MESSAGE_ADDED, {});
    frame->OnUpdate(nullptr, HINT_RUN_STOPPED, {});
    EXPECT_EQ(page->loads, 1);  // a frame of its own is not among the main frame's seven
    sheetFrame->OnDocUpdate(HINT_RUN_STARTED, {});
    sheetFrame->OnDocUpdate(HINT_MESSAGE_ADDED, {});
    sheetFrame->OnDocUpdate(HINT_RUN_STOPPED, {});
    EXPECT_EQ(page->loads, 3);

    // A value that does not pass keeps the frame open; a good one is stored on close.
    real->SetModifiedFlag(false);
    page->control = -4;
    EXPECT_FALSE(sheetFrame->close());
    EXPECT_TRUE(sheetFrame->isVisible());
    page->control = 9;
    sheetFrame->close();
    EXPECT_FALSE(sheetFrame->isVisible());
    EXPECT_EQ(page->stored, 9);
    EXPECT_TRUE(real->IsModified());
    delete sheetFrame;
}

}  // namespace
