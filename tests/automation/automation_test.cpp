// The automation interface as a client on the session bus sees it. The
// tests run under dbus-run-session: the bus is a real one of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>

#include <fstream>
#include <functional>
#include <map>

#include "app/automation/document_adaptor.h"
#include "app/doc/parlo_vorn_doc.h"
#include "core/dict.h"
#include "doc/doc_fixtures.h"
#include "engine/monitor/line_statistics.h"
#include "engine/ports/port_registry.h"
#include "engine/registry/protocol_holder.h"
#include "engine/registry/protocol_ids.h"
#include "platform/nic_capture.h"
#include "support/line_test_protocol.h"
#include "support/serial_fixtures.h"

namespace {

using namespace kxtest;

class AppEnvironment : public testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "automation_tests";
        static char* argv[] = {name, nullptr};
        // The settings profile (the devices a client named) in a folder of
        // the tests' own.
        profile = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, profile->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile->path());
        app = new QCoreApplication(argc, argv);
    }
    void TearDown() override {
        delete app;
        profile.reset();
    }
    QCoreApplication* app = nullptr;
    std::unique_ptr<QTemporaryDir> profile;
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
    std::string LastErrorText() { return Call("GetLastError").value(1).toString().toStdString(); }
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
        const char* get;
        const char* set;
        std::function<CKTDict&(CParloVornDoc&)> dict;
        const char* number;  // a key its readers know, absent from a new document
    };
    const Dictionary dictionaries[] = {
        {"GetParameter", "SetParameter", [](CParloVornDoc& d) -> CKTDict& { return d.GetSettings(); }, "ai_choices"},
        {"GetParameterProtocolDefaults", "SetParameterProtocolDefaults",
         [](CParloVornDoc& d) -> CKTDict& { return d.GetProtocolDefaults(); }, "func_mask"},
        {"GetParameterProtocolOptions", "SetParameterProtocolOptions",
         [](CParloVornDoc& d) -> CKTDict& { return d.GetProtocolOptions(); }, "func_mask"},
        {"GetParameterPointInfo", "SetParameterPointInfo",
         [](CParloVornDoc& d) -> CKTDict& { return d.GetPointInfo(); }, "ctl_pt_high"},
    };
    for (const Dictionary& d : dictionaries) {
        SCOPED_TRACE(d.set);
        const QString number = d.number;
        ASSERT_FALSE(d.dict(Doc()).Has(d.number));
        // A text key the dictionary holds (a protocol file may bring one).
        d.dict(Doc()).SetString("kx_text", "first");

        // A number, a negative number (as its 32-bit pattern), a text.
        EXPECT_TRUE(CallOk(d.set, {number, Wrap(uint(9600))}));
        EXPECT_EQ(d.dict(Doc()).GetInt(d.number), 9600);
        EXPECT_EQ(Value(Call(d.get, {number})), QVariant(uint(9600)));
        EXPECT_TRUE(CallOk(d.set, {number, Wrap(uint(0xFFFFFFFE))}));
        EXPECT_EQ(d.dict(Doc()).GetInt(d.number), -2);
        EXPECT_TRUE(CallOk(d.set, {"kx_text", Wrap(QString("plc-1 'north'"))}));
        EXPECT_EQ(d.dict(Doc()).GetValue("kx_text").GetText().str(), "plc-1 'north'");
        const QList<QVariant> text = Call(d.get, {"kx_text"});
        EXPECT_TRUE(text.value(0).toBool());
        EXPECT_EQ(Value(text), QVariant(QString("plc-1 'north'")));
        EXPECT_TRUE(CallOk(d.set, {number, Wrap(uint(9600))}));

        // A value of another kind than its key's is refused and changes
        // nothing: types other than "u" and "s", a text for a number, a
        // number for a text.
        const struct {
            QString key;
            QVariant value;
            const char* why;
        } wrongKinds[] = {
            {number, int(5), "32-bit number"},
            {number, 2.5, "32-bit number"},
            {number, QString("9600"), "takes a number"},
            {"kx_text", uint(7), "takes a text"},
        };
        for (const auto& w : wrongKinds) {
            SCOPED_TRACE(w.value.typeName());
            EXPECT_FALSE(CallOk(d.set, {w.key, Wrap(w.value)}));
            EXPECT_EQ(LastError(), uint(CDocAutomation::kWrongType));
            EXPECT_THAT(LastErrorText(), testing::HasSubstr(w.why));
        }
        EXPECT_EQ(d.dict(Doc()).GetInt(d.number), 9600);
        EXPECT_EQ(d.dict(Doc()).GetValue("kx_text").GetText().str(), "plc-1 'north'");

        // A key no reader knows is refused, not stored for nothing; reading
        // one that is not there says which.
        EXPECT_FALSE(CallOk(d.set, {"kx_missing", Wrap(uint(1))}));
        EXPECT_EQ(LastError(), uint(CDocAutomation::kNoSuchKey));
        EXPECT_THAT(LastErrorText(), testing::HasSubstr("\"kx_missing\""));
        EXPECT_FALSE(d.dict(Doc()).Has("kx_missing"));
        EXPECT_FALSE(CallOk(d.get, {"kx_missing"}));
        EXPECT_EQ(LastError(), uint(CDocAutomation::kNoSuchKey));

        // Keys and texts a document file could not keep are refused before
        // they enter: a save would refuse the document after them.
        for (const char* key : {"END", "two words", "a=b", "cost$", "say\"", ""}) {
            SCOPED_TRACE(key);
            EXPECT_FALSE(CallOk(d.set, {QString(key), Wrap(uint(1))}));
            EXPECT_EQ(LastError(), uint(CDocAutomation::kUnkeepableText));
            EXPECT_FALSE(d.dict(Doc()).Has(key));
        }
        EXPECT_FALSE(CallOk(d.set, {"kx_text", Wrap(QString("two\nlines"))}));
        EXPECT_EQ(LastError(), uint(CDocAutomation::kUnkeepableText));
        EXPECT_EQ(d.dict(Doc()).GetValue("kx_text").GetText().str(), "plc-1 'north'");

        // A stored text that is not UTF-8 is not handed over altered.
        d.dict(Doc()).SetString("kx_latin", CString("caf\xE9"));
        EXPECT_FALSE(CallOk(d.get, {"kx_latin"}));
        EXPECT_EQ(LastError(), uint(CDocAutomation::kNotUtf8));
    }

    // Keys known only to the settings' readers take their own kind; the
    // list of exchange-parameter defaults is neither a number nor a text.
    EXPECT_TRUE(CallOk("SetParameter", {"capture_file", Wrap(QString("north.cpt"))}));
    EXPECT_FALSE(CallOk("SetParameter", {"capture_file", Wrap(uint(1))}));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kWrongType));
    EXPECT_FALSE(CallOk("SetParameter", {"spcl_def", Wrap(uint(1))}));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kWrongType));
    EXPECT_FALSE(CallOk("GetParameter", {"spcl_def"}));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kWrongType));

    // What was accepted can be saved: no refused input is left behind to
    // fail every later save.
    EXPECT_TRUE(CallOk("SaveDocument", {QString::fromStdString(folders.File("kept.mon").string())}));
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
}

// A refused open says why in GetLastError, whether or not message boxes are
// on, and leaves the document as it was.
TEST_F(AutomationTest, ARefusedOpenGivesItsRealReason) {
    const std::filesystem::path damaged = folders.File("damaged.mon");
    {
        std::ofstream out(damaged, std::ios::binary);
        out << "FileVersion = 2\r\nentry\r\n  protocol = 0\r\n  stray line\r\nEND\r\n";
    }
    std::filesystem::create_directories(folders.File("folder.mon"));
    const struct {
        std::filesystem::path path;
        CDocAutomation::ErrorCode code;
        const char* says;
    } cases[] = {
        {folders.File("none.mon"), CDocAutomation::kFileNotFound, "No such file or directory"},
        {damaged, CDocAutomation::kDamagedFile, ", line 4: "},
        {folders.File("folder.mon"), CDocAutomation::kFileUnreadable, "folder.mon"},
    };
    EXPECT_TRUE(CallOk("SetParameter", {"resp_time", Wrap(uint(77))}));
    for (bool boxes : {false, true}) {
        EXPECT_TRUE(CallOk("SetMsgBoxEnable", {boxes}));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path.string());
            Doc().SetModifiedFlag(TRUE);
            EXPECT_FALSE(CallOk("OpenDocument", {QString::fromStdString(c.path.string())}));
            EXPECT_EQ(LastError(), uint(c.code));
            EXPECT_THAT(LastErrorText(), testing::HasSubstr(c.says));
            EXPECT_THAT(LastErrorText(), testing::HasSubstr(c.path.filename().string()));
            EXPECT_EQ(Doc().GetSettings().GetInt("resp_time"), 77);
            EXPECT_TRUE(Doc().IsModified()) << "a refused open keeps the document's changes marked";
        }
    }
    // A save that cannot write says so too.
    EXPECT_FALSE(CallOk("SaveDocument", {QString::fromStdString(folders.File("no/such/folder/x.mon").string())}));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kFailed));
    EXPECT_THAT(LastErrorText(), testing::HasSubstr("x.mon"));
}

TEST_F(AutomationTest, TheProtocolIsSelectedByNumberOrNothingChanges) {
    ASSERT_EQ(Doc().GetProtocolId(), kBinary);
    const std::vector<std::string> binaryExchanges = Names(Doc().GetExchanges());

    // A number no protocol has, or a number given as text: refused, nothing
    // changed, the stored setting included.
    EXPECT_FALSE(CallOk("SetParameter", {"protocol", Wrap(uint(9999))}));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kUnknownProtocol));
    EXPECT_THAT(LastErrorText(), testing::HasSubstr("9999"));
    EXPECT_FALSE(CallOk("SetParameter", {"protocol", Wrap(QString("32"))}));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kWrongType));
    // A protocol of the program whose files this installation lacks.
    if (!CProtocolHolder::DisplayNameOf(protocol_id::kModbusTcp).IsEmpty()) {
        EXPECT_FALSE(CallOk("SetParameter", {"protocol", Wrap(uint(protocol_id::kModbusTcp))}));
        EXPECT_EQ(LastError(), uint(CDocAutomation::kFailed));
        EXPECT_THAT(LastErrorText(), testing::HasSubstr("not in the PRM file")) << "the reason, not a generic text";
    }
    EXPECT_EQ(Doc().GetProtocolId(), kBinary);
    EXPECT_EQ(Doc().GetSettings().GetInt("protocol"), kBinary);
    EXPECT_EQ(Names(Doc().GetExchanges()), binaryExchanges);

    // A protocol that loads takes effect: its name, its exchanges, its
    // defaults.
    EXPECT_TRUE(CallOk("SetParameter", {"protocol", Wrap(uint(kGeneric))}));
    EXPECT_EQ(Doc().GetProtocolId(), kGeneric);
    EXPECT_EQ(Doc().GetSettings().GetInt("protocol"), kGeneric);
    EXPECT_EQ(Call("GetProtocolName").value(1).toString().toStdString(),
              CProtocolHolder::DisplayNameOf(kGeneric).str());
    EXPECT_NE(Names(Doc().GetExchanges()), binaryExchanges);
    EXPECT_EQ(Value(Call("GetParameter", {"protocol"})), QVariant(uint(kGeneric)));
    // The one in effect again: true, nothing to do.
    EXPECT_TRUE(CallOk("SetParameter", {"protocol", Wrap(uint(kGeneric))}));
    EXPECT_EQ(Doc().GetProtocolId(), kGeneric);

    // Not under a running line.
    TestLine line;
    EXPECT_TRUE(CallOk("SetMsgBoxEnable", {false}));
    EXPECT_TRUE(CallOk("SetCommunicationPorts", {QString::fromStdString(line.name.str()), QString()}));
    ASSERT_TRUE(CallOk("StartMonitor"));
    EXPECT_FALSE(CallOk("SetParameter", {"protocol", Wrap(uint(kBinary))}));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kRunActive));
    EXPECT_EQ(Doc().GetProtocolId(), kGeneric);
    EXPECT_TRUE(CallOk("StopMonitor"));
}

// Damage in the protocol files reaches a client with message boxes off: the
// call fails with the file, the line and what is wrong there.
TEST_F(AutomationTest, DamagedProtocolFilesAreReportedWithFileAndLine) {
    const std::filesystem::path cfg = folders.Program() / "Protocol.cfg";
    const std::filesystem::path prm = folders.Program() / "Protocol.prm";
    const std::string cfgText = ReadText(cfg);
    const std::string prmText = ReadText(prm);
    const struct {
        const char* what;
        std::filesystem::path file;
        std::string text;
        std::string says;
    } cases[] = {
        {"exchange templates cut short", cfg, cfgText.substr(0, cfgText.find("END", cfgText.find("[GENERIC]"))),
         "Protocol.cfg, line 16: the section [GENERIC] has no [P-END]: the file is cut short"},
        {"a number past 32 bits", prm,
         prmText.substr(0, prmText.find("data_bits = 7", prmText.find("[GENERIC]"))) + "data_bits = 4294967296" +
             prmText.substr(prmText.find("data_bits = 7", prmText.find("[GENERIC]")) + 13),
         "the value of \"data_bits\" does not fit 32 bits"},
    };
    EXPECT_TRUE(CallOk("SetMsgBoxEnable", {false}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(c.file, c.text);
        ASSERT_TRUE(CallOk("SetParameter", {"protocol", Wrap(uint(kBinary))}));
        EXPECT_FALSE(CallOk("SetParameter", {"protocol", Wrap(uint(kGeneric))}));
        EXPECT_EQ(LastError(), uint(CDocAutomation::kDamagedFile));
        EXPECT_THAT(LastErrorText(), testing::HasSubstr(c.file.string()));
        EXPECT_THAT(LastErrorText(), testing::HasSubstr(c.says));
        WriteText(cfg, cfgText);
        WriteText(prm, prmText);
    }
    // Whole files again: no word.
    ASSERT_TRUE(CallOk("SetParameter", {"protocol", Wrap(uint(kBinary))}));
    EXPECT_TRUE(CallOk("SetParameter", {"protocol", Wrap(uint(kGeneric))}));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kOk));
}

// A number outside what its key takes is refused when it is set, with the
// values it takes, as the settings pages refuse it.
TEST_F(AutomationTest, NumbersOutsideTheirKeysRangeAreRefusedWhenSet) {
    const struct {
        const char* method;
        const char* key;
        uint value;
        const char* says;
    } refused[] = {
        {"SetParameter", "baud", 0, "takes a rate the line can be set to"},
        {"SetParameterProtocolDefaults", "data_bits", 0x80000000u, "takes a value from 1 to 64; 2147483648 is outside"},
        {"SetParameterProtocolOptions", "FragmentSize", 0, "takes a value from 11 to 65536; 0 is outside"},
        {"SetParameter", "char_gap", 70000, "takes a value from 0 to 65535"},
        {"SetParameter", "resp_time", 0x80000000u, "takes a value from 0 to 2147483647"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.key);
        EXPECT_FALSE(CallOk(r.method, {r.key, Wrap(r.value)}));
        EXPECT_EQ(LastError(), uint(CDocAutomation::kWrongType));
        EXPECT_THAT(LastErrorText(), testing::HasSubstr(std::string("\"") + r.key + "\""));
        EXPECT_THAT(LastErrorText(), testing::HasSubstr(r.says));
    }
    EXPECT_FALSE(Doc().GetSettings().Has("char_gap"));
    EXPECT_TRUE(CallOk("SetParameter", {"baud", Wrap(uint(19200))}));
    EXPECT_TRUE(CallOk("SetParameterProtocolDefaults", {"data_bits", Wrap(uint(8))}));
    EXPECT_TRUE(CallOk("SetParameter", {"char_gap", Wrap(uint(65535))}));
    EXPECT_EQ(Doc().GetSettings().GetInt("char_gap"), 65535);
}

TEST_F(AutomationTest, ProtocolNamePortsAndCounters) {
    const QList<QVariant> name = Call("GetProtocolName");
    ASSERT_EQ(name.size(), 2);
    EXPECT_TRUE(name[0].toBool());
    EXPECT_EQ(name[1].toString().toStdString(), Doc().GetProtocolDisplayName().str());
    EXPECT_FALSE(name[1].toString().isEmpty());

    // Ports that are there are taken, an empty name stands for none.
    TestLine line;
    const QString there = QString::fromStdString(line.name.str());
    EXPECT_TRUE(CallOk("SetCommunicationPorts", {there, QString()}));
    EXPECT_EQ(Doc().GetPortA().str(), line.name.str());
    EXPECT_EQ(Doc().GetPortB().str(), "");
    // Any name is taken, there or not (a port made later, an adapter plugged
    // in before the run); a start on one that is not there says so.
    EXPECT_TRUE(CallOk("SetCommunicationPorts", {"COM64", "/dev/kx-nothing"}));
    EXPECT_EQ(Doc().GetPortA().str(), "COM64");
    EXPECT_EQ(Doc().GetPortB().str(), "/dev/kx-nothing");
    EXPECT_TRUE(CallOk("SetMsgBoxEnable", {false}));
    EXPECT_FALSE(CallOk("StartMonitor"));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kPortNotOpened));
    EXPECT_THAT(LastErrorText(), testing::HasSubstr("Unable to Open Port COM64\nNo serial port is named COM64"));
    // A device path (a pseudo-terminal here) becomes a port, as Add Device
    // makes one, kept in the settings profile; the run opens it.
    PtyPair other;
    ASSERT_FALSE(other.path.IsEmpty());
    EXPECT_TRUE(CallOk("SetCommunicationPorts", {QString::fromStdString(other.path.str()), QString()}));
    EXPECT_EQ(CQorPortRegistry().GetPortPath(Doc().GetPortA()).str(), other.path.str());
    EXPECT_THAT(Doc().GetAddedDevices(), testing::Contains(other.path));
    EXPECT_TRUE(CallOk("StartMonitor"));
    EXPECT_TRUE(Doc().IsRunning());
    EXPECT_TRUE(CallOk("StopMonitor"));
    Doc().RemoveDevice(other.path);
    Doc().RemoveDevice("/dev/kx-nothing");
    // A network adapter is a port too (for the network protocols).
    std::vector<CString> adapters;
    CQorNicRegistry().GetDescriptions(adapters);
    if (!adapters.empty()) {
        EXPECT_TRUE(CallOk("SetCommunicationPorts", {QString::fromStdString(adapters[0].str()), QString()}));
        EXPECT_EQ(Doc().GetPortA().str(), adapters[0].str());
    }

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
}

// A port that is there but would not open: the start fails and says which.
TEST_F(AutomationTest, AStartOnAPortThatWouldNotOpenSaysSo) {
    CQorPortRegistry ports;
    const int com = ports.AddPortPath("/dev/null");  // a device, but no terminal
    ASSERT_NE(com, 0);
    const QString name = QString::fromStdString(CQorPortRegistry::PortName(com).str());
    EXPECT_TRUE(CallOk("SetMsgBoxEnable", {false}));
    EXPECT_TRUE(CallOk("SetCommunicationPorts", {name, QString()}));
    EXPECT_FALSE(CallOk("StartMonitor"));
    EXPECT_EQ(LastError(), uint(CDocAutomation::kPortNotOpened));
    EXPECT_THAT(LastErrorText(), testing::HasSubstr("Unable to Open Port " + name.toStdString()));
    EXPECT_FALSE(Doc().IsRunning());
    ports.RemovePortPath("/dev/null");
}

// The description a client reads lists every method of the adaptor with
// the arguments it takes and gives back.
TEST_F(AutomationTest, IntrospectionListsEveryMethodWithItsArguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(CAutomationServer::kService, CAutomationServer::kPath,
                                                          "org.freedesktop.DBus.Introspectable", "Introspect");
    QDBusPendingCall pending = client->asyncCall(message, 10000);
    ASSERT_TRUE(SpinUntil([&] { return pending.isFinished(); }));
    const QString xml = pending.reply().arguments().value(0).toString();

    // method name -> its arguments' directions and types, as listed.
    std::map<std::string, std::vector<std::string>> listed;
    QXmlStreamReader reader(xml);
    QString interface, method;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement()) continue;
        const QXmlStreamAttributes a = reader.attributes();
        if (reader.name() == u"interface") interface = a.value("name").toString();
        if (interface != CAutomationServer::kService) continue;
        if (reader.name() == u"method") {
            method = a.value("name").toString();
            listed[method.toStdString()];
        }
        if (reader.name() == u"arg")
            listed[method.toStdString()].push_back(a.value("direction").toString().toStdString() + " " +
                                                   a.value("type").toString().toStdString());
    }
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();

    // What the adaptor's methods take: a reference that is not const is given
    // back after the result.
    const QMetaObject& meta = CDocumentAdaptor::staticMetaObject;
    int methods = 0;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        if (m.methodType() != QMetaMethod::Slot) continue;
        ++methods;
        SCOPED_TRACE(m.name().toStdString());
        std::vector<std::string> ins, outs;
        outs.push_back(std::string("out ") + (m.returnMetaType() == QMetaType::fromType<uint>() ? "u" : "b"));
        for (const QByteArray& type : m.parameterTypes()) {
            const bool out = type.endsWith('&');
            const QByteArray bare = out ? type.chopped(1) : type;
            const std::string signature = bare == "QString"        ? "s"
                                          : bare == "QDBusVariant" ? "v"
                                          : bare == "bool"         ? "b"
                                          : bare == "QList<uint>"  ? "au"
                                                                   : "?" + bare.toStdString();
            (out ? outs : ins).push_back((out ? "out " : "in ") + signature);
        }
        ins.insert(ins.end(), outs.begin(), outs.end());
        ASSERT_TRUE(listed.count(m.name().toStdString())) << "not listed";
        EXPECT_EQ(listed[m.name().toStdString()], ins);
    }
    EXPECT_EQ(methods, 19);
    EXPECT_EQ(listed.size(), size_t(methods)) << "every listed method is one the adaptor has";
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
