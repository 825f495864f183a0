// The IEC 870-5 exchange dialogs on the program's own document: a 101, 104
// or 103 exchange from the installed templates edited through its Edit as a
// user would (the dialogs answered by the test), what OK writes into the
// exchange, the document file and the frame then sent (read back by tshark),
// what Cancel and refused values leave, and the information-object editors'
// fields through their dialog.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QApplication>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/dialogs/exchange_dialogs.h"
#include "app/ui/dialogs/families/iec_dialogs.h"
#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/qt_text.h"
#include "engine/registry/protocol_ids.h"
#include "protocols/iec60870/exchange_iec.h"
#include "tests/support/modbus_capture.h"
#include "tests/support/tshark.h"

namespace {

// Stores each hint together with the exchange it names, at the same position in both lists. The
// pointers are not owned and serve for comparing identity.
class HintLog : public IDocObserver {
public:
    void OnUpdate(IDocObserver*, int hint, const HintPayload& payload) override {
        hints.push_back(hint);
        exchanges.push_back(payload.exchange);
    }
    std::vector<int> hints;
    std::vector<const CKTExchange*> exchanges;
};

using Dialog = CKTEditExchParamIEC101;

// Dialogs are answered by two callbacks instead of a queue: onExchange drives the exchange dialog,
// and onEditor whatever that dialog opens.
class IecDialogsTest : public testing::Test {
protected:
    // No protocol is chosen here; the tests call Select() first, because the available exchanges
    // depend on it.
    void SetUp() override {
        InstallExchangeEditor();
        frame.SetPromptHandler([](const DocPrompt&) { return MsgAnswer::Ok; });
        SetExchangeDialogHooks({[this](QDialog& d) {
                                    // The exchange dialog is recognised by its class and counted.
                                    // Other dialogs go to onEditor, and with no callback set the
                                    // dialog is cancelled, so a test cannot hang.
                                    if (auto* e = dynamic_cast<Dialog*>(&d); e && onExchange) {
                                        ++opened;
                                        return onExchange(*e);
                                    }
                                    if (onEditor) return onEditor(d);
                                    return int(QDialog::Rejected);
                                },
                                [this](QWidget*, const CString& text) { warnings.push_back(text.str()); }});
        // The answer is read from the fixture at the time of the question, so a test can switch
        // answerQuestion between two edits.
        SetIecQuestionHook([this](QWidget*, const CString& text) {
            questions.push_back(text.str());
            return answerQuestion;
        });
        link.SetDocument(&doc);
        ASSERT_TRUE(doc.OnNewDocument());
        doc.AddObserver(&log);
    }
    // The hooks capture the fixture and have to go before it does. The observer is removed while
    // both it and the document still exist.
    void TearDown() override {
        SetExchangeDialogHooks({});
        SetIecQuestionHook({});
        doc.RemoveObserver(&log);
        doc.OnCloseDocument();
    }
    CParloVornDoc& Doc() { return *doc.GetParloVornDoc(); }
    // Selecting a protocol may itself mark the document and send hints, so both are reset
    // afterwards and later checks see the edit alone. A failing ASSERT in here leaves only this
    // helper, not the calling test.
    void Select(int protocolId) {
        ASSERT_TRUE(Doc().SelectProtocolById(protocolId));
        Doc().SetModifiedFlag(FALSE);
        log.hints.clear();
        log.exchanges.clear();
    }
    // Returns the document's own exchange, not a copy. After the document is opened again the
    // exchange has to be looked up anew.
    CKTExchangeIEC& Find(const char* name) {
        for (CKTExchange* e : Doc().GetExchanges())
            if (e->GetName() == name) return dynamic_cast<CKTExchangeIEC&>(*e);
        throw std::runtime_error(std::string("no exchange ") + name);
    }
    // Edits the exchange with the dialog driven by the function; true when
    // the exchange was changed.
    bool Edit(CKTExchange& e, std::function<int(Dialog&)> drive) {
        // The callback stays set after the call, until the next Edit() replaces it.
        onExchange = std::move(drive);
        return e.Edit(&Doc()) != FALSE;
    }
    // A refused OK leaves the result at Rejected, so the caller sees the same value as after
    // Cancel.
    static int Ok(Dialog& d) {
        d.accept();
        return d.result();
    }

    // The link refers to the frame and the document to the link, so they must be declared in this
    // order.
    CMainFrame frame;
    CDocHostLink link{frame};
    CParloVornDocAdapter doc{link};
    HintLog log;
    // Drives the exchange dialog and returns its result; Edit() sets it.
    std::function<int(Dialog&)> onExchange;
    // Drives the nested editors. A test sets it before the step that opens one, and may replace it
    // in the middle of a step.
    std::function<int(QDialog&)> onEditor;
    std::vector<std::string> warnings;
    std::vector<std::string> questions;
    // True stands for OK and false for Cancel in the question about the number of objects.
    bool answerQuestion = true;
    int opened = 0;
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Empty fields in the middle are kept, but an empty last one is dropped, since getline() finds
// nothing after the final separator. Check the size before indexing.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) out.push_back(item);
    return out;
}

// The octets the document's protocol sends for the exchange's direction.
std::vector<uint8_t> Encode(CParloVornDoc& doc, CKTExchange& e, int direction) {
    // An exchange holds the octets of both directions; encoding starts at the first index of the
    // one asked for.
    int index = e.DirectionRange(0, direction).first;
    CQorBitArray buffer;
    // A non-zero return means that encoding failed. It becomes an empty vector, which the callers
    // test before reading octets.
    if (doc.GetProtocol()->EncodeExchange(buffer, e, index, doc.GetSpecialComponents(), {}, direction) != 0) return {};
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetByteCount());
}

// ---- 101/104 exchange properties

TEST_F(IecDialogsTest, A104ExchangeEditedAndAcceptedReachesTheExchangeTheFileAndTheFrameTsharkReads) {
    Select(protocol_id::kIec104);
    CKTExchangeIEC& e = Find("Single Point");
    const bool changed = Edit(e, [](Dialog& d) {
        // isHidden() tells that the widget itself was hidden. isVisible() would also be false just
        // because the dialog is not on screen.
        EXPECT_TRUE(d.findChild<QWidget*>("link")->isHidden());
        EXPECT_EQ(d.Grid()->rowCount(), 1);
        d.NameEdit()->setText("Breaker 7");
        d.FrequencyEdit()->setText("2.5");
        d.CauseList()->setEditText("20");
        // Setting the text from code does not emit editingFinished, so the handler is called as if
        // the user had left the field.
        EXPECT_TRUE(d.OnCauseTyped());
        d.CommonAddressEdit()->setText("7");
        d.OriginatorEdit()->setText("3");
        d.TestCheck()->setChecked(true);
        EXPECT_TRUE(d.SetCellText(0, 0, "205"));
        EXPECT_TRUE(d.SetCellText(0, 1, "1"));
        // The columns are address, value and qualifier, and 80x is hexadecimal.
        EXPECT_TRUE(d.SetCellText(0, 2, "80x"));
        d.OnAddRow();  // a copy of row 1 at the next address
        return Ok(d);
    });
    ASSERT_TRUE(changed);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(e.GetName(), "Breaker 7");
    // 2.5 seconds are stored as 2500 milliseconds.
    EXPECT_EQ(e.GetPeriod(), 2500);
    // The Test box supplies 0x80 and the typed cause the lower bits: 0x80 + 20 is 0x94.
    EXPECT_EQ(e.GetAPCOT(), 0x80 | 20);
    EXPECT_EQ(e.GetAPCTO(), 3);
    EXPECT_EQ(e.GetCommonAddress(), 7);
    // The common address is kept in a member and in the value list. Both must follow the edit.
    EXPECT_EQ(e.GetValueAt(iec::kCommonAddressValue), 7);
    // The count field was not touched; it follows the rows. The top bit is clear because each
    // object has its own address.
    EXPECT_EQ(e.GetAPVSQ(), 2);
    EXPECT_EQ(e.ObjectAddresses(), (LongVector{205, 206}));
    ASSERT_EQ(e.ObjectValues().size(), 2u);
    EXPECT_EQ(e.ObjectValues()[1].GetInt64(), 1);
    // The second object copied the qualifier of the first along with its value.
    EXPECT_EQ(e.ObjectValues()[1].GetAttribute2(), 0x80);
    EXPECT_EQ(e.ObjectIncrements().size(), 2u);
    EXPECT_TRUE(Doc().IsModified());
    ASSERT_EQ(log.hints.size(), 1u);
    EXPECT_EQ(log.hints[0], HINT_EXCHANGE_CHANGED);
    // The hint names the same object that was edited, so the exchange was changed in place and not
    // replaced.
    EXPECT_EQ(log.exchanges[0], &e);

    // The document file keeps the change and reads it back.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kx_iec47_" + std::to_string(getpid()) + ".mon")).string();
    ASSERT_TRUE(Doc().OnSaveDocument(CString(path)));
    const std::string text = ReadText(path);
    EXPECT_NE(text.find("Breaker 7"), std::string::npos);
    EXPECT_NE(text.find("APObjAddress"), std::string::npos);
    // Loads the file into the same document. From here on the test uses a freshly found exchange
    // and no longer the reference e.
    ASSERT_TRUE(doc.OnOpenDocument(CString(path)));
    std::filesystem::remove(path);
    CKTExchangeIEC& reread = Find("Breaker 7");
    EXPECT_EQ(reread.ObjectAddresses(), (LongVector{205, 206}));
    EXPECT_EQ(reread.ObjectValues()[0].GetAttribute2(), 0x80);
    EXPECT_EQ(reread.GetAPCOT(), 0x80 | 20);

    // The frame the program sends, as tshark reads it.
    const std::vector<uint8_t> apdu = Encode(Doc(), reread, 1);
    ASSERT_FALSE(apdu.empty());
    const std::string pcap =
        (std::filesystem::temp_directory_path() / ("kx_iec47_" + std::to_string(getpid()) + ".pcap")).string();
    {
        // Port 2404 is the registered port of IEC 60870-5-104, by which tshark recognises the
        // payload.
        kxtest::ModbusCapture capture(pcap, kxtest::ModbusCapture::kMaster, kxtest::ModbusCapture::kSlave, 2404);
        capture.Segment(false, apdu);
    }
    const auto lines = kxtest::TsharkFields(pcap,
                                            {"iec60870_asdu.typeid", "iec60870_asdu.causetx", "iec60870_asdu.addr",
                                             "iec60870_asdu.ioa", "iec60870_asdu.numix", "iec60870_asdu.oa"},
                                            "-Y iec60870_104");
    // Deleted before the assertions, so a failing one does not leave the capture behind.
    std::filesystem::remove(pcap);
    ASSERT_TRUE(lines) << "tshark is missing or failed";
    ASSERT_EQ(lines->size(), 1u);
    const std::vector<std::string> f = Split((*lines)[0], '\t');
    // Needed before indexing, because Split() gives fewer parts when the last field is empty.
    ASSERT_GE(f.size(), 6u) << (*lines)[0];
    EXPECT_EQ(std::stol(f[0]), 1);
    EXPECT_EQ(std::stol(f[1]), 20);
    EXPECT_EQ(std::stol(f[2]), 7);
    // Both object addresses come from one packet, so tshark joins them with a comma and they are
    // compared as text. The single numbers go through stol().
    EXPECT_EQ(f[3], "205,206");
    EXPECT_EQ(std::stol(f[4]), 2);
    EXPECT_EQ(std::stol(f[5]), 3);
}

TEST_F(IecDialogsTest, CancelAndAnOkThatChangesNothingLeaveTheExchangeAndTheDocumentAlone) {
    Select(protocol_id::kIec104);
    CKTExchangeIEC& e = Find("Set-Point Float Execute");
    // A snapshot taken before the edits. Differ() later compares all the edited fields at once,
    // whatever the dialog touched.
    const IecExchangeFields before = IecExchangeFields::From(e);
    EXPECT_FALSE(Edit(e, [](Dialog& d) {
        d.NameEdit()->setText("Other");
        // The cell is changed in the dialog's own copy, which reject() throws away.
        d.SetCellText(0, 1, "12.5");
        d.reject();
        return d.result();
    }));
    EXPECT_FALSE(Edit(e, Ok));
    // Both dialogs really opened. Without this check a FALSE from Edit() could also mean that no
    // dialog was shown.
    EXPECT_EQ(opened, 2);
    EXPECT_FALSE(before.Differ(e));
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_TRUE(log.hints.empty());
}

// The type of the stored value decides which text a value cell takes, and the edit must not change
// that type.
TEST_F(IecDialogsTest, GridValuesKeepTheirTypeAndRefusedCellsKeepTheirText) {
    Select(protocol_id::kIec104);
    CKTExchangeIEC& floatPoint = Find("Set-Point Float Execute");
    ASSERT_TRUE(Edit(floatPoint, [this](Dialog& d) {
        EXPECT_TRUE(d.SetCellText(0, 1, "12.5"));
        EXPECT_FALSE(d.SetCellText(0, 2, "abc"));
        EXPECT_FALSE(d.SetCellText(3, 1, "1"));  // no such row
        // Two warnings in all: one for the qualifier text and one for the row that does not exist.
        // The accepted 12.5 gives none.
        EXPECT_EQ(warnings, (std::vector<std::string>(2, "Invalid data value entered")));
        return Ok(d);
    }));
    EXPECT_EQ(floatPoint.ObjectValues()[0].GetType(), TD_DOUBLE);
    EXPECT_DOUBLE_EQ(floatPoint.ObjectValues()[0].GetDouble(), 12.5);

    // Emptied so that the count below covers the second exchange alone.
    warnings.clear();
    CKTExchangeIEC& scaled = Find("Measured Value Scaled");
    const int type = scaled.ObjectValues()[0].GetType();
    EXPECT_FALSE(Edit(scaled, [this](Dialog& d) {
        EXPECT_FALSE(d.SetCellText(0, 1, "2.5"));  // an integer value takes no fraction
        // A refused text is replaced by the one shown before, so the grid does not keep a value
        // that was not taken.
        EXPECT_EQ(d.Grid()->item(0, 1)->text(), "0");
        EXPECT_TRUE(d.SetCellText(0, 1, "-300"));
        d.reject();
        return d.result();
    }));
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(scaled.ObjectValues()[0].GetType(), type);
}

// One bad entry: a label for the failure trace, the change that makes it, and the warning
// expected.
struct Refusal {
    const char* what;
    std::function<void(Dialog&)> change;
    const char* message;
};

// Uses the 101 dialog, because it has the link fields (address and function) that the 104 dialog
// hides.
TEST_F(IecDialogsTest, RefusedFieldsWarnAndKeepTheDialogOpen) {
    Select(protocol_id::kIec101);
    // The numbers are the first ones past their field's width: 256 for an octet, 128 for the
    // seven-bit count, 64 for the six-bit cause and 16 for the four-bit function. -0.5 checks that
    // the sign is judged before the fraction is lost.
    const std::vector<Refusal> cases = {
        {"empty name", [](Dialog& d) { d.NameEdit()->setText("  "); }, "Must enter an Exchange Name"},
        {"frequency text", [](Dialog& d) { d.FrequencyEdit()->setText("fast"); }, "Invalid data value entered"},
        {"negative frequency", [](Dialog& d) { d.FrequencyEdit()->setText("-2"); },
         "Frequency must be a positive number"},
        {"negative fraction", [](Dialog& d) { d.FrequencyEdit()->setText("-0.5"); },
         "Frequency must be a positive number"},
        {"originator 256", [](Dialog& d) { d.OriginatorEdit()->setText("256"); }, "Invalid data value entered"},
        {"count 128", [](Dialog& d) { d.CountEdit()->setText("128"); }, "Invalid data value entered"},
        {"negative address", [](Dialog& d) { d.AddressEdit()->setText("-3"); }, "Invalid data value entered"},
        {"empty common address", [](Dialog& d) { d.CommonAddressEdit()->setText(""); }, "Invalid data value entered"},
        {"type id 300", [](Dialog& d) { d.TypeIdList()->setEditText("300"); }, "Invalid data value entered"},
        {"cause 64", [](Dialog& d) { d.CauseList()->setEditText("64"); }, "Invalid data value entered"},
        {"function 16", [](Dialog& d) { d.FunctionList()->setEditText("16"); }, "Invalid data value entered"},
    };
    CKTExchangeIEC& e = Find("General Interrogation");
    const IecExchangeFields before = IecExchangeFields::From(e);
    // The cases can share one exchange because a refused OK writes nothing, so each dialog opens
    // on the same fields.
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        warnings.clear();
        EXPECT_FALSE(Edit(e, [&](Dialog& d) {
            // Only the control is changed and no typed handler is called, so the refusal comes
            // from the check that OK makes.
            c.change(d);
            d.accept();
            EXPECT_EQ(d.result(), QDialog::Rejected);
            EXPECT_FALSE(d.isVisible() && d.result() == QDialog::Accepted);
            return d.result();
        }));
        // Exactly one message per attempt, even though the dialog has many fields to check.
        EXPECT_EQ(warnings, std::vector<std::string>{c.message});
    }
    EXPECT_FALSE(before.Differ(e));
    EXPECT_FALSE(Doc().IsModified());
}

TEST_F(IecDialogsTest, TypedTypeIdOutOfRangeKeepsThePreviousOneAndAnyCodeInRangeIsTaken) {
    Select(protocol_id::kIec101);
    CKTExchangeIEC& e = Find("General Interrogation");
    ASSERT_TRUE(Edit(e, [this](Dialog& d) {
        EXPECT_EQ(d.TypeIdList()->count(), 59);
        d.TypeIdList()->setEditText("300");
        EXPECT_FALSE(d.OnTypeIdTyped());
        // The refused 300 leaves the earlier type id 100 in the working fields, so the dialog does
        // not end up without a type.
        EXPECT_EQ(d.Fields().typeId, 100);
        d.TypeIdList()->setEditText("107");  // not in the 101 list, still a type id
        EXPECT_TRUE(d.OnTypeIdTyped());
        EXPECT_FALSE(d.Class1()->isEnabled());
        d.TypeIdList()->setEditText("3");
        EXPECT_TRUE(d.OnTypeIdTyped());
        // The class choice depends on the type id: closed for 107, open for 3. Class 2 can
        // therefore be chosen only after this point.
        EXPECT_TRUE(d.Class1()->isEnabled());
        d.Class2()->setChecked(true);
        return Ok(d);
    }));
    // The warning belongs to 300; 107 and 3 passed without one.
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(e.GetAPType(), 3);
    EXPECT_EQ(e.GetAPClass(), 2);
}

// The caption lists are counted directly, then the 104 list is checked again as the dialog
// presents it.
TEST_F(IecDialogsTest, EachDialogListsItsOwnTypeIds) {
    EXPECT_EQ(Dialog::TypeIdCaptions(Dialog::Kind::Iec101).size(), 59u);
    EXPECT_EQ(Dialog::TypeIdCaptions(Dialog::Kind::Iec104).size(), 53u);
    EXPECT_EQ(Dialog::TypeIdCaptions(Dialog::Kind::Iec103).size(), 23u);
    Select(protocol_id::kIec104);
    Edit(Find("Single Point"), [](Dialog& d) {
        EXPECT_EQ(d.TypeIdList()->count(), 53);
        // Entries are looked up by type id, not by position. 58 carries the long time tag used
        // with 104, and 2 the short one that 104 leaves out.
        EXPECT_GE(d.TypeIdList()->findData(58), 0);
        EXPECT_LT(d.TypeIdList()->findData(2), 0);
        return int(QDialog::Rejected);
    });
}

TEST_F(IecDialogsTest, UnsetAddressesShowAStarAndStayUnset) {
    Select(protocol_id::kIec101);
    CKTExchangeIEC& e = Find("General Interrogation");
    // The addresses are cleared on the exchange itself, so the dialog opens on unset values.
    e.SetValueAt(0, NOT_SET);
    e.SetCommonAddress(NOT_SET);
    ASSERT_TRUE(Edit(e, [](Dialog& d) {
        EXPECT_EQ(d.AddressEdit()->text(), "*");
        EXPECT_EQ(d.CommonAddressEdit()->text(), "*");
        // Renaming makes the edit a real change, so OK writes all fields back and the stars are
        // truly read, not skipped as unchanged.
        d.NameEdit()->setText("GI");
        return Ok(d);
    }));
    EXPECT_EQ(e.GetValueAt(0), NOT_SET);
    EXPECT_EQ(e.GetCommonAddress(), NOT_SET);
    ASSERT_TRUE(Edit(e, [](Dialog& d) {
        d.AddressEdit()->setText("12");
        d.CommonAddressEdit()->setText("9");
        return Ok(d);
    }));
    // The same fields take numbers afterwards, so a star does not lock an address as unset.
    EXPECT_EQ(e.GetValueAt(0), 12);
    EXPECT_EQ(e.GetCommonAddress(), 9);
}

TEST_F(IecDialogsTest, LinkFunctionsWithoutAsduClearTheHeaderAndCountRulesTheObjects) {
    Select(protocol_id::kIec101);
    CKTExchangeIEC& e = Find("General Interrogation");
    // The test needs objects to lose; with an empty list the checks further down would prove
    // nothing.
    ASSERT_FALSE(e.ObjectValues().empty());
    ASSERT_TRUE(Edit(e, [](Dialog& d) {
        d.PrmCheck()->setChecked(true);
        // setChecked() does not emit clicked(), so the handler is called by hand.
        d.OnPrmClicked();
        EXPECT_EQ(d.FcvCheck()->text(), "FCV");
        // The item is found by its function code. Its position differs between the primary and the
        // secondary list.
        const int item = d.FunctionList()->findData(0);
        d.FunctionList()->setCurrentIndex(item);
        // Choosing an item from code does not emit activated(), so the handler that a user's
        // choice would start is called here.
        d.OnFunctionChosen(item);
        // Choosing a link function without data also renames the exchange after its caption.
        EXPECT_EQ(d.NameEdit()->text(), "Reset Link (Confirm)");
        EXPECT_TRUE(d.LinkOnly());
        EXPECT_EQ(d.CountEdit()->text(), "");
        EXPECT_EQ(d.Grid()->rowCount(), 0);
        return Ok(d);
    }));
    // The objects are dropped only after one question, which the fixture answers with OK.
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(e.GetName(), "Reset Link (Confirm)");
    // The mask 0x5F ignores the bits 0x80 and 0x20. What remains is PRM (0x40) with function 0 and
    // no FCV.
    EXPECT_EQ(e.GetDLFunction() & 0x5F, 0x40);
    EXPECT_EQ(e.GetAPType(), 0);
    EXPECT_TRUE(e.ObjectValues().empty());
    EXPECT_TRUE(e.ObjectAddresses().empty());

    // Secondary: "Status of Link" checks DFC.
    ASSERT_TRUE(Edit(e, [](Dialog& d) {
        d.PrmCheck()->setChecked(false);
        d.OnPrmClicked();
        EXPECT_EQ(d.FcvCheck()->text(), "DFC");
        const int item = d.FunctionList()->findData(11);
        d.FunctionList()->setCurrentIndex(item);
        d.OnFunctionChosen(item);
        EXPECT_TRUE(d.FcvCheck()->isChecked());
        EXPECT_FALSE(d.LinkOnly());  // user data: the ASDU fields are needed again
        // These fields were emptied by the link-only function before. OK refuses an empty number,
        // so they have to be filled again.
        d.OriginatorEdit()->setText("0");
        d.CountEdit()->setText("0");
        d.CommonAddressEdit()->setText("1");
        return Ok(d);
    }));
    // 0x1B is 0x10 for the checked DFC box plus function 11, with the PRM bit clear.
    EXPECT_EQ(e.GetDLFunction() & 0x5F, 0x1B);
}

TEST_F(IecDialogsTest, CountAboveTheObjectsAddsCopiesAtTheFollowingAddressesAndBelowCutsThem) {
    Select(protocol_id::kIec104);
    CKTExchangeIEC& e = Find("Single Point");
    ASSERT_TRUE(Edit(e, [](Dialog& d) {
        // One row from the template and one added make two, so a count of 5 asks for three more.
        d.OnAddRow();
        d.CountEdit()->setText("5");
        return Ok(d);
    }));
    ASSERT_EQ(questions.size(), 1u);
    // The added objects are copies that continue from the last address: 101 is followed by 102,
    // 103 and 104.
    EXPECT_EQ(e.ObjectAddresses(), (LongVector{100, 101, 102, 103, 104}));
    EXPECT_EQ(e.ObjectValues().size(), 5u);
    // Addresses, values and increments are parallel lists and must grow together.
    EXPECT_EQ(e.ObjectIncrements().size(), 5u);
    EXPECT_EQ(e.GetAPVSQ(), 5);

    // Answered Cancel, the dialog stays open and nothing changes.
    answerQuestion = false;
    // The question is answered with Cancel, so accept() leaves the dialog open and the five
    // objects stay.
    EXPECT_FALSE(Edit(e, [](Dialog& d) {
        d.CountEdit()->setText("1");
        d.accept();
        return d.result();
    }));
    EXPECT_EQ(e.ObjectValues().size(), 5u);

    answerQuestion = true;
    ASSERT_TRUE(Edit(e, [](Dialog& d) {
        d.CountEdit()->setText("1");
        return Ok(d);
    }));
    // Cutting keeps the front of the list, so the first address survives.
    EXPECT_EQ(e.ObjectAddresses(), (LongVector{100}));
    EXPECT_EQ(e.ObjectValues().size(), 1u);

    // A sequence keeps one address; rows past the first give no address.
    ASSERT_TRUE(Edit(e, [](Dialog& d) {
        d.SqCheck()->setChecked(true);
        // Called by hand because setChecked() does not emit clicked(). The handler is what makes
        // the address cells below depend on the row.
        d.OnSqClicked();
        d.OnAddRow();
        d.OnAddRow();
        // In a sequence the later addresses follow from the first one, so only row 0 can be edited
        // in that column.
        EXPECT_FALSE(d.Grid()->item(1, 0)->flags() & Qt::ItemIsEnabled);
        EXPECT_TRUE(d.Grid()->item(0, 0)->flags() & Qt::ItemIsEnabled);
        return Ok(d);
    }));
    // 0x83 is the sequence bit 0x80 plus three elements.
    EXPECT_EQ(e.GetAPVSQ(), 0x83);
    // With the sequence bit set, the address list has one entry while the value list has three.
    // Code that walks both must not assume equal lengths here.
    EXPECT_EQ(e.ObjectAddresses(), (LongVector{100}));
    EXPECT_EQ(e.ObjectValues().size(), 3u);
}

TEST_F(IecDialogsTest, ObjectListsOfUnequalLengthAreReportedNotReadPast) {
    Select(protocol_id::kIec104);
    CKTExchangeIEC& e = Find("Single Point");
    // Built on purpose without the dialog, since the grid keeps its lists in step.
    e.ObjectAddresses() = {100, 101, 102};  // three addresses, one value
    e.ObjectIncrements().clear();
    EXPECT_FALSE(Edit(e, [](Dialog& d) {
        // The grid has as many rows as the longest list, and cells without an entry stay empty.
        EXPECT_EQ(d.Grid()->rowCount(), 3);
        EXPECT_EQ(d.Grid()->item(2, 1)->text(), "");
        // The count agrees with the single value, and the edit is still refused because two
        // addresses have no value.
        d.CountEdit()->setText("1");
        d.accept();
        return d.result();
    }));
    EXPECT_EQ(warnings,
              std::vector<std::string>{"Each Information Object Value must have an Information Object Address."});
    // Deleting the rows without values makes them agree.
    ASSERT_TRUE(Edit(e, [](Dialog& d) {
        d.Grid()->setCurrentCell(2, 1);
        // Deleting the last row moves the current cell to the row above, so the second call
        // removes row 1.
        d.OnDeleteRow();
        d.OnDeleteRow();
        return Ok(d);
    }));
    EXPECT_EQ(e.ObjectAddresses(), (LongVector{100}));
    // The increment list was empty before the edit. OK fills it to one entry per object.
    EXPECT_EQ(e.ObjectIncrements().size(), 1u);
}

// ---- information-object editors

struct EditorCase {
    // The type id decides which editor form is built.
    int typeId;
    // The editor number expected in the form; 0 means that the type has no editor.
    int editor;
    std::function<void(CKTEditIECQual&)> change;  // then OK
    // The expected results: the object's value, then its qualifier bits, then its time flags.
    LONGLONG value;
    LONGLONG attribute2;
    LONGLONG attribute1;
};

// Takes each type through the same path: build the form from an object, edit it in the dialog, and
// apply the result to the object again.
TEST(IecObjectEditors, EachTypeIdOpensItsEditorAndOkBuildsTheObjectBack) {
    // The expected bits are written as sums where fields are packed together. For type 15 the
    // sequence number 31 and the carry bit 32 give 63; for type 45 the qualifier 5 is shifted by
    // two bits and joined by the select bit, 5 * 4 + 0x80 = 0x94.
    const std::vector<EditorCase> cases = {
        {1, 1,
         [](CKTEditIECQual& q) {
             q.ValueList()->setCurrentIndex(q.ValueList()->findData(1));
             q.Box(3)->setChecked(true);  // Invalid
             q.TimeBox(0)->setChecked(true);
         },
         1, 0x80, 4},
        {3, 1, [](CKTEditIECQual& q) { q.ValueList()->setCurrentIndex(q.ValueList()->findData(2)); }, 2, 0, 0},
        {5, 2,
         [](CKTEditIECQual& q) {
             q.ValueEdit()->setText("-64");
             q.Box(0)->setChecked(true);  // Transient
         },
         -64, 0x100, 0},
        {13, 3,
         [](CKTEditIECQual& q) {
             q.ValueEdit()->setText("2.25");
             q.Box(0)->setChecked(true);  // Overflow
         },
         2, 1, 0},
        {15, 5,
         [](CKTEditIECQual& q) {
             q.ValueEdit()->setText("1000");
             q.SequenceEdit()->setText("31");
             q.Box(0)->setChecked(true);  // Carry
         },
         1000, 31 + 32, 0},
        {17, 4, [](CKTEditIECQual& q) { q.ValueList()->setCurrentIndex(q.ValueList()->findData(2)); }, 2, 0, 0},
        {18, 6, [](CKTEditIECQual& q) { q.Box(6)->setChecked(true); }, 0, 0x800, 0},
        {45, 8, [](CKTEditIECQual& q) { q.QualifierList()->setEditText("5"); }, 0, 5 * 4 + 0x80, 0},
        {70, 8, [](CKTEditIECQual& q) { q.QualifierList()->setEditText("100"); }, 0, 100, 0},
        {110, 9,
         [](CKTEditIECQual& q) {
             q.QualifierList()->setCurrentIndex(3);
             q.Box(1)->setChecked(true);
         },
         0, 3 + 0x80, 0},
        {48, 10, [](CKTEditIECQual& q) { q.SecondEdit()->setText("1Fx"); }, 0, 0x1F, 0},
        {100, 11, [](CKTEditIECQual& q) { q.SecondEdit()->setText("20"); }, 0, 20, 0},
        {51, 11, [](CKTEditIECQual& q) { q.ValueEdit()->setText("77"); }, 77, 0, 0},
    };
    for (const EditorCase& c : cases) {
        SCOPED_TRACE(c.typeId);
        CQorTypeData value(0, 32, TD_SIGNED);
        if (c.typeId == 45) value.SetAttribute2(0x80);  // select: the bit the command editor keeps
        CQorTypeData second(0, 32, TD_SIGNED);
        const IecObjectForm form = IecObjectFormFor(c.typeId, value, second);
        ASSERT_EQ(form.editor, c.editor);
        // The dialog works on the form alone. The object stays untouched until
        // ApplyIecObjectForm() is called, which is what makes Cancel harmless.
        CKTEditIECQual dialog(form);
        c.change(dialog);
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        ApplyIecObjectForm(c.typeId, dialog.Form(), value, second);
        // Type 13 turns the integer object into a double, so 2.25 is compared here and the whole
        // number in the table is not used.
        if (c.typeId == 13) {
            EXPECT_EQ(value.GetType(), TD_DOUBLE);
            EXPECT_DOUBLE_EQ(value.GetDouble(), 2.25);
        } else {
            EXPECT_EQ(value.GetInt64(), c.value);
        }
        EXPECT_EQ(value.GetAttribute2(), c.attribute2);
        EXPECT_EQ(value.GetAttribute1(), c.attribute1);
    }
    CQorTypeData v;
    EXPECT_EQ(IecObjectFormFor(102, v, v).editor, 0);  // a read command has no editor
}

// OK without a change must not alter what the editor shows. The starting bits are not zero, so a
// field that was lost on the way would be noticed.
TEST(IecObjectEditors, EveryEditorShowsAgainWhatItWrote) {
    for (int t : {1, 3, 5, 13, 15, 17, 18, 19, 45, 46, 47, 70, 110, 48, 100, 51}) {
        SCOPED_TRACE(t);
        CQorTypeData value(1, 32, TD_SIGNED);
        // For type 45, 0x14 means qualifier 5 (0x14 / 4), a code outside its list, so the typed
        // form of the qualifier is covered too.
        value.SetAttribute2(t == 70 ? 0x82 : 0x14);
        value.SetAttribute1(2);
        CQorTypeData second(0x0F, 32, TD_SIGNED);
        const IecObjectForm form = IecObjectFormFor(t, value, second);
        CKTEditIECQual dialog(form);
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        // Copies are changed, so the form built first still describes the starting state.
        CQorTypeData v2 = value, s2 = second;
        ApplyIecObjectForm(t, dialog.Form(), v2, s2);
        const IecObjectForm again = IecObjectFormFor(t, v2, s2);
        // Forms are compared instead of raw attributes, so the check covers what the editor
        // presents to the user.
        EXPECT_EQ(again.valueIndex, form.valueIndex);
        EXPECT_EQ(again.valueText, form.valueText);
        EXPECT_EQ(again.secondText, form.secondText);
        EXPECT_EQ(again.qualifierIndex, form.qualifierIndex);
        // The sizes must agree before the loop below indexes both lists.
        ASSERT_EQ(again.boxes.size(), form.boxes.size());
        for (size_t i = 0; i < form.boxes.size(); ++i) EXPECT_EQ(again.boxes[i].checked, form.boxes[i].checked);
        for (size_t i = 0; i < form.timeBoxes.size(); ++i)
            EXPECT_EQ(again.timeBoxes[i].checked, form.timeBoxes[i].checked);
    }
}

TEST(IecObjectEditors, RefusedEntriesWarnAndKeepTheEditorOpen) {
    std::vector<std::string> warnings;
    // The dialog hook stays empty because these editors are built directly. The warning hook
    // refers to a local list, so it has to be removed before the test ends.
    SetExchangeDialogHooks({{}, [&](QWidget*, const CString& text) { warnings.push_back(text.str()); }});
    struct Case {
        int typeId;
        std::function<void(CKTEditIECQual&)> change;
    };
    // The bad numbers lie just past their limits: a step position ends at 63, a sequence number
    // and a command qualifier at 31, and the qualifier of type 110 at 63. The rest are negative,
    // empty or fractional.
    const std::vector<Case> cases = {
        {5, [](CKTEditIECQual& q) { q.ValueEdit()->setText("64"); }},
        {1, [](CKTEditIECQual& q) { q.SecondEdit()->setText("-1"); }},
        {1, [](CKTEditIECQual& q) { q.SecondEdit()->setText(""); }},
        {15, [](CKTEditIECQual& q) { q.SequenceEdit()->setText("32"); }},
        {45, [](CKTEditIECQual& q) { q.QualifierList()->setEditText("32"); }},
        {110, [](CKTEditIECQual& q) { q.QualifierList()->setEditText("64"); }},
        {11, [](CKTEditIECQual& q) { q.ValueEdit()->setText("1.5"); }},  // scaled: whole numbers
        {107, [](CKTEditIECQual& q) { q.ValueEdit()->setText("-1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeId);
        warnings.clear();
        CQorTypeData v;
        // A default object is enough, because the refused text is the one that the case enters
        // afterwards.
        CKTEditIECQual dialog(IecObjectFormFor(c.typeId, v, v));
        c.change(dialog);
        dialog.accept();
        // Compared with Accepted because that is the sole value on which a caller may apply the
        // form.
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(warnings, std::vector<std::string>{"Invalid data value entered"});
    }
    SetExchangeDialogHooks({});
}

TEST(IecObjectEditors, ACommandQualifierOutsideTheListShowsAsTypedHex) {
    CQorTypeData value(1, 32, TD_SIGNED);
    // Qualifier 5 with the select bit: 0x94. Taking away 0x80 and dividing by 4 gives back the 5
    // that the list shows as 05x.
    value.SetAttribute2(5 * 4 + 0x80);
    CQorTypeData second;
    CKTEditIECQual dialog(IecObjectFormFor(45, value, second));
    // -1 means that no list entry is selected, so the text has to be read from the edit line.
    EXPECT_EQ(dialog.QualifierList()->currentIndex(), -1);
    EXPECT_EQ(dialog.QualifierList()->currentText(), "05x");
    EXPECT_EQ(dialog.ValueList()->currentData().toInt(), 1);
}

// Opens the object editor twice within one exchange dialog, first accepted and then cancelled, and
// checks the stored object and the encoded command.
TEST_F(IecDialogsTest, ObjectPropertiesEditsTheCurrentRowAndCancelLeavesIt) {
    Select(protocol_id::kIec104);
    CKTExchangeIEC& e = Find("Single Command Select");
    // The select bit comes from the template and has to survive the edit, so it is remembered and
    // not assumed.
    const LONGLONG select = e.ObjectValues()[0].GetAttribute2() & 0x80;
    onEditor = [](QDialog& d) {
        auto& q = dynamic_cast<CKTEditIECQual&>(d);
        q.ValueList()->setCurrentIndex(q.ValueList()->findData(1));
        q.QualifierList()->setCurrentIndex(2);
        q.accept();
        return q.result();
    };
    ASSERT_TRUE(Edit(e, [this](Dialog& d) {
        d.OnObjectProperties();
        // The grid shows the new value as soon as the editor closes, before the exchange dialog
        // itself is accepted.
        EXPECT_EQ(d.Grid()->item(0, 1)->text(), "1");
        // The callback is replaced while the exchange dialog is still open, so the second editor
        // gets a different answer.
        onEditor = [](QDialog& q) {
            q.reject();
            return q.result();
        };
        d.OnObjectProperties();  // Cancel
        return Ok(d);
    }));
    EXPECT_EQ(e.ObjectValues()[0].GetInt64(), 1);
    // Qualifier 2 sits two bits up, 2 * 4 = 8, with the select bit kept beside it.
    EXPECT_EQ(e.ObjectValues()[0].GetAttribute2(), 2 * 4 + select);
    const std::vector<uint8_t> apdu = Encode(Doc(), e, 0);
    // Six octets of link header and ten of ASDU: type, count, two for the cause, two for the
    // common address, three for the object address and one for the command.
    ASSERT_GE(apdu.size(), 16u);
    // Octet 6 is the first one after the link header, the type id.
    EXPECT_EQ(apdu[6], 45);
    // The command octet joins the value 1, the qualifier 8 and the select bit; with that bit set
    // it is 0x89.
    EXPECT_EQ(apdu.back(), static_cast<uint8_t>(1 + 2 * 4 + select));
}

// ---- 103

TEST_F(IecDialogsTest, A103ExchangeEditsFunctionTypeInformationNumberAndItsElements) {
    Select(protocol_id::kIec103);
    CKTExchangeIEC& e = Find("Measurands I");
    auto& e103 = dynamic_cast<CKTExchangeIEC103&>(e);
    // The two upper bits of this octet are not edited by the test, so OK must hand them back
    // unchanged.
    const BYTE highBits = e.GetAPCOT() & 0xC0;
    ASSERT_TRUE(Edit(e, [this](Dialog& d) {
        EXPECT_EQ(d.GetKind(), Dialog::Kind::Iec103);
        EXPECT_EQ(d.TypeIdList()->count(), 23);
        // A field that the 103 dialog lacks is null. Code shared by the three kinds has to test
        // for it.
        EXPECT_EQ(d.OriginatorEdit(), nullptr);
        d.FunctionTypeList()->setEditText("256");
        // A function type is one octet, so 256 is refused, while "*" below is accepted and stored
        // as NOT_SET.
        EXPECT_FALSE(d.OnFunctionTypeTyped());
        d.FunctionTypeList()->setEditText("*");
        EXPECT_TRUE(d.OnFunctionTypeTyped());
        d.InfoNumberEdit()->setText("148");
        d.TypeIdList()->setEditText("7");
        EXPECT_TRUE(d.OnTypeIdTyped());
        EXPECT_FALSE(d.Class1()->isEnabled());
        d.TypeIdList()->setEditText("9");
        EXPECT_TRUE(d.OnTypeIdTyped());
        EXPECT_TRUE(d.Class1()->isEnabled());
        // The template may come without elements, and the cells below need a row.
        if (d.Grid()->rowCount() == 0) d.OnAddRow();
        // The 103 grid has no address column: column 0 is the value and column 1 the second
        // attribute.
        EXPECT_TRUE(d.SetCellText(0, 0, "300"));
        EXPECT_TRUE(d.SetCellText(0, 1, "3"));
        // The count is set to the number of rows, so OK has no difference to ask about.
        d.CountEdit()->setText(QString::number(d.Grid()->rowCount()));
        return Ok(d);
    }));
    EXPECT_EQ(warnings, std::vector<std::string>{"Invalid data value entered"});
    EXPECT_EQ(e103.GetFunctionType(), NOT_SET);
    EXPECT_EQ(e103.GetInfoNumber(), 148);
    EXPECT_EQ(e.GetAPType(), 9);
    EXPECT_EQ(e.GetAPCOT() & 0xC0, highBits);
    EXPECT_EQ(e.ObjectValues()[0].GetInt64(), 300);
    EXPECT_EQ(e.ObjectValues()[0].GetAttribute2(), 3);
    EXPECT_TRUE(Doc().IsModified());
}

TEST_F(IecDialogsTest, A103DisturbanceOrderIsEditedInItsOwnEditor) {
    Select(protocol_id::kIec103);
    CKTExchangeIEC& e = Find("Measurands I");
    auto& e103 = dynamic_cast<CKTExchangeIEC103&>(e);
    // Two refusals and one success in the same editor, which shows that it stays usable after a
    // warning.
    onEditor = [this](QDialog& d) {
        auto& q = dynamic_cast<CKTEditIECQual15&>(d);
        // The fault number is limited to two octets, so 65536 is the first value refused.
        q.FaultEdit()->setText("65536");
        q.accept();
        EXPECT_NE(q.result(), QDialog::Accepted);
        // Now the fault number is good and the order code is too large, so the second warning
        // comes from the other field.
        q.OrderList()->setEditText("300");
        q.FaultEdit()->setText("300");
        q.accept();
        EXPECT_NE(q.result(), QDialog::Accepted);
        EXPECT_EQ(warnings.size(), 2u);
        q.OrderList()->setEditText("7");  // not in the list, still a code
        q.ChannelEdit()->setText("3");
        q.accept();
        return q.result();
    };
    ASSERT_TRUE(Edit(e, [](Dialog& d) {
        // Changing the type id to 24 is what makes OnObjectProperties() open this editor instead
        // of the usual one.
        d.TypeIdList()->setEditText("24");
        d.OnTypeIdTyped();
        if (d.Grid()->rowCount() == 0) d.OnAddRow();
        d.OnObjectProperties();
        d.CountEdit()->setText(QString::number(d.Grid()->rowCount()));
        return Ok(d);
    }));
    // The entries are stored in members of the exchange itself, not in the value of the grid row.
    EXPECT_EQ(e103.GetFAN(), 300);
    EXPECT_EQ(e103.GetTOO(), 7);
    EXPECT_EQ(e103.GetACC(), 3);
}

}  // namespace

namespace {

// ---- 103 generic services

using Qual16 = CKTEditIECQual16;

// Uses the grid editor without an exchange, to show that the column templates alone decide which
// texts are accepted.
TEST(IecGenericServiceEditor, ColumnsJudgeTheirCellsByTheirTemplates) {
    std::vector<std::string> warnings;
    SetExchangeDialogHooks({{}, [&](QWidget*, const CString& text) { warnings.push_back(text.str()); }});
    // A column is a heading, an optional caption list and a template value. The template's type
    // and width set the limits: eight unsigned bits take 0 to 255, seven take 0 to 127, eight
    // signed bits take -128 to 127, and a text template takes text.
    const std::vector<Qual16::Column> columns = {{"KOD", &IecKindOfDescriptionCaptions(),
                                                  CQorTypeData(1, 8, TD_UNSIGNED)},
                                                 {"NUM", nullptr, CQorTypeData(1, 7, TD_UNSIGNED)},
                                                 {"GID", nullptr, CQorTypeData(CString())},
                                                 {"S", nullptr, CQorTypeData(0, 8, TD_SIGNED)}};
    Qual16 editor(columns, {});
    struct Case {
        int column;
        const char* text;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{{0, "1:Actual Value", true},
                                           {0, "300", false},
                                           {0, "-1", false},
                                           {1, "127", true},
                                           {1, "128", false},
                                           {2, "any text", true},
                                           {3, "-128", true},
                                           {3, "128", false},
                                           {3, "x", false}}) {
        SCOPED_TRACE(c.text);
        // Accepts() only judges and gives no warning: the list checked further down holds a single
        // entry although several texts are refused here.
        EXPECT_EQ(editor.Accepts(c.column, c.text), c.accepted);
    }
    // An empty grid: "Add Row" makes a row of the templates; with a current
    // row it copies that row below it.
    editor.OnAddRow();
    ASSERT_EQ(editor.Rows().size(), 1u);
    // With no row to copy, the new row starts from the templates, so the first column holds 1.
    EXPECT_EQ(editor.Rows()[0][0].GetInt64(), 1);
    EXPECT_TRUE(editor.SetCellText(0, 0, "10:Description"));
    // The number before the colon is stored, and the caption is only for display.
    EXPECT_EQ(editor.Rows()[0][0].GetInt64(), 10);
    EXPECT_FALSE(editor.SetCellText(0, 1, "128"));
    // SetCellText() does warn when it refuses, unlike Accepts().
    EXPECT_EQ(warnings, std::vector<std::string>{"Invalid data value entered"});
    EXPECT_TRUE(editor.SetCellText(0, 2, "Phase A"));
    editor.OnAddRow();
    ASSERT_EQ(editor.Rows().size(), 2u);
    // The second row repeats the edited contents of the first, not the templates.
    EXPECT_EQ(editor.Rows()[1][0].GetInt64(), 10);
    EXPECT_EQ(editor.Rows()[1][2].GetText(), "Phase A");
    // One of two equal rows goes, so the size is the thing to check.
    editor.OnDeleteRow();
    EXPECT_EQ(editor.Rows().size(), 1u);
    // The warning hook refers to the local list and must not outlive it.
    SetExchangeDialogHooks({});
}

TEST_F(IecDialogsTest, GenericIdentificationRowsFollowTheListsAndOkWritesEveryList) {
    Select(protocol_id::kIec103);
    auto& e = dynamic_cast<CKTExchangeIEC103&>(Find("Measurands I"));
    // The type and the lists are set directly on the exchange, because the test is about how the
    // grid shows and writes them.
    e.SetAPType(11);
    e.GenericIdentNumbers() = {0x0102};
    e.KindsOfDescription() = {1, 1, 10};
    // A description packs three octets: data type, then size times 256, then number times 65536.
    // The first two are type 3 with size 2, the last is type 1 (text) with size 8, and each has
    // the number 1.
    e.DataDescriptions() = {3 + 2 * 256 + 65536, 3 + 2 * 256 + 65536, 1 + 8 * 256 + 65536};
    e.IdentData() = {CQorTypeData(5, 16, TD_UNSIGNED), CQorTypeData(6, 16, TD_UNSIGNED), CQorTypeData(CString("Bay"))};
    onEditor = [](QDialog& d) {
        auto& q = dynamic_cast<Qual16&>(d);
        EXPECT_EQ(q.Grid()->rowCount(), 3);
        // Five columns: the kind of description, the three parts of the data description, and the
        // data itself in column 4.
        EXPECT_EQ(q.Grid()->columnCount(), 5);
        // The text row is made current, so the added row copies its description and lands below it
        // as row 3.
        q.Grid()->setCurrentCell(2, 0);
        q.OnAddRow();
        EXPECT_TRUE(q.SetCellText(3, 4, "North"));
        EXPECT_TRUE(q.SetCellText(0, 4, "12"));
        q.accept();
        return q.result();
    };
    ASSERT_TRUE(Edit(e, [](Dialog& d) {
        d.OnObjectProperties();
        return Ok(d);
    }));
    EXPECT_TRUE(warnings.empty());
    // The copied row repeats kind 10, and every list that this type uses has grown to four
    // entries.
    EXPECT_EQ(e.KindsOfDescription(), (LongVector{1, 1, 10, 10}));
    EXPECT_EQ(e.DataDescriptions().size(), 4u);
    EXPECT_EQ(e.DataDescriptions()[3], 1 + 8 * 256 + 65536);
    ASSERT_EQ(e.IdentData().size(), 4u);
    EXPECT_EQ(e.IdentData()[0].GetInt64(), 12);      // GDD type 3: the text as a number
    EXPECT_EQ(e.IdentData()[3].GetText(), "North");  // GDD type 1: the text
    EXPECT_EQ(e.IdentData()[2].GetText(), "Bay");
    EXPECT_EQ(e.GenericIdentNumbers(), LongVector{0x0102});  // not a list of this type
}

// Lists of different length must neither be read past their end nor be written back unequal.
TEST_F(IecDialogsTest, GenericDataKeepsAStoredIdentWhenTheTextIsNoNumberAndReportsShortLists) {
    Select(protocol_id::kIec103);
    auto& e = dynamic_cast<CKTExchangeIEC103&>(Find("Measurands I"));
    e.SetAPType(10);
    // For type 10 the identification numbers do belong to the rows: two entries here, against one
    // kind of description.
    e.GenericIdentNumbers() = {0x0102, 0x0203};
    e.KindsOfDescription() = {1};  // one short
    e.DataDescriptions() = {3 + 2 * 256 + 65536, 3 + 2 * 256 + 65536};
    e.IdentData() = {CQorTypeData(5, 16, TD_UNSIGNED), CQorTypeData(6, 16, TD_UNSIGNED)};
    onEditor = [](QDialog& d) {
        auto& q = dynamic_cast<Qual16&>(d);
        // The longest list sets the number of rows, and the missing entry appears as 0.
        EXPECT_EQ(q.Grid()->rowCount(), 2);
        EXPECT_EQ(q.Rows()[1][2].GetInt64(), 0);  // the missing KOD
        // The cell takes the text because the data column is plain text. Whether it fits is
        // decided on OK, from the data type in the same row.
        EXPECT_TRUE(q.SetCellText(1, 6, "not a number"));
        EXPECT_TRUE(q.SetCellText(1, 1, "7"));
        q.accept();
        return q.result();
    };
    ASSERT_TRUE(Edit(e, [](Dialog& d) {
        d.OnObjectProperties();
        return Ok(d);
    }));
    // One warning for the whole edit, although the cell text was not a number either.
    ASSERT_EQ(warnings.size(), 1u);
    // Column 1 is the upper octet of the identification number, so 7 turns 0x0203 into 0x0703.
    EXPECT_EQ(e.GenericIdentNumbers(), (LongVector{0x0102, 0x0703}));
    // The gap is written as 0, so the lists have equal length after OK.
    EXPECT_EQ(e.KindsOfDescription(), (LongVector{1, 0}));
    // Data type 3 needs a number. The text has none, so the stored 6 is kept.
    EXPECT_EQ(e.IdentData()[1].GetInt64(), 6);
}

}  // namespace

namespace {

// The address format the IEC settings page chooses is the one the dialog
// shows and reads, and the frame carries the address entered in it.
TEST_F(IecDialogsTest, ObjectAddressesFollowTheAddressFormatOfTheSettings) {
    Select(protocol_id::kIec104);
    // Three octets are needed for the dotted form with three parts used below.
    Doc().GetSettings().SetInt(CString("object_address_size"), 3);
    Doc().GetSettings().SetInt(CString("obj_point_format"), 2);
    // The settings are changed behind the document's back, so this hint is sent before the dialog
    // opens to make them take effect.
    Doc().UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    CKTExchangeIEC& e = Find("Single Point");
    ASSERT_TRUE(Edit(e, [](Dialog& d) {
        // Address 100 fits the lowest octet, so the two upper parts are 0. The text is trimmed
        // because the cell may pad it.
        EXPECT_EQ(d.Grid()->item(0, 0)->text().trimmed(), "0.0.100");
        EXPECT_TRUE(d.SetCellText(0, 0, "1.2.3"));
        EXPECT_EQ(d.Grid()->item(0, 0)->text().trimmed(), "1.2.3");
        d.CommonAddressEdit()->setText("1");
        return Ok(d);
    }));
    // 1.2.3 is read from the highest octet down: 1 * 65536 + 2 * 256 + 3 = 0x010203.
    EXPECT_EQ(e.ObjectAddresses(), LongVector{0x010203});
    const std::vector<uint8_t> apdu = Encode(Doc(), e, 1);
    ASSERT_GE(apdu.size(), 15u);
    // The object address follows six octets of link header and six of ASDU header, and is sent
    // with its lowest octet first, so 1.2.3 appears as 3, 2, 1.
    EXPECT_EQ(std::vector<uint8_t>(apdu.begin() + 12, apdu.begin() + 15), (std::vector<uint8_t>{3, 2, 1}));
}

}  // namespace
