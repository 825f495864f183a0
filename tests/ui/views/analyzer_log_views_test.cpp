#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <QAbstractAxis>
#include <QApplication>
#include <QChart>
#include <QLineSeries>
#include <QScrollBar>
#include <QTemporaryDir>

#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/qt_text.h"
#include "app/ui/views/line_analyzer_view.h"
#include "app/ui/views/log_file_view.h"
#include "core/keys.h"
#include "core/message.h"
#include "support/adapter_fixtures.h"
#include "ui/real_document_fixture.h"

namespace {

using kxtest::PumpUntil;

using Points = std::vector<LineTracePoint>;
LineTracePoint P(LONG level, float ms) { return {level, ms}; }
// A sample at a time in the analyzer's units, tenths of a ms.
LineTracePoint Tenths(LONG level, int tenths) { return {level, static_cast<float>(tenths) / 10.0f}; }

using DocViewTest = kxtest::RealDocumentTest;

// ---- graph points ---------------------------------------------------------------------------

TEST(StepGraphPoints, EachLevelHoldsUntilTheNextSampleAndShortSeriesEndWithoutData) {
    const QPointF none(kNoGraphData, kNoGraphData);
    const struct {
        const char* name;
        Points samples;
        size_t perTrace;
        std::vector<QPointF> expected;
    } cases[] = {
        {"steps", {P(1, -10), P(0, 5), P(1, 6.5f)}, 5, {{-10, 1}, {5, 1}, {5, 0}, {6.5, 0}, {6.5, 1}}},
        {"shorter than the longest", {P(0, 2)}, 5, {{2, 0}, none, none, none, none}},
        {"empty", {}, 3, {none, none, none}},
        {"one sample, one point", {P(1, 0)}, 1, {{0, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(StepGraphPoints(c.samples, c.perTrace), c.expected) << c.name;

    std::array<Points, LineTrace::kSeriesCount> series;
    EXPECT_EQ(GraphPointsPerTrace(series), 0u);
    series[2] = {P(0, 0), P(1, 1), P(0, 2)};
    series[0] = {P(0, 0)};
    EXPECT_EQ(GraphPointsPerTrace(series), 5u);
}

// ---- line analyzer view ---------------------------------------------------------------------

TEST_F(DocViewTest, AClickedSampleBecomesTheOriginOfEveryTrace) {
    LineTrace& trace = Doc().GetLineTrace();
    trace.AddPoint(0, 1, -10.0f);
    trace.AddPoint(0, 0, 5.0f);
    trace.AddPoint(0, 1, 6.0f);
    trace.AddPoint(3, 1, -10.0f);
    trace.AddPoint(3, 0, 51.0f);
    CParloViewLineAnalyzer view(doc, nullptr);
    view.OnInitialUpdate();
    ASSERT_EQ(view.GraphPoints()[0].size(), 5u);
    EXPECT_EQ(view.GraphPoints()[3][3], QPointF(kNoGraphData, kNoGraphData));
    EXPECT_EQ(view.Series(3)->count(), 3);  // no-data points are not drawn

    // Graph point 3 of trace 0 is the rise at 6 ms (sample 2).
    view.OnPointClicked(0, 3);
    EXPECT_EQ(view.Samples()[0], (Points{P(1, -16), P(0, -1), P(1, 0)}));
    EXPECT_EQ(view.Samples()[3], (Points{P(1, -16), P(0, 45)}));
    EXPECT_EQ(view.GraphPoints()[3][1], QPointF(45, 1));
    // The origin clicked again, and clicks beside the data, change nothing.
    for (auto click : {std::pair{0, 4}, std::pair{0, 9}, std::pair{5, 0}, std::pair{1, 0}}) {
        const auto before = view.Samples();
        view.OnPointClicked(click.first, click.second);
        EXPECT_EQ(view.Samples(), before) << click.first << "," << click.second;
    }
    // The document's trace keeps its times.
    EXPECT_EQ(trace.GetSeries(0).front(), P(1, -10));
}

// Line A of the emulated adapter low for ten sample periods from 10.01 ms
// and again at 40 ms, line B's carrier dropping at 15 ms; a 20 ms analysis
// of both channels ends after the second low sample.
TEST_F(DocViewTest, AnalysisOfTheEmulatedAdapterShowsTheScriptedLines) {
    kxtest::ListedAdapter adapter(kxtest::AdapterOfKind(AdapterKind::Usb));
    Doc().SetPortA(adapter.nameA);
    Doc().SetPortB(adapter.nameB);
    CParloViewLineAnalyzer view(doc, nullptr);
    view.OnInitialUpdate();
    view.SetAnalysisTime(20);
    EXPECT_TRUE(view.CanMonitor());
    EXPECT_FALSE(view.CanStop());

    view.OnMonitor();
    ASSERT_TRUE(prompts.empty()) << prompts.front();
    EXPECT_FALSE(view.CanMonitor());
    EXPECT_TRUE(view.CanStop());
    adapter.Run("format * 19200 8N1\nat 100.1\nbits A 0000000000\nat 150\ncarrier B off\nat 400\nbits A 0\nwait 100");
    // Each analyzer posts its end; the view stops the analysis at the first.
    ASSERT_TRUE(PumpUntil([&] { return !view.CanStop() && view.Samples()[3].size() >= 2; }));
    ASSERT_TRUE(PumpUntil([&] { return view.Samples()[0].size() >= 7; }));

    const Points& data = view.Samples()[0];
    EXPECT_EQ(Points(data.begin(), data.begin() + 7), (Points{Tenths(1, -100), Tenths(0, 5), Tenths(1, 0), Tenths(0, 1),
                                                              Tenths(1, 6), Tenths(0, 300), Tenths(1, 301)}));
    EXPECT_EQ(Points(view.Samples()[3].begin(), view.Samples()[3].begin() + 2),
              (Points{Tenths(1, -100), Tenths(0, 51)}));
    EXPECT_EQ(view.Samples()[1].front(), Tenths(1, -100));
    // Drawn as steps: the level holds until the next sample's time.
    const auto& graph = view.GraphPoints()[0];
    EXPECT_EQ(std::vector<QPointF>(graph.begin(), graph.begin() + 5),
              (std::vector<QPointF>{{-10, 1}, {0.5, 1}, {0.5, 0}, {0, 0}, {0, 1}}));
    EXPECT_EQ(view.Series(0)->at(2), QPointF(0.5, 0 + 4.5));  // trace 0 on the top band
    EXPECT_EQ(view.Chart()->axes(Qt::Horizontal).front()->titleText(), "Time (msecs)");
    EXPECT_FALSE(adapter.unit->IsPortOpen(CQorEmulatedAdapter::kPortA));
    EXPECT_TRUE(view.CanMonitor());
}

TEST_F(DocViewTest, AnalysisIsRefusedWhileALineRunsAndStoppedWhenTheViewGoes) {
    kxtest::ListedAdapter adapter(kxtest::AdapterOfKind(AdapterKind::Usb));
    Doc().SetPortA(adapter.nameA);
    Doc().SetPortB("");
    ASSERT_TRUE(Doc().OnMonitor()) << (prompts.empty() ? "" : prompts.front());
    {
        CParloViewLineAnalyzer view(doc, nullptr);
        view.OnInitialUpdate();
        EXPECT_TRUE(Doc().IsRunning());  // opening the view leaves the run alone
        EXPECT_FALSE(view.CanMonitor());
        view.OnMonitor();
        EXPECT_TRUE(Doc().IsRunning());
        EXPECT_EQ(Doc().GetLineAnalyzer(0), nullptr);
        view.OnStop();
        EXPECT_FALSE(Doc().IsRunning());
        // Another window coming forward ends the analysis.
        view.show();
        view.OnMonitor();
        EXPECT_NE(Doc().GetLineAnalyzer(0), nullptr);
        view.hide();
        EXPECT_EQ(Doc().GetLineAnalyzer(0), nullptr);
        view.OnMonitor();
        EXPECT_NE(Doc().GetLineAnalyzer(0), nullptr);
    }
    EXPECT_EQ(Doc().GetLineAnalyzer(0), nullptr);
    EXPECT_FALSE(adapter.unit->IsPortOpen(CQorEmulatedAdapter::kPortA));
}

// ---- event log view -------------------------------------------------------------------------

class LogViewTest : public DocViewTest {
protected:
    void SetUp() override {
        DocViewTest::SetUp();
        logPath = folder.filePath("EventLog.evl");
        Doc().GetSettings().SetString(CString(keys::event_logfile), FromQString(logPath));
        Doc().ReadEventSettings();
    }
    void Write(int from, int count) {
        CKTMessage message;
        for (int i = from; i < from + count; ++i) Doc().WriteEventLog(message, CString("event " + std::to_string(i)));
    }
    static int LineCount(const CParloViewLogFile& view) { return view.Editor()->document()->blockCount(); }

    QTemporaryDir folder;
    QString logPath;
};

TEST_F(LogViewTest, AMissingLogLeavesTheViewEmptyWithoutAMessage) {
    CParloViewLogFile view(doc, nullptr);
    view.OnInitialUpdate();
    EXPECT_EQ(view.LogPath(), FromQString(logPath));
    EXPECT_TRUE(view.Editor()->toPlainText().isEmpty());
    EXPECT_TRUE(view.Editor()->isReadOnly());
    EXPECT_TRUE(prompts.empty());
}

TEST_F(LogViewTest, FollowsTheLogWrittenWhileItIsOpenAndKeepsAReadersPlace) {
    CParloViewLogFile view(doc, nullptr);
    view.resize(400, 200);
    view.show();
    view.OnInitialUpdate();
    ASSERT_TRUE(Doc().OpenEventLog());
    Write(0, 100);
    ASSERT_TRUE(PumpUntil([&] { return view.Editor()->toPlainText().contains("event 99"); }));
    QScrollBar* bar = view.Editor()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());  // a reader at the end follows the new lines

    Write(100, 20);
    ASSERT_TRUE(PumpUntil([&] { return view.Editor()->toPlainText().contains("event 119"); }));
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(10);  // scrolled back: the place is kept
    Write(120, 20);
    ASSERT_TRUE(PumpUntil([&] { return view.Editor()->toPlainText().contains("event 139"); }));
    EXPECT_EQ(bar->value(), 10);

    // Clear Log File empties the file, and the view with it.
    view.OnClearLogFile();
    ASSERT_TRUE(PumpUntil([&] { return !view.Editor()->toPlainText().contains("event"); }));
    EXPECT_LE(LineCount(view), 1);
    Doc().CloseEventLog();
}

}  // namespace
