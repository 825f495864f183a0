/*
 * Shows a row of labels beside the message area, some of them coloured line counters.
 * UpdateCounters writes a pane when its count differs from the last one shown, with a letter in
 * front of the number; the pane's paintEvent takes that letter off again and uses it to choose the
 * colours. The document is fetched through a callback at each paint, so a pane follows whichever
 * document is current and paints nothing without one.
 */
#include "app/ui/status_bar.h"

#include <QPainter>
#include <QStyle>

#include "app/ui/qt_text.h"
#include "platform/string_table.h"

namespace {

// The indicator string id of each pane after the message pane: its text
// fixes the pane's width; labels show it.
constexpr std::array<UINT, CKTStatusBar::kPanes> kIndicators = {0,     10104, 10139, 10139, 10105, 10139, 10139, 10106,
                                                                10110, 10107, 10110, 10110, 10108, 10110, 10110};

bool IsCounterPane(int pane) {
    for (int p : CKTStatusBar::kCounterPane)
        if (p == pane) return true;
    return false;
}

}  // namespace

CKTStatusPane::CKTStatusPane(const QString& indicator, std::function<IUiDocument*()> document, QWidget* parent)
    : QLabel(parent), m_document(std::move(document)) {
    setMinimumWidth(fontMetrics().horizontalAdvance(indicator) +
                    2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 4);
}

// The first character is a marker and is not drawn: "R12" shows 12 in the response colours, and
// any other first letter gives the request colours.
CKTStatusPane::Look CKTStatusPane::LookOf(const QString& paneText, const DocColors& colours) {
    const bool response = paneText.startsWith('R');
    return {paneText.mid(1), response ? colours.responseText : colours.requestText,
            response ? colours.responseBack : colours.requestBack};
}

void CKTStatusPane::paintEvent(QPaintEvent*) {
    IUiDocument* doc = m_document ? m_document() : nullptr;
    if (!doc) return;
    const Look look = LookOf(text(), doc->GetColors());
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(look.backColour));
    painter.setPen(ToQColor(look.textColour));
    painter.drawText(rect().adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, look.text);
}

CKTStatusBar::CKTStatusBar(std::function<IUiDocument*()> document, QWidget* parent) : QStatusBar(parent) {
    // The fill value makes a first count of 0 differ from the remembered one, so zeros are written
    // too.
    m_lastCounters.fill(0xFFFFFFFF);
    // Pane 0 is the bar's own message area and gets no label, so SetPaneText needs a pane from 1
    // to kPanes - 1.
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
}

QString CKTStatusBar::PaneText(int pane) const {
    if (pane == 0) return currentMessage();
    return pane > 0 && pane < kPanes ? m_panes[static_cast<size_t>(pane)]->text() : QString();
}

void CKTStatusBar::SetPaneText(int pane, const QString& text) {
    QLabel* label = m_panes[static_cast<size_t>(pane)];
    label->setText(text);
    label->repaint();
    ++m_writes[static_cast<size_t>(pane)];
}

void CKTStatusBar::UpdateCounters(const LineCounters& counters) {
    for (size_t n = 0; n < counters.size(); ++n) {
        if (counters[n] == m_lastCounters[n]) continue;
        m_lastCounters[n] = counters[n];
        SetPaneText(kCounterPane[n], QString("%1%2").arg(QChar(kCounterLetter[n])).arg(counters[n]));
    }
}
