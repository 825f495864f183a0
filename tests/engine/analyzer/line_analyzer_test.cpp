// The line analyzer: the record parser's points, the shared time base of the
// two channels, the end of an analysis, the trace's 2000-point cap, and a run
// on the emulated adapter's raw sampling.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/analyzer/line_analyzer.h"
#include "engine/analyzer/line_trace.h"
#include "tests/support/adapter_fixtures.h"

namespace {

using kxtest::AdapterOfKind;
using kxtest::ListedAdapter;
using Points = std::vector<LineTracePoint>;
using Records = std::vector<AdapterEventRecord>;

constexpr BYTE kByte = kAdapterOwnByte;
constexpr BYTE kModem = kAdapterModemStatus;

// Points in whole tenths of a ms, as the analyzer plots them.
LineTracePoint P(LONG level, int tenths) { return {level, static_cast<float>(tenths) / 10.0f}; }

// One analyzer driven without a port: a run begun, records parsed.
struct ParserRun {
    ParserRun(DWORD portA = 1, DWORD duration = 2000) : analyzer(&trace, portA, duration) { analyzer.BeginRun(); }
    ~ParserRun() { analyzer.EndRun(); }
    LineTrace trace;
    CKTLineAnalyzer analyzer;
};

// The vectors of the record parser. The first byte record sets the time base
// nine sample periods (4.6875 units) before it and plots level 0 there; every
// change inside a byte is plotted (8 - k) sample periods before the stamp for
// sample k. The sample order is the adapter's: the most significant bit is the
// earliest sample, so the byte that shows a rise in the middle is 0x0F (0xF0
// with the least significant bit first).
TEST(LineAnalyzerParser, PlotsTheChangesOfTheRecords) {
    struct Case {
        const char* name;
        DWORD portA;
        Records records;
        int series;
        Points expected;
    } cases[] = {
        {"first byte at t >= 5: level 0 at 0.5 ms", 1, {{kByte, 0x00, 100}}, 0, {P(0, 5)}},
        {"first byte at t = 5", 1, {{kByte, 0x00, 5}}, 0, {P(0, 5)}},
        {"first byte at t = 4: truncation toward zero gives 0.4 ms", 1, {{kByte, 0x00, 4}}, 0, {P(0, 4)}},
        {"first byte at t = 0", 1, {{kByte, 0x00, 0}}, 0, {P(0, 4)}},
        {"0x0F: a rise at sample 4, 2.92 units truncated to 0.2 ms", 1, {{kByte, 0x0F, 100}}, 0, {P(0, 5), P(1, 2)}},
        {"0xF0: high for the first four samples, then low", 1, {{kByte, 0xF0, 100}}, 0, {P(0, 5), P(1, 0), P(0, 2)}},
        {"0x00 at level 0 and 0xFF at level 1 add nothing",
         1,
         {{kByte, 0x00, 100}, {kByte, 0xFF, 104}, {kByte, 0xFF, 108}, {kByte, 0x00, 112}, {kByte, 0x00, 116}},
         0,
         {P(0, 5), P(1, 4), P(0, 12)}},
        {"the timer wraps between two records", 1, {{kByte, 0x00, 65530}, {kByte, 0x7F, 20}}, 0, {P(0, 5), P(1, 27)}},
        {"channel B plots into series 2", 0, {{kByte, 0x0F, 100}}, 2, {P(0, 5), P(1, 2)}},
        {"a modem status first sets the base at its own time",
         1,
         {{kModem, kAdapterModemCarrier, 300}, {kModem, kAdapterModemCarrier, 320}, {kModem, 0x00, 350}},
         1,
         {P(1, 0), P(0, 50)}},
        {"a byte after a modem status counts from that base",
         1,
         {{kModem, kAdapterModemCarrier, 300}, {kByte, 0x00, 400}},
         0,
         {P(0, 100)}},
        {"records of the other direction and events plot nothing",
         1,
         {{kAdapterOtherByte, 0x00, 100}, {kAdapterOtherEnd, 0x0F, 110}, {kAdapterLineEvent, 0, 120}},
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserRun run(c.portA);
        run.analyzer.ParseRecords(c.records);
        EXPECT_EQ(run.trace.GetSeries(c.series), c.expected);
    }
}

TEST(LineAnalyzerParser, AnAnalysisOfTwoSecondsEndsWithARecord20000UnitsAfterTheBase) {
    struct Case {
        WORD after;  // units after the base of the last record
        bool over;
    } cases[] = {{19999, false}, {20000, true}, {40000, true}};
    for (const Case& c : cases) {
        ParserRun run(1, 2000);
        EXPECT_FALSE(run.analyzer.IsOver());               // no base yet
        run.analyzer.ParseRecords({{kByte, 0x00, 1000}});  // base 995
        EXPECT_FALSE(run.analyzer.IsOver());
        run.analyzer.ParseRecords({{kByte, 0x00, static_cast<WORD>(995 + c.after)}});
        EXPECT_EQ(run.analyzer.IsOver(), c.over) << c.after;
    }
}

TEST(LineAnalyzerParser, TheSecondChannelKeepsTheBaseTheFirstOneTook) {
    LineTrace trace;
    CKTLineAnalyzer a(&trace, 1, 2000), b(&trace, 0, 2000);
    a.BeginRun();
    a.ParseRecords({{kByte, 0x00, 1000}});  // base 995
    b.BeginRun();                           // channel B's thread starts later
    b.ParseRecords({{kByte, 0x00, 1100}});
    EXPECT_EQ(trace.GetSeries(0), (Points{P(0, 5)}));
    EXPECT_EQ(trace.GetSeries(2), (Points{P(0, 105)}));
    a.EndRun();
    b.EndRun();

    // The next analysis takes a base of its own.
    trace.ClearAll();
    a.BeginRun();
    a.ParseRecords({{kByte, 0x00, 30000}});
    EXPECT_EQ(trace.GetSeries(0), (Points{P(0, 5)}));
    a.EndRun();
}

TEST(LineAnalyzerParser, ARecordOfTheOtherChannelParsedLateMovesTheBaseBack) {
    LineTrace trace;
    CKTLineAnalyzer a(&trace, 1, 2000), b(&trace, 0, 2000);
    a.BeginRun();
    b.BeginRun();
    a.ParseRecords({{kByte, 0x0F, 1000}});  // base 995: points at 0.5 and 0.2 ms
    // Channel B's first byte came 10 ms earlier but is parsed now: the base
    // moves to 895, and channel A's points move 10 ms later.
    b.ParseRecords({{kByte, 0x00, 900}});
    EXPECT_EQ(trace.GetSeries(0), (Points{P(0, 105), P(1, 102)}));
    EXPECT_EQ(trace.GetSeries(2), (Points{P(0, 5)}));
    // Not read as a record 6.5 s later: the analysis is not over.
    EXPECT_FALSE(a.IsOver());
    a.EndRun();
    b.EndRun();
}

TEST(LineAnalyzerParser, ANewRunForgetsThePointsTimeOfTheLastOne) {
    LineTrace trace;
    CKTLineAnalyzer a(&trace, 1, 100);
    a.BeginRun();
    a.ParseRecords({{kByte, 0x00, 1000}, {kByte, 0xFF, 3000}});  // a change plotted near 200 ms
    EXPECT_TRUE(a.IsOver());
    a.EndRun();
    a.BeginRun();
    a.ParseRecords({{kModem, 0x00, 500}});  // a base, nothing plotted
    EXPECT_FALSE(a.IsOver());
    a.EndRun();
}

TEST(LineTrace, SeriesStopAt2000Points) {
    LineTrace trace;
    for (int i = 0; i < 2100; ++i) trace.AddPoint(1, i & 1, static_cast<float>(i));
    EXPECT_EQ(trace.GetPointCount(1), 2000u);
    EXPECT_EQ(trace.GetSeries(1).back(), (LineTracePoint{1, 1999.0f}));
    // Series outside 0 to 3 take nothing and give nothing.
    trace.AddPoint(4, 1, 0.0f);
    trace.AddPoint(-1, 1, 0.0f);
    EXPECT_TRUE(trace.GetSeries(4).empty());
    EXPECT_TRUE(trace.GetSeries(-1).empty());
    EXPECT_EQ(trace.GetPointCount(0), 0u);

    // The parser's changes stop at the cap, and so do the end levels.
    ParserRun run;
    Records records;
    for (int i = 0; i < 300; ++i) records.push_back({kByte, 0x55, static_cast<WORD>(1000 + 4 * i)});
    run.analyzer.ParseRecords(records);
    const Points full = run.trace.GetSeries(0);
    ASSERT_EQ(full.size(), 2000u);
    run.analyzer.PlotEndLevels();
    EXPECT_EQ(run.trace.GetSeries(0), full);
    EXPECT_EQ(run.trace.GetPointCount(1), 1u);  // the carrier's end level
}

TEST(LineAnalyzer, OpenRefusesWhatCannotBeAnalysed) {
    ListedAdapter adapter(AdapterOfKind(AdapterKind::Usb));
    LineTrace trace;
    struct Case {
        const char* name;
        DWORD duration;
        CString port;
        const char* error;
    } cases[] = {
        {"no port name", 2000, CString(), "no port name"},
        {"a duration of 0 would spin", 0, adapter.nameA, "0 ms"},
        {"an unknown port", 2000, "COM65", "COM65"},
    };
    for (const Case& c : cases) {
        CKTLineAnalyzer analyzer(&trace, 1, c.duration);
        EXPECT_FALSE(analyzer.Open(c.port)) << c.name;
        EXPECT_NE(analyzer.GetErrorText().Find(c.error), -1) << c.name << ": " << analyzer.GetErrorText().c_str();
    }
    EXPECT_FALSE(adapter.unit->IsPortOpen(CQorEmulatedAdapter::kPortA));
}

// Collects the hints the analyzers post.
class HintOwner : public LineTraceOwner {
public:
    void PostUpdateAllViews(int hint, LONG) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (hint == HINT_ANALYZER_STOPPED) ++m_done;
        m_changed.notify_all();
    }
    bool WaitDone(int n, int ms = 5000) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_done >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_done = 0;
};

// Both channels of the emulated USB adapter sampled at 19200 bit/s (a sample
// every 52.08 us, 0.5208 units). Line A is low for ten sample periods from
// 10.01 ms: samples 193 to 202. The sample bytes are 0x80 (samples 192-199)
// stamped 104 and 0x1F (200-207) stamped 108, so the base is 99 and the line
// falls at 0.1 ms and rises at 0.6 ms. Line B's carrier drops at 15 ms, 5.1 ms
// after the base. Whichever channel's records are parsed first, the trace is
// the same.
TEST(LineAnalyzer, BothChannelsOfTheEmulatedAdapterOnOneTimeAxis) {
    ListedAdapter adapter(AdapterOfKind(AdapterKind::Usb));
    HintOwner owner;
    LineTrace trace(&owner);
    CKTLineAnalyzer a(&trace, 1, 20), b(&trace, 0, 20);
    ASSERT_TRUE(a.Open(adapter.nameA)) << a.GetErrorText().c_str();
    ASSERT_TRUE(b.Open(adapter.nameB)) << b.GetErrorText().c_str();
    const EmulatedPortSettings s = adapter.unit->GetPortSettings(CQorEmulatedAdapter::kPortA);
    EXPECT_EQ(s.usbLineMode, static_cast<DWORD>(kUsbModeRawSampling));
    EXPECT_EQ(s.format.baud, 19200u);

    // A second low sample at 40 ms lies more than the 20 ms of the analysis
    // after the base: both analyzers end after it.
    adapter.Run("format * 19200 8N1\nat 100.1\nbits A 0000000000\nat 150\ncarrier B off\nat 400\nbits A 0\nwait 100");
    ASSERT_TRUE(owner.WaitDone(2));

    const Points data = trace.GetSeries(0);
    ASSERT_GE(data.size(), 7u);
    EXPECT_EQ(Points(data.begin(), data.begin() + 7),
              (Points{P(1, -100), P(0, 5), P(1, 0), P(0, 1), P(1, 6), P(0, 300), P(1, 301)}));
    const Points carrierB = trace.GetSeries(3);
    ASSERT_GE(carrierB.size(), 2u);
    EXPECT_EQ(Points(carrierB.begin(), carrierB.begin() + 2), (Points{P(1, -100), P(0, 51)}));
    EXPECT_EQ(trace.GetSeries(1).front(), P(1, -100));  // carrier A present throughout
    a.Close();
    b.Close();
    EXPECT_FALSE(adapter.unit->IsPortOpen(CQorEmulatedAdapter::kPortA));
}

}  // namespace
