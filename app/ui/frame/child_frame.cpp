/*
 * Builds the windows that hold a document's views and manages the one that can split into two
 * columns. Other methods reach the views through the virtual Views(), so FindView and
 * InitialUpdate work for single and split frames alike. In a split frame, ReplacePaneView creates
 * or swaps a column and SetSplit then divides the width. The frames keep references to their
 * template and document, and both must outlive them.
 */
#include "app/ui/frame/child_frame.h"

#include <QMdiArea>
#include <QScrollBar>
#include <QStyle>

#include "app/ui/qt_text.h"

CChildFrame::CChildFrame(const DocTemplate& tmpl, IUiDocument& doc, QWidget* parent)
    : CChildFrame(tmpl, doc, parent, false) {
    // Done here and not in the shared constructor, because the split frame must place its first
    // view inside a splitter.
    setWidget(CreateView(tmpl.kind, doc, this));
}

// The unnamed bool only selects this overload; its value is not read.
CChildFrame::CChildFrame(const DocTemplate& tmpl, IUiDocument& doc, QWidget* parent, bool)
    : QMdiSubWindow(parent), m_template(tmpl), m_doc(doc) {
    // The frame keeps its template's caption: the tab shows it as well.
    setWindowTitle(QString::fromUtf8(tmpl.caption));
    // Closing the window destroys the frame and the views in it, so pointers to them end there.
    setAttribute(Qt::WA_DeleteOnClose);
}

std::vector<CParloViewBase*> CChildFrame::Views() const {
    if (auto* view = dynamic_cast<CParloViewBase*>(widget())) return {view};
    return {};
}

CParloViewBase* CChildFrame::FindView(ViewKind kind) const {
    for (CParloViewBase* v : Views())
        if (v->Kind() == kind) return v;
    return nullptr;
}

void CChildFrame::InitialUpdate() {
    // The views get their first update before the frame becomes visible.
    for (CParloViewBase* v : Views()) v->OnInitialUpdate();
    show();
}

void CChildFrame::moveEvent(QMoveEvent* event) {
    QMdiSubWindow::moveEvent(event);
    NoteGeometry();
}

void CChildFrame::resizeEvent(QResizeEvent* event) {
    QMdiSubWindow::resizeEvent(event);
    NoteGeometry();
}

// Called after the base handler, so geometry() is already the new one. Moves and resizes while
// hidden, tabbed, maximized or minimized are passed over, which preserves the last normal
// rectangle.
void CChildFrame::NoteGeometry() {
    QMdiArea* area = mdiArea();
    if (area && area->viewMode() == QMdiArea::SubWindowView && isVisible() && !isMaximized() && !isMinimized())
        m_normalGeometry = geometry();
}

CSplitChildFrame::CSplitChildFrame(const DocTemplate& tmpl, IUiDocument& doc, QWidget* parent)
    : CChildFrame(tmpl, doc, parent, true), m_pSplitter(new QSplitter(Qt::Horizontal)) {
    m_pSplitter->setChildrenCollapsible(false);
    m_pSplitter->addWidget(CreateView(tmpl.kind, doc, m_pSplitter));
    setWidget(m_pSplitter);
}

std::vector<CParloViewBase*> CSplitChildFrame::Views() const {
    std::vector<CParloViewBase*> views;
    for (int i = 0; i < m_pSplitter->count(); ++i)
        if (auto* v = dynamic_cast<CParloViewBase*>(m_pSplitter->widget(i))) views.push_back(v);
    return views;
}

bool CSplitChildFrame::ShowTwoViews(ViewKind left, ViewKind right, int width) {
    setUpdatesEnabled(false);
    // Column 0 comes first. If it fails, column 1 is not touched; if only column 1 fails, the new
    // left view stays.
    const bool done = ReplacePaneView(0, width, left) && ReplacePaneView(1, width, right);
    setUpdatesEnabled(true);
    return done;
}

bool CSplitChildFrame::ReplacePaneView(int column, int width, ViewKind kind) {
    // Column 1 is refused while the splitter is empty, since it would leave no column 0.
    if (column < 0 || column > 1 || column > m_pSplitter->count()) return false;
    // The new view is made before the old one is removed, so a failure leaves the pane as it was.
    CParloViewBase* view = CreateView(kind, m_doc, nullptr);
    if (!view) return false;
    if (column < m_pSplitter->count()) {
        // The splitter hands the replaced widget back without deleting it.
        QWidget* old = m_pSplitter->replaceWidget(column, view);
        delete old;
    } else {
        m_pSplitter->insertWidget(column, view);
    }
    SetSplit(width);
    view->OnInitialUpdate();
    view->show();
    return true;
}

void CSplitChildFrame::SetSplit(int width) {
    if (m_pSplitter->count() < 2) return;
    // As a split window does: the left column keeps its width when the
    // frame is resized, the last one takes what is left.
    m_pSplitter->setStretchFactor(0, 0);
    m_pSplitter->setStretchFactor(1, 1);
    // Leaves the right column at least one pixel, also before the splitter has its real size:
    // width 300 in a splitter of 200 gives 300 and 1.
    const int total = std::max(m_pSplitter->width(), width + 1);
    m_pSplitter->setSizes({width, total - width});
}

void CSplitChildFrame::KeepSplit(const QList<int>& sizes) {
    // Only the left width is taken over: saved sizes 300 and 500 in a splitter of 900 become 300
    // and 600.
    if (m_pSplitter->count() == 2 && sizes.size() == 2 && sizes[0] > 0) SetSplit(sizes[0]);
}

void CSplitChildFrame::ClosePane(int column) {
    if (GetColumnCount() < 2) {
        // Nothing in the frame may be used after this, neither here nor by the caller.
        delete this;
        return;
    }
    // Deleting the widget also takes it out of the splitter, so after closing column 0 the other
    // view becomes column 0.
    delete m_pSplitter->widget(column);
}

int CSplitChildFrame::GetColumnWidth(int column) const {
    const QList<int> sizes = m_pSplitter->sizes();
    return column >= 0 && column < sizes.size() ? sizes[column] : 0;
}

int CSplitChildFrame::GetColumnCount() const { return m_pSplitter->count(); }

int CSplitChildFrame::ColumnWidthInChars(int column) const {
    // At 96 dpi a character is 9 pixels, so a column of 300 with a scroll bar of 17 fits 283 / 9 =
    // 31. The lower bound of 1 prevents division by zero; a column narrower than the scroll bar
    // can give a negative result.
    const int tenthInch = std::max(1, logicalDpiX() / 10);
    return (GetColumnWidth(column) - style()->pixelMetric(QStyle::PM_ScrollBarExtent)) / tenthInch;
}
