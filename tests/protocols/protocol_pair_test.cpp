// The shared rig of the protocol tests, held against a protocol whose
// frames are known: Kestrix as Modbus RTU master against Kestrix as RTU over
// a pseudo-terminal cable, from the installed data alone, the check code of
// every frame on the cable held against the bit-by-bit CRC, and a protocol
// loaded by id as a document loads it.
#include <gtest/gtest.h>

#include "protocols/modbus/protocol_modbus.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using R = CProtocolAsynchModbusRtu;

TEST(ProtocolLineTest, LoadsAnyProtocolByIdFromTheInstalledData) {
    ProtocolLine line(R::kProtocolId);
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(line.shortName, "MODRTU");
    EXPECT_NE(line.As<R>(), nullptr);
    CKTExchange* read = line.Find("Read Holding Registers");
    ASSERT_NE(read, nullptr);
    read->SetValueAt(0, 1);
    read->SetValueAt(R::kParamStart, 0x10);
    read->SetValueAt(R::kParamQuantity, 2);
    const Octets request = line.Encode(*read, 0);
    ASSERT_EQ(request.size(), 8u);
    EXPECT_EQ(Crc16Reflected(Octets(request.begin(), request.end() - 2), 0xFFFF), request[6] | (request[7] << 8));
    CKTMessage message;
    const Received got = line.Decode(request, message, 0);
    EXPECT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(got.exchange, read);

    EXPECT_FALSE(ProtocolLine(-12345).loaded);
}

TEST(CheckCodesTest, KnownCheckValues) {
    const Octets digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc16Reflected(digits), 0xBB3D);                                              // CRC-16/ARC
    EXPECT_EQ(Crc16Reflected(digits, 0xFFFF), 0x4B37);                                      // CRC-16/MODBUS
    EXPECT_EQ(BitwiseCrc(CrcModel{16, 0x1021, 0xFFFF, false, false, 0}, digits), 0x29B1u);  // CCITT-FALSE
    EXPECT_EQ(BitwiseCrc(CrcModel{16, 0x3D65, 0, true, true, 0xFFFF}, digits), 0xEA82u);    // DNP
    EXPECT_EQ(XorCheck({0x01, 0x03, 0x02}), 0x00);
    EXPECT_EQ(NegatedSumCheck({0x01, 0x03}), 0xFC);
}

TEST(ProtocolPairTest, ModbusMasterAgainstModbusRtu) {
    ProtocolPair pair(R::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Read Holding Registers", {{0, 1}, {R::kParamStart, 3}, {R::kParamQuantity, 4}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Read Holding Registers", 2);
    pair.StopMaster();
    ASSERT_GE(replies.size(), 2u);
    EXPECT_EQ(replies[0].GetErrorFlags(), 0u);
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Read Holding Registers");
    ASSERT_GT(seen[0].params.size(), static_cast<size_t>(R::kParamQuantity));
    EXPECT_EQ(seen[0].params[R::kParamStart], 3);
    EXPECT_EQ(seen[0].params[R::kParamQuantity], 4);
    for (int direction : {0, 1}) {
        const std::vector<WireFrame> frames = pair.Wire(direction);
        ASSERT_FALSE(frames.empty()) << direction;
        for (const WireFrame& f : frames) {
            ASSERT_GE(f.octets.size(), 4u);
            EXPECT_EQ(Crc16Reflected(Octets(f.octets.begin(), f.octets.end() - 2), 0xFFFF),
                      f.octets[f.octets.size() - 2] | (f.octets.back() << 8));
        }
    }
    // Four registers from 3 on, as the reply on the cable carried them.
    const Octets reply = pair.Wire(1)[0].octets;
    ASSERT_EQ(reply.size(), 5u + 8u);
    std::vector<LinePoint> expected;
    for (int i = 0; i < 4; ++i)
        expected.push_back({ET_ANALOG, PT_AI, 3 + i, static_cast<int16_t>((reply[3 + 2 * i] << 8) | reply[4 + 2 * i])});
    EXPECT_EQ(PointsOf(replies[0]), expected);
}

}  // namespace
