// CKTGridCtrlT: a table over a Qt item view that leaves the decisions about
// its cells to the widget that holds it. Validation, the start of editing,
// changes, clicks and cell styles are sent to the notify target (by default
// the nearest enclosing widget that implements IGridNotifyTarget) as the
// messages 6030-6036 with a GridCellNotify.
//
// Rows and columns are counted as the grid shows them: row 0 is the column
// header row and column 0 the row header column, so the data cell at model
// row r, column c is grid row r + 1, column c + 1.
#pragma once

#include <QAbstractItemView>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QTableView>
#include <QWidget>

#include "platform/cstring.h"
#include "platform/string_table.h"
#include "platform/types.h"

enum GridMessage : UINT {
    WM_KT_GRID_VALIDATE = 6030,   // answer: 0 valid, else the string id of the warning
    WM_KT_GRID_STARTEDIT = 6031,  // answer: non-zero allows editing
    WM_KT_GRID_MODIFIED = 6032,   // answer ignored
    WM_KT_GRID_LCLICK = 6033,     // extra: const QPoint* in the grid's viewport
    WM_KT_GRID_RCLICK = 6034,
    WM_KT_GRID_DBLCLK = 6035,     // answer non-zero: the parent handled the double click
    WM_KT_GRID_CELLSTYLE = 6036,  // extra: GridCellStyle*; answer non-zero: the parent styled it
};

struct GridCellNotify {
    DWORD row = 0;
    DWORD column = 0;
    void* extra = nullptr;
};

// Cell control ids (the control factory makes the editor for each).
enum GridControl : UINT {
    GX_IDS_CTRL_EDIT = 52512,
    GX_IDS_CTRL_STATIC = 52513,
    GX_IDS_CTRL_CHECKBOX = 52516,
    GX_IDS_CTRL_COMBOBOX = 52517,
    GX_IDS_CTRL_HEADER = 52520,
    GX_IDS_CTRL_CHECKBOX3D = 52523,
    GX_IDS_CTRL_ZEROBASED = 52525,
    GX_IDS_CTRL_ONEBASED = 52526,
    GX_IDS_CTRL_TEXTFIT = 52527,
    GX_IDS_CTRL_CBS_DROPDOWN = 52528,
    GX_IDS_CTRL_CBS_DROPDOWNLIST = 52529,
    GX_IDS_CTRL_ONEBASED_EX = 52531,
    GX_IDS_CTRL_ZEROBASED_EX = 52532,
    GX_IDS_CTRL_TABBED_COMBOBOX = 52541,
};

// The style of a data cell. A model may give a cell its control and
// choices through the roles below; the notify target may change anything.
struct GridCellStyle {
    COLORREF interior = RGB(255, 255, 255);
    COLORREF textColor = RGB(0, 0, 0);
    UINT control = GX_IDS_CTRL_EDIT;
    CString choices;  // '\n'-separated choice list of the combo box controls
    bool readOnly = false;
};

inline constexpr int kGridControlRole = Qt::UserRole + 0x4B0;  // UINT control id
inline constexpr int kGridChoicesRole = Qt::UserRole + 0x4B1;  // QString choice list

// Light yellow of the data cells outside the selection.
inline constexpr COLORREF kGridCellInterior = 0xF0FFFF;

class IGridNotifyTarget {
public:
    virtual ~IGridNotifyTarget() = default;
    virtual LRESULT OnGridMessage(UINT message, GridCellNotify& notify) = 0;
};

// What the control factory asks of the grid it serves.
class CKTGridBase {
public:
    virtual ~CKTGridBase() = default;
    // The cell's composed style (GetStyleRowCol).
    virtual GridCellStyle CellStyle(const QModelIndex& index) = 0;
    // Whether the cell may be edited now (OnStartEditing).
    virtual bool StartEditing(const QModelIndex& index) = 0;
    // Whether text may be stored in the cell (OnValidateCell).
    virtual bool ValidateCell(const QModelIndex& index, const CString& text) = 0;
    // The user changed the cell's editor (OnModifyCell).
    virtual void CellModified(const QModelIndex& index) = 0;
};

// The parts of the grid that do not depend on the view class.
class CKTGridCore : public CKTGridBase {
public:
    explicit CKTGridCore(QAbstractItemView* view) : m_view(view) {}

    // Messages go to target instead of the nearest enclosing target widget.
    void SetNotifyTarget(IGridNotifyTarget* target) { m_target = target; }
    IGridNotifyTarget* GetNotifyTarget() const;
    LRESULT SendToParent(UINT message, DWORD row, DWORD column, void* extra = nullptr) const;

    // The text being validated: what the editor holds (during 6030).
    const CString& GetEditText() const { return m_editText; }
    // The warning of the last refused value; empty when there was none.
    const CString& GetWarningText() const { return m_warningText; }
    // The balloon that shows the warning next to the cell.
    QLabel* WarningBalloon() const { return m_balloon; }

    // While locked, InvalidateCell repaints nothing.
    void LockUpdate(bool locked) { m_updateLocked = locked; }
    bool IsUpdateLocked() const { return m_updateLocked; }
    void InvalidateCell(DWORD row, DWORD column);

    bool IsAttached() const { return m_attached; }

    static DWORD GridRow(const QModelIndex& index) { return static_cast<DWORD>(index.row() + 1); }
    static DWORD GridColumn(const QModelIndex& index) { return static_cast<DWORD>(index.column() + 1); }
    QModelIndex IndexAt(DWORD row, DWORD column) const;

    GridCellStyle CellStyle(const QModelIndex& index) override;
    bool StartEditing(const QModelIndex& index) override;
    bool ValidateCell(const QModelIndex& index, const CString& text) override;
    void CellModified(const QModelIndex& index) override;

protected:
    // Puts the grid in the place of placeholder (a widget laid out in a
    // dialog or page) and sets the options dialogs use. Nothing when the
    // grid was attached before; false then.
    bool AttachInPlaceOf(QWidget* placeholder);
    // A click that landed on a data cell: the message answered by the target.
    LRESULT NotifyClick(UINT message, const QPoint& point);
    void ShowWarning(const QModelIndex& index);
    void HideWarning();

    QAbstractItemView* m_view;
    IGridNotifyTarget* m_target = nullptr;
    CString m_editText;
    CString m_warningText;
    QLabel* m_balloon = nullptr;
    bool m_updateLocked = false;
    bool m_attached = false;
    bool m_refused = false;  // the last commit was refused: the editor stays open
};

// W is QTableView or a class derived from it.
template <class W>
class CKTGridCtrlT : public W, public CKTGridCore {
public:
    explicit CKTGridCtrlT(QWidget* parent = nullptr);

    using W::edit;
    bool AttachToDlgItem(QWidget* placeholder) { return AttachInPlaceOf(placeholder); }
    bool IsEditing() const { return W::state() == QAbstractItemView::EditingState; }

protected:
    bool edit(const QModelIndex& index, QAbstractItemView::EditTrigger trigger, QEvent* event) override {
        if (!StartAllowed(index, trigger)) return false;
        return W::edit(index, trigger, event);
    }
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
        if (m_refused && hint != QAbstractItemDelegate::RevertModelCache) {
            m_refused = false;
            editor->setFocus();  // the value was refused: editing goes on
            return;
        }
        m_refused = false;
        HideWarning();
        W::closeEditor(editor, hint);
    }
    void mousePressEvent(QMouseEvent* event) override {
        W::mousePressEvent(event);
        const QPoint point = event->position().toPoint();
        if (event->button() == Qt::LeftButton)
            NotifyClick(WM_KT_GRID_LCLICK, point);
        else if (event->button() == Qt::RightButton)
            NotifyClick(WM_KT_GRID_RCLICK, point);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && NotifyClick(WM_KT_GRID_DBLCLK, event->position().toPoint())) return;
        W::mouseDoubleClickEvent(event);
    }

private:
    bool StartAllowed(const QModelIndex& index, QAbstractItemView::EditTrigger trigger);
};

using CKTGridWnd = CKTGridCtrlT<QTableView>;
