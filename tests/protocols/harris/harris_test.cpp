// The Harris 5000/6000 protocol from its installed data: 6-bit characters,
// the request bit, the port request list that gives scan replies their
// ports and counts, complemented control fields, events with and without
// time, the time synchronisation word, the texts, and Kestrix as master
// against Kestrix as RTU over a pseudo-terminal cable.
#include <gtest/gtest.h>

#include "engine/protocol/line_time.h"
#include "protocols/harris/protocol_harris.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using H = CProtocolAsynchHarris;

Octets WithLrc(Octets frame) {
    frame.push_back(XorCheck(frame));
    return frame;
}

// A field of n 6-bit characters, most significant first.
Octets Chars(ULONGLONG field, int n) {
    Octets out;
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<BYTE>((field >> (6 * i)) & 0x3F));
    return out;
}

Octets Join(std::initializer_list<Octets> parts) {
    Octets out;
    for (const Octets& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::string> Texts(ProtocolLine& line, const CKTMessage& m) {
    std::vector<std::string> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        CString text;
        line.p().FormatField(text, m, static_cast<int>(i), 0, line.components);
        out.push_back(text.c_str());
    }
    return out;
}

struct Point {
    int kind, group, port, number;
    LONGLONG value;
    bool operator==(const Point&) const = default;
};

std::vector<Point> PortPoints(const CKTMessage& m) {
    std::vector<Point> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!m.GetValue(i, kind, value, key, format) || !IsPointKind(kind)) continue;
        out.push_back({kind, key.Get(PointKey::GroupCode), key.Get(PointKey::GroupNumber),
                       key.Get(PointKey::PointNumber), value.GetInt64()});
    }
    return out;
}

class HarrisTest : public ::testing::Test {
protected:
    HarrisTest() : line(H::kProtocolId) {}
    H& p() { return *line.As<H>(); }
    ProtocolLine line;
};

TEST_F(HarrisTest, BitSixOfTheFirstCharacterMarksARequest) {
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(p().CheckCodeName(), "LRC");
    for (const auto& [first, direction, header] : {std::tuple{0x45, 0, 2}, {0x05, 1, 1}}) {
        CQorBitArray records;
        AppendChar(p(), records, static_cast<DWORD>(first));
        int got = -1;
        p().GetFrameDirection(records, 0, got);
        EXPECT_EQ(got, direction);
        EXPECT_EQ(p().m_knownHeaderLength, header);
    }
    // Every request template goes out with the bit and comes back to itself.
    for (CKTExchange* e : line.exchanges) {
        SCOPED_TRACE(e->GetName().c_str());
        const Octets request = line.Encode(*e, 0);
        ASSERT_GE(request.size(), 3u);
        EXPECT_EQ(request[0], 0x41);
        for (size_t i = 1; i + 1 < request.size(); ++i) EXPECT_EQ(request[i] & 0xC0, 0) << i;
        CKTMessage m;
        const Received got = line.Decode(request, m, 0);
        EXPECT_EQ(got.status, FS_COMPLETE);
        EXPECT_EQ(got.exchange, e);
    }
}

TEST_F(HarrisTest, ScanRepliesTakeTheirPortsAndCountsFromTheRequest) {
    ASSERT_TRUE(line.loaded);
    // Ports 0 and 1 ask for 4 and 2 points.
    CKTMessage request;
    ASSERT_EQ(line.Decode(WithLrc({0x41, 0, 4, 2}), request, 0).exchange, line.Find("Analog Scan"));
    EXPECT_EQ(p().PortRequests(), (std::vector<int>{4, 2}));
    const std::vector<std::string> requestTexts = Texts(line, request);
    EXPECT_EQ(requestTexts[2], "Port 0 Request 4 Pts");
    EXPECT_EQ(requestTexts[3], "Port 1 Request 2 Pts");

    Octets analogs0, analogs1;
    std::vector<Point> expected;
    for (int i = 0; i < 4; ++i) {
        const Octets two = Chars(static_cast<ULONGLONG>(100 * i - 150) & 0xFFF, 2);
        analogs0.insert(analogs0.end(), two.begin(), two.end());
        expected.push_back({ET_ANALOG, H::kGroupAnalog, 0, i, 100 * i - 150});
    }
    for (int i = 0; i < 2; ++i) {
        const Octets two = Chars(static_cast<ULONGLONG>(2000 + i), 2);
        analogs1.insert(analogs1.end(), two.begin(), two.end());
        expected.push_back({ET_ANALOG, H::kGroupAnalog, 1, i, 2000 + i});
    }
    // RTU, 3 status changes, C&I status (power fail), port 1 status, four
    // analogs, port 2 status (offline), two analogs.
    const Octets reply = WithLrc(Join({{1, 3, 2, 0}, analogs0, {1}, analogs1}));
    CKTMessage response;
    const Received got = line.Decode(reply, response, 1, TRUE, request.GetParamValues());
    ASSERT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(got.exchange, line.Find("Analog Scan"));
    EXPECT_EQ(PortPoints(response), expected);
    const std::vector<std::string> texts = Texts(line, response);
    EXPECT_EQ(texts[1], "3 Status Changes");
    EXPECT_EQ(texts[2], "C&I Port Status[Power Fail]");
    EXPECT_EQ(texts[3], "");
    EXPECT_EQ(texts[8], "Port Status[Offline]");

    // A third point element finds no port left: -1, no points.
    CKTExchangeElement analog;
    analog.SetType(ET_ANALOG);
    analog.SetFlags(DIRC_TO_MASTER);
    const ValueList values(line.components.size(), NOT_SET);
    EXPECT_EQ(p().GetPointCount(H::kAnalogScan, *got.exchange, analog, 0, 0, values, line.components, {}), -1);
    EXPECT_EQ(p().GetPointCount(H::kAnalogScan, *got.exchange, analog, 0, 0, {}, line.components, {}), 0);
}

TEST_F(HarrisTest, RaiseLowerAndControlFields) {
    ASSERT_TRUE(line.loaded);
    CKTMessage raise;
    ASSERT_EQ(line.Decode(WithLrc({0x41, 8, 0x25, 0x06}), raise, 0).exchange, line.Find("Raise/Lower"));
    const std::vector<std::string> texts = Texts(line, raise);
    EXPECT_EQ(texts[2], "Point 0 Lower 1.4 sec");
    EXPECT_EQ(texts[3], "Point 1 Raise 0.3 sec");
    CKTMessage noOp;
    line.Decode(WithLrc({0x41, 8, 0, 0}), noOp, 0);
    EXPECT_EQ(Texts(line, noOp)[2], "Point 0 No-Op");

    // Function 7 sends its point complemented, and reads it back.
    CKTExchange& control = *line.Find("Control");
    control.SetValueAt(H::kParamPoint, 5);
    control.SetValueAt(H::kParamValue, 0x9C5);
    control.SetChanged(TRUE);
    const Octets request = line.Encode(control, 0);
    ASSERT_EQ(request, WithLrc({0x41, 7, 0x9C5 >> 6, 0x9C5 & 0x3F, static_cast<BYTE>(~(5 << 1) & 0x3F)}));
    CKTMessage m;
    ASSERT_EQ(line.Decode(request, m, 0).exchange, &control);
    EXPECT_EQ(ParamAt(m, H::kParamPoint), 5);
    EXPECT_EQ(ParamAt(m, H::kParamValue), 0x9C5);
}

TEST_F(HarrisTest, TimeSynchronisationWordAndEventTimes) {
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(H::TimeOfDayWord(12, 0, 0, 0), 12u * 3600 * 1000 | 0x38000000u);
    line.settings.SetInt("rtu_hour", 12);
    line.settings.SetInt("rtu_minute", 0);
    line.settings.SetInt("rtu_second", 0);
    line.settings.SetInt("rtu_msec", 0);
    line.Reconfigure();
    const Octets request = line.Encode(*line.Find("Time Synch"), 0);
    EXPECT_EQ(request, WithLrc(Join({{0x41, 0x17}, Chars(12u * 3600 * 1000 | 0x38000000u, 5)})));

    // Events under function 18: time of day, then port 3, state 1, point 9.
    p().m_requestFunction = H::kEventScan;
    const ULONGLONG good = (static_cast<ULONGLONG>(H::TimeOfDayWord(13, 7, 59, 500)) << 12) | (((3 << 1) | 1) << 6) | 9;
    const ULONGLONG bad = (static_cast<ULONGLONG>(86400000u | 0x38000000u) << 12) | 9;
    CKTMessage m;
    const Received got = line.DecodeAnswer(WithLrc(Join({{1, 0}, Chars(good, 7), Chars(bad, 7)})), m,
                                           *line.Find("Event Scan"), ValueList(line.components.size(), NOT_SET));
    ASSERT_EQ(got.status, FS_COMPLETE);
    ASSERT_EQ(got.exchange, line.Find("Event Scan"));
    EXPECT_EQ(PortPoints(m),
              (std::vector<Point>{{ET_XDIGITAL, H::kGroupDigital, 3, 9, 1}, {ET_XDIGITAL, H::kGroupDigital, 0, 9, 0}}));
    const std::vector<std::string> texts = Texts(line, m);
    EXPECT_EQ(texts[2], "DI 3-9 1 13:07:59.500");
    EXPECT_EQ(texts[3], "DI 0-9 0 Invalid Time") << "a time of day beyond the day is refused";
}

TEST(HarrisPairTest, MasterAndRtuOverAPseudoTerminalCable) {
    ProtocolPair pair(H::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Analog Scan", {}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Analog Scan", 2);
    pair.StopMaster();
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_GE(replies.size(), 2u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Analog Scan");
    EXPECT_EQ(seen[0].errorFlags, 0u);
    EXPECT_TRUE(pair.Texts().empty()) << pair.Texts()[0].c_str();
    for (int direction : {0, 1})
        for (const WireFrame& f : pair.Wire(direction))
            EXPECT_EQ(XorCheck(Octets(f.octets.begin(), f.octets.end() - 1)), f.octets.back());
    // The installed scan asks ports 0 and 1 for 4 and 2 points.
    const Octets reply = pair.Wire(1).at(0).octets;
    ASSERT_EQ(reply.size(), 4u + 8u + 1u + 4u + 1u);
    std::vector<Point> expected;
    auto analog = [&](size_t at) {
        const int raw = (reply[at] << 6) | reply[at + 1];
        return raw & 0x800 ? raw - 0x1000 : raw;
    };
    for (int i = 0; i < 4; ++i) expected.push_back({ET_ANALOG, H::kGroupAnalog, 0, i, analog(4 + 2 * i)});
    for (int i = 0; i < 2; ++i) expected.push_back({ET_ANALOG, H::kGroupAnalog, 1, i, analog(13 + 2 * i)});
    EXPECT_EQ(PortPoints(replies[0]), expected);
    EXPECT_EQ(replies[0].GetErrorFlags(), 0u);
}

}  // namespace
