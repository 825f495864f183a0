// The settings of a document are edited in modeless property sheets, each in
// a small floating frame of its own. A sheet has no OK or Cancel: every
// change a page makes goes into the document at once.
//
//   CKTPageBase            one settings page, bound to the current document;
//                          reloaded when shown, when bound and at run start
//                          and stop; stores on every change and on close
//   CKTPropertySheet       the tabs of one sheet; its page set can change
//                          with the protocol
//   CKTPropertySheetFrame  the floating window of a sheet; the Properties
//                          commands show and hide it
//
// A page is named by its page id (SettingsPageId, its dialog id). The page
// of an id comes from the factory registered for it; an id without one gets a
// page that shows only its title.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QTabWidget>
#include <QWidget>

#include "app/doc/view_hint.h"
#include "app/ui/frame/ui_document.h"
#include "engine/protocol/protocol.h"
#include "engine/protocol/settings_pages.h"
#include "platform/types.h"

class CParloVornDoc;

// The tab text of a page ("Page <id>" for an id the program does not know).
QString PageTitle(SettingsPageId pageId);

class CKTPageBase : public QWidget {
public:
    explicit CKTPageBase(SettingsPageId pageId, QWidget* parent = nullptr);

    SettingsPageId PageId() const { return m_pageId; }

    // Binds the page to a document (null: to none). A page on screen
    // reloads from the document at once.
    void SetDocument(IUiDocument* doc);
    IUiDocument* GetDocument() const { return m_doc; }
    // The bound document's own object, for the pages that edit its
    // dictionaries; null when none is bound.
    CParloVornDoc* Doc() const { return m_doc ? m_doc->GetParloVornDoc() : nullptr; }

    // A hint of the document: a run that starts or stops reloads the page
    // (its port and line controls follow the run).
    virtual void OnDocUpdate(int hint, const HintPayload& payload);
    // Copies the document's values into the controls; true when the page
    // has settings of its own.
    virtual bool LoadSettings() { return false; }
    // Writes the controls into the document; true when a value changed.
    virtual bool StoreSettings() { return false; }
    // Checks what the controls hold; false (after saying what is wrong and
    // putting the focus on the control) stops the change.
    virtual bool ValidateControls() { return true; }

    // Every control change of a page ends here: the values are checked and
    // stored, and a change marks the document and tells its views.
    void OnControlChange();
    // When the frame is closed: false keeps it open (no document, or a
    // value that does not pass); else what changed is stored as above.
    bool CommitOnClose();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Stores and, when something changed, marks the document and sends hint 1.
    void StoreAndNotify();

    SettingsPageId m_pageId;
    IUiDocument* m_doc = nullptr;
};

using PageFactory = std::function<CKTPageBase*()>;
// The page of an id from now on (an empty factory: the title-only page again).
void SetPageFactory(SettingsPageId pageId, PageFactory factory);
// A page's source registers itself with a static object of this type.
struct PageRegistration {
    PageRegistration(SettingsPageId pageId, PageFactory factory) { SetPageFactory(pageId, std::move(factory)); }
};
CKTPageBase* CreatePage(SettingsPageId pageId);

class CKTPropertySheet : public QTabWidget {
public:
    CKTPropertySheet(const std::vector<CKTPageBase*>& pages, QWidget* parent);

    const std::vector<CKTPageBase*>& Pages() const { return m_pages; }
    CKTPageBase* ActivePage() const;
    // Removes the pages from index first to the end and appends the new ones.
    void ReplacePages(int first, const std::vector<CKTPageBase*>& pages);
    void SetDocument(IUiDocument* doc);
    void OnDocUpdate(int hint, const HintPayload& payload);

private:
    std::vector<CKTPageBase*> m_pages;  // in tab order; the frame owns them
};

class CKTPropertySheetFrame : public QWidget {
public:
    // Hidden until shown for a document.
    CKTPropertySheetFrame(UINT captionId, const PropertyPageList& pages, QWidget* parent);

    UINT CaptionId() const { return m_captionId; }
    CKTPropertySheet* Sheet() const { return m_sheet; }
    // The frame's one page object of an id, made on first use; it lives as
    // long as the frame.
    CKTPageBase* Page(SettingsPageId pageId);
    std::vector<CKTPageBase*> Pages(const PropertyPageList& ids);

    // Binds the sheet to the document, then shows the frame when it is
    // hidden and hides it when it is shown.
    void ShowForDocument(IUiDocument* doc);
    void OnDocUpdate(int hint, const HintPayload& payload);

protected:
    // The close box stores the active page and hides the frame, which stays
    // for the next use; a page that refuses keeps it open.
    void closeEvent(QCloseEvent* event) override;

private:
    UINT m_captionId;
    std::map<SettingsPageId, CKTPageBase*> m_pageObjects;
    CKTPropertySheet* m_sheet;
};
