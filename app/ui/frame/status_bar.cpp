/*
 * Shows the line counters as coloured panes on the right of the bar, the message source to their
 * left and the run's advice in the message area. UpdateCounters turns a changed value into a
 * letter and digits and passes it to SetPaneText; the pane keeps that text and works out arrow,
 * number and colours when it paints. The document is asked for its colours at each paint, so none
 * are kept here. The Update methods remember what they last showed and can be called again and
 * again with unchanged values.
 */
#include "app/ui/frame/status_bar.h"

#include <QFileInfo>
#include <QPainter>
#include <QStyle>

#include "app/ui/qt_text.h"
#include "app/ui/ui_strings.h"
#include "platform/string_table.h"

namespace {

// The indicator string id of each pane after the message pane: its text
// fixes the pane's width; labels show it.
constexpr std::array<UINT, CKTStatusBar::kPanes> kIndicators = {
    0,
    ui_strings::kIndicatorTotal,
    ui_strings::kIndicatorSixDigits,
    ui_strings::kIndicatorSixDigits,
    ui_strings::kIndicatorOk,
    ui_strings::kIndicatorSixDigits,
    ui_strings::kIndicatorSixDigits,
    ui_strings::kIndicatorNoResponse,
    ui_strings::kIndicatorFourDigits,
    ui_strings::kIndicatorParity,
    ui_strings::kIndicatorFourDigits,
    ui_strings::kIndicatorFourDigits,
    ui_strings::kIndicatorSecurity,
    ui_strings::kIndicatorFourDigits,
    ui_strings::kIndicatorFourDigits,
};

// What each counter counts, in counter order, and what each label stands for.
const char* const kCounterTips[kLineCounters] = {
    "Frames sent by the master (requests)",
    "Frames sent by the RTU (responses)",
    "Good requests",
    "Good responses",
    "Requests without a good response (time-outs and bad responses)",
    "Requests with parity or framing errors",
    "Responses with parity or framing errors",
    "Requests with a check-code error",
    "Responses with a check-code error",
};
// Keyed by pane number: the panes from 1 to 14 that kCounterPane does not list.
const std::pair<int, const char*> kLabelTips[] = {
    {1, "Frames: requests (\u2192) and responses (\u2190)"},
    {4, "Good frames: requests (\u2192) and responses (\u2190)"},
    {7, "Requests that got no good response"},
    {9, "Parity or framing errors: requests (\u2192) and responses (\u2190)"},
    {12, "Check-code errors: requests (\u2192) and responses (\u2190)"},
};
const QString kRequestArrow = QString::fromUtf8("\u2192");
const QString kResponseArrow = QString::fromUtf8("\u2190");

bool IsCounterPane(int pane) {
    for (int p : CKTStatusBar::kCounterPane)
        if (p == pane) return true;
    return false;
}

}  // namespace

// The minimum width is that of the arrow, a space and the indicator text, so the indicator strings
// decide how many digits fit. The 4 extra pixels cover the 2 pixel indent that paintEvent draws
// with.
CKTStatusPane::CKTStatusPane(const QString& indicator, std::function<IUiDocument*()> document, QWidget* parent)
    : QLabel(parent), m_document(std::move(document)) {
    setMinimumWidth(fontMetrics().horizontalAdvance(kRequestArrow + " " + indicator) +
                    2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 4);
}

// The first letter picks the direction and is cut off: "R12" gives "12" in the response colours
// with the left arrow. Any text that does not start with a capital R, an empty one included, takes
// the request look.
CKTStatusPane::Look CKTStatusPane::LookOf(const QString& paneText, const DocColors& colours) {
    const bool response = paneText.startsWith('R');
    return {paneText.mid(1), response ? colours.responseText : colours.requestText,
            response ? colours.responseBack : colours.requestBack, response ? kResponseArrow : kRequestArrow};
}

// QLabel's own painting is not called, as it would draw the stored text with its leading letter.
// Without a document there are no colours to use and nothing is drawn.
void CKTStatusPane::paintEvent(QPaintEvent*) {
    IUiDocument* doc = m_document ? m_document() : nullptr;
    if (!doc) return;
    const Look look = LookOf(text(), doc->GetColors());
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(look.backColour));
    painter.setPen(ToQColor(look.textColour));
    painter.drawText(rect().adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, look.arrow + " " + look.text);
}

CKTStatusBar::CKTStatusBar(std::function<IUiDocument*()> document, QWidget* parent) : QStatusBar(parent) {
    // A start value unlike a fresh count, so that counters still at 0 are written by the first
    // UpdateCounters too.
    m_lastCounters.fill(0xFFFFFFFF);
    m_source = new QLabel(this);
    m_source->setObjectName("sourcePane");
    // A long path is cut rather than widening the window; the tip shows it whole.
    m_source->setMinimumWidth(40);
    m_source->hide();
    addPermanentWidget(m_source);
    // Starts at 1 because pane 0 is the bar's own message area: it has no label, and its entry in
    // m_panes stays null.
    for (int pane = 1; pane < kPanes; ++pane) {
        const QString indicator = ToQString(CStringTable::Load(kIndicators[static_cast<size_t>(pane)]));
        QLabel* label;
        if (IsCounterPane(pane)) {
            label = new CKTStatusPane(indicator, document, this);
        } else {
            label = new QLabel(indicator, this);
            label->setFrameShape(QFrame::NoFrame);
        }
        m_panes[static_cast<size_t>(pane)] = label;
        addPermanentWidget(label);
    }
    for (size_t n = 0; n < kCounterPane.size(); ++n)
        m_panes[static_cast<size_t>(kCounterPane[n])]->setToolTip(kCounterTips[n]);
    for (const auto& [pane, tip] : kLabelTips) m_panes[static_cast<size_t>(pane)]->setToolTip(QString::fromUtf8(tip));
}

QString CKTStatusBar::PaneToolTip(int pane) const {
    return pane > 0 && pane < kPanes ? m_panes[static_cast<size_t>(pane)]->toolTip() : QString();
}

// For a counter pane this is the stored text with its letter, such as "r5", not what is painted.
QString CKTStatusBar::PaneText(int pane) const {
    if (pane == 0) return currentMessage();
    return pane > 0 && pane < kPanes ? m_panes[static_cast<size_t>(pane)]->text() : QString();
}

// The pane must be from 1 to 14, as neither the range nor the null entry of pane 0 is checked
// here. The repaint draws at once instead of waiting for the event loop.
void CKTStatusBar::SetPaneText(int pane, const QString& text) {
    QLabel* label = m_panes[static_cast<size_t>(pane)];
    label->setText(text);
    label->repaint();
    ++m_writes[static_cast<size_t>(pane)];
}

QString CKTStatusBar::SourceTextOf(const CString& viewedCaptureFile, const CString& portsInUse) {
    if (!viewedCaptureFile.IsEmpty()) return "Capture file: " + QFileInfo(ToQString(viewedCaptureFile)).fileName();
    return ToQString(portsInUse);
}

QString CKTStatusBar::SourceText() const { return m_source->text(); }

void CKTStatusBar::UpdateSource(const CString& viewedCaptureFile, const CString& portsInUse) {
    const QString text = SourceTextOf(viewedCaptureFile, portsInUse);
    if (text == m_source->text()) return;
    m_source->setText(text);
    m_source->setToolTip(viewedCaptureFile.IsEmpty() ? text : ToQString(viewedCaptureFile));
    m_source->setVisible(!text.isEmpty());
}

void CKTStatusBar::UpdateAdvice(const CString& advice) {
    const QString text = ToQString(advice);
    if (text.isEmpty()) {
        // The message is cleared only while it is still the advice, so a menu tip showing at that
        // moment is left alone.
        if (!m_advice.isEmpty() && currentMessage() == m_advice) clearMessage();
        m_advice.clear();
        return;
    }
    // Shown when it changes, and again once a passing tip has gone.
    if (text != m_advice || currentMessage().isEmpty()) {
        m_advice = text;
        showMessage(text);
    }
}

void CKTStatusBar::UpdateCounters(const LineCounters& counters) {
    for (size_t n = 0; n < counters.size(); ++n) {
        if (counters[n] == m_lastCounters[n]) continue;
        m_lastCounters[n] = counters[n];
        // Counter 1 at 7 becomes "R7" in pane 3, which the pane paints as a left arrow and 7.
        SetPaneText(kCounterPane[n], QString("%1%2").arg(QChar(kCounterLetter[n])).arg(counters[n]));
    }
}
