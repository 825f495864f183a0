// Modbus/RTU on serial lines: the line monitor taps a line between a
// libmodbus master and a libmodbus slave over pseudo-terminals, one line
// per direction.
#include <gtest/gtest.h>

#include <thread>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/protocol/protocol_keys.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/modbus_line.h"
#include "tests/support/modbus_peer.h"

using namespace kxtest;

namespace {

using R = CProtocolAsynchModbusRtu;

class ModbusSerialTest : public ::testing::Test {
protected:
    ModbusSerialTest() : line(R::kProtocolId) {
        settings.SetInt(CString(keys::resp_time), 1000);
        settings.SetInt(CString(keys::char_gap), 20);
        settings.SetInt(CString(keys::baud), 19200);
    }
    ~ModbusSerialTest() override {
        if (runner) runner->Stop();
    }
    RunnerArgs Args() {
        return RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    }
    // The monitor: port A hears the slave (channel 1), port B the master.
    void StartMonitor() {
        runner = std::make_unique<CKTMonitor>(line.p(), Args());
        runner->SetOwner(&owner);
        ASSERT_EQ(runner->Start(1, responses.name, requests.name, 0, 0, 0), 1) << runner->GetStartError().c_str();
    }
    // The frames delivered so far, once n have come.
    std::vector<CKTMessage> Frames(size_t n) {
        EXPECT_TRUE(owner.WaitFor(n)) << "frames: " << owner.Of(MK_FRAME).size();
        return owner.Of(MK_FRAME);
    }

    ModbusLine line;
    TestLine requests;   // what the master sends
    TestLine responses;  // what the slave sends
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    FakeOwner owner;
    std::unique_ptr<CKTMonitor> runner;
};

std::vector<PointValue> RegisterPoints(int function, int start, int count, uint16_t (*value)(int)) {
    std::vector<PointValue> out;
    for (int i = start; i < start + count; ++i) out.push_back({PT_AI, function, i, value(i)});
    return out;
}

uint16_t InputRegister(int a) { return static_cast<uint16_t>(PeerRegister(a) + 1); }

}  // namespace

// The monitor reads what a real master and slave say to each other: a read
// of 125 registers, coils on the point numbers the master asked for, writes,
// and an exception response shown as the answer to its request rather than
// as a time-out.
TEST_F(ModbusSerialTest, MonitorReadsALineBetweenLibmodbusPeers) {
    ASSERT_TRUE(line.loaded);
    StartMonitor();
    RtuTap tap(requests.pty.master, responses.pty.master);
    auto slave = LibmodbusServer::Rtu(tap.SlaveFd(), 1);
    LibmodbusRtuMaster master(tap.MasterFd(), 1);

    uint16_t registers[125];
    ASSERT_EQ(modbus_read_registers(*master, 0, 125, registers), 125);
    uint8_t bits[19];
    ASSERT_EQ(modbus_read_bits(*master, 19, 19, bits), 19);
    uint16_t inputs[3];
    ASSERT_EQ(modbus_read_input_registers(*master, 500, 3, inputs), 3);
    const uint16_t written[] = {10, 258};
    ASSERT_EQ(modbus_write_registers(*master, 1, 2, written), 2);
    ASSERT_EQ(modbus_write_bit(*master, 172, 1), 1);
    errno = 0;
    EXPECT_EQ(modbus_read_registers(*master, LibmodbusServer::kTableSize + 5, 2, registers), -1);
    EXPECT_EQ(errno, EMBXILADD);

    // The requests and the responses, each in the order they came.
    const std::vector<CKTMessage> all = Frames(12);
    ASSERT_EQ(all.size(), 12u);
    std::vector<CKTMessage> asked, answered;
    for (const CKTMessage& m : all) {
        (m.GetChannel() == 0 ? asked : answered).push_back(m);
        EXPECT_EQ(m.GetErrorFlags(), 0u);
    }
    ASSERT_EQ(asked.size(), 6u);
    ASSERT_EQ(answered.size(), 6u);
    const char* names[] = {"Read Holding Registers",   "Read Coils",        "Read Input Registers",
                           "Write Multiple Registers", "Write Single Coil", "Read Holding Registers"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(asked[i].GetText(), names[i]) << i;
        EXPECT_EQ(answered[i].GetText(), names[i]) << i;
    }
    // 125 registers: the request's quantity and every register in the reply.
    EXPECT_EQ(ParamOf(asked[0], R::kParamQuantity), 125);
    EXPECT_EQ(PointValues(answered[0]), RegisterPoints(3, 0, 125, PeerRegister));
    // Coils 19 to 37 on their own numbers, without the padding of the
    // reply's last octet.
    std::vector<PointValue> expected;
    for (int a = 19; a < 38; ++a) expected.push_back({PT_DI, 1, a, PeerBit(a)});
    EXPECT_EQ(PointValues(answered[1]), expected);
    EXPECT_EQ(PointValues(answered[2]), RegisterPoints(4, 500, 3, InputRegister));
    EXPECT_EQ(PointValues(asked[3]), (std::vector<PointValue>{{PT_AI, 16, 1, 10}, {PT_AI, 16, 2, 258}}));
    EXPECT_EQ(ParamOf(asked[4], R::kParamCoil), 0xFF00);
    // The exception answers the read it belongs to.
    EXPECT_EQ(answered[5].GetCode(), 0x83);
    EXPECT_EQ(ParamOf(answered[5], R::kParamException), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // longer than the response time-out
    EXPECT_EQ(owner.Of(MK_TEXT).size(), 0u) << "a response was taken for a time-out";
    EXPECT_EQ(stats.Get(LineStatistics::kGood0), 6u);
    EXPECT_EQ(stats.Get(LineStatistics::kGood0 + 1), 6u);
}

// Frames that follow one another without a gap on the line are separated
// by the protocol's own lengths, whatever the function.
TEST_F(ModbusSerialTest, BackToBackFramesAreSeparated) {
    ASSERT_TRUE(line.loaded);
    StartMonitor();
    const Octets f1 = RtuFrame(1, ReadPdu(3, 0, 10));
    const Octets f2 = RtuFrame(1, {16, 0, 1, 0, 3, 6, 0, 10, 0, 11, 0, 12});
    const Octets f3 = RtuFrame(1, {15, 0, 19, 0, 10, 2, 0xCD, 0x01});
    const Octets f4 = RtuFrame(1, {5, 0, 172, 0xFF, 0});
    Octets all;
    for (const Octets* f : {&f1, &f2, &f3, &f4}) all.insert(all.end(), f->begin(), f->end());
    ASSERT_TRUE(requests.Write(all));
    const std::vector<CKTMessage> frames = Frames(4);
    ASSERT_EQ(frames.size(), 4u);
    const Octets* sent[] = {&f1, &f2, &f3, &f4};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(BytesOf(frames[i]), *sent[i]) << i;
        EXPECT_EQ(frames[i].GetErrorFlags(), 0u) << i;
    }
    EXPECT_EQ(ParamOf(frames[1], R::kParamQuantity), 3);
    EXPECT_EQ(ParamOf(frames[2], R::kParamStart), 19);
}

// A device identification reply has no byte count: its end is found from
// its object list, so that a frame right behind it is a frame of its own.
// A reply whose list the line's silence cuts short is in error, its check
// code read where the frame ends.
TEST_F(ModbusSerialTest, DeviceIdentificationRepliesEndWhereTheirObjectsDo) {
    ASSERT_TRUE(line.loaded);
    StartMonitor();
    const Octets request = RtuFrame(1, {43, 14, 1, 0});
    const Octets read = RtuFrame(1, ReadPdu(3, 0, 1));
    ASSERT_TRUE(requests.Write(request));
    ASSERT_EQ(Frames(1).size(), 1u);
    const Octets reply =
        RtuFrame(1, DeviceIdReply(1, 0x81, 0, 0, {DeviceObject(0, "Kestrel Ltd"), DeviceObject(1, "KX-100")}));
    const Octets registers = RtuFrame(1, RegistersPdu(3, {5}));
    Octets both = reply;
    both.insert(both.end(), registers.begin(), registers.end());
    ASSERT_TRUE(requests.Write(read));
    ASSERT_EQ(Frames(2).size(), 2u);
    ASSERT_TRUE(responses.Write(both));
    ASSERT_EQ(Frames(4).size(), 4u);
    const Octets cut = RtuFrame(1, DeviceIdReply(1, 0x81, 0, 0, {DeviceObject(0, "Kestrel Ltd")}, 2));
    ASSERT_TRUE(responses.Write(cut));
    const std::vector<CKTMessage> frames = Frames(5);
    ASSERT_EQ(frames.size(), 5u);
    const Octets* sent[] = {&request, &read, &reply, &registers, &cut};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(BytesOf(frames[i]), *sent[i]) << i;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(frames[i].GetErrorFlags(), 0u) << i;
    EXPECT_EQ(frames[2].GetText(), "Encapsulated Interface Transport");
    EXPECT_EQ(PointValues(frames[3]), (std::vector<PointValue>{{PT_AI, 3, 0, 5}}));
    EXPECT_EQ(frames[4].GetErrorFlags(), kModbusContentError);
    // The reply's fields, as the line monitor shows them.
    std::vector<std::string> texts;
    for (UINT v = 0; v < frames[2].GetValueCount(); ++v) {
        CString text;
        line.p().FormatField(text, frames[2], static_cast<int>(v), 0, line.components);
        if (text.Find("Object") == 0) texts.push_back(text.str());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Object ID VendorName (0)", "Object length 11",
                                               "Object String Value Kestrel Ltd", "Object ID ProductCode (1)",
                                               "Object length 6", "Object String Value KX-100"}));
}
