// CPointDatabase: the per-user point list, an SQLite file ("PointList.db" in
// the settings folder). It holds the RTU names, one row per point (name,
// conversion, limits, state names, alarm mask, last value) and the reusable
// conversion, limit and state sets that the point dialogs copy into points.
//
// Tables and columns keep the names the table editors and older files use;
// names that are SQL words or hold blanks are always written quoted. Yes/no
// columns are INTEGER 0/1, dates REAL days since 30 Dec 1899.
//
// Every statement is prepared once and takes its texts (RTU names, units,
// labels) as bound parameters. Writes of several rows run in one
// transaction. A file that cannot be opened as a point list is left exactly
// as it is: opening fails and says why.
//
// Not thread-safe: the document uses it on the GUI thread only.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "app/doc/point_record.h"
#include "platform/cstring.h"
#include "platform/types.h"

struct sqlite3;
struct sqlite3_stmt;

// One PointList row. The key's text parts are the protocol's names of the
// group and the point type; parts the protocol does not use are NOT_SET
// (NULL in the file).
struct PointRow {
    PointRecord record;  // index, RTU name, names, conversion, values, flags
    CString groupType;
    LONG groupId = NOT_SET;
    CString pointType;
    LONG pointId = NOT_SET;
};

// One RTUNames row.
struct RtuRow {
    BOOL active = FALSE;
    CString name;
    LONG id = NOT_SET;
};

// One cell of a side table (AnalogConv, AnalogLimit, PulseConv,
// DigitalState) as stored: a number, a text or nothing.
struct SideCell {
    enum Kind { kNull, kNumber, kText };
    Kind kind = kNull;
    double number = 0.0;
    CString text;
};
using SideRow = std::vector<SideCell>;

// What went wrong with the last operation that failed.
struct PointDbError {
    int code = 0;         // the SQLite (extended) result code
    CString message;      // the code's text
    CString source;       // the file
    CString description;  // what the library said, with the statement's task
};

class CPointDatabase {
public:
    static constexpr const char* kFileName = "PointList.db";

    CPointDatabase();
    ~CPointDatabase();
    CPointDatabase(const CPointDatabase&) = delete;
    CPointDatabase& operator=(const CPointDatabase&) = delete;

    // Opens the file, creating it with every table when it does not exist,
    // and adds the columns an older file lacks. FALSE (see LastError) leaves
    // the database closed and an existing file untouched.
    BOOL Open(const CString& path);
    void Close();
    BOOL IsOpen() const { return m_db != nullptr; }
    const CString& GetPath() const { return m_path; }
    const PointDbError& LastError() const { return m_error; }
    // The open connection, for the table editors; null when closed.
    sqlite3* Handle() const { return m_db; }

    // ---- RTU names
    BOOL ReadRtus(std::vector<RtuRow>& rows);
    BOOL AddRtu(const RtuRow& row);

    // ---- points
    // Every row of the RTU, in index order.
    BOOL ReadRtuPoints(const CString& rtuName, std::vector<PointRow>& rows);
    // Inserts a row of index < 0 (the record then gets its new index) or
    // updates the row of that RTU and index. A row that is not there any
    // more is added again under a new index.
    BOOL SavePoint(PointRow& row);
    // SavePoint for each row, all in one transaction: all are written or
    // none (the indexes of a failed batch are left as they were).
    BOOL SavePoints(std::vector<PointRow>& rows);
    BOOL DeletePoint(const CString& rtuName, int index);
    BOOL DeleteRtuPoints(const CString& rtuName);

    // ---- side tables
    // The named columns of every row of one of the point list's own tables,
    // in table order. FALSE for a table or column the point list does not
    // have, and when the file cannot be read.
    BOOL ReadSideTable(const char* table, const std::vector<const char*>& columns, std::vector<SideRow>& rows);

private:
    BOOL Fail(int code, const char* task);
    BOOL Exec(const char* sql, const char* task);
    BOOL CreateOrUpgrade();
    sqlite3_stmt* Prepared(int which, const char* sql);
    BOOL WritePoint(PointRow& row);
    void FinalizeAll();

    sqlite3* m_db = nullptr;
    CString m_path;
    PointDbError m_error;
    std::map<int, sqlite3_stmt*> m_statements;
};

// The text of a database error as the document's error box shows it.
CString FormatPointDbError(const PointDbError& error);
