// CKTGridControlFactory: the cell controls of the program's grids, as the
// item delegate of each grid. A cell's control id (from its style) chooses
// the editor, how the cell's value is shown and what the editor stores.
#pragma once

#include <vector>

#include <QStyledItemDelegate>

#include "app/ui/grid/grid_ctrl.h"

enum class GridEditorKind { Edit, Static, Header, CheckBox, ComboBox, ComboWindow, TabbedComboBox };

// Style flags of the combo box controls.
enum GridComboFlags : int {
    GXCOMBO_TEXTFIT = 0x1,         // typed text completes to a choice; the value is the text
    GXCOMBO_NOTEXTFIT = 0x2,       // any text; the value is the text
    GXCOMBO_ZEROBASED = 0x4,       // the value is the choice's index from 0
    GXCOMBO_ONEBASED = 0x8,        // the value is the choice's index from 1
    GXCOMBO_DISPLAYCHOICE = 0x10,  // an index value is shown as its choice's text
};

struct GridControlInfo {
    UINT id;
    const char* name;
    GridEditorKind kind;
    int comboFlags;
    bool editable;  // the combo box takes typed text
};

class CKTGridControlFactory : public QStyledItemDelegate {
public:
    CKTGridControlFactory(CKTGridBase* grid, QObject* parent);

    // The registered controls, in the order of registration.
    static const std::vector<GridControlInfo>& Controls();
    // The control of an id; any id not registered gives the edit control.
    static const GridControlInfo& ControlInfo(UINT id);
    // The choices of a '\n'-separated list.
    static QStringList Choices(const CString& list);
    // What a cell with this control and value shows.
    static QString DisplayText(const GridControlInfo& control, const QStringList& choices, const QString& value);

    // The value the editor would store in its cell.
    CString EditorText(QWidget* editor) const;
    // The cell an editor of this factory edits.
    static QModelIndex EditorIndex(QWidget* editor);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    CKTGridBase* m_grid;
};
