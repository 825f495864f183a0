/*
 * Serves as the delegate that shows and edits grid cells according to the control id in each
 * cell's style. Painting and editing both ask the grid for that style and look the id up in one
 * static table, whose row decides the editor, the text shown and the form of the stored value. An
 * editor carries its cell and its control id as properties from createEditor on, and the later
 * steps read them back from there. Check boxes have no editor: editorEvent toggles them in place,
 * asking the grid for leave and validation itself.
 */
#include "app/ui/grid/grid_control_factory.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include "app/ui/qt_text.h"

namespace {

const char* const kIndexProperty = "kxGridIndex";

// Returns a pointer into the static table, or null for an unknown id. ControlInfo turns that null
// into the edit control.
const GridControlInfo* FindControl(UINT id) {
    for (const GridControlInfo& c : CKTGridControlFactory::Controls())
        if (c.id == id) return &c;
    return nullptr;
}

// Relies on the property set by createEditor. A widget without it reads as id 0, which is not in
// the table and so gives the edit control.
const GridControlInfo& ControlOfEditor(QWidget* editor) {
    return CKTGridControlFactory::ControlInfo(editor->property("kxGridControl").toUInt());
}

bool IsIndexCombo(const GridControlInfo& c) { return (c.comboFlags & (GXCOMBO_ZEROBASED | GXCOMBO_ONEBASED)) != 0; }

// The choice's index of an index value, -1 when it names none.
int ChoiceOfValue(const GridControlInfo& c, const QString& value, int count) {
    // With three one-based choices, "2" gives 2 - 1 = 1, the second choice; "0" gives -1 and "4"
    // gives 3, both out of range, so the result is -1. Text that is not a number leaves ok false
    // and gives -1 too.
    bool ok = false;
    const int n = value.trimmed().toInt(&ok) - ((c.comboFlags & GXCOMBO_ONEBASED) ? 1 : 0);
    return ok && n >= 0 && n < count ? n : -1;
}

// "12<tab>Pump" gives "12"; a row without a tab is returned whole.
QString FirstColumn(const QString& row) { return row.section('\t', 0, 0); }

}  // namespace

CKTGridControlFactory::CKTGridControlFactory(CKTGridBase* grid, QObject* parent)
    : QStyledItemDelegate(parent), m_grid(grid) {}

const std::vector<GridControlInfo>& CKTGridControlFactory::Controls() {
    using K = GridEditorKind;
    // Built on the first call and constant from then on, so the references and pointers handed out
    // to its rows stay valid.
    static const std::vector<GridControlInfo> controls = {
        {GX_IDS_CTRL_EDIT, "Edit Control", K::Edit, 0, true},
        {GX_IDS_CTRL_HEADER, "Header", K::Header, 0, false},
        {GX_IDS_CTRL_TEXTFIT, "ComboBox, text-fit", K::ComboBox, GXCOMBO_TEXTFIT, true},
        {GX_IDS_CTRL_COMBOBOX, "ComboBox, no text-fit", K::ComboBox, GXCOMBO_NOTEXTFIT, true},
        {GX_IDS_CTRL_ONEBASED, "ComboBox, one-based", K::ComboBox, GXCOMBO_ONEBASED, false},
        {GX_IDS_CTRL_ZEROBASED, "ComboBox, zero-based", K::ComboBox, GXCOMBO_ZEROBASED, false},
        {GX_IDS_CTRL_ONEBASED_EX, "Combo, disp.choice, 1-base", K::ComboBox, GXCOMBO_ONEBASED | GXCOMBO_DISPLAYCHOICE,
         false},
        {GX_IDS_CTRL_ZEROBASED_EX, "Combo, disp.choice, 0-base", K::ComboBox, GXCOMBO_ZEROBASED | GXCOMBO_DISPLAYCHOICE,
         false},
        {GX_IDS_CTRL_CBS_DROPDOWN, "MFC ComboBox", K::ComboWindow, 0, true},
        {GX_IDS_CTRL_CBS_DROPDOWNLIST, "MFC DropDownList", K::ComboWindow, 0, false},
        {GX_IDS_CTRL_STATIC, "Static Text", K::Static, 0, false},
        {GX_IDS_CTRL_CHECKBOX, "Checkbox, 1/0", K::CheckBox, 0, false},
        {GX_IDS_CTRL_CHECKBOX3D, "Checkbox, 3d-Effect", K::CheckBox, 0, false},
        {GX_IDS_CTRL_TABBED_COMBOBOX, "Tabbed ComboBox", K::TabbedComboBox, 0, false},
    };
    return controls;
}

const GridControlInfo& CKTGridControlFactory::ControlInfo(UINT id) {
    const GridControlInfo* c = FindControl(id);
    // The fallback is dereferenced without a test, so the edit control's row must stay in the
    // table.
    return c ? *c : *FindControl(GX_IDS_CTRL_EDIT);
}

QStringList CKTGridControlFactory::Choices(const CString& list) {
    if (list.IsEmpty()) return {};
    QStringList choices = ToQString(list).split('\n');
    // A list may end in a separator: "A\nB\n" splits into "A", "B" and an empty piece, which is
    // dropped. An empty line in the middle is kept, since removing it would shift the indexes that
    // index combo boxes store.
    if (choices.last().isEmpty()) choices.removeLast();
    return choices;
}

// A check box shows no text because initStyleOption gives it an indicator instead. An index combo
// box without GXCOMBO_DISPLAYCHOICE shows the bare number; with it, a value that names no choice
// shows as empty.
QString CKTGridControlFactory::DisplayText(const GridControlInfo& control, const QStringList& choices,
                                           const QString& value) {
    switch (control.kind) {
    case GridEditorKind::CheckBox: return {};
    case GridEditorKind::TabbedComboBox: return FirstColumn(value);
    case GridEditorKind::ComboBox:
        if (IsIndexCombo(control) && (control.comboFlags & GXCOMBO_DISPLAYCHOICE)) {
            const int n = ChoiceOfValue(control, value, static_cast<int>(choices.size()));
            return n >= 0 ? choices[n] : QString();
        }
        return value;
    default: return value;
    }
}

QModelIndex CKTGridControlFactory::EditorIndex(QWidget* editor) {
    if (!editor) return {};
    // The persistent index follows its cell when the model inserts or removes rows before it, and
    // becomes invalid when the cell's own row goes. Callers must therefore test the result.
    return editor->property(kIndexProperty).value<QPersistentModelIndex>();
}

// Both validation and setModelData take the value from here, so the text that is checked is the
// text that is stored.
CString CKTGridControlFactory::EditorText(QWidget* editor) const {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) return FromQString(line->text());
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo) return {};
    const GridControlInfo& c = ControlOfEditor(editor);
    if (IsIndexCombo(c)) {
        const int n = combo->currentIndex();
        // No choice selected is stored as an empty value, not as -1. Otherwise the third choice
        // gives "2" when zero-based and "3" when one-based, the reverse of ChoiceOfValue.
        if (n < 0) return {};
        return CString::Formatted("%d", n + ((c.comboFlags & GXCOMBO_ONEBASED) ? 1 : 0));
    }
    if (c.kind == GridEditorKind::TabbedComboBox) return FromQString(FirstColumn(combo->currentText()));
    return FromQString(combo->currentText());
}

QWidget* CKTGridControlFactory::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
    const GridCellStyle style = m_grid->CellStyle(index);
    const GridControlInfo& c = ControlInfo(style.control);
    QWidget* editor = nullptr;
    switch (c.kind) {
    case GridEditorKind::Static:
    case GridEditorKind::Header:
    case GridEditorKind::CheckBox:
        return nullptr;  // no editor: static cells are read only, check boxes toggle in place
    case GridEditorKind::Edit: {
        auto* line = new QLineEdit(parent);
        line->setFrame(false);
        // textEdited is emitted for the user's typing but not for setText, so filling the editor
        // in setEditorData does not report the cell as modified. The lambda holds a persistent
        // index because rows may move while the editor is open.
        connect(line, &QLineEdit::textEdited, this,
                [grid = m_grid, i = QPersistentModelIndex(index)] { grid->CellModified(i); });
        editor = line;
        break;
    }
    default: {
        auto* combo = new QComboBox(parent);
        const QStringList choices = Choices(style.choices);
        combo->addItems(choices);
        combo->setEditable(c.editable);
        // The completer belongs to the line edit that setEditable(true) creates, so this has to
        // come after that call.
        if (c.editable && (c.comboFlags & GXCOMBO_TEXTFIT))
            combo->completer()->setCompletionMode(QCompleter::InlineCompletion);
        // activated reports a choice made by the user, even the same one again, and stays silent
        // when setEditorData sets the index.
        connect(combo, &QComboBox::activated, this,
                [grid = m_grid, i = QPersistentModelIndex(index)] { grid->CellModified(i); });
        // Only an editable combo box has a line edit; there typing must be reported as well as
        // choosing.
        if (QLineEdit* line = combo->lineEdit())
            connect(line, &QLineEdit::textEdited, this,
                    [grid = m_grid, i = QPersistentModelIndex(index)] { grid->CellModified(i); });
        editor = combo;
        break;
    }
    }
    // EditorIndex and ControlOfEditor depend on these two properties. The control id is fixed
    // here, so an open editor keeps its meaning even if the cell's style changes meanwhile.
    editor->setProperty(kIndexProperty, QVariant::fromValue(QPersistentModelIndex(index)));
    editor->setProperty("kxGridControl", c.id);
    (void)option;
    return editor;
}

void CKTGridControlFactory::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString value = index.data(Qt::EditRole).toString();
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(value);
        return;
    }
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo) return;
    const GridControlInfo& c = ControlOfEditor(editor);
    if (IsIndexCombo(c)) {
        // -1 clears the selection, so a value that names no choice does not appear as the first
        // one.
        combo->setCurrentIndex(ChoiceOfValue(c, value, combo->count()));
        return;
    }
    // The first row whose first column or whole text equals the value wins. For a tabbed row
    // "12<tab>Pump" the stored value is "12", which the first column finds again.
    int n = -1;
    for (int i = 0; i < combo->count() && n < 0; ++i)
        if (FirstColumn(combo->itemText(i)) == value || combo->itemText(i) == value) n = i;
    combo->setCurrentIndex(n);
    // Text outside the list is kept only where typing is possible. It is set after the index,
    // because setting the index also rewrites the line edit.
    if (n < 0 && combo->isEditable()) combo->setEditText(value);
}

void CKTGridControlFactory::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    if (qobject_cast<QLineEdit*>(editor) || qobject_cast<QComboBox*>(editor))
        model->setData(index, ToQString(EditorText(editor)), Qt::EditRole);
}

// The base class fills the option from the model first; the text and colours of the control and
// the cell style then replace its values.
void CKTGridControlFactory::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const GridCellStyle style = m_grid->CellStyle(index);
    const GridControlInfo& c = ControlInfo(style.control);
    option->text = DisplayText(c, Choices(style.choices), index.data(Qt::DisplayRole).toString());
    option->backgroundBrush = ToQColor(style.interior);
    option->palette.setColor(QPalette::Text, ToQColor(style.textColor));
    option->palette.setColor(QPalette::HighlightedText, ToQColor(style.textColor));
    // The cell style carries the selection colours already.
    option->state &= ~QStyle::State_Selected;
    if (c.kind == GridEditorKind::CheckBox) {
        option->features |= QStyleOptionViewItem::HasCheckIndicator;
        // Only "1", with spaces around it ignored, counts as checked; an empty cell is unchecked.
        option->checkState = index.data(Qt::EditRole).toString().trimmed() == "1" ? Qt::Checked : Qt::Unchecked;
    }
}

void CKTGridControlFactory::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Fills the whole cell with the style's interior before the widget style draws the text and
    // indicator over it.
    painter->fillRect(opt.rect, opt.backgroundBrush);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

// Toggles a check box on a left button release anywhere inside the cell or on the space key. Other
// controls and read-only cells go to the base class.
bool CKTGridControlFactory::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    const GridCellStyle style = m_grid->CellStyle(index);
    if (ControlInfo(style.control).kind != GridEditorKind::CheckBox || style.readOnly)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    bool toggle = false;
    if (event->type() == QEvent::MouseButtonRelease)
        toggle = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                 option.rect.contains(static_cast<QMouseEvent*>(event)->position().toPoint());
    else if (event->type() == QEvent::KeyPress)
        toggle = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
    // The grid is asked before each toggle, as it is before an editor opens; a refusal leaves the
    // value alone.
    if (!toggle || !m_grid->StartEditing(index)) return false;
    // Anything other than "1" turns into "1", so the first toggle of an empty cell checks it.
    const CString value = index.data(Qt::EditRole).toString().trimmed() == "1" ? "0" : "1";
    if (!m_grid->ValidateCell(index, value)) return true;
    // The target is told before the value is stored, so while it handles the message the model
    // still holds the old value.
    m_grid->CellModified(index);
    model->setData(index, ToQString(value), Qt::EditRole);
    return true;
}
