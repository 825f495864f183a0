/*
 * Keeps a telemetry point list in an SQLite file: the RTU names, the points of each RTU and some
 * side tables. Open connects, checks that the file belongs here and brings its tables up to the
 * column lists below; until it succeeds, the reading and writing calls return FALSE. Those calls
 * share one connection and a cache of prepared statements, which Close releases. A failure is
 * recorded in m_error, which FormatPointDbError turns into text. The order of kPointList ties
 * everything together: the generated SQL, the parameter numbers in WritePoint and the column
 * numbers in ReadRtuPoints all follow it.
 */
#include "app/doc/point_db.h"

#include <sqlite3.h>

#include <filesystem>
#include <iterator>
#include <string_view>

#include "platform/file.h"

namespace {

struct ColumnDef {
    const char* name;
    const char* type;  // with its constraints, as CREATE and ADD COLUMN take it
};
// The array decays to a pointer here, so its length has to travel with it in count.
struct TableDef {
    const char* name;
    const ColumnDef* columns;
    size_t count;
};

// A NOT NULL column in these lists also needs a non-null DEFAULT, because SQLite refuses ADD
// COLUMN without one. The default is also what the rows already in an older file then show.
constexpr ColumnDef kRtuNames[] = {
    {"Active", "INTEGER NOT NULL DEFAULT 0"},
    {"Name", "TEXT"},
    {"Id", "INTEGER"},
};
// "Index" is added to an existing table only by creating the table; every
// other column of an older file is appended.
constexpr ColumnDef kPointList[] = {
    {"Index", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"RTUName", "TEXT NOT NULL DEFAULT ''"},
    {"PointName", "TEXT"},
    {"Group Type", "TEXT"},
    {"Group Id", "INTEGER"},
    {"Point Type", "TEXT"},
    {"Point Id", "INTEGER"},
    {"Raw", "INTEGER"},
    {"Value", "REAL"},
    {"Quality", "INTEGER"},
    {"TimeStamp", "REAL"},
    {"Scale", "REAL"},
    {"Offset", "REAL"},
    {"Units", "TEXT"},
    {"LimitHi", "REAL"},
    {"LimitLo", "REAL"},
    {"State0", "TEXT"},
    {"State1", "TEXT"},
    {"State2", "TEXT"},
    {"State3", "TEXT"},
    {"AlarmMask", "INTEGER"},
    {"Event", "INTEGER NOT NULL DEFAULT 0"},
};
// The side tables declare no key column, so a missing column can always be appended to them, and
// ReadSideTable orders their rows by SQLite's own rowid.
constexpr ColumnDef kAnalogConv[] = {{"Scale", "REAL"}, {"Offset", "REAL"}, {"Units", "TEXT"}};
constexpr ColumnDef kAnalogLimit[] = {{"LimitHi", "REAL"}, {"LimitLo", "REAL"}};
constexpr ColumnDef kPulseConv[] = {{"Scale", "REAL"}, {"Units", "TEXT"}};
constexpr ColumnDef kDigitalState[] = {
    {"State0", "TEXT"}, {"State1", "TEXT"}, {"State2", "TEXT"}, {"State3", "TEXT"}, {"AlarmMask", "INTEGER"},
};

// clang-format off
#define KX_TABLE(name, cols) TableDef{name, cols, std::size(cols)}
// clang-format on
const TableDef kTables[] = {
    KX_TABLE("RTUNames", kRtuNames),       KX_TABLE("PointList", kPointList), KX_TABLE("AnalogConv", kAnalogConv),
    KX_TABLE("AnalogLimit", kAnalogLimit), KX_TABLE("PulseConv", kPulseConv), KX_TABLE("DigitalState", kDigitalState),
};
#undef KX_TABLE

// Identifiers are quoted; none of ours holds a quote.
std::string Quoted(const char* name) { return std::string("\"") + name + "\""; }

// The PointList columns after "Index", in table order, and the same number
// of parameters.
std::string PointColumns(bool withIndex) {
    std::string out;
    // With "Index" included, a result column has the same number as its place in kPointList, which
    // ReadRtuPoints relies on. Without it, the first name is "RTUName", which becomes parameter 1.
    for (size_t i = withIndex ? 0 : 1; i < std::size(kPointList); ++i) {
        if (!out.empty()) out += ",";
        out += Quoted(kPointList[i].name);
    }
    return out;
}

// Keys of the statement cache. Each value must stand for one fixed SQL text, since Prepared looks
// only at the key once a statement exists.
enum StatementId {
    kSelectRtus,
    kInsertRtu,
    kSelectPoints,
    kInsertPoint,
    kUpdatePoint,
    kDeletePoint,
    kDeleteRtuPoints,
};

// kPointList has 22 entries, so this is 21: the parameters ?1 to ?21 carry the columns from
// "RTUName" to "Event".
constexpr int kWrittenColumns = static_cast<int>(std::size(kPointList)) - 1;  // all but Index

const std::string& InsertPointSql() {
    // Built on first use and kept for the life of the program. The parameters are numbered, giving
    // VALUES (?1,?2, ... ,?21), so parameter n is the column kPointList[n].
    static const std::string sql = [] {
        std::string params;
        for (int i = 1; i <= kWrittenColumns; ++i) params += (i > 1 ? ",?" : "?") + std::to_string(i);
        return "INSERT INTO \"PointList\" (" + PointColumns(false) + ") VALUES (" + params + ")";
    }();
    return sql;
}

const std::string& UpdatePointSql() {
    static const std::string sql = [] {
        std::string set;
        for (int i = 1; i <= kWrittenColumns; ++i) {
            if (i > 1) set += ",";
            set += Quoted(kPointList[i].name) + "=?" + std::to_string(i);
        }
        // The row to change is named by two more parameters after the 21 values: ?22 is the RTU
        // name and ?23 the index. WritePoint binds them last, in this order.
        return "UPDATE \"PointList\" SET " + set + " WHERE \"RTUName\"=?" + std::to_string(kWrittenColumns + 1) +
               " AND \"Index\"=?" + std::to_string(kWrittenColumns + 2);
    }();
    return sql;
}

const std::string& SelectPointsSql() {
    static const std::string sql =
        "SELECT " + PointColumns(true) + " FROM \"PointList\" WHERE \"RTUName\"=?1 ORDER BY \"Index\"";
    return sql;
}

// ---- binding and reading values

// The text must stay as it is until the statement is reset.
void BindText(sqlite3_stmt* st, int i, const CString& text) {
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. The byte length is
    // passed, so SQLite does not look for a terminator.
    sqlite3_bind_text(st, i, text.c_str(), static_cast<int>(text.str().size()), SQLITE_STATIC);
}

void BindOptionalInt(sqlite3_stmt* st, int i, LONG value) {
    // NOT_SET is stored as NULL and ColumnOptionalInt turns NULL back into NOT_SET, so the marker
    // value itself is not written to the file.
    if (value == NOT_SET)
        sqlite3_bind_null(st, i);
    else
        sqlite3_bind_int64(st, i, value);
}

// A typed value into a column: numbers as numbers, texts as texts.
void BindTyped(sqlite3_stmt* st, int i, const CQorTypeData& value) {
    switch (value.GetType()) {
    case TD_DOUBLE: sqlite3_bind_double(st, i, value.GetDouble()); break;
    case TD_STRING: BindText(st, i, value.GetText()); break;
    // Raw bytes are not stored; the column becomes NULL.
    case TD_BYTES: sqlite3_bind_null(st, i); break;
    default: sqlite3_bind_int64(st, i, value.GetInt64()); break;
    }
}

CString ColumnText(sqlite3_stmt* st, int i) {
    // The text has to be fetched before its length: sqlite3_column_text may convert the value to
    // UTF-8, and sqlite3_column_bytes then counts the converted form. NULL comes back as an empty
    // string, so a reader cannot tell the two apart.
    const unsigned char* text = sqlite3_column_text(st, i);
    if (!text) return CString();
    return CString(std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(st, i))));
}

LONG ColumnOptionalInt(sqlite3_stmt* st, int i) {
    return sqlite3_column_type(st, i) == SQLITE_NULL ? NOT_SET : static_cast<LONG>(sqlite3_column_int64(st, i));
}

double ColumnDouble(sqlite3_stmt* st, int i, double def) {
    return sqlite3_column_type(st, i) == SQLITE_NULL ? def : sqlite3_column_double(st, i);
}

// A stored value as a typed value: integers signed, 32 bits when they fit.
CQorTypeData ColumnTyped(sqlite3_stmt* st, int i) {
    // SQLite types each value, not just the column, so the stored value decides the result,
    // whatever the column declares. NULL and blobs give a default value.
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: {
        const sqlite3_int64 v = sqlite3_column_int64(st, i);
        // For example, 40000 becomes a 32-bit value, while 3000000000 is above INT32_MAX
        // (2147483647) and becomes a 64-bit one.
        return CQorTypeData(v, v >= INT32_MIN && v <= INT32_MAX ? 32 : 64, TD_SIGNED);
    }
    case SQLITE_FLOAT: {
        CQorTypeData d(0, 64, TD_DOUBLE);
        d = sqlite3_column_double(st, i);
        return d;
    }
    case SQLITE_TEXT: return CQorTypeData(ColumnText(st, i));
    default: return CQorTypeData();
    }
}

// Clears a statement for its next use when it goes out of scope.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* st) : m_st(st) {}
    // Clearing the bindings drops the pointers that BindText left in the cached statement, before
    // the caller's strings can go away. The result of the reset is ignored because a failed step
    // has already been reported: in "return Fail(...)" Fail runs before this destructor, while the
    // connection still holds the message.
    ~StatementUse() {
        if (m_st) {
            sqlite3_reset(m_st);
            sqlite3_clear_bindings(m_st);
        }
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* m_st;
};

}  // namespace

CString FormatPointDbError(const PointDbError& error) {
    CString text = "ERROR: ADO Exception\n\n";
    // The file and the reason first: the codes below are for the record.
    if (!error.source.IsEmpty())
        text += CString::Formatted("The point list %s cannot be used: %s.\n\n", error.source.c_str(),
                                   error.description.IsEmpty() ? error.message.c_str() : error.description.c_str());
    // The code is shown as eight hex digits; SQLITE_CANTOPEN, which is 14, appears as 0000000e.
    text += CString::Formatted("Code = %08lx\nMessage = %s\nSource = %s\nDescription = %s",
                               static_cast<unsigned long>(static_cast<DWORD>(error.code)), error.message.c_str(),
                               error.source.c_str(), error.description.c_str());
    return text;
}

CPointDatabase::CPointDatabase() = default;

CPointDatabase::~CPointDatabase() { Close(); }

// Returns FALSE so that a caller can record the error and leave in one statement. It must run
// before the next call on the connection, because sqlite3_errmsg describes the latest one only.
// The library's message is added to the task only when the connection itself reports an error, so
// a refusal decided in this code can stand alone.
BOOL CPointDatabase::Fail(int code, const char* task) {
    m_error.code = code;
    m_error.message = sqlite3_errstr(code);
    m_error.source = m_path;
    m_error.description = task;
    if (m_db && sqlite3_errcode(m_db) != SQLITE_OK) {
        m_error.description += ": ";
        m_error.description += sqlite3_errmsg(m_db);
    }
    return FALSE;
}

BOOL CPointDatabase::Exec(const char* sql, const char* task) {
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? TRUE : Fail(rc, task);
}

// The map is emptied along with the statements, so that Prepared cannot hand out a statement of a
// closed connection after the next Open.
void CPointDatabase::FinalizeAll() {
    for (auto& [id, st] : m_statements) sqlite3_finalize(st);
    m_statements.clear();
}

void CPointDatabase::Close() {
    // Statements go first: sqlite3_close_v2 keeps a connection alive for as long as one of its
    // statements is not finalized. Calling Close again does nothing, which Open and the destructor
    // rely on.
    FinalizeAll();
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
}

BOOL CPointDatabase::Open(const CString& path) {
    Close();
    m_path = path;
    m_error = PointDbError();
    // An existing file is opened for reading and writing only: a file that
    // is not a point list fails below and stays as it was. A missing file is
    // created empty and gets its tables.
    std::error_code ec;
    // With an error code passed, exists does not throw; a path that cannot be examined counts as
    // missing.
    const bool exists = std::filesystem::exists(path.str(), ec);
    // A pipe or a device would hold the open; neither is a point list.
    if (CString reason; IsNonRegularFile(path, &reason)) {
        m_error.code = SQLITE_CANTOPEN;
        m_error.message = sqlite3_errstr(SQLITE_CANTOPEN);
        m_error.source = path;
        m_error.description = reason;
        return FALSE;
    }
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use this
    // object at the same time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (exists ? 0 : SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. Fail reads the reason from
        // it first, and Close then has to release it.
        Fail(rc, "opening the point list");
        Close();
        return FALSE;
    }
    // Later codes carry the detail in their upper bits: a broken NOT NULL rule gives 1299 (19 + 5
    // * 256) instead of plain 19. Tests for OK, ROW and DONE are not affected.
    sqlite3_extended_result_codes(m_db, 1);
    // A lock held by another connection is waited for, up to two seconds, before a call fails as
    // busy.
    sqlite3_busy_timeout(m_db, 2000);
    if (!CreateOrUpgrade()) {
        Close();
        return FALSE;
    }
    return TRUE;
}

// Creates the missing tables and appends the missing columns, all in one
// transaction: a file that cannot be read as a point list is not changed.
BOOL CPointDatabase::CreateOrUpgrade() {
    // IMMEDIATE takes the write lock at once, so no other writer can change the tables between the
    // look at them and the changes made below.
    if (!Exec("BEGIN IMMEDIATE", "reading the point list")) return FALSE;
    auto rollback = [this] {
        // Called directly and not through Exec, so that a failing rollback cannot replace the
        // error already recorded.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return FALSE;
    };
    // A database of something else gets no point tables added to it: one
    // that holds tables, none of them the point list's, is refused.
    {
        std::string names;
        sqlite3_stmt* list = nullptr;
        int rc = sqlite3_prepare_v2(m_db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &list, nullptr);
        bool anyTable = false, anyOfOurs = false;
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
                const char* name = reinterpret_cast<const char*>(sqlite3_column_text(list, 0));
                // SQLite's own tables do not count, such as sqlite_sequence, which AUTOINCREMENT
                // brings with it.
                if (!name || std::string_view(name).starts_with("sqlite_")) continue;
                anyTable = true;
                for (const TableDef& table : kTables) anyOfOurs = anyOfOurs || sqlite3_stricmp(name, table.name) == 0;
            }
        }
        sqlite3_finalize(list);
        // One test covers both failures: rc holds the prepare error if the loop never ran, and
        // otherwise whatever ended the loop. Only SQLITE_DONE means the whole list was seen.
        if (rc != SQLITE_DONE) {
            Fail(rc, "reading the point list's tables");
            return rollback();
        }
        // An empty database passes, as a newly created file must. One table of ours is enough to
        // accept a file that also holds others.
        if (anyTable && !anyOfOurs) {
            Fail(SQLITE_MISMATCH, "the file is a database of something else, not a point list");
            return rollback();
        }
    }
    for (const TableDef& table : kTables) {
        std::vector<std::string> have;
        sqlite3_stmt* info = nullptr;
        // For a table that does not exist this returns no rows instead of an error, so an empty
        // list of columns below means the table has to be created. Column 1 of each row is the
        // column's name.
        const std::string pragma = "PRAGMA table_info(" + Quoted(table.name) + ")";
        int rc = sqlite3_prepare_v2(m_db, pragma.c_str(), -1, &info, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(info)) == SQLITE_ROW)
                have.push_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
        }
        sqlite3_finalize(info);
        if (rc != SQLITE_DONE) {
            Fail(rc, "reading the point list's tables");
            return rollback();
        }
        if (have.empty()) {
            std::string sql = "CREATE TABLE " + Quoted(table.name) + " (";
            for (size_t i = 0; i < table.count; ++i)
                sql += (i ? ", " : "") + Quoted(table.columns[i].name) + " " + table.columns[i].type;
            sql += ")";
            if (!Exec(sql.c_str(), "creating the point list's tables")) return rollback();
            continue;
        }
        for (size_t i = 0; i < table.count; ++i) {
            const ColumnDef& column = table.columns[i];
            bool found = false;
            // SQLite ignores the case of ASCII letters in names. An exact comparison would miss
            // "units" and then fail when adding "Units".
            for (const std::string& name : have) found = found || sqlite3_stricmp(name.c_str(), column.name) == 0;
            if (found) continue;
            // SQLite cannot add a primary key column to an existing table, so a PointList without
            // "Index" is refused. The table is recognized by its column array.
            if (table.columns == kPointList && i == 0) {
                Fail(SQLITE_CORRUPT, "the point list has no \"Index\" column");
                return rollback();
            }
            const std::string sql =
                "ALTER TABLE " + Quoted(table.name) + " ADD COLUMN " + Quoted(column.name) + " " + column.type;
            if (!Exec(sql.c_str(), "adding a column to the point list")) return rollback();
        }
    }
    // Reading and deleting the points of an RTU search by this column. The index comes after the
    // loop because an older file may only just have been given the column.
    if (!Exec("CREATE INDEX IF NOT EXISTS \"RTUName\" ON \"PointList\" (\"RTUName\")", "indexing the point list"))
        return rollback();
    // A COMMIT that fails as busy leaves the transaction open, so it still has to be rolled back.
    if (!Exec("COMMIT", "writing the point list's tables")) return rollback();
    return TRUE;
}

// The SQL text is used only on the first call for a key; later calls return the cached statement,
// which belongs to m_statements and must not be finalized by the caller. A failed prepare is not
// cached, so the next call tries again.
sqlite3_stmt* CPointDatabase::Prepared(int which, const char* sql) {
    auto it = m_statements.find(which);
    if (it != m_statements.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
        Fail(rc, "preparing a point list statement");
        return nullptr;
    }
    m_statements[which] = st;
    return st;
}

// ---- RTU names

BOOL CPointDatabase::ReadRtus(std::vector<RtuRow>& rows) {
    rows.clear();
    if (!m_db) return FALSE;
    sqlite3_stmt* st = Prepared(kSelectRtus, "SELECT \"Active\",\"Name\",\"Id\" FROM \"RTUNames\" ORDER BY rowid");
    if (!st) return FALSE;
    StatementUse use(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        RtuRow row;
        row.active = sqlite3_column_int(st, 0) != 0 ? TRUE : FALSE;
        row.name = ColumnText(st, 1);
        row.id = ColumnOptionalInt(st, 2);
        rows.push_back(std::move(row));
    }
    // After an error in the middle, rows still holds what was read up to then, so only TRUE means
    // the list is complete.
    return rc == SQLITE_DONE ? TRUE : Fail(rc, "reading the RTU names");
}

BOOL CPointDatabase::AddRtu(const RtuRow& row) {
    if (!m_db) return FALSE;
    // The table declares no unique column, so adding the same name twice gives two rows.
    sqlite3_stmt* st = Prepared(kInsertRtu, "INSERT INTO \"RTUNames\" (\"Active\",\"Name\",\"Id\") VALUES (?1,?2,?3)");
    if (!st) return FALSE;
    StatementUse use(st);
    sqlite3_bind_int(st, 1, row.active ? 1 : 0);
    BindText(st, 2, row.name);
    BindOptionalInt(st, 3, row.id);
    const int rc = sqlite3_step(st);
    return rc == SQLITE_DONE ? TRUE : Fail(rc, "adding an RTU name");
}

// ---- points

BOOL CPointDatabase::ReadRtuPoints(const CString& rtuName, std::vector<PointRow>& rows) {
    rows.clear();
    if (!m_db) return FALSE;
    // The numbers below are positions in kPointList. A column inserted in the middle of that list
    // shifts every later number here and the order of binding in WritePoint.
    sqlite3_stmt* st = Prepared(kSelectPoints, SelectPointsSql().c_str());
    if (!st) return FALSE;
    StatementUse use(st);
    BindText(st, 1, rtuName);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        PointRow row;
        PointRecord& r = row.record;
        r.index = static_cast<int>(sqlite3_column_int64(st, 0));
        r.rtuName = ColumnText(st, 1);
        r.pointName = ColumnText(st, 2);
        row.groupType = ColumnText(st, 3);
        row.groupId = ColumnOptionalInt(st, 4);
        row.pointType = ColumnText(st, 5);
        row.pointId = ColumnOptionalInt(st, 6);
        r.rawValue = ColumnTyped(st, 7);
        r.value = ColumnTyped(st, 8);
        // 9 Quality and 10 TimeStamp are written for other readers only.
        r.scale = ColumnDouble(st, 11, 1.0);
        r.offset = ColumnDouble(st, 12, 0.0);
        r.units = ColumnText(st, 13);
        r.limitHi = ColumnDouble(st, 14, 0.0);
        r.limitLo = ColumnDouble(st, 15, 0.0);
        for (int s = 0; s < 4; ++s) r.stateNames[s] = ColumnText(st, 16 + s);
        r.alarmMask = static_cast<int>(sqlite3_column_int64(st, 20));
        r.event = sqlite3_column_int(st, 21) != 0 ? 1 : 0;
        rows.push_back(std::move(row));
    }
    return rc == SQLITE_DONE ? TRUE : Fail(rc, "reading the points of an RTU");
}

// Inserts when the index is negative and updates otherwise. The caller must have checked that the
// database is open. The row is changed too: its index is the stored one after success.
BOOL CPointDatabase::WritePoint(PointRow& row) {
    PointRecord& r = row.record;
    const bool update = r.index >= 0;
    sqlite3_stmt* st =
        update ? Prepared(kUpdatePoint, UpdatePointSql().c_str()) : Prepared(kInsertPoint, InsertPointSql().c_str());
    if (!st) return FALSE;
    {
        StatementUse use(st);
        // Parameters are bound in kPointList order, starting after "Index". Every branch below
        // must advance i exactly once, or all later values land in the wrong columns.
        int i = 1;
        BindText(st, i++, r.rtuName);
        BindText(st, i++, r.pointName);
        BindText(st, i++, row.groupType);
        BindOptionalInt(st, i++, row.groupId);
        BindText(st, i++, row.pointType);
        BindOptionalInt(st, i++, row.pointId);
        // "Raw" is declared INTEGER, and SQLite converts to fit: a double 5.0 is stored as the
        // integer 5 and is read back as a signed integer, while 5.5 stays a double.
        BindTyped(st, i++, r.rawValue);
        // "Value" holds numbers only, so a text or bytes value leaves it NULL.
        if (r.value.GetType() == TD_STRING || r.value.GetType() == TD_BYTES)
            sqlite3_bind_null(st, i++);
        else
            sqlite3_bind_double(st, i++, r.value.GetDouble());
        // "Quality" and "TimeStamp" come from the raw value, not from r.value, and are NULL when
        // it carries none.
        if (r.rawValue.HasAttribute2())
            sqlite3_bind_int64(st, i++, r.rawValue.GetAttribute2());
        else
            sqlite3_bind_null(st, i++);
        if (r.rawValue.HasTimeStamp())
            sqlite3_bind_double(st, i++, static_cast<DATE>(r.rawValue.GetTimeStamp()));
        else
            sqlite3_bind_null(st, i++);
        sqlite3_bind_double(st, i++, r.scale);
        sqlite3_bind_double(st, i++, r.offset);
        BindText(st, i++, r.units);
        sqlite3_bind_double(st, i++, r.limitHi);
        sqlite3_bind_double(st, i++, r.limitLo);
        for (const CString& name : r.stateNames) BindText(st, i++, name);
        sqlite3_bind_int64(st, i++, r.alarmMask);
        sqlite3_bind_int(st, i++, r.event ? 1 : 0);
        // The 21 columns are bound, so i is 22 here and the two parameters of the WHERE clause
        // follow.
        if (update) {
            BindText(st, i++, r.rtuName);
            sqlite3_bind_int64(st, i++, r.index);
        }
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) return Fail(rc, update ? "updating a point" : "adding a point");
    }
    if (!update) {
        // "Index" is an INTEGER PRIMARY KEY and so the rowid itself. A new point with index -1
        // takes, say, 8 here, and saving it again updates row 8.
        r.index = static_cast<int>(sqlite3_last_insert_rowid(m_db));
        return TRUE;
    }
    // SQLite counts the rows that matched, even when the new values equal the old ones, so 0 means
    // there is no such row.
    if (sqlite3_changes(m_db) == 0) {
        // Deleted meanwhile (or moved to another RTU): written again as new.
        r.index = -1;
        // This recurses once at most: with index -1 the second call inserts and returns before it
        // gets to this check.
        return WritePoint(row);
    }
    return TRUE;
}

BOOL CPointDatabase::SavePoint(PointRow& row) {
    if (!m_db) return FALSE;
    return WritePoint(row);
}

// Saves all rows or none. One transaction also spares a separate commit for each point.
BOOL CPointDatabase::SavePoints(std::vector<PointRow>& rows) {
    if (!m_db) return FALSE;
    if (!Exec("BEGIN IMMEDIATE", "saving points")) return FALSE;
    std::vector<int> before;
    before.reserve(rows.size());
    for (PointRow& row : rows) {
        // Noted before the write, because WritePoint replaces the index of a new or vanished
        // point.
        before.push_back(row.record.index);
        if (!WritePoint(row)) {
            const PointDbError error = m_error;
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            // The rollback takes the inserted rows back, so their numbers must go too. With
            // indexes 3, -1, -1 and a failure at the third row, the second may already have become
            // 8 and returns to -1. Had it kept 8, a later save could overwrite another point that
            // was given that number.
            for (size_t i = 0; i < before.size(); ++i) rows[i].record.index = before[i];
            m_error = error;
            return FALSE;
        }
    }
    if (!Exec("COMMIT", "saving points")) {
        // Exec has already recorded why the commit failed.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        for (size_t i = 0; i < before.size(); ++i) rows[i].record.index = before[i];
        return FALSE;
    }
    return TRUE;
}

BOOL CPointDatabase::DeletePoint(const CString& rtuName, int index) {
    if (!m_db) return FALSE;
    // Both values must match, so a point that now belongs to another RTU is left alone. Deleting a
    // point that is not there still returns TRUE.
    sqlite3_stmt* st = Prepared(kDeletePoint, "DELETE FROM \"PointList\" WHERE \"RTUName\"=?1 AND \"Index\"=?2");
    if (!st) return FALSE;
    StatementUse use(st);
    BindText(st, 1, rtuName);
    sqlite3_bind_int64(st, 2, index);
    const int rc = sqlite3_step(st);
    return rc == SQLITE_DONE ? TRUE : Fail(rc, "deleting a point");
}

BOOL CPointDatabase::DeleteRtuPoints(const CString& rtuName) {
    if (!m_db) return FALSE;
    // Only the points go; the RTU's entry in RTUNames stays.
    sqlite3_stmt* st = Prepared(kDeleteRtuPoints, "DELETE FROM \"PointList\" WHERE \"RTUName\"=?1");
    if (!st) return FALSE;
    StatementUse use(st);
    BindText(st, 1, rtuName);
    const int rc = sqlite3_step(st);
    return rc == SQLITE_DONE ? TRUE : Fail(rc, "deleting the points of an RTU");
}

// ---- side tables

BOOL CPointDatabase::ReadSideTable(const char* table, const std::vector<const char*>& columns,
                                   std::vector<SideRow>& rows) {
    rows.clear();
    if (!m_db) return FALSE;
    // Only the tables and columns of the point list are named in the
    // statement; anything else is refused before it reaches the library.
    const TableDef* def = nullptr;
    // Names must match exactly here, including case. Any table in kTables is accepted, not only
    // the side tables.
    for (const TableDef& t : kTables)
        if (std::string_view(t.name) == table) def = &t;
    if (!def || columns.empty()) return Fail(SQLITE_MISUSE, "reading a table the point list does not have");
    std::string sql = "SELECT ";
    for (size_t i = 0; i < columns.size(); ++i) {
        bool known = false;
        // Column names cannot be bound as parameters, so they become part of the SQL text. SQLite
        // may also read an unknown name in double quotes as a string constant, which would fill
        // the column with its own name instead of failing.
        for (size_t c = 0; c < def->count; ++c) known = known || std::string_view(def->columns[c].name) == columns[i];
        if (!known) return Fail(SQLITE_MISUSE, "reading a column the point list does not have");
        sql += (i ? "," : "") + Quoted(columns[i]);
    }
    sql += " FROM " + Quoted(def->name) + " ORDER BY rowid";
    // Prepared for this call only and not cached, since the text changes with the columns asked
    // for. It therefore has to be finalized on every way out.
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        return Fail(rc, "reading a table of the point list");
    }
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // Cells follow the order of the columns argument. One that holds NULL or a blob keeps the
        // kind it was constructed with.
        SideRow row(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            const int c = static_cast<int>(i);
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
            case SQLITE_FLOAT:
                row[i].kind = SideCell::kNumber;
                row[i].number = sqlite3_column_double(st, c);
                break;
            case SQLITE_TEXT:
                row[i].kind = SideCell::kText;
                row[i].text = ColumnText(st, c);
                break;
            default: break;
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? TRUE : Fail(rc, "reading a table of the point list");
}
