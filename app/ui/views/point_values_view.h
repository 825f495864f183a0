// CParloViewPoint: the Point Values view. A grid of the points of one RTU,
// with a tab per RTU below it, showing the values the line monitor and the
// simulators deliver with their change marks, and the commands that edit the
// point database.
//
// Point updates arrive as one hint per point; the view only notes which of
// its rows changed and repaints the visible ones a little later, so a busy
// line costs one repaint per interval however many points it carries.
#pragma once

#include <functional>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QTimer>

#include "app/doc/point_record.h"
#include "app/ui/frame/doc_templates.h"

class QPrinter;
class QTabBar;
class QTableView;
class CParloVornDoc;
class CParloViewPoint;

// The grid's rows and columns over the view's point list.
class CKTPointModel : public QAbstractTableModel {
public:
    explicit CKTPointModel(CParloViewPoint& view) : m_view(view) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The model's rows or columns were rebuilt.
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    void RowsChanged(int first, int last) { emit dataChanged(index(first, 0), index(last, columnCount() - 1)); }
    void BeginInsert(int first, int last) { beginInsertRows({}, first, last); }
    void EndInsert() { endInsertRows(); }

private:
    CParloViewPoint& m_view;
};

// What a cell shows.
struct PointCell {
    QString text;
    QColor back;
    QColor fore;
    bool bold = false;
};

// What Add Points asks for: the first point's identity within the RTU and
// how many points follow it.
struct NewPointsRequest {
    LONG groupCode = 0;
    LONG groupNumber = 0;
    LONG pointType = 0;
    LONG firstPoint = 0;
    int count = 1;
};

class CParloViewPoint : public CParloViewBase {
public:
    // Column kinds, the bits of the protocol's point header mask.
    enum ColumnKind { kRtu, kGroup, kPoint, kName, kRaw, kValue, kQuality, kTime, kLimits, kColumnKinds };
    static constexpr int kDefaultFilter = 7;  // analogs, digitals, accumulators
    static constexpr int kRepaintIntervalMs = 50;
    // The cell colours (the grid's light yellow, the marks of a change).
    static const QColor kBackground, kNotReceivedText, kAlarmColor;

    CParloViewPoint(IUiDocument& doc, QWidget* parent);

    void OnInitialUpdate() override;
    void OnUpdate(IDocObserver* sender, int hint, const HintPayload& payload) override;

    void RebuildTabs();
    void RebuildRows();
    // The RTU of the active tab; NOT_SET without one.
    LONG ActiveRtu() const;
    void SetActiveTab(int tab);
    const std::vector<LONG>& RtuTabs() const { return m_rtus; }
    const std::vector<PointKey>& Rows() const { return m_rows; }
    const std::vector<int>& ColumnKinds() const { return m_columnKinds; }
    int ColumnOf(ColumnKind kind) const { return m_columnOf[kind]; }
    QString ColumnHeader(int column) const;
    QString TabText(int tab) const;
    // A data cell; nothing (valid false) when the row's point is gone.
    bool Cell(int row, int column, PointCell& cell) const;
    int PointFilter() const { return m_filter; }

    // Rows waiting for the coalesced repaint (or new points waiting to be
    // taken in), and the repaint itself.
    bool RepaintPending() const { return m_dirtyFirst >= 0 || m_pointsAdded; }
    void FlushRepaint();
    // Rows the last repaints asked the grid to draw again.
    long RepaintedRows() const { return m_repaintedRows; }

    // ---- printing: the active tab's grid, every row of it
    QString PrintHtml() const;
    bool Print(QPrinter& printer) const;

    // ---- commands
    int SelectedRow() const;
    void SelectRow(int row);
    bool CanAddPoints() const;
    bool CanModify() const;
    bool CanDelete() const;
    bool CanDeleteAll() const;
    bool CanSaveAll() const;
    void OnAddPoints();
    void OnModify();
    void OnDelete();
    void OnDeleteAll();
    void OnSaveAll();
    // The columns, the highlight time and the kinds of point shown.
    void OnOptions();
    // The point list's own tables, each in its editor; the point list file
    // must be open.
    enum class TableEditor { RtuNames, AnalogLimits, AnalogConversions, PulseConversions, DigitalStates };
    bool CanEditTables() const;
    void OnEditTable(TableEditor which);
    // In place of the point dialogs; tests answer there. False: cancelled.
    std::function<bool(const PointKey&, PointRecord&)> editPoint;
    std::function<bool(NewPointsRequest&)> askNewPoints;

    QTableView* Table() const { return m_table; }
    QTabBar* Tabs() const { return m_tabs; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CParloVornDoc* Doc() const;
    void BuildColumns();
    void NoteRowChanged(const PointKey& key);
    // New points of the document: new tabs, and new rows in the active one.
    void TakeNewPoints();
    // The tabs follow the document's RTUs; the active tab stays.
    void SyncTabs();
    // The active tab's points that pass the filter, in the points' order.
    std::vector<PointKey> ActiveRtuPoints() const;
    // The active tab's new points go in among the rows already shown.
    void AddNewRows();
    // The column widths fit the rows, once per tab shown.
    void FitColumnsOnce();
    void WidenColumnsToFitScreen();
    bool ReadFilter();

    QTableView* m_table;
    QTabBar* m_tabs;
    CKTPointModel m_model{*this};
    std::vector<LONG> m_rtus;
    std::vector<PointKey> m_rows;
    std::vector<int> m_columnKinds;
    int m_columnOf[kColumnKinds];
    std::vector<QString> m_headers;
    int m_filter = kDefaultFilter;
    bool m_rebuilding = false;
    bool m_pointsAdded = false;  // new points wait for the next repaint
    bool m_columnsFitted = false;
    int m_dirtyFirst = -1, m_dirtyLast = -1;
    long m_repaintedRows = 0;
    QTimer m_repaint;
    QTimer m_newPoints;  // new points taken in at most once an interval
};
