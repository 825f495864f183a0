// Telegyr 6500: frames of the published layouts read into fields and points,
// broken frames marked, the alternating bit, the texts, every template
// written as its frame, and master against RTU over a pseudo-terminal cable.
#include <gtest/gtest.h>

#include <string>

#include "protocols/telegyr/protocol_tg6500.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using T = CProtocolAsynchTG6500;

// The sync octet, the body and its CRC, low octet first.
Octets Frame(const Octets& body) {
    // The sync octet goes in before the CRC is computed but stays out of it: the CRC runs over the
    // body alone, so a body {0x05} gives four octets, 0xFF, 0x05 and the two CRC octets.
    Octets f{0xFF};
    f.insert(f.end(), body.begin(), body.end());
    const uint16_t crc = Crc16Reflected(body);
    f.push_back(static_cast<BYTE>(crc));
    f.push_back(static_cast<BYTE>(crc >> 8));
    return f;
}

// Each test gets a fresh line. The message m is shared by the helpers: Decode overwrites it, and
// Texts and HasText read whatever the last Decode left there.
class Tg6500 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.loaded);
        // Address 5 on each exchange fixes the address octet of the frames the tests compare: 0x05
        // bare, 0x85 with bit 7 set.
        for (CKTExchange* e : line.exchanges) e->SetValueAt(T::kParamRtu, 5);
    }
    T& p() { return *line.As<T>(); }

    // Decodes a whole frame as a port does once the line went quiet;
    // pending: the exchange of the request it answers.
    Received Decode(const Octets& frame, int channel, CKTExchange* pending = nullptr) {
        // Starting from an empty message keeps values and parameters of an earlier decode out of
        // this one, as several tests decode more than one frame.
        m = CKTMessage();
        m.SetChannel(channel);
        m.GetParamValues().clear();
        CQorBitArray records;
        for (BYTE b : frame) AppendChar(line.p(), records, b);
        Received r;
        // The exchange field works both ways: it hands the pending request to DecodeFrame and
        // afterwards holds the exchange the frame was matched to.
        r.exchange = pending;
        int length = 0;
        // TRUE tells the decoder that no more octets will come, so a short frame can be judged;
        // FrameWaitsForItsLength passes FALSE instead.
        r.status = line.p().DecodeFrame(records, TRUE, r.exchange, r.elementIndex, line.components, channel, m,
                                        r.errorFlags, length);
        return r;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (UINT i = 0; i < m.GetValueCount(); ++i) {
            CString text;
            line.p().FormatField(text, m, static_cast<int>(i), 0, line.components);
            out.push_back(text.c_str());
        }
        return out;
    }
    bool HasText(const std::string& wanted) {
        for (const std::string& t : Texts())
            if (t.find(wanted) != std::string::npos) return true;
        return false;
    }

    ProtocolLine line{T::kProtocolId};
    CKTMessage m;
};

TEST_F(Tg6500, ShortFrameIsTheAddressAlone) {
    for (int channel : {0, 1}) {
        // With bit 7 clear no count octet follows the address. Such a frame is matched to Poll in
        // both directions, even with no pending exchange.
        const Received got = Decode(Frame({0x05}), channel);
        EXPECT_EQ(got.status, FS_COMPLETE);
        EXPECT_EQ(m.GetValueCount(), 1u);
        EXPECT_EQ(ParamAt(m, T::kParamRtu), 5);
        EXPECT_EQ(got.exchange, line.Find("Poll")) << channel;
    }
    // The address octet's flags shown after its value.
    Decode(Frame({0xC5, 0}), 0);
    // 0xC5 is address 5 with bits 7 and 6 set, so both flags read 1 while the RTU number stays 5.
    EXPECT_EQ(Texts()[0], "RTU 5 [C:1,A:1]");
}

TEST_F(Tg6500, ControlSelectRequest) {
    // The second octet counts what lies between it and the CRC, here the three octets 0x40, 7 and
    // 0x2A. The last is 0x20 + 10, read as control 1 and interval 10.
    const Received got = Decode(Frame({0x85, 0x03, 0x40, 0x07, 0x2A}), 0);
    EXPECT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(got.exchange, line.Find("Control Point Select"));
    EXPECT_EQ(ParamAt(m, T::kParamPoint), 7);
    EXPECT_EQ(ParamAt(m, T::kParamControl), 1);
    EXPECT_EQ(ParamAt(m, T::kParamInterval), 10);
    EXPECT_TRUE(HasText("[Interval 10 (2.75 Secs)]"));
    EXPECT_TRUE(HasText("Function 40 <Control Point Select>"));
}

TEST_F(Tg6500, ResponseBlocks) {
    // Analogs of class E0 with bit 6 set: points 64 and up.
    ASSERT_EQ(Decode(Frame({0x85, 7, 0xE2, 0x13, 0x45, 0x21, 0x00, 0x3F, 0xFF}), 1).status, FS_COMPLETE);
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 65, 0x345},
                                                   {ET_ANALOG, PT_AI, 66, 0x100},
                                                   {ET_ANALOG, PT_AI, 67, -1}}));
    EXPECT_EQ(ParamAt(m, T::kParamCount), 2);
    // Indications: state bit 7, change bit 6, from point 64 ((F >> 3) & 3 = 1).
    ASSERT_EQ(Decode(Frame({0x85, 3, 0x89, 0x81, 0x42}), 1).status, FS_COMPLETE);
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_XMCD, PT_MCD, 65, 1}, {ET_XMCD, PT_MCD, 66, 1LL << 32}}));
    // Pulse counts numbered by their place.
    ASSERT_EQ(Decode(Frame({0x85, 5, 0xC1, 0x34, 0x12, 0x01, 0x00}), 1).status, FS_COMPLETE);
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_PULSE, PT_PI, 0, 0x1234}, {ET_PULSE, PT_PI, 1, 1}}));
    // SOE log: its time for every record.
    ASSERT_EQ(Decode(Frame({0x85, 10, 0x20, 24, 3, 6, 10, 20, 30, 0x90, 0x01, 0x85}), 1).status, FS_COMPLETE);
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_SOE, PT_DI, 5, 1}}));
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    // Points are stored after the parameters, so the last value of the message is the SOE record.
    ASSERT_TRUE(m.GetValue(m.GetValueCount() - 1, kind, value, key, format));
    ASSERT_TRUE(value.HasTimeStamp());
    SYSTEMTIME st;
    value.GetTimeStamp().GetAsSystemTime(st);
    // The frame carries only the two-digit year 24, so the century is left out of the comparison.
    EXPECT_EQ(st.wYear % 100, 24);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wSecond, 30);
}

TEST_F(Tg6500, FunctionTexts) {
    struct Case {
        BYTE function;
        int channel;
        const char* text;
    };
    const Case cases[] = {
        {0x65, 1, "Function 60 <SOE>"},
        {0x08, 1, "Function 08 <Exception response>"},
        {0x22, 0, "Function 22 <Unknown>"},
        {0x58, 0, "Function 58 <Time Synchronization>"},
        {0x18, 1, "Function 18 <Configuration Check>"},
    };
    // The direction matters, as the cases are decoded on the channel they name. The low bits of a
    // block function are dropped from the text, so 0x65 shows as 60, but an unknown 0x22 is shown
    // whole. The status is not looked at here, because 0x65 announces records that the frame does
    // not have.
    for (const Case& c : cases) {
        Decode(Frame({0x85, 1, c.function}), c.channel);
        ASSERT_GE(m.GetValueCount(), 3u);
        // Values 0 and 1 are the address and the count, which puts the function at index 2.
        EXPECT_EQ(Texts()[2], c.text);
    }
    Decode(Frame({0x85, 2, 0x08, 0x21}), 1);
    EXPECT_TRUE(HasText("Error Code 33"));
}

TEST_F(Tg6500, FrameWaitsForItsLength) {
    Octets frame = Frame({0x85, 10, 0x28, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    CQorBitArray records;
    // Eight octets are enough to include the count octet, though not the whole frame.
    for (size_t i = 0; i < 8; ++i) AppendChar(line.p(), records, frame[i]);
    CKTExchange* exchange = nullptr;
    int element = 0, length = 0;
    DWORD errors = 0;
    EXPECT_EQ(line.p().DecodeFrame(records, FALSE, exchange, element, line.components, 0, m, errors, length),
              FS_UNKNOWN);
    // The length comes from the count of 10: sync, address and count make 3, then 10 octets, then
    // 2 for the CRC.
    EXPECT_EQ(length, 15);
}

TEST_F(Tg6500, BadFramesAreNeverGoodAndKeepTheAlternatingBit) {
    Octets badCrc = Frame({0x85, 1, 0x10});
    // One flipped bit in the last octet spoils the CRC and leaves the body as it was.
    badCrc.back() ^= 0x80;
    struct Case {
        const char* what;
        Octets frame;
        DWORD flag;
    };
    // The two cut blocks have a right count octet and a right CRC, so only the number in the
    // function octet disagrees: 0x87 announces eight indications, and 0xA1 needs four octets for
    // its two records.
    const Case cases[] = {
        {"check code", badCrc, MEF_CHECK_CODE},
        // Eight indications announced, three octets in the block.
        {"count past the block", Frame({0x85, 3, 0x87, 0x01, 0x02}), MEF_INCOMPLETE},
        // Two analog records announced, three octets left for them.
        {"record cut", Frame({0x85, 4, 0xA1, 1, 2, 3}), MEF_INCOMPLETE},
        {"no sync", Octets{0x00, 0x85, 0x01, 0x10, 0x00, 0x00}, MEF_INCOMPLETE},
    };
    for (const Case& c : cases) {
        const BYTE before = p().AlternateBit();
        const Received got = Decode(c.frame, 1);
        EXPECT_EQ(got.status, FS_ERROR) << c.what;
        // The flag is tested as a bit, so a frame may carry other error flags besides the expected
        // one.
        EXPECT_TRUE(got.errorFlags & c.flag) << c.what;
        EXPECT_EQ(p().AlternateBit(), before) << c.what;
    }
    // Two good answers bring the bit back; the request carries it in bit 6.
    CKTExchange* poll = line.Find("Poll");
    // Octet 0 is the sync, so the address octet with its flags is at index 1. Encoding alone does
    // not move the bit; each good answer decoded on channel 1 does, giving 0x05, 0x45, 0x05.
    EXPECT_EQ(line.Encode(*poll, 0)[1], 0x05);
    EXPECT_EQ(Decode(Frame({0x05}), 1).status, FS_COMPLETE);
    EXPECT_EQ(line.Encode(*poll, 0)[1], 0x45);
    EXPECT_EQ(Decode(Frame({0x05}), 1).status, FS_COMPLETE);
    EXPECT_EQ(line.Encode(*poll, 0)[1], 0x05);
    line.settings.SetInt(CString("force_error"), 8);
    line.Reconfigure();
    // With this setting the next poll carries 0x45 although no answer has come in since 0x05.
    EXPECT_EQ(line.Encode(*poll, 0)[1], 0x45);
}

TEST_F(Tg6500, TemplatesAndAnswersMatchedByTheirRequest) {
    CKTExchange* scan = line.Find("Indication Scan");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(line.Encode(*scan, 0), Frame({0x85, 1, 0x28}));
    CKTExchange* control = line.Find("Control Point Select");
    control->SetValueAt(T::kParamPoint, 7);
    control->SetValueAt(T::kParamValue, 0x2A);
    EXPECT_EQ(line.Encode(*control, 0), Frame({0x85, 3, 0x40, 7, 0x2A}));
    // Setting the whole clock makes the frame predictable. Year 2031 is sent as 31, and the
    // millisecond 1 takes two octets, low one first, which gives the closing 1, 0.
    for (const char* key : {"rtu_year", "rtu_month", "rtu_day", "rtu_hour", "rtu_minute", "rtu_second", "rtu_msec"})
        line.settings.SetInt(CString(key), 1);
    line.settings.SetInt(CString("rtu_year"), 2031);
    line.Reconfigure();
    EXPECT_EQ(line.Encode(*line.Find("Time Synchronization"), 0), Frame({0x85, 9, 0x58, 31, 1, 1, 1, 1, 1, 1, 0}));
    // A deadband download: count 2, three points from 10 with the value.
    CKTExchange* deadbands = line.Find("Deadband Download");
    ASSERT_NE(deadbands, nullptr);
    // Only the first point is set; the count 2 and the value 0x10 come from the template, and the
    // points 11 and 12 follow from counting on.
    deadbands->SetValueAt(T::kParamPoint, 10);
    const Octets download = line.Encode(*deadbands, 0);
    EXPECT_EQ(download, Frame({0x85, 8, 0x30, 2, 10, 0x10, 11, 0x10, 12, 0x10}));
    ASSERT_EQ(Decode(download, 0).exchange, deadbands);
    std::vector<int> points;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        // The address, count and function are values of the message too, so the kind picks out the
        // deadband records.
        if (m.GetValue(i, kind, value, key, format) && kind == ET_DEADBAND) {
            EXPECT_EQ(value.GetInt64(), 0x10);
            points.push_back(static_cast<int>(key.Get(PointKey::PointNumber)));
        }
    }
    EXPECT_EQ(points, (std::vector<int>{10, 11, 12}));
    // The RTU's answer to the scan: four indications, count 3.
    const Octets answer = line.Encode(*scan, 1, {5, NOT_SET, NOT_SET, NOT_SET, NOT_SET, NOT_SET, NOT_SET, NOT_SET});
    ASSERT_EQ(answer.size(), 1u + 3u + 4u + 2u);
    EXPECT_EQ(answer[3], 0x83);
    // An answer with blocks is the pending request's; without one it is
    // nobody's.
    EXPECT_EQ(Decode(answer, 1, scan).exchange, scan);
    EXPECT_EQ(PointsOf(m).size(), 4u);
    EXPECT_EQ(Decode(answer, 1).exchange, nullptr);
}

TEST(Tg6500Line, MasterPollsRtu) {
    ProtocolPair pair(T::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    // The RTU side loads its own exchanges, so they need address 5 as well to match what the
    // master polls.
    auto rtu5 = [](ProtocolLine& d) {
        for (CKTExchange* e : d.exchanges) e->SetValueAt(T::kParamRtu, 5);
    };
    // The RTU is up before the master starts, so that the first request finds someone to answer
    // it.
    ASSERT_TRUE(pair.StartRtu(rtu5)) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Pulse Accumulator", {{T::kParamRtu, 5}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Pulse Accumulator", 2);
    pair.StopMaster();
    ASSERT_GE(replies.size(), 2u);
    for (const CKTMessage& reply : replies) {
        EXPECT_EQ(reply.GetErrorFlags(), 0u);
        const std::vector<LinePoint> points = PointsOf(reply);
        ASSERT_EQ(points.size(), 4u);
        for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].number, static_cast<int>(i));
    }
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].exchange, "Pulse Accumulator");
    EXPECT_EQ(seen[0].errorFlags, 0u);
    // Check codes, and the alternating bit of each request after a good answer.
    const std::vector<WireFrame> requests = pair.Wire(0);
    ASSERT_GE(requests.size(), 2u);
    // The bit starts at 0 and flips on each good answer, so the first request has it clear and the
    // second has it set.
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(requests[i].octets[1] & T::kAlternate, i % 2 ? T::kAlternate : 0u);
    for (int direction : {0, 1})
        for (const WireFrame& f : pair.Wire(direction)) {
            // Four octets, the sync, the address and the CRC, are the shortest frame, and the
            // check keeps the iterators below inside it.
            ASSERT_GE(f.octets.size(), 4u);
            const Octets body(f.octets.begin() + 1, f.octets.end() - 2);
            EXPECT_EQ(Crc16Reflected(body), f.octets[f.octets.size() - 2] | (f.octets.back() << 8));
        }
}

}  // namespace
