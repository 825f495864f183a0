/*
 * Drives the exchange list view through the program's main frame and document: a test selects a
 * row, sends a menu command, and compares the document's exchanges with the rows of the view's
 * model. Modal dialogs don't wait for a user; a hook hands each one to the callback the test
 * stored beforehand, while prompts and warnings are collected as text. Update hints, the modified
 * flag and Undo are checked along the way. Some tests also send real polls over a test line and
 * read the octets back. Two tests go deeper into the definition dialog, and the last ones cover
 * the view modes and icons.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QShortcut>
#include <QTemporaryDir>
#include <QThread>
#ifdef KX_HAVE_QTEST
#include <QTest>
#endif

#include "app/ui/dialogs/exchange_dialogs.h"
#include "app/ui/frame/child_frame.h"
#include "app/ui/frame/command_ids.h"
#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/qt_text.h"
#include "app/ui/settings/property_sheet_frame.h"
#include "app/ui/ui_strings.h"
#include "app/ui/views/exchange_icons.h"
#include "app/ui/views/exchange_view.h"
#include "core/keys.h"
#include "engine/registry/protocol_ids.h"
#include "support/line_test_protocol.h"

namespace {

// Stands beside the view as a second observer of the document. It keeps only the hint codes, in
// order of arrival, so a test can tell one update from two or from none.
class HintLog : public IDocObserver {
public:
    void OnUpdate(IDocObserver*, int hint, const HintPayload&) override { hints.push_back(hint); }
    std::vector<int> hints;
};

// The program's document on Binary (templates "Poll" and "Status Scan")
// with its exchange list view open; dialogs and message boxes are answered
// by the test.
class ExchangeViewTest : public testing::Test {
protected:
    // The order matters. The factory and the editor are in place before the view is opened, and
    // the protocol is written to the profile before the new document is made. The log joins last
    // and the modified flag is cleared, so a test starts with no hints recorded and an unmodified
    // document.
    void SetUp() override {
        SetViewFactory(ViewKind::ExchangeList,
                       [](IUiDocument& d, QWidget* parent) { return new CParloViewExchange(d, parent); });
        InstallExchangeEditor();
        // Prompts are answered at once with the default for their buttons; the text is kept so
        // that a test can check what was asked.
        frame.SetPromptHandler([this](const DocPrompt& p) {
            prompts.push_back(p.Text().str());
            return DefaultAnswer(p.buttons);
        });
        // With no answer set, a dialog counts as cancelled, so a dialog a test did not expect
        // changes nothing and does not block the run.
        SetExchangeDialogHooks({[this](QDialog& d) { return answer ? answer(d) : int(QDialog::Rejected); },
                                [this](QWidget*, const CString& text) { warnings.push_back(text.str()); }});
        link.SetDocument(&doc);
        link.WriteProfileInt(CParloVornDoc::kProfileSettings, CParloVornDoc::kProfileLastProtocol, 0);  // Binary
        ASSERT_TRUE(doc.OnNewDocument());
        frame.show();
        frame.OpenView(ViewKind::ExchangeList);
        view = dynamic_cast<CParloViewExchange*>(frame.FindView(ViewKind::ExchangeList));
        ASSERT_NE(view, nullptr);
        doc.AddObserver(&log);
        doc.SetModifiedFlag(false);
    }
    // The hooks hold a pointer to this fixture and the log is a member destroyed before the
    // document, so both are detached first. The child frames with their views go while the
    // document still exists.
    void TearDown() override {
        SetExchangeDialogHooks({});
        doc.RemoveObserver(&log);
        for (CChildFrame* f : frame.ChildFrames()) delete f;
        doc.OnCloseDocument();
    }

    CParloVornDoc& Doc() { return *doc.GetParloVornDoc(); }
    // Reads the document's own list, whereas Rows reads the view's model. Comparing both with the
    // same text shows whether the view has kept up with the document.
    std::string Names() {
        std::string out;
        for (const CKTExchange* e : Doc().GetExchanges()) out += (out.empty() ? "" : ",") + e->GetName().str();
        return out;
    }
    // What the view shows, as the names of its rows.
    std::string Rows() {
        std::string out;
        for (int r = 0; r < view->Model()->rowCount(); ++r) out += (out.empty() ? "" : ",") + Cell(r, 0).toStdString();
        return out;
    }
    QString Cell(int row, int column) {
        return view->Model()->data(view->Model()->index(row, column), Qt::DisplayRole).toString();
    }
    void Command(UINT id) { frame.OnCommand(id); }
    // The idle pass runs before the action is read, so the answer reflects the present selection
    // and document state, not those of an earlier command.
    bool Enabled(UINT id) {
        frame.OnIdle();
        return frame.Action(id)->isEnabled();
    }
    // Looks the exchange up by its present position. After a paste, cut or reorder the same index
    // can mean another exchange; an index past the end throws.
    CKTExchange& Exchange(int i) { return *Doc().GetExchanges().at(static_cast<size_t>(i)); }

    // Declaration order counts here: the link is built on the frame, and the document on the link
    // and the dialogs. Destruction runs the other way, so the document goes before what it refers
    // to.
    CMainFrame frame;
    CDocHostLink link{frame};
    DocDialogs dialogs;
    CParloVornDocAdapter doc{link, &dialogs};
    CParloViewExchange* view = nullptr;
    HintLog log;
    // Called for each dialog the editor opens, nested ones included. Its return value is taken as
    // the dialog's result.
    std::function<int(QDialog&)> answer;
    std::vector<std::string> prompts;
    std::vector<std::string> warnings;
};

// Fills the property dialog as a user would and presses OK.
std::function<int(QDialog&)> EditProperties(const char* name, const char* frequency, const char* rtu) {
    // The pointers are copied, not the text, so the arguments must outlive the callback; string
    // literals do. The cast to a reference throws if some other dialog turns up.
    return [=](QDialog& d) {
        auto& dialog = dynamic_cast<CKTEditExchParam&>(d);
        dialog.NameEdit()->setText(name);
        dialog.FrequencyEdit()->setText(frequency);
        const auto& rows = dialog.RowComponents();
        // The grid's rows need not match the component numbers, so the row of component 0, the
        // RTU, is searched for. If the dialog has no such row, that value is left alone.
        const auto rtuRow = std::find(rows.begin(), rows.end(), 0);
        if (rtuRow != rows.end()) dialog.SetCellText(static_cast<int>(rtuRow - rows.begin()), rtu);
        dialog.accept();
        // The dialog may refuse the input and stay open, so its own result is returned and not a
        // fixed Accepted.
        return dialog.result();
    };
}

// A file that cannot be opened gives an empty string, which makes a search for expected text fail.
std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ExchangeViewTest, ListShowsEveryExchangeWithItsFlagsPeriodAndParameterColumns) {
    ASSERT_EQ(Rows(), Names());
    ASSERT_EQ(Rows(), "Poll,Status Scan");
    const CExchangeListModel& model = *view->Model();
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Exchange Name");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Freq");
    EXPECT_EQ(Cell(0, 2), "2.0");
    // The flag text is compared without its trailing blanks.
    EXPECT_EQ(Cell(0, 1), ToQString(CString(Exchange(0).GetFlagText()).TrimRight()));
    EXPECT_GT(model.columnCount(), 3);

    // An unset value shows the document's default, grey and without its colon.
    LongVector defaults = Doc().GetSettings().GetLongVector(CString(keys::spcl_def));
    // Makes room for defaults of components 0 and 1 without shortening a longer vector. New places
    // are filled with NOT_SET, so component 1 gets no default unless it already had one.
    defaults.resize(std::max<size_t>(defaults.size(), 2), NOT_SET);
    defaults[0] = 7;
    Doc().GetSettings().SetLongVector(CString(keys::spcl_def), defaults);
    Exchange(0).SetValueAt(0, NOT_SET);
    Exchange(0).SetValueAt(1, NOT_SET);
    // The settings and values were changed directly in the document, so the view is told to write
    // its rows again before the cells are read.
    doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    // Parameter columns follow name, flags and period, so component 0 is in column 3 and component
    // 1 in column 4.
    EXPECT_EQ(Cell(0, 3), "7");
    EXPECT_TRUE(model.data(model.index(0, 3), Qt::ForegroundRole).isValid());
    EXPECT_EQ(Cell(0, 4), "*");  // no default either
    // Row 1 has a value of its own in this column, so no special colour is given.
    EXPECT_FALSE(model.data(model.index(1, 3), Qt::ForegroundRole).isValid());

    // A change hint for an exchange the list does not hold changes nothing.
    CKTExchange stray;
    // The payload points at a local exchange that was never added to the document.
    HintPayload payload;
    payload.exchange = &stray;
    doc.UpdateAllViews(nullptr, HINT_EXCHANGE_CHANGED, payload);
    EXPECT_EQ(Rows(), "Poll,Status Scan");
}

TEST_F(ExchangeViewTest, CommandsNeedASelectionAndPasteNeedsACopy) {
    // Row -1 means no selection. Undo is off as well because nothing has been edited yet.
    view->SelectRow(-1);
    for (UINT id : {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_DELETE_EXCHANGE, ID_EDIT_EXCHANGE_PROPERTIES,
                    ID_EDIT_EXCHANGE_DEFINITION, ID_SEND_ONCE, ID_SEND_CONTINUOUSLY, ID_EDIT_UNDO})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(ID_CREATE_EXCHANGE_TEMPLATE));
    EXPECT_TRUE(Enabled(ID_CLEAR_ALL_EXCHANGES));
    view->SelectRow(0);
    for (UINT id : {ID_EDIT_CUT, ID_EDIT_COPY, ID_DELETE_EXCHANGE, ID_EDIT_EXCHANGE_PROPERTIES, ID_SEND_ONCE})
        EXPECT_TRUE(Enabled(id)) << id;
    // A selection alone is not enough for Paste; it becomes available only after the Copy below.
    EXPECT_FALSE(Enabled(ID_EDIT_PASTE));
    Command(ID_EDIT_COPY);
    EXPECT_TRUE(Enabled(ID_EDIT_PASTE));
    // The context menu offers the same commands under the same rules.
    QMenu* menu = view->ContextMenu();
    for (QAction* a : menu->actions())
        if (a->data().toUInt() == ID_EDIT_PASTE) {
            EXPECT_TRUE(a->isEnabled());
        }
}

TEST_F(ExchangeViewTest, PropertiesEditedReachTheListTheFileAndTheFrameSentOnce) {
    view->SelectRow(0);
    // Kept for two checks: that Cancel leaves the period alone, and that Undo brings it back.
    const LONG periodBefore = Exchange(0).GetPeriod();

    // Cancel: nothing changes, no hint, not modified.
    answer = [](QDialog&) { return int(QDialog::Rejected); };
    Command(ID_EDIT_EXCHANGE_PROPERTIES);
    EXPECT_EQ(Names(), "Poll,Status Scan");
    EXPECT_EQ(Exchange(0).GetPeriod(), periodBefore);
    EXPECT_TRUE(log.hints.empty());
    EXPECT_FALSE(doc.IsModified());

    answer = EditProperties("Poll 5", "1.26", "5");
    // The frequency is typed in seconds and stored in milliseconds: 1.26 becomes 1260. The list
    // shows one decimal, so the same period reads 1.3.
    Command(ID_EDIT_EXCHANGE_PROPERTIES);
    EXPECT_EQ(Names(), "Poll 5,Status Scan");
    EXPECT_EQ(Exchange(0).GetPeriod(), 1260);
    EXPECT_EQ(Exchange(0).GetValueAt(0), 5);
    EXPECT_EQ(Rows(), "Poll 5,Status Scan");
    EXPECT_EQ(Cell(0, 2), "1.3");
    // Exactly one hint in total: the cancelled dialog sent none and the accepted one sent a single
    // change.
    EXPECT_EQ(log.hints, std::vector<int>{HINT_EXCHANGE_CHANGED});
    EXPECT_TRUE(doc.IsModified());

    QTemporaryDir folder;
    // The saved file is searched for the quoted name, which shows that the edit reached the
    // document and not only the view.
    const QString path = folder.filePath("edited.mon");
    ASSERT_TRUE(Doc().OnSaveDocument(FromQString(path)));
    EXPECT_NE(ReadFile(path).find("\"Poll 5\""), std::string::npos);

    kxtest::TestLine line;
    // Sends the event log to the temporary folder, which is removed with the test. The settings
    // are read again so that the new path is in force before the run starts.
    Doc().GetSettings().SetString(CString(keys::event_logfile), FromQString(folder.filePath("EventLog.evl")));
    Doc().ReadEventSettings();
    // Both ports name the same test line, so what the document sends can be read from that one
    // line.
    Doc().SetPortA(line.name);
    Doc().SetPortB(line.name);
    Command(ID_SEND_ONCE);
    const std::vector<BYTE> sent = line.Read(2);
    // The size is asserted before the octets are indexed. On failure the first prompt, if there is
    // one, tells why nothing was sent.
    ASSERT_GE(sent.size(), 2u) << (prompts.empty() ? "" : prompts.front());
    EXPECT_EQ(sent[0], 0x05);  // the RTU value the dialog set
    EXPECT_EQ(sent[1], 0x01);
    // The run is ended before the list is edited again by Undo.
    Command(ID_STOP);

    // Undo gives the old properties back; a second Undo the edit again.
    view->SelectRow(0);
    // Undo exchanges the present state with the recorded one, so pressing it twice ends where it
    // began: Poll 5, Poll, Poll 5.
    Command(ID_EDIT_UNDO);
    EXPECT_EQ(Names(), "Poll,Status Scan");
    EXPECT_EQ(Exchange(0).GetPeriod(), periodBefore);
    Command(ID_EDIT_UNDO);
    EXPECT_EQ(Names(), "Poll 5,Status Scan");
}

TEST_F(ExchangeViewTest, PropertyDialogRefusesBadInputAndStaysOpen) {
    struct Case {
        const char* name;
        const char* frequency;
        const char* rtu;
        const char* warning;  // nullptr: accepted
        LONG period;
    };
    // Refused cases come first and leave the name as Poll; their period is not checked. In the
    // accepted ones 0.0004 s is under one millisecond and is stored as 0, and blanks around a name
    // are dropped.
    const Case cases[] = {
        {"  ", "2.0", "1", "Must enter an Exchange Name", 0},
        {"Poll \"x\"", "2.0", "1", "An exchange name cannot hold a double quote, a \"$\" or a line break.", 0},
        {"Poll", "", "1", "Invalid data value entered", 0},
        {"Poll", "abc", "1", "Invalid data value entered", 0},
        {"Poll", "-1", "1", "Frequency must be a positive number", 0},
        {"Poll", "2.0", "zz", "Invalid data value entered", 0},
        {"Poll", "0.0004", "1", nullptr, 0},
        {"Poll", "1.26", "*", nullptr, 1260},
        {"  Poll  ", "3", "10x", nullptr, 3000},
    };
    for (const Case& c : cases) {
        warnings.clear();
        // Neither Accepted nor Rejected, so the value shows if the callback was never run.
        int result = -1;
        CString accepted;
        answer = [&](QDialog& d) {
            // The result is kept outside the callback because the command does not return it.
            result = EditProperties(c.name, c.frequency, c.rtu)(d);
            return result;
        };
        view->SelectRow(0);
        Command(ID_EDIT_EXCHANGE_PROPERTIES);
        if (c.warning) {
            // Comparing with a list of one text also proves that a refused dialog warns once, not
            // once for each field.
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << c.name << "|" << c.frequency << "|" << c.rtu;
            EXPECT_NE(result, QDialog::Accepted);
            EXPECT_EQ(Exchange(0).GetName(), CString("Poll"));
        } else {
            EXPECT_TRUE(warnings.empty()) << c.frequency << testing::PrintToString(warnings);
            EXPECT_EQ(Exchange(0).GetName(), CString("Poll"));
            EXPECT_EQ(Exchange(0).GetPeriod(), c.period) << c.frequency;
        }
    }
    // Left by the last case: "10x" is read as hexadecimal, 1 * 16 + 0 = 16. Its frequency of 3
    // shows as 3.0 in the list.
    EXPECT_EQ(Exchange(0).GetValueAt(0), 16);
    EXPECT_EQ(CString(Cell(0, 2).toStdString()), CString("3.0"));
}

TEST_F(ExchangeViewTest, ANamedChoiceParameterIsPickedFromItsPartsOrLeftUnset) {
    ComponentList& components = Doc().GetSpecialComponents();
    ASSERT_GE(components.size(), 2u);
    // A name with a slash turns the parameter into a choice: the parts are numbered from 0, so
    // Trip is stored as 0 and Close as 1. The star stands for NOT_SET.
    components[1].m_name = "Trip/Close";  // Poll's group parameter
    Exchange(0).SetValueAt(1, 1);
    struct Case {
        const char* choice;
        LONG stored;
    };
    // Each round starts from what the one before stored. The box therefore shows Close (the 1 set
    // above), then Trip, then the star, while Trip, the star and Close are picked.
    for (const Case& c : {Case{"Trip", 0}, Case{"*", NOT_SET}, Case{"Close", 1}}) {
        QStringList offered;
        QString shown;
        answer = [&](QDialog& d) {
            auto& dialog = dynamic_cast<CKTEditExchParam&>(d);
            const auto& rows = dialog.RowComponents();
            // If component 1 has no row, the search gives the row count, where the grid has no
            // widget. The check below then cancels the dialog, and the empty list of offers fails
            // the test.
            const int row = static_cast<int>(std::find(rows.begin(), rows.end(), 1) - rows.begin());
            auto* combo = qobject_cast<QComboBox*>(dialog.Grid()->cellWidget(row, 0));
            if (!combo) return int(QDialog::Rejected);
            for (int i = 0; i < combo->count(); ++i) offered << combo->itemText(i);
            shown = combo->currentText();
            dialog.SetCellText(row, c.choice);
            dialog.accept();
            return dialog.result();
        };
        // Read before the command, since the dialog overwrites it and the expected text of the box
        // depends on the old value.
        const LONG before = Exchange(0).GetValueAt(1);
        view->SelectRow(0);
        Command(ID_EDIT_EXCHANGE_PROPERTIES);
        EXPECT_EQ(offered, (QStringList{"Trip", "Close", "*"}));
        EXPECT_EQ(shown, before == NOT_SET ? QString("*") : before == 0 ? QString("Trip") : QString("Close"));
        EXPECT_EQ(Exchange(0).GetValueAt(1), c.stored) << c.choice;
    }
}

TEST_F(ExchangeViewTest, CutCopyPasteDeleteAndUndoChangeExactlyOneRow) {
    // The row is selected before each command, so -1 makes a Paste append and any other row makes
    // it insert in front of that row.
    struct Step {
        int select;  // -1: none
        UINT command;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* after;
        const char* afterUndo;
    };
    // Only the last step is undone. After cut and paste, Undo takes the pasted Poll away and
    // leaves "Status Scan", not the list before the cut. Where the last step is itself an Undo,
    // the next one deletes again. Clearing the list leaves nothing that Undo could bring back.
    const Case cases[] = {
        {"cut first", {{0, ID_EDIT_CUT}}, "Status Scan", "Poll,Status Scan"},
        {"delete last", {{1, ID_DELETE_EXCHANGE}}, "Poll", "Poll,Status Scan"},
        {"copy and paste before",
         {{1, ID_EDIT_COPY}, {0, ID_EDIT_PASTE}},
         "Status Scan,Poll,Status Scan",
         "Poll,Status Scan"},
        {"paste at the end", {{0, ID_EDIT_COPY}, {-1, ID_EDIT_PASTE}}, "Poll,Status Scan,Poll", "Poll,Status Scan"},
        {"cut and paste moves", {{0, ID_EDIT_CUT}, {-1, ID_EDIT_PASTE}}, "Status Scan,Poll", "Status Scan"},
        {"undo twice redoes", {{0, ID_DELETE_EXCHANGE}, {-1, ID_EDIT_UNDO}}, "Poll,Status Scan", "Status Scan"},
        {"clear all", {{-1, ID_CLEAR_ALL_EXCHANGES}}, "", ""},
    };
    for (const Case& c : cases) {
        Command(ID_CREATE_DEFAULT_EXCHANGES);  // the templates again
        ASSERT_EQ(Names(), "Poll,Status Scan");
        // Cleared after the templates are loaded, so the modified flag checked below can only come
        // from the steps of the case.
        doc.SetModifiedFlag(false);
        for (const Step& s : c.steps) {
            view->SelectRow(s.select);
            Command(s.command);
        }
        EXPECT_EQ(Names(), c.after) << c.what;
        EXPECT_EQ(Rows(), c.after) << c.what;
        EXPECT_TRUE(doc.IsModified()) << c.what;
        Command(ID_EDIT_UNDO);
        EXPECT_EQ(Names(), c.afterUndo) << c.what;
        EXPECT_EQ(Rows(), c.afterUndo) << c.what;
    }
}

TEST_F(ExchangeViewTest, UndoOfAPasteRemovesThePastedExchangeAfterTheListWasReordered) {
    view->SelectRow(0);
    Command(ID_EDIT_COPY);
    // Renamed after the copy was taken. The paste still gives Poll, so the copy holds its own data
    // and the two exchanges can be told apart by name.
    Exchange(0).SetName("Poll copy source");
    view->SelectRow(-1);
    Command(ID_EDIT_PASTE);
    ASSERT_EQ(Names(), "Poll copy source,Status Scan,Poll");
    // The list is put in another order behind the view's back.
    {
        ExchangeList& list = Doc().GetExchanges();
        // The list is shared with a runner, so it is reordered under its lock. The braces release
        // the lock before the views are updated.
        CQorCriticalSectionLock lock(Doc().GetExchangeLock());
        std::reverse(list.begin(), list.end());
    }
    doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);  // the rows are written again
    ASSERT_EQ(Names(), "Poll,Status Scan,Poll copy source");
    ASSERT_EQ(Rows(), Names());
    // The pasted Poll was added at row 2 and now stands at row 0. Undo must find the exchange
    // itself; going by the old row would remove "Poll copy source" instead.
    Command(ID_EDIT_UNDO);
    EXPECT_EQ(Names(), "Status Scan,Poll copy source");
    EXPECT_EQ(Rows(), Names());

    // A list loaded anew leaves nothing to undo: the record named exchanges
    // that are gone.
    Command(ID_EDIT_UNDO);
    ASSERT_EQ(Names(), "Poll,Status Scan,Poll copy source");  // back where it was
    Command(ID_CREATE_DEFAULT_EXCHANGES);
    EXPECT_FALSE(Enabled(ID_EDIT_UNDO));
    // Sent although the command is disabled: the handler itself must also do nothing when there is
    // no record.
    Command(ID_EDIT_UNDO);
    EXPECT_EQ(Names(), "Poll,Status Scan");
    // So does an opened document, whose rows the view shows in place of the old.
    view->SelectRow(0);
    Command(ID_DELETE_EXCHANGE);
    QTemporaryDir folder;
    const QString path = folder.filePath("one.mon");
    // Saved while only Status Scan is left. The Undo that follows brings Poll back in memory, so
    // opening the file visibly changes the rows from two to one.
    ASSERT_TRUE(Doc().OnSaveDocument(FromQString(path)));
    Command(ID_EDIT_UNDO);
    ASSERT_EQ(Rows(), "Poll,Status Scan");
    ASSERT_TRUE(doc.OnOpenDocument(FromQString(path)));
    // Lets pending events run before the rows are read.
    QApplication::processEvents();
    EXPECT_EQ(Rows(), "Status Scan");
    EXPECT_FALSE(Enabled(ID_EDIT_UNDO));
}

TEST_F(ExchangeViewTest, DeletingALinkedExchangeIsRefusedAndAForeignPasteToo) {
    CKTExchangeElement link;
    link.SetType(ET_LINK);
    link.SetLink("Poll");
    Exchange(1).AddElement(link);
    // The link was set by name only; this call ties the names to the exchanges, which the check on
    // deletion relies on.
    Doc().LinkExchanges();
    view->SelectRow(0);
    Command(ID_DELETE_EXCHANGE);
    EXPECT_EQ(Names(), "Poll,Status Scan");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "Poll is linked to this exchange. You may not delete a linked exchange.");
    // A refused deletion must leave no undo record, or Undo would restore an exchange that never
    // went.
    EXPECT_EQ(view->GetUndoKind(), CParloViewExchange::kUndoNone);
    Command(ID_EDIT_CUT);  // the copy is taken, the exchange stays
    EXPECT_EQ(Names(), "Poll,Status Scan");
    EXPECT_TRUE(view->HasCopy());

    prompts.clear();
    // The copy taken above belongs to Binary, and the document now changes to another protocol.
    ASSERT_TRUE(Doc().LoadProtocol(protocol_id::kAsynchGeneric));
    Command(ID_CREATE_DEFAULT_EXCHANGES);
    // The templates of this protocol are not spelled out; their names are kept to show that the
    // refused Paste adds nothing.
    const std::string generic = Names();
    view->SelectRow(0);
    Command(ID_EDIT_PASTE);
    EXPECT_EQ(Names(), generic);
    ASSERT_FALSE(prompts.empty());
    EXPECT_NE(prompts.back().find("cannot be pasted"), std::string::npos) << testing::PrintToString(prompts);
}

TEST_F(ExchangeViewTest, CreateExchangeTemplateInsertsTheChosenTemplateAtTheSelection) {
    std::vector<std::string> offered;
    answer = [&](QDialog& d) {
        auto& select = dynamic_cast<CKTExchSelectDialog&>(d);
        for (int i = 0; i < select.List()->count(); ++i)
            offered.push_back(select.List()->item(i)->text().toStdString());
        // Row 1 is Status Scan. The row is set and Accepted returned without pressing OK, so the
        // command must take its choice from the list's current row.
        select.List()->setCurrentRow(1);
        return int(QDialog::Accepted);
    };
    view->SelectRow(1);
    Command(ID_CREATE_EXCHANGE_TEMPLATE);
    EXPECT_EQ(offered, (std::vector<std::string>{"Poll", "Status Scan"}));
    EXPECT_EQ(Names(), "Poll,Status Scan,Status Scan");
    EXPECT_EQ(log.hints, std::vector<int>{HINT_EXCHANGE_ADDED});
    EXPECT_TRUE(doc.IsModified());
    Command(ID_EDIT_UNDO);
    EXPECT_EQ(Names(), "Poll,Status Scan");

    answer = [](QDialog&) { return int(QDialog::Rejected); };
    // A cancelled choice inserts nothing, even though Undo has just changed the list.
    Command(ID_CREATE_EXCHANGE_TEMPLATE);
    EXPECT_EQ(Names(), "Poll,Status Scan");
}

TEST_F(ExchangeViewTest, SendContinuouslySendsOnItsPeriodUntilStopped) {
    QTemporaryDir folder;
    kxtest::TestLine line;
    Doc().GetSettings().SetString(CString(keys::event_logfile), FromQString(folder.filePath("EventLog.evl")));
    Doc().ReadEventSettings();
    Doc().SetPortA(line.name);
    Doc().SetPortB(line.name);
    // 200 ms, the same as the 0.2 s typed into the dialog during the run, so the edit does not
    // change the rate counted below.
    Exchange(0).SetPeriod(200);
    view->SelectRow(0);
    Command(ID_SEND_CONTINUOUSLY);
    ASSERT_TRUE(Doc().IsRunning()) << (prompts.empty() ? "" : prompts.front());
    EXPECT_FALSE(Enabled(ID_SEND_ONCE));
    EXPECT_FALSE(Enabled(ID_DELETE_EXCHANGE));  // a runner holds the exchanges
    EXPECT_FALSE(Enabled(ID_CREATE_EXCHANGE_TEMPLATE));
    EXPECT_TRUE(Enabled(ID_EDIT_EXCHANGE_PROPERTIES));
    // Edits of properties go on while it runs.
    answer = EditProperties("Poll", "0.2", "1");
    Command(ID_EDIT_EXCHANGE_PROPERTIES);
    EXPECT_TRUE(warnings.empty());
    // The test answers each poll as the RTU would; the next poll follows
    // on the period.
    int polls = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
        // A read that ends with fewer than two octets is not counted as a poll, and no reply is
        // written for it.
        if (line.Read(2, 300).size() < 2) continue;
        ++polls;
        line.Write({0x01, 0x01, 0x00});
    }
    // 1500 ms at a period of 200 ms give about 7 polls. The lower bound leaves room for a slow
    // machine, while the upper one fails if polls follow each reply at once.
    EXPECT_GE(polls, 4);
    EXPECT_LE(polls, 9);  // not faster than the period

    // The definition changes under the run: the reply part goes, and the
    // polls go on without waiting for one.
    answer = [](QDialog& d) {
        auto& dialog = dynamic_cast<CKTExchDefDialog&>(d);
        dialog.SelectDirectionItem(2);  // "From RTU"
        // Deleting a direction item takes its whole run. The reply goes and the two request
        // elements stay.
        dialog.OnDelete();
        dialog.accept();
        return dialog.result();
    };
    Command(ID_EDIT_EXCHANGE_DEFINITION);
    EXPECT_EQ(Exchange(0).GetElementCount(), 2);
    EXPECT_TRUE(Doc().IsRunning());
    // No reply is written any more, so six octets can arrive only if the runner goes on without
    // one. At the two octets counted for each poll above, that is three polls.
    EXPECT_EQ(line.Read(6, 6000).size(), 6u);
    Command(ID_STOP);
    ASSERT_FALSE(Doc().IsRunning());
    // Octets sent before the stop may still be on the line. They are taken off first, so that the
    // silence checked next, three periods long, is not broken by them.
    line.Read(64, 100);  // what was under way
    EXPECT_TRUE(line.Read(1, 600).empty());
}

#ifdef KX_HAVE_QTEST
// With every view and a settings sheet open, no key is held by two commands
// of one window (a key held twice does nothing at all), and Shift+Del, the
// Edit menu's key for Delete, deletes the exchange chosen in the list.
TEST_F(ExchangeViewTest, NoKeyStartsTwoCommandsAndShiftDelDeletesTheChosenExchange) {
    // Opens a view of each kind the program has, so that the shortcuts they bring are part of the
    // search.
    for (const DocTemplate& t : DocTemplates()) frame.OpenView(t.kind);
    std::unique_ptr<CKTPropertySheetFrame> sheet(frame.CreateSheetFrame(ui_strings::kTimelineProperties,
                                                                        {SettingsPageId::Delays,
                                                                         SettingsPageId::SystemDefaults}));
    sheet->ShowForDocument(&doc);
    QApplication::processEvents();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        // Collected afresh for each top-level window: the same key may serve two windows, but not
        // two commands within one.
        std::map<QString, QStringList> owners;
        for (QAction* a : window->findChildren<QAction*>()) {
            // A document window's own system menu (Close on Ctrl+F4) acts on
            // that window alone.
            auto* menu = qobject_cast<QMenu*>(a->parent());
            auto* sub = menu ? qobject_cast<QMdiSubWindow*>(menu->parent()) : nullptr;
            if (sub && sub->systemMenu() == menu) continue;
            for (const QKeySequence& key : a->shortcuts()) owners[key.toString()] << a->text();
        }
        // Keys can also be held by shortcut objects that belong to no action; they compete for the
        // same key and are counted with the actions.
        for (QShortcut* shortcut : window->findChildren<QShortcut*>())
            owners[shortcut->key().toString()] << shortcut->objectName();
        for (const auto& [key, names] : owners)
            EXPECT_EQ(names.size(), 1) << window->windowTitle().toStdString() << ": " << key.toStdString() << " is "
                                       << names.join(", ").toStdString();
    }
    EXPECT_EQ(frame.ShortcutOwner(QKeySequence(Qt::SHIFT | Qt::Key_Delete)), frame.Action(ID_DELETE_EXCHANGE));
    // Closes the settings sheet before the main window is made active for the key press.
    sheet.reset();

    frame.activateWindow();
    // The key press needs an active window; without one the test ends here instead of failing
    // later for a less clear reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    frame.OpenView(ViewKind::ExchangeList);
    // Opening all the views may have changed which one is current, so the fixture's pointer is
    // looked up again.
    view = dynamic_cast<CParloViewExchange*>(frame.FindView(ViewKind::ExchangeList));
    ASSERT_NE(view, nullptr);
    Command(ID_CREATE_DEFAULT_EXCHANGES);
    ASSERT_EQ(Names(), "Poll,Status Scan");
    view->SelectRow(0);
    view->ActiveView()->setFocus();
    // Qt does not trigger a disabled action by its shortcut, so the idle pass must enable Delete
    // for the new selection before the key is pressed.
    frame.OnIdle();
    QTest::keyClick(view->ActiveView(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(Names(), "Status Scan");
    EXPECT_EQ(Rows(), "Status Scan");
    EXPECT_TRUE(doc.IsModified());
}
#endif

TEST(ExchangeDefinitionText, ElementsAreDescribedByTypeCountAndValue) {
    struct Case {
        int type;
        int count;
        LONGLONG value;
        LONGLONG addl;
        int format;
        const char* text;
    };
    const std::vector<CString> names = {"RTU", "Group", "Point"};
    // Format 3 writes 0x12 as 12x, format 1 writes decimal. The additional value is a bit mask
    // over the names: 0x5 has bits 0 and 2 set, hence RTU and Point. For a repeat, the count gives
    // the repetitions and the value the number of elements. The blanks in the expected texts are
    // part of the comparison.
    const Case cases[] = {
        {ET_CONSTANT, 1, 0x12, 0, 3, "Constant: 1 word, value 12x"},
        {ET_CONSTANT, 2, 7, 0x5, 1, "Constant: 2 words, value 7 with RTU  & Point "},
        {ET_OPTIONAL, 1, 1, 0, 1, "Optional: 1 word, value 1"},
        {ET_DATA, 3, 0, 0, 1, "Data: 3 words"},
        {ET_ANALOG, 0, 0, 0, 0, "Analog Points: unknown quantity of points"},
        {ET_XPULSE, 1, 0, 0, 0, "Pulse Exception: 1 point"},
        {ET_DIGITAL, 2, 0, 0, 0, "Digital Points: 2 blocks"},
        {ET_POINTS, 1, 0, 0, 0, "Point Data: 1 word"},
        {ET_REPEAT, 2, 1, 0, 1, "Repeat: 1 element with  2 repetitions"},
        {ET_DATETIME, 1, 0, 0, 0, "Date and Time"},
        {ET_NO_SECURITY, 1, 0, 0, 0, "Unimplemented Message Type"},
    };
    for (const Case& c : cases) {
        CKTExchangeElement e;
        e.SetType(c.type);
        e.SetCount(c.count);
        e.SetValue(CQorTypeData(c.value, 32, TD_SIGNED));
        e.SetAddl(CQorTypeData(c.addl, 32, TD_SIGNED));
        e.SetDisplayFormat(c.format);
        EXPECT_EQ(CKTExchDefDialog::DescribeElement(e, names), CString(c.text)) << c.type;
    }
}

TEST_F(ExchangeViewTest, DefinitionDialogEditsAWorkingCopyThatOkAppliesAndCancelDrops) {
    view->SelectRow(0);
    const int before = Exchange(0).GetElementCount();
    std::vector<std::string> tree;
    // Cancel after deleting the first run: the exchange keeps its elements.
    answer = [&](QDialog& d) {
        auto& dialog = dynamic_cast<CKTExchDefDialog&>(d);
        QTreeWidget* t = dialog.Tree();
        // The labels are copied before the deletion below, which removes items from the tree.
        for (int i = 0; i < t->topLevelItemCount(); ++i) tree.push_back(t->topLevelItem(i)->text(0).toStdString());
        dialog.OnDelete();  // the first direction item is selected: its whole run goes
        EXPECT_EQ(dialog.Tree()->topLevelItemCount(), 1);
        // The tree has already lost a run at this point, yet rejecting must leave the exchange as
        // it was: the dialog edits only its copy.
        return int(QDialog::Rejected);
    };
    Command(ID_EDIT_EXCHANGE_DEFINITION);
    EXPECT_EQ(tree, (std::vector<std::string>{"To RTU", "From RTU"}));
    EXPECT_EQ(Exchange(0).GetElementCount(), before);
    EXPECT_FALSE(doc.IsModified());

    // OK: a new data element of 4 words at the end, the run of requests gone.
    answer = [&](QDialog& d) {
        if (auto* type = dynamic_cast<CKTExchangeElemType*>(&d)) {
            const auto found = type->List()->findItems("Data", Qt::MatchExactly);
            type->List()->setCurrentItem(found.front());
            return int(QDialog::Accepted);
        }
        if (auto* prop = dynamic_cast<CKTExchElemProp*>(&d)) {
            prop->Edit(1)->setText("4");
            prop->accept();
            return prop->result();
        }
        auto& dialog = dynamic_cast<CKTExchDefDialog&>(d);
        dialog.OnDelete();
        // With the requests gone, element 0 is the first response, and the new element goes in
        // after it.
        dialog.SelectElement(0);
        dialog.OnAddElement();
        dialog.NameEdit()->setText("Poll data");
        dialog.accept();
        return dialog.result();
    };
    Command(ID_EDIT_EXCHANGE_DEFINITION);
    EXPECT_EQ(Names(), "Poll data,Status Scan");
    // Two request elements went and one data element came, so the count drops by one.
    ASSERT_EQ(Exchange(0).GetElementCount(), before - 1);
    const CKTExchangeElement& added = Exchange(0).GetElements()[1];
    EXPECT_EQ(added.GetType(), ET_DATA);
    EXPECT_EQ(added.GetCount(), 4);
    EXPECT_EQ(added.GetFlags(), 1);  // it joined the run of responses it was added to
    EXPECT_TRUE(doc.IsModified());
    Command(ID_EDIT_UNDO);
    EXPECT_EQ(Names(), "Poll,Status Scan");
    // One Undo takes back the name and the elements together, as OK applied them in one edit.
    EXPECT_EQ(Exchange(0).GetElementCount(), before);
}

TEST_F(ExchangeViewTest, ElementPropertiesOfALinkAndADigitalElement) {
    CKTExchangeElement link;
    link.SetType(ET_LINK);
    // Flag 1 marks the responses, so the link joins the run at the end of the exchange.
    link.SetFlags(1);
    link.SetLink("Poll");
    Exchange(1).AddElement(link);
    Doc().LinkExchanges();
    // The link was appended last, so the digital element is the one just before it; the type is
    // asserted below before anything relies on that.
    const int linkIndex = Exchange(1).GetElementCount() - 1;
    const int digitalIndex = linkIndex - 1;
    {
        CKTExchangeElement& digital = Exchange(1).GetElements()[static_cast<size_t>(digitalIndex)];
        ASSERT_EQ(digital.GetType(), ET_DIGITAL);
        digital.SetValue(CQorTypeData(10, 32, TD_SIGNED));
        digital.SetDisplayFormat(1);  // decimal
    }

    std::vector<std::string> offered;
    QString maskShown, valueBefore, valueAfter;
    // Entered three times within the definition dialog's own call at most one level deep: once for
    // the link's list and once for the digital element's properties, after the first call for the
    // definition dialog itself.
    answer = [&](QDialog& d) {
        if (auto* select = dynamic_cast<CKTExchSelectDialog*>(&d)) {
            for (int i = 0; i < select->List()->count(); ++i)
                offered.push_back(select->List()->item(i)->text().toStdString());
            // The dialog is accepted with no choice, which is how a link is taken away; cancelling
            // would keep it.
            select->List()->clearSelection();  // nothing chosen: the link is emptied
            return int(QDialog::Accepted);
        }
        if (auto* prop = dynamic_cast<CKTExchElemProp*>(&d)) {
            // Field 0 holds the value and field 2 the toggle mask. The mask is shown in hex
            // whatever the display format is.
            maskShown = prop->Edit(2)->text();
            valueBefore = prop->Edit(0)->text();
            // The entry is found by its stored format number, not by its place in the list. The
            // value field must be rewritten at once: 10 in decimal no longer reads "10".
            prop->Formats()->setCurrentIndex(prop->Formats()->findData(3));  // Hex
            valueAfter = prop->Edit(0)->text();
            EXPECT_EQ(prop->Edit(2)->text(), maskShown);  // only the value follows the format
            // The x marks hexadecimal, so F is stored as 15.
            prop->Edit(2)->setText("Fx");
            prop->accept();
            return prop->result();
        }
        auto& dialog = dynamic_cast<CKTExchDefDialog&>(d);
        dialog.SelectElement(linkIndex);
        dialog.OnProperties();
        dialog.SelectElement(digitalIndex);
        dialog.OnProperties();
        dialog.accept();
        return dialog.result();
    };
    view->SelectRow(1);
    Command(ID_EDIT_EXCHANGE_DEFINITION);
    EXPECT_EQ(offered, std::vector<std::string>{"Poll"});  // never the exchange itself
    const auto& elements = Exchange(1).GetElements();
    EXPECT_TRUE(elements[static_cast<size_t>(linkIndex)].GetLink().IsEmpty());
    // Both the name and the resolved pointer must be cleared. A pointer left behind would still
    // tie Poll to this exchange and could block its deletion below.
    EXPECT_EQ(elements[static_cast<size_t>(linkIndex)].GetLinkPtr(), nullptr);
    EXPECT_EQ(maskShown.toStdString(), "00x");  // the toggle mask in hex
    EXPECT_EQ(valueBefore.toStdString(), "10");
    EXPECT_NE(valueAfter, valueBefore);
    EXPECT_EQ(elements[static_cast<size_t>(digitalIndex)].GetAddl().GetInt64(), 15);
    EXPECT_EQ(elements[static_cast<size_t>(digitalIndex)].GetDisplayFormat(), 3);
    // Poll may go now: nothing links to it any more.
    view->SelectRow(0);
    Command(ID_DELETE_EXCHANGE);
    EXPECT_EQ(Names(), "Status Scan");
}

// ---- view modes and icons ----------------------------------------------------------------

const UINT kViewModes[] = {ID_VIEW_LARGEICON, ID_VIEW_SMALLICON, ID_VIEW_LIST, ID_VIEW_DETAILS};

TEST_F(ExchangeViewTest, EveryViewModeKeepsTheSelectionAndIsCheckedAlone) {
    EXPECT_EQ(view->GetViewMode(), static_cast<UINT>(ID_VIEW_DETAILS));
    view->SelectRow(1);
    // The details mode comes last in the list, so the row must survive the change from table to
    // icons, between the icon modes, and back to the table.
    for (UINT mode : kViewModes) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(Enabled(mode));
        Command(mode);
        EXPECT_EQ(view->GetViewMode(), mode);
        EXPECT_EQ(view->GetSelectedExchange(), &Exchange(1));
        // One of the two views shows, and it is the mode's.
        const bool details = mode == ID_VIEW_DETAILS;
        EXPECT_EQ(view->Table()->isVisible(), details);
        EXPECT_EQ(view->IconList()->isVisible(), !details);
        // The table and the icon list are separate widgets, so the one now shown must carry the
        // selection itself.
        EXPECT_EQ(view->ActiveView()->currentIndex().row(), 1);
        frame.OnIdle();
        // Checks all four mode actions, so a mark left on the previous mode fails too.
        for (UINT other : kViewModes) EXPECT_EQ(frame.Action(other)->isChecked(), other == mode) << other;
        // The Send and edit commands follow the selection in every mode.
        EXPECT_TRUE(Enabled(ID_EDIT_EXCHANGE_PROPERTIES));
        EXPECT_TRUE(Enabled(ID_DELETE_EXCHANGE));
    }
    Command(ID_VIEW_LARGEICON);
    EXPECT_EQ(view->IconList()->viewMode(), QListView::IconMode);
    EXPECT_EQ(view->IconList()->iconSize(), QSize(32, 32));
    Command(ID_VIEW_SMALLICON);
    EXPECT_EQ(view->IconList()->viewMode(), QListView::ListMode);
    // Small icons and list both use Qt's list mode; the direction in which the items flow is what
    // sets them apart.
    EXPECT_EQ(view->IconList()->flow(), QListView::LeftToRight);
    EXPECT_EQ(view->IconList()->iconSize(), QSize(16, 16));
    Command(ID_VIEW_LIST);
    EXPECT_EQ(view->IconList()->flow(), QListView::TopToBottom);

    // Nothing selected in one mode is nothing selected in the next.
    view->SelectRow(-1);
    // The opposite of the loop above: a change of mode must not choose a row by itself, which
    // would arm Delete without the user having picked anything.
    for (UINT mode : kViewModes) {
        Command(mode);
        EXPECT_EQ(view->GetSelectedExchange(), nullptr) << mode;
        EXPECT_FALSE(Enabled(ID_DELETE_EXCHANGE)) << mode;
    }
    EXPECT_TRUE(Enabled(ID_VIEW_LIST));
}

TEST_F(ExchangeViewTest, CommandsActOnTheExchangeChosenInEachMode) {
    for (UINT mode : kViewModes) {
        SCOPED_TRACE(mode);
        Command(mode);
        // Taken after the mode command, because the active view is another widget in the icon
        // modes than in details.
        QAbstractItemView* shown = view->ActiveView();
        // Chosen in the mode's own view, as a click does.
        shown->setCurrentIndex(view->Model()->index(1, 0));
        ASSERT_EQ(view->GetSelectedExchange(), &Exchange(1));

        Command(ID_DELETE_EXCHANGE);
        EXPECT_EQ(Names(), "Poll");
        EXPECT_EQ(Rows(), "Poll");
        // Each edit in this loop is undone before the next, so every mode starts from the same two
        // exchanges.
        Command(ID_EDIT_UNDO);
        ASSERT_EQ(Names(), "Poll,Status Scan");

        shown->setCurrentIndex(view->Model()->index(0, 0));
        Command(ID_EDIT_COPY);
        shown->setCurrentIndex(view->Model()->index(1, 0));
        Command(ID_EDIT_PASTE);  // before the selected row
        EXPECT_EQ(Names(), "Poll,Poll,Status Scan");
        Command(ID_EDIT_UNDO);
        ASSERT_EQ(Names(), "Poll,Status Scan");

        // Enter opens the properties of the exchange chosen in this view.
        shown->setCurrentIndex(view->Model()->index(1, 0));
        // Set before the key is sent: the event is delivered directly, and the dialog opens and is
        // answered before sendEvent returns.
        answer = EditProperties("Scan B", "2", "1");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(shown, &enter);
        EXPECT_EQ(Names(), "Poll,Scan B");
        EXPECT_EQ(Cell(1, 0), "Scan B");
        Command(ID_EDIT_UNDO);
        ASSERT_EQ(Names(), "Poll,Status Scan");
    }
}

TEST_F(ExchangeViewTest, EachRowShowsTheImageOfItsExchangesIconCode) {
    const int codes[] = {ICON_DEFAULT,       ICON_SCAN,         ICON_ANALOG,   ICON_DIGITAL, ICON_PULSE,
                         ICON_ANALOGCTL,     ICON_DIGITALCTL,   ICON_PULSECTL, ICON_CLOCK,   ICON_SOELOG,
                         ICON_DIGITALCTLSBO, ICON_ANALOGCTLSBO, ICON_FILE};
    // Each code has an image of its own, in both sizes.
    for (int size : {16, 32}) {
        // Each pair is compared once. Thirteen different codes give 13 * 12 / 2 = 78 pairs for
        // each size.
        for (int a : codes)
            for (int b : codes)
                if (a < b) {
                    EXPECT_NE(ExchangeIconImage(a, size), ExchangeIconImage(b, size)) << a << " " << b;
                }
    }
    // An unknown code falls back to the default image, so a row is never left without one.
    EXPECT_EQ(ExchangeIconImage(99, 16), ExchangeIconImage(ICON_DEFAULT, 16));  // an unknown code

    const CExchangeListModel& model = *view->Model();
    const auto shown = [&](int row, int size) {
        const QIcon icon = model.data(model.index(row, 0), Qt::DecorationRole).value<QIcon>();
        // Comparing images in Qt also depends on their pixel format, so the pixmap drawn from the
        // icon is converted to a fixed one first.
        return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::DecorationRole).isValid());  // the name's cell only
    for (int code : codes) {
        SCOPED_TRACE(code);
        Exchange(0).SetIcon(code);
        HintPayload payload;
        // Setting the code does not tell the view anything; the hint must name the exchange so
        // that its row is written again.
        payload.exchange = &Exchange(0);
        doc.UpdateAllViews(nullptr, HINT_EXCHANGE_CHANGED, payload);
        EXPECT_EQ(shown(0, 16), ExchangeIconImage(code, 16));
        EXPECT_EQ(shown(0, 32), ExchangeIconImage(code, 32));
    }
    // A row filled from the list (a document opened) has its code too.
    Exchange(1).SetIcon(ICON_CLOCK);
    // This hint names no exchange, so the rows are filled from the document's list and must pick
    // up the icon code there.
    doc.UpdateAllViews(nullptr, HINT_EXCHANGES_LOADED);
    EXPECT_EQ(shown(1, 16), ExchangeIconImage(ICON_CLOCK, 16));
}

}  // namespace
