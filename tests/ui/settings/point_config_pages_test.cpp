/*
 * Drives the Point Configuration pages through their Qt controls and checks what reaches the
 * document, the observer log and the options file. The helpers lead through Show, which makes a
 * page current and reloads it, so a control starts from the document's present values before a
 * test edits it. An edit is followed by the signal a user would cause; the page then stores the
 * value or refuses it with a prompt. Tests call Clear just before the edit, so that hints, prompts
 * and the modified flag belong to that edit alone.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>

#include "app/ui/qt_text.h"
#include "app/ui/settings/property_sheet_frame.h"
#include "app/ui/ui_strings.h"
#include "engine/registry/protocol_holder.h"
#include "engine/registry/protocol_ids.h"
#include "platform/app_folders.h"
#include "ui/real_document_fixture.h"

namespace {

using Id = SettingsPageId;

// Keeps the hint codes in order of arrival, repeats included, and drops the payload, so a test can
// compare a whole sequence.
struct HintLog : IDocObserver {
    void OnUpdate(IDocObserver*, int hint, const HintPayload&) override { hints.push_back(hint); }
    std::vector<int> hints;
};

// Compared as a whole vector: a missing, repeated or swapped hint fails the test.
const std::vector<int> kOptionsHints{HINT_PROTOCOL_OPTIONS, HINT_SETTINGS_CHANGED};

// The Point Configuration sheet's pages over the program's document, on the
// binary protocol; its options file is put back as it was afterwards.
class PointConfigPagesTest : public kxtest::RealDocumentTest {
protected:
    // The order matters: the options file's name depends on the protocol, its content must be
    // saved before it is removed, and the second OnNewDocument must come after the removal. The
    // observer joins once the sheet is shown, and Clear comes last, so nothing from the setup
    // counts in a test.
    void SetUp() override {
        RealDocumentTest::SetUp();
        ASSERT_TRUE(Doc().SelectProtocolById(protocol_id::kBinary));
        options = ToQString(GetSettingsPath(CProtocolHolder::ShortNameOf(protocol_id::kBinary) + ".opt"));
        QFile before(options);
        hadOptions = before.open(QIODevice::ReadOnly);
        if (hadOptions) optionsText = before.readAll();
        before.close();
        // A new document on the protocol's own defaults.
        QFile::remove(options);
        ASSERT_TRUE(doc.OnNewDocument());
        sheet = frame.CreateSheetFrame(ui_strings::kPointConfigurationProperties,
                                       {Id::PointInfo, Id::AnalogInfo, Id::PulseInfo});
        sheet->ShowForDocument(&doc);
        QApplication::processEvents();
        Doc().AddObserver(&log);
        Clear();
    }
    // The sheet is deleted while its document is still open, and the options file is put back
    // after the document has closed, so nothing the closing does can overwrite the restored text.
    void TearDown() override {
        Doc().RemoveObserver(&log);
        delete sheet;
        RealDocumentTest::TearDown();
        QFile after(options);
        if (!hadOptions)
            after.remove();
        else if (after.open(QIODevice::WriteOnly | QIODevice::Truncate))
            after.write(optionsText);
    }
    // The explicit LoadSettings matters when the page is already current: a test may have changed
    // a dictionary directly, and the controls must show that before they are read or edited.
    CKTPageBase* Show(Id id) {
        CKTPageBase* page = sheet->Page(id);
        sheet->Sheet()->setCurrentWidget(page);
        QApplication::processEvents();
        page->LoadSettings();
        return page;
    }
    template <class T>
    T* Control(Id id, const char* name) {
        // Both the object name and the widget class must match, or findChild returns null.
        T* control = Show(id)->findChild<T*>(name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    QString Text(Id id, const char* name) { return Control<QLineEdit>(id, name)->text(); }
    // QLineEdit::setText neither validates nor emits editingFinished, so bad text reaches the
    // page's own check and the signal is sent by hand.
    void Type(Id id, const char* name, const QString& text) {
        QLineEdit* edit = Control<QLineEdit>(id, name);
        edit->setText(text);
        emit edit->editingFinished();
    }
    // A combo box emits activated for a user's choice but not for setCurrentIndex, hence the emit.
    // The ASSERT leaves this helper only; the calling test goes on.
    void Choose(Id id, const char* name, const QString& text) {
        QComboBox* combo = Control<QComboBox>(id, name);
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    void Clear() {
        log.hints.clear();
        prompts.clear();
        Doc().SetModifiedFlag(FALSE);
    }

    CKTPropertySheetFrame* sheet = nullptr;
    HintLog log;
    QString options;
    // Tells a missing file from an empty one: the first is removed again in TearDown, the second
    // written back empty.
    bool hadOptions = false;
    QByteArray optionsText;
};

TEST_F(PointConfigPagesTest, ANewDocumentShowsTheProtocolsPointLayout) {
    const std::pair<const char*, const char*> info[] = {
        {"per_ai", "12"},           {"per_di", "8"},           {"per_pi", "16"},
        {"per_mcd", "16"},          {"num_of_1st_ai_pt", "0"}, {"num_of_1st_di_pt", "0"},
        {"num_of_1st_mcd_pt", "0"}, {"num_of_1st_pi_pt", "0"}, {"num_of_1st_ctl_point", "0"},
    };
    for (const auto& [name, text] : info) EXPECT_EQ(Text(Id::PointInfo, name).toStdString(), text) << name;
    // -2048 and 2047 are the ends of the 12-bit two's complement range, -2^11 and 2^11 - 1.
    EXPECT_EQ(Text(Id::AnalogInfo, "analog_low"), "-2048");
    EXPECT_EQ(Text(Id::AnalogInfo, "analog_high"), "2047");
    EXPECT_EQ(Control<QComboBox>(Id::AnalogInfo, "ai_type")->currentText(), "2's Cmpl");
    EXPECT_EQ(Control<QComboBox>(Id::AnalogInfo, "ai_choices")->currentText(), "Volts");
    EXPECT_EQ(Text(Id::PulseInfo, "pa_wrap"), "65536");
    EXPECT_EQ(Control<QComboBox>(Id::PulseInfo, "pi_type")->currentText(), "Unsigned");
    // Visiting and loading all three pages counts as no change.
    EXPECT_TRUE(log.hints.empty());
}

// Each control stores its key in its dictionaries with hints 26 and 1; the
// options file keeps the protocol's keys, and the protocol is configured
// from it again.
TEST_F(PointConfigPagesTest, EachControlStoresItsKeyAndTheOptionsFileKeepsIt) {
    // Selects the dictionary to check; kOptions stands for two, the protocol options and the
    // protocol defaults.
    enum Where { kInfo, kOptions, kSettings };
    enum Act { kType, kChoose };
    struct Case {
        Id page;
        Act act;
        const char* control;
        const char* input;
        Where where;
        const char* key;
        // As GetInt returns it, so an unsigned entry above 2147483647 appears less 2^32:
        // 4000000000 - 4294967296 = -294967296, and 4294967295 gives -1.
        int stored;
    };
    // The cases build on each other in one document, and an input must differ from the value held
    // at that moment, or no hints would come. An x suffix reads as hexadecimal, "10x" = 16, and an
    // o suffix as octal, "17o" = 1 * 8 + 7 = 15.
    const Case cases[] = {
        {Id::PointInfo, kType, "per_ai", "16", kInfo, "per_ai", 16},
        {Id::PointInfo, kType, "per_di", "1", kInfo, "per_di", 1},
        {Id::PointInfo, kType, "per_pi", "65535", kInfo, "per_pi", 65535},
        {Id::PointInfo, kType, "per_mcd", "-2", kInfo, "per_mcd", -2},
        {Id::PointInfo, kType, "num_of_1st_ai_pt", "10x", kOptions, "num_of_1st_ai_pt", 16},
        {Id::PointInfo, kType, "num_of_1st_di_pt", "7", kOptions, "num_of_1st_di_pt", 7},
        {Id::PointInfo, kType, "num_of_1st_mcd_pt", "17o", kOptions, "num_of_1st_mcd_pt", 15},
        {Id::PointInfo, kType, "num_of_1st_pi_pt", "4000000000", kOptions, "num_of_1st_pi_pt", -294967296},
        {Id::PointInfo, kType, "num_of_1st_ctl_point", " 3 ", kOptions, "num_of_1st_ctl_point", 3},
        {Id::AnalogInfo, kChoose, "ai_type", "Float", kOptions, "ai_type", 9},
        {Id::AnalogInfo, kChoose, "ai_type", "Sign/Mag", kOptions, "ai_type", 1},
        {Id::AnalogInfo, kType, "analog_low", "-32768", kInfo, "analog_low", -32768},
        {Id::AnalogInfo, kType, "analog_high", "32767", kInfo, "analog_high", 32767},
        {Id::AnalogInfo, kType, "analog_deadband", "20", kSettings, "analog_deadband", 20},
        {Id::AnalogInfo, kChoose, "ai_choices", "ma", kSettings, "ai_choices", 1},
        {Id::AnalogInfo, kType, "analogTypeLimit", "-5", kSettings, "analogTypeLimit", -5},
        {Id::PulseInfo, kChoose, "pi_type", "BCD", kOptions, "pi_type", 5},
        {Id::PulseInfo, kChoose, "pi_type", "2's Cmpl", kOptions, "pi_type", 0},
        {Id::PulseInfo, kType, "pa_wrap", "4294967295", kInfo, "pa_wrap", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " <- " + c.input);
        Show(c.page);
        // Comes after Show, so that anything sent by leaving the previous page is not counted for
        // this case.
        Clear();
        if (c.act == kType)
            Type(c.page, c.control, c.input);
        else
            Choose(c.page, c.control, c.input);
        switch (c.where) {
        case kInfo: EXPECT_EQ(Doc().GetPointInfo().GetInt(c.key), c.stored); break;
        case kOptions:
            EXPECT_EQ(Doc().GetProtocolOptions().GetInt(c.key), c.stored);
            EXPECT_EQ(Doc().GetProtocolDefaults().GetInt(c.key), c.stored);
            break;
        case kSettings: EXPECT_EQ(Doc().GetSettings().GetInt(c.key), c.stored); break;
        }
        EXPECT_EQ(log.hints, kOptionsHints);
        EXPECT_TRUE(Doc().IsModified());
        // The streamed message is evaluated only on failure, when prompts has an entry, so front()
        // is not called on an empty vector.
        EXPECT_TRUE(prompts.empty()) << prompts.front();
    }
    // Shown as stored: "10x" as 16, the wrap value unsigned.
    EXPECT_EQ(Text(Id::PointInfo, "num_of_1st_ai_pt"), "16");
    EXPECT_EQ(Text(Id::PointInfo, "num_of_1st_pi_pt"), "4000000000");
    EXPECT_EQ(Text(Id::PulseInfo, "pa_wrap"), "4294967295");

    // The same value again changes nothing and says nothing.
    Clear();
    // Both inputs repeat what the last case for their key left stored.
    Type(Id::AnalogInfo, "analog_low", "-32768");
    Choose(Id::PulseInfo, "pi_type", "2's Cmpl");
    EXPECT_TRUE(log.hints.empty());
    EXPECT_FALSE(Doc().IsModified());

    // A new document of the protocol reads the options file written.
    CDocHostLink otherLink(frame);
    CParloVornDocAdapter other(otherLink);
    ASSERT_TRUE(other.OnNewDocument());
    CParloVornDoc& o = *other.GetParloVornDoc();
    // The comparison below means something only if this document came up on the same protocol.
    ASSERT_EQ(o.GetProtocolId(), protocol_id::kBinary);
    for (const Case& c : cases) {
        if (c.where == kSettings) continue;  // the document file keeps those
        // Compared with the first document, not with c.stored, because later cases replace earlier
        // ones: ai_type goes from 9 to 1 and pi_type from 5 to 0.
        const CKTDict& dict = c.where == kInfo ? o.GetPointInfo() : o.GetProtocolDefaults();
        const CKTDict& mine = c.where == kInfo ? Doc().GetPointInfo() : Doc().GetProtocolDefaults();
        EXPECT_EQ(dict.GetInt(c.key), mine.GetInt(c.key)) << c.key;
    }
    other.OnCloseDocument();
}

TEST_F(PointConfigPagesTest, BadValuesAreRefusedWithTheirMessageAndStoreNothing) {
    struct Case {
        Id page;
        const char* control;
        const char* text;
        const char* message;
    };
    const char* const kPointId = "Point Id must be a positive number";
    // "65536" is one above its limit. "-1" is refused for pa_wrap although 4294967295 is stored as
    // -1, since the check is on the number typed.
    const Case cases[] = {
        {Id::PointInfo, "num_of_1st_di_pt", "-1", kPointId},
        {Id::PointInfo, "num_of_1st_ai_pt", "", kPointId},
        {Id::PointInfo, "num_of_1st_pi_pt", "seven", kPointId},
        {Id::PointInfo, "per_ai", "65536", "Please enter an integer between 0 and 65535."},
        {Id::PointInfo, "per_mcd", "x", "Please enter an integer between -2147483648 and 2147483647."},
        {Id::AnalogInfo, "analog_deadband", "70000", "Please enter an integer between 0 and 65535."},
        {Id::AnalogInfo, "analog_low", "low", "Please enter an integer between -2147483648 and 2147483647."},
        {Id::PulseInfo, "pa_wrap", "-1", "Please enter an integer between 0 and 4294967295."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " <- " + c.text);
        Show(c.page);
        // Copies taken before the edit. All three dictionaries are compared afterwards, so a
        // refused value stored in the wrong one is noticed too.
        const CKTDict info = Doc().GetPointInfo(), opts = Doc().GetProtocolOptions(), settings = Doc().GetSettings();
        Clear();
        Type(c.page, c.control, c.text);
        // An ASSERT, because the next line reads prompts[0].
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0], c.message);
        EXPECT_TRUE(log.hints.empty());
        EXPECT_FALSE(Doc().IsModified());
        EXPECT_EQ(Doc().GetPointInfo().FormatEntry(c.control), info.FormatEntry(c.control));
        EXPECT_EQ(Doc().GetProtocolOptions().FormatEntry(c.control), opts.FormatEntry(c.control));
        EXPECT_EQ(Doc().GetSettings().FormatEntry(c.control), settings.FormatEntry(c.control));
        // The close box keeps the sheet open on it.
        EXPECT_FALSE(sheet->close());
        // Replaces the refused text with the stored value, so the next case can leave this page.
        Show(c.page);  // reloaded from the document
    }
}

// Stored codes outside a list: the analog formats show their first entry,
// the pulse formats no entry, which stores Unsigned.
TEST_F(PointConfigPagesTest, StoredCodesOutsideTheListsAreShownAsTheirRulesSay) {
    // Written straight to the dictionaries, past the pages; Control then reloads the page that
    // shows them.
    Doc().GetProtocolOptions().SetInt("ai_type", 12);
    Doc().GetSettings().SetInt("ai_choices", -3);
    EXPECT_EQ(Control<QComboBox>(Id::AnalogInfo, "ai_type")->currentIndex(), 0);
    EXPECT_EQ(Control<QComboBox>(Id::AnalogInfo, "ai_choices")->currentText(), "Volts");
    // With the key gone from the options the page falls back to the defaults, where code 1 matches
    // no entry and leaves the index at -1.
    Doc().GetProtocolOptions().Remove("pi_type");
    Doc().GetProtocolDefaults().SetInt("pi_type", 1);
    EXPECT_EQ(Control<QComboBox>(Id::PulseInfo, "pi_type")->currentIndex(), -1);
    Clear();
    // Editing one control stores the page's others as well: the pulse format still has no entry
    // chosen, so 7, the code for Unsigned, replaces the 1.
    Type(Id::PulseInfo, "pa_wrap", "100");
    EXPECT_EQ(Doc().GetProtocolOptions().GetInt("pi_type"), 7);
    EXPECT_EQ(Doc().GetProtocolDefaults().GetInt("pi_type"), 7);
    EXPECT_EQ(log.hints, kOptionsHints);
}

}  // namespace
