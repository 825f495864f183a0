#include "app/ui/settings/property_sheet_frame.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/qt_text.h"
#include "platform/string_table.h"

namespace {

struct PageName {
    SettingsPageId id;
    // UTF-8, with && where the tab should show one &, since Qt reads a single & as marking a
    // shortcut letter.
    const char* title;
};

// The tab texts of the pages the program knows, as their dialogs name them.
const PageName kPageNames[] = {
    {SettingsPageId::CommPorts, "Channel"},
    {SettingsPageId::LineParams, "Line"},
    {SettingsPageId::ModemTiming, "Modem Timing"},
    {SettingsPageId::Delays, "Delays"},
    {SettingsPageId::NicFilters, "Filters"},
    {SettingsPageId::Nic, "Monitor"},
    {SettingsPageId::Display, "General"},
    {SettingsPageId::Color, "Colors and Fonts"},
    {SettingsPageId::PointDisplay, "Formats"},
    {SettingsPageId::SystemDefaults, "Exchange Defaults"},
    {SettingsPageId::MessageTime, "Message Time"},
    {SettingsPageId::ForceErrors, "Force Errors"},
    {SettingsPageId::PointInfo, "Info"},
    {SettingsPageId::AnalogInfo, "Analog Point Info"},
    {SettingsPageId::PulseInfo, "Pulse Point Info"},
    {SettingsPageId::Capture, "Capture"},
    {SettingsPageId::EventLog, "Event Log"},
    {SettingsPageId::Timeline, "Timeline"},
    {SettingsPageId::Event, "Enable Events"},
    // the protocols' own pages
    {SettingsPageId::Dnp, "DNP 3.0"},
    {SettingsPageId::Iec101, "IEC 870-5-101"},
    {SettingsPageId::Conitel, "Conitel"},
    {SettingsPageId::Asynch, "Asynch"},
    {SettingsPageId::Binary, "Binary"},
    {SettingsPageId::DnpHost, "Host"},
    {SettingsPageId::Tejas, "Valmet Series (III & iV)"},
    {SettingsPageId::Iec103, "IEC 870-5-103"},
    {SettingsPageId::IecHost, "Host"},
    {SettingsPageId::Iec104, "IEC 870-5-104"},
    {SettingsPageId::Trw, "TRW (9550 && System 9)"},
    {SettingsPageId::Rockwell, "Rockwell"},
    {SettingsPageId::Host, "Host"},
    {SettingsPageId::Modbus, "Modbus"},
};

// Built at the first call, so it is ready for a SetPageFactory that runs while other static
// objects are still being set up.
std::map<SettingsPageId, PageFactory>& Factories() {
    static std::map<SettingsPageId, PageFactory> factories;
    return factories;
}

// A page whose settings are not built yet: its title in the middle.
class CKTPageTitleOnly : public CKTPageBase {
public:
    explicit CKTPageTitleOnly(SettingsPageId pageId) : CKTPageBase(pageId) {
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(PageTitle(pageId), this);
        label->setAlignment(Qt::AlignCenter);
        label->setEnabled(false);
        layout->addWidget(label);
        setMinimumSize(320, 200);
    }
};

}  // namespace

// Searches the table in order and takes the first match. An id without an entry shows its number,
// so an enum value of 7 reads "Page 7".
QString PageTitle(SettingsPageId pageId) {
    for (const PageName& p : kPageNames)
        if (p.id == pageId) return QString::fromUtf8(p.title);
    return QString("Page %1").arg(static_cast<int>(pageId));
}

// ---- pages

CKTPageBase::CKTPageBase(SettingsPageId pageId, QWidget* parent) : QWidget(parent), m_pageId(pageId) {}

// Loading is left to showEvent while the page is hidden, so switching documents costs nothing for
// tabs that are not in view. A null document leaves the controls as they are.
void CKTPageBase::SetDocument(IUiDocument* doc) {
    m_doc = doc;
    if (m_doc && isVisible()) LoadSettings();
}

void CKTPageBase::showEvent(QShowEvent* event) {
    if (m_doc) LoadSettings();  // a page is reloaded each time it is shown
    QWidget::showEvent(event);
}

// Other hints are ignored here. The reload overwrites the controls of the visible page with what
// the document holds.
void CKTPageBase::OnDocUpdate(int hint, const HintPayload&) {
    if ((hint == HINT_RUN_STARTED || hint == HINT_RUN_STOPPED) && m_doc && isVisible()) LoadSettings();
}

// Uses m_doc unchecked, so callers have to test it, as OnControlChange and CommitOnClose do. The
// modified flag is set before the views are updated, so a view that asks during the update sees
// the document as modified.
void CKTPageBase::StoreAndNotify() {
    if (!StoreSettings()) return;
    m_doc->SetModifiedFlag(true);
    m_doc->UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
}

// Input that fails validation is not stored; the document keeps its last accepted settings while
// the user goes on typing.
void CKTPageBase::OnControlChange() {
    if (!m_doc || !ValidateControls()) return;
    StoreAndNotify();
}

// False keeps the window open in closeEvent. True means the controls were valid, even when
// StoreSettings found nothing to report.
bool CKTPageBase::CommitOnClose() {
    if (!m_doc || !ValidateControls()) return false;
    StoreAndNotify();
    return true;
}

// Registering an id again replaces its factory, and an empty function removes it. Neither changes
// pages already held in a frame's cache.
void SetPageFactory(SettingsPageId pageId, PageFactory factory) {
    if (factory)
        Factories()[pageId] = std::move(factory);
    else
        Factories().erase(pageId);
}

// Falls back to the title-only page both when no factory is registered and when the factory
// returns null, so Page can use the result without a test. The caller has to give the page a
// parent.
CKTPageBase* CreatePage(SettingsPageId pageId) {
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

// first is clamped to the page count, so a number past the end just appends and a negative one
// replaces everything. New pages are not given the document here; that takes a SetDocument call.
void CKTPropertySheet::ReplacePages(int first, const std::vector<CKTPageBase*>& pages) {
    const int from = std::clamp(first, 0, static_cast<int>(m_pages.size()));
    // Removing from the back keeps the lower indexes valid: with 4 tabs and from 2, tab 3 goes
    // first and then tab 2. The widgets themselves survive removeTab.
    for (int i = static_cast<int>(m_pages.size()) - 1; i >= from; --i) removeTab(i);
    m_pages.resize(static_cast<size_t>(from));
    for (CKTPageBase* page : pages) {
        // Null entries are left out of both lists, which keeps a page's index in m_pages equal to
        // its tab index.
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

// Creates a page at its first request and returns the same object afterwards, so each id has one
// widget per frame. It is parented and hidden at once, so it belongs to the frame and does not
// appear on its own before it is added as a tab.
CKTPageBase* CKTPropertySheetFrame::Page(SettingsPageId pageId) {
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
    for (SettingsPageId id : ids) pages.push_back(Page(id));
    return pages;
}

// Calling this with the frame visible hides it, whichever document is passed. Otherwise the pages
// get the document first and load when shown.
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
    CKTPageBase* page = m_sheet->ActivePage();
    // Hides when there is no active page or when that page accepts the commit; a refusal leaves
    // the frame up with the input still in it.
    if (!page || page->CommitOnClose()) hide();
}
