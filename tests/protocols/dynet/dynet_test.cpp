// The DYNET protocol from its installed data: the direction and header
// length from the fifth octet, the TSN requests advance and responses echo,
// the exchanged addresses, word-swapped pulse counters, exception records,
// status fields, and Kestrix as master against Kestrix as RTU over a
// pseudo-terminal cable.
#include <gtest/gtest.h>

#include "protocols/dynet/protocol_dynet.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using D = CProtocolAsynchDynet;

// The check octet is the XOR of the octets before it, so the finished frame XORs to 0. The frame
// is taken by value and the caller's octets stay as they are.
Octets WithLrc(Octets frame) {
    frame.push_back(XorCheck(frame));
    return frame;
}

// A response frame: source, destination, TSN, the function, 00h, status,
// two spare octets, the function again, the data.
Octets Response(BYTE source, BYTE destination, BYTE tsn, BYTE function, const Octets& data) {
    // The data starts at offset 9, right behind the repeated function, and the LRC follows it.
    Octets f{source, destination, tsn, function, 0, 0, 0, 0, function};
    f.insert(f.end(), data.begin(), data.end());
    return WithLrc(f);
}

// A parameter list in which only the named entries are set and the rest stay NOT_SET. The indexes
// are not checked, so the size must cover them; the tests pass the number of the line's
// components.
ValueList Request(size_t size, std::initializer_list<std::pair<int, LONG>> set) {
    ValueList v(size, NOT_SET);
    for (const auto& [i, value] : set) v[static_cast<size_t>(i)] = value;
    return v;
}

class DynetTest : public ::testing::Test {
protected:
    DynetTest() : line(D::kProtocolId) {}
    D& p() { return *line.As<D>(); }
    ProtocolLine line;
};

TEST_F(DynetTest, TheFifthOctetGivesDirectionAndHeader) {
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(p().CheckCodeName(), "LRC");
    // Feeds the octets one by one into a record buffer and asks for the direction. The caller's
    // variable is passed through by reference, so a call that decides nothing leaves it visibly
    // unchanged.
    auto look = [&](const Octets& octets, int& direction) {
        CQorBitArray records;
        for (BYTE b : octets) AppendChar(p(), records, b);
        p().GetFrameDirection(records, 0, direction);
    };
    int direction = -1;
    // 08h and F7h are complements, so the two cases together show that bit 3 decides: set in a
    // request, clear in a response, whatever the other bits are.
    look({1, 2, 0, 0, 0x08}, direction);
    EXPECT_EQ(direction, 0);
    EXPECT_EQ(p().m_knownHeaderLength, 7);
    EXPECT_EQ(p().m_funcIndex, 39);
    look({1, 2, 0, 0, 0xF7}, direction);
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(p().m_knownHeaderLength, 5);
    EXPECT_EQ(p().m_funcIndex, 41);
    // A value that is no direction, so that its survival proves the call did not write to it.
    direction = 7;
    look({1, 2, 0, 0}, direction);  // no fifth octet yet: nothing changes
    EXPECT_EQ(direction, 7);
    EXPECT_EQ(p().m_knownHeaderLength, 5);
}

TEST_F(DynetTest, RequestsAdvanceTheTsnAndResponsesEchoIt) {
    ASSERT_TRUE(line.loaded);
    CKTExchange& scan = *line.Find("Analog Scan");
    const Octets first = line.Encode(scan, 0);
    const Octets second = line.Encode(scan, 0);
    ASSERT_EQ(first.size(), 10u);
    // 1 ^ 2 ^ 8 ^ 1 ^ 7 is 0Dh, the tenth octet. The third octet is the TSN, still 0 in the first
    // request.
    EXPECT_EQ(first, WithLrc({1, 2, 0, 0, 8, 0, 1, 7, 0}));
    EXPECT_EQ(second[2], 1);
    // A response encoded without a TSN in its parameters reuses the last one, 1, and does not
    // advance it to 2.
    EXPECT_EQ(line.Encode(scan, 1, Request(line.components.size(), {{D::kParamCount, 0}}))[2], 1);

    // A request decoded: its TSN is echoed, its addresses exchanged so that
    // parameter 0 names the RTU as in the response.
    CKTMessage request;
    ASSERT_EQ(line.Decode(WithLrc({1, 2, 0x42, 0, 8, 0, 1, 3, 0}), request, 0).exchange, &scan);
    EXPECT_EQ(p().Tsn(), 0x42);
    // The frame carries source 1 and destination 2. Decoding exchanges them, so the parameters can
    // be used as they are to encode the reply.
    EXPECT_EQ(ParamAt(request, D::kParamSource), 2);
    EXPECT_EQ(ParamAt(request, D::kParamDestination), 1);
    CString text;
    // The TSN is shown in decimal: 42h is 66.
    p().FormatField(text, request, 2, 0, line.components);
    EXPECT_EQ(text, "TSN 66");
    const Octets reply = line.Encode(scan, 1, request.GetParamValues());
    ASSERT_GE(reply.size(), 9u);
    EXPECT_EQ(Octets(reply.begin(), reply.begin() + 3), (Octets{2, 1, 0x42}));

    // A response with any TSN matches its exchange; its addresses come in
    // as they stand.
    p().m_requestFunction = 1;
    CKTMessage response;
    // 99h is neither the last TSN sent nor the one echoed, and the response is accepted all the
    // same. The count parameter holds the number of points less one, so 0 asks for one point, and
    // 34 12 is 1234h with the low octet first.
    const Received got = line.Decode(Response(2, 1, 0x99, 1, {0x34, 0x12}), response, 1, TRUE,
                                     Request(line.components.size(), {{D::kParamCount, 0}}));
    ASSERT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(got.exchange, &scan);
    EXPECT_EQ(ParamAt(response, D::kParamSource), 2);
    EXPECT_EQ(PointsOf(response), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 0, 0x1234}}));
}

TEST_F(DynetTest, PulseCountersTravelWithTheirHalvesExchanged) {
    ASSERT_TRUE(line.loaded);
    CKTExchange& scan = *line.Find("Pulse Scan");
    for (CKTExchangeElement& e : scan.GetElements())
        if (e.GetType() == ET_PULSE) {
            e.SetValue(CQorTypeData(0x12345LL, 32, TD_UNSIGNED));
            e.SetAddl(CQorTypeData(0LL, 32, TD_SIGNED));
        }
    // Answering a request from station 1 to station 2.
    const ValueList request =
        Request(line.components.size(), {{D::kParamCount, 0}, {D::kParamSource, 2}, {D::kParamDestination, 1}});
    const Octets reply = line.Encode(scan, 1, request);
    ASSERT_EQ(reply.size(), 9u + 4u + 1u);
    // 12345h is 0001 2345 in halves. They go out as 2345 0001 with the low octet of the field
    // first: 01 00, then 45 23.
    EXPECT_EQ(Octets(reply.begin() + 9, reply.begin() + 13), (Octets{0x01, 0x00, 0x45, 0x23}));
    p().m_requestFunction = 2;
    CKTMessage m;
    // Decoding the encoder's own reply must undo the exchange and give the count that was set
    // above.
    ASSERT_EQ(line.Decode(reply, m, 1, TRUE, request).status, FS_COMPLETE);
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_PULSE, PT_PI, 0, 0x12345}}));
}

TEST_F(DynetTest, ExceptionRecordsCarryTheirPoints) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* exchange;
        BYTE function;
        Octets data;
        std::vector<LinePoint> points;
    };
    // An analog record is a point number and a signed 16-bit value, so FF FF is -1. A status
    // record has the point in its high four bits: 35h is point 3 and A6h point 10. In the decoded
    // value bit 0 is the state and bit 32 the change.
    const Case cases[] = {
        {"Analog Exceptions",
         0x41,
         {0x07, 0x10, 0x00, 0x09, 0xFF, 0xFF},
         {{ET_XANALOG, PT_AI, 7, 0x10}, {ET_XANALOG, PT_AI, 9, -1}}},
        // Count 0x000123 of point 5: the halves of 05000123h exchanged.
        {"Pulse Exceptions", 0x42, {0x00, 0x05, 0x23, 0x01}, {{ET_XPULSE, PT_PI, 5, 0x123}}},
        // Point 3 set, point 10 changed to 0.
        {"Status Changes", 0x43, {0x35, 0xA6}, {{ET_XMCD, PT_MCD, 3, 1}, {ET_XMCD, PT_MCD, 10, 1LL << 32}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        p().m_requestFunction = c.function;
        CKTMessage m;
        // The count parameter asks for one point, yet two records are expected in two of the
        // cases, since exception records are read up to the end of the frame.
        const Received got = line.Decode(Response(2, 1, 0, c.function, c.data), m, 1, TRUE,
                                         Request(line.components.size(), {{D::kParamCount, 0}}));
        ASSERT_EQ(got.status, FS_COMPLETE);
        EXPECT_EQ(got.exchange, line.Find(c.exchange));
        EXPECT_EQ(PointsOf(m), c.points);
    }
}

TEST_F(DynetTest, StatusFieldsNeedAnMcdOffset) {
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(p().m_mcdBitOffset, 24);
    line.defaults.SetInt("MCD_bitoff", 0);
    line.pointInfo.SetInt("per_mcd", 64);
    // The changed settings take effect only when the protocol is configured again.
    line.Reconfigure();
    EXPECT_EQ(p().m_mcdBitOffset, 24) << "an offset of 0 is not taken";
    EXPECT_EQ(p().m_perMcd, 48) << "the field has six octets";
    // A negative offset is taken, unlike 0.
    line.defaults.SetInt("MCD_bitoff", -8);
    line.pointInfo.SetInt("per_mcd", 48);
    line.Reconfigure();
    EXPECT_EQ(p().m_mcdBitOffset, -8);

    // Groups of 8 state bits below 8 change bits: point 0 and point 9 set,
    // point 9 changed.
    p().m_requestFunction = 3;
    CKTMessage m;
    const Received got = line.Decode(Response(2, 1, 0, 3, {0x01, 0x00, 0x02, 0x02, 0, 0}), m, 1, TRUE,
                                     Request(line.components.size(), {{D::kParamCount, 0}}));
    ASSERT_EQ(got.status, FS_COMPLETE);
    const std::vector<LinePoint> points = PointsOf(m);
    ASSERT_EQ(points.size(), 1u);
    // Octets 01 and 02 are the states of points 0 to 7 and 8 to 15, giving 201h for points 0 and
    // 9. The octets 00 and 02 behind each of them are the changes, giving 200h, which goes into
    // the upper 32 bits.
    EXPECT_EQ(points[0].value, static_cast<LONGLONG>((0x200ULL << 32) | 0x201));
}

TEST_F(DynetTest, CountsFollowTheRequest) {
    ASSERT_TRUE(line.loaded);
    const CKTExchange& scan = *line.Find("Analog Scan");
    CKTExchangeElement el;
    el.SetType(ET_ANALOG);
    el.SetFlags(DIRC_TO_MASTER);
    auto count = [&](int function, LONG less) {
        return p().GetPointCount(function, scan, el, 0, 0, Request(line.components.size(), {{D::kParamCount, less}}),
                                 line.components, {});
    };
    // The parameter holds the count less one, so 7 means 8 points, and a parameter that is not set
    // means none. The largest LONG would overflow if 1 were simply added; the result is held to
    // 256.
    EXPECT_EQ(count(1, 7), 8);
    EXPECT_EQ(count(1, NOT_SET), 0);
    EXPECT_EQ(count(1, 0x7FFFFFFF), 256);
    EXPECT_EQ(count(0x41, 7), 0) << "exception reads run to the end of the frame";
    const ValueList first = Request(line.components.size(), {{D::kParamFirst, 40}});
    // An exception read starts at the point the request names, 40, while an ordinary scan keeps
    // the element's own first point, 3.
    EXPECT_EQ(p().GetFirstPointNumber(3, 0x41, scan, el, 0, 0, first), 40);
    EXPECT_EQ(p().GetFirstPointNumber(3, 0x01, scan, el, 0, 0, first), 3);
}

TEST(DynetPairTest, MasterAndRtuOverAPseudoTerminalCable) {
    ProtocolPair pair(D::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    // The RTU is started before the master, so that it is there to answer the first poll.
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    // Count parameter 3 means four counters per reply.
    ASSERT_NE(pair.Poll("Pulse Scan", {{D::kParamCount, 3}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Pulse Scan", 2);
    pair.StopMaster();
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_GE(replies.size(), 2u);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].exchange, "Pulse Scan");
    EXPECT_EQ(seen[0].params.at(D::kParamCount), 3);
    EXPECT_EQ(seen[0].errorFlags, 0u);
    // The text streamed behind the check is evaluated only if the check fails, that is when there
    // is a first text to show.
    EXPECT_TRUE(pair.Texts().empty()) << pair.Texts()[0].c_str();
    const std::vector<WireFrame> requests = pair.Wire(0);
    const std::vector<WireFrame> answers = pair.Wire(1);
    ASSERT_GE(requests.size(), 2u);
    ASSERT_GE(answers.size(), 2u);
    // Both directions are checked: the last octet of each frame must be the XOR of the octets
    // before it.
    for (const auto* frames : {&requests, &answers})
        for (const WireFrame& f : *frames)
            EXPECT_EQ(XorCheck(Octets(f.octets.begin(), f.octets.end() - 1)), f.octets.back());
    // Requests count their TSN up from 0; each reply echoes its request's,
    // with the addresses the other way round.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].octets[2], i);
        EXPECT_EQ(answers[i].octets[2], i);
        EXPECT_EQ(answers[i].octets[0], requests[i].octets[1]);
        EXPECT_EQ(answers[i].octets[1], requests[i].octets[0]);
    }
    const Octets reply = answers[0].octets;
    // Nine octets up to the repeated function, four counters of four octets, and the LRC.
    ASSERT_EQ(reply.size(), 9u + 16u + 1u);
    std::vector<LinePoint> expected;
    for (int i = 0; i < 4; ++i) {
        const BYTE* o = &reply[9 + 4 * i];
        // Put together with the low octet first. The cast keeps a top octet of 80h or more from
        // being shifted into the sign bit of an int.
        const DWORD field = o[0] | (o[1] << 8) | (o[2] << 16) | (static_cast<DWORD>(o[3]) << 24);
        // The expected points are worked out from the octets on the wire, apart from the decoder:
        // 01 00 45 23 is read as 23450001h and swapped to 00012345h. Only the low 24 bits are the
        // count.
        expected.push_back({ET_PULSE, PT_PI, i, D::SwapHalves(field) & 0xFFFFFF});
    }
    EXPECT_EQ(PointsOf(replies[0]), expected);
    // The RTU is station 2, so a reply names it as the source.
    EXPECT_EQ(ParamAt(replies[0], D::kParamSource), 2);
}

}  // namespace
