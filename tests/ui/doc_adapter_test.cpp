/*
 * Sends the select protocol command through a real main frame and checks what becomes of the
 * document behind it. The command reaches the document, which asks for a protocol through the
 * dialogs' callback; the callback notes the names offered and the one preselected, then returns
 * the test's choice, where an empty optional means Cancel. Prompts and update hints are recorded
 * on the side, so a test can also check that nothing was asked or sent.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>

#include "app/ui/command_ids.h"
#include "app/ui/doc_adapter.h"
#include "app/ui/main_frame.h"
#include "app/ui/qt_text.h"
#include "fake_document.h"

namespace {

class RecordingObserver : public IDocObserver {
public:
    void OnUpdate(IDocObserver*, int hint, const HintPayload&) override { hints.push_back(hint); }
    std::vector<int> hints;
};

// The program's document behind a main frame, on the installed protocol
// files, with its dialogs answered by the test.
class DocAdapterTest : public testing::Test {
protected:
    void SetUp() override {
        frame.SetPromptHandler([this](const DocPrompt& p) {
            prompts.push_back(p.Text().str());
            return DefaultAnswer(p.buttons);
        });
        dialogs.protocol = [this](const std::vector<CString>& names, const CString& current) {
            offered = names;
            preselected = current;
            return chosen;
        };
        // The document is built from the link, so the link can learn of the document only
        // afterwards, and does so before the first document is made.
        link.SetDocument(&doc);
        ASSERT_TRUE(doc.OnNewDocument());
        // Joins after OnNewDocument, so hints sent while the document was made are not recorded
        // and the list starts empty.
        doc.AddObserver(&observer);
    }
    void TearDown() override {
        // The observer is declared after the document and so destroyed before it; it has to leave
        // the list first.
        doc.RemoveObserver(&observer);
        doc.OnCloseDocument();
    }

    std::vector<CString> ExchangeNames() const {
        std::vector<CString> names;
        for (const CKTExchange* e : doc.Doc().GetExchanges())
            names.push_back(e->GetName());
        return names;
    }

    // Declaration order matters: the link is built from the frame, and the document from the link
    // and the dialogs, so each comes after what it uses and is destroyed before it.
    CMainFrame frame;
    CDocHostLink link{frame};
    DocDialogs dialogs;
    CParloVornDocAdapter doc{link, &dialogs};
    RecordingObserver observer;
    std::vector<std::string> prompts;
    std::vector<CString> offered;
    CString preselected;
    std::optional<CString> chosen;
};

TEST_F(DocAdapterTest, SelectProtocolLoadsTheChosenProtocolWithItsExchangesAndKeepsAllOnCancel) {
    const CString generic = CProtocolHolder::DisplayNameOf(32);
    const std::vector<CString> binaryExchanges = ExchangeNames();
    ASSERT_FALSE(binaryExchanges.empty());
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
    EXPECT_EQ(frame.windowTitle(), ToQString(doc.GetTitle() + " - Kestrix  <" + generic + ">"));
    EXPECT_TRUE(prompts.empty());  // the old content went with the protocol: no question
    const std::vector<int>& h = observer.hints;
    EXPECT_NE(std::find(h.begin(), h.end(), HINT_EXCHANGES_LOADED), h.end());
}

} // namespace
