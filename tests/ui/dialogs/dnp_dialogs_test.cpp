/*
 * Drives the DNP 3.0 exchange dialogs through their own controls and checks what reaches the
 * exchange, the document, the saved file and the encoded frame. A test hands Edit() a list of
 * steps; the dialog hook set in SetUp runs the front step for each dialog that opens, so a step
 * that opens a nested dialog has the next step run before it returns. Refused input shows up in
 * the shared warnings list and document notifications in the hint log. The later tests build the
 * qualifier and point list dialogs directly, without an exchange. SetUp has to put the protocol
 * into the profile before the new document is made, and TearDown has to remove the hooks because
 * they refer to the fixture.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <QApplication>
#include <QFontMetrics>
#include <QTemporaryDir>

#include "app/ui/dialogs/exchange_dialogs.h"
#include "app/ui/dialogs/families/dnp_dialogs.h"
#include "app/ui/frame/child_frame.h"
#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/qt_text.h"
#include "core/value_text.h"
#include "engine/registry/protocol_ids.h"
#include "tests/support/dnp3_line.h"
#include "tests/support/tshark.h"

namespace {

// Keeps the hint codes in arrival order. Tests compare the whole list, so a second or unexpected
// notification fails as clearly as a missing one.
class HintLog : public IDocObserver {
public:
    void OnUpdate(IDocObserver*, int hint, const HintPayload&) override { hints.push_back(hint); }
    std::vector<int> hints;
};

// Reads in binary mode so that line ends arrive as stored. A file that cannot be opened gives an
// empty string, which the callers then notice as a failed search.
std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program's document on DNP 3.0 with its installed exchanges; each
// dialog the editors open is answered by the next step of `steps`, and the
// warnings are collected.
class DnpDialogTest : public testing::Test {
protected:
    using Step = std::function<int(QDialog&)>;

    // The order matters: the hooks and the protocol setting must be in place before the document
    // is created, and the observer and the cleared flag come last so that a test starts with an
    // empty log and an unmodified document.
    void SetUp() override {
        InstallExchangeEditor();
        InstallDnpExchangeEditor();
        // Prompts are answered with their default button, so no test stops at a message box.
        frame.SetPromptHandler([](const DocPrompt& p) { return DefaultAnswer(p.buttons); });
        SetExchangeDialogHooks({[this](QDialog& d) {
                                    // A dialog beyond the scripted ones is cancelled, so it cannot
                                    // block the run or change the exchange.
                                    if (steps.empty()) return int(QDialog::Rejected);
                                    // The step is copied out and erased before it runs, because it
                                    // may open another dialog or insert a step itself; both would
                                    // go wrong if it were still at the front.
                                    Step step = steps.front();
                                    steps.erase(steps.begin());
                                    return step(d);
                                },
                                [this](QWidget*, const CString& text) { warnings.push_back(text.str()); }});
        link.SetDocument(&doc);
        // No test selects the protocol later, and Exchange() casts to the DNP class, so the new
        // document has to start on DNP 3.0 from this setting.
        link.WriteProfileInt(CParloVornDoc::kProfileSettings, CParloVornDoc::kProfileLastProtocol, protocol_id::kDnp3);
        ASSERT_TRUE(doc.OnNewDocument());
        doc.AddObserver(&log);
        doc.SetModifiedFlag(false);
    }
    // The hooks capture the fixture and would point at a dead object in the next test. The
    // observer is detached by hand because log is declared after doc and is therefore destroyed
    // before it.
    void TearDown() override {
        SetExchangeDialogHooks({});
        SetExchangeEditHook(nullptr);
        doc.RemoveObserver(&log);
        doc.OnCloseDocument();
    }

    CParloVornDoc& Doc() { return *doc.GetParloVornDoc(); }
    // Returns the first exchange of that name. A missing name is recorded as a failure and thrown,
    // since a reference cannot be null; an exchange of another class throws from the cast. After a
    // test renames an exchange it must ask for the new name.
    CKTExchangeDNP& Exchange(const char* name) {
        for (CKTExchange* e : Doc().GetExchanges())
            if (e->GetName() == name) return dynamic_cast<CKTExchangeDNP&>(*e);
        ADD_FAILURE() << "no exchange " << name;
        throw std::runtime_error("no exchange");
    }
    // Runs the exchange's own Edit with one answer per expected dialog, in opening order, and
    // returns whether the exchange was changed. Steps left over mean that a dialog did not open,
    // which is reported as a failure of its own.
    BOOL Edit(const char* name, std::vector<Step> answers) {
        steps = std::move(answers);
        const BOOL changed = Exchange(name).Edit(&Doc());
        EXPECT_TRUE(steps.empty()) << steps.size() << " dialogs were not opened";
        return changed;
    }
    // Flattens the saved record into "key=value;" text, so a single comparison covers every field
    // that Save writes, including fields a test does not name.
    std::string Saved(const CKTExchangeDNP& e) {
        CKTDict record;
        e.Save(record);
        std::string text;
        for (const auto& entry : record) text += entry.first.str() + "=" + record.FormatEntry(entry.first).str() + ";";
        return text;
    }

    // Declaration order is construction order: the link needs the frame, and the document needs
    // the link and the dialogs. Destruction runs the other way round, so keep this order when
    // adding members.
    CMainFrame frame;
    CDocHostLink link{frame};
    DocDialogs dialogs;
    CParloVornDocAdapter doc{link, &dialogs};
    HintLog log;
    // The front entry answers the next dialog. A step may insert another at the front for a dialog
    // that opens only in some cases.
    std::vector<Step> steps;
    // Collected over the whole test and not emptied by Edit(), so tests with several refusals
    // clear it themselves or look at its last entry.
    std::vector<std::string> warnings;
};

// These three helpers cast by reference, so a dialog of another kind throws std::bad_cast instead
// of giving a null pointer. Dialogs that open in the wrong order are caught this way.
CKTEditExchParamDNP& Main(QDialog& d) { return dynamic_cast<CKTEditExchParamDNP&>(d); }
CKTEditDNPObject& Object(QDialog& d) { return dynamic_cast<CKTEditDNPObject&>(d); }
CKTEditDNPQualifier& Qualifier(QDialog& d) { return dynamic_cast<CKTEditDNPQualifier&>(d); }
// Returns what a modal run would return. When accept() refuses a field, the result stays 0
// (Rejected), so Edit() sees a cancelled dialog.
int Accept(QDialog& d) {
    d.accept();
    return d.result();
}
// Columns 0 to 4 hold group, variation, qualifier, first range and second range. The row must
// exist: item() gives null for a missing cell and the call would then crash.
QString Cell(CKTEditExchParamDNP& d, int row, int column) { return d.Grid()->item(row, column)->text(); }

// Follows one edit all the way: cancelled, accepted, saved, reopened, and accepted again without a
// change.
TEST_F(DnpDialogTest, ClassPollEditedThroughTheControlsReachesTheExchangeAndTheDocumentFile) {
    // Cancel: nothing changes, no hint, not modified.
    const std::string before = Saved(Exchange("Read Class 1"));
    // The control is changed and the step still returns Rejected, which shows that the controls do
    // not write into the exchange until OK.
    EXPECT_FALSE(Edit("Read Class 1", {[](QDialog& d) {
                          Main(d).NameEdit()->setText("changed");
                          return int(QDialog::Rejected);
                      }}));
    EXPECT_EQ(Saved(Exchange("Read Class 1")), before);
    EXPECT_TRUE(log.hints.empty());
    EXPECT_FALSE(doc.IsModified());

    // What the dialog opens with.
    std::string shown;
    EXPECT_TRUE(Edit("Read Class 1", {[&](QDialog& d) {
                         CKTEditExchParamDNP& dlg = Main(d);
                         // The opening state is gathered into one string and compared after the
                         // dialog has closed, so one failure message shows all eight texts
                         // together.
                         shown =
                             (dlg.LinkFunction()->currentText() + "|" + dlg.ApplicationFunction()->currentText() + "|" +
                              dlg.SourceEdit()->text() + "|" + dlg.FcvCheck()->text() + "|" + Cell(dlg, 0, 0) + "|" +
                              Cell(dlg, 0, 2) + "|" + Cell(dlg, 0, 3) + "|" + Cell(dlg, 0, 4))
                                 .toStdString();
                         dlg.NameEdit()->setText("Class 1 Poll");
                         // The field is in seconds and the exchange stores milliseconds: 0.5
                         // becomes a period of 500.
                         dlg.FrequencyEdit()->setText("0.5");
                         dlg.SourceEdit()->setText("3");
                         dlg.DestinationEdit()->setText("10");
                         dlg.ConfirmCheck()->setChecked(true);
                         dlg.LinkFunction()->setEditText("User Data (Confirm)");
                         // setEditText() does not emit editingFinished as a user leaving the field
                         // would, so the handler is called here. The application function below
                         // gets no such call, which shows that OK reads its text by itself.
                         EXPECT_TRUE(dlg.OnLinkFunctionTyped());
                         dlg.ApplicationFunction()->setEditText("Activate Config");
                         // Goes through the grid's own check for typed text, the same one that
                         // refuses bad cells in the later tests.
                         EXPECT_TRUE(dlg.SetCellText(0, CKTEditExchParamDNP::kVariationColumn, "2"));
                         return Accept(d);
                     }}));
    // "*" is an unset address, a trailing x marks hexadecimal, and "-" marks a range that
    // qualifier 06x (all points) does not use.
    EXPECT_EQ(shown, "User Data (No Confirm)|Read|*|FCV|60:Class Data|06x|-|-");
    CKTExchangeDNP& e = Exchange("Class 1 Poll");
    EXPECT_EQ(e.GetPeriod(), 500);
    // Value 0 is the destination and value 1 the source, the reverse of the order in which the
    // dialog was filled above.
    EXPECT_EQ(e.GetValueAt(1), 3);
    EXPECT_EQ(e.GetValueAt(0), 10);
    EXPECT_EQ(e.GetDLFunction(), 0xC0 | 0x10 | 3);  // DIR kept, PRM, FCV, user data with confirm
    // 0xE0 is 0x80 for the first fragment, 0x40 for the final one and 0x20 for the requested
    // confirmation, the bit that the Confirm box sets.
    EXPECT_EQ(e.GetAPControl(), 0xE0);
    // Typed as the caption "Activate Config" and stored as its function code.
    EXPECT_EQ(e.GetAPFunction(), 31);
    EXPECT_EQ(e.Variations(), LongVector{2});
    // Many fields changed, yet the document sends one hint for the whole edit.
    EXPECT_EQ(log.hints, std::vector<int>{HINT_EXCHANGE_CHANGED});
    EXPECT_TRUE(doc.IsModified());

    QTemporaryDir folder;
    const QString path = folder.filePath("edited.mon");
    ASSERT_TRUE(Doc().OnSaveDocument(FromQString(path)));
    const std::string file = ReadFile(path);
    // The record is cut out of the file from the last "exch_struct" before the name to the first
    // "END" after it, so the searches below cannot match lines of another exchange. The quotes
    // keep the name from matching inside a longer one.
    const size_t at = file.find("\"Class 1 Poll\"");
    ASSERT_NE(at, std::string::npos);
    const size_t start = file.rfind("exch_struct", at);
    ASSERT_NE(start, std::string::npos);
    const std::string record = file.substr(start, file.find("END", at) - start);
    EXPECT_NE(record.find("APFunction = 31"), std::string::npos) << record;
    EXPECT_NE(record.find("APVariation = [1]  2"), std::string::npos) << record;
    EXPECT_NE(record.find("values = [3]  10 3"), std::string::npos) << record;

    // The file opened again holds the edited exchange.
    CParloVornDocAdapter reopened{link, &dialogs};
    ASSERT_TRUE(reopened.GetParloVornDoc()->OnOpenDocument(FromQString(path)));
    const CKTExchangeDNP* back = nullptr;
    for (CKTExchange* x : reopened.GetParloVornDoc()->GetExchanges())
        if (x->GetName() == "Class 1 Poll") back = dynamic_cast<CKTExchangeDNP*>(x);
    // Has to be an ASSERT, because the lines below dereference the pointer.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetDLFunction(), e.GetDLFunction());
    EXPECT_EQ(back->GetAPFunction(), 31);
    EXPECT_EQ(back->GetAPControl(), 0xE0);
    EXPECT_EQ(back->Variations(), LongVector{2});
    EXPECT_EQ(back->GetValueAt(1), 3);
    reopened.OnCloseDocument();
    // The second document was built on the same link, so the link is pointed back at the fixture's
    // document before the next edit.
    link.SetDocument(&doc);

    // Unchanged OK: nothing to write.
    log.hints.clear();
    // OK alone does not count as a change. With equal fields Edit() returns FALSE and sends no
    // hint; the log was cleared first because it still held the hint of the first edit.
    EXPECT_FALSE(Edit("Class 1 Poll", {Accept}));
    EXPECT_TRUE(log.hints.empty());
}

// Each row puts one bad text into an otherwise valid dialog, so the message can only come from
// that field.
TEST_F(DnpDialogTest, BadHeaderValuesAreRefusedWithTheirMessageAndTheDialogStaysOpen) {
    // The field is the Qt object name of the control, which makes these names part of what the
    // test fixes.
    struct Case {
        const char* field;
        const char* text;
        const char* message;
    };
    // 65536, 16 and 256 are the first values past their limits. An empty address is refused,
    // because unset is written as "*". The frequency -0.5 would slip through a check made on its
    // whole part, which is 0.
    const Case cases[] = {
        {"source", "70000", "Address must be between 0 and 65535"},
        {"destination", "65536", "Address must be between 0 and 65535"},
        {"source", "-1", "Address must be a positive number"},
        {"destination", "", "Invalid data value entered"},
        {"frequency", "-0.5", "Frequency must be a positive number"},
        {"frequency", "abc", "Invalid data value entered"},
        {"name", "  ", "Must enter an Exchange Name"},
        {"linkFunction", "16", "Invalid data value entered"},
        {"applicationFunction", "256", "Invalid data value entered"},
    };
    for (const Case& c : cases) {
        warnings.clear();
        EXPECT_FALSE(Edit("Read Class 0", {[&](QDialog& d) {
                              CKTEditExchParamDNP& dlg = Main(d);
                              // The control is either a line edit or a combo box, so one of the
                              // two lookups gives null and is skipped. If a name matched neither,
                              // nothing would change, no warning would come and the comparison
                              // below would fail.
                              if (auto* edit = dlg.findChild<QLineEdit*>(c.field)) edit->setText(c.text);
                              if (auto* combo = dlg.findChild<QComboBox*>(c.field)) combo->setEditText(c.text);
                              return Accept(d);
                          }}))
            << c.field;
        // One message and no more: checking stops at the refused field.
        EXPECT_EQ(warnings, std::vector<std::string>{c.message}) << c.field << " " << c.text;
    }
    EXPECT_FALSE(doc.IsModified());

    // The limits themselves are accepted, "*" leaves an address unset.
    EXPECT_TRUE(Edit("Read Class 0", {[](QDialog& d) {
                         // 65535 is the largest address and 0 the smallest frequency. Both pass
                         // here, next to the refused 65536 and -0.5 above.
                         Main(d).SourceEdit()->setText("65535");
                         Main(d).DestinationEdit()->setText("*");
                         Main(d).FrequencyEdit()->setText("0");
                         return Accept(d);
                     }}));
    EXPECT_EQ(Exchange("Read Class 0").GetValueAt(1), 65535);
    // "*" is stored as NOT_SET, so it stays distinct from address 0.
    EXPECT_EQ(Exchange("Read Class 0").GetValueAt(0), NOT_SET);
    EXPECT_EQ(Exchange("Read Class 0").GetPeriod(), 0);
}

// Switches one exchange from a primary function with data to a secondary function without data,
// and checks that everything belonging to the application layer goes with it.
TEST_F(DnpDialogTest, LinkFunctionsAndPrmFollowTheirCaptions) {
    EXPECT_TRUE(Edit("Read Class 2", {[](QDialog& d) {
                         CKTEditExchParamDNP& dlg = Main(d);
                         // User data with confirm keeps the application layer and sets FCV.
                         dlg.OnLinkFunctionChosen(3);
                         EXPECT_TRUE(dlg.FcvCheck()->isChecked());
                         EXPECT_EQ(dlg.Grid()->rowCount(), 1);
                         // PRM cleared: the secondary functions, FCV reads DFC, no application layer.
                         dlg.PrmCheck()->setChecked(false);
                         // The handler is called directly after setChecked(), so the test does not
                         // depend on which signal the box is connected to.
                         dlg.OnPrmToggled();
                         QStringList items;
                         for (int i = 0; i < dlg.LinkFunction()->count(); ++i) items << dlg.LinkFunction()->itemText(i);
                         // Secondary functions have their own short list, so clearing PRM replaces
                         // the items and does not merely filter what was shown.
                         EXPECT_EQ(items.join(","), "Ack,Nack,Status of Link");
                         EXPECT_EQ(dlg.FcvCheck()->text(), "DFC");
                         EXPECT_EQ(dlg.Grid()->rowCount(), 0);
                         EXPECT_EQ(dlg.ApplicationFunction()->currentText(), "");
                         // 15 is the highest function code and has no caption in this list. It is
                         // accepted as a bare number and shown as typed.
                         dlg.LinkFunction()->setEditText("15");
                         EXPECT_TRUE(dlg.OnLinkFunctionTyped());
                         EXPECT_EQ(dlg.LinkFunction()->currentText(), "15");
                         return Accept(d);
                     }}));
    const CKTExchangeDNP& e = Exchange("Read Class 2");
    // 0x8F: the PRM bit 0x40 is gone, and so is 0x10, although that box was checked as FCV earlier
    // in this step.
    EXPECT_EQ(e.GetDLFunction(), 0x80 | 15);  // DIR kept
    EXPECT_FALSE(e.HasApplicationLayer());
    EXPECT_EQ(e.GetRowCount(), 0);
    // The confirmation bit of the application control is cleared too, since there is no fragment
    // left to confirm.
    EXPECT_EQ(e.GetAPControl() & 0x20, 0);
}

// Edits a control relay output block in the nested object dialog, then encodes the exchange and
// lets tshark decode the result, so the expected numbers do not rest on the program's own decoder.
TEST_F(DnpDialogTest, CrobSelectEditedThroughTheControlBlockEditor) {
    // The first step opens the object editor itself, so the second step runs inside it. If the
    // object editor is cancelled or absent, the step returns 0 and the outer dialog is dropped as
    // well.
    EXPECT_TRUE(Edit("Select", {[](QDialog& d) { return Main(d).OnObjectProperties() ? Accept(d) : 0; },
                                [](QDialog& d) {
                                    CKTEditDNPObject& o = Object(d);
                                    EXPECT_EQ(o.Kind(), DnpObjectEditor::Control);
                                    EXPECT_EQ(o.TypeList()->currentIndex(), 1);
                                    EXPECT_EQ(o.ValueList()->itemText(0), "Latch On");
                                    EXPECT_EQ(o.ValueList()->itemText(1), "Latch Off");
                                    // Choosing another relay type refills the value list: entry 1
                                    // turns from "Latch Off" into "Close". The value therefore has
                                    // to be chosen after the type.
                                    o.TypeList()->setCurrentIndex(0);
                                    EXPECT_EQ(o.ValueList()->itemText(1), "Close");
                                    o.ValueList()->setCurrentIndex(1);
                                    o.CountEdit()->setText("2");
                                    o.OnTimeEdit()->setText("250");
                                    // Larger than 2147483647, so the time must pass through the
                                    // dialog, the exchange and the frame as an unsigned 32-bit
                                    // number.
                                    o.OffTimeEdit()->setText("4000000000");
                                    o.StatusEdit()->setText("4");
                                    return Accept(d);
                                }}));
    const CKTExchangeDNP& e = Exchange("Select");
    EXPECT_EQ(e.Control().type, dnp3::kBreakerRelay);
    EXPECT_EQ(e.Control().count, 2);
    EXPECT_EQ(e.Control().onTime, 250u);
    EXPECT_EQ(e.Control().offTime, 4000000000u);
    EXPECT_EQ(e.Control().status, 4);
    ASSERT_EQ(e.Values().size(), 1u);
    // The stored value is the position chosen in the list, 1 for Close, while the relay type is
    // kept separately in the control block.
    EXPECT_EQ(e.Values()[0][0].GetInt64(), 1);
    EXPECT_TRUE(doc.IsModified());

    // The frame the program then sends, as tshark reads it: Select (3), a
    // Close (trip-close code 1), count 2, on 250 ms, off 4000000000 ms.
    auto* dnp = dynamic_cast<CProtocolAsynchDNP*>(Doc().GetProtocol());
    ASSERT_NE(dnp, nullptr);
    // Encoding changes the exchange's transmission state, so constness is cast away. The object
    // itself belongs to the document and was not declared const.
    auto& sent = const_cast<CKTExchangeDNP&>(e);
    // Both counters start at zero so that the fragment begins with the first object.
    sent.SetNextObject(0);
    sent.SetObjectsSent(0);
    dnp->BuildApplicationFragment(FALSE, sent);
    const LONG size = static_cast<LONG>(sent.Octets().size());
    ASSERT_GT(size, 0);
    // A link frame carries at most 250 octets of user data, one of which is the transport octet.
    // Up to 249 octets therefore fit a single segment, as the calls below assume.
    ASSERT_LE(size, 249);
    sent.SetSegment(0, size);
    // The two top bits mark this segment as both first and final, with sequence number 0.
    sent.SetTPControl(0xC0);
    // The length octet counts five header octets (control, destination, source), the transport
    // octet and the fragment, but no check octets. A fragment of 20 octets gives 26.
    sent.SetDLLength(5 + 1 + size);
    // This local name hides the fixture's main window for the rest of the test.
    const std::vector<BYTE> frame = dnp->EncodeFrameOctets(sent, 0);
    ASSERT_FALSE(frame.empty());
    const std::string pcap =
        (std::filesystem::temp_directory_path() / ("kx_dnp41_" + std::to_string(getpid()) + ".pcap")).string();
    {
        // The inner block ends the capture's lifetime before tshark opens the file, so nothing is
        // still waiting to be written.
        kxtest::DnpCapture capture(pcap);
        capture.Segment(true, frame);
    }
    const auto lines = kxtest::TsharkFields(pcap, {"dnp3.al.func", "dnp3.ctl.trip", "dnp3.al.count", "dnp3.al.on_time",
                                                   "dnp3.al.off_time"});
    // Removed before the assertions, because a failing ASSERT leaves the test and would leave the
    // file behind.
    std::filesystem::remove(pcap);
    ASSERT_TRUE(lines) << "tshark is missing or failed";
    ASSERT_EQ(lines->size(), 1u);
    // One packet gives one line with the fields in the requested order, separated by tabs.
    EXPECT_EQ(*lines, std::vector<std::string>{"3\t1\t2\t250\t4000000000"});  // Select, Close

    // "Other" takes a code of 0-255: 256 is refused, FFx accepted.
    EXPECT_TRUE(Edit("Operate", {[](QDialog& d) { return Main(d).OnObjectProperties() ? Accept(d) : 0; },
                                 [this](QDialog& d) {
                                     CKTEditDNPObject& o = Object(d);
                                     o.TypeList()->setCurrentIndex(dnp3::kOtherRelay);
                                     o.ValueList()->setEditText("256");
                                     // The first accept() is refused and leaves the dialog open
                                     // with result 0. The same dialog is then corrected and
                                     // accepted, as a user would do.
                                     o.accept();
                                     EXPECT_EQ(d.result(), 0);
                                     EXPECT_EQ(warnings, std::vector<std::string>{"Invalid data value entered"});
                                     // FFx is hexadecimal for 255, the upper end of the range that
                                     // 256 has just exceeded.
                                     o.ValueList()->setEditText("FFx");
                                     return Accept(d);
                                 }}));
    EXPECT_EQ(Exchange("Operate").Control().type, dnp3::kOtherRelay);
    EXPECT_EQ(Exchange("Operate").Control().control, 0xFF);
}

TEST_F(DnpDialogTest, AnalogOutputTimeWriteAndInputRowsOpenTheirEditors) {
    // Analog output (group 41): value and status.
    EXPECT_TRUE(Edit("Select Analog Output", {[](QDialog& d) { return Main(d).OnObjectProperties() ? Accept(d) : 0; },
                                              [](QDialog& d) {
                                                  EXPECT_EQ(Object(d).Kind(), DnpObjectEditor::AnalogOutput);
                                                  // A missing flag box is reported as null, so this
                                                  // also proves that the analog output editor offers
                                                  // no flags.
                                                  EXPECT_EQ(Object(d).FlagBox(0), nullptr);
                                                  Object(d).ValueEdit()->setText("123.5");
                                                  Object(d).StatusEdit()->setText("7");
                                                  return Accept(d);
                                              }}));
    const CKTExchangeDNP& ao = Exchange("Select Analog Output");
    // The fraction survives in the value itself, while the status goes into the exchange's control
    // block.
    EXPECT_DOUBLE_EQ(ao.Values()[0][0].GetDouble(), 123.5);
    EXPECT_EQ(ao.Control().status, 7);

    // Time write (group 50): the default editor with seven flags; bad
    // increment refused, Reference Check alone gives 0x40.
    EXPECT_TRUE(Edit("Write Time and Date", {[](QDialog& d) { return Main(d).OnObjectProperties() ? Accept(d) : 0; },
                                             [this](QDialog& d) {
                                                 CKTEditDNPObject& o = Object(d);
                                                 EXPECT_EQ(o.Kind(), DnpObjectEditor::Default);
                                                 // Without this guard a missing box would crash the
                                                 // run. Returning 0 cancels the edit and lets the
                                                 // expectation outside fail instead.
                                                 if (!o.FlagBox(6)) return 0;
                                                 EXPECT_EQ(o.FlagBox(6)->text(), "Reference Check");
                                                 o.ValueEdit()->setText("1000");
                                                 // The value is already good and only the increment
                                                 // is bad, and the editor still refuses as a whole.
                                                 o.IncrementEdit()->setText("x");
                                                 o.accept();
                                                 EXPECT_EQ(d.result(), 0);
                                                 EXPECT_EQ(warnings.size(), 1u);
                                                 o.IncrementEdit()->setText("5");
                                                 o.FlagBox(6)->setChecked(true);
                                                 return Accept(d);
                                             }}));
    const CKTExchangeDNP& time = Exchange("Write Time and Date");
    EXPECT_EQ(time.Values()[0][0].GetInt64(), 1000);
    // Flag box 6 stands for bit 6 of the second attribute: 1 shifted left by 6 is 0x40.
    EXPECT_EQ(time.Values()[0][0].GetAttribute2(), 0x40);
    EXPECT_EQ(time.Increments()[0][0].GetInt64(), 5);

    // A binary input row: the mask may not be negative; bits beyond the six
    // shown are dropped.
    EXPECT_TRUE(Edit("Read Class 3", {[](QDialog& d) {
                                          CKTEditExchParamDNP& dlg = Main(d);
                                          // A bare number is enough. The cell fills in the
                                          // caption, and the new group also decides which editor
                                          // opens for the row.
                                          EXPECT_TRUE(dlg.SetCellText(0, 0, "1"));
                                          EXPECT_EQ(Cell(dlg, 0, 0), "1:Binary Input");
                                          return dlg.OnObjectProperties() ? Accept(d) : 0;
                                      },
                                      [this](QDialog& d) {
                                          CKTEditDNPObject& o = Object(d);
                                          EXPECT_EQ(o.Kind(), DnpObjectEditor::Input);
                                          // In the input editor this field holds the mask, which
                                          // is stored as the row's increment.
                                          o.IncrementEdit()->setText("-1");
                                          o.accept();
                                          EXPECT_EQ(d.result(), 0);
                                          EXPECT_EQ(warnings.back(), "Invalid data value entered");
                                          o.IncrementEdit()->setText("0Fx");
                                          o.FlagBox(0)->setChecked(true);
                                          o.FlagBox(5)->setChecked(true);
                                          return Accept(d);
                                      }}));
    EXPECT_EQ(Exchange("Read Class 3").Increments()[0][0].GetInt64(), 0x0F);
    // Boxes 0 and 5 give 0x01 + 0x20 = 0x21.
    EXPECT_EQ(Exchange("Read Class 3").Values()[0][0].GetAttribute2(), 0x21);
}

// Checks the captions in the grid and the choice lists behind them. The number before the colon is
// what gets stored.
TEST_F(DnpDialogTest, GridCellsNameGroupsAndVariations) {
    EXPECT_TRUE(Edit("Select", {[](QDialog& d) {
                         CKTEditExchParamDNP& dlg = Main(d);
                         EXPECT_EQ(Cell(dlg, 0, 0), "12:Control Block");
                         EXPECT_EQ(Cell(dlg, 0, 1), "1:Control Relay Output Block");
                         // A group-0 row offers the attributes as variations 211 to 255.
                         EXPECT_TRUE(dlg.SetCellText(0, 0, "0:Device Attribute"));
                         // A complete caption is accepted as well as a bare number, and 240 is
                         // taken from it.
                         EXPECT_TRUE(dlg.SetCellText(0, 1, "240:Max transmit fragment size"));
                         EXPECT_EQ(Cell(dlg, 0, 1), "240:Max transmit fragment size");
                         return Accept(d);
                     }}));
    EXPECT_EQ(Exchange("Select").Objects(), LongVector{0});
    EXPECT_EQ(Exchange("Select").Variations(), LongVector{240});
    const QStringList attributes = DnpVariationChoices(0);
    // 211 to 255 inclusive makes 45 entries. An ASSERT guards the front() call below against an
    // empty list.
    ASSERT_EQ(attributes.size(), 45);
    EXPECT_EQ(attributes.front(), "211:Identifier of support for user-specific attributes");
    // Where a list begins depends on the group: 60 starts at variation 1, 100 starts with 0 for
    // any variation, and 120 offers none.
    EXPECT_EQ(DnpVariationChoices(60).front(), "1:Class 0 Data");
    EXPECT_EQ(DnpVariationChoices(100).front(), "0:Any Variation");
    EXPECT_TRUE(DnpVariationChoices(120).isEmpty());
    EXPECT_TRUE(DnpGroupChoices().contains("30:Analog Input"));
}

TEST_F(DnpDialogTest, EditorChosenByGroup) {
    struct Case {
        LONG group, variation;
        DnpObjectEditor editor;
    };
    // The group alone does not decide: 12/1 opens the control block editor, while 12/3 opens the
    // one with just a value. Groups 0 and 120 have no editor.
    for (const Case& c : {Case{0, 240, DnpObjectEditor::None}, Case{120, 1, DnpObjectEditor::None},
                          Case{2, 1, DnpObjectEditor::Input}, Case{12, 1, DnpObjectEditor::Control},
                          Case{12, 3, DnpObjectEditor::ValueOnly}, Case{13, 1, DnpObjectEditor::Control},
                          Case{110, 1, DnpObjectEditor::ValueOnly}, Case{42, 1, DnpObjectEditor::AnalogStatic},
                          Case{43, 1, DnpObjectEditor::AnalogOutput}, Case{30, 1, DnpObjectEditor::Default}})
        EXPECT_EQ(ObjectEditorFor(c.group, c.variation), c.editor) << c.group << "/" << c.variation;
}

// Every qualifier the qualifier editor offers, set through its controls,
// written into the exchange and read back from the exchange's record.
TEST_F(DnpDialogTest, EveryQualifierTheEditorOffersRoundTripsThroughTheRecord) {
    // The first four members are what the user enters; the rest are the qualifier, first range and
    // point list expected in the record.
    struct Case {
        int choice;
        const char* range1;
        const char* range2;
        LongVector list;
        LONG qualifier, r1;
        LongVector points;
    };
    // The numbers sit on both sides of the octet limits. A stop of 9 gives 0x00, 300 gives 0x01
    // and 65536 gives 0x02. For lists the largest index decides, so 1000 leads to 0x28. One point
    // is stored as a list with count 1, for example index 5 as 0x17 with range 1 and points {5}.
    const Case cases[] = {
        {dnp_qualifier::kAllPoints, "", "", {}, 0x06, 0, {}},
        {dnp_qualifier::kRangeOfPoints, "5", "9", {}, 0x00, 5, {}},
        {dnp_qualifier::kRangeOfPoints, "10", "300", {}, 0x01, 10, {}},
        {dnp_qualifier::kRangeOfPoints, "10", "65536", {}, 0x02, 10, {}},
        {dnp_qualifier::kCountOfPoints, "255", "", {}, 0x07, 255, {}},
        {dnp_qualifier::kCountOfPoints, "256", "", {}, 0x08, 256, {}},
        {dnp_qualifier::kCountOfPoints, "65536", "", {}, 0x09, 65536, {}},
        {dnp_qualifier::kListOfPoints, "", "", {3, 7, 9}, 0x17, 3, {3, 7, 9}},
        {dnp_qualifier::kListOfPoints, "", "", {3, 7, 1000}, 0x28, 3, {3, 7, 1000}},
        {dnp_qualifier::kListOfPoints, "", "", {70000, 1}, 0x39, 2, {70000, 1}},
        {dnp_qualifier::kOnePoint, "5", "", {}, 0x17, 1, {5}},
        {dnp_qualifier::kOnePoint, "300", "", {}, 0x28, 1, {300}},
        {dnp_qualifier::kOnePoint, "65536", "", {}, 0x39, 1, {65536}},
    };
    for (const Case& c : cases) {
        // The result is not checked here, because a case that equals what is already stored
        // returns FALSE.
        Edit("Read Class 0",
             {[](QDialog& d) { return Main(d).OnQualifierSetup() ? Accept(d) : 0; },
              [&](QDialog& d) {
                  CKTEditDNPQualifier& q = Qualifier(d);
                  // click() emits the button's signals as a user would, so the range fields are
                  // enabled for the choice before they are filled.
                  q.ChoiceButton(c.choice)->click();
                  if (c.choice == dnp_qualifier::kListOfPoints) {
                      // The list dialog opens for this choice alone, so its step is inserted just
                      // before OnEditList() needs it. A fixed third step would be left over in the
                      // other cases.
                      steps.insert(steps.begin(), [&](QDialog& l) {
                          auto& list = dynamic_cast<CKTEditDNPQualifierList&>(l);
                          // The list may open with points already in it. Starting from an empty
                          // one makes the i-th added entry land in row i.
                          list.OnDeleteAll();
                          for (size_t i = 0; i < c.list.size(); ++i) {
                              list.OnAdd();
                              list.Grid()->item(static_cast<int>(i), 0)->setText(QString::number(c.list[i]));
                          }
                          return Accept(l);
                      });
                      q.OnEditList();
                  }
                  // Fields that the choice does not use are disabled and left alone, as a user
                  // could not type into them.
                  if (q.Range1Edit()->isEnabled()) q.Range1Edit()->setText(c.range1);
                  if (q.Range2Edit()->isEnabled()) q.Range2Edit()->setText(c.range2);
                  return Accept(d);
              }});
        // Comparing an exchange loaded from the saved record, and not the live one, proves that
        // the record carries the qualifier, range and points.
        CKTDict record;
        Exchange("Read Class 0").Save(record);
        CKTExchangeDNP loaded;
        loaded.Load(record);
        EXPECT_EQ(loaded.Qualifiers(), LongVector{c.qualifier}) << c.choice << " " << c.range1 << " " << c.range2;
        EXPECT_EQ(loaded.Ranges1(), LongVector{c.r1}) << c.choice;
        ASSERT_EQ(loaded.Indexes().size(), 1u);
        EXPECT_EQ(loaded.Indexes()[0], c.points) << c.choice;

        // Opened again on what was stored, the editor shows the same choice.
        int reopened = -1;
        // The outer step returns 0 either way and the inner one is cancelled, so looking at the
        // choice stores nothing.
        Edit("Read Class 0", {[](QDialog& d) { return Main(d).OnQualifierSetup() ? 0 : 0; },
                              [&](QDialog& d) {
                                  reopened = Qualifier(d).Choice();
                                  return int(QDialog::Rejected);
                              }});
        // A list and one point share the qualifiers 0x17, 0x28 and 0x39, so the editor has to tell
        // them apart by the count.
        EXPECT_EQ(reopened, c.choice) << std::hex << c.qualifier;
    }
    // The text after the check is evaluated only when it fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST_F(DnpDialogTest, QualifierSetupRefusesMissingAndNegativeRanges) {
    // The arguments are qualifier, first range, second range and points. The dialog is used
    // without being run, so accept() returns straight to the test.
    CKTEditDNPQualifier q(0x00, 1, 2, {});
    EXPECT_EQ(q.Choice(), dnp_qualifier::kRangeOfPoints);
    EXPECT_EQ(q.Range1Label()->text(), "Starting Point");
    q.Range2Edit()->setText("");
    q.accept();
    EXPECT_EQ(q.result(), 0);
    q.Range2Edit()->setText("-3");
    q.accept();
    // An empty field and a negative number get different messages, collected in the order of the
    // two attempts.
    EXPECT_EQ(warnings, (std::vector<std::string>{"Must specify all input values", "Must enter a positive integer"}));

    // A list qualifier with a count of 4 and two entries opens on four.
    CKTEditDNPQualifier list(0x28, 4, 0, {8, 9});
    EXPECT_EQ(list.Choice(), dnp_qualifier::kListOfPoints);
    // The count wins over the number of entries given, and the missing ones are filled with 0.
    EXPECT_EQ(list.Points(), (LongVector{8, 9, 0, 0}));
    // A damaged count never makes a list past 65535 entries.
    CKTEditDNPQualifier huge(0x39, 0x7FFFFFFF, 0, {});
    // The count asks for more than two thousand million entries; the dialog stops at 65535.
    EXPECT_EQ(huge.Points().size(), 0xFFFFu);
    // One point shows its index.
    CKTEditDNPQualifier one(0x28, 1, 0, {700});
    // The same qualifier 0x28 opened as a list above, with a count of 4. A count of 1 selects the
    // one-point choice and shows the index, not the count.
    EXPECT_EQ(one.Choice(), dnp_qualifier::kOnePoint);
    EXPECT_EQ(one.Range1Edit()->text(), "700");

    // Opened, the box is wide enough for its whole title in a bold title
    // font beside the window's buttons.
    one.show();
    // Lets the pending show and layout events run, since the width is not final before them.
    QApplication::processEvents();
    QFont bold = one.font();
    bold.setBold(true);
    EXPECT_EQ(one.windowTitle(), "Qualifier Setup");
    // The 120 pixels leave room for the window's buttons next to the title.
    EXPECT_GE(one.width(), QFontMetrics(bold).horizontalAdvance(one.windowTitle()) + 120);
}

// Works on the list dialog alone and shows how the current entry steers both adding and deleting.
TEST_F(DnpDialogTest, ListOfPointsAddsAfterTheCurrentEntryAndRefusesNonNumbers) {
    CKTEditDNPQualifierList list({});
    list.OnAdd();
    EXPECT_EQ(list.Points(), LongVector{0});
    list.Grid()->item(0, 0)->setText("9");
    list.OnAdd();
    // A new entry is the current one plus one: 9 is followed by 10. The first entry of an empty
    // list is 0.
    EXPECT_EQ(list.Points(), (LongVector{9, 10}));
    // Changing the item's text sets off the cell check. The text is refused and the last good
    // number is put back.
    list.Grid()->item(1, 0)->setText("ten");
    EXPECT_EQ(warnings, std::vector<std::string>{"Invalid data value entered"});
    EXPECT_EQ(list.Grid()->item(1, 0)->text(), "10");
    // Delete acts on the current row, so 9 goes and 10 moves up.
    list.Grid()->setCurrentCell(0, 0);
    list.OnDelete();
    EXPECT_EQ(list.Points(), LongVector{10});
}

// Grid edits that change a count or a range give the row the qualifier its
// numbers need, or are refused.
TEST_F(DnpDialogTest, GridRangeEditsRederiveTheQualifierOrAreRefused) {
    // Row 0 keeps the exchange's own class data. The three added rows are used for a start-stop
    // range, a count and an index list.
    EXPECT_TRUE(Edit("Read Class 1", {[this](QDialog& d) {
                         CKTEditExchParamDNP& dlg = Main(d);
                         dlg.OnAddRow();  // group 1, all points
                         dlg.OnAddRow();
                         dlg.OnAddRow();
                         // The calls below dereference cells in rows 1 to 3, so the step gives up
                         // if they were not all added.
                         if (dlg.Grid()->rowCount() != 4) return 0;
                         // All points: no range to edit.
                         EXPECT_FALSE(dlg.SetCellText(1, 3, "5"));
                         EXPECT_EQ(warnings.back(), "This qualifier has no such range field");
                         EXPECT_EQ(Cell(dlg, 1, 3), "-");
                         // Start-stop: 0x00 grows to 0x01 with a stop past 255.
                         EXPECT_TRUE(dlg.SetCellText(1, 2, "00x"));
                         // The qualifier is derived again from the numbers each time: a stop of
                         // 300 needs two octets (01x), and 20 fits one again (00x).
                         EXPECT_TRUE(dlg.SetCellText(1, 4, "300"));
                         EXPECT_EQ(Cell(dlg, 1, 2), "01x");
                         EXPECT_TRUE(dlg.SetCellText(1, 4, "20"));
                         EXPECT_EQ(Cell(dlg, 1, 2), "00x");
                         // Count: 0x07 becomes 0x08 at 256; its Range 2 is not used.
                         EXPECT_TRUE(dlg.SetCellText(2, 2, "07x"));
                         EXPECT_TRUE(dlg.SetCellText(2, 3, "256"));
                         EXPECT_EQ(Cell(dlg, 2, 2), "08x");
                         // A count qualifier uses the first range alone, so its second range is
                         // refused even though the number is valid.
                         EXPECT_FALSE(dlg.SetCellText(2, 4, "1"));
                         // An index list's count is its list's length.
                         EXPECT_TRUE(dlg.SetCellText(3, 2, "17x"));
                         EXPECT_FALSE(dlg.SetCellText(3, 3, "4"));
                         EXPECT_EQ(warnings.back(), "The number of points of a list is set with Qualifier Setup");
                         // Numbers out of an octet, and non-numbers.
                         EXPECT_FALSE(dlg.SetCellText(1, 0, "256"));
                         EXPECT_FALSE(dlg.SetCellText(1, 1, "x1"));
                         // A new group resets the variation.
                         EXPECT_TRUE(dlg.SetCellText(1, 1, "2"));
                         EXPECT_TRUE(dlg.SetCellText(1, 0, "30:Analog Input"));
                         EXPECT_EQ(Cell(dlg, 1, 1), "0:Any Variation");
                         // Delete Row removes the current row.
                         dlg.SelectRow(3);
                         dlg.OnDeleteRow();
                         return Accept(d);
                     }}));
    const CKTExchangeDNP& e = Exchange("Read Class 1");
    // Group, qualifier and ranges are parallel lists with one entry per row. Row 1 reads 30, 0x00,
    // 0 to 20; row 2 reads 1, 0x08, count 256.
    EXPECT_EQ(e.Objects(), (LongVector{60, 30, 1}));
    EXPECT_EQ(e.Qualifiers(), (LongVector{0x06, 0x00, 0x08}));
    EXPECT_EQ(e.Ranges1(), (LongVector{0, 0, 256}));
    EXPECT_EQ(e.Ranges2(), (LongVector{0, 20, 0}));
    // The value list shrinks and grows with the rows as well.
    EXPECT_EQ(e.Values().size(), 3u);
}

}  // namespace
