/*
 * Shows the points of one RTU at a time as a table, with a tab per RTU, and offers the commands
 * that add, edit, delete, save and print them. The view keeps only sorted point keys in m_rows;
 * the model asks Cell for each cell, and Cell reads the record from the document at that moment.
 * Hints from the document arrive in OnUpdate: new points are merged into the rows, changed values
 * only mark rows for a timed repaint. m_rtus must stay in step with the tabs, and m_rows and the
 * column lists with what the model reports, so each change is followed by a model notification.
 */
#include "app/ui/views/point_values_view.h"

#include <algorithm>
#include <memory>

#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QMenu>
#include <QPrinter>
#include <QTabBar>
#include <QTableView>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/dialogs/point_dialogs.h"
#include "app/ui/dialogs/point_table_editors.h"
#include "app/ui/frame/command_ids.h"
#include "app/ui/qt_text.h"
#include "core/keys.h"

namespace {

// Set up during static initialization; nothing else in the code refers to s_points by name.
const ViewRegistration s_points(ViewKind::PointValues,
                                [](IUiDocument& doc, QWidget* parent) { return new CParloViewPoint(doc, parent); });

// Point types by the filter bit that shows them.
bool PassesFilter(LONG pointType, int filter) {
    // With filter 5 (bits 1 and 4), types 4 to 8 are shown and types 0 to 3 are hidden, because 5
    // & 2 is 0.
    if (pointType >= 0 && pointType <= 3) return (filter & 2) != 0;
    if (pointType >= 4 && pointType <= 5) return (filter & 1) != 0;
    if (pointType >= 6 && pointType <= 8) return (filter & 4) != 0;
    // Types outside 0 to 8 have no filter bit, so they stay visible even with filter 0.
    return true;
}

// Picks the notation from the value's own type, not from the point type. A type without a case
// gives no value text.
QString EngineeringText(const PointRecord& record) {
    const CQorTypeData& v = record.value;
    QString text;
    switch (v.GetType()) {
    case TD_BITS: {
        const ULONGLONG state = v.GetValue();
        // The state is unsigned, so this one comparison keeps the index within the four names; a
        // larger state gives no text.
        if (state <= 3) text = ToQString(record.stateNames[state]);
        break;
    }
    // The mask keeps the low 32 bits, so a stored -1 reads 4294967295 here, while the signed case
    // below shows -1.
    case TD_UNSIGNED: text = QString::number(static_cast<ULONGLONG>(v.GetInt64()) & 0xFFFFFFFFull); break;
    case TD_SIGNED: text = QString::number(static_cast<int>(v.GetInt64())); break;
    case TD_DOUBLE: text = QString::asprintf("%g", v.GetDouble()); break;
    case TD_STRING: text = ToQString(v.GetText()); break;
    default: break;
    }
    if (!record.units.IsEmpty()) text += ' ' + ToQString(record.units);
    return text;
}

}  // namespace

// Used both for the cells and for the table's Base colour, so the area without rows looks the same
// as the rows.
const QColor CParloViewPoint::kBackground(0xFF, 0xFF, 0xF0);
const QColor CParloViewPoint::kNotReceivedText(0xC0, 0xC0, 0xC0);
const QColor CParloViewPoint::kAlarmColor(0xC0, 0x00, 0x00);

// ---- the model ----------------------------------------------------------------------------------

int CKTPointModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell, and cells have no children: the model is a flat table.
    return parent.isValid() ? 0 : static_cast<int>(m_view.Rows().size());
}

int CKTPointModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_view.ColumnKinds().size());
}

QVariant CKTPointModel::data(const QModelIndex& index, int role) const {
    // Other roles leave before Cell is called, since every Cell call fetches the whole point
    // record from the document.
    if (role != Qt::DisplayRole && role != Qt::BackgroundRole && role != Qt::ForegroundRole && role != Qt::FontRole)
        return {};
    PointCell cell;
    if (!m_view.Cell(index.row(), index.column(), cell)) return {};
    switch (role) {
    case Qt::DisplayRole: return cell.text;
    case Qt::BackgroundRole: return cell.back;
    case Qt::ForegroundRole: return cell.fore;
    default: {
        // An empty variant leaves the table's own font in place; only emphasized points get a font
        // from here.
        if (!cell.bold) return {};
        QFont font;
        font.setBold(true);
        return font;
    }
    }
}

QVariant CKTPointModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return m_view.ColumnHeader(section);
    // Rows are numbered from 1 in the vertical header.
    return section + 1;
}

// ---- the view -----------------------------------------------------------------------------------

CParloViewPoint::CParloViewPoint(IUiDocument& doc, QWidget* parent)
    : CParloViewBase(ViewKind::PointValues, doc, parent), m_table(new QTableView(this)), m_tabs(new QTabBar(this)) {
    // -1 marks a column kind that is not shown; FitColumnsOnce tests for it.
    std::fill(std::begin(m_columnOf), std::end(m_columnOf), -1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_tabs);
    m_tabs->setShape(QTabBar::RoundedSouth);
    m_tabs->setExpanding(false);
    m_table->setModel(&m_model);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setContextMenuPolicy(Qt::NoContextMenu);  // the view's own menu
    m_table->setWordWrap(false);
    // One fixed height derived from the font, so no row has to be measured when many points come
    // in.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QPalette palette = m_table->palette();
    palette.setColor(QPalette::Base, kBackground);
    m_table->setPalette(palette);
    // The row is selected first because OnModify works on the selected row and takes no argument.
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        SelectRow(index.row());
        OnModify();
    });
    // SyncTabs inserts and removes tabs while m_rtus is still being matched to them, and each step
    // can emit this signal. Rows built then could belong to the wrong RTU, so m_rebuilding holds
    // the rebuild back.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int) {
        if (!m_rebuilding) RebuildRows();
    });
    // Single shot: NoteRowChanged starts it for the first changed row, and it stays idle while no
    // values change.
    m_repaint.setSingleShot(true);
    m_repaint.setInterval(kRepaintIntervalMs);
    connect(&m_repaint, &QTimer::timeout, this, [this] { FlushRepaint(); });
    m_newPoints.setSingleShot(true);
    m_newPoints.setInterval(kRepaintIntervalMs);
    connect(&m_newPoints, &QTimer::timeout, this, [this] {
        // An interval in which nothing was added ends the series: the timer is not started again,
        // and the next point from the line is taken in at once.
        if (!m_pointsAdded) return;
        m_pointsAdded = false;
        TakeNewPoints();
        m_newPoints.start();  // more may follow: they wait an interval again
    });
}

// Can be null; the code here tests for that before it uses the document.
CParloVornDoc* CParloViewPoint::Doc() const { return GetDocument().GetParloVornDoc(); }

void CParloViewPoint::OnInitialUpdate() {
    // The filter has to be known first, since RebuildTabs also fills the rows, which depend on it.
    ReadFilter();
    RebuildTabs();
}

bool CParloViewPoint::ReadFilter() {
    const CKTDict& settings = GetDocument().GetSettings();
    // Only a missing key gives the default; a stored 0 is a valid filter and is kept.
    m_filter = settings.Has(keys::pt_filter) ? settings.GetInt(keys::pt_filter) : kDefaultFilter;
    return true;
}

void CParloViewPoint::OnUpdate(IDocObserver*, int hint, const HintPayload& payload) {
    switch (hint) {
    case HINT_SETTINGS_CHANGED:
    case HINT_PROTOCOL_OPTIONS:
        // The filter chooses rows, not RTUs, so the tabs stay as they are and only columns and
        // rows are built again.
        ReadFilter();
        RebuildRows();
        break;
    case HINT_REFRESH: RebuildTabs(); break;
    case HINT_POINTS_CHANGED:
        // A run's first messages bring new points one message after the
        // other: the first are taken in at once, those that follow within
        // the repaint interval all together when it ends. Points added by
        // hand are taken in at once.
        if (payload.value != kPointsFromLine) {
            TakeNewPoints();
            break;
        }
        if (m_newPoints.isActive()) {
            m_pointsAdded = true;
            break;
        }
        TakeNewPoints();
        m_newPoints.start();
        break;
    case HINT_POINT_VALUE: NoteRowChanged(payload.point); break;
    default: break;
    }
}

// Translates the current tab through m_rtus, which runs parallel to the tabs. Without a tab the
// current index is -1 and the result is NOT_SET, which callers treat as having no points.
LONG CParloViewPoint::ActiveRtu() const {
    const int tab = m_tabs->currentIndex();
    return tab >= 0 && tab < static_cast<int>(m_rtus.size()) ? m_rtus[static_cast<size_t>(tab)] : NOT_SET;
}

void CParloViewPoint::SetActiveTab(int tab) { m_tabs->setCurrentIndex(tab); }

QString CParloViewPoint::TabText(int tab) const { return m_tabs->tabText(tab); }

void CParloViewPoint::RebuildTabs() {
    // The tab signal is suppressed during SyncTabs, so the rows have to be rebuilt explicitly
    // afterwards.
    SyncTabs();
    RebuildRows();
}

void CParloViewPoint::TakeNewPoints() {
    const LONG before = ActiveRtu();
    SyncTabs();
    // Rows can be merged only if they belong to the same RTU as before. If the first tab has just
    // appeared, or the active RTU went and another took its place, the rows are read from scratch.
    if (ActiveRtu() == before && before != NOT_SET)
        AddNewRows();
    else
        RebuildRows();
}

void CParloViewPoint::SyncTabs() {
    std::vector<LONG> rtus;
    if (CParloVornDoc* doc = Doc()) {
        // The lock covers only the copying of the RTU numbers; the tab bar is changed after it is
        // released.
        CQorCriticalSectionLock hold(doc->GetPointLock());
        for (const auto& entry : doc->GetPointChanges()) rtus.push_back(entry.first);
    }
    // Stays set until m_rtus and the tabs agree again; see the currentChanged handler in the
    // constructor.
    m_rebuilding = true;
    // Tabs whose RTU went are removed; new RTUs get a tab at their place.
    for (size_t i = m_rtus.size(); i-- > 0;)
        if (!std::binary_search(rtus.begin(), rtus.end(), m_rtus[i])) {
            // Tabs are checked from the last to the first, so a removal does not shift those still
            // to be checked. The binary search relies on the RTUs having been collected in
            // ascending order.
            m_tabs->removeTab(static_cast<int>(i));
            m_rtus.erase(m_rtus.begin() + static_cast<std::ptrdiff_t>(i));
        }
    // After the removals m_rtus is an ordered part of rtus, so a mismatch at i means that rtus[i]
    // has no tab yet. With tabs {1, 3} and RTUs {2, 3}, the first pass leaves {3} and this one
    // inserts 2 at place 0, giving {2, 3}.
    for (size_t i = 0; i < rtus.size(); ++i)
        if (i >= m_rtus.size() || m_rtus[i] != rtus[i]) {
            m_rtus.insert(m_rtus.begin() + static_cast<std::ptrdiff_t>(i), rtus[i]);
            // Inserted without text: the loop below sets the label of every tab, old ones too, so
            // a renamed RTU is also brought up to date.
            m_tabs->insertTab(static_cast<int>(i), QString());
        }
    if (CParloVornDoc* doc = Doc())
        for (size_t i = 0; i < m_rtus.size(); ++i) {
            CString label = doc->GetRtuName(m_rtus[i]);
            // An RTU without a name is labelled with the protocol's caption for RTUs and its
            // number.
            if (label.IsEmpty()) label.Format("%s %d", doc->GetRtuCaption(PointKey::Rtu).c_str(), m_rtus[i]);
            m_tabs->setTabText(static_cast<int>(i), ToQString(label));
        }
    if (!m_rtus.empty() && m_tabs->currentIndex() < 0) m_tabs->setCurrentIndex(0);
    m_rebuilding = false;
    m_tabs->update();
}

std::vector<PointKey> CParloViewPoint::ActiveRtuPoints() const {
    // Copies the keys under the point lock, in the container's order, so that the table can use
    // them after the lock is released. No document, no active tab or an RTU without points gives
    // an empty list.
    std::vector<PointKey> keys;
    const LONG rtu = ActiveRtu();
    if (CParloVornDoc* doc = Doc(); doc && rtu != NOT_SET) {
        CQorCriticalSectionLock hold(doc->GetPointLock());
        auto points = doc->GetPointChanges().find(rtu);
        if (points != doc->GetPointChanges().end()) {
            keys.reserve(points->second.size());
            for (const auto& entry : points->second)
                if (PassesFilter(entry.first.part[PointKey::PointType], m_filter)) keys.push_back(entry.first);
        }
    }
    return keys;
}

void CParloViewPoint::AddNewRows() {
    std::vector<PointKey> keys = ActiveRtuPoints();
    if (keys.size() == m_rows.size()) return;
    // The rows kept are a part of the new list, in the same order (both
    // follow the points' order); the new ones go in as blocks, so the grid
    // keeps its place, its selection and its column widths.
    size_t kept = 0;
    // Counts how many shown rows turn up in the new list in the same order. Rows {2, 5} against
    // keys {1, 2, 3, 5} give 2, so all are kept; against {1, 2, 3} they give 1, so a row is gone.
    for (const PointKey& key : keys)
        if (kept < m_rows.size() && key == m_rows[kept]) ++kept;
    if (kept != m_rows.size()) {  // a point went: the rows are read again
        m_rows = std::move(keys);
        m_model.Reset();
        FitColumnsOnce();
        return;
    }
    size_t at = 0;
    // Walks both lists together until they are equal. With rows {2, 5} and keys {1, 2, 3, 4, 5},
    // it inserts row 0, steps over 2, inserts rows 2 to 3 as one block and steps over 5.
    while (at < keys.size()) {
        if (at < m_rows.size() && keys[at] == m_rows[at]) {
            ++at;
            continue;
        }
        // A block of new points: up to the next row already shown.
        size_t end = at;
        while (end < keys.size() && !(at < m_rows.size() && keys[end] == m_rows[at])) ++end;
        // Qt needs the announcement before m_rows changes and the matching end after it; that is
        // how the selection moves along with its row. The last row is inclusive, hence the -1.
        m_model.BeginInsert(static_cast<int>(at), static_cast<int>(end) - 1);
        m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(at), keys.begin() + static_cast<std::ptrdiff_t>(at),
                      keys.begin() + static_cast<std::ptrdiff_t>(end));
        m_model.EndInsert();
        at = end;
    }
    // Rows noted for a repaint moved down: the rows on screen are drawn.
    if (m_dirtyFirst >= 0) {
        // The noted numbers date from before the insertion, so the span is widened to all rows.
        // FlushRepaint cuts it down to the screen, which keeps this cheap.
        m_dirtyFirst = 0;
        m_dirtyLast = static_cast<int>(m_rows.size()) - 1;
    }
    // The tab had no rows until now, so its columns were never fitted; otherwise the existing
    // widths may only grow.
    if (!m_columnsFitted) {
        FitColumnsOnce();
    } else {
        WidenColumnsToFitScreen();
    }
}

void CParloViewPoint::FitColumnsOnce() {
    // An empty table does not use up the one fit: the flag stays false until there are rows to
    // measure.
    if (m_columnsFitted || m_rows.empty()) return;
    m_columnsFitted = true;
    m_table->resizeColumnsToContents();
    if (m_columnOf[kName] >= 0) m_table->resizeColumnToContents(m_columnOf[kName]);
}

void CParloViewPoint::WidenColumnsToFitScreen() {
    // New rows may hold wider texts than the rows the widths were fitted to.
    // Only the rows on screen are measured, so a burst of new points costs a
    // screenful; a column only grows, so nothing jumps under the reader.
    QHeaderView* rows = m_table->verticalHeader();
    const int precision = rows->resizeContentsPrecision();
    rows->setResizeContentsPrecision(0);
    const QAbstractItemView* view = m_table;  // where the measure is public
    const int columns = m_model.columnCount();
    for (int c = 0; c < columns; ++c) {
        const int wanted = view->sizeHintForColumn(c);
        if (wanted > m_table->columnWidth(c)) m_table->setColumnWidth(c, wanted);
    }
    rows->setResizeContentsPrecision(precision);
}

void CParloViewPoint::BuildColumns() {
    // Fills three tables that belong together: m_columnKinds leads from a column to its kind,
    // m_headers runs parallel to it, and m_columnOf leads back from the kind to the column.
    // Without a protocol all stay empty and the table has no columns.
    m_columnKinds.clear();
    m_headers.clear();
    std::fill(std::begin(m_columnOf), std::end(m_columnOf), -1);
    CParloVornDoc* doc = Doc();
    CProtocol* protocol = doc ? doc->GetProtocol() : nullptr;
    if (!protocol) return;
    const int mask = protocol->GetPointHeaderMask();
    for (int kind = 0; kind < kColumnKinds; ++kind) {
        // Bit number kind of the mask asks for that column. Mask 9 asks for kinds 0 and 3; if both
        // have a header they become columns 0 and 1, and m_columnOf[3] is 1.
        if (!(mask & (1 << kind))) continue;
        const CString header = protocol->PointIdHeader(doc->GetSpecialComponents(), 1 << kind);
        // A kind the protocol has no header for gets no column, even if its bit is set.
        if (header.IsEmpty()) continue;
        m_columnOf[kind] = static_cast<int>(m_columnKinds.size());
        m_columnKinds.push_back(kind);
        m_headers.push_back(ToQString(header));
    }
}

QString CParloViewPoint::ColumnHeader(int column) const {
    return column >= 0 && column < static_cast<int>(m_headers.size()) ? m_headers[static_cast<size_t>(column)]
                                                                      : QString();
}

void CParloViewPoint::RebuildRows() {
    // Row numbers noted for a repaint belong to the old list, and a pending addition is covered by
    // the full read below, so both are dropped.
    m_dirtyFirst = m_dirtyLast = -1;
    m_pointsAdded = false;
    BuildColumns();
    m_rows = ActiveRtuPoints();
    // The reset comes after columns and rows are both new, as the table then asks for both counts
    // again; the fit below measures through the model and so has to follow it.
    m_model.Reset();
    // The widths fit what the tab shows now; points that come later keep them.
    m_columnsFitted = false;
    FitColumnsOnce();
}

bool CParloViewPoint::Cell(int row, int column, PointCell& cell) const {
    // False means there is nothing to show, and both data and PrintHtml turn that into an empty
    // cell.
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0 ||
        column >= static_cast<int>(m_columnKinds.size()))
        return false;
    CParloVornDoc* doc = Doc();
    if (!doc) return false;
    const PointKey& key = m_rows[static_cast<size_t>(row)];
    PointRecord record;
    // The point may have gone from the document since the row list was built; its cell is blank
    // until the rows are read again.
    if (!doc->GetPoint(key, record)) return false;
    CProtocol* protocol = doc->GetProtocol();
    CString text;
    switch (m_columnKinds[static_cast<size_t>(column)]) {
    case kRtu:
        if (protocol) protocol->FormatRtuText(text, key);
        break;
    case kGroup:
        if (protocol) protocol->FormatGroupText(text, key);
        break;
    case kPoint:
        if (protocol) protocol->FormatPointText(text, key);
        break;
    case kName: text = record.pointName; break;
    case kRaw:
        if (protocol) protocol->FormatPointValue(text, key.part[PointKey::PointType], record.rawValue, 1);
        text.TrimLeft();
        break;
    // Already a QString, so it goes straight into the cell; the other kinds fill text, which is
    // converted after the switch.
    case kValue: cell.text = EngineeringText(record); break;
    case kQuality:
        if (protocol && record.rawValue.HasAttribute2()) protocol->FormatValueAnnotation(text, record.rawValue, key);
        break;
    case kTime:
        if (protocol && record.rawValue.HasTimeStamp()) {
            // The stamp is set again with TSK_TIME_MS on a copy: the time stays the same and the
            // record's raw value is not altered.
            CQorTypeData stamped = record.rawValue;
            stamped.SetTimeStamp(stamped.GetTimeStamp(), TSK_TIME_MS);
            protocol->FormatTimestamp(text, stamped, 0);
        }
        break;
    case kLimits:
        // Equal limits, such as 0 and 0, count as no limits and leave the cell empty; -5 and 10
        // read "(-5, 10)".
        if (record.limitLo != record.limitHi) text.Format("(%g, %g)", record.limitLo, record.limitHi);
        break;
    default: break;
    }
    if (cell.text.isEmpty()) cell.text = ToQString(text);
    cell.back = kBackground;
    cell.fore = Qt::black;
    // Not received outranks changed, and changed outranks alarm. A changed point is white on the
    // alarm colour when in alarm and white on black otherwise; an unchanged point in alarm has
    // only its text coloured.
    if (record.changeState == PointRecord::kNotReceived) {
        cell.fore = kNotReceivedText;
    } else if (record.changeState == PointRecord::kChanged) {
        cell.back = record.alarm ? kAlarmColor : QColor(Qt::black);
        cell.fore = Qt::white;
    } else if (record.alarm) {
        cell.fore = kAlarmColor;
    }
    cell.bold = record.emphasis != 0;
    return true;
}

void CParloViewPoint::NoteRowChanged(const PointKey& key) {
    // Other RTUs' points are not on this tab; their values are read when their tab is opened.
    if (key.part[PointKey::Rtu] != ActiveRtu() || ActiveRtu() == NOT_SET) return;
    // The binary search depends on m_rows being in key order. A point that the filter hides is not
    // found and is ignored.
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), key);
    if (it == m_rows.end() || !(*it == key)) return;
    const int row = static_cast<int>(it - m_rows.begin());
    // One span stands for all changed rows: changes in rows 3 and 40 note 3 to 40.
    if (m_dirtyFirst < 0) {
        m_dirtyFirst = m_dirtyLast = row;
    } else {
        m_dirtyFirst = std::min(m_dirtyFirst, row);
        m_dirtyLast = std::max(m_dirtyLast, row);
    }
    // A running timer is not restarted; otherwise a steady stream of values would keep putting the
    // repaint off.
    if (!m_repaint.isActive()) m_repaint.start();
}

void CParloViewPoint::FlushRepaint() {
    if (m_dirtyFirst < 0) return;
    int first = m_dirtyFirst, last = m_dirtyLast;
    m_dirtyFirst = m_dirtyLast = -1;
    // Only the rows on screen are drawn again; the others are read when
    // they are scrolled into view.
    const int top = m_table->rowAt(0);
    // rowAt gives -1 when no row lies at the top edge, so there is nothing to draw.
    if (top < 0) return;
    int bottom = m_table->rowAt(m_table->viewport()->height() - 1);
    // The rows end above the lower edge of the viewport, so the last row is the limit.
    if (bottom < 0) bottom = m_model.rowCount() - 1;
    // A noted span of 3 to 40 on a screen showing 10 to 30 becomes 10 to 30; a span of 3 to 5
    // becomes 10 to 5 and is dropped below.
    first = std::max(first, top);
    last = std::min(last, bottom);
    if (first > last) return;
    m_repaintedRows += last - first + 1;
    m_model.RowsChanged(first, last);
}

// ---- commands -----------------------------------------------------------------------------------

int CParloViewPoint::SelectedRow() const {
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // -1 when nothing is selected; the commands use this to tell whether they have a point to work
    // on.
    return rows.size() == 1 ? rows.front().row() : -1;
}

void CParloViewPoint::SelectRow(int row) {
    // Clearing first means that a row out of range leaves nothing selected instead of the previous
    // row.
    m_table->clearSelection();
    if (row >= 0 && row < m_model.rowCount()) m_table->selectRow(row);
}

bool CParloViewPoint::CanAddPoints() const {
    const LONG rtu = ActiveRtu();
    // Points can be added only to an RTU that has a name; CanModify asks the same of the selected
    // row's RTU.
    return Doc() && rtu != NOT_SET && !Doc()->GetRtuName(rtu).IsEmpty();
}

bool CParloViewPoint::CanModify() const {
    const int row = SelectedRow();
    return Doc() && row >= 0 && !Doc()->GetRtuName(m_rows[static_cast<size_t>(row)].part[PointKey::Rtu]).IsEmpty();
}

bool CParloViewPoint::CanDelete() const { return Doc() && SelectedRow() >= 0; }

bool CParloViewPoint::CanDeleteAll() const { return Doc() && !m_rows.empty(); }

bool CParloViewPoint::CanSaveAll() const { return CanDeleteAll() && CanAddPoints(); }

namespace {

// The point dialog by point type: states and alarms of a digital point,
// conversion and limits of an analog one, conversion of a counter.
bool EditPointDialog(QWidget* parent, CParloVornDoc* doc, const CString& title, LONG pointType, PointRecord& record) {
    // The dialog works on copies of the fields, and the record is written only after it is
    // accepted, so a false result leaves the record untouched.
    if (pointType <= 3) {
        CKTPointDIDialog dialog(parent);
        dialog.m_pDoc = doc;
        dialog.m_strSuffix = title;
        dialog.m_strName = record.pointName;
        for (int i = 0; i < 4; ++i) {
            dialog.m_strState[i] = record.stateNames[i];
            // Bit i of the mask belongs to state i: mask 5 ticks the alarms of states 0 and 2.
            dialog.m_bAlarm[i] = (record.alarmMask >> i) & 1 ? TRUE : FALSE;
        }
        dialog.m_bEvent = record.event ? TRUE : FALSE;
        if (PointDialogExec()(dialog) != QDialog::Accepted) return false;
        record.pointName = dialog.m_strName;
        // Built from zero so that an alarm the user unticked does not survive from the old mask.
        record.alarmMask = 0;
        for (int i = 0; i < 4; ++i) {
            record.stateNames[i] = dialog.m_strState[i];
            if (dialog.m_bAlarm[i]) record.alarmMask |= 1 << i;
        }
        record.event = dialog.m_bEvent ? 1 : 0;
        return true;
    }
    if (pointType <= 5) {
        CKTPointAIDialog dialog(parent);
        dialog.m_pDoc = doc;
        dialog.m_strSuffix = title;
        dialog.m_strName = record.pointName;
        dialog.m_dScale = record.scale;
        dialog.m_dOffset = record.offset;
        dialog.m_dHighLimit = record.limitHi;
        dialog.m_dLowLimit = record.limitLo;
        dialog.m_strUnits = record.units;
        dialog.m_bEvent = record.event ? TRUE : FALSE;
        if (PointDialogExec()(dialog) != QDialog::Accepted) return false;
        record.pointName = dialog.m_strName;
        record.scale = dialog.m_dScale;
        record.offset = dialog.m_dOffset;
        record.limitHi = dialog.m_dHighLimit;
        record.limitLo = dialog.m_dLowLimit;
        record.units = dialog.m_strUnits;
        record.event = dialog.m_bEvent ? 1 : 0;
        return true;
    }
    // This dialog edits only name, scale and units; the record's offset, limits and event flag
    // keep their values.
    CKTPointPIDialog dialog(parent);
    dialog.m_pDoc = doc;
    dialog.m_strSuffix = title;
    dialog.m_strName = record.pointName;
    dialog.m_dScale = record.scale;
    dialog.m_strUnits = record.units;
    if (PointDialogExec()(dialog) != QDialog::Accepted) return false;
    record.pointName = dialog.m_strName;
    record.scale = dialog.m_dScale;
    record.units = dialog.m_strUnits;
    return true;
}

bool NewPointsDialog(QWidget* parent, CParloVornDoc* doc, NewPointsRequest& request) {
    CKTPointNewDialog dialog(parent);
    dialog.m_pDoc = doc;
    // Called by hand once the document is set and before the dialog runs.
    dialog.OnInitDialog();
    if (PointDialogExec()(dialog) != QDialog::Accepted) return false;
    request.groupCode = dialog.m_nGroupType;
    request.groupNumber = dialog.m_nGroupNumber;
    request.pointType = dialog.m_nPointType;
    request.firstPoint = dialog.m_nFirstPoint;
    request.count = static_cast<long>(dialog.m_nCount);
    return true;
}

}  // namespace

void CParloViewPoint::OnOptions() {
    if (!Doc()) return;
    CKTPointOptionsSheet sheet(&GetDocument(), this);
    PointDialogExec()(sheet);
}

bool CParloViewPoint::CanEditTables() const { return Doc() && Doc()->IsPointDatabaseOpen(); }

void CParloViewPoint::OnEditTable(TableEditor which) {
    if (!CanEditTables()) return;
    CParloVornDoc* doc = Doc();
    std::unique_ptr<CKTPointBase> editor;
    switch (which) {
    case TableEditor::RtuNames: editor = std::make_unique<CKTPointRTUName>(this); break;
    case TableEditor::AnalogLimits: editor = std::make_unique<CKTPointAnalogLimit>(this); break;
    case TableEditor::AnalogConversions: editor = std::make_unique<CKTPointAnalogConv>(this); break;
    case TableEditor::PulseConversions: editor = std::make_unique<CKTPointPulseConv>(this); break;
    case TableEditor::DigitalStates: editor = std::make_unique<CKTPointDigitalState>(this); break;
    }
    // Path and document have to be in place before OnInitDialog is called.
    editor->m_strDatabasePath = doc->GetPointDatabase().GetPath();
    editor->m_pDoc = doc;
    editor->OnInitDialog();
    const bool accepted = PointDialogExec()(*editor) == QDialog::Accepted;
    // The RTUs and their points are read again once the names may have changed.
    if (which == TableEditor::RtuNames && (accepted || editor->Committed())) {
        // The editor is destroyed before the points are read again, so it no longer exists while
        // the document reloads. Committed also counts here, since changes can have been made even
        // if the dialog was not accepted in the end.
        editor.reset();
        doc->ReloadPoints();
    }
}

void CParloViewPoint::OnModify() {
    if (!CanModify()) return;
    CParloVornDoc* doc = Doc();
    // A copy, not a reference: hints handled while the dialog is open can rebuild m_rows.
    const PointKey key = m_rows[static_cast<size_t>(SelectedRow())];
    PointRecord record;
    if (!doc->GetPoint(key, record)) return;
    const LONG type = key.part[PointKey::PointType];
    // Other types have no dialog and go straight to SavePoint with the record as read.
    if (type >= 0 && type <= 8) {
        bool accepted = false;
        // When set, this function takes the place of the dialog and decides whether the record is
        // saved.
        if (editPoint) {
            accepted = editPoint(key, record);
        } else {
            CString title;
            if (CProtocol* protocol = doc->GetProtocol()) protocol->FormatPointText(title, key);
            accepted = EditPointDialog(this, doc, title, type, record);
        }
        if (!accepted) return;
    }
    doc->SavePoint(key, record);
    const int row = SelectedRow();
    m_model.RowsChanged(row, row);
}

void CParloViewPoint::OnDelete() {
    if (!CanDelete()) return;
    CParloVornDoc* doc = Doc();
    const PointKey key = m_rows[static_cast<size_t>(SelectedRow())];
    PointRecord record;
    if (doc->GetPoint(key, record)) doc->DeletePoint(key, record);
    // The RTU may have lost its last point and its tab with it, so the tabs are matched again, not
    // just the rows.
    RebuildTabs();
}

void CParloViewPoint::OnDeleteAll() {
    if (!CanDeleteAll()) return;
    const LONG rtu = ActiveRtu();
    // The document is given the RTU, not the rows shown, so the filter has no part in this call.
    Doc()->DeleteRtuPoints(rtu, Doc()->GetRtuName(rtu));
    RebuildTabs();
}

void CParloViewPoint::OnSaveAll() {
    if (CanSaveAll()) Doc()->SaveRtuPoints(ActiveRtu());
}

void CParloViewPoint::OnAddPoints() {
    if (!CanAddPoints()) return;
    NewPointsRequest request;
    // askNewPoints, when set, answers in place of the dialog; a false answer adds nothing.
    if (!(askNewPoints ? askNewPoints(request) : NewPointsDialog(this, Doc(), request))) return;
    CParloVornDoc* doc = Doc();
    // Part 0 stays unset, as in the keys of received frames and of the
    // points read back from the file, so the new points are the same points.
    PointKey key;
    key.Set(PointKey::Rtu, ActiveRtu());
    key.Set(PointKey::GroupCode, request.groupCode);
    key.Set(PointKey::GroupNumber, request.groupNumber);
    key.Set(PointKey::PointType, request.pointType);
    key.Set(PointKey::PointNumber, request.firstPoint);
    // The key moves on after each point. Without a protocol, first point 10 and count 3 add 10, 11
    // and 12; with one, NextPointId decides what follows. A count of 0 adds none.
    for (int i = 0; i < request.count; ++i) {
        PointRecord record;
        doc->AddPoint(key, record);
        if (CProtocol* protocol = doc->GetProtocol())
            key = protocol->NextPointId(key);
        else
            key.part[PointKey::PointNumber]++;
    }
    // No row is inserted here: this view takes the new points in through OnUpdate, like any other
    // view told of them.
    doc->GetHost().PostUpdateAllViews(HINT_POINTS_CHANGED);
}

void CParloViewPoint::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    auto add = [&](const char* text, bool enabled, void (CParloViewPoint::*command)()) {
        // The command is captured by value because the action fires after add has returned.
        QAction* a = menu.addAction(QString::fromLatin1(text), this, [this, command] { (this->*command)(); });
        a->setEnabled(enabled);
    };
    add("Add &Points...", CanAddPoints(), &CParloViewPoint::OnAddPoints);
    add("&Modify...", CanModify(), &CParloViewPoint::OnModify);
    add("&Delete", CanDelete(), &CParloViewPoint::OnDelete);
    add("Delete &All", CanDeleteAll(), &CParloViewPoint::OnDeleteAll);
    add("Sa&ve All", CanSaveAll(), &CParloViewPoint::OnSaveAll);
    menu.addSeparator();
    const struct {
        const char* text;
        TableEditor which;
    } tables[] = {
        {"Define/Activate &RTU...", TableEditor::RtuNames},
        {"Analog &Limits...", TableEditor::AnalogLimits},
        {"A&nalog Conversions...", TableEditor::AnalogConversions},
        {"P&ulse Conversions...", TableEditor::PulseConversions},
        {"Di&gital States....", TableEditor::DigitalStates},
    };
    for (const auto& t : tables) {
        // The editor kind is copied into the lambda, since t is gone by the time the action is
        // triggered.
        QAction* a = menu.addAction(QString::fromLatin1(t.text), this, [this, which = t.which] { OnEditTable(which); });
        a->setEnabled(CanEditTables());
    }
    menu.addSeparator();
    add("&Options...", Doc() != nullptr, &CParloViewPoint::OnOptions);
    QAction* reset = menu.addAction(QStringLiteral("Reset &Statistics"), this,
                                    [this] { GetDocument().OnCommand(ID_RESET_STATISTICS); });
    reset->setEnabled(GetDocument().IsCommandEnabled(ID_RESET_STATISTICS));
    menu.exec(event->globalPos());
}

// ---- printing

QString CParloViewPoint::PrintHtml() const {
    // Goes over every row of the active tab, not only those on screen, and takes the text from
    // Cell, so paper and screen agree; colours and bold are left out.
    const QAbstractItemModel* model = m_table ? m_table->model() : nullptr;
    QString html = "<html><body><h3>" + TabText(m_tabs ? m_tabs->currentIndex() : -1).toHtmlEscaped() +
                   "</h3><table border=\"1\" cellspacing=\"0\" cellpadding=\"2\"><tr>";
    const int columns = model ? model->columnCount() : 0;
    const int rows = model ? model->rowCount() : 0;
    for (int c = 0; c < columns; ++c) html += "<th>" + ColumnHeader(c).toHtmlEscaped() + "</th>";
    html += "</tr>";
    for (int r = 0; r < rows; ++r) {
        html += "<tr>";
        for (int c = 0; c < columns; ++c) {
            PointCell cell;
            // Escaped because point names and units are free text: a "<" in a name would otherwise
            // be read as markup.
            html += "<td>" + (Cell(r, c, cell) ? cell.text.toHtmlEscaped() : QString()) + "</td>";
        }
        html += "</tr>";
    }
    return html + "</table></body></html>";
}

bool CParloViewPoint::Print(QPrinter& printer) const {
    // An invalid printer is reported with false before any record is read.
    if (!printer.isValid()) return false;
    QTextDocument document;
    document.setHtml(PrintHtml());
    document.print(&printer);
    return true;
}
