/*
 * Drives a grid widget inside a parent that answers its notification messages, and checks how
 * those answers steer editing, validation, clicks and cell colours. A test sets parent.answer,
 * sends key or mouse events, then compares the model, the grid's state and the recorded messages.
 * The last tests go through the cell controls, whose kind and choices are stored as data roles on
 * the model items. Messages count rows and columns from 1, with the header at 0, while model
 * indexes count from 0.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/ui/grid/grid_control_factory.h"
#include "app/ui/grid/grid_ctrl.h"
#include "app/ui/qt_text.h"
#include "app/ui/ui_strings.h"

namespace {

// One recorded notification, with the cell in the grid's numbering: model index (1, 0) arrives as
// row 2, column 1.
struct Sent {
    UINT message;
    DWORD row, column;
};

// A dialog-like parent that answers the grid's messages as told and notes them.
class GridParent : public QWidget, public IGridNotifyTarget {
public:
    // By default the parent allows editing to start and returns 0 to the rest, which accepts a
    // value at validation and leaves a double click to the grid. A test that replaces this must
    // still return 1 for WM_KT_GRID_STARTEDIT if it wants an editor.
    std::function<LRESULT(UINT, GridCellNotify&)> answer = [](UINT message, GridCellNotify&) -> LRESULT {
        return message == WM_KT_GRID_STARTEDIT ? 1 : 0;
    };
    std::vector<Sent> sent;
    std::vector<CString> validated;  // the grid's edit text during each 6030
    // Has to be set before the first validation, because OnGridMessage reads the edit text through
    // it.
    CKTGridWnd* grid = nullptr;

    LRESULT OnGridMessage(UINT message, GridCellNotify& notify) override {
        sent.push_back({message, notify.row, notify.column});
        // The text is taken while the grid is still waiting for the answer, so it shows what the
        // parent could see when deciding.
        if (message == WM_KT_GRID_VALIDATE) validated.push_back(grid->GetEditText());
        return answer(message, notify);
    }
    int Count(UINT message) const {
        int n = 0;
        for (const Sent& s : sent) n += s.message == message;
        return n;
    }
};

class GridTest : public testing::Test {
protected:
    void SetUp() override {
        model.setRowCount(2);
        model.setColumnCount(2);
        // Every cell starts as "*", so a refused or cancelled edit can be told from one that
        // stored something.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) model.setItem(r, c, new QStandardItem("*"));
        auto* layout = new QVBoxLayout(&parent);
        // Created without a parent: adding it to the layout makes it a child of the GridParent,
        // which then owns it.
        grid = new CKTGridWnd;
        layout->addWidget(grid);
        parent.grid = grid;
        grid->setModel(&model);
        parent.resize(400, 300);
        parent.show();
        QApplication::processEvents();
    }

    // Returns null when no line editor opened, for instance because the parent refused. Item views
    // create their editors as children of the viewport, so the search starts there.
    QLineEdit* OpenEditor(int row, int column) {
        const QModelIndex index = model.index(row, column);
        grid->setCurrentIndex(index);
        grid->edit(index);
        return grid->viewport()->findChild<QLineEdit*>();
    }
    static void Type(QWidget* editor, Qt::Key key, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(editor, &press);
        QApplication::processEvents();  // the delegate commits and closes through queued calls
    }

    // Declared before parent so that it is destroyed after it: the grid, a child of parent, never
    // outlives its model.
    QStandardItemModel model;
    GridParent parent;
    CKTGridWnd* grid = nullptr;
};

// A nonzero answer to the validate message refuses the value, and when it is the id of a known
// string, that text appears as a warning. The editor stays open with the typed text, so the user
// can correct it or try again.
TEST_F(GridTest, ParentAnsweringAStringIdRefusesTheValueAndShowsItsText) {
    parent.answer = [](UINT message, GridCellNotify&) -> LRESULT {
        if (message == WM_KT_GRID_VALIDATE) return ui_strings::kInvalidDataValue;
        return message == WM_KT_GRID_STARTEDIT ? 1 : 0;
    };
    QLineEdit* editor = OpenEditor(1, 0);
    ASSERT_NE(editor, nullptr);
    Type(editor, Qt::Key_7, "7");
    EXPECT_EQ(parent.Count(WM_KT_GRID_MODIFIED), 1);
    Type(editor, Qt::Key_Return);

    EXPECT_EQ(model.item(1, 0)->text(), "*");  // refused: the cell keeps its value
    EXPECT_TRUE(grid->IsEditing());
    ASSERT_EQ(parent.validated.size(), 1u);
    EXPECT_EQ(parent.validated[0], CString("7"));  // the editor opened with its text selected
    EXPECT_EQ(grid->GetWarningText(), CString("Invalid data value entered"));
    ASSERT_NE(grid->WarningBalloon(), nullptr);
    EXPECT_TRUE(grid->WarningBalloon()->isVisible());
    EXPECT_EQ(grid->WarningBalloon()->text(), "Invalid data value entered");
    // Validation must be the last message: after a refusal the grid tells the parent nothing more.
    const Sent& v = parent.sent[parent.sent.size() - 1];
    EXPECT_EQ(v.message, WM_KT_GRID_VALIDATE);
    EXPECT_EQ(v.row, 2u);  // header row counted
    EXPECT_EQ(v.column, 1u);

    // Once the parent accepts, the same editor stores the value and closes.
    parent.answer = [](UINT, GridCellNotify&) -> LRESULT { return 0; };
    // The same editor pointer is still valid because the refusal did not close it. The new answer
    // is 0 for WM_KT_GRID_STARTEDIT as well, which has no effect on an edit already under way.
    Type(editor, Qt::Key_Return);
    EXPECT_EQ(model.item(1, 0)->text(), "7");
    EXPECT_FALSE(grid->IsEditing());
    EXPECT_FALSE(grid->WarningBalloon()->isVisible());
}

// The refusal depends on the answer being nonzero, not on a text being found for it. Escape gets
// out even though the parent would still refuse the value.
TEST_F(GridTest, AnIdWithoutTextRefusesSilentlyAndEscapeEndsTheEdit) {
    parent.answer = [](UINT message, GridCellNotify&) -> LRESULT {
        return message == WM_KT_GRID_STARTEDIT ? 1 : message == WM_KT_GRID_VALIDATE ? 0x1FFFF : 0;
    };
    QLineEdit* editor = OpenEditor(0, 1);
    ASSERT_NE(editor, nullptr);
    editor->setText("5");
    Type(editor, Qt::Key_Return);
    EXPECT_EQ(model.item(0, 1)->text(), "*");
    EXPECT_TRUE(grid->GetWarningText().IsEmpty());
    // Either state is accepted, since the balloon need not exist before there is a text to show.
    EXPECT_TRUE(grid->WarningBalloon() == nullptr || !grid->WarningBalloon()->isVisible());
    EXPECT_TRUE(grid->IsEditing());
    Type(editor, Qt::Key_Escape);
    EXPECT_FALSE(grid->IsEditing());
    EXPECT_EQ(model.item(0, 1)->text(), "*");
}

TEST_F(GridTest, ParentDecidesWhetherEditingStarts) {
    parent.answer = [](UINT, GridCellNotify&) -> LRESULT { return 0; };
    EXPECT_EQ(OpenEditor(0, 0), nullptr);
    EXPECT_EQ(parent.Count(WM_KT_GRID_STARTEDIT), 1);
    EXPECT_FALSE(grid->IsEditing());
}

// Mouse events go straight to the viewport, where Qt item views receive them, and the point handed
// to the parent is in viewport coordinates. Returning 1 for the double click claims it, so the
// grid does not go on to ask about editing.
TEST_F(GridTest, ClicksReachTheParentWithTheCellAndThePoint) {
    QPoint seen;
    parent.answer = [&](UINT message, GridCellNotify& n) -> LRESULT {
        if (message == WM_KT_GRID_RCLICK) seen = *static_cast<const QPoint*>(n.extra);
        return message == WM_KT_GRID_DBLCLK ? 1 : 0;  // the parent handles double clicks itself
    };
    const QPoint at = grid->visualRect(model.index(1, 1)).center();
    QMouseEvent right(QEvent::MouseButtonPress, at, grid->viewport()->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &right);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, grid->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &dbl);

    ASSERT_EQ(parent.Count(WM_KT_GRID_RCLICK), 1);
    EXPECT_EQ(seen, at);
    EXPECT_EQ(parent.Count(WM_KT_GRID_DBLCLK), 1);
    EXPECT_EQ(parent.Count(WM_KT_GRID_STARTEDIT), 0);  // handled: the double click opened no editor
    for (const Sent& s : parent.sent) {
        if (s.message == WM_KT_GRID_RCLICK) {
            EXPECT_EQ(s.row, 2u);
            EXPECT_EQ(s.column, 2u);
        }
    }
}

// Checks the order in which a cell's colour is settled: the parent's style wins if it returns 1,
// then come the current cell's white and the selection's highlight, and otherwise the light yellow
// default.
TEST_F(GridTest, CellsAreLightYellowOutsideTheSelectionUnlessTheParentStylesThem) {
    grid->clearSelection();
    EXPECT_EQ(grid->CellStyle(model.index(0, 0)).interior, kGridCellInterior);
    EXPECT_EQ(grid->CellStyle(model.index(0, 0)).textColor, RGB(0, 0, 0));

    grid->setCurrentIndex(model.index(0, 0));
    // Both cells of the first row are selected but only the left one is current, so the two show
    // different colours.
    grid->selectionModel()->select(QItemSelection(model.index(0, 0), model.index(0, 1)), QItemSelectionModel::Select);
    EXPECT_EQ(grid->CellStyle(model.index(0, 0)).interior, RGB(255, 255, 255));  // the current cell
    EXPECT_EQ(grid->CellStyle(model.index(0, 1)).interior, FromQColor(grid->palette().color(QPalette::Highlight)));

    // Row 2 here is model row 1. Writing through extra changes the style the grid is about to use,
    // and returning 1 says that it was changed; for row 1 the answer is 0 and the highlight stays.
    parent.answer = [](UINT message, GridCellNotify& n) -> LRESULT {
        if (message != WM_KT_GRID_CELLSTYLE || n.row != 2) return 0;
        static_cast<GridCellStyle*>(n.extra)->interior = RGB(1, 2, 3);
        return 1;
    };
    EXPECT_EQ(grid->CellStyle(model.index(1, 0)).interior, RGB(1, 2, 3));
    EXPECT_EQ(grid->CellStyle(model.index(1, 1)).interior, RGB(1, 2, 3));
    EXPECT_EQ(grid->CellStyle(model.index(0, 1)).interior, FromQColor(grid->palette().color(QPalette::Highlight)));
}

// Runs one edit for each control kind and checks what lands in the model against what the cell
// displays. The number kinds store a position and the others store the choice's text.
TEST_F(GridTest, ControlsEditStoreAndShowTheirValues) {
    struct Case {
        UINT control;
        const char* value;   // stored before editing
        int choose;          // choice picked in the editor (-1: none)
        const char* stored;  // value after the edit
        const char* shown;   // text the cell shows afterwards
        bool editable;
    };
    // With choices alpha, beta, gamma, picking entry 2 stores "2" when counting from zero and "3"
    // when counting from one. The _EX kinds store the number but display the choice: entry 1 is
    // stored as "2" and shown as "beta". The tabbed kind stores the first column of the chosen
    // row, "b1".
    const Case cases[] = {
        {GX_IDS_CTRL_ZEROBASED, "0", 2, "2", "2", false},
        {GX_IDS_CTRL_ONEBASED, "1", 2, "3", "3", false},
        {GX_IDS_CTRL_ONEBASED_EX, "1", 1, "2", "beta", false},
        {GX_IDS_CTRL_ZEROBASED_EX, "0", 2, "2", "gamma", false},
        {GX_IDS_CTRL_TEXTFIT, "alpha", 1, "beta", "beta", true},
        {GX_IDS_CTRL_CBS_DROPDOWNLIST, "alpha", 2, "gamma", "gamma", false},
        {GX_IDS_CTRL_CBS_DROPDOWN, "alpha", 1, "beta", "beta", true},
        {GX_IDS_CTRL_TABBED_COMBOBOX, "a1", 1, "b1", "b1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        QStandardItem* item = model.item(0, 0);
        item->setText(c.value);
        item->setData(c.control, kGridControlRole);
        // A line break separates choices and a tab separates the columns of one choice.
        item->setData(c.control == GX_IDS_CTRL_TABBED_COMBOBOX ? "a1\ta2\nb1\tb2\n" : "alpha\nbeta\ngamma",
                      kGridChoicesRole);
        grid->setCurrentIndex(model.index(0, 0));
        grid->edit(model.index(0, 0));
        auto* combo = grid->viewport()->findChild<QComboBox*>();
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->isEditable(), c.editable);
        combo->setCurrentIndex(c.choose);
        // An editable combo box takes its keys in its inner line edit, so Return has to be sent
        // there.
        Type(combo->isEditable() ? static_cast<QWidget*>(combo->lineEdit()) : combo, Qt::Key_Return);
        EXPECT_EQ(item->text(), c.stored);
        const QStringList choices =
            CKTGridControlFactory::Choices(FromQString(item->data(kGridChoicesRole).toString()));
        EXPECT_EQ(CKTGridControlFactory::DisplayText(CKTGridControlFactory::ControlInfo(c.control), choices, c.stored),
                  c.shown);
        // processEvents() does not carry out deferred deletes. Without this call the next round's
        // findChild could return the combo box of the previous case.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed editor goes
    }
}

// Two kinds that work without an editor widget: a static cell refuses to open one, and a check box
// flips its stored "0" or "1" when the mouse is released on it.
TEST_F(GridTest, StaticCellsOpenNoEditorAndCheckBoxesToggleInPlace) {
    model.item(0, 0)->setData(GX_IDS_CTRL_STATIC, kGridControlRole);
    grid->setCurrentIndex(model.index(0, 0));
    grid->edit(model.index(0, 0));
    EXPECT_EQ(grid->viewport()->findChild<QLineEdit*>(), nullptr);
    EXPECT_EQ(CKTGridControlFactory::ControlInfo(99999).id, UINT(GX_IDS_CTRL_EDIT));  // unknown: an edit control

    QStandardItem* box = model.item(1, 1);
    box->setText("0");
    box->setData(GX_IDS_CTRL_CHECKBOX, kGridControlRole);
    const QPoint at = grid->visualRect(box->index()).center();
    for (const char* expected : {"1", "0"}) {
        QMouseEvent release(QEvent::MouseButtonRelease, at, grid->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QStyleOptionViewItem option;
        option.rect = grid->visualRect(box->index());
        // The delegate is called directly, so the test fills in the cell rectangle that the view
        // would normally supply.
        grid->itemDelegate()->editorEvent(&release, &model, option, box->index());
        EXPECT_EQ(box->text(), expected);
    }
    // One modified message for each of the two toggles; the attempt on the static cell added none.
    EXPECT_EQ(parent.Count(WM_KT_GRID_MODIFIED), 2);
}

}  // namespace
