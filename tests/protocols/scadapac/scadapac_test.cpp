// The SCADAPAC (Ver 5.0) protocol from its installed data: the A8h start,
// the CRC over it held against a bit-by-bit CRC, function, table and
// diagnostic texts, counts and numbering from the request, 64-bit time tags
// and event records, and Kestrix as master against Kestrix as RTU over a
// pseudo-terminal cable.
#include <gtest/gtest.h>

#include "engine/protocol/line_time.h"
#include "protocols/scadapac/protocol_scadapac.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using S = CProtocolAsynchSCADAPAC5;

// The CRC of a frame: CRC-16 of polynomial 8005h, most significant bit
// first, over the frame with its A8h.
uint16_t FrameCrc(const Octets& withStart) {
    return static_cast<uint16_t>(BitwiseCrc(CrcModel{16, 0x8005, 0, false, false, 0}, withStart));
}

// A8h, the frame, its CRC high octet first.
Octets Frame(const Octets& body) {
    // The A8h goes in first because the CRC covers it. The CRC must be taken before its own two
    // octets are appended, or it would run over part of itself.
    Octets f{0xA8};
    f.insert(f.end(), body.begin(), body.end());
    const uint16_t crc = FrameCrc(f);
    f.push_back(static_cast<BYTE>(crc >> 8));
    f.push_back(static_cast<BYTE>(crc));
    return f;
}

// The header: function, station 1, source 0, service 0, sequence 0, table,
// first point.
Octets Header(BYTE function, BYTE table, WORD first) {
    // Station 1 and the zero fields are fixed here, so a frame that needs another service code has
    // to spell out its header. The point is sent high octet first: 100 becomes 00 64.
    return {function, 1, 0, 0, 0, table, static_cast<BYTE>(first >> 8), static_cast<BYTE>(first)};
}

// Concatenates in the order given and adds neither start nor CRC, so the result is a body for
// Frame().
Octets Join(std::initializer_list<Octets> parts) {
    Octets out;
    for (const Octets& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Eight octets, highest first: day 1 with 600000 gives 00 00 00 01 00 09 27 C0.
Octets Tag(ULONGLONG tag) {
    Octets out;
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<BYTE>(tag >> (8 * i)));
    return out;
}

// Keeps one entry per message value, empty texts included, so an index into the result is also the
// value's index in the message.
std::vector<std::string> Texts(ProtocolLine& line, const CKTMessage& m) {
    std::vector<std::string> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        CString text;
        line.p().FormatField(text, m, static_cast<int>(i), 0, line.components);
        out.push_back(text.c_str());
    }
    return out;
}

// Parameters not listed stay NOT_SET, which differs from a parameter given as 0. The index is not
// checked against the size, so callers pass the line's component count.
ValueList Request(size_t size, std::initializer_list<std::pair<int, LONG>> set) {
    ValueList v(size, NOT_SET);
    for (const auto& [i, value] : set) v[static_cast<size_t>(i)] = value;
    return v;
}

// GoogleTest builds a new fixture for each test, so a request function or clock setting changed in
// one test does not reach the next. p() dereferences the cast without a check, which is why the
// tests assert line.loaded first.
class ScadapacTest : public ::testing::Test {
protected:
    ScadapacTest() : line(S::kProtocolId) {}
    S& p() { return *line.As<S>(); }
    ProtocolLine line;
};

TEST_F(ScadapacTest, FramesStartWithA8AndCarryItsCrc) {
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(p().CheckCodeName(), "CRC");
    // Feeds the octets into a fresh record array on each call, so the cases do not build on one
    // another. The position comes back through at: 1 is the octet after A8h, and the 0 after a
    // leading 06h shows that a failed search writes it too, since the call before left 1.
    auto start = [&](const Octets& octets, int& at) {
        CQorBitArray records;
        for (BYTE b : octets) AppendChar(p(), records, b);
        return p().FindFrameStart(records, 0, at);
    };
    int at = -1;
    EXPECT_EQ(start({}, at), FrameStart::MoreData);
    EXPECT_EQ(start({0xA8}, at), FrameStart::Found);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(start({0x06, 0xA8}, at), FrameStart::NotFound);
    EXPECT_EQ(at, 0);
    CKTMessage waiting;
    EXPECT_EQ(line.Decode({0xA8}, waiting, 0, FALSE).status, FS_UNKNOWN);

    for (CKTExchange* e : line.exchanges) {
        SCOPED_TRACE(e->GetName().c_str());
        const Octets request = line.Encode(*e, 0);
        // Stops here on a short frame, because the lines below index from the end and form end() -
        // 2.
        ASSERT_GE(request.size(), 9u);
        EXPECT_EQ(request[0], 0xA8);
        EXPECT_EQ(FrameCrc(Octets(request.begin(), request.end() - 2)),
                  (request[request.size() - 2] << 8) | request.back());
        CKTMessage m;
        const Received got = line.Decode(request, m, 0);
        EXPECT_EQ(got.status, FS_COMPLETE);
        EXPECT_EQ(got.exchange, e);
    }
    // A frame whose CRC is off is marked.
    Octets bad = Frame(Join({Header(6, 9, 0), {8}}));
    // Flips one bit in the low CRC octet. Length and content stay valid, so the check code is what
    // fails.
    bad.back() ^= 0x40;
    CKTMessage m;
    const Received got = line.Decode(bad, m, 0);
    EXPECT_EQ(got.status, FS_ERROR);
    EXPECT_NE(got.errorFlags & CEF_CHECK_CODE, 0u);
}

TEST_F(ScadapacTest, FunctionTableAndServiceTexts) {
    ASSERT_TRUE(line.loaded);
    CKTMessage poll;
    // The header is written out because Header() fixes the service octet at 0 and this poll needs
    // 21h. The last octet, 8, is the point count.
    ASSERT_EQ(line.Decode(Frame(Join({{6, 1, 0, 0x21, 0, 9, 0, 0}, {8}})), poll, 0).exchange, line.Find("Analog Poll"));
    std::vector<std::string> texts = Texts(line, poll);
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[0], "Function: Poll (06)");
    EXPECT_EQ(texts[3], "Service Mode 21");
    EXPECT_EQ(texts[5], "Table: Analog (09)");
    // Codes the maps do not name.
    FieldFormatArgs f;
    f.message = &poll;
    f.kind = ET_CONSTANT;
    f.components = &line.components;
    // The value index is still at its default here, and the expected text shows that it selects
    // the function field.
    f.value = CQorTypeData(4LL, 8, TD_UNSIGNED);
    CString text;
    p().FormatConstant(text, f);
    EXPECT_EQ(text, "Function: Unknown (04)");
    // Index 5 is the table's place among the message values, the same as texts[5] above.
    f.valueIndex = 5;
    // The texts print codes in hexadecimal, so decimal 99 appears as 63.
    f.value = CQorTypeData(99LL, 8, TD_UNSIGNED);
    p().FormatConstant(text, f);
    EXPECT_EQ(text, "Table: Unknown (63)");

    // A Set reply of the diagnose table: diagnostic and spare flags.
    p().m_requestFunction = S::kSet;
    CKTMessage set;
    // The request's count of 16 makes the reply carry 16 flags in two octets. In 41h bits 0 and 6
    // are set, which gives two captions; the zero octet gives an empty text.
    const Received got = line.Decode(Frame(Join({Header(5, 16, 0), {0x41, 0x00}})), set, 1, TRUE,
                                     Request(line.components.size(), {{S::kParamCount, 16}}));
    ASSERT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(got.exchange, line.Find("Diagnose"));
    texts = Texts(line, set);
    // Six header values, one for the start and two data octets make nine.
    ASSERT_EQ(texts.size(), 9u);
    EXPECT_EQ(texts[6], "Start 0");  // the two-octet start, once
    EXPECT_EQ(texts[7], "[No DI,Local]");
    EXPECT_EQ(texts[8], "");
}

TEST_F(ScadapacTest, CountsAndNumbersFollowTheRequest) {
    ASSERT_TRUE(line.loaded);
    const CKTExchange& poll = *line.Find("Status Poll");
    // Calls GetPointCount directly with a bare element in the to-master direction, so the counting
    // rules are tested without a frame.
    auto count = [&](int type, int function, const ValueList& request, const ValueList& message) {
        CKTExchangeElement el;
        el.SetType(type);
        el.SetFlags(DIRC_TO_MASTER);
        return p().GetPointCount(function, poll, el, 0, 0, message, line.components, request);
    };
    const size_t n = line.components.size();
    // Digitals are counted in octets of eight, rounded up: 10 points need 2. Analogs count one for
    // one, and ET_DATA yields octets for a Set but nothing for function 6.
    EXPECT_EQ(count(ET_DIGITAL, 6, Request(n, {{S::kParamCount, 10}}), {}), 2);
    EXPECT_EQ(count(ET_ANALOG, 6, Request(n, {{S::kParamCount, 10}}), {}), 10);
    EXPECT_EQ(count(ET_DATA, S::kSet, Request(n, {{S::kParamCount, 10}}), {}), 2);
    EXPECT_EQ(count(ET_DATA, 6, Request(n, {{S::kParamCount, 10}}), {}), 0);
    // A request count of 0: the message's own.
    EXPECT_EQ(count(ET_ANALOG, 6, Request(n, {{S::kParamCount, 0}}), Request(n, {{S::kParamCount, 3}})), 3);
    EXPECT_EQ(count(ET_ANALOG, 6, Request(n, {}), Request(n, {})), 0);
    // A negative count gives 0 and is not passed on as a size.
    EXPECT_EQ(count(ET_ANALOG, 6, Request(n, {{S::kParamCount, -4}}), {}), 0);

    // A message value of 0 counts as unset.
    EXPECT_EQ(p().LookupParamValue(S::kParamStation, {0}, {5}), 5);
    EXPECT_EQ(p().LookupParamValue(S::kParamStation, {7}, {5}), 7);
    // With neither list holding a value the result is 0, so NOT_SET does not leak to the caller.
    EXPECT_EQ(p().LookupParamValue(S::kParamStation, {NOT_SET}, {NOT_SET}), 0);

    // Analogs numbered from the request's first point.
    p().m_requestFunction = S::kPoll;
    CKTMessage m;
    // Analogs are signed 16-bit values, high octet first: FF FE reads as -2.
    const Received got = line.Decode(Frame(Join({Header(6, 9, 100), {0x00, 0x05, 0xFF, 0xFE}})), m, 1, TRUE,
                                     Request(n, {{S::kParamFirst, 100}, {S::kParamCount, 2}}));
    ASSERT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 100, 5}, {ET_ANALOG, PT_AI, 101, -2}}));
}

TEST_F(ScadapacTest, TimeTagsAndEventRecords) {
    ASSERT_TRUE(line.loaded);
    CQorDateTime date;
    // The upper 32 bits count days from 1 January 1970, the lower 32 tenths of a millisecond
    // within the day. Day 1 is therefore 2 January, and 600000 is 60 seconds, or 00:01:00.
    ASSERT_TRUE(S::DateOfTimeTag((1ULL << 32) | 600000, date));
    EXPECT_EQ(date.FormatDateTimeMs(), "Fri Jan  2 00:01:00 1970.000");
    // 864000000 units are exactly 24 hours, so the first refused value is midnight of the next
    // day; 863999999 is the last that fits.
    EXPECT_FALSE(S::DateOfTimeTag((1ULL << 32) | 864000000, date)) << "a time of day beyond the day";
    EXPECT_FALSE(S::DateOfTimeTag(0xFFFFFFFFULL << 32, date)) << "a day beyond year 9999";

    // Time synchronisation sends the RTU clock.
    for (const auto& [key, value] : {std::pair{"rtu_year", 1970},
                                     {"rtu_month", 1},
                                     {"rtu_day", 2},
                                     {"rtu_hour", 0},
                                     {"rtu_minute", 1},
                                     {"rtu_second", 0},
                                     {"rtu_msec", 0}})
        line.settings.SetInt(key, value);
    line.Reconfigure();
    const Octets sync = line.Encode(*line.Find("Time Synch"), 0);
    // Start, six header octets, tag and CRC. This request has no first point, so its tag begins at
    // octet 7, not 9.
    ASSERT_EQ(sync.size(), 1u + 6u + 8u + 2u);
    EXPECT_EQ(Octets(sync.begin() + 7, sync.begin() + 15), Tag((1ULL << 32) | 600000));

    // Two event records: point 0x1234 set at 00:01:00 of day 1, and point 7
    // cleared with a time of day no day holds.
    p().m_requestFunction = S::kPoll;
    CKTMessage m;
    // A record takes 11 octets: the tag, a state octet with the state in its top bit, and the
    // point number high octet first.
    const Received got = line.Decode(Frame(Join({Header(6, 7, 0),
                                                 Tag((1ULL << 32) | 600000),
                                                 {0x80, 0x12, 0x34},
                                                 Tag((1ULL << 32) | 900000000),
                                                 {0x00, 0x00, 0x07}})),
                                     m, 1, TRUE, Request(line.components.size(), {{S::kParamCount, 2}}));
    ASSERT_EQ(got.status, FS_COMPLETE);
    ASSERT_EQ(got.exchange, line.Find("SOE Poll"));
    // The second event keeps its point and state although its time is refused; a bad tag must not
    // lose the event.
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_SOE, PT_DI, 0x1234, 1}, {ET_SOE, PT_DI, 7, 0}}));
    std::vector<CQorTypeData> events;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        // The kind is tested after GetValue has succeeded, since the call fills it in.
        if (m.GetValue(i, kind, value, key, format) && kind == ET_SOE) events.push_back(value);
    }
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(events[0].HasTimeStamp());
    EXPECT_EQ(events[0].GetTimeStamp().FormatDateTimeMs(), "Fri Jan  2 00:01:00 1970.000");
    EXPECT_TRUE(IsRefusedLineTime(events[1]));

    // The simulated reply: a time tag and an event per record, the state in
    // the top bit, points numbered on from the point parameter.
    const Octets reply = line.Encode(*line.Find("SOE Poll"), 1, Request(line.components.size(), {{S::kParamCount, 2}}));
    // Records start at octets 9 and 20, which puts their state octets at 17 and 28. The expected
    // tag relies on the RTU clock set earlier in this test.
    ASSERT_EQ(reply.size(), 1u + 8u + 2u * 11u + 2u);
    EXPECT_EQ(Octets(reply.begin() + 9, reply.begin() + 17), Tag((1ULL << 32) | 600000));
    EXPECT_EQ(Octets(reply.begin() + 17, reply.begin() + 20), (Octets{0x80, 0x00, 0x00}));
    EXPECT_EQ(Octets(reply.begin() + 28, reply.begin() + 31), (Octets{0x80, 0x00, 0x01}));
}

TEST(ScadapacPairTest, MasterAndRtuOverAPseudoTerminalCable) {
    ProtocolPair pair(S::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    // The poll is set up before the master starts, so that it is there to be sent. The RTU is
    // started first to be ready to answer.
    ASSERT_NE(pair.Poll("Analog Poll", {{S::kParamFirst, 100}, {S::kParamCount, 6}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Analog Poll", 2);
    pair.StopMaster();
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_GE(replies.size(), 2u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Analog Poll");
    EXPECT_EQ(seen[0].params.at(S::kParamFirst), 100);
    EXPECT_EQ(seen[0].params.at(S::kParamCount), 6);
    EXPECT_EQ(seen[0].errorFlags, 0u);
    EXPECT_TRUE(pair.Texts().empty()) << pair.Texts()[0].c_str();
    for (int direction : {0, 1})
        for (const WireFrame& f : pair.Wire(direction)) {
            // Guards the end() - 2 below, as a shorter frame would put the iterator out of range.
            ASSERT_GE(f.octets.size(), 3u);
            EXPECT_EQ(f.octets[0], 0xA8);
            EXPECT_EQ(FrameCrc(Octets(f.octets.begin(), f.octets.end() - 2)),
                      (f.octets[f.octets.size() - 2] << 8) | f.octets.back());
        }
    const Octets reply = pair.Wire(1).at(0).octets;
    ASSERT_EQ(reply.size(), 9u + 12u + 2u);
    std::vector<LinePoint> expected;
    // The expected values are read from the reply on the wire, not fixed here, so the test does
    // not depend on what the RTU simulates. The cast to int16_t restores the sign.
    for (int i = 0; i < 6; ++i)
        expected.push_back({ET_ANALOG, PT_AI, 100 + i,
                            static_cast<int16_t>((reply[9 + 2 * i] << 8) | reply[10 + 2 * i])});
    EXPECT_EQ(PointsOf(replies[0]), expected);
    EXPECT_EQ(replies[0].GetErrorFlags(), 0u);
}

}  // namespace
