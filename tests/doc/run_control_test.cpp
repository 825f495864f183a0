#include <gtest/gtest.h>

#include <termios.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/doc/parlo_vorn_doc.h"
#include "core/keys.h"
#include "doc/run_fixtures.h"
#include "engine/registry/protocol_ids.h"
#include "support/line_test_protocol.h"
#include "support/serial_fixtures.h"
#include "support/socket_peer.h"

namespace {

using namespace kxtest;

class RunControlTest : public testing::Test {
protected:
    // The run's advice, checked to begin with start (none when start is empty).
    std::string ExpectAdviceStartingWith(const std::string& start) {
        const std::string advice = doc.GetRunAdvice().str();
        if (start.empty())
            EXPECT_EQ(advice, "");
        else
            EXPECT_EQ(advice.rfind(start, 0), 0u) << advice;
        return advice;
    }
    void SetUp() override {
        doc.AddObserver(&frame);
        doc.AddObserver(&monitorView);
        doc.GetSettings().SetString(CString(keys::event_logfile), CString(logPath.string()));
        doc.ReadEventSettings();
    }
    void TearDown() override { doc.OnStop(); }

    void Load(int protocolId) {
        ASSERT_TRUE(doc.LoadProtocol(protocolId));
        doc.OnCreateDefaultExchangeList();
        host.Pump(doc);
        frame.hints.clear();
        host.Clear();
    }
    bool Write(const std::vector<BYTE>& bytes) { return line.Write(bytes); }
    std::vector<CKTMessage> StoredMessages() {
        std::vector<CKTMessage> out;
        CKTCaptureStore& store = doc.GetMessageStore();
        CQorCriticalSectionLock hold(store.GetLock());
        for (auto p = store.Begin(); p != store.End(); ++p) out.push_back(*p.Message());
        return out;
    }

    DocFolders folders;
    std::filesystem::path logPath = folders.File("EventLog.evl");
    QueueDocHost host;
    HintRecorder frame;
    HintRecorder monitorView{true};
    CParloVornDoc doc{host};
    TestLine line;
};

std::vector<LONGLONG> ValuesOf(const std::vector<QueueDocHost::Post>& posts, int hint) {
    std::vector<LONGLONG> out;
    for (const auto& p : posts)
        if (p.hint == hint) out.push_back(p.payload.value);
    return out;
}

// ---- whole runs on a pseudo-terminal ----------------------------------------------------------

TEST_F(RunControlTest, MonitorRunsTheLineIntoTheStoreTheLogAndTheViews) {
    Load(kBinary);
    doc.GetSettings().SetInt(CString(keys::bottom_is_master), 1);  // port A carries the requests
    doc.GetSettings().SetInt(CString(keys::exchevent), 3);
    doc.ReadEventSettings();
    doc.GetExchanges()[0]->SetEventFlag(TRUE);  // "Poll"
    doc.SetPortA(line.name);

    ASSERT_TRUE(doc.OnMonitor()) << (host.Texts().empty() ? "" : host.Texts()[0]);
    EXPECT_TRUE(doc.IsRunning());
    EXPECT_TRUE(doc.IsTickThreadRunning());
    EXPECT_TRUE(doc.IsEventLogOpen());
    EXPECT_EQ(frame.hints, std::vector<int>{HINT_RUN_STARTED});
    EXPECT_EQ(doc.GetRunnerName(), doc.GetRunner()->GetName());
    EXPECT_EQ(doc.GetPortsInUse(), "Port A: " + line.name);

    ASSERT_TRUE(Write({0x01}));  // Poll of RTU 1
    ASSERT_TRUE(host.WaitForHints(HINT_MESSAGE_ADDED, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the character gap ends it
    ASSERT_TRUE(Write({0x07}));                                   // no exchange
    ASSERT_TRUE(host.WaitForHints(HINT_MESSAGE_ADDED, 3));

    // The note comes before the frame that raised it; indexes in store order.
    const auto stored = StoredMessages();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].GetKind(), MK_NOTE);
    EXPECT_EQ(stored[0].GetText(), "Exchange Poll detected RTU 1 ");
    EXPECT_EQ(stored[1].GetText(), "Poll");
    EXPECT_EQ(BytesOf(stored[1]), std::vector<BYTE>{0x01});
    EXPECT_EQ(stored[2].GetText(), "");
    EXPECT_EQ(BytesOf(stored[2]), std::vector<BYTE>{0x07});
    EXPECT_EQ(host.Hints(), (std::vector<int>{HINT_EVENTLOG_CHANGED, 10, 10, 10}));
    EXPECT_EQ(ValuesOf(host.All(), HINT_MESSAGE_ADDED), (std::vector<LONGLONG>{0, 1, 2}));
    EXPECT_EQ(ReadText(logPath), stored[1].FormatStartTime(1).str() + " Exchange Poll detected RTU 1 \r\n");
    const LineStatistics& stats = doc.GetLineStatistics();
    EXPECT_EQ(stats.Get(LineStatistics::kFrames0), 2u);
    EXPECT_EQ(stats.Get(LineStatistics::kGood0), 1u);
    EXPECT_EQ(stats.Get(LineStatistics::kFrames1), 0u);

    // Nothing reached a view from the runner's threads: the posts reach them
    // in order once the GUI thread takes them.
    EXPECT_EQ(frame.hints, std::vector<int>{HINT_RUN_STARTED});
    host.Pump(doc);
    EXPECT_EQ(frame.hints, (std::vector<int>{HINT_RUN_STARTED, 17, 10, 10, 10}));
    for (std::thread::id id : frame.threads) EXPECT_EQ(id, std::this_thread::get_id());

    ASSERT_TRUE(doc.OnCommand(CParloVornDoc::kCmdStop));
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_FALSE(doc.IsTickThreadRunning());
    EXPECT_FALSE(doc.IsEventLogOpen());
    EXPECT_EQ(frame.hints.back(), HINT_RUN_STOPPED);
    EXPECT_EQ(doc.GetRunnerName(), "");

    // The counters run on across runs until they are reset.
    ASSERT_TRUE(doc.OnMonitor());
    ASSERT_TRUE(Write({0x01}));
    ASSERT_TRUE(host.WaitForHints(HINT_MESSAGE_ADDED, 5));
    EXPECT_EQ(stats.Get(LineStatistics::kFrames0), 3u);
    ASSERT_TRUE(doc.OnCommand(CParloVornDoc::kCmdResetStatistics));
    for (int i = 0; i < LineStatistics::kCount; ++i) EXPECT_EQ(stats.Get(i), 0u) << i;
}

// A Modbus RTU document, from the installed protocol files, runs its line
// at the standard's 9600 baud, 8 data bits, even parity, 1 stop bit.
TEST_F(RunControlTest, ModbusRtuDocumentStartsOnTheStandardLine) {
    for (const char* name : {"Protocol.prm", "Protocol.cfg"})
        std::filesystem::copy_file(std::filesystem::path(KX_BUILD_DIR) / name, folders.Program() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    host.profile["Settings/LastProtocol"] = protocol_id::kModbusRtu;
    ASSERT_TRUE(doc.OnNewDocument());
    ASSERT_EQ(doc.GetProtocolId(), protocol_id::kModbusRtu);
    EXPECT_EQ(doc.GetSettings().GetInt(CString(keys::baud)), 9600);
    const std::pair<std::string_view, int> format[] = {{keys::data_bits, 8}, {keys::parity, 3}, {keys::stop, 1}};
    for (const auto& [key, value] : format) EXPECT_EQ(doc.GetProtocolOptions().GetInt(CString(key)), value) << key;

    // The port takes it: the far end of the pseudo-terminal sees the speed
    // (a pseudo-terminal carries no parity of its own).
    doc.SetPortA(line.name);
    doc.SetPortB("");
    ASSERT_TRUE(doc.OnMonitor()) << (host.Texts().empty() ? "" : host.Texts()[0]);
    termios t{};
    ASSERT_EQ(tcgetattr(line.pty.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    doc.OnStop();

    // A protocol that names no speed keeps the line's; choosing Modbus RTU
    // again brings its standard speed back.
    doc.GetSettings().SetInt(CString(keys::baud), 19200);
    host.answers = {MsgAnswer::Yes, MsgAnswer::Yes};
    doc.OnSelectProtocol(CProtocolHolder::DisplayNameOf(kBinary));
    EXPECT_EQ(doc.GetSettings().GetInt(CString(keys::baud)), 19200);
    doc.OnSelectProtocol(CProtocolHolder::DisplayNameOf(protocol_id::kModbusRtu));
    EXPECT_EQ(doc.GetSettings().GetInt(CString(keys::baud)), 9600);
}

// A network monitor that cannot capture says what failed, in the adapter's
// own words, not only "Unable to Create Socket".
TEST_F(RunControlTest, EthernetMonitorThatCannotCaptureSaysWhatFailed) {
    for (const char* name : {"Protocol.prm", "Protocol.cfg"})
        std::filesystem::copy_file(std::filesystem::path(KX_BUILD_DIR) / name, folders.Program() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(doc.LoadProtocol(protocol_id::kModbusTcp));
    doc.SetPortA("kx-no-such-nic");
    doc.SetPortB("kx-no-such-nic");
    frame.hints.clear();
    EXPECT_FALSE(doc.OnMonitor());
    ASSERT_EQ(host.Texts().size(), 1u);
    EXPECT_EQ(host.Texts()[0].rfind("NIC kx-no-such-nic not Found", 0), 0u) << host.Texts()[0];
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_EQ(frame.hints, (std::vector<int>{HINT_RUN_STARTED, HINT_RUN_STOPPED}));
}

// Capture and event-log files named without a folder go to the user's data
// folder, made on first use; nothing lands in the current directory.
TEST_F(RunControlTest, RunFilesWithoutAFolderGoToTheDataFolder) {
    Load(kBinary);
    const std::filesystem::path here = folders.File("cwd");
    std::filesystem::create_directories(here);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(here);
    doc.GetSettings().Remove(CString(keys::event_logfile));
    doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    EXPECT_EQ(doc.GetViewCaptureFileName(), (folders.RunFiles() / "Capture.cpt").string());
    EXPECT_FALSE(std::filesystem::exists(folders.RunFiles()));

    ASSERT_TRUE(doc.StartCapture());
    doc.SetPortA(line.name);
    ASSERT_TRUE(doc.OnMonitor());
    ASSERT_TRUE(Write({0x01}));
    ASSERT_TRUE(host.WaitForHints(HINT_MESSAGE_ADDED, 1));
    doc.OnStop();
    doc.StopCapture();
    std::filesystem::current_path(before);

    EXPECT_TRUE(std::filesystem::is_regular_file(folders.RunFiles() / "Capture.cpt"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folders.RunFiles() / "EventLog.evl"));
    EXPECT_TRUE(std::filesystem::is_empty(here));
    EXPECT_TRUE(host.prompts.empty()) << host.Texts()[0];
}

TEST_F(RunControlTest, StopOnEventIsPostedOnceAndTheRunEndsOnTheGuiThread) {
    Load(kBinary);
    doc.GetSettings().SetInt(CString(keys::bottom_is_master), 1);
    doc.GetSettings().SetInt(CString(keys::exchevent), 1);
    doc.GetSettings().SetInt(CString(keys::commevent), 1);
    doc.GetSettings().SetInt(CString(keys::stopevent), 1);
    doc.ReadEventSettings();
    doc.GetExchanges()[0]->SetEventFlag(TRUE);
    doc.SetPortA(line.name);
    ASSERT_TRUE(doc.OnMonitor());
    ASSERT_TRUE(Write({0x01}));
    ASSERT_TRUE(host.WaitUntil([](const auto& all) {
        return !all.empty() && all.back().hint == QueueDocHost::kStopCommand;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(doc.IsRunning()) << "a worker stopped the run itself";
    EXPECT_EQ(host.CountOf(QueueDocHost::kStopCommand), 1u);
    host.Pump(doc);
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_EQ(frame.hints, (std::vector<int>{HINT_RUN_STARTED, 10, 10, HINT_RUN_STOPPED}));
}

TEST_F(RunControlTest, CharacterProtocolFramesArriveInOrder) {
    Load(kGeneric);
    doc.GetSettings().SetInt(CString(keys::bottom_is_master), 1);
    doc.SetPortA(line.name);
    ASSERT_TRUE(doc.OnMonitor());
    // "Ask" is one character long; other characters end with the gap.
    const std::vector<std::vector<BYTE>> frames = {{0x41}, {0x43, 0x44}, {0x41}};
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(Write(frames[i]));
        ASSERT_TRUE(host.WaitForHints(HINT_MESSAGE_ADDED, i + 1));
    }
    doc.OnStop();
    const auto stored = StoredMessages();
    ASSERT_EQ(stored.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(BytesOf(stored[i]), frames[i]) << i;
    EXPECT_EQ(stored[0].GetText(), "Ask");
    EXPECT_EQ(stored[1].GetText(), "");
    EXPECT_EQ(doc.GetLineStatistics().Get(LineStatistics::kGood0), 2u);
    EXPECT_EQ(doc.GetLineStatistics().Get(LineStatistics::kFrames0), 3u);
}

TEST_F(RunControlTest, RunnerIsStoppedBeforeItIsDeletedWhoeverDeletesIt) {
    Load(kBinary);
    doc.SetPortA(line.name);
    const struct {
        const char* what;
        std::function<void()> end;
    } enders[] = {
        {"DeleteRunner", [&] { doc.DeleteRunner(); }},
        {"line analysis", [&] { doc.StartLineAnalyzer(100); }},
        // The runner's lists point into the exchange list.
        {"exchange list emptied", [&] { doc.DeleteAllExchanges(); }},
        {"closing", [&] { doc.OnCloseDocument(); }},
    };
    for (const auto& e : enders) {
        SCOPED_TRACE(e.what);
        ASSERT_TRUE(doc.LoadProtocol(kBinary));
        ASSERT_TRUE(doc.OnMonitor());
        // The line keeps the monitor thread busy while the runner goes.
        std::atomic<bool> writing{true};
        std::thread writer([&] {
            while (writing) {
                line.Write({0x01, 0x02});
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        ASSERT_TRUE(host.WaitForHints(HINT_MESSAGE_ADDED, 1));
        e.end();
        writing = false;
        writer.join();
        EXPECT_FALSE(doc.IsRunning());
        EXPECT_FALSE(doc.IsEventLogOpen());
        // Nothing arrives from a runner that is gone.
        const size_t added = host.CountOf(HINT_MESSAGE_ADDED);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(host.CountOf(HINT_MESSAGE_ADDED), added);
        doc.OnStop();
    }
}

TEST_F(RunControlTest, DocumentDestroyedWhileRunningStopsItsRunnerFirst) {
    auto other = std::make_unique<CParloVornDoc>(host);
    ASSERT_TRUE(other->LoadProtocol(kBinary));
    other->SetPortA(line.name);
    ASSERT_TRUE(other->OnMonitor());
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        while (writing) {
            line.Write({0x01});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(host.WaitForHints(HINT_MESSAGE_ADDED, 1));
    other.reset();  // a message delivered to the freed document would show here
    writing = false;
    writer.join();
}

// ---- start failures and the checks before a start ----------------------------------------------

TEST_F(RunControlTest, FailedStartLeavesNoRunnerAndSaysWhy) {
    Load(kBinary);
    // A port that is there but will not open as a line.
    CQorPortRegistry ports;
    const int com = ports.AddPortPath("/dev/null");
    ASSERT_NE(com, 0);
    const CString missing = CQorPortRegistry::PortName(com);
    struct Case {
        const char* what;
        std::function<BOOL()> start;
        CString portA, portB;
        std::vector<std::string> texts;
        std::vector<int> hints;
    };
    CKTExchange* poll = doc.GetExchanges()[0];
    const std::vector<int> startedAndStopped = {HINT_RUN_STARTED, HINT_RUN_STOPPED};
    // The message, then what the port said on a line of its own.
    const std::string cannotOpen = "Unable to Open Port " + missing.str() + "\n" + missing.str() + ": ";
    const Case cases[] = {
        {"monitor", [&] { return doc.OnMonitor(); }, missing, "", {cannotOpen}, startedAndStopped},
        {"master on port A", [&] { return doc.OnSimulateMaster(); }, missing, "", {cannotOpen}, startedAndStopped},
        {"rtu on port B", [&] { return doc.OnSimulateRtu(); }, "", missing, {cannotOpen}, startedAndStopped},
        {"send once", [&] { return doc.StartSendOnce(poll, TRUE); }, missing, "", {cannotOpen}, startedAndStopped},
        {"send continuously",
         [&] { return doc.StartSendPeriodic(poll, TRUE); },
         missing,
         "",
         {cannotOpen},
         startedAndStopped},
        {"control", [&] { return doc.StartControl(); }, missing, "", {cannotOpen}, startedAndStopped},
    };
    // clang-format on
    poll->SetTransmit(TRUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc.SetPortA(c.portA);
        doc.SetPortB(c.portB);
        host.prompts.clear();
        frame.hints.clear();
        EXPECT_FALSE(c.start());
        ASSERT_EQ(host.Texts().size(), c.texts.size());
        for (size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(host.Texts()[i].rfind(c.texts[i], 0), 0u) << host.Texts()[i];
        EXPECT_EQ(frame.hints, c.hints);
        EXPECT_FALSE(doc.IsRunning());
        EXPECT_FALSE(doc.IsTickThreadRunning());
        EXPECT_FALSE(doc.IsEventLogOpen());
        EXPECT_TRUE(doc.IsCommandEnabled(CParloVornDoc::kCmdMonitor));
        EXPECT_FALSE(doc.IsCommandEnabled(CParloVornDoc::kCmdStop));
    }
    ports.RemovePortPath("/dev/null");
}

// A serial run on a port that is not there does not start and says so with
// what to do; a device path named for a channel (as automation may name
// it) becomes a port once the device is there, and the run opens it.
TEST_F(RunControlTest, ARunOnAPortThatIsNotThereSaysWhatToDoAndADevicePathBecomesAPort) {
    Load(kGeneric);
    const std::string whatToDo =
        "plug the device in, or choose another port on the Channel page of the Communication settings.";
    const std::filesystem::path plain = folders.File("plain-file");
    std::ofstream(plain) << "no device";
    struct Case {
        CString port;
        std::string text;
    };
    const Case cases[] = {
        {"COM63", "Unable to Open Port COM63\nNo serial port is named COM63 on this computer now: " + whatToDo},
        {"/dev/kx-unplugged", "Unable to Open Port /dev/kx-unplugged\n/dev/kx-unplugged is not there: " + whatToDo},
        {CString(plain.string()), "Unable to Open Port " + plain.string() + "\n" + plain.string() + ": not a device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port.str());
        doc.SetPortA(c.port);
        doc.SetPortB("");
        host.prompts.clear();
        frame.hints.clear();
        EXPECT_FALSE(doc.OnMonitor());
        EXPECT_EQ(host.Texts(), std::vector<std::string>{c.text});
        EXPECT_EQ(doc.LastRefusal(), CParloVornDoc::Refusal::PortNotOpened);
        EXPECT_EQ(frame.hints, std::vector<int>{HINT_RUN_STOPPED});  // none runs
        EXPECT_FALSE(doc.IsRunning());
        EXPECT_FALSE(doc.IsTickThreadRunning());
    }

    // Named by its path, a line that is there is opened under its port name.
    PtyPair other;
    ASSERT_FALSE(other.path.IsEmpty());
    doc.SetPortA(other.path);
    host.prompts.clear();
    ASSERT_TRUE(doc.OnMonitor());
    EXPECT_TRUE(host.prompts.empty());
    const CString name = doc.GetPortA();
    EXPECT_EQ(name.Left(3), "COM");
    EXPECT_EQ(CQorPortRegistry().GetPortPath(name), other.path);
    EXPECT_EQ(doc.GetPortsInUse(), "Port A: " + name);
    // Both paths are remembered, the one not there for when it comes.
    EXPECT_EQ(doc.GetAddedDevices(), (std::vector<CString>{"/dev/kx-unplugged", other.path}));
    doc.OnStop();
    EXPECT_TRUE(doc.RemoveDevice(other.path));
    EXPECT_TRUE(doc.RemoveDevice("/dev/kx-unplugged"));
    EXPECT_TRUE(doc.GetAddedDevices().empty());
}

// A master simulation with nothing to send, or sending to no station, runs
// and says what to set: in the text the status bar shows during the run
// and in the event log.
TEST_F(RunControlTest, AMasterWithNothingToSendOrNoAddressSaysWhatToSet) {
    Load(kBinary);
    doc.GetSettings().SetInt(CString(keys::bottom_is_master), 0);
    doc.SetPortA(line.name);
    for (CKTExchange* e : doc.GetExchanges()) e->SetTransmit(FALSE);
    CKTExchange& poll = *doc.GetExchanges()[0];
    const std::string firstName = poll.GetName().str();
    auto setDefault = [&](LONG value) {
        LongVector defaults = doc.GetSettings().GetLongVector(CString(keys::spcl_def));
        defaults[0] = value;
        doc.GetSettings().SetLongVector(CString(keys::spcl_def), defaults);
    };
    struct Case {
        const char* what;
        std::function<void()> set;
        std::string advice;  // its beginning; empty: none
    };
    const Case cases[] = {
        {"no exchange transmits", [] {}, "Nothing to send: no exchange has Transmit ticked."},
        {"the RTU is any",
         [&] {
             poll.SetTransmit(TRUE);
             poll.SetValueAt(0, NOT_SET);  // the template names RTU 1
         },
         "No address to send to: \"RTU\" is \"*\" (any) for every exchange sent (\"" + firstName + "\")."},
        {"the default names the RTU", [&] { setDefault(5); }, ""},
        {"the exchange names the RTU",
         [&] {
             setDefault(NOT_SET);
             poll.SetValueAt(0, 7);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        host.prompts.clear();
        ASSERT_TRUE(doc.OnSimulateMaster());
        const std::string advice = ExpectAdviceStartingWith(c.advice);
        doc.OnStop();
        EXPECT_EQ(doc.GetRunAdvice(), "");
        std::ifstream in(logPath);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!c.advice.empty()) {
            EXPECT_NE(log.find(advice), std::string::npos) << log;
        }
    }
}

// IEC 870-5-104 frames carry no link address: its master is advised about
// the common address, never about a link address left "*".
TEST_F(RunControlTest, AnIec104MasterIsAdvisedAboutTheCommonAddressOnly) {
    for (const char* name : {"Protocol.prm", "Protocol.cfg"})
        std::filesystem::copy_file(std::filesystem::path(KX_BUILD_DIR) / name, folders.Program() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    Load(protocol_id::kIec104);
    ASSERT_GE(doc.GetSpecialComponents().size(), 2u);
    ASSERT_EQ(doc.GetSpecialComponents()[1].m_name, "Common Address");
    const int port = kxtest::FreePort();
    const kxtest::SocketPeer station = kxtest::SocketPeer::Listen(port);
    doc.GetSettings().SetString(CString(keys::host_name), "127.0.0.1");
    doc.GetProtocolOptions().SetInt(CString(keys::connection_port), port);
    doc.GetProtocolDefaults().SetInt(CString(keys::connection_port), port);
    doc.UpdateAllViews(nullptr, HINT_PROTOCOL_OPTIONS);  // as the Host page does
    ASSERT_EQ(doc.GetProtocol()->GetConnectionPort(), port);
    for (CKTExchange* e : doc.GetExchanges()) e->SetTransmit(FALSE);
    CKTExchange* gi = nullptr;
    for (CKTExchange* e : doc.GetExchanges())
        if (e->GetName() == "General Interrogation") gi = e;
    ASSERT_NE(gi, nullptr);
    gi->SetTransmit(TRUE);
    gi->SetValueAt(0, NOT_SET);
    struct Case {
        const char* what;
        LONG commonAddress;
        std::string advice;  // its beginning; empty: none
    };
    const Case cases[] = {
        {"the common address is any", NOT_SET,
         "No address to send to: \"Common Address\" is \"*\" (any) for every exchange sent (\"General "
         "Interrogation\")."},
        {"the exchange names the station", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gi->SetValueAt(1, c.commonAddress);
        ASSERT_TRUE(doc.OnSimulateMaster()) << (host.Texts().empty() ? std::string() : host.Texts().back());
        const std::string advice = ExpectAdviceStartingWith(c.advice);
        doc.OnStop();
    }
}

// Select Protocol keeps the ports a user chose when the new protocol runs on
// the same kind of port; a network protocol has its own.
TEST_F(RunControlTest, SelectProtocolKeepsTheChosenSerialPortsWhereTheNewProtocolUsesThem) {
    for (const char* name : {"Protocol.prm", "Protocol.cfg"})  // the installed protocols
        std::filesystem::copy_file(std::filesystem::path(KX_BUILD_DIR) / name, folders.Program() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    TestLine second;
    Load(kGeneric);
    doc.SetAdapterPortsOnly(FALSE);
    doc.SetPortA(second.name);
    doc.SetPortB(line.name);
    ASSERT_TRUE(doc.SelectProtocolById(protocol_id::kModbusRtu));
    EXPECT_EQ(doc.GetPortA(), second.name);
    EXPECT_EQ(doc.GetPortB(), line.name);
    ASSERT_TRUE(doc.SelectProtocolById(protocol_id::kDnp3));
    EXPECT_EQ(doc.GetPortA(), second.name);
    EXPECT_EQ(doc.GetPortB(), line.name);
    ASSERT_TRUE(doc.SelectProtocolById(protocol_id::kModbusTcp));  // captured network: no serial port
    EXPECT_NE(doc.GetPortA(), second.name);
    EXPECT_NE(doc.GetPortB(), line.name);
}

TEST_F(RunControlTest, ASerialRunWithoutItsPortSaysWhichAndDoesNotRun) {
    Load(kBinary);
    const auto missing = [](const char* channels) {
        return std::vector<std::string>{std::string("Port Not Available: no port is chosen for channel ") + channels +
                                        ". Choose one on the Channel page of the Communication settings."};
    };
    struct Case {
        const char* what;
        int bottomIsMaster;
        CString portA, portB;
        std::function<BOOL()> start;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"rtu on port B", 0, line.name, "", [&] { return doc.OnSimulateRtu(); }, missing("B")},
        {"rtu on port A", 1, "", line.name, [&] { return doc.OnSimulateRtu(); }, missing("A")},
        {"master on port A", 0, "", line.name, [&] { return doc.OnSimulateMaster(); }, missing("A")},
        {"master on port B", 1, line.name, "", [&] { return doc.OnSimulateMaster(); }, missing("B")},
        {"monitor without ports", 0, "", "", [&] { return doc.OnMonitor(); }, missing("A or B")},
    };
    doc.GetExchanges()[0]->SetTransmit(TRUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc.GetSettings().SetInt(CString(keys::bottom_is_master), c.bottomIsMaster);
        doc.SetPortA(c.portA);
        doc.SetPortB(c.portB);
        host.prompts.clear();
        frame.hints.clear();
        EXPECT_FALSE(c.start());
        EXPECT_EQ(host.Texts(), c.texts);
        EXPECT_FALSE(doc.IsRunning());
        EXPECT_TRUE(frame.hints.empty());  // nothing started, so nothing stopped
        EXPECT_FALSE(doc.IsTickThreadRunning());
        EXPECT_FALSE(doc.IsEventLogOpen());
        EXPECT_EQ(doc.GetPortsInUse(), "");
    }

    // With its port the same run starts and names the port it opened.
    doc.GetSettings().SetInt(CString(keys::bottom_is_master), 0);
    doc.SetPortA("");
    doc.SetPortB(line.name);
    host.prompts.clear();
    ASSERT_TRUE(doc.OnSimulateRtu());
    EXPECT_TRUE(host.prompts.empty());
    EXPECT_EQ(doc.GetPortsInUse(), "Port B: " + line.name);
    doc.OnStop();
    EXPECT_EQ(doc.GetPortsInUse(), "");
}

TEST_F(RunControlTest, LogThatCannotBeOpenedCancelsTheStartButTheTickThreadRunsOnUntilStop) {
    Load(kBinary);
    doc.SetPortA(line.name);
    doc.GetSettings().SetString(CString(keys::event_logfile), CString((folders.Root() / "gone" / "x.evl").string()));
    host.answers = {MsgAnswer::Cancel};
    EXPECT_FALSE(doc.OnMonitor());
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_TRUE(doc.IsTickThreadRunning());
    EXPECT_TRUE(frame.hints.empty());
    doc.OnStop();
    EXPECT_FALSE(doc.IsTickThreadRunning());

    // OK runs without a log.
    host.answers = {MsgAnswer::Ok};
    EXPECT_TRUE(doc.OnMonitor());
    EXPECT_TRUE(doc.IsRunning());
    EXPECT_FALSE(doc.IsEventLogOpen());
}

TEST_F(RunControlTest, ControlExchangesAreCheckedBeforeAMasterOrTransmitStart) {
    Load(kBinary);
    doc.SetPortA("/dev/kx-no-such-line");
    CKTExchange* poll = doc.GetExchanges()[0];
    CKTExchange* status = doc.GetExchanges()[1];
    const std::string noPoint = "\"Poll\" must specify a Point value other than \"*\".";
    const std::string confirm = "A control operation will be attempted. Do you wish to continue?";
    const std::string noTransmit = "Warning! No exchanges with transmit flag set.";
    const std::string failed =
        "Unable to Open Port /dev/kx-no-such-line\n/dev/kx-no-such-line is not there: plug the "
        "device in, or choose another port on the Channel page of the Communication settings.";
    struct Case {
        const char* what;
        bool control, transmit, point, boxes;
        std::deque<MsgAnswer> answers;
        std::function<BOOL()> start;
        std::vector<std::string> texts;
        bool attempted;  // the start went on to the port (which is not there)
    };
    // clang-format off
    const Case cases[] = {
        {"master: control without a point", true, true, false, true, {}, [&] { return doc.OnSimulateMaster(); },
         {noPoint}, false},
        {"master: control confirmed", true, true, true, true, {MsgAnswer::Yes}, [&] { return doc.OnSimulateMaster(); },
         {confirm, failed}, true},
        {"master: control refused", true, true, true, true, {MsgAnswer::No}, [&] { return doc.OnSimulateMaster(); },
         {confirm}, false},
        {"master: the question is asked with boxes off", true, true, true, false, {MsgAnswer::No},
         [&] { return doc.OnSimulateMaster(); }, {confirm}, false},
        {"master: control not sent is not asked about", true, false, true, true, {MsgAnswer::Ok},
         [&] { return doc.OnSimulateMaster(); }, {noTransmit, failed}, true},
        {"master: nothing to send, cancelled", false, false, false, true, {MsgAnswer::Cancel},
         [&] { return doc.OnSimulateMaster(); }, {noTransmit}, false},
        {"master: nothing to send, boxes off", false, false, false, false, {},
         [&] { return doc.OnSimulateMaster(); }, {}, true},
        {"send once: control without a point", true, false, false, true, {},
         [&] { return doc.StartSendOnce(poll, FALSE); }, {noPoint}, false},
        {"send once: confirmed", true, false, true, true, {MsgAnswer::Yes},
         [&] { return doc.StartSendOnce(poll, TRUE); }, {confirm, failed}, true},
        {"send once: no confirm flag", true, false, true, true, {}, [&] { return doc.StartSendOnce(poll, FALSE); },
         {failed}, true},
        {"send continuously: refused", true, false, true, true, {MsgAnswer::No},
         [&] { return doc.StartSendPeriodic(poll, TRUE); }, {confirm}, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        poll->SetFlags(c.control ? static_cast<DWORD>(EXF_DIGITAL_CONTROL) : 0u);
        poll->SetTransmit(c.transmit);
        poll->SetValueAt(2, c.point ? 7 : NOT_SET);
        status->SetTransmit(FALSE);
        doc.EnableMessageBoxes(c.boxes);
        host.prompts.clear();
        host.answers = c.answers;
        frame.hints.clear();
        doc.ForgetLastRefusal();
        EXPECT_FALSE(c.start());
        EXPECT_EQ(host.Texts(), c.texts);
        EXPECT_EQ(doc.LastRefusal() == CParloVornDoc::Refusal::PortNotOpened, c.attempted);
        EXPECT_EQ(frame.hints, c.attempted ? std::vector<int>{HINT_RUN_STOPPED} : std::vector<int>{});
        EXPECT_FALSE(doc.IsTickThreadRunning());
    }
}

TEST_F(RunControlTest, StopWithNothingRunningClosesTheLogAndStillTellsTheViews) {
    Load(kBinary);
    ASSERT_TRUE(doc.OpenEventLog());
    EXPECT_TRUE(doc.IsEventLogOpen());
    EXPECT_FALSE(doc.IsCommandEnabled(CParloVornDoc::kCmdStop));
    EXPECT_TRUE(doc.OnCommand(CParloVornDoc::kCmdStop));  // as a late posted Stop
    EXPECT_FALSE(doc.IsEventLogOpen());
    EXPECT_EQ(frame.hints, std::vector<int>{HINT_RUN_STOPPED});
}

// ---- capture -------------------------------------------------------------------------------------

TEST_F(RunControlTest, ViewingACaptureFileNeverMakesItTheNextCapturesFile) {
    Load(kBinary);
    const std::filesystem::path target = folders.File("target.cpt");
    doc.GetSettings().SetString(CString(keys::capture_file), CString(target.string()));
    doc.GetSettings().SetInt(CString(keys::capture_filesize), 100000);
    doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    ASSERT_TRUE(doc.StartCapture());
    EXPECT_TRUE(doc.IsCommandChecked(CParloVornDoc::kCmdCaptureEnabled));
    for (int i = 0; i < 3; ++i) {
        auto m = std::make_unique<CKTMessage>();
        m->SetText("Poll");
        doc.OnMessage(std::move(m));
    }
    ASSERT_TRUE(doc.StopCapture());
    const std::filesystem::path viewed = folders.File("viewed.cpt");
    std::filesystem::copy_file(target, viewed);
    const std::string viewedBytes = ReadText(viewed);

    host.Clear();
    EXPECT_EQ(doc.GetViewedCaptureFile(), "");
    const int titles = host.titleUpdates;
    doc.OnViewCaptureFile(CString(viewed.string()));
    ASSERT_FALSE(host.Hints().empty());
    EXPECT_EQ(host.Hints().back(), HINT_REFRESH);
    EXPECT_FALSE(doc.IsCommandChecked(CParloVornDoc::kCmdCaptureEnabled));
    EXPECT_EQ(StoredMessages().size(), 3u);
    EXPECT_EQ(doc.GetViewCaptureFileName(), viewed.string());
    EXPECT_EQ(doc.GetCaptureFile(), target.string());
    // The title says the views show a file, not the line.
    EXPECT_EQ(doc.GetViewedCaptureFile(), viewed.string());
    EXPECT_GT(host.titleUpdates, titles);

    // A new capture shows the line again.
    ASSERT_TRUE(doc.OnCommand(CParloVornDoc::kCmdCaptureEnabled));
    EXPECT_TRUE(doc.IsCommandChecked(CParloVornDoc::kCmdCaptureEnabled));
    EXPECT_EQ(doc.GetViewedCaptureFile(), "");
    doc.OnMessage(std::make_unique<CKTMessage>());
    doc.StopCapture();
    EXPECT_EQ(ReadText(viewed), viewedBytes);
    EXPECT_TRUE(host.prompts.empty());
}

TEST_F(RunControlTest, CaptureWithoutAFileNameWarnsAndAFileThatCannotBeOpenedIsAnIoError) {
    Load(kBinary);
    doc.GetSettings().SetString(CString(keys::capture_file), "");
    doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    ASSERT_TRUE(doc.OnCommand(CParloVornDoc::kCmdCaptureEnabled));
    EXPECT_EQ(host.Texts(), std::vector<std::string>{"Capture Parameters Not Set"});
    doc.OnCommand(CParloVornDoc::kCmdCaptureEnabled);  // off again

    host.prompts.clear();
    doc.GetSettings().SetString(CString(keys::capture_file), CString((folders.Root() / "gone" / "c.cpt").string()));
    doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    ASSERT_TRUE(doc.OnCommand(CParloVornDoc::kCmdCaptureEnabled));
    ASSERT_EQ(host.Texts().size(), 2u);
    EXPECT_EQ(host.Texts()[1], "I/O error with capture file.");
}

TEST_F(RunControlTest, CaptureIsResetAtAStartOnlyWhenEnabledWithReset) {
    Load(kBinary);
    doc.SetPortA(line.name);
    doc.GetSettings().SetString(CString(keys::capture_file), CString(folders.File("c.cpt").string()));
    for (int reset : {0, 1}) {
        SCOPED_TRACE(reset);
        doc.GetSettings().SetInt(CString(keys::capture_reset), reset);
        doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
        ASSERT_TRUE(doc.StartCapture());
        doc.OnMessage(std::make_unique<CKTMessage>());
        host.Clear();
        ASSERT_TRUE(doc.OnMonitor());
        EXPECT_EQ(StoredMessages().size(), reset ? 0u : 1u);
        EXPECT_EQ(host.CountOf(HINT_REFRESH), reset ? 1u : 0u);
        doc.OnStop();
        doc.StopCapture();
        doc.OnClearAllMessages();
    }
}

TEST_F(RunControlTest, ViewingAFileOfAnotherProtocolLoadsThatProtocol) {
    Load(kBinary);
    const std::filesystem::path file = folders.File("binary.cpt");
    doc.GetSettings().SetString(CString(keys::capture_file), CString(file.string()));
    doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    ASSERT_TRUE(doc.StartCapture());
    doc.OnMessage(std::make_unique<CKTMessage>());
    ASSERT_TRUE(doc.StopCapture());
    Load(kGeneric);

    doc.OnViewCaptureFile(CString(file.string()));
    EXPECT_EQ(doc.GetProtocolId(), kBinary);
    EXPECT_EQ(Names(doc.GetExchanges()), (std::vector<std::string>{"Poll", "Status"}));
    EXPECT_TRUE(host.current);
    EXPECT_EQ(host.Hints().back(), HINT_REFRESH);
    EXPECT_EQ(doc.GetViewedCaptureFile(), file.string());
    // A run shows the line again.
    doc.SetPortA(line.name);
    ASSERT_TRUE(doc.OnMonitor());
    EXPECT_EQ(doc.GetViewedCaptureFile(), "");
    doc.OnStop();

    // A file that is no capture file leaves the protocol and says so.
    WriteText(folders.File("bad.cpt"), "not a capture");
    host.prompts.clear();
    doc.OnViewCaptureFile(CString(folders.File("bad.cpt").string()));
    EXPECT_EQ(doc.GetProtocolId(), kBinary);
    // One message that names the file and what is wrong with it.
    EXPECT_EQ(host.Texts(), std::vector<std::string>{"Unable to open file:  " + folders.File("bad.cpt").string() +
                                                     "\nnot a capture file"});
    EXPECT_TRUE(StoredMessages().empty());
    EXPECT_EQ(doc.GetViewedCaptureFile(), "");
    host.prompts.clear();
    doc.OnViewCaptureFile(CString(folders.File("gone.cpt").string()));
    ASSERT_EQ(host.Texts().size(), 1u);
    EXPECT_EQ(host.Texts()[0].rfind("Unable to open file:  " + folders.File("gone.cpt").string() + "\n", 0), 0u)
        << host.Texts()[0];
    EXPECT_NE(host.Texts()[0].find("No such file"), std::string::npos) << host.Texts()[0];
}

TEST_F(RunControlTest, SelectProtocolTakesTheDialogsChoice) {
    Load(kBinary);
    doc.GetSettings().SetInt(CString(keys::baud), 9600);
    doc.OnSelectProtocol(std::nullopt);
    EXPECT_EQ(doc.GetProtocolId(), kBinary);

    doc.OnSelectProtocol(CProtocolHolder::DisplayNameOf(kGeneric));
    EXPECT_EQ(doc.GetProtocolId(), kGeneric);
    EXPECT_EQ(Names(doc.GetExchanges()), std::vector<std::string>{"Ask"});
    EXPECT_TRUE(host.prompts.empty());
    EXPECT_EQ(doc.GetSettings().GetInt(CString(keys::baud)), 9600);

    // The protocol already loaded keeps the contents; replacing the
    // exchanges is asked first.
    doc.GetExchanges()[0]->SetName("Mine");
    host.answers = {MsgAnswer::Cancel};
    doc.OnSelectProtocol(CProtocolHolder::DisplayNameOf(kGeneric));
    EXPECT_EQ(host.Texts(), std::vector<std::string>{"This will erase all existing changes."});
    EXPECT_EQ(Names(doc.GetExchanges()), std::vector<std::string>{"Mine"});
}

TEST_F(RunControlTest, LineAnalysisReplacesTheRunAndReportsAPortItCannotOpen) {
    Load(kBinary);
    doc.SetPortA(line.name);
    ASSERT_TRUE(doc.OnMonitor());
    doc.SetPortA("/dev/kx-no-such-line");
    doc.SetPortB("");
    frame.hints.clear();
    doc.StartLineAnalyzer(100);
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_TRUE(doc.IsTickThreadRunning());
    EXPECT_EQ(frame.hints, std::vector<int>{HINT_ANALYZER_DATA});
    EXPECT_EQ(host.Texts(), std::vector<std::string>{"Unable to Open Port /dev/kx-no-such-line"});
    EXPECT_NE(doc.GetLineAnalyzer(0), nullptr);
    EXPECT_EQ(doc.GetLineAnalyzer(1), nullptr);
    doc.OnStop();
    EXPECT_EQ(doc.GetLineAnalyzer(0), nullptr);
    EXPECT_FALSE(doc.IsTickThreadRunning());
}

TEST_F(RunControlTest, PortRemovalStopsTheRunAndForgetsPortsThatWent) {
    Load(kGeneric);
    CString removed;
    {
        TestLine second;
        removed = second.name;
        doc.SetPortA(line.name);
        doc.SetPortB(second.name);
        ASSERT_TRUE(doc.OnMonitor());
    }  // the second line goes
    doc.OnPortsChanged(FALSE);
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_EQ(frame.hints.back(), HINT_RUN_STOPPED);
    EXPECT_EQ(doc.GetPortA(), line.name);
    EXPECT_NE(doc.GetPortB(), removed);
}

// ---- hints -----------------------------------------------------------------------------------

TEST_F(RunControlTest, DroppedMessagesReachOnlyTheLineMonitorViewsThroughTheQueue) {
    Load(kBinary);
    for (int i = 0; i < CKTCaptureStore::kCacheCapacity; ++i) doc.OnMessage(std::make_unique<CKTMessage>());
    {
        CKTCaptureStore& store = doc.GetMessageStore();
        CQorCriticalSectionLock hold(store.GetLock());
        store.SetHeight(store.GetHead(), 33);
    }
    host.Clear();
    std::thread worker([&] { doc.OnMessage(std::make_unique<CKTMessage>()); });
    worker.join();
    const auto posts = host.All();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].hint, HINT_MESSAGE_DROPPED);
    EXPECT_EQ(posts[0].payload.heights, std::vector<DWORD>{33});
    EXPECT_EQ(posts[0].payload.value, 33);
    frame.hints.clear();
    monitorView.hints.clear();
    host.Pump(doc);
    EXPECT_EQ(monitorView.hints, (std::vector<int>{HINT_MESSAGE_DROPPED, HINT_MESSAGE_ADDED}));
    EXPECT_EQ(frame.hints, std::vector<int>{HINT_MESSAGE_ADDED});
}

TEST_F(RunControlTest, SettingsHintsConfigureTheProtocolUnderTheExchangeLock) {
    Load(kBinary);
    for (int hint : {HINT_SETTINGS_CHANGED, HINT_PROTOCOL_OPTIONS}) {
        SCOPED_TRACE(hint);
        doc.GetProtocolOptions().SetInt("flags", 0x40 + hint);
        doc.GetProtocolDefaults().SetInt("flags", 0x40 + hint);
        std::promise<void> locked;
        std::atomic<bool> released{false};
        std::thread holder([&] {
            CQorCriticalSectionLock hold(doc.GetExchangeLock());
            locked.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            released = true;
        });
        locked.get_future().wait();
        doc.UpdateAllViews(nullptr, hint);
        EXPECT_TRUE(released) << "the protocol was configured while a runner held the exchanges";
        holder.join();
        EXPECT_EQ(doc.GetProtocol()->m_flags, static_cast<DWORD>(0x40 + hint));
    }
    EXPECT_TRUE(std::filesystem::exists(folders.Settings() / "BINARY.opt"));
}

TEST_F(RunControlTest, ControlGoesOnlyToTheControlRunner) {
    Load(kBinary);
    doc.SetPortA(line.name);
    CKTExchange* poll = doc.GetExchanges()[0];
    EXPECT_EQ(doc.ExecuteControl(poll, 100), 0);  // nothing runs
    ASSERT_TRUE(doc.OnMonitor());
    EXPECT_EQ(doc.ExecuteControl(poll, 100), 0);
    doc.OnStop();
    ASSERT_TRUE(doc.StartControl());
    EXPECT_EQ(doc.ExecuteControl(poll, 100), 1);
    doc.DeleteRunner();
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_FALSE(doc.IsTickThreadRunning());
}

TEST_F(RunControlTest, OwnerCallbacksPostWhatTheRunnerAsks) {
    Load(kBinary);
    doc.SetPortA(line.name);
    ASSERT_TRUE(doc.OnMonitor());
    CKTMonitor* runner = doc.GetRunner();
    std::thread worker([&] {
        runner->PostEvent(HINT_CONTROL_DONE, 42);
        runner->NotifyOwner();
        runner->RequestStop();
    });
    worker.join();
    const auto posts = host.All();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].hint, HINT_CONTROL_DONE);
    EXPECT_EQ(posts[0].payload.value, 42);
    EXPECT_EQ(posts[1].hint, QueueDocHost::kStopCommand);
    EXPECT_EQ(host.connects, 1);
    EXPECT_TRUE(doc.IsRunning());
}

// ---- finding and marking messages -----------------------------------------------------------------

class FindTest : public RunControlTest {
protected:
    void SetUp() override {
        RunControlTest::SetUp();
        Load(kBinary);
        // Six messages: names, a note, a user mark, times one second apart.
        const char* names[] = {"Poll", "Status", "Poll", "", "Status", "Poll"};
        base = CQorDateTime(46000.5);
        for (int i = 0; i < 6; ++i) {
            auto m = std::make_unique<CKTMessage>(i == 3 ? MK_NOTE : MK_FRAME);
            m->SetText(names[i]);
            m->SetStartTime(base + COleDateTimeSpan(0, 0, 0, i));
            doc.OnMessage(std::move(m));
        }
        CKTCaptureStore& store = doc.GetMessageStore();
        CQorCriticalSectionLock hold(store.GetLock());
        store.ToggleUserMark(4);
        host.Pump(doc);
        frame.hints.clear();
        frame.values.clear();
    }
    // The store indexes found by Find Message and then Find Next, -1 for
    // "no match".
    std::vector<LONGLONG> Finds(const FindRequest& request, int nexts) {
        host.prompts.clear();
        frame.hints.clear();
        frame.values.clear();
        std::vector<LONGLONG> out;
        size_t prompts = 0;
        auto collect = [&] {
            if (host.prompts.size() > prompts) {
                prompts = host.prompts.size();
                out.push_back(-1);
            } else if (!frame.hints.empty() && frame.hints.back() == HINT_FIND_RESULT) {
                out.push_back(frame.values.back());
                frame.hints.clear();
            } else {
                out.push_back(-2);  // nothing at all
            }
        };
        doc.OnFindMessage(request);
        collect();
        for (int i = 0; i < nexts; ++i) {
            doc.OnFindNext();
            collect();
        }
        return out;
    }
    CQorDateTime base;
};

TEST_F(FindTest, EachModeFindsItsMessagesWrapsAfterNoMatch) {
    FindRequest byName{FindRequest::kName, "Poll", {}};
    EXPECT_EQ(Finds(byName, 4), (std::vector<LONGLONG>{0, 2, 5, -1, 0}));
    FindRequest byTime{FindRequest::kTime, "", base + COleDateTimeSpan(0, 0, 0, 4)};
    EXPECT_EQ(Finds(byTime, 3), (std::vector<LONGLONG>{4, 5, -1, 4}));
    FindRequest byMark{FindRequest::kMark, "", {}};
    EXPECT_EQ(Finds(byMark, 2), (std::vector<LONGLONG>{4, -1, 4}));
    FindRequest byEvent{FindRequest::kEvent, "", {}};
    EXPECT_EQ(Finds(byEvent, 1), (std::vector<LONGLONG>{3, -1}));
    FindRequest none{FindRequest::kName, "Nothing", {}};
    EXPECT_EQ(Finds(none, 0), (std::vector<LONGLONG>{-1}));
    EXPECT_EQ(host.Texts(), std::vector<std::string>{"The search completed without finding a match."});
    EXPECT_EQ(doc.GetFindPosition(), -1);
    EXPECT_FALSE(doc.IsCommandEnabled(CParloVornDoc::kCmdFindNext));
    FindRequest unknownMode{7, "", {}};
    EXPECT_EQ(Finds(unknownMode, 1), (std::vector<LONGLONG>{-2, -2}));
}

TEST_F(FindTest, NoMatchIsToldWithTheStoreUnlocked) {
    std::vector<bool> lockable;
    host.onAsk = [&](const DocPrompt&) {
        // The runner's monitor thread must be able to add meanwhile.
        auto other = std::async(std::launch::async, [&] {
            const bool got = doc.GetMessageStore().GetLock().TryLock();
            if (got) doc.GetMessageStore().GetLock().Unlock();
            return got;
        });
        lockable.push_back(other.get());
    };
    doc.OnFindMessage(FindRequest{FindRequest::kName, "Nothing", {}});
    EXPECT_EQ(lockable, std::vector<bool>{true});
}

TEST_F(FindTest, EmptyStoreAfterASearchReportsNoMatch) {
    Finds(FindRequest{FindRequest::kName, "Poll", {}}, 0);
    EXPECT_TRUE(doc.IsCommandEnabled(CParloVornDoc::kCmdFindNext));
    ASSERT_TRUE(doc.OnCommand(CParloVornDoc::kCmdClearAllMessages));
    EXPECT_FALSE(doc.IsCommandEnabled(CParloVornDoc::kCmdFindMessage));
    EXPECT_FALSE(doc.IsCommandEnabled(CParloVornDoc::kCmdFindNext));
    host.prompts.clear();
    doc.OnFindNext();
    EXPECT_EQ(host.Texts(), std::vector<std::string>{"The search completed without finding a match."});
    EXPECT_EQ(doc.GetFindPosition(), -1);
}

TEST_F(FindTest, SelectingAMessageMovesTheMarkAndTellsTheViews) {
    doc.SelectMessage(2, 1, 1, 0, TRUE);
    doc.SelectMessage(5, 0, 2, 1, TRUE);
    doc.SelectMessage(6, 0, 1, 1, TRUE);  // the store's end: no mark
    doc.SelectMessage(1, 0, 1, 1, FALSE);
    EXPECT_EQ(frame.hints, (std::vector<int>{HINT_MARK_SET, HINT_MARK_CLEARED, HINT_MARK_SET, HINT_MARK_CLEARED}));
    EXPECT_EQ(frame.values, (std::vector<LONGLONG>{2, 2, 5, 5}));
    CKTCaptureStore& store = doc.GetMessageStore();
    CQorCriticalSectionLock hold(store.GetLock());
    EXPECT_EQ(store.GetMarked().GetIndex(), 1);
    EXPECT_EQ(doc.GetFindNames(), (std::vector<CString>{"Poll", "Status"}));
}

// ---- enable rules ------------------------------------------------------------------------------

TEST_F(RunControlTest, CommandsAreEnabledByProtocolRunnerAndStore) {
    struct Rule {
        UINT id;
        bool noProtocol, idle, running, withMessages;
    };
    const Rule rules[] = {
        {CParloVornDoc::kCmdMonitor, false, true, false, true},
        {CParloVornDoc::kCmdSimulateMaster, false, true, false, true},
        {CParloVornDoc::kCmdSimulateRtu, false, true, false, true},
        {CParloVornDoc::kCreateDefaultExchangeList, false, true, false, true},
        {CParloVornDoc::kCreateExchangeTemplate, false, true, false, true},
        {CParloVornDoc::kCmdViewCaptureFile, false, true, false, true},
        {CParloVornDoc::kCmdSpecifyEventLog, false, true, false, true},
        {CParloVornDoc::kCmdStop, false, false, true, false},
        {CParloVornDoc::kCmdSelectProtocol, true, true, false, true},
        {CParloVornDoc::kCmdFileOpen, true, true, false, true},
        {43035, true, true, false, true},
        {CParloVornDoc::kCmdResetStatistics, true, true, true, true},
        {CParloVornDoc::kCmdCaptureEnabled, true, true, true, true},
        {CParloVornDoc::kCmdFindMessage, false, false, false, true},
        {CParloVornDoc::kCmdClearAllMessages, false, false, false, true},
        {CParloVornDoc::kCmdFindNext, false, false, false, false},
        {57603, false, false, false, false},
    };
    auto check = [&](const char* state, bool Rule::*column) {
        for (const Rule& r : rules) EXPECT_EQ(doc.IsCommandEnabled(r.id), r.*column) << state << " " << r.id;
    };
    check("no protocol", &Rule::noProtocol);
    Load(kBinary);
    check("idle", &Rule::idle);
    doc.SetPortA(line.name);
    ASSERT_TRUE(doc.OnMonitor());
    check("running", &Rule::running);
    EXPECT_FALSE(doc.OnCommand(CParloVornDoc::kCmdMonitor));
    doc.OnStop();
    doc.OnMessage(std::make_unique<CKTMessage>());
    check("with messages", &Rule::withMessages);
}

}  // namespace
