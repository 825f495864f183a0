// CParloViewExchange: the document's exchange list, one row per exchange,
// and the place where the user edits that list: the property and definition
// dialogs, cut, copy, paste, delete with one level of undo, Create Exchange
// Template, Clear All Exchanges, and Send Once or Send Continuously of the
// selected exchange.
//
// Every change of the list is made under the document's exchange lock,
// marks the document modified and sends its hint. The copy is kept in the
// view, with the protocol it came from; nothing goes to the clipboard.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QIcon>
#include <QListView>
#include <QMenu>
#include <QTableView>

#include "app/ui/frame/doc_templates.h"
#include "core/exchange.h"

class CParloVornDoc;

// The rows of the view: each row's exchange, its icon code and its cell
// texts, written when the row is filled; column 0 shows the icon. A text starting with ':' is a default: shown grey
// without the colon.
class CExchangeListModel : public QAbstractTableModel {
public:
    struct Row {
        const CKTExchange* exchange = nullptr;
        int icon = 0;
        std::vector<QString> cells;
    };
    explicit CExchangeListModel(QObject* parent) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetHeaders(std::vector<QString> headers);
    void InsertRow(int row, Row r);
    void SetRow(int row, Row r);
    void RemoveRow(int row);
    void Clear();
    const Row& RowAt(int row) const { return m_rows[static_cast<size_t>(row)]; }
    // The row of an exchange; -1 when none.
    int FindRow(const CKTExchange* exchange) const;

private:
    std::vector<QString> m_headers;
    std::vector<Row> m_rows;
    mutable std::map<int, QIcon> m_icons;  // drawn once per code
};

class CParloViewExchange : public CParloViewBase {
public:
    enum UndoKind { kUndoNone = 0, kUndoChanged = 1, kUndoInserted = 2, kUndoDeleted = 3 };

    CParloViewExchange(IUiDocument& doc, QWidget* parent);
    ~CParloViewExchange() override;

    void OnInitialUpdate() override;
    void OnUpdate(IDocObserver* sender, int hint, const HintPayload& payload) override;

    bool HandlesCommand(UINT id) const override;
    bool IsViewCommandEnabled(UINT id) const override;
    void OnViewCommand(UINT id) override;
    bool IsViewCommandChecked(UINT id) const override;

    QTableView* Table() const { return m_table; }
    // The icon and list modes' view, over the same rows and selection.
    QListView* IconList() const { return m_list; }
    // The view mode in use: ID_VIEW_LARGEICON, ID_VIEW_SMALLICON,
    // ID_VIEW_LIST or ID_VIEW_DETAILS.
    UINT GetViewMode() const { return m_mode; }
    // The view of the mode in use.
    QAbstractItemView* ActiveView() const;
    CExchangeListModel* Model() const { return m_model; }
    int GetSelectedRow() const;
    CKTExchange* GetSelectedExchange() const;
    void SelectRow(int row);
    UndoKind GetUndoKind() const { return m_undoKind; }
    bool HasCopy() const { return m_copied != nullptr; }
    // The context menu, with its commands enabled as now.
    QMenu* ContextMenu();

    // The commands.
    void OnEditProperties();
    void OnEditDefinition();
    void OnUndo();
    void OnCut();
    void OnCopy();
    void OnPaste();
    void OnDelete();
    void OnCreateTemplate();
    void OnClearAll();
    void OnSendOnce();
    void OnSendContinuously();
    void SetViewMode(UINT mode);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CParloVornDoc* Doc() const;
    // The exchange at a list position; null past the end.
    CKTExchange* ExchangeAt(int row) const;
    int RowOf(const CKTExchange* exchange) const;
    void BuildColumns();
    void FillAll();
    CExchangeListModel::Row MakeRow(const CKTExchange& exchange) const;
    // Records the undo of a change (a snapshot of the exchange as it is).
    void SetUndo(UndoKind kind, int row, const CKTExchange* exchange);
    void ClearUndo();
    // Puts an exchange into the list at a row (the end past it), resolves
    // links, marks the document modified, sends hint 4; the row used.
    int InsertExchange(std::unique_ptr<CKTExchange> exchange, int row);
    // Takes an exchange out of the list and deletes it; hint 5.
    void RemoveExchange(CKTExchange* exchange);
    void Warn(const CString& text);

    QTableView* m_table;
    CExchangeListModel* m_model;
    QListView* m_list;
    UINT m_mode;
    QMenu* m_menu = nullptr;
    UndoKind m_undoKind = kUndoNone;
    int m_undoRow = -1;
    const CKTExchange* m_undoTarget = nullptr;  // the changed or inserted exchange
    std::unique_ptr<CKTExchange> m_undoSnapshot;
    std::unique_ptr<CKTExchange> m_copied;
    int m_copiedProtocol = -1;
};
