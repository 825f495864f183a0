// The document's automation interface on the D-Bus session bus: service
// "QORVorn.Document", object "/Document", interface "QORVorn.Document".
//
// Each method returns whether it did what was asked (a boolean); results a
// method hands back by reference arrive as out arguments after it:
//   GetParameter...(key) -> (ok, value)   value a variant: "u" or "s"
//   SetParameter...(key, value)           value "u" (number) or "s" (text);
//                                         any other type returns false
//   GetProtocolName() -> (ok, name)
//   GetCommunicationStats() -> (ok, counters)   nine unsigned integers
//   GetLastError() -> (code, text)
// An empty path stands for SaveDocument without a path. GetLastError tells
// why the last method returned false (CDocAutomation::ErrorCode).
//
// Works in a process without windows or display: it needs a
// QCoreApplication only.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

#include "app/doc/automation.h"
#include "app/doc/doc_host.h"

class CParloVornDoc;

class CDocumentAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "QORVorn.Document")
    // Written out: the generated description leaves out the methods whose
    // values are variants.
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"QORVorn.Document\">\n"
                "    <method name=\"OpenDocument\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"path\"/>\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "    </method>\n"
                "    <method name=\"SaveDocument\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"path\"/>\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "    </method>\n"
                "    <method name=\"StartMonitor\">\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "    </method>\n"
                "    <method name=\"StopMonitor\">\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "    </method>\n"
                "    <method name=\"SetCommunicationPorts\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"portA\"/>\n"
                "      <arg direction=\"in\" type=\"s\" name=\"portB\"/>\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "    </method>\n"
                "    <method name=\"GetParameter\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"key\"/>\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "      <arg direction=\"out\" type=\"v\" name=\"value\"/>\n"
                "    </method>\n"
                "    <method name=\"SetParameter\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"key\"/>\n"
                "      <arg direction=\"in\" type=\"v\" name=\"value\"/>\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "    </method>\n"
                "    <method name=\"StartCapture\">\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "    </method>\n"
                "    <method name=\"StopCapture\">\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "    </method>\n"
                "    <method name=\"GetParameterProtocolDefaults\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"key\"/>\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "      <arg direction=\"out\" type=\"v\" name=\"value\"/>\n"
                "    </method>\n"
                "    <method name=\"SetParameterProtocolDefaults\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"key\"/>\n"
                "      <arg direction=\"in\" type=\"v\" name=\"value\"/>\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "    </method>\n"
                "    <method name=\"SetParameterProtocolOptions\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"key\"/>\n"
                "      <arg direction=\"in\" type=\"v\" name=\"value\"/>\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "    </method>\n"
                "    <method name=\"GetParameterPointInfo\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"key\"/>\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "      <arg direction=\"out\" type=\"v\" name=\"value\"/>\n"
                "    </method>\n"
                "    <method name=\"SetParameterPointInfo\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"key\"/>\n"
                "      <arg direction=\"in\" type=\"v\" name=\"value\"/>\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "    </method>\n"
                "    <method name=\"GetParameterProtocolOptions\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"key\"/>\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "      <arg direction=\"out\" type=\"v\" name=\"value\"/>\n"
                "    </method>\n"
                "    <method name=\"GetProtocolName\">\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "      <arg direction=\"out\" type=\"s\" name=\"name\"/>\n"
                "    </method>\n"
                "    <method name=\"GetCommunicationStats\">\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "      <arg direction=\"out\" type=\"au\" name=\"counters\"/>\n"
                "      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"QList&lt;uint&gt;\"/>\n"
                "    </method>\n"
                "    <method name=\"SetMsgBoxEnable\">\n"
                "      <arg direction=\"in\" type=\"b\" name=\"enable\"/>\n"
                "      <arg direction=\"out\" type=\"b\" name=\"ok\"/>\n"
                "    </method>\n"
                "    <method name=\"GetLastError\">\n"
                "      <arg direction=\"out\" type=\"u\" name=\"code\"/>\n"
                "      <arg direction=\"out\" type=\"s\" name=\"text\"/>\n"
                "    </method>\n"
                "  </interface>\n")

public:
    CDocumentAdaptor(QObject* parent, CDocAutomation& automation);

public slots:
    bool OpenDocument(const QString& path);
    bool SaveDocument(const QString& path);
    bool StartMonitor();
    bool StopMonitor();
    bool SetCommunicationPorts(const QString& portA, const QString& portB);
    bool GetParameter(const QString& key, QDBusVariant& value);
    bool SetParameter(const QString& key, const QDBusVariant& value);
    bool StartCapture();
    bool StopCapture();
    bool GetParameterProtocolDefaults(const QString& key, QDBusVariant& value);
    bool SetParameterProtocolDefaults(const QString& key, const QDBusVariant& value);
    bool SetParameterProtocolOptions(const QString& key, const QDBusVariant& value);
    bool GetParameterPointInfo(const QString& key, QDBusVariant& value);
    bool SetParameterPointInfo(const QString& key, const QDBusVariant& value);
    bool GetParameterProtocolOptions(const QString& key, QDBusVariant& value);
    bool GetProtocolName(QString& name);
    bool GetCommunicationStats(QList<uint>& counters);
    bool SetMsgBoxEnable(bool enable);
    uint GetLastError(QString& text);

private:
    CDocAutomation& m_automation;
};

// The host of a document that no window shows: hints and commands posted
// from any thread reach the document on the GUI thread; messages go to the
// standard error stream and take their first button.
class CHeadlessDocHost : public QObject, public IDocHost {
    Q_OBJECT

public:
    CHeadlessDocHost() = default;
    void SetDocument(CParloVornDoc* doc, CDocAutomation* automation);

    void PostUpdateAllViews(int hint, HintPayload payload = {}) override;
    void PostStopCommand() override;
    void PostConnectPorts() override;
    void Beep() override {}
    MsgAnswer Ask(const DocPrompt& prompt) override;
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void SetCurrent(bool) override {}
    void HideSheetFrames() override {}
    void UpdateFrameTitle() override {}
    // The program's settings profile, as the windows keep it.
    CString GetProfileString(const char* section, const char* entry) override;
    void WriteProfileString(const char* section, const char* entry, const CString& value) override;

private:
    CParloVornDoc* m_doc = nullptr;
    CDocAutomation* m_automation = nullptr;
};

// One automation document served on a bus: the document (a new one, as
// File New makes it), its host, the methods and their adaptor.
class CAutomationServer {
public:
    static constexpr const char* kService = "QORVorn.Document";
    static constexpr const char* kPath = "/Document";

    ~CAutomationServer();
    // Null when the object or the service name cannot be registered; error
    // then says why.
    static std::unique_ptr<CAutomationServer> Start(QDBusConnection bus, QString* error = nullptr);

    CParloVornDoc& Document() { return *m_doc; }
    CDocAutomation& Automation() { return *m_automation; }

private:
    explicit CAutomationServer(QDBusConnection bus);

    QDBusConnection m_bus;
    std::unique_ptr<CHeadlessDocHost> m_host;
    std::unique_ptr<CParloVornDoc> m_doc;
    std::unique_ptr<CDocAutomation> m_automation;
    std::unique_ptr<QObject> m_object;  // owns the adaptor
};
