// The PG&E protocol from its installed data: frames laid out by hand read
// into exchanges, values and times; the texts of flags, status and controls;
// point counts of reads; and Kestrix as master against Kestrix as RTU over a
// pseudo-terminal cable.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/protocol/line_time.h"
#include "protocols/pge/protocol_pge.h"
#include "tests/support/check_codes.h"
#include "tests/support/monitor_rig.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using P = CProtocolAsynchPGE;

// A frame with its CRC, low octet first.
Octets WithCrc(Octets frame) {
    // The CRC is taken before anything is appended, so it covers the header and data but not
    // itself. The checks below rebuild it the same way, as the last octet but one plus the last
    // shifted up by 8.
    const uint16_t crc = Crc16Reflected(frame);
    frame.push_back(static_cast<BYTE>(crc));
    frame.push_back(static_cast<BYTE>(crc >> 8));
    return frame;
}

// A response header: address 1, function, control, status (3 octets), length.
Octets Response(BYTE function, const Octets& data, BYTE control = 0, Octets status = {0, 0, 0}) {
    // Seven octets come before the data here, where a request has six: a response has three status
    // octets in place of a request's two parameter octets. The length is a single octet, so data
    // must stay within 255 octets.
    Octets f{1, function, control};
    f.insert(f.end(), status.begin(), status.end());
    f.push_back(static_cast<BYTE>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    return WithCrc(f);
}

// The texts of every value of a message.
std::vector<std::string> Texts(ProtocolLine& line, const CKTMessage& m) {
    // The place in the result is the value's index in the message, so tests can pick a field by
    // position: 2 is the control octet and 3 the status of a response.
    std::vector<std::string> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        CString text;
        line.p().FormatField(text, m, static_cast<int>(i), 0, line.components);
        out.push_back(text.c_str());
    }
    return out;
}

// The result points at the caller's own `out`, which is handed to GetValue for each value until
// the kind matches. Use `out` only when the result is not null.
const CQorTypeData* ValueOfKind(const CKTMessage& m, int kind, CQorTypeData& out) {
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int k = 0, format = 0;
        PointKey key;
        if (m.GetValue(i, k, out, key, format) && k == kind) return &out;
    }
    return nullptr;
}

// GoogleTest builds a new fixture object for each test, so settings, template values and
// m_requestFunction changed through `line` in one test do not carry over into the next.
class PgeTest : public ::testing::Test {
protected:
    PgeTest() : line(P::kProtocolId) {}
    ProtocolLine line;
};

TEST_F(PgeTest, InstalledDataMakesEveryTemplateAFrameOfItsOwn) {
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(line.p().CheckCodeName(), "CRC");
    EXPECT_EQ(line.components.size(), 8u);
    for (CKTExchange* e : line.exchanges) {
        SCOPED_TRACE(e->GetName().c_str());
        const Octets request = line.Encode(*e, 0);
        // Six header octets and two of CRC are the least a request can have. This has to end the
        // test on failure, because the checks after it index octet 5 and the last two octets.
        ASSERT_GE(request.size(), 8u);
        EXPECT_EQ(request.size() - 8, request[5]) << "the length counts the data octets";
        EXPECT_EQ(Crc16Reflected(Octets(request.begin(), request.end() - 2)),
                  request[request.size() - 2] | (request.back() << 8));
        CKTMessage message;
        const Received got = line.Decode(request, message, 0);
        EXPECT_EQ(got.status, FS_COMPLETE);
        // Compares pointers, not names: the frame must lead back to the very template that encoded
        // it. If two templates gave the same octets, one of them would fail here.
        EXPECT_EQ(got.exchange, e);
    }
}

TEST_F(PgeTest, AnalogReadNumbersItsPointsFromTheFirstAsked) {
    ASSERT_TRUE(line.loaded);
    // Points 10 to 17: 13-bit values in 16-bit fields, low octet first.
    Octets data;
    std::vector<LinePoint> expected;
    for (int i = 0; i < 8; ++i) {
        // The mask turns a negative value into 13-bit two's complement. For i = 0, -3000 becomes
        // 5192 (0x1448), sent as 48 F4 once the three spare bits are set. The values run from
        // -3000 to 4000, inside the 13-bit range of -4096 to 4095.
        const int raw = (i * 1000 - 3000) & 0x1FFF;
        data.push_back(static_cast<BYTE>(raw));
        data.push_back(static_cast<BYTE>((raw >> 8) | 0xE0));  // bits above the 13 are not the value's
        expected.push_back({ET_ANALOG, PT_AI, 10 + i, i * 1000 - 3000});
    }
    // The reply carries no point numbers, so the numbers 10 to 17 can only come from the request's
    // values, handed to Decode beside the frame.
    ValueList request(line.components.size(), NOT_SET);
    request[P::kParamRtu] = 1;
    request[P::kParamFirst] = 10;
    request[P::kParamLast] = 17;
    // Set by hand because no request was decoded or sent on this line before the response. The
    // other tests that decode a response do the same.
    line.p().m_requestFunction = P::kReadPoints;
    CKTMessage message;
    const Received got = line.Decode(Response(1, data), message, 1, TRUE, request);
    ASSERT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(got.exchange, line.Find("Analog Scan"));
    EXPECT_EQ(PointsOf(message), expected);
}

TEST_F(PgeTest, PointCountsOfReadsStayWithinTheLengthField) {
    ASSERT_TRUE(line.loaded);
    const CKTExchange& scan = *line.Find("Analog Scan");
    CKTExchangeElement analog;
    analog.SetType(ET_ANALOG);
    analog.SetFlags(DIRC_TO_MASTER);
    // Copied after the flags are set, so both elements run towards the master and differ in type
    // alone.
    CKTExchangeElement digital = analog;
    digital.SetType(ET_DIGITAL);
    auto count = [&](LONG first, LONG last, const CKTExchangeElement* el = nullptr) {
        ValueList v(line.components.size(), NOT_SET);
        v[P::kParamFirst] = first;
        v[P::kParamLast] = last;
        return line.p().GetPointCount(P::kReadPoints, scan, el ? *el : analog, 0, 0, v, line.components, {});
    };
    // Both ends count: 17 - 10 + 1 = 8. With the ends swapped, as in the next check, the count is
    // 0 and not negative.
    EXPECT_EQ(count(10, 17), 8);
    EXPECT_EQ(count(17, 10), 0);
    EXPECT_EQ(count(NOT_SET, 17), 0) << "an unset first point counts nothing";
    EXPECT_EQ(count(10, NOT_SET), 0);
    // The highest range there is: adding 1 to the last point before subtracting the first would
    // overflow 32 signed bits.
    EXPECT_EQ(count(0x7FFFFFFF - 1, 0x7FFFFFFF), 2);
    // The span here is 0xFFFFFFFE, which 32 signed bits would turn into -2 and so into an empty
    // range. The right answer is the cap, 255 / 2 rounded down.
    EXPECT_EQ(count(-0x7FFFFFFF, 0x7FFFFFFF), 127) << "two octets a point, 255 octets at most";
    // 1001 points are asked for and cut to 255: the limit of 127 belongs to values of two octets.
    EXPECT_EQ(count(0, 1000, &digital), 255);
    // The request itself, and a frame with no request values: one.
    CKTExchangeElement request = analog;
    request.SetFlags(DIRC_TO_RTU);
    // The values still ask for eight points, but an element that runs towards the RTU is counted
    // once whatever the range says.
    EXPECT_EQ(count(10, 17, &request), 1);
    EXPECT_EQ(line.p().GetPointCount(P::kReadPoints, scan, analog, 0, 0, {}, line.components, {}), 1);
}

TEST_F(PgeTest, BcdTimesBecomeTimeStampsAndImpossibleOnesAreRefused) {
    ASSERT_TRUE(line.loaded);
    // The frame carries a day of the year but no year, so the decoded stamp is compared with the
    // year of this machine's clock.
    SYSTEMTIME now;
    GetLocalTime(&now);
    struct Case {
        Octets time;
        bool good;
        int day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    };
    // In the first row 02 45 is day 245 and 13 07 59 the time, all in BCD, while the milliseconds
    // are binary with the high octet first: 01 F4 is 500. Each refused row breaks one field and
    // keeps the others valid.
    const Case cases[] = {
        {{0x02, 0x45, 0x13, 0x07, 0x59, 0x01, 0xF4}, true, 245, 13, 7, 59, 500},
        {{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, true, 1, 0, 0, 0, 0},
        {{0x00, 0x00, 0x13, 0x07, 0x59, 0x00, 0x00}, false},  // day 0
        {{0x04, 0x00, 0x13, 0x07, 0x59, 0x00, 0x00}, false},  // day 400
        {{0x02, 0x45, 0x24, 0x07, 0x59, 0x00, 0x00}, false},  // hour 24
        {{0x02, 0x45, 0x13, 0x60, 0x59, 0x00, 0x00}, false},  // minute 60
        {{0x02, 0x45, 0x13, 0x07, 0x5A, 0x00, 0x00}, false},  // not a BCD digit
        {{0x02, 0x45, 0x13, 0x07, 0x59, 0x03, 0xE8}, false},  // 1000 ms
    };
    for (const Case& c : cases) {
        // The casts make the octets print as numbers; a BYTE would go to the stream as a
        // character.
        SCOPED_TRACE(testing::Message() << std::hex << int(c.time[0]) << " " << int(c.time[1]) << " " << int(c.time[2])
                                        << " " << int(c.time[3]) << " " << int(c.time[4]));
        Octets frame{1, P::kTimeSync, 0, 0, 0, 7};
        frame.insert(frame.end(), c.time.begin(), c.time.end());
        CKTMessage message;
        const Received got = line.Decode(WithCrc(frame), message, 0);
        // Holds for the refused times too: an impossible time spoils the value, not the frame,
        // which is still complete and matched to its exchange.
        ASSERT_EQ(got.status, FS_COMPLETE);
        ASSERT_EQ(got.exchange, line.Find("Time Synch"));
        CQorTypeData time;
        ASSERT_NE(ValueOfKind(message, ET_DATETIME, time), nullptr);
        if (!c.good) {
            EXPECT_FALSE(time.HasTimeStamp());
            EXPECT_TRUE(IsRefusedLineTime(time));
            // rfind with position 0 can only match at the start, so this asks whether the last
            // field's text begins with these words.
            EXPECT_EQ(Texts(line, message).back().rfind("Invalid Time", 0), 0u);
            continue;
        }
        ASSERT_TRUE(time.HasTimeStamp());
        const CQorDateTime stamp = time.GetTimeStamp();
        EXPECT_EQ(stamp.GetYear(), now.wYear);
        EXPECT_EQ(stamp.GetDayOfYear(), c.day);
        SYSTEMTIME st;
        stamp.GetAsSystemTimeMs(st);
        EXPECT_EQ(st.wHour, c.hour);
        EXPECT_EQ(st.wMinute, c.minute);
        EXPECT_EQ(st.wSecond, c.second);
        EXPECT_EQ(st.wMilliseconds, c.ms);
    }
}

TEST_F(PgeTest, TimeSynchronisationSendsTheRtuClock) {
    ASSERT_TRUE(line.loaded);
    line.settings.SetInt("rtu_month", 9);
    line.settings.SetInt("rtu_day", 2);
    line.settings.SetInt("rtu_hour", 13);
    line.settings.SetInt("rtu_minute", 7);
    line.settings.SetInt("rtu_second", 59);
    line.settings.SetInt("rtu_msec", 500);
    line.Reconfigure();
    SYSTEMTIME now;
    GetLocalTime(&now);
    // 2 September follows 243 days in a common year, which makes it day 245, and one more in a
    // leap year.
    const int day = IsLeapYear(now.wYear) ? 246 : 245;
    const Octets request = line.Encode(*line.Find("Time Synch"), 0);
    ASSERT_EQ(request.size(), 6u + 7u + 2u);
    // Day 245 splits into 02 and 45: 245 / 100 = 2, then 4 in the high half and 5 in the low half
    // of the next octet.
    EXPECT_EQ(Octets(request.begin() + 6, request.begin() + 13),
              (Octets{static_cast<BYTE>(day / 100), static_cast<BYTE>(((day / 10 % 10) << 4) | (day % 10)), 0x13, 0x07,
                      0x59, 0x01, 0xF4}));
}

TEST_F(PgeTest, ChangeEventsCarryTwelveBitPointsAndAnOptionalCount) {
    ASSERT_TRUE(line.loaded);
    // Points are numbered from 1 with this option, so a point sent as 0x123 is expected as 0x124.
    line.options.SetInt("num_of_1st_di_pt", 1);
    line.defaults.SetInt("num_of_1st_di_pt", 1);
    line.Reconfigure();
    line.p().m_requestFunction = P::kEventReport;
    // Event sets 2 and more to come, event type 7, then two events: point
    // 0x123 (state 1, a count of 9 follows) and point 0x004 (changed to 0).
    const Octets data{0x82, 7, 0x12, 0x35, 9, 0x00, 0x42};
    CKTMessage message;
    const Received got = line.Decode(Response(P::kEventReport, data), message, 1);
    ASSERT_EQ(got.status, FS_COMPLETE);
    ASSERT_EQ(got.exchange, line.Find("Event Report"));
    const std::vector<LinePoint> points = PointsOf(message);
    // The count octet must be consumed with its event. Otherwise the second event would start at
    // the 9, and 09 00 would read as point 0x090 instead of 0x004.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (LinePoint{ET_XMCD, PT_MCD, 0x123 + 1, 1}));
    // The state sits in the low bits and the change mark in bit 32, so this is state 0 with a
    // change, while the point above is a plain 1.
    EXPECT_EQ(points[1], (LinePoint{ET_XMCD, PT_MCD, 0x004 + 1, 1LL << 32}));
    const std::vector<std::string> texts = Texts(line, message);
    // Address, function, control, status and length take places 0 to 4, the three status octets
    // sharing one, so the data's fields start at 5.
    EXPECT_EQ(texts[5], "Set(s):2,More");
    EXPECT_EQ(texts[6], "Event Type 7");
    EXPECT_NE(texts[7].find("[Count:9]"), std::string::npos) << texts[7];
    EXPECT_EQ(texts[8].find("[Count"), std::string::npos) << texts[8];
}

TEST_F(PgeTest, FlagsStatusAndRaiseLowerTexts) {
    ASSERT_TRUE(line.loaded);
    // ENA set in the control octet of a request: it still matches its exchange.
    CKTMessage request;
    const Received got = line.Decode(WithCrc({1, 1, 0x80, 10, 17, 1, 0}), request, 0);
    ASSERT_EQ(got.status, FS_COMPLETE);
    ASSERT_EQ(got.exchange, line.Find("Analog Scan"));
    EXPECT_EQ(Texts(line, request)[2], "Control 80x [ENA]");

    // RTU status Error and Not Configured; port 1 No Data, port 3 No Carrier.
    line.p().m_requestFunction = P::kRaiseLower;
    CKTMessage response;
    // A response without data is still a complete frame. In the status, 0x31 holds two bits a
    // port, lowest first: 01 for port 1, 00 for port 2, 11 for port 3 and 00 for port 4.
    ASSERT_EQ(line.Decode(Response(P::kRaiseLower, {}, 0xC0, {0x88, 0x31, 0}), response, 1).status, FS_COMPLETE);
    const std::vector<std::string> texts = Texts(line, response);
    EXPECT_EQ(texts[2], "Control C0x [NOP,RST]");
    EXPECT_EQ(texts[3], "[Error,Not Configured] Port 1: No Data Port 2: OK Port 3: No Carrier Port 4: OK ");

    // A raise/lower value 0xF00F: raise 1.5 s, lower 1.6 s.
    CKTMessage control;
    ASSERT_EQ(line.Decode(WithCrc({1, P::kRaiseLower, 0, 5, 0, 2, 0xF0, 0x0F}), control, 0).status, FS_COMPLETE);
    const std::vector<std::string> controlTexts = Texts(line, control);
    EXPECT_EQ(controlTexts.back(), "Raise 1.5 sec Lower 1.6 sec ");
}

// A parameter of two octets shows once, with its whole value, in the
// line monitor: never a field of its first octet alone.
TEST_F(PgeTest, TwoOctetParametersShowOnceAndWhole) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* synch = line.Find("Time Synch");
    ASSERT_NE(synch, nullptr);
    // Goes out as 02 03 and reads as 2 * 256 + 3 = 515. The two octets differ and neither is zero,
    // so half a value could not pass for the whole.
    synch->SetValueAt(4, 0x0203);
    struct Case {
        const char* what;
        Octets frame;
        const char* prefix;  // of the parameter's field
        const char* shown;
    };
    const Case cases[] = {
        {"raise/lower", WithCrc({1, P::kRaiseLower, 0, 5, 0, 2, 0xF0, 0x0F}), "Raise", "Raise 1.5 sec Lower 1.6 sec "},
        {"time synch", line.Encode(*synch, 0), "First", "First 515"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage m;
        ASSERT_EQ(line.Decode(c.frame, m, 0).status, FS_COMPLETE);
        m.SetChannel(0);
        std::vector<std::string> fields;
        for (const CString& text : ShownFields(line.p(), m, line.components))
            if (text.Find(c.prefix) == 0) fields.push_back(text.c_str());
        // Comparing the whole list catches a second field with the same prefix as well as a wrong
        // text.
        EXPECT_EQ(fields, std::vector<std::string>{c.shown});
        EXPECT_EQ(m.GetSpanCount(), c.frame.size());  // every octet still shown
    }
}

// A frame that breaks off inside a two-octet parameter still shows the
// octet it holds of it, as a field of its own, in a frame in error.
TEST_F(PgeTest, AFrameCutInsideATwoOctetParameterShowsWhatItHolds) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* synch = line.Find("Time Synch");
    ASSERT_NE(synch, nullptr);
    synch->SetValueAt(4, 0x0203);
    const Octets whole = line.Encode(*synch, 0);
    const Octets value = {0x02, 0x03};
    const auto at = std::search(whole.begin(), whole.end(), value.begin(), value.end());
    // Must stop the test if the octets are not found, since the cut below goes one past `at`.
    ASSERT_NE(at, whole.end());
    // Keeps everything up to and including the 02; the 03, the rest of the frame and the CRC are
    // gone.
    const Octets cut(whole.begin(), at + 1);
    CKTMessage m;
    const Received r = line.Decode(cut, m, 0);
    EXPECT_EQ(r.status, FS_ERROR);
    EXPECT_NE(r.errorFlags, 0u);
    m.SetChannel(0);
    std::vector<std::string> fields;
    for (const CString& text : ShownFields(line.p(), m, line.components))
        if (text.Find("First") == 0) fields.push_back(text.c_str());
    EXPECT_EQ(fields.size(), 1u);
    EXPECT_EQ(m.GetSpanCount(), cut.size());
}

// Kestrix as PG&E master against Kestrix as PG&E RTU: the analog scan of
// points 10 to 17 goes out, the RTU reads it, and the reply's values and
// point numbers reach the master as the cable carried them.
TEST(PgePairTest, MasterAndRtuOverAPseudoTerminalCable) {
    ProtocolPair pair(P::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    // The RTU is started before the master, so that it is there to read the master's first
    // request, which is looked at below as seen[0].
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Analog Scan", {{P::kParamFirst, 10}, {P::kParamLast, 17}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Analog Scan", 2);
    pair.StopMaster();
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_GE(replies.size(), 2u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Analog Scan");
    EXPECT_EQ(seen[0].errorFlags, 0u);
    ASSERT_GT(seen[0].params.size(), static_cast<size_t>(P::kParamLast));
    EXPECT_EQ(seen[0].params[P::kParamFirst], 10);
    EXPECT_EQ(seen[0].params[P::kParamLast], 17);
    // GoogleTest evaluates the streamed message only on failure, when there is at least one text,
    // so index 0 exists.
    EXPECT_TRUE(pair.Texts().empty()) << pair.Texts()[0].c_str();

    for (int direction : {0, 1}) {
        for (const WireFrame& f : pair.Wire(direction)) {
            ASSERT_GE(f.octets.size(), 4u);
            EXPECT_EQ(Crc16Reflected(Octets(f.octets.begin(), f.octets.end() - 2)),
                      f.octets[f.octets.size() - 2] | (f.octets.back() << 8));
        }
    }
    const Octets reply = pair.Wire(1).at(0).octets;
    // Seven header octets, eight points of two octets each, and the CRC.
    ASSERT_EQ(reply.size(), 7u + 16u + 2u);
    EXPECT_EQ(reply[6], 16);
    // The expected values are worked out from the octets on the cable, as this test sets none for
    // the RTU. Bit 12 is the sign: FF FF masks to 8191, and 8191 - 8192 = -1.
    std::vector<LinePoint> expected;
    for (int i = 0; i < 8; ++i) {
        const int raw = (reply[7 + 2 * i] | (reply[8 + 2 * i] << 8)) & 0x1FFF;
        expected.push_back({ET_ANALOG, PT_AI, 10 + i, raw & 0x1000 ? raw - 0x2000 : raw});
    }
    EXPECT_EQ(PointsOf(replies[0]), expected);
    EXPECT_EQ(replies[0].GetErrorFlags(), 0u);
}

}  // namespace
