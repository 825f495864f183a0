// Test peer: a session between the opendnp3 master and outstation on TCP
// loopback, recorded. Built only in the test tree when the peers are there
// (KX_PEERS_DIR); never part of the program.
//
//   kx_dnp3_peer OUT_FILE [POINTS]
//
// The outstation listens on one port, a relay on another forwards both ways
// between the master and the outstation and writes each piece it passes to
// OUT_FILE, one line each: "M" (master to outstation) or "O", the seconds
// and microseconds it came, and its octets in hex. The session: the master's
// start-up (integrity poll, time synchronisation, unsolicited responses
// enabled), unsolicited events, event polls of classes 1, 2 and 3 after
// unsolicited responses are disabled, a range read, a freeze, select and
// operate of a control relay output block, direct operate of analog outputs
// and a cold restart. POINTS analog inputs (default 10; 200 give a response
// of several segments). Exit code 0 when every step finished.
//
//   kx_dnp3_peer --serial-outstation DEVICE SECONDS [ANALOGS]
//
// The opendnp3 outstation alone (address 10, master 1) on a serial device
// (a pseudo-terminal) for SECONDS seconds, then exit code 0.
//
//   kx_dnp3_peer --tcp-outstation PORT [ANALOGS [FRAGMENT]]
//
// The opendnp3 outstation alone (address 10, master 1, unsolicited
// responses allowed and repeated after a second without confirm, largest
// fragment FRAGMENT octets) listening on
// 127.0.0.1:PORT until its standard input ends or reads "quit". It prints
// "ready" once it listens, and a line for what a master did to it:
// "select crob INDEX CODE", "operate crob INDEX CODE", "select ao INDEX
// VALUE", "operate ao INDEX VALUE", "time MS", "refuse crob INDEX CODE" for
// a relay select it refuses (index 100 and above). A line "events" on its input
// raises one round of events (binary, double-bit, analog, counter and
// output status changes).
//
//   kx_dnp3_peer --outstation LINE ENDPOINT [NAME=VALUE ...]
//
// The opendnp3 outstation in the settings a field station runs it with, on
// LINE "tcp" (ENDPOINT: the port it listens on at 127.0.0.1), "udp"
// (ENDPOINT: its own port and the master's, "20000:20001", both on
// 127.0.0.1) or "serial" (ENDPOINT: the device). Settings: "local" and
// "remote" (its link address and the master's; 10 and 1), "binaries" and
// "analogs" (8 and 10), "fragment" (largest fragment it sends, 2048),
// "unsol" (1: unsolicited responses allowed). Binary i starts at i % 3 == 0
// with flags ONLINE, analog i at i * 10 - 1000 (ONLINE; RESTART besides for
// every seventh). Its input and output are those of --tcp-outstation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <opendnp3/DNP3Manager.h>
#include <opendnp3/channel/SerialSettings.h>
#include <opendnp3/logging/LogLevels.h>
#include <opendnp3/master/DefaultMasterApplication.h>
#include <opendnp3/master/PrintingSOEHandler.h>
#include <opendnp3/outstation/DefaultOutstationApplication.h>
#include <opendnp3/outstation/SimpleCommandHandler.h>
#include <opendnp3/outstation/UpdateBuilder.h>

using namespace opendnp3;

namespace {

int Listener(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int Connect(uint16_t port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Forwards between the master's connection and the outstation, writing
// every piece.
class Relay {
public:
    Relay(const char* path, uint16_t outstationPort) : m_out(path), m_outstationPort(outstationPort) {
        m_listener = Listener(m_port);
    }
    ~Relay() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) ::close(m_listener);
    }
    bool ok() const { return m_listener >= 0 && m_out.good(); }
    uint16_t port() const { return m_port; }
    void Start() {
        m_thread = std::thread([this] { Run(); });
    }

private:
    void Write(char direction, const uint8_t* data, ssize_t n) {
        timeval tv{};
        ::gettimeofday(&tv, nullptr);
        std::string hex;
        char two[3];
        for (ssize_t i = 0; i < n; ++i) {
            std::snprintf(two, sizeof two, "%02x", data[i]);
            hex += two;
        }
        m_out << direction << ' ' << tv.tv_sec << ' ' << tv.tv_usec << ' ' << hex << '\n';
        m_out.flush();
    }
    void Run() {
        pollfd accept{m_listener, POLLIN, 0};
        while (!m_stop && ::poll(&accept, 1, 50) <= 0) {
        }
        if (m_stop) return;
        const int master = ::accept(m_listener, nullptr, nullptr);
        const int outstation = Connect(m_outstationPort);
        if (master < 0 || outstation < 0) return;
        pollfd fds[2] = {{master, POLLIN, 0}, {outstation, POLLIN, 0}};
        uint8_t buffer[4096];
        while (!m_stop) {
            if (::poll(fds, 2, 50) <= 0) continue;
            bool closed = false;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    closed = true;
                    continue;
                }
                Write(i == 0 ? 'M' : 'O', buffer, n);
                ::send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            if (closed) break;
        }
        ::close(master);
        ::close(outstation);
    }

    std::ofstream m_out;
    uint16_t m_outstationPort;
    uint16_t m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Waits for a command's or a task's answer.
class Done {
public:
    void Set(bool good) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_done = true;
        m_good = good;
        m_changed.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> hold(m_lock);
        const bool came = m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_done; });
        const bool good = came && m_good;
        m_done = false;
        return good;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_good = false;
};

class TaskDone : public ITaskCallback {
public:
    explicit TaskDone(Done& done) : m_done(done) {}
    void OnStart() override {}
    void OnComplete(TaskCompletion result) override { m_done.Set(result == TaskCompletion::SUCCESS); }
    void OnDestroyed() override {}

private:
    Done& m_done;
};

DatabaseConfig Database(uint16_t analogs, uint16_t binaries = 8) {
    DatabaseConfig db;
    for (uint16_t i = 0; i < binaries; ++i) {
        BinaryConfig b;
        // Beyond the first eight, with their flags: a large database gives
        // a response of several fragments.
        b.svariation = i < 4 || i >= 8 ? StaticBinaryVariation::Group1Var2 : StaticBinaryVariation::Group1Var1;
        b.evariation = i % 2 ? EventBinaryVariation::Group2Var3 : EventBinaryVariation::Group2Var2;
        db.binary_input[i] = b;
    }
    for (uint16_t i = 0; i < 3; ++i) {
        DoubleBitBinaryConfig d;
        d.evariation = EventDoubleBinaryVariation::Group4Var2;
        db.double_binary[i] = d;
    }
    static const StaticAnalogVariation kStatic[] = {
        StaticAnalogVariation::Group30Var1, StaticAnalogVariation::Group30Var2, StaticAnalogVariation::Group30Var3,
        StaticAnalogVariation::Group30Var4, StaticAnalogVariation::Group30Var5, StaticAnalogVariation::Group30Var6};
    static const EventAnalogVariation kEvent[] = {EventAnalogVariation::Group32Var1, EventAnalogVariation::Group32Var2,
                                                  EventAnalogVariation::Group32Var3, EventAnalogVariation::Group32Var4,
                                                  EventAnalogVariation::Group32Var5, EventAnalogVariation::Group32Var6,
                                                  EventAnalogVariation::Group32Var7, EventAnalogVariation::Group32Var8};
    for (uint16_t i = 0; i < analogs; ++i) {
        AnalogConfig a;
        a.svariation = kStatic[i % 6];
        a.evariation = kEvent[i % 8];
        a.clazz = i % 2 ? PointClass::Class2 : PointClass::Class3;
        db.analog_input[i] = a;
    }
    static const StaticCounterVariation kCounters[] = {StaticCounterVariation::Group20Var1,
                                                       StaticCounterVariation::Group20Var2,
                                                       StaticCounterVariation::Group20Var5,
                                                       StaticCounterVariation::Group20Var6};
    for (uint16_t i = 0; i < 4; ++i) {
        CounterConfig c;
        c.svariation = kCounters[i];
        c.evariation = i % 2 ? EventCounterVariation::Group22Var5 : EventCounterVariation::Group22Var1;
        db.counter[i] = c;
        FrozenCounterConfig f;
        f.svariation = i % 2 ? StaticFrozenCounterVariation::Group21Var5 : StaticFrozenCounterVariation::Group21Var9;
        f.evariation = EventFrozenCounterVariation::Group23Var5;
        db.frozen_counter[i] = f;
    }
    for (uint16_t i = 0; i < 2; ++i) {
        db.binary_output_status[i] = BOStatusConfig{};
        db.binary_output_status[i].evariation = EventBinaryOutputStatusVariation::Group11Var2;
    }
    static const StaticAnalogOutputStatusVariation kOutputs[] = {StaticAnalogOutputStatusVariation::Group40Var1,
                                                                 StaticAnalogOutputStatusVariation::Group40Var2,
                                                                 StaticAnalogOutputStatusVariation::Group40Var3,
                                                                 StaticAnalogOutputStatusVariation::Group40Var4};
    for (uint16_t i = 0; i < 4; ++i) {
        AOStatusConfig o;
        o.svariation = kOutputs[i];
        db.analog_output_status[i] = o;
    }
    return db;
}

void Changes(IOutstation& outstation, int round) {
    UpdateBuilder b;
    const auto now = DNPTime(1734220800000ULL + static_cast<uint64_t>(round) * 1000, TimestampQuality::SYNCHRONIZED);
    for (uint16_t i = 0; i < 4; ++i) b.Update(Binary((round + i) % 2 == 0, Flags(0x01), now), i);
    b.Update(DoubleBitBinary(round % 2 ? DoubleBit::DETERMINED_ON : DoubleBit::DETERMINED_OFF, Flags(0x01), now), 1);
    // One event of each analog event variation (16 and 32 bits, float and
    // double, with and without time).
    b.Update(Analog(-12.5 * (round + 1), Flags(0x01), now), 0);
    b.Update(Analog(-300.0 - round, Flags(0x01), now), 1);
    b.Update(Analog(123456.0 + round, Flags(0x01), now), 2);
    b.Update(Analog(1000.0 + round, Flags(0x01), now), 3);
    b.Update(Analog(0.5 + round, Flags(0x01), now), 4);
    b.Update(Analog(-1e10 - round, Flags(0x41), now), 5);
    b.Update(Analog(3.25 + round, Flags(0x21), now), 6);
    b.Update(Analog(70000.0 * (round + 1), Flags(0x01), now), 7);
    b.Update(Counter(100 + static_cast<uint32_t>(round), Flags(0x01), now), 0);
    b.Update(Counter(70000 + static_cast<uint32_t>(round), Flags(0x01), now), 1);
    b.Update(BinaryOutputStatus(round % 2 == 1, Flags(0x01), now), 1);
    outstation.Apply(b.Build());
}

// Accepts every command and says which; a relay at index 100 or above is
// refused at its select (not supported).
class PrintingCommandHandler : public SimpleCommandHandler {
public:
    PrintingCommandHandler() : SimpleCommandHandler(CommandStatus::SUCCESS) {}
    using SimpleCommandHandler::Select;
    CommandStatus Select(const ControlRelayOutputBlock& c, uint16_t index) override {
        if (index >= 100) {
            Crob("refuse", c, index);
            return CommandStatus::NOT_SUPPORTED;
        }
        return SimpleCommandHandler::Select(c, index);
    }

protected:
    void DoSelect(const ControlRelayOutputBlock& c, uint16_t index) override { Crob("select", c, index); }
    void DoOperate(const ControlRelayOutputBlock& c, uint16_t index, OperateType) override {
        Crob("operate", c, index);
    }
    void DoSelect(const AnalogOutputInt16& c, uint16_t index) override { Analog("select", c.value, index); }
    void DoOperate(const AnalogOutputInt16& c, uint16_t index, OperateType) override {
        Analog("operate", c.value, index);
    }
    void DoSelect(const AnalogOutputInt32& c, uint16_t index) override { Analog("select", c.value, index); }
    void DoOperate(const AnalogOutputInt32& c, uint16_t index, OperateType) override {
        Analog("operate", c.value, index);
    }
    void DoSelect(const AnalogOutputFloat32& c, uint16_t index) override { Analog("select", c.value, index); }
    void DoOperate(const AnalogOutputFloat32& c, uint16_t index, OperateType) override {
        Analog("operate", c.value, index);
    }
    void DoSelect(const AnalogOutputDouble64& c, uint16_t index) override { Analog("select", c.value, index); }
    void DoOperate(const AnalogOutputDouble64& c, uint16_t index, OperateType) override {
        Analog("operate", c.value, index);
    }

private:
    static void Crob(const char* what, const ControlRelayOutputBlock& c, uint16_t index) {
        std::printf("%s crob %u %u\n", what, index, static_cast<unsigned>(c.rawCode));
        std::fflush(stdout);
    }
    static void Analog(const char* what, double value, uint16_t index) {
        std::printf("%s ao %u %g\n", what, index, value);
        std::fflush(stdout);
    }
};

// The default application, saying when the master set the clock.
class PrintingApplication : public DefaultOutstationApplication {
public:
    bool WriteAbsoluteTime(const UTCTimestamp& timestamp) override {
        std::printf("time %llu\n", static_cast<unsigned long long>(timestamp.msSinceEpoch));
        std::fflush(stdout);
        return DefaultOutstationApplication::WriteAbsoluteTime(timestamp);
    }
};

}  // namespace

int TcpOutstation(uint16_t port, uint16_t analogs, uint32_t fragment) {
    DNP3Manager manager(1);
    auto server = manager.AddTCPServer("server", levels::NORMAL, ServerAcceptMode::CloseExisting,
                                       IPEndpoint("127.0.0.1", port), nullptr);
    OutstationStackConfig config(Database(analogs));
    config.outstation.eventBufferConfig = EventBufferConfig::AllTypes(100);
    config.outstation.params.allowUnsolicited = true;
    config.outstation.params.maxTxFragSize = fragment;
    config.outstation.params.unsolConfirmTimeout = TimeDuration::Seconds(1);
    config.link.LocalAddr = 10;
    config.link.RemoteAddr = 1;
    config.link.KeepAliveTimeout = TimeDuration::Max();
    auto outstation = server->AddOutstation("outstation", std::make_shared<PrintingCommandHandler>(),
                                            std::make_shared<PrintingApplication>(), config);
    outstation->Enable();
    UpdateBuilder b;
    for (uint16_t i = 0; i < analogs; ++i) b.Update(Analog(i * 10.0, Flags(0x01)), i);
    outstation->Apply(b.Build());
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    int round = 0;
    while (std::fgets(line, sizeof line, stdin)) {
        const std::string what(line);
        if (what.rfind("quit", 0) == 0) break;
        if (what.rfind("events", 0) == 0) Changes(*outstation, round++);
    }
    manager.Shutdown();
    return 0;
}

int SerialOutstation(const char* device, int seconds, uint16_t analogs) {
    DNP3Manager manager(1);
    SerialSettings serial;
    serial.deviceName = device;
    serial.asyncOpenDelay = TimeDuration::Milliseconds(10);
    auto channel = manager.AddSerial("serial", levels::NORMAL, ChannelRetry::Default(), serial, nullptr);
    OutstationStackConfig config(Database(analogs));
    config.outstation.eventBufferConfig = EventBufferConfig::AllTypes(100);
    config.link.LocalAddr = 10;
    config.link.RemoteAddr = 1;
    config.link.KeepAliveTimeout = TimeDuration::Max();
    auto outstation = channel->AddOutstation("outstation", SuccessCommandHandler::Create(),
                                             DefaultOutstationApplication::Create(), config);
    outstation->Enable();
    UpdateBuilder b;
    for (uint16_t i = 0; i < analogs; ++i) b.Update(Analog(i * 10.0, Flags(0x01)), i);
    outstation->Apply(b.Build());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    manager.Shutdown();
    return 0;
}

// The state a --outstation peer starts with.
void InitialValues(IOutstation& outstation, uint16_t binaries, uint16_t analogs) {
    UpdateBuilder b;
    for (uint16_t i = 0; i < binaries; ++i) b.Update(Binary(i % 3 == 0, Flags(0x01)), i);
    for (uint16_t i = 0; i < analogs; ++i) b.Update(Analog(i * 10.0 - 1000, Flags(i % 7 == 0 ? 0x03 : 0x01)), i);
    outstation.Apply(b.Build());
}

int Outstation(int argc, char** argv) {
    const std::string line = argv[2];
    const std::string endpoint = argv[3];
    std::map<std::string, int> set{{"local", 10},   {"remote", 1},      {"binaries", 8},
                                   {"analogs", 10}, {"fragment", 2048}, {"unsol", 1}};
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        if (eq == std::string::npos || !set.count(a.substr(0, eq))) {
            std::fprintf(stderr, "unknown setting %s\n", a.c_str());
            return 2;
        }
        set[a.substr(0, eq)] = std::atoi(a.c_str() + eq + 1);
    }
    const auto binaries = static_cast<uint16_t>(set["binaries"]);
    const auto analogs = static_cast<uint16_t>(set["analogs"]);
    DNP3Manager manager(1);
    std::shared_ptr<IChannel> channel;
    if (line == "tcp") {
        channel =
            manager.AddTCPServer("server", levels::NORMAL, ServerAcceptMode::CloseExisting,
                                 IPEndpoint("127.0.0.1", static_cast<uint16_t>(std::atoi(endpoint.c_str()))), nullptr);
    } else if (line == "udp") {
        const size_t colon = endpoint.find(':');
        const auto own = static_cast<uint16_t>(std::atoi(endpoint.substr(0, colon).c_str()));
        const auto master = static_cast<uint16_t>(std::atoi(endpoint.substr(colon + 1).c_str()));
        channel = manager.AddUDPChannel("udp", levels::NORMAL, ChannelRetry::Default(), IPEndpoint("127.0.0.1", own),
                                        IPEndpoint("127.0.0.1", master), nullptr);
    } else if (line == "serial") {
        SerialSettings serial;
        serial.deviceName = endpoint;
        serial.asyncOpenDelay = TimeDuration::Milliseconds(10);
        channel = manager.AddSerial("serial", levels::NORMAL, ChannelRetry::Default(), serial, nullptr);
    }
    if (!channel) return 2;
    OutstationStackConfig config(Database(analogs, binaries));
    config.outstation.eventBufferConfig = EventBufferConfig::AllTypes(100);
    config.outstation.params.allowUnsolicited = set["unsol"] != 0;
    config.outstation.params.maxTxFragSize = static_cast<uint32_t>(set["fragment"]);
    config.outstation.params.unsolConfirmTimeout = TimeDuration::Seconds(1);
    config.link.LocalAddr = static_cast<uint16_t>(set["local"]);
    config.link.RemoteAddr = static_cast<uint16_t>(set["remote"]);
    config.link.KeepAliveTimeout = TimeDuration::Max();
    auto outstation = channel->AddOutstation("outstation", std::make_shared<PrintingCommandHandler>(),
                                             std::make_shared<PrintingApplication>(), config);
    InitialValues(*outstation, binaries, analogs);
    outstation->Enable();
    std::printf("ready\n");
    std::fflush(stdout);
    char text[64];
    int round = 0;
    while (std::fgets(text, sizeof text, stdin)) {
        const std::string what(text);
        if (what.rfind("quit", 0) == 0) break;
        if (what.rfind("events", 0) == 0) Changes(*outstation, round++);
    }
    manager.Shutdown();
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--outstation") return Outstation(argc, argv);
    if (argc >= 3 && std::string(argv[1]) == "--tcp-outstation")
        return TcpOutstation(static_cast<uint16_t>(std::atoi(argv[2])),
                             static_cast<uint16_t>(argc > 3 ? std::atoi(argv[3]) : 10),
                             static_cast<uint32_t>(argc > 4 ? std::atoi(argv[4]) : 2048));
    if (argc >= 4 && std::string(argv[1]) == "--serial-outstation")
        return SerialOutstation(argv[2], std::atoi(argv[3]), static_cast<uint16_t>(argc > 4 ? std::atoi(argv[4]) : 10));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_FILE [ANALOGS]\n", argv[0]);
        return 2;
    }
    const uint16_t analogs = static_cast<uint16_t>(argc > 2 ? std::atoi(argv[2]) : 10);
    uint16_t outstationPort = 0;
    {
        const int probe = Listener(outstationPort);
        if (probe < 0) return 3;
        ::close(probe);
    }
    Relay relay(argv[1], outstationPort);
    if (!relay.ok()) return 3;

    DNP3Manager manager(2);
    auto server = manager.AddTCPServer("server", levels::NORMAL, ServerAcceptMode::CloseExisting,
                                       IPEndpoint("127.0.0.1", outstationPort), nullptr);
    OutstationStackConfig config(Database(analogs));
    config.outstation.eventBufferConfig = EventBufferConfig::AllTypes(100);
    config.outstation.params.allowUnsolicited = true;
    config.link.LocalAddr = 10;
    config.link.RemoteAddr = 1;
    config.link.KeepAliveTimeout = TimeDuration::Max();
    auto outstation = server->AddOutstation("outstation", SuccessCommandHandler::Create(),
                                            DefaultOutstationApplication::Create(), config);
    outstation->Enable();
    relay.Start();

    auto client = manager.AddTCPClient("client", levels::NORMAL, ChannelRetry::Default(),
                                       {IPEndpoint("127.0.0.1", relay.port())}, "127.0.0.1", nullptr);
    MasterStackConfig masterConfig;
    masterConfig.master.responseTimeout = TimeDuration::Seconds(3);
    masterConfig.master.timeSyncMode = TimeSyncMode::NonLAN;
    masterConfig.master.disableUnsolOnStartup = true;
    masterConfig.link.LocalAddr = 1;
    masterConfig.link.RemoteAddr = 10;
    auto master =
        client->AddMaster("master", PrintingSOEHandler::Create(), DefaultMasterApplication::Create(), masterConfig);
    auto soe = PrintingSOEHandler::Create();
    master->Enable();

    Done done;
    auto task = [&](const char* what) {
        const bool good = done.Wait();
        if (!good) std::fprintf(stderr, "%s did not finish\n", what);
        return good;
    };
    auto command = [&](const ICommandTaskResult& result) {
        bool good = result.summary == TaskCompletion::SUCCESS;
        result.ForeachItem([&](const CommandPointResult& r) { good = good && r.status == CommandStatus::SUCCESS; });
        done.Set(good);
    };
    bool good = true;
    // Start-up: integrity poll, time, unsolicited responses enabled.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Unsolicited events, confirmed.
    Changes(*outstation, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // Event polls with unsolicited responses off.
    master->PerformFunction("disable unsolicited", FunctionCode::DISABLE_UNSOLICITED,
                            {Header::AllObjects(60, 2), Header::AllObjects(60, 3), Header::AllObjects(60, 4)},
                            TaskConfig::With(std::make_shared<TaskDone>(done)));
    good = task("disable unsolicited") && good;
    Changes(*outstation, 1);
    master->ScanClasses(ClassField(ClassField::CLASS_1), soe, TaskConfig::With(std::make_shared<TaskDone>(done)));
    good = task("class 1 poll") && good;
    master->ScanClasses(ClassField(ClassField::CLASS_2 | ClassField::CLASS_3), soe,
                        TaskConfig::With(std::make_shared<TaskDone>(done)));
    good = task("class 2 and 3 poll") && good;
    master->ScanRange(GroupVariationID(1, 2), 0, 3, soe, TaskConfig::With(std::make_shared<TaskDone>(done)));
    good = task("range read") && good;
    master->PerformFunction("freeze", FunctionCode::IMMED_FREEZE, {Header::AllObjects(20, 0)},
                            TaskConfig::With(std::make_shared<TaskDone>(done)));
    good = task("freeze") && good;
    master->ScanAllObjects(GroupVariationID(21, 0), soe, TaskConfig::With(std::make_shared<TaskDone>(done)));
    good = task("frozen counters") && good;
    // Controls.
    master->SelectAndOperate(ControlRelayOutputBlock(OperationType::PULSE_ON, TripCloseCode::NUL, false, 2, 0x12345,
                                                     0x76543),
                             0, command);
    good = task("select and operate") && good;
    master->DirectOperate(ControlRelayOutputBlock(OperationType::LATCH_OFF), 1, command);
    good = task("direct operate") && good;
    master->DirectOperate(AnalogOutputInt16(-1234), 1, command);
    good = task("analog output 16") && good;
    master->DirectOperate(AnalogOutputInt32(123456), 2, command);
    good = task("analog output 32") && good;
    master->DirectOperate(AnalogOutputFloat32(2.5f), 3, command);
    good = task("analog output float") && good;
    master->DirectOperate(AnalogOutputDouble64(-0.125), 0, command);
    good = task("analog output double") && good;
    // Integrity poll again, now with the changed values.
    master->ScanClasses(ClassField::AllClasses(), soe, TaskConfig::With(std::make_shared<TaskDone>(done)));
    good = task("integrity poll") && good;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    manager.Shutdown();
    return good ? 0 : 1;
}
