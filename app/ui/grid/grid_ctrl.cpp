/*
 * Turns what happens in the grid's cells into messages to a notify target and acts on the answers.
 * The core builds and sends the messages; the template over the view class connects them to Qt's
 * editing steps. An edit passes through StartAllowed, then the delegate's editor, then commitData,
 * which validates before anything is stored. A refused commit sets a flag that closeEditor reads
 * to keep the editor open.
 */
#include "app/ui/grid/grid_ctrl.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include "app/ui/grid/grid_control_factory.h"
#include "app/ui/qt_text.h"

// The parents are searched at each call, so a grid moved to another parent finds its new target. A
// target set explicitly goes first.
IGridNotifyTarget* CKTGridCore::GetNotifyTarget() const {
    if (m_target) return m_target;
    for (QWidget* w = m_view->parentWidget(); w; w = w->parentWidget())
        if (auto* target = dynamic_cast<IGridNotifyTarget*>(w)) return target;
    return nullptr;
}

LRESULT CKTGridCore::SendToParent(UINT message, DWORD row, DWORD column, void* extra) const {
    IGridNotifyTarget* target = GetNotifyTarget();
    // Without a target the answer 0 means: every value is valid, editing is not allowed, a double
    // click is left to the view and the grid's own colours apply.
    if (!target) return 0;
    GridCellNotify notify{row, column, extra};
    return target->OnGridMessage(message, notify);
}

QModelIndex CKTGridCore::IndexAt(DWORD row, DWORD column) const {
    // Row 0 and column 0 are headers and have no model index; grid cell (1, 1) is model cell (0,
    // 0).
    if (!m_view->model() || row == 0 || column == 0) return {};
    return m_view->model()->index(static_cast<int>(row) - 1, static_cast<int>(column) - 1);
}

void CKTGridCore::InvalidateCell(DWORD row, DWORD column) {
    // A repaint asked for while locked is dropped, not kept for later, so the caller has to
    // repaint after unlocking.
    if (m_updateLocked) return;
    const QModelIndex index = IndexAt(row, column);
    if (index.isValid()) m_view->viewport()->update(m_view->visualRect(index));  // a spanned cell: the whole span
}

GridCellStyle CKTGridCore::CellStyle(const QModelIndex& index) {
    GridCellStyle style;
    const QVariant control = index.data(kGridControlRole);
    if (control.isValid()) style.control = control.toUInt();
    style.choices = FromQString(index.data(kGridChoicesRole).toString());
    style.readOnly = !(index.flags() & Qt::ItemIsEditable);
    // The target receives control, choices and readOnly already filled in. If it answers 0, its
    // changes to those remain, but the colours below overwrite any it set.
    if (SendToParent(WM_KT_GRID_CELLSTYLE, GridRow(index), GridColumn(index), &style)) return style;
    const QItemSelectionModel* selection = m_view->selectionModel();
    if (selection && selection->isSelected(index)) {
        // The current cell stands out from the rest of a selection by being black on white.
        if (index == m_view->currentIndex()) {
            style.interior = RGB(255, 255, 255);
            style.textColor = RGB(0, 0, 0);
        } else {
            style.interior = FromQColor(m_view->palette().color(QPalette::Highlight));
            style.textColor = FromQColor(m_view->palette().color(QPalette::HighlightedText));
        }
    } else {
        style.interior = kGridCellInterior;
        style.textColor = RGB(0, 0, 0);
    }
    return style;
}

bool CKTGridCore::StartEditing(const QModelIndex& index) {
    return SendToParent(WM_KT_GRID_STARTEDIT, GridRow(index), GridColumn(index)) != 0;
}

bool CKTGridCore::ValidateCell(const QModelIndex& index, const CString& text) {
    // Set before sending, because the target reads the text through GetEditText while it handles
    // the message.
    m_editText = text;
    const LRESULT answer = SendToParent(WM_KT_GRID_VALIDATE, GridRow(index), GridColumn(index));
    if (answer == 0) {
        m_warningText.Empty();
        return true;
    }
    m_warningText = CStringTable::Load(static_cast<UINT>(answer));
    return false;
}

void CKTGridCore::CellModified(const QModelIndex& index) {
    SendToParent(WM_KT_GRID_MODIFIED, GridRow(index), GridColumn(index));
}

LRESULT CKTGridCore::NotifyClick(UINT message, const QPoint& point) {
    const QModelIndex index = m_view->indexAt(point);
    if (!index.isValid()) return 0;
    // extra is a pointer to non-const, so a local copy is sent; it is valid only during the call.
    QPoint at = point;
    return SendToParent(message, GridRow(index), GridColumn(index), &at);
}

void CKTGridCore::ShowWarning(const QModelIndex& index) {
    if (m_warningText.IsEmpty()) {
        HideWarning();
        return;
    }
    if (!m_balloon) {
        // Made on first need and owned by the view. As a tool tip it is a window of its own, hence
        // the global coordinates below.
        m_balloon = new QLabel(m_view, Qt::ToolTip);
        m_balloon->setObjectName("gridWarning");
        m_balloon->setMargin(4);
    }
    m_balloon->setText(ToQString(m_warningText));
    m_balloon->adjustSize();
    m_balloon->move(m_view->viewport()->mapToGlobal(m_view->visualRect(index).bottomLeft()));
    m_balloon->show();
}

void CKTGridCore::HideWarning() {
    if (m_balloon) m_balloon->hide();
}

bool CKTGridCore::AttachInPlaceOf(QWidget* placeholder) {
    if (m_attached || !placeholder) return false;
    QWidget* parent = placeholder->parentWidget();
    m_view->setParent(parent);
    // With a layout the grid takes over the placeholder's slot; without one, or if the layout does
    // not hold the placeholder, it copies its geometry.
    if (parent && parent->layout() && parent->layout()->replaceWidget(placeholder, m_view)) {
        // laid out where the placeholder was
    } else {
        m_view->setGeometry(placeholder->geometry());
    }
    placeholder->hide();
    // Dialog grids: no dragging, no moving of rows or columns, several cells
    // may be selected, Tab moves between cells.
    m_view->setDragEnabled(false);
    m_view->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setTabKeyNavigation(true);
    if (auto* table = qobject_cast<QTableView*>(m_view)) {
        table->horizontalHeader()->setSectionsMovable(false);
        table->verticalHeader()->setSectionsMovable(false);
        table->setSortingEnabled(false);
    }
    // Needed because setParent hides a widget.
    m_view->show();
    m_attached = true;
    return true;
}

template <class W>
CKTGridCtrlT<W>::CKTGridCtrlT(QWidget* parent) : W(parent), CKTGridCore(this) {
    // The grid is both the delegate's source of decisions and its owner.
    W::setItemDelegate(new CKTGridControlFactory(this, this));
    W::setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                       QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
}

template <class W>
bool CKTGridCtrlT<W>::StartAllowed(const QModelIndex& index, QAbstractItemView::EditTrigger trigger) {
    // AllEditTriggers is what the view passes when code calls edit(index), so such calls need the
    // target's leave too.
    const bool opensEditor = trigger == QAbstractItemView::AllEditTriggers || (W::editTriggers() & trigger);
    if (!opensEditor || !index.isValid() || !(index.flags() & Qt::ItemIsEditable))
        return true;  // no editor opens: the view decides alone
    // The target has already agreed to the edit in progress and is not asked again.
    if (W::state() == QAbstractItemView::EditingState) return true;
    return StartEditing(index);
}

template <class W>
void CKTGridCtrlT<W>::commitData(QWidget* editor) {
    const QModelIndex index = CKTGridControlFactory::EditorIndex(editor);
    auto* factory = dynamic_cast<CKTGridControlFactory*>(W::itemDelegateForIndex(index));
    // A refused value never reaches setModelData, so the model keeps the old one. Editors of
    // another delegate, or whose cell is gone, skip validation.
    if (index.isValid() && factory && !ValidateCell(index, factory->EditorText(editor))) {
        m_refused = true;
        ShowWarning(index);
        return;
    }
    m_refused = false;
    HideWarning();
    W::commitData(editor);
}

// The member templates are defined in this file, so another view class needs its own instantiation
// here.
template class CKTGridCtrlT<QTableView>;
