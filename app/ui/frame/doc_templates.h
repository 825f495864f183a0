// The eight kinds of view over the one document, each with the caption of
// its frame, and the views themselves: every view is a CParloViewBase that
// the document tells its hints. Until a kind's own view is built, a
// placeholder stands in; SetViewFactory (or a ViewRegistration in the
// view's source) joins the real one.
#pragma once

#include <array>
#include <functional>

#include <QLabel>
#include <QWidget>

#include "app/doc/doc_observer.h"
#include "app/ui/frame/ui_document.h"

enum class ViewKind {
    ExchangeList,
    PointValues,
    LineMonitorRaw,
    LineMonitorInterpreted,
    EventLogFile,
    LineAnalyzer,
    AnalogControl,
    DigitalControl,
};

struct DocTemplate {
    ViewKind kind;
    UINT resourceId;
    const char* caption;  // the title of the view's frame
    bool split;           // the line monitor's frame shows raw and interpreted side by side
    UINT command;         // the View menu's toggle
    const char* menuText;
};

// In the order the templates are made.
const std::array<DocTemplate, 8>& DocTemplates();
const DocTemplate& TemplateOf(ViewKind kind);

class CParloViewBase : public QWidget, public IDocObserver {
public:
    // Joins the document's observers; leaves them when destroyed.
    CParloViewBase(ViewKind kind, IUiDocument& doc, QWidget* parent);
    ~CParloViewBase() override;

    ViewKind Kind() const { return m_kind; }
    IUiDocument& GetDocument() const { return m_doc; }
    // Once the view is placed in its frame.
    virtual void OnInitialUpdate() {}
    // Menu commands a view answers itself (Cut, Copy, Paste and the
    // exchange list's commands): whether it has the command, whether it is
    // enabled now, and running it.
    virtual bool HandlesCommand(UINT) const { return false; }
    virtual bool IsViewCommandEnabled(UINT) const { return false; }
    virtual void OnViewCommand(UINT) {}
    // Whether a view command shows checked (a view mode in use).
    virtual bool IsViewCommandChecked(UINT) const { return false; }

private:
    ViewKind m_kind;
    IUiDocument& m_doc;
};

// A view kind that is not built yet: its caption in the middle.
class CParloViewPlaceholder : public CParloViewBase {
public:
    CParloViewPlaceholder(ViewKind kind, IUiDocument& doc, QWidget* parent);
    void OnUpdate(IDocObserver*, int, const HintPayload&) override {}
};

using ViewFactory = std::function<CParloViewBase*(IUiDocument& doc, QWidget* parent)>;
// The view of a kind from now on (an empty factory: the placeholder again).
void SetViewFactory(ViewKind kind, ViewFactory factory);
// A view's source registers its kind with a static object of this type:
//   static const ViewRegistration s_raw(ViewKind::LineMonitorRaw,
//       [](IUiDocument& doc, QWidget* parent) { return new CParloViewRaw(doc, parent); });
struct ViewRegistration {
    ViewRegistration(ViewKind kind, ViewFactory factory) { SetViewFactory(kind, std::move(factory)); }
};
// A new view of the kind over the document: the registered one, else the placeholder.
CParloViewBase* CreateView(ViewKind kind, IUiDocument& doc, QWidget* parent);
