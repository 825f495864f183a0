// Modbus/TCP as the line monitor sees it on the wire: captured conversations
// read through the Ethernet capture port and frames arriving on a socket,
// with tshark's Modbus/TCP dissector as the judge of what the frames hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_nic.h"
#include "engine/ports/monitor_port_socket.h"
#include "engine/protocol/protocol_keys.h"
#include "tests/support/capture_monitor.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/mixed_capture.h"
#include "tests/support/modbus_capture.h"
#include "tests/support/modbus_line.h"
#include "tests/support/socket_peer.h"
#include "tests/support/tshark.h"

using namespace kxtest;

namespace {

using R = CProtocolAsynchModbusRtu;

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
class ModbusMonitorTest : public CaptureMonitorTest<ModbusLine> {
protected:
    ModbusMonitorTest()
        : CaptureMonitorTest({CProtocolAsynchModbusTCP::kProtocolId, "kx_modbus_", 502, "10.2.0.1", "10.2.0.2", 2000}) {
    }
    // Reads the capture with the monitor thread decoding every connection,
    // then with three decoding lanes; check looks at the frames each time.
    template <class Check>
    void MonitorWithAndWithoutLanes(const std::string& path, size_t frames, Check check);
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

// The capture port's decoding lanes of the monitors the test starts (the
// processors' count again after it).
struct LanesForTest {
    explicit LanesForTest(int lanes) { CKTMonitorPortNIC::SetDecodeLanes(lanes); }
    ~LanesForTest() { CKTMonitorPortNIC::SetDecodeLanes(-1); }
    LanesForTest(const LanesForTest&) = delete;
    LanesForTest& operator=(const LanesForTest&) = delete;
};

template <class Check>
void ModbusMonitorTest::MonitorWithAndWithoutLanes(const std::string& path, size_t frames, Check check) {
    for (const int lanes : {0, 3}) {
        SCOPED_TRACE(lanes ? "three lanes" : "no lanes");
        LanesForTest use(lanes);
        owner.Clear();
        const std::vector<CKTMessage> got = Monitor(path, frames);
        runner.reset();
        ASSERT_EQ(got.size(), frames);
        for (const CKTMessage& m : got) EXPECT_EQ(m.GetErrorFlags(), 0u) << m.GetText().c_str();
        check(got);
    }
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
        // A write of coils shows the coils it writes, as many as its count.
        if (m.GetCode() == R::kWriteMultipleCoils && m.GetChannel() == 0) {
            EXPECT_EQ(static_cast<long>(bits.size()), std::stol(f[5]));
        }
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

namespace {

// The first field of a message as the monitor shows it.
CString FirstField(ModbusLine& line, const CKTMessage& m) {
    CString text;
    line.p().FormatField(text, m, 0, 0, line.components);
    return text;
}

}  // namespace

// Frames of any unit and of functions no template names are all shown: the
// read frames matched with the unit they name, diagnostics and function 43
// by the layouts the protocol has for them, the others as unknown requests and responses
// with every octet. With no address filters the side
// on port 502 is the slave. tshark reads the same units, functions and
// directions.
TEST_F(ModbusMonitorTest, EveryFrameOfTheLineIsShownWhateverItsUnitOrFunction) {
    ASSERT_TRUE(line.loaded);
    settings.SetString(CString(keys::nic_master_filter), "");
    settings.SetString(CString(keys::nic_slave_filter), "");
    const std::string path = NewFile("units.pcap");
    const std::vector<Octets> frames = {
        TcpFrame(1, 0, ReadPdu(3, 107, 3)),
        TcpFrame(1, 0, RegistersPdu(3, {1, 2, 3})),
        TcpFrame(2, 10, ReadPdu(4, 8, 1)),
        TcpFrame(2, 10, RegistersPdu(4, {10})),
        TcpFrame(3, 255, ReadPdu(3, 0, 1)),
        TcpFrame(3, 255, RegistersPdu(3, {5})),
        TcpFrame(4, 1, {8, 0, 0, 0x12, 0x34}),
        TcpFrame(4, 1, {8, 0, 0, 0x12, 0x34}),
        TcpFrame(5, 1, {43, 14, 1, 0}),
        TcpFrame(5, 1, {43, 14, 1, 0, 0, 0, 1, 0, 3, 'K', 'x', '!'}),
        TcpFrame(6, 1, {22, 0, 4, 0, 0xF2, 0, 0x25}),
        TcpFrame(6, 1, {22, 0, 4, 0, 0xF2, 0, 0x25}),
    };
    {
        ModbusCapture capture(path);
        for (size_t i = 0; i < frames.size(); ++i) capture.Segment(i % 2 == 0, frames[i]);
    }
    const std::vector<CKTMessage> got = Monitor(path, frames.size());
    ASSERT_EQ(got.size(), frames.size());
    const auto lines = TsharkFields(path, {"mbtcp.unit_id", "modbus.func_code", "tcp.srcport"}, "-Y mbtcp");
    ASSERT_TRUE(lines) << "tshark is missing or failed";
    ASSERT_EQ(lines->size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i << ": " << (*lines)[i]);
        const std::vector<std::string> f = Split((*lines)[i], '\t');
        ASSERT_EQ(f.size(), 3u);
        const CKTMessage& m = got[i];
        EXPECT_EQ(BytesOf(m), frames[i]);
        EXPECT_EQ(m.GetChannel(), f[2] == "502" ? 1 : 0);
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        const long function = std::stol(f[1]);
        if (function <= 4) {
            EXPECT_EQ(ParamOf(m, R::kParamSlave), std::stol(f[0]));
            EXPECT_EQ(m.GetCode(), function);
            EXPECT_EQ(m.GetText(), function == 3 ? "Read Holding Registers" : "Read Input Registers");
        } else if (function == R::kDiagnostics) {
            EXPECT_EQ(m.GetText(), "Diagnostics");
            EXPECT_EQ(ParamOf(m, R::kParamValue), 0x1234);
        } else if (function == R::kEncapsulatedInterface) {
            EXPECT_EQ(m.GetText(), "Encapsulated Interface Transport");
        } else {
            EXPECT_EQ(FirstField(line, m), m.GetChannel() == 0 ? "Unknown Request" : "Unknown Response");
        }
    }
    EXPECT_EQ(PointValues(got[3]), (std::vector<PointValue>{{PT_AI, 4, 8, 10}}));
    EXPECT_FALSE(line.p().MatchesAnyStation()) << "the unit is compared again once monitoring stops";
}

// Bytes that are no Modbus frame (an MBAP length no frame has) take the rest
// of their segment as one frame in error; the next segment is read as usual.
TEST_F(ModbusMonitorTest, BytesThatAreNoFrameAreKeptWithTheRestOfTheirSegment) {
    ASSERT_TRUE(line.loaded);
    const std::string path = NewFile("junk.pcap");
    const Octets junk = {0, 9, 0, 0, 0xFF, 0xFF, 1, 3, 0, 0, 0, 1, 0xAA, 0xBB};
    const Octets request = TcpFrame(9, 1, ReadPdu(3, 0, 1));
    {
        ModbusCapture capture(path);
        capture.Segment(true, junk);
        capture.Segment(true, request);
        capture.Segment(false, TcpFrame(9, 1, RegistersPdu(3, {5})));
    }
    const std::vector<CKTMessage> got = Monitor(path, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(BytesOf(got[0]), junk);
    EXPECT_NE(got[0].GetErrorFlags(), 0u);
    EXPECT_EQ(BytesOf(got[1]), request);
    EXPECT_EQ(got[1].GetErrorFlags(), 0u);
    EXPECT_EQ(PointValues(got[2]), (std::vector<PointValue>{{PT_AI, 3, 0, 5}}));
}

// Octets that are no frame, in front of a frame in the same segment, are one
// frame in error, and the frame after them is read as usual: the port looks
// for the next plausible MBAP header rather than giving up the segment or
// going on an octet at a time.
TEST_F(ModbusMonitorTest, AFrameAfterOctetsThatAreNoneInItsSegmentIsKept) {
    ASSERT_TRUE(line.loaded);
    const Octets request = TcpFrame(9, 1, ReadPdu(3, 0, 1));
    const Octets response = TcpFrame(9, 1, RegistersPdu(3, {5}));
    struct Case {
        const char* name;
        Octets junk;
    };
    const Case cases[] = {
        {"a name look-up's header", {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"an MBAP length no frame has", {0, 9, 0, 0, 0xFF, 0xFF, 1, 3}},
        {"a protocol id other than 0", {0, 9, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}},
        {"one octet", {0x55}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner.Clear();
        const std::string path = NewFile("hunt.pcap");
        {
            ModbusCapture capture(path);
            Octets both = c.junk;
            both.insert(both.end(), request.begin(), request.end());
            capture.Segment(true, both);
            capture.Segment(false, response);
        }
        const std::vector<CKTMessage> got = Monitor(path, 3);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(BytesOf(got[0]), c.junk);
        EXPECT_NE(got[0].GetErrorFlags(), 0u);
        EXPECT_EQ(BytesOf(got[1]), request);
        EXPECT_EQ(got[1].GetErrorFlags(), 0u);
        EXPECT_EQ(got[1].GetText(), "Read Holding Registers");
        EXPECT_EQ(BytesOf(got[2]), response);
        EXPECT_EQ(PointValues(got[2]), (std::vector<PointValue>{{PT_AI, 3, 0, 5}}));
    }
}

// Which side is the slave when the addresses cannot tell: master and slave on
// one address (filters set or not), or no filters at all. The port decides.
TEST_F(ModbusMonitorTest, DirectionComesFromThePortWhereAddressesCannotTell) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* name;
        uint32_t master, slave;
        const char* masterFilter;
        const char* slaveFilter;
    };
    const uint32_t host = Ip(127, 0, 0, 1);
    const Case cases[] = {
        {"no filters", ModbusCapture::kMaster, ModbusCapture::kSlave, "", ""},
        {"one address, both filters", host, host, "127.0.0.1", "127.0.0.1"},
        {"one address, slave filter", host, host, "", "127.0.0.1"},
        {"one address, no filters", host, host, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.SetString(CString(keys::nic_master_filter), c.masterFilter);
        settings.SetString(CString(keys::nic_slave_filter), c.slaveFilter);
        owner.Clear();
        const std::string path = NewFile(std::string("direction_") + std::to_string(&c - cases) + ".pcap");
        {
            ModbusCapture capture(path, c.master, c.slave);
            capture.Segment(true, TcpFrame(1, 1, ReadPdu(4, 8, 2)));
            capture.Segment(false, TcpFrame(1, 1, RegistersPdu(4, {10, 11})));
            capture.Segment(true, TcpFrame(2, 1, {16, 0, 1, 0, 1, 2, 0, 7}));
            capture.Segment(false, TcpFrame(2, 1, {16, 0, 1, 0, 1}));
        }
        const std::vector<CKTMessage> got = Monitor(path, 4);
        ASSERT_EQ(got.size(), 4u);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].GetChannel(), static_cast<int>(i % 2)) << i;
            EXPECT_EQ(got[i].GetErrorFlags(), 0u) << i;
        }
        EXPECT_EQ(PointValues(got[1]), (std::vector<PointValue>{{PT_AI, 4, 8, 10}, {PT_AI, 4, 9, 11}}));
        EXPECT_EQ(PointValues(got[2]), (std::vector<PointValue>{{PT_AI, 16, 1, 7}}));
        runner.reset();
    }
}

// A master sends several requests before the first answer, and the answers
// come in another order: each is read against its own request (its
// transaction id), so points are numbered from that request's start, a coil
// reply holds the bits asked for, and no request is taken as timed out.
// Function 23 numbers its written registers from the write start.
TEST_F(ModbusMonitorTest, PipelinedResponsesAreReadAgainstTheirOwnRequest) {
    ASSERT_TRUE(line.loaded);
    const std::string path = NewFile("pipelined.pcap");
    {
        ModbusCapture capture(path);
        capture.Segment(true, TcpFrame(0x21, 1, ReadPdu(1, 19, 10)));
        capture.Segment(true, TcpFrame(0x22, 1, ReadPdu(4, 8, 1)));
        capture.Segment(true, TcpFrame(0x23, 1, {23, 0, 10, 0, 2, 0, 100, 0, 2, 4, 0, 5, 0, 6}));
        capture.Segment(true, TcpFrame(0x24, 1, ReadPdu(2, 3, 3)));
        capture.Segment(false, TcpFrame(0x23, 1, RegistersPdu(23, {7, 8})));
        capture.Segment(false, TcpFrame(0x21, 1, {1, 2, 0xCD, 0xFF}));
        capture.Segment(false, TcpFrame(0x24, 1, {2, 1, 0xFD}));
        capture.Segment(false, TcpFrame(0x22, 1, RegistersPdu(4, {10})));
        // Not asked for on this capture: read to its byte count.
        capture.Segment(false, TcpFrame(0x30, 1, {1, 1, 0x81}));
    }
    const std::vector<CKTMessage> got = Monitor(path, 9);
    ASSERT_EQ(got.size(), 9u);
    for (const CKTMessage& m : got) EXPECT_EQ(m.GetErrorFlags(), 0u) << m.GetText().c_str();
    std::vector<PointValue> coils;
    for (int a = 19; a < 29; ++a) coils.push_back({PT_DI, 1, a, (0xFFCD >> (a - 19)) & 1});
    EXPECT_EQ(got[4].GetText(), "Read/Write Multiple Registers");
    EXPECT_EQ(PointValues(got[2]), (std::vector<PointValue>{{PT_AI, 23, 100, 5}, {PT_AI, 23, 101, 6}}));
    EXPECT_EQ(PointValues(got[4]), (std::vector<PointValue>{{PT_AI, 23, 10, 7}, {PT_AI, 23, 11, 8}}));
    EXPECT_EQ(got[5].GetText(), "Read Coils");
    EXPECT_EQ(PointValues(got[5]), coils);
    EXPECT_EQ(got[6].GetText(), "Read Discrete Inputs");
    EXPECT_EQ(PointValues(got[6]), (std::vector<PointValue>{{PT_DI, 2, 3, 1}, {PT_DI, 2, 4, 0}, {PT_DI, 2, 5, 1}}));
    EXPECT_EQ(got[7].GetText(), "Read Input Registers");
    EXPECT_EQ(PointValues(got[7]), (std::vector<PointValue>{{PT_AI, 4, 8, 10}}));
    EXPECT_EQ(PointValues(got[8]).size(), 8u);
    EXPECT_EQ(owner.Of(MK_TEXT).size(), 0u) << "a request was taken as timed out";
    EXPECT_EQ(owner.Of(MK_BAD_RESPONSE).size(), 0u);
}

// Message times are the packets' own, to the microsecond, also for a frame
// whose first octets came in an earlier segment.
TEST_F(ModbusMonitorTest, MessagesKeepTheTimeOfTheirPacket) {
    ASSERT_TRUE(line.loaded);
    const std::string path = NewFile("times.pcap");
    const long seconds = 1700000123;
    const long micros[] = {123456, 999, 500001, 999999};
    const Octets split = TcpFrame(3, 1, ReadPdu(3, 0, 1));
    {
        ModbusCapture capture(path);
        capture.SetTime(seconds, micros[0]);
        capture.Segment(true, TcpFrame(1, 1, ReadPdu(3, 0, 1)));
        capture.SetTime(seconds, micros[1]);
        capture.Segment(false, TcpFrame(1, 1, RegistersPdu(3, {5})));
        capture.SetTime(seconds + 1, micros[2]);
        capture.Segment(true, Octets(split.begin(), split.begin() + 3));
        capture.SetTime(seconds + 1, micros[3]);
        capture.Segment(true, Octets(split.begin() + 3, split.end()));
    }
    const std::vector<CKTMessage> got = Monitor(path, 3);
    ASSERT_EQ(got.size(), 3u);
    const LONGLONG expected[] = {seconds * 1000000LL + micros[0], seconds * 1000000LL + micros[1],
                                 (seconds + 1) * 1000000LL + micros[2]};
    for (size_t i = 0; i < got.size(); ++i) {
        const CQorDateTime want = LocalTimeOfUnixNs(expected[i] * 1000);
        const double us = (got[i].GetStartTime() - want).GetTotalSeconds() * 1e6;
        EXPECT_NEAR(us, 0.0, 2.0) << i;
        CQorDateTime whole(0.0);
        int fraction = 0;
        got[i].GetStartTime().SplitFraction(whole, fraction, 6);
        EXPECT_NEAR(fraction, expected[i] % 1000000, 1) << i;
    }
}

// A segment the capture cut short (its snapshot length) is read as far as it
// goes: the frame it cut ends there, marked incomplete, and the frames after
// it are read as usual.
TEST_F(ModbusMonitorTest, ASegmentCutByTheSnapshotLengthIsReadAsFarAsItGoes) {
    ASSERT_TRUE(line.loaded);
    const std::string path = NewFile("cut.pcap");
    std::vector<WORD> registers(20, 0x0102);
    const Octets before = TcpFrame(1, 1, ReadPdu(3, 0, 20));
    const Octets cut = TcpFrame(1, 1, RegistersPdu(3, registers));
    {
        ModbusCapture capture(path);
        capture.Segment(true, before);
        capture.Segment(false, cut, 20);
        capture.Segment(true, TcpFrame(2, 1, ReadPdu(4, 8, 1)));
        capture.Segment(false, TcpFrame(2, 1, RegistersPdu(4, {10})));
    }
    const std::vector<CKTMessage> got = Monitor(path, 4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(BytesOf(got[1]), Octets(cut.begin(), cut.begin() + 20));
    EXPECT_NE(got[1].GetErrorFlags() & CEF_INCOMPLETE, 0u);
    EXPECT_EQ(got[1].GetText(), "Read Holding Registers");
    ASSERT_FALSE(PointValues(got[1]).empty());
    EXPECT_EQ(PointValues(got[1]).front(), (PointValue{PT_AI, 3, 0, 0x0102}));
    EXPECT_EQ(got[3].GetErrorFlags(), 0u);
    EXPECT_EQ(PointValues(got[3]), (std::vector<PointValue>{{PT_AI, 4, 8, 10}}));
}

// The field texts the line monitor shows for a message, empty ones left out.
std::vector<std::string> FieldTexts(ModbusLine& line, const CKTMessage& m) {
    std::vector<std::string> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        CString text;
        line.p().FormatField(text, m, static_cast<int>(i), 0, line.components);
        if (!text.IsEmpty()) out.push_back(text.str());
    }
    return out;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// tshark's "Caption: value" as the monitor shows it: the caption and the
// value apart by a space.
std::string MonitorText(const std::string& text) {
    const size_t colon = text.find(": ");
    return colon == std::string::npos ? text : text.substr(0, colon) + " " + text.substr(colon + 2);
}

// Diagnostics (function 8) and exception responses to functions no exchange
// names: the line monitor names each exception after its code and shows the
// diagnostic code and its data as tshark's dissector shows them.
TEST_F(ModbusMonitorTest, DiagnosticsAndExceptionsAreShownAsTsharkShowsThem) {
    ASSERT_TRUE(line.loaded);
    const std::string path = NewFile("diagnostics.pcap");
    std::vector<Pair> pairs;
    for (BYTE sub : {0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21})
        pairs.push_back({{8, 0, sub, 0xA5, 0x0C}, {8, 0, sub, 0x00, 0x2A}});
    for (BYTE code : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11}) pairs.push_back({{8, 0, 0, 0x12, 0x34}, {0x88, code}});
    pairs.push_back({{22, 0, 4, 0, 0xF2, 0, 0x25}, {0x96, 1}});  // mask write, no exchange of its own
    pairs.push_back({{43, 14, 1, 0}, {0xAB, 1}});
    {
        ModbusCapture capture(path);
        WORD transaction = 0x0200;
        for (const Pair& p : pairs) {
            capture.Segment(true, TcpFrame(transaction, 17, p.request));
            capture.Segment(false, TcpFrame(transaction, 17, p.response));
            ++transaction;
        }
    }
    const std::vector<CKTMessage> frames = Monitor(path, pairs.size() * 2);
    ASSERT_EQ(frames.size(), pairs.size() * 2);
    const auto details = TsharkDetails(path, "modbus");
    ASSERT_TRUE(details) << "tshark is missing or failed";
    ASSERT_EQ(details->size(), frames.size());
    // tshark 4.0 words a restart option it has no name for as "Unknown (0x..)";
    // the monitor shows the option's value alone.
    const auto unnamed = [](std::string text) {
        const size_t at = text.find("Unknown (0x");
        if (at != std::string::npos && text.back() == ')' && at > 0 && text[at - 1] == ' ' && text[at - 2] == ':')
            text = text.substr(0, at) + text.substr(at + 9, text.size() - at - 10);
        return text;
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        const CKTMessage& m = frames[i];
        const std::vector<std::string>& shown = (*details)[i];
        const std::vector<std::string> texts = FieldTexts(line, m);
        SCOPED_TRACE(testing::Message() << "frame " << i << ": " << testing::PrintToString(texts));
        if (m.GetCode() == 8 || m.GetChannel() == 1) {
            EXPECT_EQ(m.GetErrorFlags(), 0u);
        }
        for (size_t k = 0; k < shown.size(); ++k) {
            if (shown[k].rfind("Diagnostic Code: ", 0) == 0) {
                EXPECT_EQ(m.GetText(), "Diagnostics");
                EXPECT_THAT(texts, testing::Contains(MonitorText(shown[k])));
                ASSERT_LT(k + 1, shown.size());
                EXPECT_THAT(texts, testing::Contains(MonitorText(unnamed(shown[k + 1]))));
            }
            if (shown[k].rfind("Exception Code: ", 0) == 0) {
                // "Exception Code: Illegal data address (2)"
                const std::string said = shown[k].substr(16);
                const std::string name = said.substr(0, said.rfind(" ("));
                EXPECT_EQ(Lower(m.GetText().str()), name == "Unknown" ? "exception response" : Lower(name));
                bool found = false;
                for (const std::string& t : texts) found |= Lower(t) == Lower("Exception " + said);
                EXPECT_TRUE(found) << said;
            }
        }
    }
    // Every exception was seen by tshark.
    size_t exceptions = 0;
    for (const auto& shown : *details)
        for (const std::string& l : shown) exceptions += l.rfind("Exception Code: ", 0) == 0;
    EXPECT_EQ(exceptions, 12u);
}

namespace {

// The lines of tshark's Modbus details that follow the function code: the
// fields of the PDU, without the object list's headings, tshark's notes in
// brackets and an empty string value (which the monitor has no field for);
// runs of spaces as one.
std::vector<std::string> TsharkPduLines(const std::vector<std::string>& shown) {
    std::vector<std::string> out;
    bool pdu = false;
    for (const std::string& line : shown) {
        if (!pdu) {
            pdu = line.find("= Function Code: ") != std::string::npos;
            continue;
        }
        if (line.empty() || line[0] == '[' || line == "Objects" || line.rfind("Object #", 0) == 0 ||
            line == "Object String Value: ")
            continue;
        std::string text = MonitorText(line);
        text.erase(std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
                   text.end());
        out.push_back(text);
    }
    return out;
}

}  // namespace

// Function 43 (encapsulated interface): device identification requests and
// replies and the other MEI types show, field by field and in tshark's
// order, what tshark's dissector shows: MEI type, read device id code,
// conformity level, more follows, next object id, number of objects, and
// each object's id, length and value (text for the objects the standard
// names, octets for the others). A reply whose object list runs past the
// frame, or a frame without all its fields, is in error (tshark: malformed)
// and shows what it holds, never more.
TEST_F(ModbusMonitorTest, DeviceIdentificationIsShownAsTsharkShowsIt) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* what;
        Pair pair;
        bool requestBad = false;
        bool responseBad = false;
    };
    const std::vector<Case> cases = {
        {"basic, stream",
         {{43, 14, 1, 0},
          DeviceIdReply(1, 0x81, 0, 0,
                        {DeviceObject(0, "Kestrel Ltd"), DeviceObject(1, "KX-100"), DeviceObject(2, "V1.02")})}},
        {"regular, more follows",
         {{43, 14, 2, 0},
          DeviceIdReply(2, 0x82, 0xFF, 3, {DeviceObject(3, "http://kx.example"), DeviceObject(4, "Line Monitor")})}},
        {"one specific object", {{43, 14, 4, 5}, DeviceIdReply(4, 0x83, 0, 0, {DeviceObject(5, "KX-100/A")})}},
        {"extended: private objects as octets, text escaped as tshark does",
         {{43, 14, 3, 0x80},
          DeviceIdReply(3, 0x03, 0, 0,
                        {DeviceObject(0x80, "abcd"), DeviceObject(6, std::string("\x01\tq\\\x7f\x1b", 6)),
                         DeviceObject(7, ""), DeviceObject(0, ""), DeviceObject(1, "a\xc3\xa9z"),
                         DeviceObject(4, std::string("ab\0cd", 5)), DeviceObject(0xFF, "\xff")})}},
        {"names tshark does not know",
         {{43, 14, 9, 0x7F}, DeviceIdReply(0, 0x04, 0x01, 0x99, {DeviceObject(0x7F, "x")})}},
        {"no objects", {{43, 14, 1, 0}, DeviceIdReply(1, 0x01, 0, 0, {})}},
        {"an object running past the frame",
         {{43, 14, 1, 0},
          [] {
              Octets reply = DeviceIdReply(1, 0x81, 0, 0, {DeviceObject(0, "Kestrel Ltd")}, 2);
              const Octets cut{1, 20, 'K', 'X'};
              reply.insert(reply.end(), cut.begin(), cut.end());
              return reply;
          }()},
         false,
         true},
        {"fewer objects than counted",
         {{43, 14, 1, 0}, DeviceIdReply(1, 0x81, 0, 0, {DeviceObject(0, "Kestrel Ltd")}, 3)},
         false,
         true},
        {"cut before the number of objects", {{43, 14, 1}, {43, 14, 1, 0x81, 0, 0}}, true, true},
        {"CANopen", {{43, 13, 1, 2, 3}, {43, 13, 4, 5, 6}}},
        {"CANopen without data", {{43, 13}, {43, 13}}},
        {"an MEI type tshark does not know", {{43, 0}, {43, 0xFF, 1, 2, 3}}},
    };
    const std::string path = NewFile("device_id.pcap");
    {
        ModbusCapture capture(path);
        WORD transaction = 0x0300;
        for (const Case& c : cases) {
            capture.Segment(true, TcpFrame(transaction, 17, c.pair.request));
            capture.Segment(false, TcpFrame(transaction, 17, c.pair.response));
            ++transaction;
        }
    }
    const std::vector<CKTMessage> frames = Monitor(path, cases.size() * 2);
    ASSERT_EQ(frames.size(), cases.size() * 2);
    const auto details = TsharkDetails(path, "modbus");
    ASSERT_TRUE(details) << "tshark is missing or failed";
    ASSERT_EQ(details->size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const Case& c = cases[i / 2];
        const CKTMessage& m = frames[i];
        const bool bad = i % 2 == 0 ? c.requestBad : c.responseBad;
        const std::vector<std::string> expected = TsharkPduLines((*details)[i]);
        std::vector<std::string> texts = FieldTexts(line, m);
        // The PDU's fields, from the MEI type on.
        const auto mei =
            std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("MEI type ", 0) == 0; });
        texts.erase(texts.begin(), mei);
        SCOPED_TRACE(testing::Message() << c.what << ", frame " << i << ": " << testing::PrintToString(texts));
        EXPECT_EQ(m.GetText(), "Encapsulated Interface Transport");
        EXPECT_EQ(m.GetChannel(), static_cast<int>(i % 2));
        EXPECT_EQ(BytesOf(m),
                  TcpFrame(static_cast<WORD>(0x0300 + i / 2), 17, i % 2 == 0 ? c.pair.request : c.pair.response));
        const bool malformed =
            std::find((*details)[i].begin(), (*details)[i].end(), "[Malformed Packet: Modbus]") != (*details)[i].end();
        EXPECT_EQ(malformed, bad);
        if (!bad) {
            EXPECT_EQ(m.GetErrorFlags(), 0u);
            EXPECT_EQ(texts, expected);
        } else {
            EXPECT_NE(m.GetErrorFlags() & kModbusContentError, 0u);
            // What tshark read before it gave up, then what the monitor shows
            // of the object that broke off.
            ASSERT_GE(texts.size(), expected.size());
            EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + static_cast<long>(expected.size())),
                      expected);
        }
    }
}

// A frame that ends right after its function code (43 without its MEI
// type, an exception without its code) is not read into the frame behind
// it in the same segment (that one is a frame of its own), nor waits for
// an octet that will never come.
TEST_F(ModbusMonitorTest, AFrameEndingAfterItsFunctionCodeLeavesTheNextFrameAlone) {
    ASSERT_TRUE(line.loaded);
    const std::string path = NewFile("short_pdu.pcap");
    const Octets shortRequest = TcpFrame(1, 1, {43});
    const Octets request = TcpFrame(2, 1, {43, 14, 1, 0});
    const Octets shortException = TcpFrame(2, 1, {0xAB});
    const Octets reply = TcpFrame(2, 1, DeviceIdReply(1, 0x01, 0, 0, {DeviceObject(0, "KX")}));
    {
        ModbusCapture capture(path);
        Octets requests = shortRequest;
        requests.insert(requests.end(), request.begin(), request.end());
        capture.Segment(true, requests);
        Octets replies = shortException;
        replies.insert(replies.end(), reply.begin(), reply.end());
        capture.Segment(false, replies);
        capture.Segment(true, shortRequest);  // the last of the capture
    }
    const std::vector<CKTMessage> frames = Monitor(path, 5);
    ASSERT_EQ(frames.size(), 5u);
    const Octets* sent[] = {&shortRequest, &request, &shortException, &reply, &shortRequest};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(BytesOf(frames[i]), *sent[i]) << i;
    EXPECT_EQ(FirstField(line, frames[0]), "Unknown Request");
    EXPECT_EQ(FirstField(line, frames[4]), "Unknown Request");
    for (size_t i : {1, 3}) {
        EXPECT_EQ(frames[i].GetText(), "Encapsulated Interface Transport") << i;
        EXPECT_EQ(frames[i].GetErrorFlags(), 0u) << i;
    }
}

// An exception response whose request was not seen is named after its own
// function's exchange, whichever order the exchanges are listed in; the
// exchange for exceptions of any function takes only those of functions no
// exchange names.
TEST(ModbusExceptions, AnExceptionIsNamedAfterItsOwnFunction) {
    ModbusLine line(CProtocolAsynchModbusTCP::kProtocolId);
    ASSERT_TRUE(line.loaded);
    auto matched = [&](BYTE function) -> CString {
        CQorBitArray records;
        for (BYTE b : TcpFrame(7, 1, {function, 2})) AppendChar(line.p(), records, b);
        int direction = 1, element = 0, length = 0;
        CKTExchange* exchange = nullptr;
        if (line.p().CheckFrame(records, &line.exchanges, line.components, direction, exchange, element, length) !=
            FS_COMPLETE)
            return "(none)";
        return exchange->GetName();
    };
    const std::pair<BYTE, const char*> cases[] = {
        {0x81, "Read Coils"},
        {0x82, "Read Discrete Inputs"},
        {0x83, "Read Holding Registers"},
        {0x84, "Read Input Registers"},
        {0x85, "Write Single Coil"},
        {0x90, "Write Multiple Registers"},
        {0x97, "Read/Write Multiple Registers"},
        {0x88, "Illegal Data Address"},
    };
    for (bool genericFirst : {false, true}) {
        if (genericFirst) std::rotate(line.exchanges.begin(), line.exchanges.end() - 1, line.exchanges.end());
        ASSERT_EQ(line.exchanges[genericFirst ? 0 : line.exchanges.size() - 1]->GetName(), "Illegal Data Address");
        for (const auto& [function, name] : cases) EXPECT_EQ(matched(function), name) << std::hex << int(function);
    }
}

// Two masters on connections of their own poll one slave at once, each with
// its own transaction count, so that both use one id: each response is read
// against the request of its own connection (points numbered from that
// request's start, its function's point type), not against the other
// master's request of the same id.
TEST_F(ModbusMonitorTest, ConnectionsThatUseOneTransactionIdKeepTheirOwnRequests) {
    ASSERT_TRUE(line.loaded);
    const std::string path = NewFile("two_masters.pcap");
    {
        MixedCapture capture(path, ModbusCapture::kMaster, ModbusCapture::kSlave, 502);
        capture.Frame(0, true, TcpFrame(7, 1, ReadPdu(3, 100, 2)));
        capture.Frame(1, true, TcpFrame(7, 1, ReadPdu(4, 200, 3)));
        capture.Frame(0, false, TcpFrame(7, 1, RegistersPdu(3, {1, 2})));
        capture.Frame(1, false, TcpFrame(7, 1, RegistersPdu(4, {3, 4, 5})));
    }
    MonitorWithAndWithoutLanes(path, 4, [&](const std::vector<CKTMessage>& got) {
        EXPECT_EQ(PointValues(got[2]), (std::vector<PointValue>{{PT_AI, 3, 100, 1}, {PT_AI, 3, 101, 2}}));
        EXPECT_EQ(PointValues(got[3]),
                  (std::vector<PointValue>{{PT_AI, 4, 200, 3}, {PT_AI, 4, 201, 4}, {PT_AI, 4, 202, 5}}));
        EXPECT_EQ(owner.Of(MK_BAD_RESPONSE).size(), 0u);
    });
}

// A response that comes in two segments, with another connection's request
// between them: its frame waits for the rest of its own connection's bytes
// and is still read against its own request.
TEST_F(ModbusMonitorTest, AResponseSplitAroundAnotherConnectionsRequestKeepsItsRequest) {
    ASSERT_TRUE(line.loaded);
    const std::string path = NewFile("split_between.pcap");
    const Octets response = TcpFrame(7, 1, RegistersPdu(3, {1, 2, 3}));
    {
        MixedCapture capture(path, ModbusCapture::kMaster, ModbusCapture::kSlave, 502);
        capture.Frame(0, true, TcpFrame(7, 1, ReadPdu(3, 100, 3)));
        capture.Frame(0, false, Octets(response.begin(), response.begin() + 11));
        capture.Frame(1, true, TcpFrame(7, 1, ReadPdu(4, 200, 1)));
        capture.Frame(0, false, Octets(response.begin() + 11, response.end()));
        capture.Frame(1, false, TcpFrame(7, 1, RegistersPdu(4, {9})));
    }
    MonitorWithAndWithoutLanes(path, 4, [&](const std::vector<CKTMessage>& got) {
        EXPECT_EQ(BytesOf(got[2]), response);
        EXPECT_EQ(PointValues(got[2]),
                  (std::vector<PointValue>{{PT_AI, 3, 100, 1}, {PT_AI, 3, 101, 2}, {PT_AI, 3, 102, 3}}));
        EXPECT_EQ(PointValues(got[3]), (std::vector<PointValue>{{PT_AI, 4, 200, 9}}));
    });
}

namespace {

// Six masters' connections to one slave, each counting its transactions from
// 0: reads of registers and bits of many sizes, writes, exceptions, bare
// acknowledgements and other traffic, with now and then a response in two
// segments around other connections' frames, and requests sent ahead of
// their answers. Returns the frames.
int WriteSixMasters(const std::string& path, int rounds) {
    MixedCapture capture(path, ModbusCapture::kMaster, ModbusCapture::kSlave, 502);
    std::vector<WORD> transactions(6);
    std::vector<Octets> held(6);  // a response sent later
    int split = 0;                // responses in two segments
    for (int round = 0; round < rounds; ++round) {
        const int station = (round * 5) % 6;
        const WORD t = transactions[static_cast<size_t>(station)]++;
        const BYTE unit = static_cast<BYTE>(1 + station);
        const WORD start = static_cast<WORD>((round * 37) % 3000);
        Octets request, response;
        switch (round % 5) {
        case 0:
        case 3: {
            const int count = 1 + (round * 7) % 125;
            std::vector<WORD> registers;
            for (int r = 0; r < count; ++r) registers.push_back(static_cast<WORD>(round * 3 + r));
            request = ReadPdu(3, start, static_cast<WORD>(count));
            response = RegistersPdu(3, registers);
            break;
        }
        case 1: {
            const int bits = 1 + (round * 13) % 200;
            request = ReadPdu(2, start, static_cast<WORD>(bits));
            response = {2, static_cast<BYTE>((bits + 7) / 8)};
            for (int b = 0; b < (bits + 7) / 8; ++b) response.push_back(static_cast<BYTE>(round + b * 29));
            if (bits % 8) response.back() &= static_cast<BYTE>((1 << (bits % 8)) - 1);
            break;
        }
        case 2:
            request = {6, BYTE(start >> 8), BYTE(start), BYTE(round >> 8), BYTE(round)};
            response = request;
            break;
        default:
            request = ReadPdu(4, 9000, 4);
            response = {0x84, 0x02};
            break;
        }
        const Octets in = TcpFrame(t, unit, request);
        const Octets out = TcpFrame(t, unit, response);
        capture.Frame(station, true, in);
        const int other = (station + 1) % 6;
        if (!held[static_cast<size_t>(other)].empty()) {
            capture.Frame(other, false, held[static_cast<size_t>(other)]);
            held[static_cast<size_t>(other)].clear();
        }
        if (round % 3 == 1 && out.size() > 12) {
            // Begun now, ended after the next request.
            ++split;
            capture.Frame(station, false, Octets(out.begin(), out.begin() + 9));
            held[static_cast<size_t>(station)] = Octets(out.begin() + 9, out.end());
        } else if (round % 3 == 1) {
            held[static_cast<size_t>(station)] = out;  // answered after the next request
        } else if (round % 3 == 2 && out.size() > 12) {
            ++split;
            capture.Frame(station, false, Octets(out.begin(), out.begin() + 10));
            capture.Frame(other, true, TcpFrame(0x7000, static_cast<BYTE>(1 + other), ReadPdu(4, 1, 1)));
            capture.Frame(station, false, Octets(out.begin() + 10, out.end()));
            capture.Frame(other, false, TcpFrame(0x7000, static_cast<BYTE>(1 + other), RegistersPdu(4, {7})));
        } else {
            capture.Frame(station, false, out);
        }
        if (round % 3 == 0) capture.Ack(station, true);
        if (round % 11 == 0) capture.OtherTraffic(round);
    }
    for (size_t station = 0; station < held.size(); ++station)
        if (!held[station].empty()) capture.Frame(static_cast<int>(station), false, held[station]);
    return static_cast<int>(capture.Frames()) - split;
}

// What the monitor shows of a message, as one text.
std::string Describe(const CKTMessage& m) {
    std::ostringstream out;
    out << m.GetKind() << ' ' << m.GetChannel() << ' ' << m.GetErrorFlags() << ' ' << m.GetText().c_str() << ' '
        << m.GetStartTime().GetTime100us() << " |";
    for (BYTE b : BytesOf(m)) out << ' ' << static_cast<int>(b);
    out << " |";
    for (LONG v : m.GetParamValues()) out << ' ' << v;
    out << " |";
    for (const PointValue& p : PointValues(m))
        out << ' ' << p.type << '/' << p.group << '/' << p.number << '=' << p.value;
    return out.str();
}

// Calls a hook with each frame message as it is delivered, on the monitor's
// thread.
class HookedOwner : public FakeOwner {
public:
    void DeliverMessage(std::unique_ptr<CKTMessage> message) override {
        if (hook && message->GetKind() == MK_FRAME) hook(++frames);
        FakeOwner::DeliverMessage(std::move(message));
    }
    std::function<void(int)> hook;
    int frames = 0;
};

}  // namespace

// The connections of a capture decoded side by side in lanes show what one
// thread shows: every message (frames, time-outs, notices) the same and in
// the same order, whatever the number of lanes; also when the protocol's
// settings are applied again during the run (the lanes take fresh copies of
// the protocol, and the frames they hold and the requests still to be
// answered go over to them).
TEST_F(ModbusMonitorTest, ConnectionsDecodedSideBySideShowWhatOneThreadShows) {
    ASSERT_TRUE(line.loaded);
    const std::string path = NewFile("six_masters.pcap");
    const int frames = WriteSixMasters(path, 1500);
    struct Case {
        int lanes;
        bool reconfigure;
    };
    // Small capture buffers: many runs of packets, and frames still going on
    // where a run ends.
    settings.SetInt(CString(keys::nic_buff_size), 2);
    std::vector<std::string> first;
    for (const Case c : {Case{0, false}, Case{1, false}, Case{3, false}, Case{8, false}, Case{3, true}}) {
        SCOPED_TRACE(std::to_string(c.lanes) + (c.reconfigure ? " lanes, settings applied again" : " lanes"));
        LanesForTest use(c.lanes);
        CKTMonitor::RegisterPortClass(PortClass::Nic, [path](CProtocol& p, const RunnerArgs& a) {
            auto port = std::make_unique<CKTMonitorPortNIC>(p, a);
            port->SetCaptureFile(path.c_str());
            return port;
        });
        HookedOwner hooked;
        CKTMonitor monitor(line.p(), Args());
        int configured = 0;
        if (c.reconfigure)
            hooked.hook = [&](int n) {
                if (n % 25 != 0) return;
                line.p().Configure(line.defaults, line.options, line.pointInfo, line.settings,
                                   ValueList(line.components.size(), NOT_SET));
                ++configured;
            };
        monitor.SetOwner(&hooked);
        ASSERT_EQ(monitor.Start(1, "capture", CString(), 502, 0, 1), 1) << monitor.GetStartError().c_str();
        const auto* port = dynamic_cast<const CKTMonitorPortNIC*>(monitor.GetPortA());
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->GetLaneCount(), c.lanes > 1 ? c.lanes : 0);
        EXPECT_TRUE(hooked.WaitFor(static_cast<size_t>(frames), MK_FRAME, 20000));
        monitor.Stop();
        std::vector<std::string> got;
        for (const CKTMessage& m : hooked.All()) got.push_back(Describe(m));
        if (c.reconfigure) {
            EXPECT_GE(configured, 100);
        }
        if (first.empty()) {
            first = got;
            EXPECT_EQ(hooked.Of(MK_FRAME).size(), static_cast<size_t>(frames));
            for (const CKTMessage& m : hooked.Of(MK_FRAME)) EXPECT_EQ(m.GetErrorFlags(), 0u) << Describe(m);
            continue;
        }
        ASSERT_EQ(got.size(), first.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], first[i]) << "message " << i;
    }
}
