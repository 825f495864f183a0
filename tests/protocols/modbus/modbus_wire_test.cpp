// Modbus/TCP as the line monitor sees it on the wire: captured conversations
// read through the Ethernet capture port and frames arriving on a socket,
// with tshark's Modbus/TCP dissector as the judge of what the frames hold.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_nic.h"
#include "engine/ports/monitor_port_socket.h"
#include "engine/protocol/protocol_keys.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/modbus_capture.h"
#include "tests/support/modbus_line.h"
#include "tests/support/socket_peer.h"
#include "tests/support/tshark.h"

using namespace kxtest;

namespace {

using R = CProtocolAsynchModbusRtu;

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("kx_modbus_" + std::to_string(getpid()) + "_" + name)).string();
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) out.push_back(item);
    if (!text.empty() && text.back() == separator) out.emplace_back();
    return out;
}

std::vector<long> Numbers(const std::string& field) {
    std::vector<long> out;
    if (field.empty()) return out;
    for (const std::string& s : Split(field, ',')) out.push_back(std::stol(s, nullptr, 0));
    return out;
}

// A line monitor of Modbus/TCP whose ports the test chooses.
class ModbusMonitorTest : public ::testing::Test {
protected:
    ModbusMonitorTest() : line(CProtocolAsynchModbusTCP::kProtocolId) {
        settings.SetString(CString(keys::nic_master_filter), "10.2.0.1");
        settings.SetString(CString(keys::nic_slave_filter), "10.2.0.2");
        settings.SetInt(CString(keys::resp_time), 2000);
    }
    ~ModbusMonitorTest() override {
        if (runner) runner->Stop();
        runner.reset();
        if (!getenv("KX_KEEP"))
            for (const std::string& f : files) std::filesystem::remove(f);
        CKTMonitor::RegisterPortClass(PortClass::Nic, [](CProtocol& p, const RunnerArgs& a) {
            return std::make_unique<CKTMonitorPortNIC>(p, a);
        });
    }

    RunnerArgs Args() {
        return RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    }
    std::string NewFile(const std::string& name) {
        files.push_back(TempPath(name));
        return files.back();
    }
    // Reads the capture file through the monitor's capture port; the frames
    // it delivered.
    std::vector<CKTMessage> Monitor(const std::string& path, size_t frames) {
        CKTMonitor::RegisterPortClass(PortClass::Nic, [path](CProtocol& p, const RunnerArgs& a) {
            auto port = std::make_unique<CKTMonitorPortNIC>(p, a);
            port->SetCaptureFile(path.c_str());
            return port;
        });
        runner = std::make_unique<CKTMonitor>(line.p(), Args());
        runner->SetOwner(&owner);
        EXPECT_EQ(runner->Start(1, "capture", CString(), 502, 0, 1), 1) << runner->GetStartError().c_str();
        EXPECT_TRUE(owner.WaitFor(frames));
        runner->Stop();
        return owner.Of(MK_FRAME);
    }

    ModbusLine line;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    FakeOwner owner;
    std::unique_ptr<CKTMonitor> runner;
    std::vector<std::string> files;
};

struct Pair {
    Octets request;
    Octets response;
};

std::vector<Pair> Conversation() {
    Octets coils19{1, 3, 0xCD, 0x6B, 0x05};
    std::vector<WORD> many(125);
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<WORD>(i * 521);
    return {
        {ReadPdu(3, 107, 3), RegistersPdu(3, {0x022B, 0, 0x8064})},
        {ReadPdu(1, 19, 19), coils19},
        {ReadPdu(2, 196, 22), {2, 3, 0xAC, 0xDB, 0x35}},
        {ReadPdu(4, 8, 1), RegistersPdu(4, {10})},
        {{16, 0, 1, 0, 2, 4, 0, 10, 1, 2}, {16, 0, 1, 0, 2}},
        {{5, 0, 172, 0xFF, 0}, {5, 0, 172, 0xFF, 0}},
        {{6, 0, 1, 0, 3}, {6, 0, 1, 0, 3}},
        {{15, 0, 19, 0, 10, 2, 0xCD, 0x01}, {15, 0, 19, 0, 10}},
        {ReadPdu(3, 9000, 2), {0x83, 0x02}},
        {ReadPdu(3, 0, 125), RegistersPdu(3, many)},
    };
}

}  // namespace

// Every frame of a conversation, one request split over two segments among
// them, is read by the monitor as tshark's Modbus/TCP dissector reads it:
// transaction, unit, function, reference, quantities, byte count, exception
// code, register and coil numbers and values agree field by field.
TEST_F(ModbusMonitorTest, TsharkReadsTheFramesAsTheMonitorDoes) {
    ASSERT_TRUE(line.loaded);
    const std::string path = NewFile("conversation.pcap");
    const std::vector<Pair> pairs = Conversation();
    {
        ModbusCapture capture(path);
        WORD transaction = 0x0100;
        for (const Pair& p : pairs) {
            const Octets request = TcpFrame(transaction, 1, p.request);
            if (p.request[0] == 16) {  // inside the PDU, then the rest
                capture.Segment(true, Octets(request.begin(), request.begin() + 9));
                capture.Segment(true, Octets(request.begin() + 9, request.end()));
            } else {
                capture.Segment(true, request);
            }
            capture.Segment(false, TcpFrame(transaction, 1, p.response));
            ++transaction;
        }
    }
    const std::vector<CKTMessage> frames = Monitor(path, pairs.size() * 2);
    ASSERT_EQ(frames.size(), pairs.size() * 2);

    const std::vector<std::string> fields = {"mbtcp.trans_id",       "mbtcp.unit_id",         "modbus.func_code",
                                             "modbus.reference_num", "modbus.word_cnt",       "modbus.bit_cnt",
                                             "modbus.byte_cnt",      "modbus.exception_code", "modbus.regnum16",
                                             "modbus.regval_uint16", "modbus.bitnum",         "modbus.bitval"};
    const auto lines = TsharkFields(path, fields, "-Y modbus");
    ASSERT_TRUE(lines) << "tshark is missing or failed";
    ASSERT_EQ(lines->size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i << ": " << (*lines)[i]);
        const CKTMessage& m = frames[i];
        std::vector<std::string> f = Split((*lines)[i], '\t');
        f.resize(fields.size());
        EXPECT_EQ(m.GetChannel(), static_cast<int>(i % 2));
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        EXPECT_EQ(ParamOf(m, R::kParamTransaction), std::stol(f[0]));
        EXPECT_EQ(ParamOf(m, R::kParamSlave), std::stol(f[1]));
        // The dissector shows an exception response's function without the
        // exception bit.
        EXPECT_EQ(m.GetCode() & 0x7F, std::stol(f[2]));
        EXPECT_EQ((m.GetCode() & 0x80) != 0, !f[7].empty());
        if (!f[3].empty()) {
            EXPECT_EQ(ParamOf(m, R::kParamStart), std::stol(f[3]));
        }
        if (!f[4].empty()) {
            EXPECT_EQ(ParamOf(m, R::kParamQuantity), std::stol(f[4]));
        }
        if (!f[5].empty()) {
            EXPECT_EQ(ParamOf(m, R::kParamQuantity), std::stol(f[5]));
        }
        if (!f[6].empty()) {
            EXPECT_EQ(ParamOf(m, static_cast<int>(line.components.size()) - 1), std::stol(f[6]));
        }
        if (!f[7].empty()) {
            EXPECT_EQ(ParamOf(m, R::kParamException), std::stol(f[7]));
        }
        std::vector<long> numbers, values, bitNumbers, bits;
        for (const PointValue& v : PointValues(m)) {
            if (v.type == PT_AI) {
                numbers.push_back(v.number);
                values.push_back(static_cast<long>(v.value));
            } else {
                bitNumbers.push_back(v.number);
                bits.push_back(static_cast<long>(v.value));
            }
        }
        EXPECT_EQ(numbers, Numbers(f[8]));
        EXPECT_EQ(values, Numbers(f[9]));
        // The dissector shows as many bits as were asked for; a frame holds
        // whole octets of them.
        const std::vector<long> shownNumbers = Numbers(f[10]);
        const std::vector<long> shownBits = Numbers(f[11]);
        ASSERT_LE(shownBits.size(), bits.size());
        EXPECT_EQ(std::vector<long>(bitNumbers.begin(), bitNumbers.begin() + static_cast<long>(shownNumbers.size())),
                  shownNumbers);
        EXPECT_EQ(std::vector<long>(bits.begin(), bits.begin() + static_cast<long>(shownBits.size())), shownBits);
    }
    EXPECT_EQ(stats.Get(LineStatistics::kGood0), pairs.size());
    EXPECT_EQ(stats.Get(LineStatistics::kGood0 + 1), pairs.size());
}

// Two frames in one segment come apart; a frame whose MBAP header names
// another protocol is shown marked, and the frames after it are read.
TEST_F(ModbusMonitorTest, CaptureSegmentsHoldingSeveralFramesAndWrongHeaders) {
    ASSERT_TRUE(line.loaded);
    const std::string path = NewFile("merged.pcap");
    const Octets r1 = TcpFrame(1, 1, ReadPdu(3, 0, 2));
    const Octets r2 = TcpFrame(2, 1, ReadPdu(4, 5, 1));
    Octets both = r1;
    both.insert(both.end(), r2.begin(), r2.end());
    const Octets a1 = TcpFrame(1, 1, RegistersPdu(3, {7, 8}));
    const Octets a2 = TcpFrame(2, 1, RegistersPdu(4, {9}));
    Octets answers = a1;
    answers.insert(answers.end(), a2.begin(), a2.end());
    const Octets r0 = TcpFrame(0, 1, ReadPdu(1, 0, 8));
    const Octets a0 = TcpFrame(0, 1, {1, 1, 0x81});
    {
        ModbusCapture capture(path);
        capture.Segment(true, Octets(r0.begin(), r0.begin() + 4));  // inside the MBAP header
        capture.Segment(true, Octets(r0.begin() + 4, r0.end()));
        capture.Segment(false, a0);
        capture.Segment(true, both);
        capture.Segment(false, answers);
        capture.Segment(true, TcpFrame(3, 1, ReadPdu(3, 0, 1), 0x0001));  // protocol id 1
        capture.Segment(false, TcpFrame(3, 1, RegistersPdu(3, {5})));
    }
    const std::vector<CKTMessage> frames = Monitor(path, 8);
    ASSERT_EQ(frames.size(), 8u);
    const std::vector<Octets> expected = {r0, a0, r1, r2, a1, a2};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(BytesOf(frames[i]), expected[i]) << i;
        EXPECT_EQ(frames[i].GetErrorFlags(), 0u) << i;
        if (i >= 2) {
            EXPECT_EQ(ParamOf(frames[i], R::kParamTransaction), static_cast<LONG>(i % 2 + 1));
        }
    }
    EXPECT_EQ(PointValues(frames[1]).front(), (PointValue{PT_DI, 1, 0, 1}));
    EXPECT_NE(frames[6].GetErrorFlags() & kModbusContentError, 0u);
    EXPECT_EQ(frames[7].GetErrorFlags(), 0u);
    EXPECT_EQ(PointValues(frames[7]), (std::vector<PointValue>{{PT_AI, 3, 0, 5}}));
}

// On a socket, an MBAP frame split over two segments and two frames in one
// segment are each one frame of the monitor.
TEST_F(ModbusMonitorTest, SocketSegmentsSplitAndMerged) {
    ASSERT_TRUE(line.loaded);
    const int port = FreePort();
    line.options.SetInt(CString(keys::server_connection_type), CKTMonitorPortSocket::kServerTcp);
    settings.SetInt(CString(keys::bottom_is_master), 1);  // port A hears the master
    runner = std::make_unique<CKTMonitor>(line.p(), Args());
    runner->SetOwner(&owner);
    ASSERT_EQ(runner->Start(1, CString(), CString(), port, 1, 0), 1) << runner->GetStartError().c_str();
    SocketPeer peer = SocketPeer::Connect(port);
    ASSERT_TRUE(peer.Valid());
    const Octets f1 = TcpFrame(0x11, 1, {16, 0, 1, 0, 2, 4, 0, 10, 1, 2});
    const Octets f2 = TcpFrame(0x12, 1, ReadPdu(3, 0, 125));
    const Octets f3 = TcpFrame(0x13, 1, ReadPdu(1, 0, 2000));
    ASSERT_TRUE(peer.Send(Octets(f1.begin(), f1.begin() + 9)));  // inside the PDU
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Octets rest(f1.begin() + 9, f1.end());
    ASSERT_TRUE(peer.Send(rest));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Octets two = f2;
    two.insert(two.end(), f3.begin(), f3.end());
    ASSERT_TRUE(peer.Send(two));
    ASSERT_TRUE(owner.WaitFor(3));
    const std::vector<CKTMessage> frames = owner.Of(MK_FRAME);
    ASSERT_EQ(frames.size(), 3u);
    const Octets sent[] = {f1, f2, f3};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(BytesOf(frames[i]), sent[i]) << i;
        EXPECT_EQ(frames[i].GetChannel(), 0) << i;
        EXPECT_EQ(frames[i].GetErrorFlags(), 0u) << i;
        EXPECT_EQ(ParamOf(frames[i], R::kParamTransaction), static_cast<LONG>(0x11 + i));
    }
    EXPECT_EQ(PointValues(frames[0]), (std::vector<PointValue>{{PT_AI, 16, 1, 10}, {PT_AI, 16, 2, 258}}));
    EXPECT_EQ(ParamOf(frames[1], R::kParamQuantity), 125);
    EXPECT_EQ(ParamOf(frames[2], R::kParamQuantity), 2000);
}
