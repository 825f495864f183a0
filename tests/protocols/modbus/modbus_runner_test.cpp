// Kestrix as Modbus master and as Modbus RTU against libmodbus, on loopback
// TCP and on pseudo-terminals, with nothing set beyond the installed
// templates but the exchanges to send and their values.
#include <gtest/gtest.h>

#include <poll.h>

#include <map>
#include <sstream>
#include <thread>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/runners/master_sim.h"
#include "engine/runners/rtu_sim.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/modbus_line.h"
#include "tests/support/modbus_peer.h"
#include "tests/support/runner_rig.h"
#include "tests/support/socket_peer.h"

using namespace kxtest;

namespace {

using R = CProtocolAsynchModbusRtu;

// A document of one Modbus protocol with its runner.
class ModbusRunnerTest : public ::testing::Test {
public:
    void Open(int protocolId) {
        line = std::make_unique<ModbusLine>(protocolId);
        settings.SetInt(CString(keys::resp_time), 2000);
        settings.SetInt(CString(keys::char_gap), 100);  // a loaded machine may pause inside a frame
        settings.SetInt(CString(keys::baud), 19200);
    }
    ~ModbusRunnerTest() override {
        if (master) master->Stop();
        if (rtu) rtu->Stop();
    }
    RunnerArgs Args() {
        return RunnerArgs{&line->components, &line->exchanges, &lock,           &stats,
                          &settings,         &line->options,   &line->pointInfo};
    }
    // An exchange the master polls every `period` ms, with some values set.
    CKTExchange* Poll(const char* name, std::initializer_list<std::pair<int, LONG>> values, LONG period = 200) {
        CKTExchange* e = line->Find(name);
        for (const auto& [i, v] : values) e->SetValueAt(i, v);
        e->SetChanged(TRUE);
        e->SetPeriod(period);
        e->SetTransmit(TRUE);
        return e;
    }
    bool StartMaster(const CString& port, int connectionPort) {
        master = line->p().CreateMasterSim(Args());
        master->SetOwner(&owner);
        return master->StartSimulation(1, port, connectionPort) == 1;
    }
    bool StartRtu(const CString& port, int connectionPort) {
        rtu = line->p().CreateRtuSim(Args());
        rtu->SetOwner(&owner);
        return rtu->StartSimulation(1, port, connectionPort) == 1;
    }
    // The frames of a channel matched to an exchange, once n have come.
    std::vector<CKTMessage> Replies(const char* exchange, size_t n, int channel = 1) {
        std::vector<CKTMessage> out;
        for (int wait = 0; wait < 1000 && out.size() < n; ++wait) {
            out.clear();
            for (const CKTMessage& m : owner.Of(MK_FRAME))
                if (m.GetChannel() == channel && m.GetText() == exchange) out.push_back(m);
            if (out.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }
    std::vector<CString> Texts() {
        std::vector<CString> out;
        for (const CKTMessage& m : owner.Of(MK_TEXT)) out.push_back(m.GetText());
        return out;
    }

    std::unique_ptr<ModbusLine> line;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    RecordingOwner owner;
    std::unique_ptr<CKTMasterSim> master;
    std::unique_ptr<CKTRTUSim> rtu;
};

std::vector<PointValue> Registers(int function, int start, int count) {
    std::vector<PointValue> out;
    for (int a = start; a < start + count; ++a) out.push_back({PT_AI, function, a, PeerRegister(a)});
    return out;
}

std::vector<PointValue> Coils(int start, int count) {
    std::vector<PointValue> out;
    for (int a = start; a < start + count; ++a) out.push_back({PT_DI, 1, a, PeerBit(a)});
    return out;
}

// What the master polls and what it must read back from the peer's tables:
// 125 registers, coils on their own numbers, an exception 02 taken as the
// reply, and writes the peer takes in.
void PollThePeer(ModbusRunnerTest& t, modbus_mapping_t* map, const std::function<bool()>& start) {
    t.Poll("Read Holding Registers", {{R::kParamStart, 0}, {R::kParamQuantity, 125}});
    t.Poll("Read Coils", {{R::kParamStart, 19}, {R::kParamQuantity, 19}});
    t.Poll("Illegal Data Address", {{R::kParamStart, LibmodbusServer::kTableSize + 5}, {R::kParamQuantity, 2}});
    t.Poll("Write Single Register", {{R::kParamStart, 7}, {R::kParamValue, 4321}});
    ASSERT_TRUE(start());

    const std::vector<CKTMessage> registers = t.Replies("Read Holding Registers", 2);
    ASSERT_GE(registers.size(), 2u);
    EXPECT_EQ(PointValues(registers[0]), Registers(3, 0, 125));
    const std::vector<CKTMessage> coils = t.Replies("Read Coils", 2);
    ASSERT_GE(coils.size(), 2u);
    // The 19 coils asked for, not the padding of the reply's last octet.
    EXPECT_EQ(PointValues(coils[0]), Coils(19, 19));
    const std::vector<CKTMessage> exceptions = t.Replies("Illegal Data Address", 2);
    ASSERT_GE(exceptions.size(), 2u);
    EXPECT_EQ(exceptions[0].GetCode(), 0x83);
    EXPECT_EQ(ParamOf(exceptions[0], R::kParamException), 2);
    EXPECT_EQ(exceptions[0].GetErrorFlags(), 0u);
    ASSERT_GE(t.Replies("Write Single Register", 1).size(), 1u);
    t.master->Stop();
    EXPECT_EQ(map->tab_registers[7], 4321);
    EXPECT_TRUE(t.Texts().empty()) << t.Texts()[0].c_str();  // no time-out, no bad response
    EXPECT_TRUE(t.owner.Matches(1, "").empty());             // every reply matched its request
}

}  // namespace

TEST_F(ModbusRunnerTest, MasterOverTcpAgainstLibmodbus) {
    Open(CProtocolAsynchModbusTCP::kProtocolId);
    ASSERT_TRUE(line->loaded);
    const int port = FreePort();
    auto server = LibmodbusServer::Tcp(port);
    ASSERT_NE(server, nullptr);
    PollThePeer(*this, server->Map(), [&] { return StartMaster("127.0.0.1", port); });
}

TEST_F(ModbusRunnerTest, MasterOverASerialLineAgainstLibmodbus) {
    Open(CProtocolAsynchModbusRtu::kProtocolId);
    ASSERT_TRUE(line->loaded);
    TestLine serial;
    auto server = LibmodbusServer::Rtu(serial.pty.master, 1);
    PollThePeer(*this, server->Map(), [&] { return StartMaster(serial.name, 0); });
}

// A libmodbus master reads and writes through Kestrix's RTU simulator: each
// reply carries the request's transaction id (libmodbus refuses any other)
// and as many registers or coils as were asked for.
TEST_F(ModbusRunnerTest, RtuOverTcpAnswersLibmodbus) {
    Open(CProtocolAsynchModbusTCP::kProtocolId);
    ASSERT_TRUE(line->loaded);
    const int port = FreePort();
    ASSERT_TRUE(StartRtu(CString(), port)) << rtu->GetStartError().c_str();
    modbus_t* client = modbus_new_tcp("127.0.0.1", port);
    ASSERT_EQ(modbus_connect(client), 0);
    modbus_set_slave(client, 1);
    modbus_set_response_timeout(client, 2, 0);
    uint16_t registers[125];
    uint8_t bits[2000];
    for (int round = 0; round < 3; ++round) {  // libmodbus numbers its transactions on
        EXPECT_EQ(modbus_read_registers(client, 0, 125, registers), 125) << modbus_strerror(errno);
        EXPECT_EQ(modbus_read_bits(client, 19, 19, bits), 19) << modbus_strerror(errno);
        EXPECT_EQ(modbus_read_bits(client, 0, 2000, bits), 2000) << modbus_strerror(errno);
        const uint16_t values[] = {1, 2, 3};
        EXPECT_EQ(modbus_write_registers(client, 10, 3, values), 3) << modbus_strerror(errno);
        EXPECT_EQ(modbus_write_bit(client, 4, 1), 1) << modbus_strerror(errno);
    }
    modbus_close(client);
    modbus_free(client);
    // Kestrix saw each request with the transaction id it answered with.
    owner.WaitFor(30);
    const std::vector<CKTMessage> frames = owner.Of(MK_FRAME);
    ASSERT_EQ(frames.size(), 30u);
    for (size_t i = 0; i + 1 < frames.size(); i += 2) {
        EXPECT_EQ(frames[i].GetChannel(), 0);
        EXPECT_EQ(frames[i + 1].GetChannel(), 1);
        EXPECT_EQ(ParamOf(frames[i], R::kParamTransaction), static_cast<LONG>(i / 2 + 1)) << i;
        EXPECT_EQ(BytesOf(frames[i + 1])[1], BytesOf(frames[i])[1]) << i;
    }
}

// A request beyond the function's limits is marked and gets no reply; the
// reply to a good request follows.
TEST_F(ModbusRunnerTest, RtuNeverAnswersBeyondTheLimits) {
    Open(CProtocolAsynchModbusTCP::kProtocolId);
    ASSERT_TRUE(line->loaded);
    const int port = FreePort();
    ASSERT_TRUE(StartRtu(CString(), port)) << rtu->GetStartError().c_str();
    SocketPeer peer = SocketPeer::Connect(port);
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(peer.Send(TcpFrame(7, 1, ReadPdu(3, 0, 2000))));
    ASSERT_TRUE(peer.Send(TcpFrame(8, 1, ReadPdu(1, 0, 2001))));
    ASSERT_TRUE(peer.Send(TcpFrame(9, 1, ReadPdu(3, 0, 125))));
    const SocketPeer::Bytes reply = peer.Read(9 + 250 + 1, 1500);
    ASSERT_EQ(reply.size(), 259u);
    EXPECT_EQ(reply[1], 9);  // the answer to the good request alone
    EXPECT_EQ(reply[8], 250);
    const std::vector<CKTMessage> requests = owner.Of(MK_FRAME);
    ASSERT_GE(requests.size(), 3u);
    EXPECT_NE(requests[0].GetErrorFlags() & kModbusContentError, 0u);
    EXPECT_NE(requests[1].GetErrorFlags() & kModbusContentError, 0u);
}

// The simulated RTU is the unit the document names: a request to another
// unit gets no answer (the line monitor, which only watches, reads every
// unit's frames).
TEST_F(ModbusRunnerTest, RtuAnswersOnlyItsOwnUnit) {
    Open(CProtocolAsynchModbusTCP::kProtocolId);
    ASSERT_TRUE(line->loaded);
    const int port = FreePort();
    ASSERT_TRUE(StartRtu(CString(), port)) << rtu->GetStartError().c_str();
    EXPECT_FALSE(line->p().MatchesAnyStation());
    SocketPeer peer = SocketPeer::Connect(port);
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(peer.Send(TcpFrame(7, 9, ReadPdu(3, 0, 1))));
    ASSERT_TRUE(peer.Send(TcpFrame(8, 1, ReadPdu(3, 0, 1))));
    const SocketPeer::Bytes reply = peer.Read(2 * 11, 1500);
    ASSERT_EQ(reply.size(), 11u);
    EXPECT_EQ(reply[1], 8);
    EXPECT_EQ(reply[6], 1);
}

// The RTU simulator on a serial line: a libmodbus master reads 125
// registers and coils, and gets exception 02 where the templates say so.
TEST_F(ModbusRunnerTest, RtuOverASerialLineAnswersLibmodbus) {
    Open(CProtocolAsynchModbusRtu::kProtocolId);
    ASSERT_TRUE(line->loaded);
    // The exception template answers reads of holding registers.
    auto& list = line->exchanges;
    std::erase(list, line->Find("Read Holding Registers"));
    TestLine serial;
    ASSERT_TRUE(StartRtu(serial.name, 0)) << rtu->GetStartError().c_str();
    int blocking = fcntl(serial.pty.master, F_GETFL);
    fcntl(serial.pty.master, F_SETFL, blocking & ~O_NONBLOCK);
    LibmodbusRtuMaster client(serial.pty.master, 1, 2000);
    uint16_t registers[125];
    uint8_t bits[19];
    EXPECT_EQ(modbus_read_input_registers(*client, 0, 125, registers), 125) << modbus_strerror(errno);
    EXPECT_EQ(modbus_read_bits(*client, 19, 19, bits), 19) << modbus_strerror(errno);
    errno = 0;
    EXPECT_EQ(modbus_read_registers(*client, 0, 2, registers), -1);
    EXPECT_EQ(errno, EMBXILADD);
    const uint8_t coils[] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1};
    EXPECT_EQ(modbus_write_bits(*client, 30, 10, coils), 10) << modbus_strerror(errno);
    owner.WaitFor(8);
    const std::vector<CKTMessage> frames = owner.Of(MK_FRAME);
    ASSERT_EQ(frames.size(), 8u);
    for (const CKTMessage& m : frames) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
    }
    // The coils written arrive on their own numbers.
    std::vector<PointValue> written = PointValues(frames[6]);
    ASSERT_EQ(written.size(), 16u);
    written.resize(10);
    std::vector<PointValue> expected;
    for (int i = 0; i < 10; ++i) expected.push_back({PT_DI, 15, 30 + i, coils[i]});
    EXPECT_EQ(written, expected);
}

// The RTU simulator on a Modbus/ASCII line answers a pymodbus master: 125
// registers, coils, a write, and exception 02 where the templates say so.
TEST_F(ModbusRunnerTest, AsciiRtuAnswersPymodbus) {
    Open(CProtocolAsynchModbusASCII::kProtocolId);
    ASSERT_TRUE(line->loaded);
    // Reads of input registers get exception 02: the exception template,
    // turned to function 4, in place of the read.
    CKTExchange* exception = line->Find("Illegal Data Address");
    int functions = 0;
    for (CKTExchangeElement& e : exception->GetElements())
        if (e.GetType() == ET_CONSTANT && e.GetAddl().GetValue() == 0 && functions++ < 2)
            e.SetValue(CQorTypeData(static_cast<LONG>(e.GetValue().GetValue() == 3 ? 4 : 0x84), 32, TD_SIGNED));
    exception->SetChanged(TRUE);
    std::erase(line->exchanges, line->Find("Read Input Registers"));
    TestLine serial;
    ASSERT_TRUE(StartRtu(serial.name, 0)) << rtu->GetStartError().c_str();

    // pymodbus reaches the line through a TCP connection that the test
    // joins to the terminal.
    const int port = FreePort();
    SocketPeer listener = SocketPeer::Listen(port);
    ASSERT_TRUE(listener.Valid());
    const std::string command = "/usr/bin/python3 '" + std::string(KX_TEST_DATA) +
                                "/../support/modbus_ascii_master.py' socket://127.0.0.1:" + std::to_string(port) +
                                " 1 2>&1";
    FILE* master = popen(command.c_str(), "r");
    ASSERT_NE(master, nullptr);
    SocketPeer connection = listener.Accept(10000);
    std::atomic<bool> stop{false};
    std::thread relay([&] {
        pollfd fds[2] = {{connection.fd(), POLLIN, 0}, {serial.pty.master, POLLIN, 0}};
        uint8_t buf[512];
        while (!stop && connection.Valid()) {
            if (poll(fds, 2, 20) <= 0) continue;
            if (fds[0].revents & (POLLHUP | POLLERR)) break;
            if (fds[0].revents & POLLIN) {
                const ssize_t n = read(fds[0].fd, buf, sizeof buf);
                if (n <= 0) break;
                serial.Write(buf, static_cast<size_t>(n));
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = read(fds[1].fd, buf, sizeof buf);
                if (n > 0) connection.Send(SocketPeer::Bytes(buf, buf + n));
            }
        }
    });
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, master)) > 0) output.append(chunk, n);
    const int status = pclose(master);
    stop = true;
    relay.join();
    EXPECT_EQ(status, 0) << output;
    std::istringstream lines(output);
    std::map<std::string, std::string> answers;
    for (std::string l; std::getline(lines, l);) {
        const size_t space = l.find(' ');
        if (space != std::string::npos) answers[l.substr(0, space)] = l.substr(space + 1);
    }
    // The simulator's registers are its template's simulated values; what
    // counts is that all 125 came, and the 19 coils.
    EXPECT_EQ(std::count(answers["registers"].begin(), answers["registers"].end(), ' '), 125) << output;
    EXPECT_EQ(answers["coils"].rfind("ok", 0), 0u) << output;
    EXPECT_GE(std::count(answers["coils"].begin(), answers["coils"].end(), ' '), 19) << output;
    EXPECT_EQ(answers["write"].rfind("ok", 0), 0u) << output;
    EXPECT_EQ(answers["inputs"], "exception 2") << output;
    owner.WaitFor(8);
    for (const CKTMessage& m : owner.Of(MK_FRAME)) {
        EXPECT_EQ(m.GetErrorFlags(), 0u) << m.GetText().c_str();
    }
}
