// The automation interface as a client on the session bus sees it. The
// tests run under dbus-run-session: the bus is a real one of their own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <functional>

#include "app/automation/document_adaptor.h"
#include "app/doc/parlo_vorn_doc.h"
#include "core/dict.h"
#include "doc/doc_fixtures.h"
#include "engine/monitor/line_statistics.h"
#include "support/line_test_protocol.h"

namespace {

using namespace kxtest;

class AppEnvironment : public testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "automation_tests";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
    }
    void TearDown() override { delete app; }
    QCoreApplication* app = nullptr;
};
[[maybe_unused]] testing::Environment* const kApp = testing::AddGlobalTestEnvironment(new AppEnvironment);

// Runs the event loop (the server's side) until done() or about 10 s.
bool SpinUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

class AutomationTest : public testing::Test {
protected:
    void SetUp() override {
        QString error;
        server = CAutomationServer::Start(QDBusConnection::sessionBus(), &error);
        ASSERT_TRUE(server) << error.toStdString();
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                                                 "automation-test-client"));
        ASSERT_TRUE(client->isConnected());
    }
    void TearDown() override {
        client.reset();
        QDBusConnection::disconnectFromBus("automation-test-client");
        server.reset();
    }

    // Calls a method through the bus and returns the reply's arguments.
    QList<QVariant> Call(const QString& method, const QList<QVariant>& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(CAutomationServer::kService, CAutomationServer::kPath,
                                                              CAutomationServer::kService, method);
        message.setArguments(args);
        QDBusPendingCall pending = client->asyncCall(message, 10000);
        EXPECT_TRUE(SpinUntil([&] { return pending.isFinished(); })) << method.toStdString();
        const QDBusMessage reply = pending.reply();
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << method.toStdString() << ": " << reply.errorMessage().toStdString();
        return reply.arguments();
    }
    bool CallOk(const QString& method, const QList<QVariant>& args = {}) {
        const QList<QVariant> out = Call(method, args);
        return !out.isEmpty() && out[0].toBool();
    }
    uint LastError() {
        const QList<QVariant> out = Call("GetLastError");
        return out.isEmpty() ? 0xFFFFFFFFu : out[0].toUInt();
    }
    static QVariant Wrap(const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); }
    // The value of a Get method's second out argument.
    static QVariant Value(const QList<QVariant>& out) {
        return out.size() < 2 ? QVariant() : qvariant_cast<QDBusVariant>(out[1]).variant();
    }
    CParloVornDoc& Doc() { return server->Document(); }

    DocFolders folders;
    std::unique_ptr<CAutomationServer> server;
    std::unique_ptr<QDBusConnection> client;
};

TEST_F(AutomationTest, ParametersOfEachDictionaryAreReadAndSetByType) {
    struct Dictionary {
        const char* get;  // null: this dictionary has no Get method of its own
        const char* set;
        std::function<CKTDict&(CParloVornDoc&)> dict;
    };
    const Dictionary dictionaries[] = {
        {"GetParameter", "SetParameter", [](CParloVornDoc& d) -> CKTDict& { return d.GetSettings(); }},
        {"GetParameterProtocolDefaults", "SetParameterProtocolDefaults",
         [](CParloVornDoc& d) -> CKTDict& { return d.GetProtocolDefaults(); }},
        {"GetParameterProtocolOptions", "SetParameterProtocolOptions",
         [](CParloVornDoc& d) -> CKTDict& { return d.GetProtocolOptions(); }},
        {"GetParameterPointInfo", "SetParameterPointInfo",
         [](CParloVornDoc& d) -> CKTDict& { return d.GetPointInfo(); }},
    };
    for (const Dictionary& d : dictionaries) {
        SCOPED_TRACE(d.set);
        // A number, a negative number (as its 32-bit pattern), a text; keys
        // that did not exist are created.
        EXPECT_TRUE(CallOk(d.set, {"kx_number", Wrap(uint(9600))}));
        EXPECT_EQ(d.dict(Doc()).GetInt("kx_number"), 9600);
        EXPECT_EQ(Value(Call(d.get, {"kx_number"})), QVariant(uint(9600)));
        EXPECT_TRUE(CallOk(d.set, {"kx_negative", Wrap(uint(0xFFFFFFFE))}));
        EXPECT_EQ(d.dict(Doc()).GetInt("kx_negative"), -2);
        EXPECT_TRUE(CallOk(d.set, {"kx_text", Wrap(QString("plc-1 'north'"))}));
        EXPECT_EQ(d.dict(Doc()).GetValue("kx_text").GetText().str(), "plc-1 'north'");
        const QList<QVariant> text = Call(d.get, {"kx_text"});
        EXPECT_TRUE(text.value(0).toBool());
        EXPECT_EQ(Value(text), QVariant(QString("plc-1 'north'")));

        // Types other than a 32-bit unsigned number or a text are refused
        // and change nothing.
        EXPECT_FALSE(CallOk(d.set, {"kx_number", Wrap(int(5))}));
        EXPECT_EQ(LastError(), uint(CDocAutomation::kWrongType));
        EXPECT_FALSE(CallOk(d.set, {"kx_number", Wrap(2.5)}));
        EXPECT_EQ(d.dict(Doc()).GetInt("kx_number"), 9600);

        // A key that is not there.
        EXPECT_FALSE(CallOk(d.get, {"kx_missing"}));
        EXPECT_EQ(LastError(), uint(CDocAutomation::kNoSuchKey));
    }
}

TEST_F(AutomationTest, DocumentsAreSavedAndOpenedByPath) {
    EXPECT_FALSE(CallOk("SaveDocument", {QString()})) << "a document never saved has no path";
    EXPECT_EQ(LastError(), uint(CDocAutomation::kMissingArgument));

    const QString path = QString::fromStdString(folders.File("line.mon").string());
    EXPECT_TRUE(CallOk("SetParameter", {"resp_time", Wrap(uint(4321))}));
    EXPECT_TRUE(CallOk("SaveDocument", {path}));
    ASSERT_TRUE(std::filesystem::exists(folders.File("line.mon")));

    EXPECT_TRUE(CallOk("SetParameter", {"resp_time", Wrap(uint(1))}));
    Doc().SetModifiedFlag(TRUE);
    EXPECT_TRUE(CallOk("OpenDocument", {path}));
    EXPECT_EQ(Doc().GetSettings().GetInt("resp_time"), 4321);
    EXPECT_FALSE(Doc().IsModified());

    // Without a path the document goes back to the file it came from.
    EXPECT_TRUE(CallOk("SetParameter", {"resp_time", Wrap(uint(77))}));
    EXPECT_TRUE(CallOk("SaveDocument", {QString()}));
    EXPECT_TRUE(CallOk("OpenDocument", {path}));
    EXPECT_EQ(Doc().GetSettings().GetInt("resp_time"), 77);

    // A file that is not there: false, and the document stays as it was.
    EXPECT_TRUE(CallOk("SetMsgBoxEnable", {false}));
    EXPECT_FALSE(Doc().AreMessageBoxesEnabled());
    EXPECT_FALSE(CallOk("OpenDocument", {QString::fromStdString(folders.File("none.mon").string())}));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kFailed));
    EXPECT_EQ(Doc().GetSettings().GetInt("resp_time"), 77);
}

TEST_F(AutomationTest, ProtocolNamePortsAndCounters) {
    const QList<QVariant> name = Call("GetProtocolName");
    ASSERT_EQ(name.size(), 2);
    EXPECT_TRUE(name[0].toBool());
    EXPECT_EQ(name[1].toString().toStdString(), Doc().GetProtocolDisplayName().str());
    EXPECT_FALSE(name[1].toString().isEmpty());

    // Any names are taken, even of ports that are not there; they count
    // from the next start.
    EXPECT_TRUE(CallOk("SetCommunicationPorts", {QString("COM63"), QString("/dev/nothing")}));
    EXPECT_EQ(Doc().GetPortA().str(), "COM63");
    EXPECT_EQ(Doc().GetPortB().str(), "/dev/nothing");
    EXPECT_TRUE(CallOk("SetCommunicationPorts", {QString("COM1"), QString()}));
    EXPECT_EQ(Doc().GetPortB().str(), "");

    const QList<QVariant> stats = Call("GetCommunicationStats");
    ASSERT_EQ(stats.size(), 2);
    EXPECT_TRUE(stats[0].toBool());
    EXPECT_EQ(qdbus_cast<QList<uint>>(stats[1]).size(), CDocAutomation::kStatisticsCount);
}

TEST_F(AutomationTest, MonitorStartsAndStopsOnALineAndCountsItsFrames) {
    TestLine line;
    EXPECT_TRUE(CallOk("SetMsgBoxEnable", {false}));
    EXPECT_TRUE(CallOk("SetParameter", {"bottom_is_master", Wrap(uint(1))}));  // port A carries requests
    EXPECT_TRUE(CallOk("SetCommunicationPorts", {QString::fromStdString(line.name.str()), QString()}));
    EXPECT_TRUE(CallOk("StartMonitor"));
    EXPECT_TRUE(Doc().IsRunning());

    // What the menu does not allow while a run lasts is refused.
    EXPECT_FALSE(CallOk("StartMonitor"));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kRunActive));
    EXPECT_FALSE(CallOk("OpenDocument", {QString::fromStdString(folders.File("any.mon").string())}));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kRunActive));

    ASSERT_TRUE(line.Write({0x01}));  // a poll of RTU 1
    QList<uint> counters;
    EXPECT_TRUE(SpinUntil([&] {
        const QList<QVariant> out = Call("GetCommunicationStats");
        counters = out.size() == 2 ? qdbus_cast<QList<uint>>(out[1]) : QList<uint>();
        return counters.size() == CDocAutomation::kStatisticsCount && counters[LineStatistics::kFrames0] >= 1;
    }));
    EXPECT_EQ(counters.value(LineStatistics::kFrames1), 0u);

    EXPECT_TRUE(CallOk("StopMonitor"));
    EXPECT_FALSE(Doc().IsRunning());

    // A line that is not there: the start fails and says so.
    EXPECT_TRUE(CallOk("SetCommunicationPorts", {QString("/dev/kx-no-such-line"), QString()}));
    EXPECT_FALSE(CallOk("StartMonitor"));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kFailed));
    EXPECT_FALSE(Doc().IsRunning());
}

// Another process reaches the document by the service name.
TEST_F(AutomationTest, AnOutsideClientCallsTheDocument) {
    QProcess gdbus;
    gdbus.start("gdbus",
                {"call", "--session", "--dest", CAutomationServer::kService, "--object-path", CAutomationServer::kPath,
                 "--method", "QORVorn.Document.SetParameter", "baud", "<uint32 19200>"});
    ASSERT_TRUE(SpinUntil([&] { return gdbus.state() == QProcess::NotRunning; }));
    EXPECT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();
    EXPECT_EQ(gdbus.readAllStandardOutput().trimmed().toStdString(), "(true,)");
    EXPECT_EQ(Doc().GetSettings().GetInt("baud"), 19200);
}

}  // namespace
