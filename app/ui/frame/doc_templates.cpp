/*
 * Keeps the fixed table of view kinds and the map of factories that make their views. CreateView
 * asks the map first and falls back to a labelled placeholder, so a kind can be opened before a
 * view of its own is registered. Either way the base constructor joins the document's observers
 * and the base destructor leaves them, so the document has to outlive its views.
 */
#include "app/ui/frame/doc_templates.h"

#include <map>

#include <QVBoxLayout>

#include "app/ui/frame/command_ids.h"

namespace {

// A function-local static, because ViewRegistration objects in other sources fill the map during
// static initialisation, when a namespace-level map might not be constructed yet.
std::map<ViewKind, ViewFactory>& Factories() {
    static std::map<ViewKind, ViewFactory> factories;
    return factories;
}

}  // namespace

const std::array<DocTemplate, 8>& DocTemplates() {
    using K = ViewKind;
    static const std::array<DocTemplate, 8> templates = {{
        {K::ExchangeList, 132, "Exchange List", false, ID_VIEW_EXCHANGE_LIST, "E&xchange List"},
        {K::PointValues, 31270, "Point Values", false, ID_VIEW_POINT_VALUES, "&Point Values"},
        {K::LineMonitorRaw, 133, "Line Monitor", true, ID_VIEW_RAW, "Line Monitor - &Raw "},
        {K::LineMonitorInterpreted, 133, "Line Monitor", true, ID_VIEW_INTERPRETED, "Line Monitor - &Interpreted"},
        {K::EventLogFile, 31246, "Event Log File", false, ID_VIEW_EVENT_LOG_FILE, "Event Log &File"},
        {K::LineAnalyzer, 31247, "Line Analyzer", false, ID_VIEW_LINE_ANALYZER, "Line &Analyzer"},
        {K::AnalogControl, 31249, "Analog Control", false, ID_VIEW_ANALOG_CONTROL, "Analog &Control"},
        {K::DigitalControl, 31250, "Digital Control", false, ID_VIEW_DIGITAL_CONTROL, "&Digital Control"},
    }};
    return templates;
}

const DocTemplate& TemplateOf(ViewKind kind) {
    for (const DocTemplate& t : DocTemplates())
        if (t.kind == kind) return t;
    // A kind without a row gets the exchange list's template instead of an error.
    return DocTemplates()[0];
}

CParloViewBase::CParloViewBase(ViewKind kind, IUiDocument& doc, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_doc(doc) {
    m_doc.AddObserver(this);
}

CParloViewBase::~CParloViewBase() { m_doc.RemoveObserver(this); }

CParloViewPlaceholder::CParloViewPlaceholder(ViewKind kind, IUiDocument& doc, QWidget* parent)
    : CParloViewBase(kind, doc, parent) {
    auto* layout = new QVBoxLayout(this);
    const DocTemplate& t = TemplateOf(kind);
    // Drops the mnemonic mark and outer blanks: "Line Monitor - &Raw " becomes "Line Monitor -
    // Raw".
    QString text = QString::fromUtf8(t.menuText).remove('&').trimmed();
    auto* label = new QLabel(text, this);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
}

void SetViewFactory(ViewKind kind, ViewFactory factory) {
    if (factory)
        Factories()[kind] = std::move(factory);
    else
        Factories().erase(kind);
}

CParloViewBase* CreateView(ViewKind kind, IUiDocument& doc, QWidget* parent) {
    auto it = Factories().find(kind);
    if (it != Factories().end()) return it->second(doc, parent);
    return new CParloViewPlaceholder(kind, doc, parent);
}
