/*
 * Copies the document's line trace into the view, turns each series into step points and draws
 * them on one chart, each trace in its own band. Document hints drive the cycle: LoadTraces copies
 * the samples, DrawTraces derives the graph points from them, and the toolbar states are then
 * refreshed. The samples stay the source for both drawing and clicks, so a click shifts the sample
 * times and redraws instead of moving chart points. Starting and stopping go through the document,
 * which owns the run state that the commands test.
 */
#include "app/ui/views/line_analyzer_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QChart>
#include <QChartView>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineSeries>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSpinBox>
#include <QToolBar>
#include <QVBoxLayout>
#include <QValueAxis>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/frame/command_ids.h"

namespace {

// Registers the factory during static initialization, so this view kind can be created without a
// direct call to this class.
const ViewRegistration s_analyzer(ViewKind::LineAnalyzer, [](IUiDocument& doc, QWidget* parent) {
    return new CParloViewLineAnalyzer(doc, parent);
});

// The four traces share one graph, each on a band of its own: level 0 at
// the band's foot, level 1 a little below the next band.
constexpr double kBand = 1.5;
// Trace 0 gets the top band. With four traces the feet lie at 4.5, 3, 1.5 and 0, so level 1 of
// trace 0 is drawn at 5.5.
double BandOf(int trace) { return kBand * (LineTrace::kSeriesCount - 1 - trace); }

}  // namespace

const char* const CParloViewLineAnalyzer::kTraceCaptions[LineTrace::kSeriesCount] = {"A-Rx", "A-CD", "B-Rx", "B-CD"};

// Samples (0, 1), (10, 0), (25, 1) with 5 points give (0, 1), (10, 1), (10, 0), (25, 0), (25, 1).
// Equal lengths for all traces come from the padding at the tail, which is why readers can stop at
// the first no-data point.
std::vector<QPointF> StepGraphPoints(const std::vector<LineTracePoint>& samples, size_t pointsPerTrace) {
    std::vector<QPointF> points;
    points.reserve(pointsPerTrace);
    for (size_t k = 0; k < samples.size() && points.size() < pointsPerTrace; ++k) {
        const double t = samples[k].ms;
        if (k > 0) points.emplace_back(t, static_cast<double>(samples[k - 1].level));
        // The limit is tested again because the line above may have used the last place. With two
        // samples and 2 points, the result ends after the second sample's time at the old level.
        if (points.size() < pointsPerTrace) points.emplace_back(t, static_cast<double>(samples[k].level));
    }
    while (points.size() < pointsPerTrace) points.emplace_back(kNoGraphData, kNoGraphData);
    return points;
}

size_t GraphPointsPerTrace(const std::array<std::vector<LineTracePoint>, LineTrace::kSeriesCount>& series) {
    size_t n = 0;
    for (const auto& s : series) n = std::max(n, s.size());
    // The zero case is split off because 2 * 0 - 1 would wrap to a huge unsigned count.
    return n ? 2 * n - 1 : 0;
}

// Runs modally and writes durationMs on OK; on Cancel the caller's value stays as it was.
bool CKTLineAnalyzerDialog::Edit(QWidget* parent, DWORD& durationMs) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Line Analyzer Options"));
    auto* form = new QFormLayout(&dialog);
    auto* duration = new QSpinBox(&dialog);
    duration->setObjectName(QStringLiteral("duration"));
    duration->setRange(0, static_cast<int>(kMaxDuration));
    // Clamped while still unsigned, so a large DWORD cannot turn negative in the cast to int.
    duration->setValue(static_cast<int>(std::min(durationMs, kMaxDuration)));
    form->addRow(QStringLiteral("Duration (msecs.)"), duration);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    durationMs = static_cast<DWORD>(duration->value());
    return true;
}

CParloViewLineAnalyzer::CParloViewLineAnalyzer(IUiDocument& doc, QWidget* parent)
    : CParloViewBase(ViewKind::LineAnalyzer, doc, parent),
      m_chart(new QChart),
      m_chartView(new QChartView(m_chart, this)),
      m_axisX(new QValueAxis(m_chart)),
      m_axisY(new QValueAxis(m_chart)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    m_monitor = bar->addAction(QStringLiteral("Monitor"), this, [this] { OnMonitor(); });
    m_stop = bar->addAction(QStringLiteral("Stop"), this, [this] { OnStop(); });
    bar->addSeparator();
    bar->addAction(QStringLiteral("&Options..."), this, [this] { OnOptions(); });
    bar->addAction(QStringLiteral("Print..."), this, [this] { OnPrint(); });
    layout->addWidget(bar);
    layout->addWidget(m_chartView);

    m_chartView->setRenderHint(QPainter::Antialiasing, false);
    m_axisX->setTitleText(QStringLiteral("Time (msecs)"));
    m_axisX->setLabelFormat(QStringLiteral("%g"));
    m_axisY->setRange(-0.25, kBand * LineTrace::kSeriesCount);
    m_axisY->setLabelsVisible(false);
    m_axisY->setGridLineVisible(false);
    // The axes join the chart before the loop, since a series can be attached only to an axis its
    // chart already holds.
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    for (int i = 0; i < LineTrace::kSeriesCount; ++i) {
        auto* series = new QLineSeries(m_chart);
        series->setName(QString::fromLatin1(kTraceCaptions[i]));
        m_chart->addSeries(series);
        series->attachAxis(m_axisX);
        series->attachAxis(m_axisY);
        // Captures the trace number by value, because the loop variable is gone when a click
        // arrives.
        connect(series, &QLineSeries::clicked, this, [this, i](const QPointF& at) { OnSeriesClicked(i, at); });
        m_series[static_cast<size_t>(i)] = series;
    }
    m_chart->legend()->setAlignment(Qt::AlignRight);
    // Needs both actions to exist, so it comes after the toolbar is built.
    UpdateCommands();
}

CParloViewLineAnalyzer::~CParloViewLineAnalyzer() {
    // No analysis outlives the view that started it.
    if (AnalysisRuns())
        if (CParloVornDoc* doc = GetDocument().GetParloVornDoc()) doc->OnStop();
}

// The test keeps an ordinary document run going when the view is hidden; a running analysis is
// what triggers the stop.
void CParloViewLineAnalyzer::hideEvent(QHideEvent* event) {
    if (AnalysisRuns()) OnStop();
    CParloViewBase::hideEvent(event);
}

// True while either of the two analyzers exists in the document. IsRunning is a separate state, so
// callers test both where both matter.
bool CParloViewLineAnalyzer::AnalysisRuns() const {
    const CParloVornDoc* doc = GetDocument().GetParloVornDoc();
    return doc && (doc->GetLineAnalyzer(0) || doc->GetLineAnalyzer(1));
}

void CParloViewLineAnalyzer::OnInitialUpdate() {
    if (AnalysisRuns()) OnStop();
    LoadTraces();
}

bool CParloViewLineAnalyzer::CanMonitor() const {
    const CParloVornDoc* doc = GetDocument().GetParloVornDoc();
    return doc && !doc->IsRunning() && !AnalysisRuns();
}

// Wider than AnalysisRuns: Stop is also enabled for an ordinary document run, and OnStop then ends
// that run.
bool CParloViewLineAnalyzer::CanStop() const {
    const CParloVornDoc* doc = GetDocument().GetParloVornDoc();
    return doc && (doc->IsRunning() || AnalysisRuns());
}

void CParloViewLineAnalyzer::UpdateCommands() {
    m_monitor->setEnabled(CanMonitor());
    m_stop->setEnabled(CanStop());
}

void CParloViewLineAnalyzer::OnMonitor() {
    if (!CanMonitor()) return;
    GetDocument().GetParloVornDoc()->StartLineAnalyzer(m_analysisMs);
    UpdateCommands();
}

void CParloViewLineAnalyzer::OnStop() {
    if (CParloVornDoc* doc = GetDocument().GetParloVornDoc()) doc->OnStop();
    UpdateCommands();
}

// Edits a copy. The new time applies from the next OnMonitor and also sets the width of an empty
// graph's time axis.
void CParloViewLineAnalyzer::OnOptions() {
    DWORD ms = m_analysisMs;
    if (CKTLineAnalyzerDialog::Edit(this, ms)) m_analysisMs = ms;
}

void CParloViewLineAnalyzer::OnPrint() {
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    QPainter painter(&printer);
    m_chartView->render(&painter);
}

void CParloViewLineAnalyzer::OnUpdate(IDocObserver*, int hint, const HintPayload&) {
    switch (hint) {
    case HINT_ANALYZER_DATA: LoadTraces(); break;
    case HINT_ANALYZER_STOPPED:
        // The analyzers are done: their ports go before the traces are read.
        if (AnalysisRuns()) OnStop();
        LoadTraces();
        break;
    // A run's start or end changes which commands are allowed, while the drawn traces stay.
    case HINT_RUN_STARTED:
    case HINT_RUN_STOPPED: UpdateCommands(); break;
    default: break;
    }
}

// Overwrites the samples with the document's times, so an origin set by a click is lost on reload.
// Without a document the earlier samples are drawn again.
void CParloViewLineAnalyzer::LoadTraces() {
    if (CParloVornDoc* doc = GetDocument().GetParloVornDoc())
        for (int i = 0; i < LineTrace::kSeriesCount; ++i)
            m_samples[static_cast<size_t>(i)] = doc->GetLineTrace().GetSeries(i);
    DrawTraces();
    UpdateCommands();
}

void CParloViewLineAnalyzer::DrawTraces() {
    const size_t perTrace = GraphPointsPerTrace(m_samples);
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    for (int i = 0; i < LineTrace::kSeriesCount; ++i) {
        const auto n = static_cast<size_t>(i);
        m_graph[n] = StepGraphPoints(m_samples[n], perTrace);
        QList<QPointF> shown;
        for (const QPointF& p : m_graph[n]) {
            if (p.x() == kNoGraphData) break;
            shown.append(QPointF(p.x(), p.y() + BandOf(i)));
            lo = std::min(lo, p.x());
            hi = std::max(hi, p.x());
        }
        m_series[n]->replace(shown);
    }
    // The bounds start inverted and remain so when no point was drawn; the axis then spans 0 to
    // the analysis time.
    if (lo > hi) lo = 0, hi = static_cast<double>(m_analysisMs);
    // A single sample gives equal bounds, so the axis is widened by 1 ms.
    if (lo == hi) hi = lo + 1;
    m_axisX->setRange(lo, hi);
    m_chartView->update();
}

void CParloViewLineAnalyzer::OnSeriesClicked(int trace, const QPointF& at) {
    // The graph point nearest the click on that trace.
    const auto& graph = m_graph[static_cast<size_t>(trace)];
    int best = -1;
    double bestDistance = std::numeric_limits<double>::max();
    for (size_t j = 0; j < graph.size() && graph[j].x() != kNoGraphData; ++j) {
        // Stored graph points have no band offset, so it is added before comparing with the click.
        // The distance is the sum of the time and level differences; on a tie the earlier point
        // wins.
        const double d = std::fabs(graph[j].x() - at.x()) + std::fabs(graph[j].y() + BandOf(trace) - at.y());
        if (d < bestDistance) bestDistance = d, best = static_cast<int>(j);
    }
    if (best >= 0) OnPointClicked(trace, best);
}

void CParloViewLineAnalyzer::OnPointClicked(int trace, int point) {
    if (trace < 0 || trace >= LineTrace::kSeriesCount || point < 0) return;
    const auto& samples = m_samples[static_cast<size_t>(trace)];
    // Undoes the step layout: point 0 is sample 0, points 1 and 2 are sample 1, points 3 and 4 are
    // sample 2. Padding points map past the end of a shorter series and are rejected below.
    const auto index = static_cast<size_t>((point + 1) / 2);
    if (index >= samples.size()) return;
    // Taken by value, because the loop also changes this sample. All traces shift by the same
    // amount, which keeps them aligned in time.
    const float origin = samples[index].ms;
    for (auto& s : m_samples)
        for (auto& p : s) p.ms -= origin;
    DrawTraces();
}
