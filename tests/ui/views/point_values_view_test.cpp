/*
 * Tests the point list view against a real document and a SQLite point list file in a temporary
 * folder. Values reach the view as they would in a session: a message frame is tracked into the
 * document on a worker thread, the resulting hints are delivered by the GUI event loop, and the
 * view then updates its rows, tabs and colours. Because repaints are delayed, a test that has
 * changed points generally has to pump events until the view has caught up before it reads cells.
 * Edits go the other way, from the view's commands through replaced dialog callbacks to the file,
 * which is read back over a separate connection. The last test swaps the hand-made frames for a
 * DNP3 session with an outstation process.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QPrinter>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

#include "app/ui/dialogs/point_dialogs.h"
#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/qt_text.h"
#include "app/ui/views/point_values_view.h"
#include "core/exchange_element.h"
#include "core/keys.h"
#include "core/message.h"
#include "engine/protocol/protocol_keys.h"
#include "engine/registry/protocol_ids.h"
#include "tests/support/dnp3_outstation_peer.h"
#include "tests/support/socket_peer.h"
#include "ui/real_document_fixture.h"

namespace {

using kxtest::PumpUntil;

// Sets three parts and leaves the others as PointKey's constructor does. Comparisons with
// view->Rows() use the whole key, so those other parts have to agree as well.
PointKey Key(LONG rtu, LONG type, LONG number) {
    PointKey key;
    key.Set(PointKey::Rtu, rtu);
    key.Set(PointKey::PointType, type);
    key.Set(PointKey::PointNumber, number);
    return key;
}

CQorTypeData Signed(LONGLONG v) { return CQorTypeData(v, 16, TD_SIGNED); }

// A frame carrying the given points, as the line delivers it.
CKTMessage Frame(const std::vector<std::pair<PointKey, CQorTypeData>>& points) {
    CKTMessage message(MK_FRAME);
    UINT i = 0;
    // ET_ANALOG goes in for each point, whatever type its key carries. The filter test sends
    // several point types through here, and the types it compares afterwards are read from the
    // keys.
    for (const auto& [key, value] : points) message.InsertValue(i++, value, key, ET_ANALOG, 0, 0, 0, FALSE);
    return message;
}

// The rows of the point list file, "name" per row, for one RTU.
std::vector<std::string> FileRows(const QString& file, const char* rtu) {
    std::vector<std::string> names;
    sqlite3* db = nullptr;
    // A failed open gives one row "?" rather than an empty list, so the check for an empty file
    // after Delete All cannot pass merely because the file could not be read.
    if (sqlite3_open_v2(file.toStdString().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return {"?"};
    sqlite3_stmt* rows = nullptr;
    // Ordering by Index makes the result positional, so tests can compare it with a literal list.
    // The column name is quoted because INDEX is an SQL keyword.
    sqlite3_prepare_v2(db, "SELECT PointName FROM PointList WHERE RTUName = ? ORDER BY \"Index\"", -1, &rows, nullptr);
    sqlite3_bind_text(rows, 1, rtu, -1, SQLITE_TRANSIENT);
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(rows, 0);
        // A NULL name becomes an empty string, so an unnamed point still counts as a row.
        names.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    // The statement has to be finalized first: sqlite3_close refuses to close a connection that
    // still has open statements.
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return names;
}

class PointViewTest : public kxtest::RealDocumentTest {
protected:
    // The database is opened before the view exists, so the view starts on a document that already
    // has its point list. If the open fails, the assertion skips the test body but TearDown still
    // runs, with an empty view pointer.
    void SetUp() override {
        RealDocumentTest::SetUp();
        dbFile = folder.filePath("PointList.db");
        ASSERT_TRUE(Doc().OpenPointDatabase(FromQString(dbFile)));
        view = std::make_unique<CParloViewPoint>(doc, nullptr);
        view->resize(600, 400);
        view->show();
        view->OnInitialUpdate();
    }
    void TearDown() override {
        // The view works on the fixture's document, so it goes before the base class tears down.
        view.reset();
        RealDocumentTest::TearDown();
    }
    // Tracked on a thread of its own, as the monitor thread does; the hints
    // come through the main frame's queue.
    void Track(const std::vector<std::pair<PointKey, CQorTypeData>>& points) {
        // Capturing by reference is sound because the thread is joined before this function
        // returns. The join also means that tracking is complete before the events are processed.
        std::thread worker([&] { Doc().TrackPointValues(Frame(points)); });
        worker.join();
        // One pass delivers what is queued, but a delayed repaint may still be outstanding
        // afterwards; tests that depend on it wait with PumpUntil.
        QApplication::processEvents();
    }
    std::string Text(int row, CParloViewPoint::ColumnKind kind) {
        PointCell cell;
        if (!view->Cell(row, view->ColumnOf(kind), cell)) return "<none>";
        return cell.text.toStdString();
    }
    // Reads column 0 only, so the colour checks take that cell as standing for its row.
    PointCell CellAt(int row) {
        PointCell cell;
        view->Cell(row, 0, cell);
        return cell;
    }

    QTemporaryDir folder;
    QString dbFile;
    std::unique_ptr<CParloViewPoint> view;
};

TEST_F(PointViewTest, WithoutPointsThereAreNoTabsNoRowsAndNoCommands) {
    EXPECT_TRUE(view->RtuTabs().empty());
    EXPECT_TRUE(view->Rows().empty());
    EXPECT_EQ(view->ActiveRtu(), NOT_SET);
    EXPECT_FALSE(view->CanAddPoints());
    EXPECT_FALSE(view->CanModify());
    EXPECT_FALSE(view->CanDelete());
    EXPECT_FALSE(view->CanDeleteAll());
    EXPECT_FALSE(view->CanSaveAll());
}

TEST_F(PointViewTest, LiveValuesWithNewAndChangedMarksThatAge) {
    // Only RTU 3 is given a name. RTU 7 exists just through its tracked point, so its tab falls
    // back to the RTU caption followed by the number.
    Doc().AddRtu(3, "North");
    Track({{Key(3, PT_AI, 1), Signed(100)}, {Key(3, PT_AI, 2), Signed(5)}, {Key(7, PT_AI, 1), Signed(1)}});
    ASSERT_TRUE(PumpUntil([&] { return view->RtuTabs().size() == 2; }));
    EXPECT_EQ(view->RtuTabs(), (std::vector<LONG>{3, 7}));
    EXPECT_EQ(view->TabText(0).toStdString(), "North");
    EXPECT_EQ(view->TabText(1).toStdString(), ToQString(Doc().GetRtuCaption(PointKey::Rtu)).toStdString() + " 7");
    EXPECT_EQ(view->ActiveRtu(), 3);
    ASSERT_EQ(view->Rows().size(), 2u);
    ASSERT_GE(view->ColumnOf(CParloViewPoint::kRaw), 0);
    ASSERT_GE(view->ColumnOf(CParloViewPoint::kValue), 0);
    EXPECT_EQ(Text(0, CParloViewPoint::kRaw), "100");
    EXPECT_EQ(Text(0, CParloViewPoint::kValue), "100");
    // Received, unchanged: black on the grid's light yellow.
    EXPECT_EQ(CellAt(0).back, CParloViewPoint::kBackground);
    EXPECT_EQ(CellAt(0).fore, QColor(Qt::black));

    // A change: white on black, repainted once for all the updates of the
    // interval.
    const long repainted = view->RepaintedRows();
    Track({{Key(3, PT_AI, 2), Signed(6)}});
    Track({{Key(3, PT_AI, 2), Signed(7)}});
    EXPECT_TRUE(view->RepaintPending());
    ASSERT_TRUE(PumpUntil([&] { return !view->RepaintPending(); }));
    EXPECT_EQ(view->RepaintedRows(), repainted + 1);
    EXPECT_EQ(Text(1, CParloViewPoint::kRaw), "7");
    EXPECT_EQ(CellAt(1).back, QColor(Qt::black));
    EXPECT_EQ(CellAt(1).fore, QColor(Qt::white));

    // Another RTU's change touches nothing on screen.
    Track({{Key(7, PT_AI, 1), Signed(2)}});
    EXPECT_FALSE(view->RepaintPending());

    // The mark ages; a run start makes every point "not received" (grey).
    std::thread([&] { Doc().AgePointChanges(false, PointRecord::kAged, 60000); }).join();
    // Exactly two more than the starting count: one for the change to point 2 and one for its
    // ageing. RTU 7's update in between must have added nothing.
    ASSERT_TRUE(PumpUntil([&] { return view->RepaintedRows() == repainted + 2; }));
    EXPECT_EQ(CellAt(1).back, CParloViewPoint::kBackground);
    EXPECT_EQ(CellAt(1).fore, QColor(Qt::black));
    std::thread([&] { Doc().AgePointChanges(true, PointRecord::kNotReceived); }).join();
    ASSERT_TRUE(PumpUntil([&] { return CellAt(0).fore == CParloViewPoint::kNotReceivedText; }));

    // The second tab shows its RTU's points.
    view->SetActiveTab(1);
    EXPECT_EQ(view->Rows(), (std::vector<PointKey>{Key(7, PT_AI, 1)}));
    // The value 2 arrived while the other tab was active, so an update that caused no repaint must
    // still be there when its tab is shown.
    EXPECT_EQ(Text(0, CParloViewPoint::kRaw), "2");
}

// A run's first messages: a burst of new points goes in as rows after the
// first ones, taken in a few at a time rather than once per message, the
// grid keeping its selection; a column grows where the new rows on screen are
// wider than the first ones, so no value is cut.
TEST_F(PointViewTest, ABurstOfNewPointsGoesInAmongTheRowsAndWidensWhatItMust) {
    Doc().AddRtu(3, "North");
    Track({{Key(3, PT_AI, 1000), Signed(1)}});
    ASSERT_EQ(view->Rows().size(), 1u);
    view->SelectRow(0);
    const int raw = view->ColumnOf(CParloViewPoint::kRaw);
    ASSERT_GE(raw, 0);
    const int width = view->Table()->columnWidth(raw);
    // The spies are attached after the first row is in, so they count only what the burst causes.
    QSignalSpy inserted(view->Table()->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(view->Table()->model(), &QAbstractItemModel::modelReset);

    // 50 frames of 100 points give numbers 1001 to 6000; with point 1000 already there, the view
    // must end with 5001 rows.
    constexpr int kFrames = 50, kPerFrame = 100;
    std::thread line([&] {
        for (int f = 0; f < kFrames; ++f) {
            std::vector<std::pair<PointKey, CQorTypeData>> points;
            for (int i = 0; i < kPerFrame; ++i)
                points.push_back({Key(3, PT_AI, 1001 + f * kPerFrame + i), Signed(-32000)});  // wider than "1"
            Doc().TrackPointValues(Frame(points));
        }
    });
    // The GUI thread is blocked here and handles no events, so the hints of all 50 frames are
    // waiting by the time PumpUntil starts.
    line.join();
    ASSERT_TRUE(PumpUntil([&] { return view->Rows().size() == 1u + kFrames * kPerFrame && !view->RepaintPending(); }));
    // Row i must hold point 1000 + i, so row 5000 is point 6000. This catches gaps and duplicates
    // as well as wrong order.
    for (size_t i = 0; i < view->Rows().size(); ++i)
        ASSERT_EQ(view->Rows()[i], Key(3, PT_AI, 1000 + static_cast<LONG>(i)));
    // A model reset would make Qt drop the selection, so the rows have to arrive as insertions.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_GE(inserted.count(), 1);
    EXPECT_LE(inserted.count(), 10) << "the messages' hints are taken in together";
    EXPECT_EQ(view->SelectedRow(), 0);
    EXPECT_GE(view->Table()->columnWidth(raw), view->Table()->fontMetrics().horizontalAdvance(QStringLiteral("-32000")))
        << "the wider values on screen widen their column";
    EXPECT_GT(view->Table()->columnWidth(raw), width);
    EXPECT_EQ(Text(5000, CParloViewPoint::kRaw), "-32000");
    view->grab().save(QString(KX_BUILD_DIR) + "/point-values-burst.png");

    // Points of lower numbers go in before the others, in the points' order,
    // and the chosen row keeps its point.
    ASSERT_TRUE(PumpUntil([&] { return !view->RepaintPending(); }));  // a burst's interval has passed
    // One point belongs before all 5001 rows and one after them, giving 5003. The insertion at the
    // front moves the selected point 1000 from row 0 to row 1.
    Track({{Key(3, PT_AI, 5), Signed(2)}, {Key(3, PT_AI, 7000), Signed(3)}});
    ASSERT_TRUE(PumpUntil([&] { return view->Rows().size() == 5003u && !view->RepaintPending(); }));
    EXPECT_EQ(view->Rows().front(), Key(3, PT_AI, 5));
    EXPECT_EQ(view->Rows()[1], Key(3, PT_AI, 1000));
    EXPECT_EQ(view->Rows().back(), Key(3, PT_AI, 7000));
    EXPECT_EQ(view->SelectedRow(), 1);
    EXPECT_EQ(Text(0, CParloViewPoint::kRaw), "2");
}

// Printing hands over the active tab's grid, every row of it with its
// column headers, to the printer.
TEST_F(PointViewTest, PrintsTheActiveTabsGrid) {
    Doc().AddRtu(3, "North");
    Track({{Key(3, PT_AI, 1), Signed(100)}, {Key(3, PT_AI, 2), Signed(5)}, {Key(7, PT_AI, 1), Signed(1)}});
    ASSERT_TRUE(PumpUntil([&] { return view->RtuTabs().size() == 2; }));
    const QString html = view->PrintHtml();
    EXPECT_TRUE(html.contains("<h3>North</h3>")) << html.toStdString();
    EXPECT_TRUE(html.contains("<th>" + view->ColumnHeader(view->ColumnOf(CParloViewPoint::kValue)) + "</th>"));
    // Two of the three tracked points belong to RTU 3, so with the header there are three table
    // rows.
    EXPECT_EQ(html.count("<tr>"), 3) << "the header and both points of RTU 3";
    EXPECT_TRUE(html.contains("<td>100</td>"));
    EXPECT_FALSE(html.contains("<td>1</td>")) << "another RTU's point";

    // The process id in the name keeps test processes running at the same time from writing to the
    // same file.
    const std::filesystem::path pdf =
        std::filesystem::temp_directory_path() / ("kx_points_" + std::to_string(::getpid()) + ".pdf");
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    ASSERT_TRUE(view->Print(printer));
    EXPECT_GT(std::filesystem::file_size(pdf), 500u);
    std::filesystem::remove(pdf);
}

TEST_F(PointViewTest, TheFilterHidesPointKindsButNeverTheOthers) {
    // One point of each kind the filter knows, plus type 9, which none of its bits covers and
    // which must therefore stay visible in every case.
    Track({{Key(1, PT_DI, 1), CQorTypeData(1, 1, TD_BITS)},
           {Key(1, PT_AI, 1), Signed(1)},
           {Key(1, PT_PI, 1), Signed(1)},
           {Key(1, 9, 1), Signed(1)}});
    ASSERT_TRUE(PumpUntil([&] { return view->Rows().size() == 4; }));
    const struct {
        int filter;
        std::vector<LONG> types;
    } cases[] = {{7, {PT_DI, PT_AI, PT_PI, 9}}, {6, {PT_DI, PT_PI, 9}}, {1, {PT_AI, 9}}, {0, {9}}};
    // PointDialogExec() gives access to a handler shared beyond this test, so it is put back at
    // the end. The loop uses EXPECT rather than ASSERT, so a mismatch does not return before that
    // happens.
    const auto saved = PointDialogExec();
    for (const auto& c : cases) {
        // The Options sheet's answer goes to the settings and every view.
        PointDialogExec() = [&](QDialog& d) {
            // The cast is unchecked and relies on OnOptions opening no dialog other than the
            // options sheet.
            auto& sheet = static_cast<CKTPointOptionsSheet&>(d);
            // Checkbox i takes bit i of the filter: for 6, box 0 is cleared and boxes 1 and 2 are
            // set.
            for (int i = 0; i < 3; ++i) sheet.FilterPage()->m_kind[i]->setChecked((c.filter >> i) & 1);
            sheet.accept();
            return sheet.result();
        };
        view->OnOptions();
        EXPECT_EQ(Doc().GetSettings().GetOrDefault<int>(CString(keys::pt_filter), 7), c.filter);
        std::vector<LONG> types;
        for (const PointKey& k : view->Rows()) types.push_back(k.part[PointKey::PointType]);
        EXPECT_EQ(types, c.types) << "filter " << c.filter;
    }
    PointDialogExec() = saved;
}

TEST_F(PointViewTest, EditsReachThePointListFile) {
    Doc().AddRtu(4, "East");
    // The first point as Add Points makes them: group code and number 0.
    PointKey first;
    first.Init(0, 4, 0, 0, PT_AI, 1);
    PointRecord record;
    ASSERT_TRUE(Doc().AddPoint(first, record));
    // AddPoint is called on the document directly, so the test sends the change hint itself to
    // make the view pick up the new row.
    doc.UpdateAllViews(nullptr, HINT_POINTS_CHANGED);
    ASSERT_EQ(view->Rows().size(), 1u);
    EXPECT_TRUE(view->CanAddPoints());

    // Add Points: three analogs after the first.
    view->askNewPoints = [](NewPointsRequest& r) {
        r.pointType = PT_AI;
        r.firstPoint = 2;
        r.count = 3;
        return true;
    };
    view->OnAddPoints();
    ASSERT_TRUE(PumpUntil([&] { return view->Rows().size() == 4; }));
    EXPECT_EQ(FileRows(dbFile, "East").size(), 4u);

    // Modify: the dialog's answer is saved; Cancel saves nothing.
    view->SelectRow(1);
    EXPECT_TRUE(view->CanModify());
    view->editPoint = [](const PointKey&, PointRecord& r) {
        r.pointName = "Flow";
        r.units = "l/s";
        r.limitLo = 1;
        r.limitHi = 9;
        return true;
    };
    view->OnModify();
    EXPECT_EQ(FileRows(dbFile, "East"), (std::vector<std::string>{"", "Flow", "", ""}));
    EXPECT_EQ(Text(1, CParloViewPoint::kName), "Flow");
    EXPECT_EQ(Text(1, CParloViewPoint::kLimits), "(1, 9)");
    EXPECT_EQ(Text(0, CParloViewPoint::kLimits), "");
    // The callback changes the record before it returns false, so this also checks that edits made
    // before a cancel are dropped.
    view->editPoint = [](const PointKey&, PointRecord& r) {
        r.pointName = "Lost";
        return false;
    };
    view->OnModify();
    EXPECT_EQ(FileRows(dbFile, "East")[1], "Flow");

    // Delete the selected point, then all of the RTU's.
    view->SelectRow(0);
    view->OnDelete();
    ASSERT_TRUE(PumpUntil([&] { return view->Rows().size() == 3; }));
    // The unnamed first point is gone, so "Flow" moves up from second place to first.
    EXPECT_EQ(FileRows(dbFile, "East"), (std::vector<std::string>{"Flow", "", ""}));
    EXPECT_TRUE(view->CanSaveAll());
    view->OnDeleteAll();
    QApplication::processEvents();
    EXPECT_TRUE(FileRows(dbFile, "East").empty());
    // Calling front() on an empty list is no problem here, since gtest evaluates the streamed
    // message only when the expectation fails.
    EXPECT_TRUE(prompts.empty()) << prompts.front();
}

TEST_F(PointViewTest, PointsOfAnUnnamedRtuCannotBeModifiedOrAdded) {
    Track({{Key(9, PT_AI, 1), Signed(1)}});
    ASSERT_TRUE(PumpUntil([&] { return view->Rows().size() == 1; }));
    view->SelectRow(0);
    EXPECT_FALSE(view->CanAddPoints());
    EXPECT_FALSE(view->CanModify());
    EXPECT_TRUE(view->CanDelete());
    bool asked = false;
    view->editPoint = [&](const PointKey&, PointRecord&) { return asked = true; };
    // Calls the command directly although CanModify is false: the handler itself must refuse
    // before it asks for an edit.
    view->OnModify();
    EXPECT_FALSE(asked);
}

// A real session: the master reads the opendnp3 outstation (link address
// 1234, master 7), and the view shows the outstation's points under a tab
// of its address, each with the value the outstation holds.
TEST_F(PointViewTest, ShowsTheOutstationsPointsFromARealSession) {
#ifndef KX_DNP3_PEER
    // GTEST_SKIP returns from the test, so nothing below runs without the peer program.
    GTEST_SKIP() << "the opendnp3 peer was not built (configure with -DKX_PEERS_DIR=$(scripts/peers.sh))";
#endif
    const int port = kxtest::FreePort();
    kxtest::Outstation outstation({"--outstation", "tcp", std::to_string(port), "local=1234", "remote=7", "binaries=12",
                                   "analogs=12"});
    // The outstation must report ready before the master is started, or the connection could be
    // tried too early.
    ASSERT_TRUE(outstation.WaitFor("ready"));
    ASSERT_TRUE(Doc().SelectProtocolById(protocol_id::kDnp3Lan));
    Doc().GetSettings().SetString(CString(keys::host_name), "127.0.0.1");
    Doc().GetProtocolOptions().SetInt(CString(keys::connection_port), port);
    // The vector is read, changed in its first two entries and written back, which keeps its other
    // entries. The two values mirror the outstation's local=1234 and remote=7.
    LongVector defaults = Doc().GetSettings().GetLongVector(keys::spcl_def);
    ASSERT_GE(defaults.size(), 2u);
    defaults[0] = 1234;
    defaults[1] = 7;
    Doc().GetSettings().SetLongVector(keys::spcl_def, defaults);
    Doc().ConfigureProtocol();
    CKTExchange* read = nullptr;
    for (CKTExchange* e : Doc().GetExchanges())
        if (e->GetName() == "Read Class 0") read = e;
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(Doc().StartSendOnce(read, FALSE));
    // Twenty rows are the 12 analogs plus the 8 binaries that come with flags (0-3 and 8-11). The
    // packed ones may add more, hence "at least".
    const bool shown = PumpUntil([&] { return view->Rows().size() >= 20; }, 10000);
    // The session is stopped before the result is asserted, so a timeout does not leave it
    // running.
    Doc().OnStop();
    ASSERT_TRUE(shown) << view->Rows().size() << " rows";
    EXPECT_EQ(view->RtuTabs(), (std::vector<LONG>{1234}));
    EXPECT_EQ(view->TabText(0).toStdString(), ToQString(Doc().GetRtuCaption(PointKey::Rtu)).toStdString() + " 1234");
    // Analog i holds i * 10 - 1000, binary i is on for every third.
    std::map<std::pair<LONG, LONG>, std::string> raw;
    const std::vector<PointKey> rows = view->Rows();
    for (size_t r = 0; r < rows.size(); ++r)
        raw[{rows[r].part[PointKey::PointType], rows[r].part[PointKey::PointNumber]}] =
            Text(static_cast<int>(r), CParloViewPoint::kRaw);
    auto valueOf = [&](LONG type, LONG index) {
        const std::string text = raw[std::make_pair(type, index)];
        // A missing point reads as -99999, which no point here holds. Without this it would
        // convert to 0 and pass for a binary that is off.
        return text.empty() ? -99999.0 : std::strtod(text.c_str(), nullptr);
    };
    for (LONG i = 0; i < 12; ++i) {
        // For example, analog 3 must read 3 * 10 - 1000 = -970, and the twelve values run from
        // -1000 to -890.
        EXPECT_EQ(valueOf(PT_AI, i), i * 10.0 - 1000) << "analog " << i;
        // The binaries with flags, one row each (4-7 come packed).
        if (i < 4 || i >= 8) {
            EXPECT_EQ(valueOf(1, i), i % 3 == 0 ? 1.0 : 0.0) << "binary " << i;
        }
    }
}

}  // namespace
