/*
 * Shows settings pages as tabs in a tool window and writes their edits into the current document.
 * Pages come from factories registered by id, with a title-only page as fallback, and the frame
 * creates each one once and keeps it. The frame hands the document and its update hints to the
 * sheet, which passes them to its pages; a page loads from the document when it becomes visible.
 * Edits go the other way: they are validated, stored, and then announced to the document's views.
 */
#include "app/ui/property_sheet_frame.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/qt_text.h"
#include "platform/string_table.h"

namespace {

struct PageName {
    int id;
    // UTF-8. Qt takes a single & in a tab text as a shortcut mark, so a doubled one shows as a
    // plain &.
    const char* title;
};

// The tab texts of the pages the program knows, as their dialogs name them.
const PageName kPageNames[] = {
    {PAGE_COMM_PORTS, "Channel"},
    {PAGE_LINE_PARAMS, "Line"},
    {PAGE_MODEM_TIMING, "Modem Timing"},
    {PAGE_DELAYS, "Delays"},
    {PAGE_NIC_FILTERS, "Filters"},
    {PAGE_NIC, "Monitor"},
    {PAGE_DISPLAY, "General"},
    {PAGE_COLOR, "Colors and Fonts"},
    {PAGE_POINT_DISP, "Formats"},
    {PAGE_SYSTEM_DEFAULTS, "Exchange Defaults"},
    {PAGE_MSG_TIME, "Message Time"},
    {PAGE_FORCE_ERRORS, "Force Errors"},
    {PAGE_POINT_INFO, "Info"},
    {PAGE_ANALOG_INFO, "Analog Point Info"},
    {PAGE_PULSE_INFO, "Pulse Point Info"},
    {PAGE_CAPTURE, "Capture"},
    {PAGE_EVENT_LOG, "Event Log"},
    {PAGE_TIMELINE, "Timeline"},
    {PAGE_EVENT, "Enable Events"},
    // the protocols' own pages
    {192, "DNP 3.0"},
    {1200, "IEC 870-5-101"},
    {1203, "Conitel"},
    {1204, "Asynch"},
    {1217, "Binary"},
    {1219, "Host"},
    {1221, "Valmet Series (III & iV)"},
    {1222, "IEC 870-5-103"},
    {1241, "Host"},
    {1242, "IEC 870-5-104"},
    {1245, "TRW (9550 && System 9)"},
    {1246, "Rockwell"},
    {1260, "Host"},
    {1261, "Modbus"},
};

// A function-local static is built on first use, so factories can be registered during static
// initialisation of other sources too.
std::map<int, PageFactory>& Factories() {
    static std::map<int, PageFactory> factories;
    return factories;
}

// A page whose settings are not built yet: its title in the middle.
class CKTPageTitleOnly : public CKTPageBase {
public:
    explicit CKTPageTitleOnly(int pageId) : CKTPageBase(pageId) {
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(PageTitle(pageId), this);
        label->setAlignment(Qt::AlignCenter);
        label->setEnabled(false);
        layout->addWidget(label);
        setMinimumSize(320, 200);
    }
};

}  // namespace

// Ids not in the table still get a readable tab: 7 gives "Page 7".
QString PageTitle(int pageId) {
    for (const PageName& p : kPageNames)
        if (p.id == pageId) return QString::fromUtf8(p.title);
    return QString("Page %1").arg(pageId);
}

// ---- pages

CKTPageBase::CKTPageBase(int pageId, QWidget* parent) : QWidget(parent), m_pageId(pageId) {}

// A hidden page only remembers the document; showEvent loads it later.
void CKTPageBase::SetDocument(IUiDocument* doc) {
    m_doc = doc;
    if (m_doc && isVisible()) LoadSettings();
}

void CKTPageBase::showEvent(QShowEvent* event) {
    if (m_doc) LoadSettings();  // a page is reloaded each time it is shown
    QWidget::showEvent(event);
}

// Starting or stopping a run reloads the visible page, which replaces what its controls show with
// the stored settings.
void CKTPageBase::OnDocUpdate(int hint, const HintPayload&) {
    if ((hint == HINT_RUN_STARTED || hint == HINT_RUN_STOPPED) && m_doc && isVisible()) LoadSettings();
}

// Needs m_doc set, which both callers check first. When StoreSettings returns false, the document
// is neither marked modified nor are the views told.
void CKTPageBase::StoreAndNotify() {
    if (!StoreSettings()) return;
    m_doc->SetModifiedFlag(true);
    m_doc->UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
}

void CKTPageBase::OnControlChange() {
    if (!m_doc || !ValidateControls()) return;
    StoreAndNotify();
}

// The result says whether the page may close, not whether anything was stored: it is true even if
// StoreSettings reported false. Without a document or with controls that fail validation it is
// false, and closeEvent leaves the frame open.
bool CKTPageBase::CommitOnClose() {
    if (!m_doc || !ValidateControls()) return false;
    StoreAndNotify();
    return true;
}

// An empty factory takes the registration away. Pages a frame has already created are not
// affected, as Page keeps them.
void SetPageFactory(int pageId, PageFactory factory) {
    if (factory)
        Factories()[pageId] = std::move(factory);
    else
        Factories().erase(pageId);
}

// A missing factory, or one that returns null, leads to the title-only page, so the result is not
// null. The new page has no parent until the caller gives it one.
CKTPageBase* CreatePage(int pageId) {
    auto it = Factories().find(pageId);
    if (it != Factories().end())
        if (CKTPageBase* page = it->second()) return page;
    return new CKTPageTitleOnly(pageId);
}

// ---- the sheet

CKTPropertySheet::CKTPropertySheet(const std::vector<CKTPageBase*>& pages, QWidget* parent) : QTabWidget(parent) {
    setUsesScrollButtons(true);  // the tabs scroll in one row
    ReplacePages(0, pages);
}

CKTPageBase* CKTPropertySheet::ActivePage() const { return dynamic_cast<CKTPageBase*>(currentWidget()); }

// Keeps the tabs before first and swaps the rest. m_pages and the tabs must stay in the same
// order, because the index of one is used for the other.
void CKTPropertySheet::ReplacePages(int first, const std::vector<CKTPageBase*>& pages) {
    const int from = std::clamp(first, 0, static_cast<int>(m_pages.size()));
    // Goes from the last tab down, so the indexes still to be removed do not shift. removeTab
    // takes the page out without deleting it, which lets the frame's Page hand it out again.
    for (int i = static_cast<int>(m_pages.size()) - 1; i >= from; --i) removeTab(i);
    m_pages.resize(static_cast<size_t>(from));
    for (CKTPageBase* page : pages) {
        if (!page) continue;
        m_pages.push_back(page);
        addTab(page, PageTitle(page->PageId()));
    }
}

void CKTPropertySheet::SetDocument(IUiDocument* doc) {
    for (CKTPageBase* page : m_pages) page->SetDocument(doc);
}

void CKTPropertySheet::OnDocUpdate(int hint, const HintPayload& payload) {
    for (CKTPageBase* page : m_pages) page->OnDocUpdate(hint, payload);
}

// ---- the frame

CKTPropertySheetFrame::CKTPropertySheetFrame(UINT captionId, const PropertyPageList& pages, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_captionId(captionId) {
    setWindowTitle(ToQString(CStringTable::Load(captionId)));
    m_sheet = new CKTPropertySheet(Pages(pages), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_sheet);
    hide();
}

// Pages are cached by id, so asking again returns the same widget with its state. Making the frame
// the parent and hiding it keeps a new page from showing as a window of its own before it gets a
// tab.
CKTPageBase* CKTPropertySheetFrame::Page(int pageId) {
    auto it = m_pageObjects.find(pageId);
    if (it != m_pageObjects.end()) return it->second;
    CKTPageBase* page = CreatePage(pageId);
    page->setParent(this);
    page->hide();
    m_pageObjects[pageId] = page;
    return page;
}

std::vector<CKTPageBase*> CKTPropertySheetFrame::Pages(const PropertyPageList& ids) {
    std::vector<CKTPageBase*> pages;
    for (int id : ids) pages.push_back(Page(id));
    return pages;
}

// Works as a toggle: a visible frame is hidden even when doc differs from the one it showed. The
// document is set first, so pages can load as they appear.
void CKTPropertySheetFrame::ShowForDocument(IUiDocument* doc) {
    m_sheet->SetDocument(doc);
    if (isVisible()) {
        hide();
    } else {
        show();
        raise();
        activateWindow();
    }
}

void CKTPropertySheetFrame::OnDocUpdate(int hint, const HintPayload& payload) { m_sheet->OnDocUpdate(hint, payload); }

void CKTPropertySheetFrame::closeEvent(QCloseEvent* event) {
    event->ignore();  // the frame stays for the next use of its command
    // Only the active page is committed; without one the frame just hides.
    CKTPageBase* page = m_sheet->ActivePage();
    if (!page || page->CommitOnClose()) hide();
}
