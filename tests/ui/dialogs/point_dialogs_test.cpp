/*
 * Drives the point dialogs, the point list view and the table editors against a real document and
 * a real SQLite file, then checks what reached that file. Three fixtures build on each other: the
 * first opens a point list in a temporary folder and scripts the dialogs that open, the next adds
 * a view with one RTU, the last adds helpers for editing grids. A second connection to the same
 * file reads results and takes write locks as another program would. Dialogs run through a
 * replaceable function, so a test answers them in turn without a modal loop.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSqlTableModel>
#include <QTableView>
#include <QTemporaryDir>

#include "app/ui/dialogs/point_dialogs.h"
#include "app/ui/dialogs/point_table_editors.h"
#include "app/ui/qt_text.h"
#include "app/ui/views/point_values_view.h"
#include "core/keys.h"
#include "engine/registry/protocol_holder.h"
#include "engine/registry/protocol_ids.h"
#include "platform/app_folders.h"
#include "ui/real_document_fixture.h"

namespace {

// A second connection to the point list file, as another program would hold.
class FileConnection {
public:
    // Opened after the document has opened the same path, so both connections share one file. The
    // connection sees what the document has committed, while its own open transaction holds off
    // the document's writes.
    explicit FileConnection(const QString& path) { sqlite3_open(path.toStdString().c_str(), &m_db); }
    ~FileConnection() { sqlite3_close(m_db); }
    FileConnection(const FileConnection&) = delete;
    FileConnection& operator=(const FileConnection&) = delete;

    // Runs a statement with its texts bound ("?" parameters, texts or NULL
    // for nullptr); false when the file refused it.
    bool Run(const char* sql, const std::vector<const char*>& values = {}) {
        // sqlite3_prepare_v2 compiles only the first statement of the text, so a call runs one
        // statement. "BEGIN IMMEDIATE" and "ROLLBACK" are therefore separate calls on this
        // connection, and the transaction stays open between them.
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) return false;
        // SQLite counts parameters from 1, hence i + 1. SQLITE_TRANSIENT makes SQLite copy the
        // text, so the caller's strings need not outlive the bind.
        for (size_t i = 0; i < values.size(); ++i) {
            if (values[i])
                sqlite3_bind_text(st, static_cast<int>(i + 1), values[i], -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(st, static_cast<int>(i + 1));
        }
        // One step completes an INSERT, UPDATE or DELETE (SQLITE_DONE) or reaches the first row of
        // a query (SQLITE_ROW). The code is kept before finalize ends the statement; a constraint
        // or lock error makes the result false.
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    // The first column of each row, as text ("<null>" for NULL).
    std::vector<std::string> Column(const char* sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            // The pointer belongs to the statement and holds until the next step, so the text is
            // copied into the vector at once. Numbers arrive converted: an INTEGER 2 reads "2", a
            // REAL 10 reads "10.0".
            const unsigned char* text = sqlite3_column_text(st, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

// The lines a select dialog lists.
std::vector<std::string> Lines(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

// Chooses a line of a select dialog and presses OK.
int ChooseLine(QDialog& dialog, int line) {
    // Returns what the dialog's result is after accept(), so it can stand as the whole answer to a
    // dialog. A dialog that refuses the OK keeps its earlier result, which is Rejected for a new
    // QDialog.
    auto* list = dialog.findChild<QListWidget*>("list");
    EXPECT_NE(list, nullptr);
    if (!list) return QDialog::Rejected;
    // The rows must be loaded before count() is compared and a row is set, because the range check
    // below silently skips a line the list does not have.
    if (auto* select = dynamic_cast<CKTPointSelectBase*>(&dialog)) select->OnInitDialog();
    if (line >= 0 && line < list->count()) list->setCurrentRow(line);
    dialog.accept();
    return dialog.result();
}

// Gives a test its own point list file under the binary protocol, and puts back the two things
// that live longer than a test: the dialog function and the protocol's options file.
class PointDialogsTest : public kxtest::RealDocumentTest {
protected:
    // The order matters: the protocol is chosen before the point list is opened, and the document
    // opens the file before the second connection does. The prompts are emptied last of these, so
    // a test counts only its own messages.
    void SetUp() override {
        RealDocumentTest::SetUp();
        ASSERT_TRUE(Doc().SelectProtocolById(protocol_id::kBinary));
        dbFile = folder.filePath("PointList.db");
        ASSERT_TRUE(Doc().OpenPointDatabase(FromQString(dbFile)));
        file = std::make_unique<FileConnection>(dbFile);
        // PointDialogExec() gives a reference to the function that runs dialogs. The copy is
        // needed because Answer() assigns over it.
        saved = PointDialogExec();
        prompts.clear();  // what choosing the protocol said
        // The options file outlives the test; it is put back as it was.
        options = ToQString(GetSettingsPath(CProtocolHolder::ShortNameOf(protocol_id::kBinary) + ".opt"));
        QFile before(options);
        hadOptions = before.open(QIODevice::ReadOnly);
        // With no file at the start hadOptions stays false, and TearDown then removes whatever the
        // test created instead of writing an empty file.
        if (hadOptions) optionsText = before.readAll();
    }
    // The dialog function goes back first, since the one set by Answer() captures this fixture and
    // must not be called after it is gone. The options file is restored after the base teardown,
    // so anything written during that step is undone too.
    void TearDown() override {
        PointDialogExec() = saved;
        file.reset();
        RealDocumentTest::TearDown();
        QFile after(options);
        if (!hadOptions) {
            after.remove();
        } else if (after.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            after.write(optionsText);
        }
    }
    // The dialogs that open next are answered by these, in turn.
    void Answer(std::vector<std::function<int(QDialog&)>> answers) {
        queue = std::move(answers);
        // Replaces the dialog function for the rest of the test. A dialog that opens when the
        // queue is empty fails the test and is rejected, so it cannot block. Answers left over are
        // not reported here; a test that cares checks queue itself.
        PointDialogExec() = [this](QDialog& dialog) {
            if (queue.empty()) {
                ADD_FAILURE() << "an unexpected dialog: " << dialog.windowTitle().toStdString();
                return static_cast<int>(QDialog::Rejected);
            }
            // Copied and removed from the queue before it runs, because an answer may open a
            // further dialog. When the digital dialog's answer clicks "selectStates", the nested
            // select dialog must find the second answer in front, and the running function must
            // survive the erase.
            auto answer = queue.front();
            queue.erase(queue.begin());
            // show() returns at once where exec() would wait for a user, so the answer runs
            // straight after it. The dialog really is visible meanwhile, which lets answers test
            // isVisible() on its controls.
            dialog.show();
            const int result = answer(dialog);
            dialog.hide();
            return result;
        };
    }
    template <class T>
    static T* Child(QWidget& w, const char* name) {
        // Static, so that answers written as lambdas without a capture can call it. Both the
        // widget's class and its object name must match, and a miss is reported under that name.
        T* child = w.findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // Declared before the connection and so destroyed after it: the folder is removed only once
    // the file in it has been closed.
    QTemporaryDir folder;
    QString dbFile;
    std::unique_ptr<FileConnection> file;
    std::function<int(QDialog&)> saved;
    // The answers still to be given, first one next. Answer() replaces the whole list.
    std::vector<std::function<int(QDialog&)>> queue;
    QString options;
    bool hadOptions = false;
    QByteArray optionsText;
};

// The four dialogs share a base class, so one loop checks loading, the refused OK and the accepted
// OK. The fields each one fills from its row are checked after the loop.
TEST_F(PointDialogsTest, SelectDialogsListTheirTablesRowsAndTakeTheChosenOne) {
    // Covers units that are present, NULL and quoted. A NULL unit leaves out its tab as well, so
    // the second row lists as "0.001\t0"; the doubled '' is SQL for one quote, giving "in" 'ft'.
    ASSERT_TRUE(file->Run("INSERT INTO AnalogConv VALUES (2.5, -10, 'V'), (0.001, 0, NULL), (1, 2, '\"in\" ''ft''')"));
    ASSERT_TRUE(file->Run("INSERT INTO AnalogLimit VALUES (100, -5), (1.5, 0.5)"));
    ASSERT_TRUE(file->Run("INSERT INTO PulseConv VALUES (0.1, 'kWh'), (4, '')"));
    // The second row starts with a blob, X'01'. In the lines expected below it shows as two
    // blanks, just as the NULL and the empty text do. The fifth column, the alarm mask, is not
    // listed.
    ASSERT_TRUE(
        file->Run("INSERT INTO DigitalState VALUES ('Open', 'Closed', NULL, 'Fault', 8), (X'01', 'On', '', 'x', 0)"));
    CKTPointAIConvSelect aiConv;
    CKTPointAILimitSelect aiLimit;
    CKTPointPIConvSelect piConv;
    CKTPointDIStateSelect diState;
    const std::pair<CKTPointSelectBase*, std::vector<std::string>> cases[] = {
        {&aiConv, {"2.5\t-10\tV", "0.001\t0", "1\t2\t\"in\" 'ft'"}},
        {&aiLimit, {"100\t-5", "1.5\t0.5"}},
        {&piConv, {"0.1\tkWh", "4"}},
        // An empty name shows two blanks; a number where a name belongs, none.
        {&diState, {"Open\tClosed\t  \tFault", "  \tOn\t  \tx"}},
    };
    for (const auto& [dialog, lines] : cases) {
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        // The document is set first because OnInitDialog reads the table through it.
        dialog->m_pDoc = &Doc();
        dialog->OnInitDialog();
        EXPECT_EQ(Lines(dialog->List()), lines);
        // OK without a choice keeps the dialog open.
        dialog->show();
        // No row is current yet, so accept() must neither close the dialog nor set an index. The
        // same call after setCurrentRow(0) does both.
        dialog->accept();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->m_nIndex, -1);
        dialog->List()->setCurrentRow(0);
        dialog->accept();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->m_nIndex, 0);
    }
    EXPECT_EQ(aiConv.m_dScale, 2.5);
    EXPECT_EQ(aiConv.m_dOffset, -10);
    EXPECT_EQ(aiConv.m_strUnits, "V");
    EXPECT_EQ(aiLimit.m_dHighLimit, 100);
    EXPECT_EQ(aiLimit.m_dLowLimit, -5);
    EXPECT_EQ(piConv.m_dScale, 0.1);
    EXPECT_EQ(piConv.m_strUnits, "kWh");
    EXPECT_EQ(diState.m_strState[1], "Closed");
    // The two blanks in the list are only for display: the NULL state comes back as an empty
    // string.
    EXPECT_EQ(diState.m_strState[2], "");
    EXPECT_TRUE(prompts.empty()) << prompts.front();
}

TEST_F(PointDialogsTest, ANumberTableEndsAtItsFirstRowWithoutANumberAndAClosedFileListsNothing) {
    // SQLite keeps 'high' as text even in a numeric column. Reading stops there instead of
    // skipping the row, so (30, 3) is not listed although it is valid.
    ASSERT_TRUE(file->Run("INSERT INTO AnalogLimit VALUES (10, 1), ('high', 2), (30, 3)"));
    CKTPointAILimitSelect limits;
    limits.m_pDoc = &Doc();
    limits.OnInitDialog();
    EXPECT_EQ(Lines(limits.List()), (std::vector<std::string>{"10\t1"}));

    // With the point list closed the dialog still opens, empty and without a message. As no row
    // can be chosen, accept() leaves it open.
    Doc().GetPointDatabase().Close();
    CKTPointAILimitSelect closed;
    closed.m_pDoc = &Doc();
    closed.OnInitDialog();
    EXPECT_EQ(closed.List()->count(), 0);
    closed.show();
    closed.accept();
    EXPECT_TRUE(closed.isVisible());
    EXPECT_TRUE(prompts.empty()) << prompts.front();
}

TEST_F(PointDialogsTest, TheAnalogDialogTakesAConversionAndLimitsFromTheTables) {
    ASSERT_TRUE(file->Run("INSERT INTO AnalogConv VALUES (1, 0, 'A'), (2.5, -10, 'V')"));
    ASSERT_TRUE(file->Run("INSERT INTO AnalogLimit VALUES (90, 10)"));
    // The members are the dialog's input and output: they are set before show() fills the controls
    // from them, and accept() writes the controls back. The suffix appears only in the title.
    CKTPointAIDialog dialog;
    dialog.m_pDoc = &Doc();
    dialog.m_strSuffix = "AI 3";
    dialog.m_strName = "Flow";
    dialog.m_dScale = 1;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Analog Properties   ( AI 3 )");
    EXPECT_EQ(Child<QLineEdit>(dialog, "name")->text(), "Flow");

    // The name typed before Select stays; the chosen row fills its fields.
    Child<QLineEdit>(dialog, "name")->setText("Level");
    Answer({[](QDialog& d) { return ChooseLine(d, 1); }, [](QDialog& d) { return ChooseLine(d, 0); }});
    Child<QPushButton>(dialog, "selectConversion")->click();
    EXPECT_EQ(Child<QLineEdit>(dialog, "scale")->text(), "2.5");
    EXPECT_EQ(Child<QLineEdit>(dialog, "offset")->text(), "-10");
    EXPECT_EQ(Child<QLineEdit>(dialog, "units")->text(), "V");
    Child<QPushButton>(dialog, "selectLimits")->click();
    EXPECT_EQ(Child<QLineEdit>(dialog, "highLimit")->text(), "90");
    EXPECT_EQ(Child<QLineEdit>(dialog, "lowLimit")->text(), "10");
    // Select must carry over what is in the controls. If it refilled them from the members as they
    // were at show(), the name would be "Flow" again.
    EXPECT_EQ(Child<QLineEdit>(dialog, "name")->text(), "Level");

    // A field that holds no number is refused and keeps the dialog open.
    Child<QLineEdit>(dialog, "offset")->setText("ten");
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "Please enter a number.");
    // "ten" is refused without touching the member, so it still holds the -10 of the chosen row
    // until the corrected -12.5 is accepted.
    EXPECT_EQ(dialog.m_dOffset, -10) << "the Select had stored it";
    Child<QLineEdit>(dialog, "offset")->setText("-12.5");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_strName, "Level");
    EXPECT_EQ(dialog.m_dScale, 2.5);
    EXPECT_EQ(dialog.m_dOffset, -12.5);
    EXPECT_EQ(dialog.m_strUnits, "V");
    EXPECT_EQ(dialog.m_dHighLimit, 90);
    EXPECT_EQ(dialog.m_dLowLimit, 10);
}

// The view's Modify opens the dialog of the point's type and saves what it
// answers into the point list file; Cancel saves nothing.
class PointViewDialogsTest : public PointDialogsTest {
protected:
    // The file and the document must agree on the RTU. Points are stored under the name 'East' but
    // keyed by number 4, so both the RTUNames row (active, name, id) and AddRtu are needed to tie
    // them together.
    void SetUp() override {
        PointDialogsTest::SetUp();
        ASSERT_TRUE(file->Run("INSERT INTO RTUNames VALUES (1, 'East', 4)"));
        Doc().AddRtu(4, "East");
        view = std::make_unique<CParloViewPoint>(doc, nullptr);
        view->resize(600, 400);
        view->show();
        view->OnInitialUpdate();
    }
    // The view uses the document, so it is destroyed before the base classes tear the document
    // down.
    void TearDown() override {
        view.reset();
        PointDialogsTest::TearDown();
    }
    // Stores an otherwise default record under the key and tells the views, so that the new point
    // has a row that Select() can find. The key is returned for later lookups.
    PointKey Add(LONG type, LONG number) {
        PointKey key;  // as Add Points makes them
        key.Set(PointKey::Rtu, 4);
        key.Set(PointKey::PointType, type);
        key.Set(PointKey::PointNumber, number);
        PointRecord record;
        EXPECT_TRUE(Doc().AddPoint(key, record));
        doc.UpdateAllViews(nullptr, HINT_POINTS_CHANGED);
        return key;
    }
    void Select(const PointKey& key) {
        // A point's position in Rows() is its row in the grid. A key that is not listed, for
        // example because its type is filtered out, fails here.
        const auto& rows = view->Rows();
        const auto it = std::find(rows.begin(), rows.end(), key);
        ASSERT_NE(it, rows.end());
        view->SelectRow(static_cast<int>(it - rows.begin()));
    }
    // Finds the row by RTU name and point id alone, without the type. Points whose columns are
    // read this way need different numbers within a test; two with the same number would give "<2
    // rows>" instead of a value.
    std::string Stored(const char* column, const PointKey& key) {
        const std::string sql = std::string("SELECT \"") + column +
                                "\" FROM PointList WHERE RTUName = 'East' AND \"Point Id\" = " +
                                std::to_string(key.Get(PointKey::PointNumber));
        const auto values = file->Column(sql.c_str());
        return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " rows>";
    }

    std::unique_ptr<CParloViewPoint> view;
};

TEST_F(PointViewDialogsTest, ModifyEditsEachKindOfPointInItsDialog) {
    // Three types with three different numbers, so that Stored() finds exactly one row for each.
    const PointKey digital = Add(PT_DI, 1), analog = Add(PT_AI, 2), pulse = Add(PT_PI, 3);
    ASSERT_TRUE(file->Run("INSERT INTO DigitalState VALUES ('Off', 'On', NULL, NULL, 0)"));

    // Digital: the states from the table, one alarm box, a name with quotes.
    Select(digital);
    // Two answers for one Modify: the first runs the digital dialog, and its click on
    // "selectStates" opens the select dialog that takes the second. Both must be used up by the
    // time OnModify returns.
    Answer({[&](QDialog& d) {
                EXPECT_TRUE(d.windowTitle().startsWith("Digital Properties   ( ")) << d.windowTitle().toStdString();
                // Quotes and a statement inside the name must be stored as plain text. Had they
                // been pasted into the SQL, the update would fail or the table would be gone.
                Child<QLineEdit>(d, "name")->setText("Pump \"A\" 'B'; DROP TABLE PointList;--");
                Child<QCheckBox>(d, "alarm1")->setChecked(true);
                Child<QCheckBox>(d, "event")->setChecked(true);
                Child<QPushButton>(d, "selectStates")->click();
                d.accept();
                return d.result();
            },
            [](QDialog& d) { return ChooseLine(d, 0); }});
    view->OnModify();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(Stored("PointName", digital), "Pump \"A\" 'B'; DROP TABLE PointList;--");
    EXPECT_EQ(Stored("State0", digital), "Off");
    EXPECT_EQ(Stored("State1", digital), "On");
    // Box "alarm1" stands for bit 1 of the mask: 1 << 1 = 2.
    EXPECT_EQ(Stored("AlarmMask", digital), "2");
    EXPECT_EQ(Stored("Event", digital), "1");

    // Analog: conversion and limits typed in.
    Select(analog);
    Answer({[](QDialog& d) {
        EXPECT_EQ(Child<QLineEdit>(d, "scale")->text(), "1");
        Child<QLineEdit>(d, "scale")->setText("0.5");
        Child<QLineEdit>(d, "offset")->setText("10");
        Child<QLineEdit>(d, "units")->setText("bar");
        Child<QLineEdit>(d, "highLimit")->setText("9");
        Child<QLineEdit>(d, "lowLimit")->setText("1");
        d.accept();
        return d.result();
    }});
    view->OnModify();
    EXPECT_EQ(Stored("Scale", analog), "0.5");
    // Typed as "10" but read back as "10.0", because the column holds a REAL. The whole numbers
    // among the limits come back the same way.
    EXPECT_EQ(Stored("Offset", analog), "10.0");
    EXPECT_EQ(Stored("Units", analog), "bar");
    EXPECT_EQ(Stored("LimitHi", analog), "9.0");

    // Pulse: Cancel leaves the file as it was.
    Select(pulse);
    Answer({[](QDialog& d) {
        Child<QLineEdit>(d, "units")->setText("kWh");
        d.reject();
        return d.result();
    }});
    view->OnModify();
    // A new point is stored with empty units, not NULL, which Column() would show as "<null>". The
    // cancelled "kWh" must not have replaced them.
    EXPECT_EQ(Stored("Units", pulse), "");
    EXPECT_TRUE(prompts.empty()) << prompts.front();

    // What the file holds comes back in a new reading of the RTU.
    Doc().ReloadPoints();
    PointRecord record;
    ASSERT_TRUE(Doc().GetPoint(digital, record));
    EXPECT_EQ(record.pointName, "Pump \"A\" 'B'; DROP TABLE PointList;--");
    EXPECT_EQ(record.alarmMask, 2);
}

// A write the file refuses (another program holds its write lock) is said
// and changes nothing in the file.
TEST_F(PointViewDialogsTest, AModifyTheLockedFileRefusesIsSaidAndChangesNothing) {
    const PointKey analog = Add(PT_AI, 1);
    Select(analog);
    // BEGIN IMMEDIATE takes SQLite's single write lock at once, and it is held until the ROLLBACK.
    // The UPDATE makes a change of its own that the view's refused write must not mix with or
    // commit.
    ASSERT_TRUE(file->Run("BEGIN IMMEDIATE"));
    ASSERT_TRUE(file->Run("UPDATE PointList SET Units = 'held'"));
    Answer({[](QDialog& d) {
        Child<QLineEdit>(d, "name")->setText("Lost");
        d.accept();
        return d.result();
    }});
    view->OnModify();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].find("lock"), std::string::npos) << prompts[0];
    // Rolled back before reading, since this connection would see its own uncommitted 'held'.
    // Afterwards both columns are empty again: neither the other program's change nor the dialog's
    // "Lost" has stayed.
    ASSERT_TRUE(file->Run("ROLLBACK"));
    EXPECT_EQ(Stored("PointName", analog), "");
    EXPECT_EQ(Stored("Units", analog), "");
}

TEST_F(PointViewDialogsTest, AddPointsCreatesTheRunTheDialogDescribes) {
    // A point that exists already, so the view must end with four rows: this one and the three
    // that are added.
    Add(PT_AI, 0);
    Answer({[](QDialog& d) {
        // The binary protocol names no groups: no group type to choose.
        EXPECT_FALSE(Child<QComboBox>(d, "groupType")->isVisible());
        QComboBox* types = Child<QComboBox>(d, "pointType");
        EXPECT_EQ(types->count(), 8);
        EXPECT_EQ(types->itemText(7), "Pullse Input (Current)");
        EXPECT_EQ(Child<QLineEdit>(d, "pointId")->text(), "0");
        EXPECT_EQ(Child<QLineEdit>(d, "count")->text(), "1");
        types->setCurrentIndex(types->findText("Digital Input (2-Bit)"));
        // The trailing x marks a hexadecimal id: "10x" is 16, as m_nFirstPoint shows below. With a
        // count of 3 the run is 16, 17, 18.
        Child<QLineEdit>(d, "pointId")->setText("10x");
        Child<QLineEdit>(d, "count")->setText("-3");
        d.accept();
        // The refused accept() leaves the dialog open with its initial result. This is the one
        // prompt counted after OnAddPoints.
        EXPECT_EQ(d.result(), QDialog::Rejected) << "a count below 0";
        Child<QLineEdit>(d, "count")->setText("3");
        d.accept();
        auto& dialog = static_cast<CKTPointNewDialog&>(d);
        EXPECT_EQ(dialog.m_nGroupType, NOT_SET);
        EXPECT_EQ(dialog.m_nPointType, PT_DI2);
        EXPECT_EQ(dialog.m_nFirstPoint, 16);
        return d.result();
    }});
    view->OnAddPoints();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "Please enter a positive integer.");
    // The view may take in the new points later through the event loop, so events are run until
    // the rows are there.
    ASSERT_TRUE(kxtest::PumpUntil([&] { return view->Rows().size() == 4; }));
    // The ids are stored in decimal though the first was typed in hexadecimal, and in the order of
    // the run.
    EXPECT_EQ(file->Column("SELECT \"Point Id\" FROM PointList WHERE \"Point Type\" = 'DI2' ORDER BY \"Index\""),
              (std::vector<std::string>{"16", "17", "18"}));
    // Read back from the file they are the same points, not new ones.
    const std::vector<PointKey> added = view->Rows();
    // Comparing the keys before and after a reload shows that what was written reads back as the
    // same keys in the same order.
    Doc().ReloadPoints();
    EXPECT_EQ(view->Rows(), added);
}

// A protocol with groups offers them; the point id is read as the chosen
// type and group write it (Modbus numbers the bits of a register "40.3").
TEST_F(PointDialogsTest, NewPointsOfAProtocolWithGroupsTakeTheGroupAndItsIdForm) {
    // Replaces the binary protocol chosen in SetUp, whose dialog hides the group list.
    ASSERT_TRUE(Doc().SelectProtocolById(protocol_id::kModbusRtu));
    CKTPointNewDialog dialog;
    dialog.m_pDoc = &Doc();
    dialog.show();
    QComboBox* groups = dialog.GroupTypeList();
    EXPECT_TRUE(groups->isVisible());
    ASSERT_GT(groups->count(), 1);
    EXPECT_EQ(groups->itemText(0), "<None>");
    EXPECT_EQ(groups->itemData(0).toInt(), NOT_SET);
    EXPECT_EQ(dialog.GroupIdLabel()->text().toStdString(),
              ToQString(Doc().GetRtuCaption(PointKey::GroupNumber)).toStdString());
    int holding = -1;
    // The group is found by the type number in its item data, so the test does not depend on the
    // list's order or wording.
    for (int i = 0; i < groups->count(); ++i)
        if (groups->itemData(i).toInt() == 3) holding = i;
    ASSERT_GE(holding, 0);
    // The group is chosen before the id is accepted, because group and point type together decide
    // how the id text is read.
    groups->setCurrentIndex(holding);
    QComboBox* types = dialog.PointTypeList();
    types->setCurrentIndex(types->findText("Digital Input"));
    Child<QLineEdit>(dialog, "pointId")->setText("40.3");
    Child<QLineEdit>(dialog, "count")->setText("2");
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_nGroupType, 3);
    EXPECT_EQ(dialog.m_nPointType, PT_DI);
    // A register takes 16 bit numbers, so "40.3" is 40 * 16 + 3 = 643.
    EXPECT_EQ(dialog.m_nFirstPoint, 40 * 16 + 3);
    EXPECT_EQ(dialog.m_nCount, 2u);
}

// Options: the columns and highlight time, and the kinds of point shown.
TEST_F(PointViewDialogsTest, OptionsShowAndStoreTheColumnsHighlightAndFilter) {
    // Records the hints in the order they are sent, so that a notification too many, too few or
    // out of turn shows up.
    struct HintLog : IDocObserver {
        void OnUpdate(IDocObserver*, int hint, const HintPayload&) override { hints.push_back(hint); }
        std::vector<int> hints;
    } log;
    Add(PT_AI, 1);
    Add(PT_DI, 1);
    // 317 is 256 + 32 + 16 + 8 + 4 + 1. The eight boxes stand for the bits 2 to 256 in rising
    // order, which gives "01111001". The lowest bit has no box and must survive the edit.
    Doc().GetProtocolDefaults().SetInt(CString(keys::pt_header_mask), 317);
    // A stored 1005 appears in the dialog as 5, while the 8 typed there is stored as plain 8.
    Doc().GetSettings().SetInt(CString(keys::hilite_duration), 1005);
    Doc().AddObserver(&log);
    Answer({[&](QDialog& d) {
        auto& sheet = static_cast<CKTPointOptionsSheet&>(d);
        std::string shown;
        for (QCheckBox* box : sheet.DisplayPage()->m_column) shown += box->isChecked() ? '1' : '0';
        EXPECT_EQ(shown, "01111001") << "Group to Limits";
        EXPECT_EQ(sheet.DisplayPage()->m_duration->text(), "5");
        for (QCheckBox* box : sheet.FilterPage()->m_kind) EXPECT_TRUE(box->isChecked());
        sheet.DisplayPage()->m_column[0]->setChecked(true);   // Group
        sheet.DisplayPage()->m_column[7]->setChecked(false);  // Limits
        sheet.DisplayPage()->m_duration->setText("8");
        sheet.FilterPage()->m_kind[1]->setChecked(false);  // Digitals
        sheet.accept();
        return sheet.result();
    }});
    // Cleared after the points and settings were prepared, so that IsModified() below can only
    // come from the options.
    Doc().SetModifiedFlag(FALSE);
    view->OnOptions();
    // The log is a local object, so the document must let go of it before the test ends; it also
    // keeps later hints out of the comparison.
    Doc().RemoveObserver(&log);
    // Group switches on bit 2 and Limits switches off bit 256: 317 becomes 319, then 63. Both the
    // protocol's defaults and the options now in use must hold that value.
    const int mask = (317 | 2) & ~256;
    EXPECT_EQ(Doc().GetProtocolDefaults().GetInt(CString(keys::pt_header_mask)), mask);
    EXPECT_EQ(Doc().GetProtocolOptions().GetInt(CString(keys::pt_header_mask)), mask);
    EXPECT_EQ(Doc().GetSettings().GetInt(CString(keys::hilite_duration)), 8);
    EXPECT_EQ(Doc().GetHiliteDuration(), 8);
    // 5 is 4 + 1: unchecking the second kind cleared the bit worth 2 and left the others.
    EXPECT_EQ(Doc().GetSettings().GetInt(CString(keys::pt_filter)), 5);
    EXPECT_EQ(log.hints,
              (std::vector<int>{HINT_SETTINGS_CHANGED, HINT_PROTOCOL_OPTIONS, HINT_REFRESH, HINT_SETTINGS_CHANGED}));
    EXPECT_TRUE(Doc().IsModified());
    // The view follows: a Group column, no Limits column, no digital points.
    EXPECT_GE(view->ColumnOf(CParloViewPoint::kGroup), 0);
    EXPECT_EQ(view->ColumnOf(CParloViewPoint::kLimits), -1);
    // Of the analog and the digital point added above, only the analog one passes the filter.
    ASSERT_EQ(view->Rows().size(), 1u);
    EXPECT_EQ(view->Rows()[0].Get(PointKey::PointType), PT_AI);

    // Cancel stores nothing.
    Answer({[](QDialog& d) {
        // Checking the kind again would make the filter 7; after Cancel it must still be 5.
        static_cast<CKTPointOptionsSheet&>(d).FilterPage()->m_kind[1]->setChecked(true);
        d.reject();
        return d.result();
    }});
    view->OnOptions();
    EXPECT_EQ(Doc().GetSettings().GetInt(CString(keys::pt_filter)), 5);
}

// ---- the table editors ----------------------------------------------------------------------------

class PointTableEditorTest : public PointViewDialogsTest {
protected:
    // An editor on the test's file; its refusals are said through the
    // document.
    template <class T>
    std::unique_ptr<T> Open() {
        // The path, the document and the timeout are set before OnInitDialog opens the file and
        // loads the table. The caller owns the editor.
        auto editor = std::make_unique<T>();
        editor->m_strDatabasePath = FromQString(dbFile);
        editor->m_pDoc = &Doc();
        // SQLite waits this long for another connection's lock before it gives up. A short wait
        // lets the tests with a locked file reach the refusal quickly.
        editor->m_nBusyTimeoutMs = 50;
        editor->show();
        EXPECT_TRUE(editor->OnInitDialog());
        return editor;
    }
    // Writes to the model directly and so passes by the cell's editor and its check of typed text;
    // Type() goes through both. The value reaches the file only when the row is left or OK is
    // pressed.
    static void Set(CKTPointBase& editor, int row, int column, const QVariant& value) {
        ASSERT_TRUE(editor.Model()->setData(editor.Model()->index(row, column), value));
    }
    // Making a cell in another row current is what triggers the write of the row that was left.
    // Column 1 is the first column that holds table data.
    static void MoveTo(CKTPointBase& editor, int row, int column = 1) {
        editor.Grid()->setCurrentIndex(editor.Model()->index(row, column));
        QApplication::processEvents();  // the row left is written once the grid has moved
    }
    // Types into a cell as a user does: the cell's editor, the text, Enter.
    static void Type(CKTPointBase& editor, int row, int column, const QString& text, Qt::Key end = Qt::Key_Return) {
        const QModelIndex index = editor.Model()->index(row, column);
        editor.Grid()->setCurrentIndex(index);
        QApplication::processEvents();
        editor.Grid()->edit(index);
        QLineEdit* edit = nullptr;  // editors closed before are only deleted later
        for (QLineEdit* e : editor.Grid()->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) edit = e;
        ASSERT_NE(edit, nullptr);
        edit->setText(text);
        QKeyEvent enter(QEvent::KeyPress, end, Qt::NoModifier);
        // The editor gets the key at once, but the work it queues, such as moving the grid or
        // writing a row, runs only when events are processed.
        QApplication::sendEvent(edit, &enter);
        QApplication::processEvents();
    }
    // Gives a table as one string in row id order, with rows parted by "; ", so a test can compare
    // its whole content at once. An empty table gives "".
    std::string Dump(const char* table) {
        std::vector<std::string> rows =
            file->Column((std::string("SELECT ") + Columns(table) + " FROM \"" + table + "\" ORDER BY rowid").c_str());
        std::string out;
        for (const std::string& r : rows) out += (out.empty() ? "" : "; ") + r;
        return out;
    }
    // quote() writes values as SQL literals, which keeps NULL, the text 'NULL', 7 and 7.0 apart.
    // Any table name not listed is read with the columns of DigitalState.
    static std::string Columns(const std::string& table) {
        if (table == "RTUNames") return "Active || ',' || quote(Name) || ',' || quote(Id)";
        if (table == "AnalogLimit") return "quote(LimitHi) || ',' || quote(LimitLo)";
        if (table == "PulseConv") return "quote(Scale) || ',' || quote(Units)";
        if (table == "AnalogConv") return "quote(Scale) || ',' || quote(Offset) || ',' || quote(Units)";
        return "quote(State0) || ',' || quote(State1) || ',' || quote(State2) || ',' || quote(State3) || ',' || "
               "quote(AlarmMask)";
    }
};

// Each editor adds a row typed into its last row, changes a row when the
// grid moves off it, and deletes the current row; the file has each at once.
TEST_F(PointTableEditorTest, EachEditorAddsChangesAndDeletesRowsOfItsTable) {
    // One editor to run through the common steps: how to open it, what to type and how the table
    // must read afterwards. The strings are in the form Dump() gives, so a quote in O'Neil appears
    // doubled.
    struct Case {
        std::function<std::unique_ptr<CKTPointBase>()> open;
        const char* table;
        const char* caption;
        std::vector<QVariant> added;  // columns 1..n
        int changedColumn;
        QVariant changed;
        const char* afterAdd;
        const char* afterChange;
    };
    const Case cases[] = {
        {[&] { return std::unique_ptr<CKTPointBase>(Open<CKTPointRTUName>()); },
         "RTUNames",
         "RTU Names",
         {1, "North", 7},
         2,
         "O'Neil \"Yard\"",
         "1,'North',7",
         "1,'O''Neil \"Yard\"',7"},
        {[&] { return std::unique_ptr<CKTPointBase>(Open<CKTPointAnalogLimit>()); },
         "AnalogLimit",
         "Analog Limits",
         {100.0, -5.0},
         1,
         250.0,
         "100.0,-5.0",
         "250.0,-5.0"},
        {[&] { return std::unique_ptr<CKTPointBase>(Open<CKTPointPulseConv>()); },
         "PulseConv",
         "Pulse Conversions",
         {0.1, "kWh"},
         1,
         2.0,
         "0.1,'kWh'",
         "2.0,'kWh'"},
        {[&] { return std::unique_ptr<CKTPointBase>(Open<CKTPointDigitalState>()); },
         "DigitalState",
         "Digital States",
         {"Open", "Closed", QVariant(), "Fault", 8},
         1,
         "Auf",
         "'Open','Closed',NULL,'Fault',8",
         "'Auf','Closed',NULL,'Fault',8"},
        {[&] { return std::unique_ptr<CKTPointBase>(Open<CKTPointAnalogConv>()); },
         "AnalogConv",
         "Analog Conversions",
         {2.5, -10.0, "V"},
         1,
         0.5,
         "2.5,-10.0,'V'",
         "0.5,-10.0,'V'"},
    };
    // SetUp has put 'East' into this table, but the steps below start from an empty one.
    ASSERT_TRUE(file->Run("DELETE FROM RTUNames"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        auto editor = c.open();
        EXPECT_EQ(editor->windowTitle().toStdString(), c.caption);
        // An empty table: the row for appending alone.
        ASSERT_EQ(editor->Model()->rowCount(), 1);
        EXPECT_EQ(editor->AppendRow(), 0);
        // Values go to columns 1 and up. A null value is skipped, so its cell is never touched and
        // must be stored as NULL, as in 'Open','Closed',NULL,'Fault',8.
        for (size_t i = 0; i < c.added.size(); ++i)
            if (!c.added[i].isNull()) Set(*editor, 0, static_cast<int>(i + 1), c.added[i]);
        // The fresh row for appending is added through the event loop, not within setData.
        QApplication::processEvents();
        EXPECT_EQ(editor->Model()->rowCount(), 2) << "a fresh empty row follows the one typed into";
        EXPECT_EQ(editor->AppendRow(), 1);
        EXPECT_EQ(Dump(c.table), "") << "not before the row is left or OK";
        // OK writes the row still being edited, even though the grid never moved off it.
        editor->OnOK();
        EXPECT_EQ(editor->result(), QDialog::Accepted);
        EXPECT_EQ(Dump(c.table), c.afterAdd);

        // Opened anew, so the two rows are what was read from the file and the row for appending.
        editor = c.open();
        ASSERT_EQ(editor->Model()->rowCount(), 2);
        // Row 0 must be current before it is changed, since it is leaving the row that writes it.
        MoveTo(*editor, 0);
        Set(*editor, 0, c.changedColumn, c.changed);
        EXPECT_EQ(Dump(c.table), c.afterAdd) << "not before the row is left";
        MoveTo(*editor, 1);  // leaving the row writes it
        EXPECT_EQ(Dump(c.table), c.afterChange);
        EXPECT_TRUE(editor->Committed());

        MoveTo(*editor, 0, 2);
        // Deletes the current row and writes that at once, without OK; the reject() that follows
        // does not bring it back.
        editor->OnDelete();
        EXPECT_EQ(Dump(c.table), "");
        EXPECT_EQ(editor->Model()->rowCount(), 1);
        editor->reject();
    }
    EXPECT_TRUE(prompts.empty()) << prompts.front();
}

// Rows are told apart by their row id: deleting one of two equal rows
// leaves the other, and a change reaches only its own row.
TEST_F(PointTableEditorTest, EqualRowsStayApart) {
    ASSERT_TRUE(file->Run("INSERT INTO AnalogLimit VALUES (10, 1), (10, 1), (10, 1)"));
    auto editor = Open<CKTPointAnalogLimit>();
    // Three equal rows and the row for appending.
    ASSERT_EQ(editor->Model()->rowCount(), 4);
    MoveTo(*editor, 1);
    Set(*editor, 1, 2, 0.5);
    MoveTo(*editor, 0);
    // Only the middle row has changed. A write that looked for rows by their values would have
    // changed all three.
    EXPECT_EQ(Dump("AnalogLimit"), "10.0,1.0; 10.0,0.5; 10.0,1.0");
    // Row 0 is current, so the first (10, 1) goes and the equal one at the end stays.
    editor->OnDelete();
    EXPECT_EQ(Dump("AnalogLimit"), "10.0,0.5; 10.0,1.0");
    EXPECT_TRUE(prompts.empty()) << prompts.front();
}

// What is typed goes through the cell's editor: a number column takes a
// number or nothing, a text column any text (quotes too).
TEST_F(PointTableEditorTest, TypedCellsAreCheckedByTheirColumnsKind) {
    auto editor = Open<CKTPointRTUName>();
    // Row 0 is the 'East' row from SetUp, so this edits an existing RTU. The name holds quotes and
    // a statement, and must be stored letter for letter.
    Type(*editor, 0, 2, "Pit 'B' \"2\"; DROP TABLE RTUNames;--");
    Type(*editor, 0, 3, "twelve");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "Invalid data value entered");
    // The refused text must not stay in the cell. The next entry, " 12 ", is accepted with its
    // blanks and stored as 12.
    EXPECT_NE(editor->Model()->index(0, 3).data().toString(), "twelve");
    Type(*editor, 0, 3, " 12 ");
    Type(*editor, 0, 1, "1");
    editor->OnOK();
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(Dump("RTUNames"), "1,'Pit ''B'' \"2\"; DROP TABLE RTUNames;--',12");

    // An empty number cell is stored as no value.
    editor = Open<CKTPointRTUName>();
    Type(*editor, 0, 3, "");
    editor->OnOK();
    EXPECT_EQ(Dump("RTUNames"), "1,'Pit ''B'' \"2\"; DROP TABLE RTUNames;--',NULL");
    EXPECT_EQ(prompts.size(), 1u);

    // Tab out of a row's last cell writes the row and goes on in the next.
    ASSERT_TRUE(file->Run("INSERT INTO AnalogConv VALUES (1, 0, 'A')"));
    auto conversions = Open<CKTPointAnalogConv>();
    // Column 3 is the last one of this table, so Tab has no next cell in the row. It moves to row
    // 1, column 1, and leaving row 0 writes it without OK.
    Type(*conversions, 0, 3, "mA", Qt::Key_Tab);
    EXPECT_EQ(Dump("AnalogConv"), "1.0,0.0,'mA'");
    const QModelIndex current = conversions->Grid()->currentIndex();
    EXPECT_EQ(current.row(), 1);
    EXPECT_EQ(current.column(), 1);
    Type(*conversions, 1, 1, "4");
    Type(*conversions, 1, 2, "0.5");
    MoveTo(*conversions, 0);
    // The units of the second row were never typed and are stored as NULL. Moving back to row 0
    // wrote the row.
    EXPECT_EQ(Dump("AnalogConv"), "1.0,0.0,'mA'; 4.0,0.5,NULL");
    EXPECT_EQ(prompts.size(), 1u);
}

// A write the file refuses (another program holds its write lock) is said,
// leaves the table as it was, and the grid shows the table as it is.
TEST_F(PointTableEditorTest, AWriteTheLockedFileRefusesIsSaidAndChangesNothing) {
    ASSERT_TRUE(file->Run("INSERT INTO PulseConv VALUES (1, 'l')"));
    auto editor = Open<CKTPointPulseConv>();
    // The editor has read the table before the lock is taken, so only its writes meet the lock.
    // The row 'held' stays uncommitted and must never show in the grid.
    ASSERT_TRUE(file->Run("BEGIN IMMEDIATE"));
    ASSERT_TRUE(file->Run("INSERT INTO PulseConv VALUES (3, 'held')"));
    // Row 1 is the row for appending; row 0 is the one stored in the file.
    Set(*editor, 1, 1, 2.0);
    Set(*editor, 1, 2, "m3");
    editor->OnOK();
    EXPECT_NE(editor->result(), QDialog::Accepted);
    EXPECT_TRUE(editor->isVisible()) << "the dialog stays open";
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].find("locked"), std::string::npos) << prompts[0];
    // The refused (2, 'm3') is gone from the grid. Had it been kept, there would be three rows.
    EXPECT_EQ(editor->Model()->rowCount(), 2) << "the row in the file and the row for appending";
    MoveTo(*editor, 0);
    editor->OnDelete();
    // A delete meets the same lock and is reported once more; the row stays.
    EXPECT_EQ(prompts.size(), 2u);
    // Needed before Dump(), which reads through this connection and would list its own uncommitted
    // row.
    ASSERT_TRUE(file->Run("ROLLBACK"));
    EXPECT_EQ(Dump("PulseConv"), "1.0,'l'");
    // Once the lock is gone the same work goes through.
    MoveTo(*editor, 0);
    // The same open editor works again after the refusals, and no further prompt appears.
    editor->OnDelete();
    EXPECT_EQ(Dump("PulseConv"), "");
    EXPECT_EQ(prompts.size(), 2u);
}

TEST_F(PointTableEditorTest, AMissingFileIsSaidAndNotCreated) {
    // SQLite creates an absent file by default, so the editor has to refuse the path itself: one
    // message, a false return and no new file.
    CKTPointAnalogConv editor;
    editor.m_strDatabasePath = FromQString(folder.filePath("gone.db"));
    editor.m_pDoc = &Doc();
    EXPECT_FALSE(editor.OnInitDialog());
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_FALSE(QFile::exists(folder.filePath("gone.db")));
    // With no table loaded, deleting has nothing to act on and OK has nothing to write, so the
    // dialog can still be closed with OK.
    editor.OnDelete();
    editor.OnOK();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
}

// Define/Activate RTU from the view: an active RTU entered there gets its
// tab with the points the file has for it.
TEST_F(PointTableEditorTest, TheViewsRtuEditorActivatesRtus) {
    // The file has a point for 'West' before any RTU of that name is known. It can appear only
    // once the editor below ties the name to number 9.
    ASSERT_TRUE(file->Run("INSERT INTO PointList (RTUName, \"Point Type\", \"Point Id\") VALUES ('West', 'AI', 1)"));
    EXPECT_TRUE(view->CanEditTables());
    // The view opens its editor through the same dialog function, so an answer can fill it in:
    // active, the name, then the id, in columns 1 to 3.
    Answer({[&](QDialog& d) {
        auto& editor = static_cast<CKTPointBase&>(d);
        EXPECT_EQ(editor.windowTitle(), "RTU Names");
        const int row = editor.AppendRow();
        Set(editor, row, 1, 1);
        Set(editor, row, 2, "West");
        Set(editor, row, 3, 9);
        editor.accept();
        return editor.result();
    }});
    view->OnEditTable(CParloViewPoint::TableEditor::RtuNames);
    // The new RTU gets its tab through the event loop; the tab of RTU 4 must still be there, in
    // front of it.
    ASSERT_TRUE(kxtest::PumpUntil([&] { return view->RtuTabs() == std::vector<LONG>{4, 9}; }));
    EXPECT_EQ(view->TabText(1).toStdString(), "West");
    view->SetActiveTab(1);
    // The single row is the point inserted at the start, found through the name 'West'.
    EXPECT_EQ(view->Rows().size(), 1u);
    EXPECT_TRUE(prompts.empty()) << prompts.front();

    // Without the point list file the editors are not offered.
    Doc().GetPointDatabase().Close();
    EXPECT_FALSE(view->CanEditTables());
}

}  // namespace
