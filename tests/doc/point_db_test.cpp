/*
 * Checks a point list kept both in a document's memory and in an SQLite file: creating, upgrading
 * and refusing the file, storing points, converting raw values, and tracking values that arrive in
 * messages. Helpers open the file through SQLite itself, so what was written is judged
 * independently of the code that wrote it. Documents are built inside the tests, because the
 * constructor already opens the file and a test may have to prepare it first. Tracked points live
 * in memory until a save gives them a row, and an index of -1 marks a point without one.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/doc/parlo_vorn_doc.h"
#include "app/doc/point_db.h"
#include "core/exchange_element.h"
#include "core/message.h"
#include "doc/doc_fixtures.h"

namespace {

using namespace kxtest;

// The file's tables and their columns, read straight from SQLite.
std::map<std::string, std::vector<std::string>> Schema(const std::filesystem::path& file) {
    std::map<std::string, std::vector<std::string>> out;
    sqlite3* db = nullptr;
    // Opened read-only, so looking at a missing file fails and does not create it.
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* tables = nullptr;
    // Leaves out SQLite's internal tables, such as sqlite_sequence, which appears as soon as a
    // table uses AUTOINCREMENT.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'", -1,
                       &tables, nullptr);
    while (sqlite3_step(tables) == SQLITE_ROW) {
        // Copied into a string at once, since SQLite's text pointer is valid only until the
        // statement is stepped or finalized.
        const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
        sqlite3_stmt* info = nullptr;
        sqlite3_prepare_v2(db, ("PRAGMA table_info(\"" + table + "\")").c_str(), -1, &info, nullptr);
        while (sqlite3_step(info) == SQLITE_ROW)
            out[table].push_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
        sqlite3_finalize(info);
    }
    // Statements are finalized before the connection is closed; with one left over, sqlite3_close
    // refuses and the file stays open.
    sqlite3_finalize(tables);
    sqlite3_close(db);
    return out;
}

// Creates the file when it is missing, which the tests with a prepared layout rely on.
void ExecSql(const std::filesystem::path& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Returns the first column of the first row, or -1 when the statement gives no row, so that a
// failed query cannot pass for a count of 0.
long long CountRows(const std::filesystem::path& file, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// Compared in this order. Event stands last, so a file that gains it later ends with the same list
// as a new one.
const std::vector<std::string> kPointListColumns = {"Index",      "RTUName",  "PointName", "Group Type", "Group Id",
                                                    "Point Type", "Point Id", "Raw",       "Value",      "Quality",
                                                    "TimeStamp",  "Scale",    "Offset",    "Units",      "LimitHi",
                                                    "LimitLo",    "State0",   "State1",    "State2",     "State3",
                                                    "AlarmMask",  "Event"};

// Sets the three parts that these tests tell points apart by and leaves the others as a new key
// has them.
PointKey Key(LONG rtu, LONG type, LONG number) {
    PointKey key;
    key.Set(PointKey::Rtu, rtu);
    key.Set(PointKey::PointType, type);
    key.Set(PointKey::PointNumber, number);
    return key;
}

// A frame carrying the given points.
CKTMessage Frame(const std::vector<std::pair<PointKey, CQorTypeData>>& points) {
    CKTMessage message(MK_FRAME);
    UINT i = 0;
    // Values are inserted by ascending position, each with its own key, so one message can carry
    // points of several RTUs.
    for (const auto& [key, value] : points) message.InsertValue(i++, value, key, ET_ANALOG, 0, 0, 0, FALSE);
    return message;
}

// The width of 16 bits shows up again where a conversion merely copies the raw value.
CQorTypeData Signed(LONGLONG v) { return CQorTypeData(v, 16, TD_SIGNED); }

class PointDbTest : public testing::Test {
protected:
    // The path a document opens by itself, so whatever a test puts there beforehand is what the
    // constructor meets.
    std::filesystem::path DbFile() const { return folders.Settings() / "PointList.db"; }

    DocFolders folders;
    FakeDocHost host;
};

// ---- the file

TEST_F(PointDbTest, MissingFileIsCreatedWithEveryTable) {
    CParloVornDoc doc(host);
    ASSERT_TRUE(doc.IsPointDatabaseOpen());
    // Read through a second connection while the document still has the file open, so the tables
    // must already be committed.
    const auto schema = Schema(DbFile());
    EXPECT_EQ(schema.at("PointList"), kPointListColumns);
    EXPECT_EQ(schema.at("RTUNames"), (std::vector<std::string>{"Active", "Name", "Id"}));
    EXPECT_EQ(schema.at("AnalogConv"), (std::vector<std::string>{"Scale", "Offset", "Units"}));
    EXPECT_EQ(schema.at("AnalogLimit"), (std::vector<std::string>{"LimitHi", "LimitLo"}));
    EXPECT_EQ(schema.at("PulseConv"), (std::vector<std::string>{"Scale", "Units"}));
    EXPECT_EQ(schema.at("DigitalState"),
              (std::vector<std::string>{"State0", "State1", "State2", "State3", "AlarmMask"}));
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='RTUName'"), 1);
    EXPECT_TRUE(host.prompts.empty());
}

TEST_F(PointDbTest, OlderFileGetsItsMissingColumnsAndKeepsItsRows) {
    // The older layout: no Event column in PointList, no Id in RTUNames, no
    // side tables.
    ExecSql(DbFile(),
            "CREATE TABLE RTUNames (Active INTEGER, Name TEXT);"
            "CREATE TABLE PointList (\"Index\" INTEGER PRIMARY KEY AUTOINCREMENT, RTUName TEXT NOT NULL,"
            " PointName TEXT, \"Group Type\" TEXT, \"Group Id\" INTEGER, \"Point Type\" TEXT, \"Point Id\" INTEGER,"
            " Raw INTEGER, Value REAL, Quality INTEGER, TimeStamp REAL, Scale REAL, Offset REAL, Units TEXT,"
            " LimitHi REAL, LimitLo REAL, State0 TEXT, State1 TEXT, State2 TEXT, State3 TEXT, AlarmMask INTEGER);"
            "INSERT INTO RTUNames VALUES (1, 'North');"
            "INSERT INTO PointList (RTUName, PointName, Scale, Units) VALUES ('North', 'Flow', 2.5, 'l/s');");
    // One column fewer than the present 22, which confirms that the prepared file really is the
    // older layout before it is opened.
    ASSERT_EQ(Schema(DbFile()).at("PointList").size(), 21u);

    CPointDatabase db;
    // Opening does the upgrade: missing columns and tables are added, and the existing row stays.
    ASSERT_TRUE(db.Open(DbFile().string())) << FormatPointDbError(db.LastError());
    const auto schema = Schema(DbFile());
    EXPECT_EQ(schema.at("PointList"), kPointListColumns);
    EXPECT_EQ(schema.at("RTUNames"), (std::vector<std::string>{"Active", "Name", "Id"}));
    EXPECT_EQ(schema.count("DigitalState"), 1u);

    std::vector<PointRow> rows;
    ASSERT_TRUE(db.ReadRtuPoints("North", rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].record.index, 1);
    EXPECT_EQ(rows[0].record.pointName.str(), "Flow");
    EXPECT_EQ(rows[0].record.scale, 2.5);
    EXPECT_EQ(rows[0].record.units.str(), "l/s");
    // The row was written before the column existed, so its missing flag has to read as off.
    EXPECT_EQ(rows[0].record.event, 0);
    // An SQL null in a key part becomes NOT_SET and not 0, which would be a valid number.
    EXPECT_EQ(rows[0].groupId, NOT_SET);

    // Opening again finds nothing to add.
    db.Close();
    ASSERT_TRUE(db.Open(DbFile().string()));
    EXPECT_EQ(Schema(DbFile()).at("PointList"), kPointListColumns);
}

TEST_F(PointDbTest, FileThatIsNoDatabaseIsReportedAndLeftAloneWhilePointsStayInMemory) {
    // Longer than the 100-byte header of an SQLite file, so it is the content and not a short
    // length that rules it out.
    const std::string junk = "This is not a point list, but it is somebody's file.\n" + std::string(5000, 'x');
    WriteText(DbFile(), junk);

    CParloVornDoc doc(host);
    EXPECT_FALSE(doc.IsPointDatabaseOpen());
    ASSERT_EQ(host.prompts.size(), 1u);
    EXPECT_EQ(host.prompts[0].Text().Left(20).str(), "ERROR: ADO Exception");
    EXPECT_NE(host.prompts[0].Text().Find("PointList.db"), -1);
    // Compared as a whole, since refusing the file must not write even a header into it.
    EXPECT_EQ(ReadText(DbFile()), junk);

    // Points are still tracked, in memory.
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    // Tracking puts an unknown point into the map by itself; no earlier AddPoint is needed.
    doc.TrackPointValues(Frame({{Key(3, PT_AI, 1), Signed(7)}}));
    PointRecord record;
    ASSERT_TRUE(doc.GetPoint(Key(3, PT_AI, 1), record));
    EXPECT_EQ(record.rawValue.GetInt64(), 7);
    record.rtuName = "North";
    EXPECT_TRUE(doc.SavePoint(Key(3, PT_AI, 1), record));  // nothing to write to
    doc.ReloadPoints();                                    // keeps the memory points
    EXPECT_TRUE(doc.GetPoint(Key(3, PT_AI, 1), record));
    EXPECT_EQ(ReadText(DbFile()), junk);
}

TEST_F(PointDbTest, DatabaseOfSomethingElseIsRefusedWithTheFileAndReasonAndGetsNoPointTables) {
    ExecSql(DbFile(), "CREATE TABLE Invoices (Number INTEGER, Total REAL); INSERT INTO Invoices VALUES (1, 9.5);");
    // Taken before the document opens the file, so that any table added by the attempt would show
    // in the comparison below.
    const auto before = Schema(DbFile());

    CParloVornDoc doc(host);
    EXPECT_FALSE(doc.IsPointDatabaseOpen());
    ASSERT_EQ(host.prompts.size(), 1u);
    const std::string text = host.prompts[0].Text().str();
    EXPECT_NE(text.find("The point list " + DbFile().string() +
                        " cannot be used: the file is a database of "
                        "something else, not a point list."),
              std::string::npos)
        << text;
    EXPECT_EQ(Schema(DbFile()), before);
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM Invoices"), 1);
}

TEST_F(PointDbTest, PipeInPlaceOfTheFileIsRefusedWithoutWaiting) {
    // Opening a pipe for reading blocks until some process opens it for writing, so the kind of
    // file has to be looked at before it is opened.
    ASSERT_EQ(::mkfifo(DbFile().c_str(), 0600), 0);
    CParloVornDoc doc(host);  // would hang here if the pipe were opened
    EXPECT_FALSE(doc.IsPointDatabaseOpen());
    ASSERT_EQ(host.prompts.size(), 1u);
    EXPECT_NE(host.prompts[0].Text().Find("it is a pipe, not a regular file"), -1) << host.prompts[0].Text().str();
    EXPECT_TRUE(std::filesystem::is_fifo(DbFile()));
}

// ---- texts go in as they are

TEST_F(PointDbTest, QuotesInNamesAndTextsAreStoredAndMatchedExactly) {
    // The first name holds both kinds of quote and begins with the whole of the second, so a match
    // by prefix or with broken quoting would mix up the two RTUs.
    const CString tricky = "O'Brien \"x\"";
    const CString other = "O'Brien";
    {
        // The block closes this connection before the document opens the same file.
        CPointDatabase db;
        ASSERT_TRUE(db.Open(DbFile().string()));
        ASSERT_TRUE(db.AddRtu({TRUE, tricky, 7}));
        ASSERT_TRUE(db.AddRtu({TRUE, other, 8}));
    }
    CParloVornDoc doc(host);
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    // Reads the RTU names and then the points from the file into memory; the points added below
    // need their RTU to be known.
    doc.ReloadPoints();
    EXPECT_EQ(doc.GetRtuName(7), tricky);

    PointRecord a;
    a.pointName = "Tank 'A'; DROP TABLE PointList; --";
    a.units = "\"%\"";
    a.stateNames[1] = "it's on";
    // AddPoint writes the row number and the RTU's name back into the record passed to it.
    ASSERT_TRUE(doc.AddPoint(Key(7, PT_AI, 1), a));
    EXPECT_GE(a.index, 0);
    EXPECT_EQ(a.rtuName, tricky);
    PointRecord b;
    ASSERT_TRUE(doc.AddPoint(Key(8, PT_AI, 1), b));
    EXPECT_FALSE(doc.AddPoint(Key(8, PT_AI, 1), b)) << "a key already in the map";
    EXPECT_FALSE(doc.AddPoint(Key(99, PT_AI, 1), b)) << "an RTU that is not in the map";

    // Replaces the map with what the file holds, so the texts compared next have gone through SQL
    // once in each direction.
    doc.ReloadPoints();
    PointRecord back;
    ASSERT_TRUE(doc.GetPoint(Key(7, PT_AI, 1), back));
    EXPECT_EQ(back.index, a.index);
    EXPECT_EQ(back.rtuName, tricky);
    EXPECT_EQ(back.pointName, a.pointName);
    EXPECT_EQ(back.units, a.units);
    EXPECT_EQ(back.stateNames[1].str(), "it's on");
    // A point loaded from the file counts as not received until a message carries it.
    EXPECT_EQ(back.changeState, PointRecord::kNotReceived);
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM PointList"), 2);

    // Deleting the RTU's points removes exactly its rows, and its points
    // leave the map at once.
    doc.DeleteRtuPoints(7, tricky);
    EXPECT_FALSE(doc.GetPoint(Key(7, PT_AI, 1), back));
    EXPECT_TRUE(doc.GetPoint(Key(8, PT_AI, 1), back));
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM PointList"), 1);
    // The doubled quote is SQL's way to write one quote inside a text, so this looks for the name
    // O'Brien.
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM PointList WHERE RTUName = 'O''Brien'"), 1);
    doc.ReloadPoints();
    // Still missing after the reload, so the rows have gone from the file and not just from the
    // map.
    EXPECT_FALSE(doc.GetPoint(Key(7, PT_AI, 1), back));

    // One point: its row goes, and the key leaves the map.
    ASSERT_TRUE(doc.GetPoint(Key(8, PT_AI, 1), back));
    doc.DeletePoint(Key(8, PT_AI, 1), back);
    EXPECT_FALSE(doc.GetPoint(Key(8, PT_AI, 1), back));
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM PointList"), 0);
}

TEST_F(PointDbTest, InactiveRtusLoadNothingAndRowsKeepTheirKeysAcrossReload) {
    {
        CPointDatabase db;
        ASSERT_TRUE(db.Open(DbFile().string()));
        ASSERT_TRUE(db.AddRtu({TRUE, "North", 1}));
        ASSERT_TRUE(db.AddRtu({FALSE, "South", 2}));
    }
    CParloVornDoc doc(host);
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    doc.ReloadPoints();
    // Only the active RTU gets into the names, and without a name its points have nowhere to be
    // written.
    EXPECT_EQ(doc.GetRtuNames(), (std::map<LONG, CString>{{1, "North"}}));

    // Points of both RTUs arrive; only the named one is written.
    doc.TrackPointValues(Frame({{Key(1, PT_AI, 4), Signed(-5)},
                                {Key(1, PT_DI, 2), CQorTypeData(1, 1, TD_BITS)},
                                {Key(2, PT_AI, 4), Signed(9)}}));
    // Succeeds although the points of RTU 2 are passed over; a point without a named RTU is not an
    // error.
    ASSERT_TRUE(doc.SaveAllPoints());
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM PointList WHERE RTUName='North'"), 2);
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM PointList"), 2);
    EXPECT_EQ(CountRows(DbFile(),
                        "SELECT count(*) FROM PointList WHERE \"Point Type\"='AI' AND \"Point Id\"=4 AND Raw=-5"),
              1);
    PointRecord saved;
    ASSERT_TRUE(doc.GetPoint(Key(1, PT_AI, 4), saved));
    // The save stores the new row's number in the record in memory, which is how a later save
    // finds the row again.
    EXPECT_GE(saved.index, 1);

    // The South row, written by hand, stays out while South is inactive.
    ExecSql(DbFile(), "INSERT INTO PointList (RTUName, \"Point Type\", \"Point Id\") VALUES ('South', 'AI', 1)");
    doc.ReloadPoints();
    auto& map = doc.GetPointChanges();
    // The reload also drops the points of RTU 2 that were only in memory, and the row written by
    // hand does not bring them back.
    EXPECT_EQ(map.count(2), 0u);
    ASSERT_EQ(map.at(1).size(), 2u);
    PointRecord back;
    ASSERT_TRUE(doc.GetPoint(Key(1, PT_AI, 4), back));
    // The same row number shows that the point was tied to its old row and not filed as a new one.
    EXPECT_EQ(back.index, saved.index);
    EXPECT_EQ(back.rawValue.GetInt64(), -5);
    ASSERT_TRUE(doc.GetPoint(Key(1, PT_DI, 2), back));
    EXPECT_EQ(back.rawValue.GetInt64(), 1);

    // A second save updates the rows in place.
    ASSERT_TRUE(doc.SaveRtuPoints(1));
    // Two rows for North and the one for South written by hand. If the save inserted again, there
    // would be five.
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM PointList"), 3);
}

TEST_F(PointDbTest, SaveRefusedByTheFileIsReportedAndWritesNothing) {
    CParloVornDoc doc(host);
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    // The points need a named RTU; otherwise the save would pass them over and the lock would not
    // be met.
    doc.AddRtu(1, "North");
    doc.TrackPointValues(Frame({{Key(1, PT_AI, 1), Signed(1)}, {Key(1, PT_AI, 2), Signed(2)}}));

    // Another program holds the file locked for writing.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(DbFile().c_str(), &other), SQLITE_OK);
    // An exclusive transaction keeps other connections from writing until it ends, so the save
    // below runs into the lock.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(doc.SaveAllPoints());
    ASSERT_EQ(host.prompts.size(), 1u);
    EXPECT_NE(host.prompts[0].Text().Find("database is locked"), -1) << host.prompts[0].Text().str();
    PointRecord r;
    ASSERT_TRUE(doc.GetPoint(Key(1, PT_AI, 1), r));
    // No row number may be handed out when the save fails, or the next save would try to update a
    // row that does not exist.
    EXPECT_EQ(r.index, -1);
    // Gives up the lock before the handle is closed; the retry below depends on it.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // Once the file is free, the same save goes through.
    EXPECT_TRUE(doc.SaveAllPoints());
    ASSERT_TRUE(doc.GetPoint(Key(1, PT_AI, 1), r));
    EXPECT_GE(r.index, 1);
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM PointList"), 2);
}

// ---- conversion

// The side tables are read cell by cell as the file holds them; only the
// point list's own tables and columns are named in a statement.
TEST_F(PointDbTest, SideTablesAreReadAsStoredAndOnlyByTheirOwnNames) {
    CParloVornDoc doc(host);
    // The number 2 goes into a text column, where SQLite turns it into the text "2". X'00' is a
    // blob and stays one, and the doubled quote in the second row is stored as a single one.
    ExecSql(DbFile(), "INSERT INTO DigitalState VALUES ('Off', NULL, 2, X'00', 1), ('a\"b''c', '', 'x', 'y', 0)");
    CPointDatabase& db = doc.GetPointDatabase();
    std::vector<SideRow> rows;
    ASSERT_TRUE(db.ReadSideTable("DigitalState", {"State0", "State1", "State2", "State3", "AlarmMask"}, rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].kind, SideCell::kText);
    EXPECT_EQ(rows[0][0].text, "Off");
    EXPECT_EQ(rows[0][1].kind, SideCell::kNull);
    EXPECT_EQ(rows[0][2].kind, SideCell::kText) << "a text column keeps a number as text";
    EXPECT_EQ(rows[0][3].kind, SideCell::kNull) << "bytes are no value";
    EXPECT_EQ(rows[0][4].kind, SideCell::kNumber);
    EXPECT_EQ(rows[0][4].number, 1.0);
    EXPECT_EQ(rows[1][0].text, "a\"b'c");

    // An unknown table, SQL hidden in a table name, SQL hidden in a column name, and no columns at
    // all. Names cannot be bound as parameters, so they have to be compared with a known list
    // before they enter a statement.
    const std::pair<const char*, std::vector<const char*>> refused[] = {
        {"Nothing", {"State0"}},
        {"DigitalState; DROP TABLE PointList", {"State0"}},
        {"DigitalState", {"State0\" FROM PointList --"}},
        {"DigitalState", {}},
    };
    for (const auto& [table, columns] : refused) {
        // Filled beforehand, so the check for emptiness proves that a refused call clears old
        // rows.
        rows.assign(1, SideRow(1));
        EXPECT_FALSE(db.ReadSideTable(table, columns, rows)) << table;
        EXPECT_TRUE(rows.empty());
    }
    EXPECT_EQ(Schema(DbFile()).count("PointList"), 1u);
    db.Close();
    // A known table and column fail as well once the database is closed.
    EXPECT_FALSE(db.ReadSideTable("AnalogLimit", {"LimitHi"}, rows));
}

TEST_F(PointDbTest, EngineeringValueFollowsThePointType) {
    CParloVornDoc doc(host);
    struct Case {
        LONG type;
        CQorTypeData raw;
        double expected;
        int width;  // of the converted value
    };
    // Analog types use scale and offset, counters only the scale. Digital types keep just their
    // state bits: 0x100000003 ends in bit 1 and gives 1, 2 has a low bit of 0 and gives 0, and 6
    // is binary 110, whose low two bits give 2.
    const Case cases[] = {
        {PT_AI, Signed(100), 60.0, 64},        // 100 * 0.5 + 10
        {PT_AO_STATUS, Signed(-20), 0.0, 64},  // -20 * 0.5 + 10
        {PT_PI, Signed(100), 50.0, 64},        // no offset for counters
        {PT_PO_STATUS, Signed(7), 3.5, 64},
        {PT_MCD, CQorTypeData(0x100000003LL, 64, TD_BITS), 1.0, 1},  // state bit only
        {PT_DI, CQorTypeData(1, 1, TD_BITS), 1.0, 1},
        {PT_DO_STATUS, CQorTypeData(2, 8, TD_BITS), 0.0, 1},
        {PT_DI2, CQorTypeData(6, 8, TD_BITS), 2.0, 2},
        {PT_DEADBAND, Signed(33), 33.0, 16},  // a copy
    };
    for (const Case& c : cases) {
        PointRecord record;
        record.scale = 0.5;
        record.offset = 10;
        record.rawValue = c.raw;
        // No message is passed, so the conversion runs without a trigger for events and the result
        // is 0 for each type.
        EXPECT_EQ(doc.ConvertPointValue(nullptr, Key(1, c.type, 1), record), 0);
        EXPECT_DOUBLE_EQ(record.value.GetDouble(), c.expected) << "point type " << c.type;
        // Scaled values are 64 bits wide, digital states shrink to the 1 or 2 bits that count, and
        // a copied value keeps its raw width.
        EXPECT_EQ(record.value.GetBitWidth(), c.width) << "point type " << c.type;
    }
}

// ---- tracking

TEST_F(PointDbTest, TrackingFilesNewUnchangedAndChangedPointsWithTheirHints) {
    CParloVornDoc doc(host);
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    const PointKey ai = Key(5, PT_AI, 1);
    const PointKey di = Key(5, PT_DI, 3);

    // New points: state normal, converted, one hint 20 for the message.
    host.posted.clear();
    // Two new points in one message share a single hint, which asks for the list as a whole.
    doc.TrackPointValues(Frame({{ai, Signed(100)}, {di, CQorTypeData(1, 1, TD_BITS)}}));
    EXPECT_EQ(host.posted, (std::vector<int>{HINT_POINTS_CHANGED}));
    PointRecord r;
    ASSERT_TRUE(doc.GetPoint(ai, r));
    EXPECT_EQ(r.changeState, PointRecord::kAged);
    // The duration is kept in seconds and the countdown in milliseconds.
    EXPECT_EQ(r.hiliteCountdown, CParloVornDoc::kDefaultHiliteDuration * 1000);
    EXPECT_DOUBLE_EQ(r.value.GetDouble(), 100.0);
    // Tracking alone writes nothing to the file, so the point has no row yet.
    EXPECT_EQ(r.index, -1);

    // The same values again: countdowns restart, no hint.
    host.posted.clear();
    doc.TrackPointValues(Frame({{ai, Signed(100)}, {di, CQorTypeData(1, 1, TD_BITS)}}));
    EXPECT_TRUE(host.posted.empty());

    // A changed value: state "recently changed" and hint 21 for that point.
    doc.TrackPointValues(Frame({{ai, Signed(40)}, {di, CQorTypeData(1, 1, TD_BITS)}}));
    // The digital point came along unchanged and adds no hint; just the analog one is reported.
    EXPECT_EQ(host.posted, (std::vector<int>{HINT_POINT_VALUE}));
    ASSERT_TRUE(doc.GetPoint(ai, r));
    EXPECT_EQ(r.changeState, PointRecord::kChanged);
    EXPECT_DOUBLE_EQ(r.value.GetDouble(), 40.0);

    // The unchanged value of a point in state 1 returns it to 2 at once.
    host.posted.clear();
    doc.TrackPointValues(Frame({{ai, Signed(40)}}));
    EXPECT_EQ(host.posted, (std::vector<int>{HINT_POINT_VALUE}));
    ASSERT_TRUE(doc.GetPoint(ai, r));
    EXPECT_EQ(r.changeState, PointRecord::kAged);

    // A message with errors, or a note, is not tracked.
    host.posted.clear();
    // The value differs from the stored 40, so tracking it by mistake would show in the hints and
    // in the raw value below.
    CKTMessage bad = Frame({{ai, Signed(1)}});
    bad.SetErrorFlags(8);
    EXPECT_EQ(doc.TrackPointValues(bad), 0);
    CKTMessage note = Frame({{ai, Signed(1)}});
    note.SetKind(MK_NOTE);
    doc.TrackPointValues(note);
    EXPECT_TRUE(host.posted.empty());
    ASSERT_TRUE(doc.GetPoint(ai, r));
    EXPECT_EQ(r.rawValue.GetInt64(), 40);
}

// The notes the events left in the message store.
std::vector<std::string> Notes(CParloVornDoc& doc) {
    std::vector<std::string> out;
    CKTCaptureStore& store = doc.GetMessageStore();
    // Locked for the whole walk, so the iterator meets a store that stays the same.
    CQorCriticalSectionLock hold(store.GetLock());
    for (auto p = store.Begin(); p != store.End(); ++p)
        if (p.Message()->GetKind() == MK_NOTE) out.push_back(p.Message()->GetText().str());
    return out;
}

TEST_F(PointDbTest, TrackedChangesRaiseTheirPointEvents) {
    CParloVornDoc doc(host);
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    // The value 1 selects a note for both kinds of point event and switches the stop on; without
    // it the tracking results below would all be 0.
    for (const char* key : {"aievent", "dievent", "stopevent"}) doc.GetSettings().SetInt(key, 1);
    doc.ReadEventSettings();
    // Must come before the points are added, since AddPoint refuses a key whose RTU is unknown.
    doc.AddRtu(4, "East");
    const PointKey ai = Key(4, PT_AI, 1);
    const PointKey di = Key(4, PT_DI, 2);
    PointRecord analog;
    analog.pointName = "Level";
    analog.limitHi = 100;
    analog.limitLo = 0;
    analog.event = 1;
    ASSERT_TRUE(doc.AddPoint(ai, analog));
    PointRecord digital;
    digital.alarmMask = 2;  // state 1 alarms
    digital.event = 1;
    ASSERT_TRUE(doc.AddPoint(di, digital));

    // The value 50 lies between the limits 0 and 100, so the analog point stays normal.
    EXPECT_EQ(doc.TrackPointValues(Frame({{ai, Signed(50)}, {di, CQorTypeData(0, 1, TD_BITS)}})), 0);
    EXPECT_TRUE(Notes(doc).empty()) << "inside the limits; the first digital value is only seen";
    EXPECT_NE(doc.TrackPointValues(Frame({{ai, Signed(150)}})), 0) << "a noted event asks for a stop";
    EXPECT_EQ(doc.TrackPointValues(Frame({{ai, Signed(150)}})), 0) << "unchanged: no event";
    EXPECT_NE(doc.TrackPointValues(Frame({{di, CQorTypeData(1, 1, TD_BITS)}})), 0);
    EXPECT_EQ(doc.TrackPointValues(Frame({{di, CQorTypeData(1, 1, TD_BITS)}})), 0);
    // The return to the normal state is a change too, so it is noted and asks for a stop like the
    // alarm did.
    EXPECT_NE(doc.TrackPointValues(Frame({{di, CQorTypeData(0, 1, TD_BITS)}})), 0);

    const std::vector<std::string> notes = Notes(doc);
    // Six frames, but only three brought a change that counts as an event.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].rfind("AI Alarm Level", 0), 0u) << notes[0];
    EXPECT_EQ(notes[1].rfind("DI Set", 0), 0u) << notes[1];
    EXPECT_EQ(notes[2].rfind("DI Reset", 0), 0u) << notes[2];

    // A dialog storing a point converts it but raises nothing.
    PointRecord r;
    ASSERT_TRUE(doc.GetPoint(ai, r));
    // This is below the low limit of 0, so the value on its own would not keep the store free of a
    // new note.
    r.rawValue = Signed(-10);
    EXPECT_TRUE(doc.SavePoint(ai, r));
    EXPECT_EQ(Notes(doc).size(), 3u);
    ASSERT_TRUE(doc.GetPoint(ai, r));
    EXPECT_DOUBLE_EQ(r.value.GetDouble(), -10.0);
}

// The hint carries the point's key: the receiver looks the point up under the
// lock, so a point deleted before the hint arrives is simply not found.
class KeyRecordingHost : public FakeDocHost {
public:
    void PostUpdateAllViews(int hint, HintPayload payload) override {
        // The base class runs first, so the plain list of hints is filled just as with the
        // ordinary host.
        FakeDocHost::PostUpdateAllViews(hint, payload);
        // The point is read from the payload for this hint alone; hints about the list as a whole
        // name no single point.
        if (hint == HINT_POINT_VALUE) keys.push_back(payload.point);
    }
    std::vector<PointKey> keys;
};

TEST_F(PointDbTest, PointHintsCarryTheKeyAndAgeingReturnsMarksAfterTheHighlightTime) {
    // Used in place of the fixture's host, and declared before the document so that it outlives
    // it.
    KeyRecordingHost keyHost;
    CParloVornDoc doc(keyHost);
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    const PointKey ai = Key(2, PT_AI, 9);
    doc.TrackPointValues(Frame({{ai, Signed(1)}}));
    doc.TrackPointValues(Frame({{ai, Signed(2)}}));
    // The first frame added the point, which is reported for the list without a key; only the
    // changed value of the second gives one.
    ASSERT_EQ(keyHost.keys.size(), 1u);
    EXPECT_EQ(keyHost.keys[0], ai);

    // A run starts: every point is "not received"; one more frame makes
    // the point "added" again (hint 20), not "changed".
    keyHost.keys.clear();
    // With true the state is set at once, whatever is left of the countdown, and a point whose
    // state changes is reported by its key.
    doc.AgePointChanges(true, PointRecord::kNotReceived);
    PointRecord r;
    ASSERT_TRUE(doc.GetPoint(ai, r));
    EXPECT_EQ(r.changeState, PointRecord::kNotReceived);
    EXPECT_EQ(keyHost.keys.size(), 1u);
    keyHost.posted.clear();
    // The value is the same as before, but a point that was not received counts as new again.
    doc.TrackPointValues(Frame({{ai, Signed(2)}}));
    EXPECT_EQ(keyHost.posted, (std::vector<int>{HINT_POINTS_CHANGED}));

    // A change marks the point for the highlight time (5 s), then it ages.
    doc.TrackPointValues(Frame({{ai, Signed(3)}}));
    ASSERT_TRUE(doc.GetPoint(ai, r));
    ASSERT_EQ(r.changeState, PointRecord::kChanged);
    keyHost.keys.clear();
    // A step takes 100 ms off the countdown: 49 steps bring 5000 down to 100 with the mark still
    // set, and the 50th below reaches 0 and ages the point.
    for (int step = 0; step < 49; ++step) doc.AgePointChanges(false, PointRecord::kAged);
    ASSERT_TRUE(doc.GetPoint(ai, r));
    EXPECT_EQ(r.changeState, PointRecord::kChanged);
    EXPECT_EQ(r.hiliteCountdown, 100);
    EXPECT_TRUE(keyHost.keys.empty());
    doc.AgePointChanges(false, PointRecord::kAged);
    ASSERT_TRUE(doc.GetPoint(ai, r));
    EXPECT_EQ(r.changeState, PointRecord::kAged);
    EXPECT_EQ(r.hiliteCountdown, 0);
    // One hint in all, sent by the step that ended the mark; the steps that merely counted down
    // sent nothing.
    EXPECT_EQ(keyHost.keys, (std::vector<PointKey>{ai}));
}

TEST_F(PointDbTest, TickThreadAgesMarksWhileItRunsAndClearsThemWhenStopped) {
    CParloVornDoc doc(host);
    ASSERT_TRUE(doc.LoadProtocol(kBinary));
    const PointKey ai = Key(2, PT_AI, 9);
    doc.TrackPointValues(Frame({{ai, Signed(1)}}));
    doc.TrackPointValues(Frame({{ai, Signed(2)}}));
    // Started and stopped with no message in between, so the state checked below comes from these
    // two calls alone.
    doc.StartTickThread();
    doc.StopTickThread();
    PointRecord r;
    ASSERT_TRUE(doc.GetPoint(ai, r));
    // Start made it "not received"; the stop leaves such points alone.
    EXPECT_EQ(r.changeState, PointRecord::kNotReceived);

    doc.StartTickThread();
    // The start has put the point back to not received, so this frame only files it again; it
    // takes the next one, with another value, to mark a change.
    doc.TrackPointValues(Frame({{ai, Signed(2)}}));
    doc.TrackPointValues(Frame({{ai, Signed(5)}}));
    ASSERT_TRUE(doc.GetPoint(ai, r));
    // The thread is already counting, but the highlight time of 5 s is far from over at this
    // point.
    EXPECT_EQ(r.changeState, PointRecord::kChanged);
    doc.StopTickThread();
    ASSERT_TRUE(doc.GetPoint(ai, r));
    // Stopping does not wait for the time to run out: the mark is removed and the countdown set to
    // 0 at once.
    EXPECT_EQ(r.changeState, PointRecord::kAged);
    EXPECT_EQ(r.hiliteCountdown, 0);
}

}  // namespace
