/*
 * Shows the document's exchanges as a table or as icons and carries out the edit and send commands
 * on them. The model holds finished text rows plus the address of the exchange behind each row,
 * and both widgets share that model and one selection. An edit command changes the document's list
 * under its exchange lock, releases the lock and sends a hint to the views; OnUpdate then brings
 * the model into line, so commands don't touch the model themselves. Undo is a single record that
 * has to be set before an exchange is changed or deleted, and after one is inserted.
 */
#include "app/ui/views/exchange_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPalette>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/dialogs/exchange_dialogs.h"
#include "app/ui/frame/command_ids.h"
#include "app/ui/qt_text.h"
#include "app/ui/views/exchange_icons.h"
#include "core/keys.h"
#include "engine/protocol/protocol_keys.h"
#include "engine/registry/protocol_holder.h"

namespace {

// Nothing else here refers to this object: constructing it at static initialisation hands over the
// factory for this kind of view.
const ViewRegistration s_exchangeView(ViewKind::ExchangeList, [](IUiDocument& doc, QWidget* parent) {
    return new CParloViewExchange(doc, parent);
});

// In the text, the ampersand marks the menu mnemonic and the part after a tab is shown as the
// shortcut. That part binds no key; Shift+Del, for one, is caught in eventFilter.
struct ViewCommand {
    UINT id;
    const char* text;
};
// The context menu, in its order; 0 is a separator.
const ViewCommand kMenuCommands[] = {
    {ID_CREATE_DEFAULT_EXCHANGES, "Create &Default Exchange List"},
    {ID_CREATE_EXCHANGE_TEMPLATE, "Create Exchange Temp&late"},
    {ID_EDIT_EXCHANGE_PROPERTIES, "Edit Exchange P&roperties..."},
    {ID_EDIT_EXCHANGE_DEFINITION, "&Edit Exchange Definition..."},
    {0, nullptr},
    {ID_EDIT_UNDO, "&Undo\tCtrl+Z"},
    {ID_EDIT_CUT, "Cu&t\tCtrl+X"},
    {ID_EDIT_COPY, "&Copy\tCtrl+C"},
    {ID_EDIT_PASTE, "&Paste\tCtrl+V"},
    {ID_DELETE_EXCHANGE, "&Delete\tShift+Del"},
    {ID_CLEAR_ALL_EXCHANGES, "Clear &All Exchanges"},
    {0, nullptr},
    {ID_SEND_ONCE, "Sen&d Once"},
    {ID_SEND_CONTINUOUSLY, "Send &Continuously"},
    {ID_RESET_STATISTICS, "Reset S&tatistics"},
};

// Elements keep links by name; a copy outside the list points nowhere.
void ForgetLinks(CKTExchange& exchange) {
    for (CKTExchangeElement& e : exchange.GetElements()) e.SetLinkPtr(nullptr);
}

}  // namespace

// ---- CExchangeListModel ----------------------------------------------------------------

int CExchangeListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CExchangeListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

// A leading colon in a parameter column is MakeRow's mark for a default value: ":5" is shown as
// "5" in the disabled text colour. The first three columns (name, flags, period) are exempt, so a
// name that begins with a colon is shown whole. A row with fewer cells than there are headers
// gives empty text.
QVariant CExchangeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    const size_t column = static_cast<size_t>(index.column());
    const QString text = column < row.cells.size() ? row.cells[column] : QString();
    const bool isDefault = index.column() >= 3 && text.startsWith(':');
    switch (role) {
    case Qt::DisplayRole: return isDefault ? text.mid(1) : text;
    case Qt::DecorationRole: {
        if (index.column() != 0) return {};
        auto it = m_icons.find(row.icon);
        // An icon is drawn at the first request for its code and then kept, since views ask for
        // the decoration at every repaint.
        if (it == m_icons.end()) it = m_icons.emplace(row.icon, ExchangeIcon(row.icon)).first;
        return it->second;
    }
    case Qt::ForegroundRole:
        if (isDefault) return QPalette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    case Qt::TextAlignmentRole:
        return index.column() >= 2 ? QVariant(Qt::AlignCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant CExchangeListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= static_cast<int>(m_headers.size())) return {};
    return m_headers[static_cast<size_t>(section)];
}

// Drops the rows too, because their cells are laid out for the old columns; the caller has to fill
// them in again. The reset also loses the selection, which is why FillAll saves it first.
void CExchangeListModel::SetHeaders(std::vector<QString> headers) {
    beginResetModel();
    m_headers = std::move(headers);
    m_rows.clear();
    endResetModel();
}

// A row outside the range is moved to the nearest end: with 4 rows, 9 becomes 4 and appends. The
// change has to stand between the begin and end calls, as the views and the selection shift their
// indexes by them.
void CExchangeListModel::InsertRow(int row, Row r) {
    row = std::clamp(row, 0, rowCount());
    beginInsertRows({}, row, row);
    m_rows.insert(m_rows.begin() + row, std::move(r));
    endInsertRows();
}

// Replaces the row in place without a reset, so selection and scroll position survive an edit.
void CExchangeListModel::SetRow(int row, Row r) {
    if (row < 0 || row >= rowCount()) return;
    Row& old = m_rows[static_cast<size_t>(row)];
    if (old.exchange == r.exchange && old.icon == r.icon && old.cells == r.cells) return;  // nothing to repaint
    old = std::move(r);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void CExchangeListModel::RemoveRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void CExchangeListModel::Clear() {
    if (m_rows.empty()) return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// Compares addresses and doesn't look inside the exchange, so it also works for one that has
// already been deleted.
int CExchangeListModel::FindRow(const CKTExchange* exchange) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].exchange == exchange) return static_cast<int>(i);
    return -1;
}

// ---- CParloViewExchange ----------------------------------------------------------------

CParloViewExchange::CParloViewExchange(IUiDocument& doc, QWidget* parent)
    : CParloViewBase(ViewKind::ExchangeList, doc, parent),
      m_table(new QTableView(this)),
      m_model(new CExchangeListModel(this)),
      m_list(new QListView(this)),
      m_mode(ID_VIEW_DETAILS) {
    // A hook that is already set stays; the editor is installed only when there is none.
    if (!GetExchangeEditHook()) InstallExchangeEditor();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table->setObjectName("exchanges");
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setSortingEnabled(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->horizontalHeader()->setSectionsClickable(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setIconSize(QSize(16, 16));
    m_table->setContextMenuPolicy(Qt::NoContextMenu);
    // The filter sees the keys before the table does, which lets eventFilter take Return and
    // Shift+Del away from the table's own handling.
    m_table->installEventFilter(this);
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) OnEditProperties();
    });
    layout->addWidget(m_table);
    // The other modes show the same rows with their icons; one selection
    // serves both views.
    m_list->setObjectName("exchangeIcons");
    m_list->setModel(m_model);
    // setModel gave the list a selection model of its own. Replacing it doesn't delete it, so it
    // is kept here and deleted once the table's model has taken its place. Setting the model later
    // would create a new one and break the sharing.
    QItemSelectionModel* unused = m_list->selectionModel();
    m_list->setSelectionModel(m_table->selectionModel());
    delete unused;
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setMovement(QListView::Static);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(true);
    m_list->setContextMenuPolicy(Qt::NoContextMenu);
    m_list->installEventFilter(this);
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) OnEditProperties();
    });
    m_list->hide();
    layout->addWidget(m_list);
    setFocusProxy(m_table);
}

// The child widgets are deleted by the QWidget base after this body has run. Taking the filters
// off keeps their last events from reaching a half-destroyed view.
CParloViewExchange::~CParloViewExchange() {
    m_table->removeEventFilter(this);
    m_list->removeEventFilter(this);
}

QAbstractItemView* CParloViewExchange::ActiveView() const {
    if (m_mode == ID_VIEW_DETAILS) return m_table;
    return m_list;
}

// Switches between the table and the icon list; the mode is the command id itself, and other ids
// are ignored. Selection needs no copying because both widgets use one selection model, but focus
// and scroll position belong to each widget and are carried over by hand.
void CParloViewExchange::SetViewMode(UINT mode) {
    if (mode == m_mode) return;
    if (mode != ID_VIEW_LARGEICON && mode != ID_VIEW_SMALLICON && mode != ID_VIEW_LIST && mode != ID_VIEW_DETAILS)
        return;
    // Read before anything is hidden, because hiding the focused widget moves the focus elsewhere.
    const bool hadFocus = hasFocus() || isAncestorOf(QApplication::focusWidget());
    const int selected = GetSelectedRow();
    m_mode = mode;
    if (mode != ID_VIEW_DETAILS) {
        const bool large = mode == ID_VIEW_LARGEICON;
        // setViewMode adapts properties that haven't been set yet to the new mode, so flow,
        // wrapping, spacing and grid are set explicitly after it.
        m_list->setViewMode(large ? QListView::IconMode : QListView::ListMode);
        const int side = large ? 32 : 16;
        m_list->setIconSize(QSize(side, side));
        // Small icons run across and wrap; the list runs down in columns.
        m_list->setFlow(mode == ID_VIEW_LIST ? QListView::TopToBottom : QListView::LeftToRight);
        m_list->setWrapping(true);
        m_list->setWordWrap(large);
        m_list->setSpacing(large ? 8 : 2);
        if (large) {
            // A cell is ten wide letters across, but at least 72 pixels, and leaves room for two
            // lines of text: with a font height of 16 it is 32 + 2 * 16 + 8 = 72 high.
            const int width = std::max(m_list->fontMetrics().horizontalAdvance("WWWWWWWWWW"), 72);
            m_list->setGridSize(QSize(width, side + 2 * m_list->fontMetrics().height() + 8));
        } else {
            // An invalid size turns the grid off, so the items are laid out by their own size.
            m_list->setGridSize(QSize());
        }
        m_list->setMovement(QListView::Static);
    }
    // ActiveView goes by m_mode, so the mode has to be stored before this call.
    QAbstractItemView* shown = ActiveView();
    QAbstractItemView* hidden = shown == m_table ? static_cast<QAbstractItemView*>(m_list) : m_table;
    hidden->hide();
    shown->show();
    setFocusProxy(shown);
    if (const QModelIndex current = m_table->selectionModel()->currentIndex(); current.isValid())
        shown->scrollTo(m_model->index(current.row(), 0));
    if (hadFocus) shown->setFocus();
    // Focus moving to the other view may select its current item: the
    // selection stays what it was.
    if (selected < 0 && GetSelectedRow() >= 0) m_table->selectionModel()->clearSelection();
}

CParloVornDoc* CParloViewExchange::Doc() const { return GetDocument().GetParloVornDoc(); }

// Takes the same path as a newly loaded list: the undo record is cleared and everything is filled.
void CParloViewExchange::OnInitialUpdate() { OnUpdate(nullptr, HINT_EXCHANGES_LOADED, {}); }

// Returns null for any row outside the list, including the -1 that RowOf gives.
// ExchangeAt(RowOf(p)) thus turns a possibly outdated pointer into a listed exchange or null.
CKTExchange* CParloViewExchange::ExchangeAt(int row) const {
    CParloVornDoc* doc = Doc();
    if (!doc || row < 0) return nullptr;
    const ExchangeList& list = doc->GetExchanges();
    return static_cast<size_t>(row) < list.size() ? list[static_cast<size_t>(row)] : nullptr;
}

// Searches by address without reading the exchange, so a pointer to a deleted one may be passed
// in. Gives -1 when it isn't in the list.
int CParloViewExchange::RowOf(const CKTExchange* exchange) const {
    CParloVornDoc* doc = Doc();
    if (!doc || !exchange) return -1;
    const ExchangeList& list = doc->GetExchanges();
    const auto it = std::find(list.begin(), list.end(), exchange);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Whole rows are selected, one at a time, so the selected cells share a row and the first one is
// enough.
int CParloViewExchange::GetSelectedRow() const {
    const QModelIndexList cells = m_table->selectionModel()->selectedIndexes();
    return cells.isEmpty() ? -1 : cells.front().row();
}

CKTExchange* CParloViewExchange::GetSelectedExchange() const {
    const int row = GetSelectedRow();
    if (row < 0 || row >= m_model->rowCount()) return nullptr;
    // The row's exchange, as long as the list still holds it.
    const CKTExchange* shown = m_model->RowAt(row).exchange;
    // The model can lag behind the list until the hint arrives, so the pointer is looked up in the
    // list instead of using the table's row number as a list index.
    const int at = RowOf(shown);
    return at >= 0 ? ExchangeAt(at) : nullptr;
}

// Any row outside the model clears the selection. Callers rely on this when the model is empty, as
// rowCount() - 1 is then -1.
void CParloViewExchange::SelectRow(int row) {
    if (row < 0 || row >= m_model->rowCount()) {
        m_table->clearSelection();
        return;
    }
    m_table->selectRow(row);
    // SetViewMode scrolls to the current index, so it is set along with the selection.
    m_table->setCurrentIndex(m_model->index(row, 0));
}

// Three fixed columns, then one for each component with a name. MakeRow skips empty names in the
// same way; if the two differed, values would stand under the wrong headers. The rows are gone
// afterwards, see SetHeaders.
void CParloViewExchange::BuildColumns() {
    std::vector<QString> headers = {ToQString(CStringTable::Load(exchange_strings::kExchangeName)),
                                    ToQString(CStringTable::Load(exchange_strings::kFlags)),
                                    ToQString(CStringTable::Load(exchange_strings::kFreq))};
    if (CParloVornDoc* doc = Doc()) {
        std::vector<CString> names;
        doc->GetComponentNames(names);
        for (const CString& n : names)
            if (!n.IsEmpty()) headers.push_back(ToQString(n));
    }
    m_model->SetHeaders(std::move(headers));
    const QFontMetrics metrics = m_table->fontMetrics();
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const QString header = m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        // With a header 60 pixels wide and a margin of 20 for the two letters, the name column
        // gets 140 and any other column 80.
        const int width = metrics.horizontalAdvance(header) * (c == 0 ? 2 : 1) + metrics.horizontalAdvance("WW");
        m_table->setColumnWidth(c, width);
    }
}

// Builds the text snapshot that the model shows. It doesn't follow later changes to the exchange:
// a new row has to be made when one is announced. Without a document only the three fixed cells
// are filled.
CExchangeListModel::Row CParloViewExchange::MakeRow(const CKTExchange& exchange) const {
    CExchangeListModel::Row row;
    row.exchange = &exchange;
    row.icon = exchange.GetIcon();
    row.cells.push_back(ToQString(exchange.GetName()));
    CString flags = exchange.GetFlagText();
    flags.TrimRight();
    row.cells.push_back(ToQString(flags));
    // The period is in milliseconds and shown in seconds: 2500 gives "2.5". The cast makes it
    // unsigned, so the text can't be negative.
    row.cells.push_back(QString::asprintf("%2.1f", static_cast<DWORD>(exchange.GetPeriod()) / 1000.0));
    CParloVornDoc* doc = Doc();
    if (!doc) return row;
    std::vector<CString> names;
    doc->GetComponentNames(names);
    const CKTDict& defaults = doc->GetProtocolDefaults();
    // These positions fall back to 4, 3 and -1 when the protocol's defaults don't have them. The
    // control position counts from 1, as the comparison with r + 1 below shows: a value of 2 picks
    // the component at index 1, and -1 matches none.
    const int valueSpcl = defaults.GetOrDefault(CString(keys::value_spcl), 4);
    const int pointSpcl = defaults.GetOrDefault(CString(keys::point_spcl), 3);
    const int controlSpcl = defaults.GetOrDefault(CString(keys::control_spcl), -1);
    const LongVector spclDef = doc->GetSettings().GetLongVector(CString(keys::spcl_def));
    const ComponentList& components = doc->GetSpecialComponents();
    const int count = static_cast<int>(names.size());
    for (int r = 0; r < count; ++r) {
        if (names[static_cast<size_t>(r)].IsEmpty()) continue;
        // The last parameter (the frame length) has a column but no value.
        if (r > count - 2 || !ExchangeUsesComponent(exchange, r, valueSpcl, pointSpcl)) {
            // The empty cell keeps the columns aligned. With 6 names, r = 5 is greater than 4 and
            // stays blank.
            row.cells.emplace_back();
            continue;
        }
        LONG value = exchange.GetValueAt(r);
        bool isDefault = false;
        // An unset parameter shows the default from the settings: if that is 5, the cell becomes
        // ":5", which data() shows dimmed. If the default is unset too, the cell is ":*" and
        // appears as a dimmed star.
        if (value == NOT_SET) {
            value = ValueAt(spclDef, r);
            isDefault = true;
        }
        CString text;
        if (value == NOT_SET) {
            text = "*";
        } else {
            const CKTComponent component = CKTComponent::At(components, r);
            text = controlSpcl == r + 1 ? component.GetNamePart(value)
                                        : FormatComponentValue(doc->GetProtocol(), component, r, value, pointSpcl);
        }
        row.cells.push_back(ToQString((isDefault ? CString(":") : CString()) + text));
    }
    return row;
}

void CParloViewExchange::FillAll() {
    // Saved first because BuildColumns resets the model. It is restored by number and capped at
    // the last row: with row 7 selected and 5 rows left, row 4 is selected.
    const int selected = GetSelectedRow();
    BuildColumns();
    if (CParloVornDoc* doc = Doc()) {
        int i = 0;
        for (const CKTExchange* e : doc->GetExchanges()) m_model->InsertRow(i++, MakeRow(*e));
    }
    if (selected >= 0) SelectRow(std::min(selected, m_model->rowCount() - 1));
}

// Translates the document's hints into model changes. A changed exchange comes as a pointer in the
// payload, an added or removed one as its row number in the value.
void CParloViewExchange::OnUpdate(IDocObserver*, int hint, const HintPayload& payload) {
    switch (hint) {
    // The exchanges themselves stay, so the undo record is kept; columns, defaults and their texts
    // are built anew.
    case HINT_SETTINGS_CHANGED: FillAll(); break;
    case HINT_EXCHANGES_LOADED:
    case HINT_REFRESH:  // a document opened, another protocol chosen
        // A new list: the undo record would name exchanges that are gone.
        ClearUndo();
        FillAll();
        break;
    case HINT_EXCHANGE_CHANGED: {
        const int row = m_model->FindRow(payload.exchange);
        const int at = RowOf(payload.exchange);
        // The row is redone only if the model shows the exchange and the list still holds it, so
        // MakeRow doesn't read a deleted one.
        if (row >= 0 && at >= 0) m_model->SetRow(row, MakeRow(*ExchangeAt(at)));
        break;
    }
    case HINT_EXCHANGE_ADDED: {
        const int row = static_cast<int>(payload.value);
        // The hint comes after the insertion, so the new exchange is already at this row in the
        // list.
        if (CKTExchange* e = ExchangeAt(row)) m_model->InsertRow(row, MakeRow(*e));
        break;
    }
    case HINT_EXCHANGE_REMOVED: {
        // The exchange is already deleted when this arrives, so the row number is all there is to
        // go by. The selection moves to the row that took its place, or to the new last one: after
        // removing row 4 of 5 rows, row 3.
        const int row = static_cast<int>(payload.value);
        m_model->RemoveRow(row);
        SelectRow(std::min(row, m_model->rowCount() - 1));
        break;
    }
    case HINT_EXCHANGES_CLEARED:
        ClearUndo();
        m_model->Clear();
        break;
    default: break;
    }
}

// ---- commands ----------------------------------------------------------------------------

bool CParloViewExchange::HandlesCommand(UINT id) const {
    // Ids that aren't listed here, such as the default exchange list and the statistics reset in
    // the context menu, go to the document. A new view command needs an entry here, in
    // IsViewCommandEnabled and in OnViewCommand.
    switch (id) {
    case ID_VIEW_LARGEICON:
    case ID_VIEW_SMALLICON:
    case ID_VIEW_LIST:
    case ID_VIEW_DETAILS:
    case ID_CREATE_EXCHANGE_TEMPLATE:
    case ID_EDIT_EXCHANGE_PROPERTIES:
    case ID_EDIT_EXCHANGE_DEFINITION:
    case ID_EDIT_UNDO:
    case ID_EDIT_CUT:
    case ID_EDIT_COPY:
    case ID_EDIT_PASTE:
    case ID_DELETE_EXCHANGE:
    case ID_CLEAR_ALL_EXCHANGES:
    case ID_SEND_ONCE:
    case ID_SEND_CONTINUOUSLY: return true;
    default: return false;
    }
}

bool CParloViewExchange::IsViewCommandEnabled(UINT id) const {
    CParloVornDoc* doc = Doc();
    if (!doc) return false;
    const bool selected = GetSelectedExchange() != nullptr;
    // Runners keep pointers to the exchanges they send and expect: none
    // leaves the list while a run goes on.
    const bool idle = !doc->IsRunning();
    switch (id) {
    case ID_VIEW_LARGEICON:
    case ID_VIEW_SMALLICON:
    case ID_VIEW_LIST:
    case ID_VIEW_DETAILS: return true;
    case ID_CREATE_EXCHANGE_TEMPLATE: return doc->IsCommandEnabled(CParloVornDoc::kCreateExchangeTemplate);
    case ID_EDIT_EXCHANGE_PROPERTIES:
    case ID_EDIT_EXCHANGE_DEFINITION:
    case ID_EDIT_COPY: return selected;
    // Undoing an insertion removes an exchange and so has to wait for the end of a run; undoing a
    // change or a deletion removes nothing.
    case ID_EDIT_UNDO: return m_undoKind != kUndoNone && (idle || m_undoKind != kUndoInserted);
    case ID_EDIT_CUT:
    case ID_DELETE_EXCHANGE: return selected && idle;
    // Pasting adds to the list, so unlike cutting and deleting it stays available during a run.
    case ID_EDIT_PASTE: return m_copied != nullptr;
    case ID_CLEAR_ALL_EXCHANGES: return !doc->GetExchanges().empty() && idle;
    case ID_SEND_ONCE:
    case ID_SEND_CONTINUOUSLY: return selected && idle && doc->GetProtocol() != nullptr;
    default: return false;
    }
}

void CParloViewExchange::OnViewCommand(UINT id) {
    // Tested again here because a command can come from the keyboard, as Shift+Del does, without
    // passing a disabled menu entry.
    if (!IsViewCommandEnabled(id)) return;
    switch (id) {
    case ID_VIEW_LARGEICON:
    case ID_VIEW_SMALLICON:
    case ID_VIEW_LIST:
    case ID_VIEW_DETAILS: SetViewMode(id); break;
    case ID_CREATE_EXCHANGE_TEMPLATE: OnCreateTemplate(); break;
    case ID_EDIT_EXCHANGE_PROPERTIES: OnEditProperties(); break;
    case ID_EDIT_EXCHANGE_DEFINITION: OnEditDefinition(); break;
    case ID_EDIT_UNDO: OnUndo(); break;
    case ID_EDIT_CUT: OnCut(); break;
    case ID_EDIT_COPY: OnCopy(); break;
    case ID_EDIT_PASTE: OnPaste(); break;
    case ID_DELETE_EXCHANGE: OnDelete(); break;
    case ID_CLEAR_ALL_EXCHANGES: OnClearAll(); break;
    case ID_SEND_ONCE: OnSendOnce(); break;
    case ID_SEND_CONTINUOUSLY: OnSendContinuously(); break;
    default: break;
    }
}

// The mode is stored as its command id, so the entry of the current mode is the one that is
// checked.
bool CParloViewExchange::IsViewCommandChecked(UINT id) const { return id == m_mode; }

void CParloViewExchange::Warn(const CString& text) {
    CParloVornDoc* doc = Doc();
    if (!doc) return;
    DocPrompt prompt;
    prompt.text = text;
    prompt.icon = MsgIcon::Warning;
    AskUser(doc->GetHost(), doc->AreMessageBoxesEnabled() != 0, prompt);
}

void CParloViewExchange::ClearUndo() {
    m_undoKind = kUndoNone;
    m_undoRow = -1;
    m_undoTarget = nullptr;
    m_undoSnapshot.reset();
}

// Replaces the one undo record. A change or deletion needs the exchange's contents, so this has to
// run before either; for an insertion the address is enough. Without a protocol no clone can be
// made, and OnUndo then drops the record. It takes the exchange lock itself, so callers call it
// before locking.
void CParloViewExchange::SetUndo(UndoKind kind, int row, const CKTExchange* exchange) {
    m_undoKind = kind;
    m_undoRow = row;
    m_undoTarget = exchange;
    m_undoSnapshot.reset();
    CParloVornDoc* doc = Doc();
    if (exchange && (kind == kUndoChanged || kind == kUndoDeleted) && doc && doc->GetProtocol()) {
        CQorCriticalSectionLock lock(doc->GetExchangeLock());
        m_undoSnapshot = doc->GetProtocol()->CloneExchange(*exchange);
        ForgetLinks(*m_undoSnapshot);
    }
}

// Puts the exchange before the given row and returns where it really went. With 5 exchanges, both
// -1 and 9 append at row 5. The list holds plain pointers and owns the exchange from here on;
// RemoveExchange deletes it.
int CParloViewExchange::InsertExchange(std::unique_ptr<CKTExchange> exchange, int row) {
    CParloVornDoc* doc = Doc();
    ExchangeList& list = doc->GetExchanges();
    {
        CQorCriticalSectionLock lock(doc->GetExchangeLock());
        row = row < 0 ? static_cast<int>(list.size()) : std::min(row, static_cast<int>(list.size()));
        list.insert(list.begin() + row, exchange.release());
        doc->LinkExchanges();
    }
    // The lock is released by now, so the views can read the document while they handle the hint.
    doc->SetModifiedFlag(TRUE);
    doc->UpdateAllViews(nullptr, HINT_EXCHANGE_ADDED, HintPayload::Value(row));
    return row;
}

// Takes the exchange out of the list and deletes it, so the caller's pointer is no longer valid
// afterwards. An undo snapshot must already have been taken. If the exchange isn't in the list,
// nothing changes and no hint is sent.
void CParloViewExchange::RemoveExchange(CKTExchange* exchange) {
    CParloVornDoc* doc = Doc();
    ExchangeList& list = doc->GetExchanges();
    int row = -1;
    {
        CQorCriticalSectionLock lock(doc->GetExchangeLock());
        const auto it = std::find(list.begin(), list.end(), exchange);
        if (it == list.end()) return;
        row = static_cast<int>(it - list.begin());
        list.erase(it);
        delete exchange;
        doc->LinkExchanges();  // no link keeps pointing at it
    }
    doc->SetModifiedFlag(TRUE);
    doc->UpdateAllViews(nullptr, HINT_EXCHANGE_REMOVED, HintPayload::Value(row));
}

void CParloViewExchange::OnEditProperties() {
    CParloVornDoc* doc = Doc();
    CKTExchange* exchange = GetSelectedExchange();
    if (!doc || !exchange) return;
    // Edit gets the listed exchange itself, so the snapshot has to come first.
    SetUndo(kUndoChanged, RowOf(exchange), exchange);
    exchange->Edit(doc);
}

// The dialog works on a clone, and the lock is not held while it is open. Cancelling therefore
// leaves the exchange and the undo record as they were.
void CParloViewExchange::OnEditDefinition() {
    CParloVornDoc* doc = Doc();
    CKTExchange* exchange = GetSelectedExchange();
    if (!doc || !exchange || !doc->GetProtocol()) return;
    std::unique_ptr<CKTExchange> copy;
    {
        CQorCriticalSectionLock lock(doc->GetExchangeLock());
        copy = doc->GetProtocol()->CloneExchange(*exchange);
    }
    std::vector<CString> names;
    doc->GetComponentNames(names);
    CKTExchDefDialog dialog(*copy, exchange->GetName(), &doc->GetExchanges(), names, this);
    if (RunExchangeDialog(dialog) != QDialog::Accepted) return;
    // Taken after the user accepts and before Assign overwrites the old contents.
    SetUndo(kUndoChanged, RowOf(exchange), exchange);
    {
        CQorCriticalSectionLock lock(doc->GetExchangeLock());
        exchange->Assign(*copy);
        exchange->SetName(dialog.ExchangeName());
        exchange->SetChanged(TRUE);
        doc->LinkExchanges();
    }
    doc->SetModifiedFlag(TRUE);
    HintPayload payload;
    payload.exchange = exchange;
    doc->UpdateAllViews(nullptr, HINT_EXCHANGE_CHANGED, payload);
}

// The copy is a clone held by this view, so later edits or the deletion of the original don't
// affect it. The protocol id is kept with it for the check in OnPaste.
void CParloViewExchange::OnCopy() {
    CParloVornDoc* doc = Doc();
    CKTExchange* exchange = GetSelectedExchange();
    if (!doc || !exchange || !doc->GetProtocol()) return;
    CQorCriticalSectionLock lock(doc->GetExchangeLock());
    m_copied = doc->GetProtocol()->CloneExchange(*exchange);
    ForgetLinks(*m_copied);
    m_copiedProtocol = doc->GetProtocolId();
}

// The copy comes first because OnDelete destroys the original. If the deletion is refused because
// of a link, the copy can still be pasted.
void CParloViewExchange::OnCut() {
    OnCopy();
    OnDelete();
}

// An exchange that another one links to is not deleted; the user gets a warning with its name, and
// list and undo record stay unchanged.
void CParloViewExchange::OnDelete() {
    CParloVornDoc* doc = Doc();
    CKTExchange* exchange = GetSelectedExchange();
    if (!doc || !exchange || doc->IsRunning()) return;
    for (const CKTExchange* other : doc->GetExchanges()) {
        if (!other->HasLinkTo(exchange)) continue;
        DocPrompt prompt;
        prompt.id = exchange_strings::kLinkedExchange;
        prompt.args = {exchange->GetName()};
        prompt.icon = MsgIcon::Warning;
        AskUser(doc->GetHost(), doc->AreMessageBoxesEnabled() != 0, prompt);
        return;
    }
    SetUndo(kUndoDeleted, RowOf(exchange), exchange);
    RemoveExchange(exchange);
}

// Inserts before the selected row, or at the end when none is selected. An exchange copied under
// another protocol is refused with a warning.
void CParloViewExchange::OnPaste() {
    CParloVornDoc* doc = Doc();
    if (!doc || !m_copied || !doc->GetProtocol()) return;
    if (m_copiedProtocol != doc->GetProtocolId()) {
        DocPrompt prompt;
        prompt.id = exchange_strings::kOtherProtocol;
        prompt.args = {CProtocolHolder::DisplayNameOf(m_copiedProtocol), doc->GetProtocolDisplayName()};
        prompt.icon = MsgIcon::Warning;
        AskUser(doc->GetHost(), doc->AreMessageBoxesEnabled() != 0, prompt);
        return;
    }
    // A clone of the copy goes in, so the same copy can be pasted again.
    std::unique_ptr<CKTExchange> exchange = doc->GetProtocol()->CloneExchange(*m_copied);
    const CKTExchange* inserted = exchange.get();
    const int row = InsertExchange(std::move(exchange), GetSelectedRow());
    SetUndo(kUndoInserted, row, inserted);
}

void CParloViewExchange::OnCreateTemplate() {
    CParloVornDoc* doc = Doc();
    if (!doc) return;
    // The document builds the exchange and calls back for the choice of a name. Null means there
    // is nothing to insert, and the undo record stays.
    std::unique_ptr<CKTExchange> exchange =
        doc->OnCreateExchangeTemplate([this](const std::vector<CString>& names, const CString& preselected) {
            return ChooseExchangeName(this, names, preselected, "Create Exchange Template");
        });
    if (!exchange) return;
    const CKTExchange* inserted = exchange.get();
    const int row = InsertExchange(std::move(exchange), GetSelectedRow());
    SetUndo(kUndoInserted, row, inserted);
}

// Each branch leaves the opposite record behind: an undone insertion becomes a deletion and the
// reverse, and a change swaps old and new contents. Calling Undo again therefore redoes the step.
void CParloViewExchange::OnUndo() {
    CParloVornDoc* doc = Doc();
    if (!doc || !doc->GetProtocol()) return;
    CProtocol* protocol = doc->GetProtocol();
    switch (m_undoKind) {
    case kUndoChanged: {
        CKTExchange* target = ExchangeAt(RowOf(m_undoTarget));
        if (!target || !m_undoSnapshot) {
            ClearUndo();
            return;
        }
        // Moved out first, because SetUndo resets m_undoSnapshot before it stores the present
        // contents.
        std::unique_ptr<CKTExchange> previous = std::move(m_undoSnapshot);
        SetUndo(kUndoChanged, RowOf(target), target);  // so that Undo toggles
        {
            CQorCriticalSectionLock lock(doc->GetExchangeLock());
            target->Assign(*previous);
            doc->LinkExchanges();
        }
        doc->SetModifiedFlag(TRUE);
        HintPayload payload;
        payload.exchange = target;
        doc->UpdateAllViews(nullptr, HINT_EXCHANGE_CHANGED, payload);
        break;
    }
    case kUndoInserted: {
        // The inserted exchange wherever it stands now.
        CKTExchange* target = ExchangeAt(RowOf(m_undoTarget));
        // During a run the record is kept, so the insertion can still be undone afterwards. It is
        // dropped only when the exchange is no longer in the list.
        if (!target || doc->IsRunning()) {
            if (!target) ClearUndo();
            return;
        }
        SetUndo(kUndoDeleted, RowOf(target), target);
        RemoveExchange(target);
        break;
    }
    case kUndoDeleted: {
        if (!m_undoSnapshot) {
            ClearUndo();
            return;
        }
        std::unique_ptr<CKTExchange> exchange = protocol->CloneExchange(*m_undoSnapshot);
        const CKTExchange* inserted = exchange.get();
        // Goes back to the row it was deleted from, or to the end if the list has become shorter.
        // The row is read before SetUndo overwrites it.
        const int row = InsertExchange(std::move(exchange), m_undoRow);
        SetUndo(kUndoInserted, row, inserted);
        break;
    }
    default: break;
    }
}

// Clearing the list can't be undone. The undo record goes first, as its target is about to be
// deleted; the copy for pasting is a separate clone and stays.
void CParloViewExchange::OnClearAll() {
    CParloVornDoc* doc = Doc();
    if (!doc || doc->IsRunning()) return;
    ClearUndo();
    doc->DeleteAllExchanges();
    doc->SetModifiedFlag(TRUE);
    doc->UpdateAllViews(nullptr, HINT_EXCHANGES_CLEARED);
}

void CParloViewExchange::OnSendOnce() {
    CParloVornDoc* doc = Doc();
    if (CKTExchange* exchange = GetSelectedExchange(); doc && exchange) doc->StartSendOnce(exchange, TRUE);
}

void CParloViewExchange::OnSendContinuously() {
    CParloVornDoc* doc = Doc();
    CKTExchange* exchange = GetSelectedExchange();
    if (!doc || !exchange) return;
    // A period of 0 gives no interval to repeat at, so the exchange is sent a single time.
    if (exchange->GetPeriod() != 0)
        doc->StartSendPeriodic(exchange, TRUE);
    else
        doc->StartSendOnce(exchange, TRUE);
}

// ---- input -------------------------------------------------------------------------------

QMenu* CParloViewExchange::ContextMenu() {
    // The menu is built at the first call and reused. The enabled states depend on selection, run
    // and undo record, so they are worked out again at every call.
    if (!m_menu) {
        m_menu = new QMenu(this);
        for (const ViewCommand& c : kMenuCommands) {
            if (!c.id) {
                m_menu->addSeparator();
                continue;
            }
            QAction* action = m_menu->addAction(QString::fromUtf8(c.text));
            action->setData(c.id);
            connect(action, &QAction::triggered, this, [this, id = c.id] {
                if (HandlesCommand(id))
                    OnViewCommand(id);
                else
                    GetDocument().OnCommand(id);
            });
        }
    }
    for (QAction* action : m_menu->actions()) {
        if (action->isSeparator()) continue;
        const UINT id = action->data().toUInt();
        action->setEnabled(HandlesCommand(id) ? IsViewCommandEnabled(id) : GetDocument().IsCommandEnabled(id));
    }
    return m_menu;
}

// popup returns at once and doesn't wait for a choice; the chosen command arrives later through
// the action's triggered signal.
void CParloViewExchange::contextMenuEvent(QContextMenuEvent* event) { ContextMenu()->popup(event->globalPos()); }

// Returning true stops the event here. Return and Enter are consumed even when nothing is
// selected, in which case OnEditProperties does nothing.
bool CParloViewExchange::eventFilter(QObject* watched, QEvent* event) {
    const bool ours = watched == m_table || watched == m_list;
    if (ours && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            OnEditProperties();
            return true;
        }
        // Delete without Shift passes on to the base class. With Shift it goes through
        // OnViewCommand, so the enabled check applies as it does for the menu.
        if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ShiftModifier)) {
            OnViewCommand(ID_DELETE_EXCHANGE);
            return true;
        }
    }
    if (ours && event->type() == QEvent::ContextMenu) {
        contextMenuEvent(static_cast<QContextMenuEvent*>(event));
        return true;
    }
    return CParloViewBase::eventFilter(watched, event);
}
