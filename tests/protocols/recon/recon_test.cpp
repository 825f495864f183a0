// The RECON protocols from their installed data: point words with their
// status or address nibble, point numbering by group and first point, the
// counts a request asks for, the group scan's doubled address, and Kestrix
// as master against Kestrix as RTU over a pseudo-terminal cable.
#include <gtest/gtest.h>

#include "protocols/recon/protocol_recon.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using R11 = CProtocolAsynchRecon11;
using R1 = CProtocolAsynchRecon1;

Octets WithLrc(Octets frame) {
    frame.push_back(XorCheck(frame));
    return frame;
}

ValueList Request(size_t size, std::initializer_list<std::pair<int, LONG>> set) {
    ValueList v(size, NOT_SET);
    for (const auto& [i, value] : set) v[static_cast<size_t>(i)] = value;
    return v;
}

std::string Annotation(CProtocol& p, const CKTMessage& m, size_t point) {
    size_t seen = 0;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!m.GetValue(i, kind, value, key, format) || !IsPointKind(kind)) continue;
        if (seen++ != point) continue;
        CString text;
        p.FormatValueAnnotation(text, value, key);
        return text.c_str();
    }
    return "none";
}

TEST(Recon11Test, PointWordsKeepTheirStatusNibble) {
    ProtocolLine line(R11::kProtocolId);
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(line.p().CheckCodeName(), "LRC");
    const ValueList request =
        Request(line.components.size(), {{R11::kParamGroup, 0}, {R11::kParamFirst, 2}, {R11::kParamCount, 1}});
    line.p().m_requestFunction = 1;
    CKTMessage m;
    const Received got = line.Decode(WithLrc({1, 1, 0, 0x31, 0x24, 0x30, 0x24}), m, 1, TRUE, request);
    ASSERT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(got.exchange, line.Find("Analog Scan"));
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 0, 0x243}, {ET_ANALOG, PT_AI, 1, 0x243}}));
    EXPECT_EQ(Annotation(line.p(), m, 0), "Inactive");
    EXPECT_EQ(Annotation(line.p(), m, 1), "Active");

    // A bad LRC marks the frame.
    CKTMessage bad;
    Octets frame = WithLrc({1, 1, 0, 0x31, 0x24, 0x30, 0x24});
    frame.back() ^= 1;
    const Received marked = line.Decode(frame, bad, 1, TRUE, request);
    EXPECT_EQ(marked.status, FS_ERROR);
    EXPECT_NE(marked.errorFlags & CEF_CHECK_CODE, 0u);
}

TEST(Recon11Test, BitSevenOfTheFirstOctetMarksARequest) {
    ProtocolLine line(R11::kProtocolId);
    ASSERT_TRUE(line.loaded);
    for (const auto& [first, direction] : {std::pair{0x81, 0}, {0x01, 1}, {0xFF, 0}, {0x7F, 1}}) {
        CQorBitArray records;
        AppendChar(line.p(), records, static_cast<DWORD>(first));
        int got = -1;
        line.p().GetFrameDirection(records, 0, got);
        EXPECT_EQ(got, direction) << first;
    }
    CQorBitArray empty;
    int unchanged = 7;
    line.p().GetFrameDirection(empty, 0, unchanged);
    EXPECT_EQ(unchanged, 7);
}

TEST(Recon11Test, PointsAreNumberedByGroupAndFirstPoint) {
    ProtocolLine line(R11::kProtocolId);
    ASSERT_TRUE(line.loaded);
    const CKTExchange& scan = *line.Find("Analog Scan");
    struct Case {
        int type;
        int function;
        LONG group, first;
        int expected;
    };
    const Case cases[] = {
        {ET_DIGITAL, R11::kStatusChangeScan, 2, 0, 60},
        {ET_DIGITAL, 3, 2, 1, 60},
        {ET_DIGITAL, 3, 0, 0, 0},
        {ET_ANALOG, 1, 1, 5, 17},
        {ET_PULSE, 2, 1, 1, 14},
        {ET_ANALOG, 1, 0, NOT_SET, 0},
        {ET_ANALOG, 1, NOT_SET, 5, 1000},
        {ET_DATA, 1, 1, 5, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " fn " << c.function << " g " << c.group << " c " << c.first);
        CKTExchangeElement el;
        el.SetType(c.type);
        el.SetFlags(DIRC_TO_MASTER);
        const ValueList v = Request(line.components.size(), {{R11::kParamGroup, c.group}, {R11::kParamFirst, c.first}});
        EXPECT_EQ(line.p().GetFirstPointNumber(1000, c.function, scan, el, 0, 0, v), c.expected);
    }
}

TEST(Recon11Test, CountsComeFromTheRequest) {
    ProtocolLine line(R11::kProtocolId);
    ASSERT_TRUE(line.loaded);
    const CKTExchange& scan = *line.Find("Analog Scan");
    CKTExchangeElement el;
    el.SetType(ET_ANALOG);
    el.SetFlags(DIRC_TO_MASTER);
    auto count = [&](LONG less, int type = ET_ANALOG) {
        el.SetType(type);
        return line.p().GetPointCount(1, scan, el, 0, 0, Request(line.components.size(), {{R11::kParamCount, less}}),
                                      line.components, {});
    };
    EXPECT_EQ(count(13), 14);
    EXPECT_EQ(count(0), 1);
    EXPECT_EQ(count(NOT_SET), 0);
    EXPECT_EQ(count(0x7FFFFFFF), 256) << "never more than an octet can ask for";
    EXPECT_EQ(count(-5), 0);
    EXPECT_EQ(count(3, ET_PULSE), 4);
    EXPECT_EQ(count(3, ET_DATA), 0);
    EXPECT_EQ(line.p().GetPointCount(1, scan, el, 0, 0, {}, line.components, {}), 0) << "no request values";
}

TEST(Recon11Test, ForcedErrorMarksEncodedPointsInactive) {
    ProtocolLine line(R11::kProtocolId);
    ASSERT_TRUE(line.loaded);
    CKTExchange& scan = *line.Find("Analog Scan");
    const ValueList request = Request(line.components.size(), {{R11::kParamCount, 1}});
    Octets reply = line.Encode(scan, 1, request);
    ASSERT_EQ(reply.size(), 3u + 4u + 1u);
    EXPECT_EQ(reply[3] & 1, 0);
    EXPECT_EQ(reply.back(), XorCheck(Octets(reply.begin(), reply.end() - 1)));
    line.settings.SetInt("force_error", R11::kForceInactive);
    line.Reconfigure();
    reply = line.Encode(scan, 1, request);
    ASSERT_EQ(reply.size(), 8u);
    EXPECT_EQ(reply[3] & 1, 1);
    EXPECT_EQ(reply[5] & 1, 1);
}

TEST(Recon1Test, TheAddressNibbleDecidesAnalogOrDigital) {
    ProtocolLine line(R1::kProtocolId);
    ASSERT_TRUE(line.loaded);
    line.defaults.SetInt("num_of_1st_ai_pt", 100);
    line.Reconfigure();
    line.p().m_requestFunction = 1;
    const ValueList request = Request(line.components.size(), {{R1::kParamCount, 2}, {R1::kParamAddress, 0}});
    // The analog scan's first word has address 1: a digital word; then
    // addresses 5 and 2: analog points 105 and 102.
    CKTMessage m;
    const Received got = line.Decode({1, 1, 0x51, 0xAB, 0x35, 0x01, 0xF2, 0xFF}, m, 1, TRUE, request);
    ASSERT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(got.exchange, line.Find("Point Scan"));
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_DIGITAL, PT_DI, 12, 0xAB5},
                                                   {ET_ANALOG, PT_AI, 105, 0x013},
                                                   {ET_ANALOG, PT_AI, 102, -1}}));
    EXPECT_EQ(line.As<R1>()->AddressNibble(), 2);
}

TEST(Recon1Test, EncodedWordsCarryTheirAddresses) {
    ProtocolLine line(R1::kProtocolId);
    ASSERT_TRUE(line.loaded);
    CKTExchange& scan = *line.Find("Point Scan");
    for (LONG first : {0, 1, 3}) {
        SCOPED_TRACE(first);
        const Octets reply =
            line.Encode(scan, 1, Request(line.components.size(), {{R1::kParamCount, 3}, {R1::kParamAddress, first}}));
        ASSERT_EQ(reply.size(), 2u + 8u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(reply[2 + 2 * i] & 0xF, (first + i) & 0xF) << i;
    }
}

TEST(Recon1Test, GroupScanSendsTheAddressInBothNibbles) {
    ProtocolLine line(R1::kProtocolId);
    ASSERT_TRUE(line.loaded);
    CKTExchange& scan = *line.Find("Group Scan");
    scan.SetValueAt(R1::kParamAddress, 3);
    scan.SetValueAt(R1::kParamCount, 0);
    scan.SetChanged(TRUE);
    const Octets request = line.Encode(scan, 0);
    ASSERT_EQ(request, (Octets{1, 0x80, 0x33, 0}));
    CKTMessage m;
    const Received got = line.Decode(request, m, 0);
    ASSERT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(got.exchange, &scan);
    EXPECT_EQ(ParamAt(m, R1::kParamAddress), 3);
    // Any address matches the group scan.
    CKTMessage other;
    EXPECT_EQ(line.Decode({1, 0x80, 0x77, 0}, other, 0).exchange, &scan);
    EXPECT_EQ(ParamAt(other, R1::kParamAddress), 7);
}

// Kestrix as master against Kestrix as RTU: values and point numbers arrive
// as the cable carried them.
TEST(ReconPairTest, Recon11MasterAndRtu) {
    ProtocolPair pair(R11::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Analog Scan", {{R11::kParamGroup, 2}, {R11::kParamFirst, 5}, {R11::kParamCount, 3}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Analog Scan", 2);
    pair.StopMaster();
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_GE(replies.size(), 2u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Analog Scan");
    EXPECT_EQ(seen[0].params.at(R11::kParamGroup), 2);
    EXPECT_EQ(seen[0].params.at(R11::kParamCount), 3);
    EXPECT_TRUE(pair.Texts().empty()) << pair.Texts()[0].c_str();
    for (int direction : {0, 1})
        for (const WireFrame& f : pair.Wire(direction))
            EXPECT_EQ(XorCheck(Octets(f.octets.begin(), f.octets.end() - 1)), f.octets.back());
    const Octets reply = pair.Wire(1).at(0).octets;
    ASSERT_EQ(reply.size(), 3u + 8u + 1u);
    std::vector<LinePoint> expected;
    for (int i = 0; i < 4; ++i) {
        const int raw = ((reply[3 + 2 * i] >> 4) | (reply[4 + 2 * i] << 4)) & 0xFFF;
        expected.push_back({ET_ANALOG, PT_AI, 2 * 14 + 3 + i, raw & 0x800 ? raw - 0x1000 : raw});
    }
    EXPECT_EQ(PointsOf(replies[0]), expected);
    EXPECT_EQ(replies[0].GetErrorFlags(), 0u);
}

TEST(ReconPairTest, Recon1MasterAndRtu) {
    ProtocolPair pair(R1::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Point Scan", {{R1::kParamCount, 4}, {R1::kParamAddress, 0}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Point Scan", 2);
    pair.StopMaster();
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_GE(replies.size(), 2u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Point Scan");
    EXPECT_EQ(seen[0].params.at(R1::kParamCount), 4);
    const Octets reply = pair.Wire(1).at(0).octets;
    ASSERT_EQ(reply.size(), 2u + 10u);
    std::vector<LinePoint> expected;
    for (int i = 0; i < 5; ++i) {
        const int address = reply[2 + 2 * i] & 0xF;
        EXPECT_EQ(address, i);
        const int raw = ((reply[2 + 2 * i] >> 4) | (reply[3 + 2 * i] << 4)) & 0xFFF;
        if (address < 2)
            expected.push_back({ET_DIGITAL, PT_DI, address * 12, raw});
        else
            expected.push_back({ET_ANALOG, PT_AI, address, raw & 0x800 ? raw - 0x1000 : raw});
    }
    EXPECT_EQ(PointsOf(replies[0]), expected);
}

}  // namespace
