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
#include "protocols/modbus/modbus_rtu_sim.h"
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

// What a server answers a request PDU with, at the limits of each check.
TEST(ModbusRtuRequests, ExceptionOfEachRequest) {
    struct Case {
        const char* name;
        Octets pdu;
        bool served;
        int code;
    };
    const Case cases[] = {
        {"read at the limits", ReadPdu(3, 65535 - 124, 125), true, 0},
        {"read past 65535", ReadPdu(3, 65535, 2), true, 2},
        {"126 registers", ReadPdu(4, 0, 126), true, 3},
        {"no registers", ReadPdu(3, 0, 0), true, 3},
        {"2000 coils", ReadPdu(1, 0, 2000), true, 0},
        {"2001 inputs", ReadPdu(2, 0, 2001), true, 3},
        {"2001 inputs, function not served", ReadPdu(2, 0, 2001), false, 1},
        {"read one octet short", {3, 0, 0, 0}, true, 3},
        {"coil on", {5, 0, 4, 0xFF, 0}, true, 0},
        {"coil off", {5, 0xFF, 0xFF, 0, 0}, true, 0},
        {"coil 0x1234", {5, 0, 4, 0x12, 0x34}, true, 3},
        {"register", {6, 0xFF, 0xFF, 0x12, 0x34}, true, 0},
        {"16: 2 registers, byte count 4", {16, 0, 10, 0, 2, 4, 0, 1, 0, 2}, true, 0},
        {"16: 2 registers, byte count 3", {16, 0, 10, 0, 2, 3, 0, 1, 0}, true, 3},
        {"16: byte count 4, 3 octets", {16, 0, 10, 0, 2, 4, 0, 1, 0}, true, 3},
        {"16: past 65535", {16, 0xFF, 0xFF, 0, 2, 4, 0, 1, 0, 2}, true, 2},
        {"16: 124 registers", {16, 0, 0, 0, 124, 248}, true, 3},
        {"15: 10 coils, 2 octets", {15, 0, 30, 0, 10, 2, 0x4D, 0x01}, true, 0},
        {"15: 10 coils, 1 octet", {15, 0, 30, 0, 10, 1, 0x4D}, true, 3},
        {"23: read 2, write 1", {23, 0, 0, 0, 2, 0, 5, 0, 1, 2, 0, 7}, true, 0},
        {"23: write 122", {23, 0, 0, 0, 2, 0, 5, 0, 122, 244}, true, 3},
        {"23: write past 65535", {23, 0, 0, 0, 2, 0xFF, 0xFF, 0, 2, 4, 0, 7, 0, 8}, true, 2},
        {"7", {7}, true, 0},
        {"8 not served", {8, 0, 0, 0x12, 0x34}, false, 1},
        {"43/14 not served", {43, 14, 1, 0}, false, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(CKTRTUSimModbus::RequestException(c.pdu, c.served), c.code) << c.name;
}

// The server reads unit, transaction and PDU from the frame as each
// protocol carries it.
TEST(ModbusRtuRequests, RequestReadFromItsOwnOctets) {
    const Octets pdu{0x10, 0x00, 0x0A, 0x00, 0x02, 0x03, 0x00, 0x01, 0x00};
    struct Case {
        int protocol;
        Octets frame;
        LONG transaction;
    };
    const Case cases[] = {
        {CProtocolAsynchModbusRtu::kProtocolId, RtuFrame(17, pdu), NOT_SET},
        {CProtocolAsynchModbusASCII::kProtocolId, AsciiFrame(17, pdu), NOT_SET},
        {CProtocolAsynchModbusTCP::kProtocolId, TcpFrame(0x1234, 17, pdu), 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        ModbusLine line(c.protocol);
        ASSERT_TRUE(line.loaded);
        CKTMessage message;
        line.Decode(c.frame, message, 0);
        CKTRTUSimModbus::Request request;
        ASSERT_TRUE(CKTRTUSimModbus::ReadRequest(message, c.protocol, request));
        EXPECT_EQ(request.unit, 17);
        EXPECT_EQ(request.transaction, c.transaction);
        EXPECT_EQ(request.pdu, pdu);
    }
}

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

// The master alone on a serial line whose far end carries noise for a
// while: random octets, replies to its poll whose CRC fails, and good replies
// of another unit. Then a libmodbus server comes on the line: the master's
// polls are answered again.
TEST_F(ModbusRunnerTest, AfterNoiseOnTheLineThePollsAreAnsweredAgain) {
    Open(CProtocolAsynchModbusRtu::kProtocolId);
    ASSERT_TRUE(line->loaded);
    settings.SetInt(CString(keys::resp_time), 500);
    TestLine serial;
    Poll("Read Holding Registers", {{R::kParamStart, 0}, {R::kParamQuantity, 4}}, 300);
    ASSERT_TRUE(StartMaster(serial.name, 0)) << master->GetStartError().c_str();
    // Replies to the poll whose CRC fails, and good replies of unit 7, each
    // after random octets.
    const Octets registers = {0x03, 0x08, 0, 1, 0, 2, 0, 3, 0, 4};
    Octets damaged = RtuFrame(1, registers);
    damaged.back() ^= 0x5A;
    ASSERT_TRUE(WriteLineNoise(serial.pty.master, {damaged, RtuFrame(7, registers)}));
    const size_t before = Replies("Read Holding Registers", 0).size();
    auto server = LibmodbusServer::Rtu(serial.pty.master, 1);
    ASSERT_NE(server, nullptr);
    const std::vector<CKTMessage> after = Replies("Read Holding Registers", before + 3);
    EXPECT_GE(after.size(), before + 3);
    size_t good = 0;
    for (size_t i = before; i < after.size(); ++i) good += after[i].GetErrorFlags() == 0 ? 1 : 0;
    EXPECT_GE(good, 3u);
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

// A request beyond the function's limits is marked, and answered with
// exception 03 in its place among the replies.
TEST_F(ModbusRunnerTest, RtuAnswersBeyondTheLimitsWithException03) {
    Open(CProtocolAsynchModbusTCP::kProtocolId);
    ASSERT_TRUE(line->loaded);
    const int port = FreePort();
    ASSERT_TRUE(StartRtu(CString(), port)) << rtu->GetStartError().c_str();
    SocketPeer peer = SocketPeer::Connect(port);
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(peer.Send(TcpFrame(7, 1, ReadPdu(3, 0, 2000))));
    ASSERT_TRUE(peer.Send(TcpFrame(8, 1, ReadPdu(1, 0, 2001))));
    ASSERT_TRUE(peer.Send(TcpFrame(9, 1, ReadPdu(3, 0, 125))));
    const SocketPeer::Bytes reply = peer.Read(9 + 9 + 9 + 250, 3000);
    ASSERT_EQ(reply.size(), 9u + 9u + 259u);
    EXPECT_EQ(SocketPeer::Bytes(reply.begin(), reply.begin() + 18),
              (SocketPeer::Bytes{0, 7, 0, 0, 0, 3, 1, 0x83, 3, 0, 8, 0, 0, 0, 3, 1, 0x81, 3}));
    EXPECT_EQ(reply[19], 9);  // then the answer to the good request
    EXPECT_EQ(reply[26], 250);
    const std::vector<CKTMessage> requests = owner.Of(MK_FRAME);
    ASSERT_GE(requests.size(), 3u);
    EXPECT_NE(requests[0].GetErrorFlags() & kModbusContentError, 0u);
}

namespace {

// The Modbus/TCP frames of a byte stream, split by their MBAP lengths.
std::vector<SocketPeer::Bytes> SplitTcp(const SocketPeer::Bytes& stream) {
    std::vector<SocketPeer::Bytes> out;
    for (size_t at = 0; at + 6 <= stream.size();) {
        const size_t end = at + 6 + ((stream[at + 4] << 8) | stream[at + 5]);
        if (end > stream.size()) break;
        out.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(end));
        at = end;
    }
    return out;
}

}  // namespace

// Requests that arrive in one segment are answered one by one, in order,
// each from its own request: its transaction id, function and quantity; a
// function the RTU does not serve gets exception 01 in its turn, a single
// coil write its exact echo.
TEST_F(ModbusRunnerTest, RtuAnswersRequestsOfOneSegmentInOrder) {
    Open(CProtocolAsynchModbusTCP::kProtocolId);
    ASSERT_TRUE(line->loaded);
    const int port = FreePort();
    ASSERT_TRUE(StartRtu(CString(), port)) << rtu->GetStartError().c_str();
    SocketPeer peer = SocketPeer::Connect(port);
    ASSERT_TRUE(peer.Valid());
    const Octets coilOn{0x05, 0x00, 0x04, 0xFF, 0x00};
    SocketPeer::Bytes segment;
    for (const Octets& frame :
         {TcpFrame(1, 1, ReadPdu(3, 0, 2)), TcpFrame(2, 1, ReadPdu(3, 10, 5)), TcpFrame(0x0302, 1, ReadPdu(1, 0, 9)),
          TcpFrame(4, 1, coilOn), TcpFrame(5, 1, {0x08, 0x00, 0x00, 0x12, 0x34}), TcpFrame(6, 1, ReadPdu(4, 0, 3))})
        segment.insert(segment.end(), frame.begin(), frame.end());
    ASSERT_TRUE(peer.Send(segment));
    const std::vector<SocketPeer::Bytes> replies = SplitTcp(peer.Read(13 + 19 + 11 + 12 + 9 + 15, 3000));
    ASSERT_EQ(replies.size(), 6u);
    struct Expected {
        WORD transaction;
        BYTE function;
        BYTE byteCount;
    };
    const Expected expected[] = {{1, 3, 4}, {2, 3, 10}, {0x0302, 1, 2}, {4, 5, 0}, {5, 0x88, 1}, {6, 4, 6}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const SocketPeer::Bytes& r = replies[i];
        ASSERT_GE(r.size(), 9u);
        EXPECT_EQ((r[0] << 8) | r[1], expected[i].transaction);
        EXPECT_EQ(r[7], expected[i].function);
        if (expected[i].function == 5) {
            EXPECT_EQ(r, TcpFrame(4, 1, coilOn));  // the exact echo
        } else {
            EXPECT_EQ(r[8], expected[i].byteCount);
            if (!(r[7] & 0x80)) {
                EXPECT_EQ(r.size(), 9u + r[8]);
            }
        }
    }
}

// A strict client (pymodbus) against the RTU at unit 17: reads sent
// together on one connection come back with their own quantities, and every
// request a server must refuse is refused with the exception the Modbus
// application protocol gives it, as pymodbus reads it.
TEST_F(ModbusRunnerTest, RtuOverTcpAnswersAStrictPymodbusClient) {
    Open(CProtocolAsynchModbusTCP::kProtocolId);
    ASSERT_TRUE(line->loaded);
    for (CKTExchange* e : line->exchanges) e->SetValueAt(R::kParamSlave, 17);
    const int port = FreePort();
    ASSERT_TRUE(StartRtu(CString(), port)) << rtu->GetStartError().c_str();
    const std::string command = "/usr/bin/python3 '" + std::string(KX_TEST_DATA) +
                                "/../support/modbus_server_probe.py' 127.0.0.1 " + std::to_string(port) + " 17 2>&1";
    FILE* probe = popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, probe)) > 0) output.append(chunk, n);
    EXPECT_EQ(pclose(probe), 0) << output;
    std::map<std::string, std::string> answers;
    std::istringstream lines(output);
    for (std::string l; std::getline(lines, l);) {
        const size_t space = l.find(' ');
        if (space != std::string::npos) answers[l.substr(0, space)] = l.substr(space + 1);
    }
    const std::map<std::string, std::string> expected{
        {"pipelined", "ok 2 | ok 5 | ok 8 | ok 125"},
        {"diagnostics", "exception 1"},
        {"mask-write", "exception 1"},
        {"device-id", "exception 1"},
        {"read-past-end", "exception 2"},
        {"read-last", "ok 1"},
        {"write-past-end", "exception 2"},
        {"coils-2001", "exception 3"},
        {"registers-126", "exception 3"},
        {"registers-0", "exception 3"},
        {"coil-0x1234", "exception 3"},
        {"byte-count-3", "exception 3"},
        {"coil-on", "ok 4 True"},
        {"coil-off", "ok 5 False"},
    };
    EXPECT_EQ(answers, expected) << output;
}

// On a serial line a libmodbus master reads the exceptions itself, and a
// broadcast write is shown as the write it is and never answered.
TEST_F(ModbusRunnerTest, RtuOverASerialLineRefusesWhatAServerMust) {
    Open(CProtocolAsynchModbusRtu::kProtocolId);
    ASSERT_TRUE(line->loaded);
    for (CKTExchange* e : line->exchanges) e->SetValueAt(R::kParamSlave, 247);
    TestLine serial;
    ASSERT_TRUE(StartRtu(serial.name, 0)) << rtu->GetStartError().c_str();
    int blocking = fcntl(serial.pty.master, F_GETFL);
    fcntl(serial.pty.master, F_SETFL, blocking & ~O_NONBLOCK);
    LibmodbusRtuMaster client(serial.pty.master, 247, 2000);
    errno = 0;
    EXPECT_EQ(modbus_mask_write_register(*client, 1, 0xF2, 0x25), -1);
    EXPECT_EQ(errno, EMBXILFUN) << modbus_strerror(errno);
    uint16_t registers[8];
    errno = 0;
    EXPECT_EQ(modbus_read_registers(*client, 0xFFFF, 2, registers), -1);
    EXPECT_EQ(errno, EMBXILADD) << modbus_strerror(errno);
    struct Raw {
        const char* name;
        std::vector<uint8_t> request;
        uint8_t function;
    };
    const Raw raws[] = {
        {"coil value 0x1234", {247, 0x05, 0x00, 0x04, 0x12, 0x34}, 0x85},
        {"byte count 3 for 2 registers", {247, 0x10, 0x00, 0x0A, 0x00, 0x02, 0x03, 0x00, 0x01, 0x00}, 0x90},
        {"2001 coils", {247, 0x01, 0x00, 0x00, 0x07, 0xD1}, 0x81},
    };
    for (const Raw& raw : raws) {
        SCOPED_TRACE(raw.name);
        ASSERT_GT(modbus_send_raw_request(*client, raw.request.data(), static_cast<int>(raw.request.size())), 0);
        uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
        ASSERT_EQ(modbus_receive_confirmation(*client, answer), 5) << modbus_strerror(errno);
        EXPECT_EQ(answer[0], 247);
        EXPECT_EQ(answer[1], raw.function);
        EXPECT_EQ(answer[2], 3);
    }
    EXPECT_EQ(modbus_write_bit(*client, 4, 1), 1) << modbus_strerror(errno);
    // A broadcast write is never answered: libmodbus, waiting for an answer,
    // times out; the next read gets its own.
    modbus_set_slave(*client, 0);
    errno = 0;
    EXPECT_EQ(modbus_write_register(*client, 7, 99), -1);
    EXPECT_EQ(errno, ETIMEDOUT) << modbus_strerror(errno);
    modbus_set_slave(*client, 247);
    EXPECT_EQ(modbus_read_registers(*client, 0, 2, registers), 2) << modbus_strerror(errno);
    owner.WaitFor(15);
    const std::vector<CKTMessage> frames = owner.Of(MK_FRAME);
    ASSERT_EQ(frames.size(), 15u);
    const CKTMessage& broadcast = frames[12];
    EXPECT_EQ(broadcast.GetChannel(), 0);
    EXPECT_EQ(BytesOf(broadcast)[0], 0);
    EXPECT_EQ(broadcast.GetText(), "Write Single Register");
    EXPECT_EQ(broadcast.GetErrorFlags(), 0u);
    EXPECT_EQ(frames[13].GetChannel(), 0) << "no answer to the broadcast";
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
    // The coils written arrive on their own numbers, and only they: not the
    // padding of the last octet.
    const std::vector<PointValue> written = PointValues(frames[6]);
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
