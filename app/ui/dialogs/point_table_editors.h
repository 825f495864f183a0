// The point list's table editors: each shows one table of "PointList.db"
// whole in a grid over Qt's SQLite driver, a connection of its own beside
// the document's. Rows are added in the grid's last row, changed in place and
// deleted with Delete.
//
// The grid writes a row when the current row moves away from it, on Delete
// and on OK, each time in one transaction and always with bound values. A
// write the file refuses (a lock another program holds, a full disk) is
// rolled back and said, and the grid reads the table again, so it shows the
// table as it is. Rows are addressed by their row id: two equal rows stay two
// rows, and deleting one leaves the other.
//
//   CKTPointRTUName       "RTU Names"           RTUNames
//   CKTPointAnalogLimit   "Analog Limits"       AnalogLimit
//   CKTPointPulseConv     "Pulse Conversions"   PulseConv
//   CKTPointDigitalState  "Digital States"      DigitalState
//   CKTPointAnalogConv    "Analog Conversions"  AnalogConv
#pragma once

#include <QDialog>
#include <QSqlDatabase>

#include "platform/cstring.h"
#include "platform/types.h"

class QPushButton;
class QSqlError;
class QSqlTableModel;
class QTableView;
class CParloVornDoc;
class CKTPointTableModel;

class CKTPointBase : public QDialog {
public:
    ~CKTPointBase() override;
    CKTPointBase(const CKTPointBase&) = delete;
    CKTPointBase& operator=(const CKTPointBase&) = delete;

    // Set by the caller: the point list file and the driver that opens it.
    CString m_strDatabasePath;
    CString m_strProvider = "QSQLITE";
    // Set by the subclass.
    CString m_strTableName;
    // Where refusals are said (its message boxes); none: a box of our own.
    CParloVornDoc* m_pDoc = nullptr;
    // How long a write waits for a lock another connection holds.
    int m_nBusyTimeoutMs = 2000;

    // Opens the table into the grid; FALSE (said) leaves the grid empty.
    BOOL OnInitDialog();
    // Writes the pending rows and ends the dialog; a refused write keeps it
    // open with the table as it is.
    void OnOK();
    // Deletes the current cell's row from the table.
    void OnDelete();
    // Writes the pending rows now; false when the file refused them.
    bool Commit();
    // A write reached the file since the dialog opened.
    bool Committed() const { return m_committed; }

    QTableView* Grid() const { return m_grid; }
    QSqlTableModel* Model() const;
    // The grid's empty last row, where a new row is typed; -1 without a
    // table (and for a moment after it was typed into, until a fresh one follows).
    int AppendRow() const { return m_appendRow; }

    void accept() override { OnOK(); }
    void reject() override;

protected:
    CKTPointBase(const QString& caption, const char* table, QWidget* parent);
    // The share of the width the columns get (Digital States narrows its
    // state names); the default shares it evenly.
    virtual void SizeColumns();

private:
    void Report(const QSqlError& error, const char* task);
    // Reads the table again (with an empty row for appending).
    void Reselect();
    void AddAppendRow();
    // Rows to write: new rows typed in, rows changed or deleted.
    bool Pending() const;
    void OnCurrentRowChanged(int current, int previous);
    void OnRowLeft(int left);

    QTableView* m_grid;
    QPushButton* m_ok;
    QPushButton* m_delete;
    QString m_connection;
    QSqlDatabase m_db;
    CKTPointTableModel* m_model = nullptr;
    int m_appendRow = -1;
    bool m_committed = false;
    bool m_committing = false;
    bool m_leaveQueued = false;
};

class CKTPointRTUName : public CKTPointBase {
public:
    explicit CKTPointRTUName(QWidget* parent = nullptr);
};

class CKTPointAnalogLimit : public CKTPointBase {
public:
    explicit CKTPointAnalogLimit(QWidget* parent = nullptr);
};

class CKTPointPulseConv : public CKTPointBase {
public:
    explicit CKTPointPulseConv(QWidget* parent = nullptr);
};

class CKTPointDigitalState : public CKTPointBase {
public:
    explicit CKTPointDigitalState(QWidget* parent = nullptr);

protected:
    void SizeColumns() override;
};

class CKTPointAnalogConv : public CKTPointBase {
public:
    explicit CKTPointAnalogConv(QWidget* parent = nullptr);
};
