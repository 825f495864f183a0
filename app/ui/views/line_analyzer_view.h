// CParloViewLineAnalyzer: the line analyzer's sampled levels, data and
// carrier of channels A and B, as four step traces over time. The view starts
// and stops line analysis, sets its duration, moves the time origin to a
// clicked sample and prints the graph.
#pragma once

#include <array>
#include <vector>

#include <QPointF>

#include "app/ui/frame/doc_templates.h"
#include "engine/analyzer/line_trace.h"

class QAction;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

// The value of a graph point that holds no data.
inline constexpr double kNoGraphData = -99999.0;

// The graph points of one series drawn as steps over pointsPerTrace points
// (2n - 1 for the longest series' n): the first sample as it is, then for
// each later sample its time at the previous level and at its own; the rest
// of the points hold no data in X and Y.
std::vector<QPointF> StepGraphPoints(const std::vector<LineTracePoint>& samples, size_t pointsPerTrace);
// The number of graph points each trace gets: 2n - 1, 0 without samples.
size_t GraphPointsPerTrace(const std::array<std::vector<LineTracePoint>, LineTrace::kSeriesCount>& series);

// The line analyzer's options: the analysis time in ms, 0 to 6553.
class CKTLineAnalyzerDialog {
public:
    static constexpr DWORD kMaxDuration = 6553;
    // The new duration, or nothing on Cancel.
    static bool Edit(QWidget* parent, DWORD& durationMs);
};

class CParloViewLineAnalyzer : public CParloViewBase {
public:
    static constexpr DWORD kDefaultAnalysisMs = 2000;
    static const char* const kTraceCaptions[LineTrace::kSeriesCount];

    CParloViewLineAnalyzer(IUiDocument& doc, QWidget* parent);
    ~CParloViewLineAnalyzer() override;

    void OnInitialUpdate() override;
    void OnUpdate(IDocObserver* sender, int hint, const HintPayload& payload) override;

    // The view's commands.
    bool CanMonitor() const;
    bool CanStop() const;
    void OnMonitor();
    void OnStop();
    void OnOptions();
    void OnPrint();
    void UpdateCommands();

    DWORD AnalysisTime() const { return m_analysisMs; }
    void SetAnalysisTime(DWORD ms) { m_analysisMs = ms; }

    // The document's trace read again and drawn.
    void LoadTraces();
    // A click on graph point p of trace s: that sample's time becomes 0.
    void OnPointClicked(int trace, int point);
    // The graph points of each trace as drawn (the no-data ones included),
    // and the samples they come from.
    const std::array<std::vector<QPointF>, LineTrace::kSeriesCount>& GraphPoints() const { return m_graph; }
    const std::array<std::vector<LineTracePoint>, LineTrace::kSeriesCount>& Samples() const { return m_samples; }
    QChart* Chart() const { return m_chart; }
    QLineSeries* Series(int n) const { return m_series[static_cast<size_t>(n)]; }

protected:
    // Leaving the view (another window of the workbook comes forward) ends
    // the analysis it started.
    void hideEvent(QHideEvent* event) override;

private:
    void DrawTraces();
    void OnSeriesClicked(int trace, const QPointF& at);
    bool AnalysisRuns() const;

    DWORD m_analysisMs = kDefaultAnalysisMs;
    QChart* m_chart;
    QChartView* m_chartView;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    std::array<QLineSeries*, LineTrace::kSeriesCount> m_series{};
    std::array<std::vector<LineTracePoint>, LineTrace::kSeriesCount> m_samples;
    std::array<std::vector<QPointF>, LineTrace::kSeriesCount> m_graph;
    QAction* m_monitor;
    QAction* m_stop;
};
