/*
 * Serves one document over D-Bus in a process without windows. CDocumentAdaptor turns each bus
 * call into a call on CDocAutomation, converting Qt types to CString and AutomationValue and the
 * results back. CHeadlessDocHost stands in for the user interface: it passes posted hints and stop
 * requests through the Qt event queue, so they need a running event loop, and answers questions by
 * itself. CAutomationServer builds host, document, automation and adaptor in that order, because
 * each refers to the one before, and takes them down with the bus entries first.
 */
#include "app/automation/document_adaptor.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <QMetaObject>
#include <QMetaType>
#include <QSettings>

#include <cstdio>

#include "app/doc/parlo_vorn_doc.h"

namespace {

CString FromQ(const QString& text) { return CString(text.toStdString()); }
QString ToQ(const CString& text) { return QString::fromStdString(text.str()); }

// D-Bus has no null string, so an empty text is the only way a client can leave an argument out.
std::optional<CString> Given(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return FromQ(text);
}

// A number comes as "u", a text as "s"; every other type is refused.
AutomationValue FromVariant(const QDBusVariant& value) {
    const QVariant v = value.variant();
    switch (v.metaType().id()) {
    case QMetaType::UInt: return static_cast<DWORD>(v.toUInt());
    case QMetaType::QString: return FromQ(v.toString());
    // A signed "i" ends here too, even when its value would fit a "u". The empty value is refused
    // later by SetDictParameter, which sets the error the client can read.
    default: return std::monostate{};
    }
}

QDBusVariant ToVariant(const AutomationValue& value) {
    if (const DWORD* number = std::get_if<DWORD>(&value)) return QDBusVariant(QVariant::fromValue(uint(*number)));
    if (const CString* text = std::get_if<CString>(&value)) return QDBusVariant(QVariant(ToQ(*text)));
    // A variant on the bus must hold something, so a value that was never filled in travels as an
    // empty text. The client has to look at ok to tell it from a real empty text.
    return QDBusVariant(QVariant(QString()));
}

// The out value is written even when get fails, since the reply carries it either way. A failed
// get leaves the local value empty, so the client receives false and an empty text.
template <class Get>
bool GetInto(const QString& key, QDBusVariant& out, Get get) {
    AutomationValue value;
    const bool ok = get(FromQ(key), value);
    out = ToVariant(value);
    return ok;
}

}  // namespace

// ---- the adaptor

CDocumentAdaptor::CDocumentAdaptor(QObject* parent, CDocAutomation& automation)
    : QDBusAbstractAdaptor(parent), m_automation(automation) {}

bool CDocumentAdaptor::OpenDocument(const QString& path) { return m_automation.OpenDocument(FromQ(path)); }
// Without a path the automation falls back on the one the document already has, and fails with
// kMissingArgument if there is none.
bool CDocumentAdaptor::SaveDocument(const QString& path) { return m_automation.SaveDocument(Given(path)); }
bool CDocumentAdaptor::StartMonitor() { return m_automation.StartMonitor(); }
bool CDocumentAdaptor::StopMonitor() { return m_automation.StopMonitor(); }
// A call always carries both names; an empty one means no port.
bool CDocumentAdaptor::SetCommunicationPorts(const QString& portA, const QString& portB) {
    // FromQ and not Given: a missing port name would be refused with kMissingArgument, while an
    // empty one must get through.
    return m_automation.SetCommunicationPorts(FromQ(portA), FromQ(portB));
}
bool CDocumentAdaptor::StartCapture() { return m_automation.StartCapture(); }
bool CDocumentAdaptor::StopCapture() { return m_automation.StopCapture(); }

bool CDocumentAdaptor::GetParameter(const QString& key, QDBusVariant& value) {
    return GetInto(key, value,
                   [this](const CString& k, AutomationValue& v) { return m_automation.GetParameter(k, v); });
}
bool CDocumentAdaptor::SetParameter(const QString& key, const QDBusVariant& value) {
    return m_automation.SetParameter(FromQ(key), FromVariant(value));
}
bool CDocumentAdaptor::GetParameterProtocolDefaults(const QString& key, QDBusVariant& value) {
    return GetInto(key, value, [this](const CString& k, AutomationValue& v) {
        return m_automation.GetParameterProtocolDefaults(k, v);
    });
}
bool CDocumentAdaptor::SetParameterProtocolDefaults(const QString& key, const QDBusVariant& value) {
    return m_automation.SetParameterProtocolDefaults(FromQ(key), FromVariant(value));
}
bool CDocumentAdaptor::SetParameterProtocolOptions(const QString& key, const QDBusVariant& value) {
    return m_automation.SetParameterProtocolOptions(FromQ(key), FromVariant(value));
}
bool CDocumentAdaptor::GetParameterPointInfo(const QString& key, QDBusVariant& value) {
    return GetInto(key, value,
                   [this](const CString& k, AutomationValue& v) { return m_automation.GetParameterPointInfo(k, v); });
}
bool CDocumentAdaptor::SetParameterPointInfo(const QString& key, const QDBusVariant& value) {
    return m_automation.SetParameterPointInfo(FromQ(key), FromVariant(value));
}
bool CDocumentAdaptor::GetParameterProtocolOptions(const QString& key, QDBusVariant& value) {
    return GetInto(key, value, [this](const CString& k, AutomationValue& v) {
        return m_automation.GetParameterProtocolOptions(k, v);
    });
}

bool CDocumentAdaptor::GetProtocolName(QString& name) {
    CString text;
    const bool ok = m_automation.GetProtocolName(text);
    name = ToQ(text);
    return ok;
}

bool CDocumentAdaptor::GetCommunicationStats(QList<uint>& counters) {
    std::array<DWORD, CDocAutomation::kStatisticsCount> values{};
    const bool ok = m_automation.GetCommunicationStats(values);
    // Emptied first, so that the reply holds exactly kStatisticsCount numbers in index order,
    // whatever was in the list before.
    counters.clear();
    for (DWORD v : values) counters.append(v);
    return ok;
}

bool CDocumentAdaptor::SetMsgBoxEnable(bool enable) { return m_automation.SetMsgBoxEnable(enable ? TRUE : FALSE); }

uint CDocumentAdaptor::GetLastError(QString& text) {
    // After a success the text is empty, because Result clears the reason and kOk has no standard
    // text.
    text = ToQ(m_automation.LastErrorText());
    return static_cast<uint>(m_automation.LastError());
}

// ---- the host

void CHeadlessDocHost::SetDocument(CParloVornDoc* doc, CDocAutomation* automation) {
    m_doc = doc;
    m_automation = automation;
}

// Queued even when called on the host's own thread, so the caller returns before any view is
// updated. The payload is moved into the call and thus outlives the caller's copy.
void CHeadlessDocHost::PostUpdateAllViews(int hint, HintPayload payload) {
    QMetaObject::invokeMethod(
        this,
        [this, hint, payload = std::move(payload)] {
            // Tested on delivery, not on posting: the document may have been detached in between.
            if (m_doc) m_doc->UpdateAllViews(nullptr, hint, payload);
        },
        Qt::QueuedConnection);
}

void CHeadlessDocHost::PostStopCommand() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_automation) m_automation->StopMonitor();
        },
        Qt::QueuedConnection);
}

void CHeadlessDocHost::PostConnectPorts() {}

// Returns at once instead of waiting for an answer, so a bus call that raises a question is not
// held up by it.
MsgAnswer CHeadlessDocHost::Ask(const DocPrompt& prompt) {
    std::fprintf(stderr, "Kestrix: %s\n", prompt.Text().c_str());
    return DefaultAnswer(prompt.buttons);
}

// The key is section and entry joined by a slash, "A" and "B" giving "A/B". An entry that was
// never written comes back as an empty text.
CString CHeadlessDocHost::GetProfileString(const char* section, const char* entry) {
    return FromQ(QSettings("Veltrona", "Kestrix").value(QString("%1/%2").arg(section, entry)).toString());
}

// Organisation, application and key form must stay the same as in GetProfileString, or written
// values are not found again.
void CHeadlessDocHost::WriteProfileString(const char* section, const char* entry, const CString& value) {
    QSettings("Veltrona", "Kestrix").setValue(QString("%1/%2").arg(section, entry), ToQ(value));
}

// ---- the server

CAutomationServer::CAutomationServer(QDBusConnection bus) : m_bus(std::move(bus)) {}

// The order matters. The bus entries go first so that no new call arrives, then the adaptor, which
// refers to the automation. The document is closed while its host is still attached; only then are
// the host's pointers cleared. The automation goes before the document it refers to, and the host
// is destroyed last, as a member.
CAutomationServer::~CAutomationServer() {
    m_bus.unregisterObject(kPath);
    m_bus.unregisterService(kService);
    m_object.reset();
    if (m_doc) m_doc->OnCloseDocument();
    if (m_host) m_host->SetDocument(nullptr, nullptr);
    m_automation.reset();
    m_doc.reset();
}

std::unique_ptr<CAutomationServer> CAutomationServer::Start(QDBusConnection bus, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return nullptr;
    };
    // Checked before anything is built, so without a bus no document is created.
    if (!bus.isConnected()) return fail("no D-Bus session bus: " + bus.lastError().message());
    std::unique_ptr<CAutomationServer> server(new CAutomationServer(bus));
    server->m_host = std::make_unique<CHeadlessDocHost>();
    server->m_doc = std::make_unique<CParloVornDoc>(*server->m_host);
    server->m_automation = std::make_unique<CDocAutomation>(*server->m_doc);
    server->m_host->SetDocument(server->m_doc.get(), server->m_automation.get());
    // The client's messages must not wait for a user who is not there.
    server->m_doc->OnNewDocument();
    server->m_object = std::make_unique<QObject>();
    // Not a leak: the adaptor is a child of m_object, which deletes it. Being a child is also how
    // ExportAdaptors finds it.
    new CDocumentAdaptor(server->m_object.get(), *server->m_automation);
    // The object is registered before the name, so a client that sees the name appear finds the
    // object already there.
    if (!bus.registerObject(kPath, server->m_object.get(), QDBusConnection::ExportAdaptors))
        return fail(QString("cannot register %1: %2").arg(kPath, bus.lastError().message()));
    // The name is asked for without queueing: a second program on the bus
    // is told at once that the first one has it.
    QDBusConnectionInterface* names = bus.interface();
    // Without a bus interface an invalid reply is made up, so that both ways of getting no answer
    // share the error path below.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        names ? names->registerService(kService, QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement)
              : QDBusReply<
                    QDBusConnectionInterface::RegisterServiceReply>(QDBusError(QDBusError::Disconnected,
                                                                               "the bus answers no name requests"));
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(kPath);
        if (!reply.isValid())
            return fail(QString("cannot ask for the name %1: %2").arg(kService, reply.error().message()));
        QString owner;
        // names cannot be null here, as that gave an invalid reply and returned above. The process
        // number is an extra: if the bus does not tell it, owner stays empty and the message reads
        // well without it.
        if (const QDBusReply<uint> pid = names->servicePid(kService); pid.isValid())
            owner = QString(" by process %1").arg(pid.value());
        return fail(QString("the name %1 is already owned%2 on this session bus: another program serves "
                            "the document there (end it first, or use another session bus)")
                        .arg(kService, owner));
    }
    return server;
}
