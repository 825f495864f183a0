// SPA-bus: the check code of the lines, requests and responses read into
// their exchanges, numbers and points, broken lines and numbers that do not
// fit marked, numbers and values written whole and signed, the texts of a
// refusal, events with their time (read, written and shown), time delays,
// numbers matched by their masks, and master against RTU over a
// pseudo-terminal cable.
#include <gtest/gtest.h>

#include "protocols/spabus/protocol_spabus.h"
#include "tests/support/monitor_rig.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using S = CProtocolAsynchSPAbus;

Octets Chars(const std::string& s) { return Octets(s.begin(), s.end()); }

// A request line with its check code.
Octets Request(const std::string& body) { return Chars(body + S::CheckText(body) + "\r"); }
// A response line with its check code.
Octets Response(const std::string& body) { return Chars("\n" + body + S::CheckText(body) + "\r\n"); }

std::string Text(const Octets& o) { return std::string(o.begin(), o.end()); }

class SpaBus : public ::testing::Test {
protected:
    ProtocolLine line{S::kProtocolId};
};

}  // namespace

TEST_F(SpaBus, TheCheckCodeIsTheXorAsTwoDigits) {
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(line.p().CheckCodeName(), "Checksum");
    EXPECT_EQ(line.As<S>()->GetIdleLimit(), 100);
    EXPECT_EQ(S::CheckText(">12:"), "07");  // 3Eh ^ 31h ^ 32h ^ 3Ah
    const struct {
        const char* line;
        bool good;
    } cases[] = {{">12:07\r", true}, {">12:XX\r", true}, {">12:08\r", false}, {">12:70\r", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CKTMessage message;
        const Received r = line.Decode(Chars(c.line), message, 0);
        EXPECT_EQ((r.errorFlags & CEF_CHECK_CODE) == 0, c.good);
        EXPECT_EQ(r.errorFlags & ~DWORD(CEF_CHECK_CODE), 0u);
        EXPECT_EQ(ParamAt(message, S::kParamSlave), 12);
        EXPECT_EQ(message.GetSpanCount(), 7u);
    }
}

TEST_F(SpaBus, LinesReadIntoTheirExchangesAndPoints) {
    ASSERT_TRUE(line.loaded);
    CKTMessage message;
    Received r = line.Decode(Request(">123R2I10/13:"), message, 0);
    EXPECT_EQ(r.status, FS_COMPLETE);
    ASSERT_NE(r.exchange, nullptr);
    EXPECT_EQ(r.exchange->GetName(), "Read Inputs");
    EXPECT_EQ(ParamAt(message, S::kParamSlave), 123);
    EXPECT_EQ(ParamAt(message, S::kParamChannel), 2);
    EXPECT_EQ(ParamAt(message, S::kParamFirst), 10);
    EXPECT_EQ(ParamAt(message, S::kParamLast), 13);
    EXPECT_EQ(message.GetCode(), 'R');

    // The answer: numbered from the request's first point, whole values
    // signed, values with "." as doubles.
    r = line.Decode(Response("<123D:12/-34/2.5:"), message, 1, TRUE, message.GetParamValues());
    EXPECT_EQ(r.status, FS_COMPLETE);
    ASSERT_NE(r.exchange, nullptr);
    EXPECT_EQ(r.exchange->GetName(), "Read Inputs");
    const std::vector<LinePoint> points = PointsOf(message);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], (LinePoint{ET_ANALOG, PT_AI, 10, 12}));
    EXPECT_EQ(points[1], (LinePoint{ET_ANALOG, PT_AI, 11, -34}));
    EXPECT_EQ(points[2].number, 12);
    CQorTypeData half;
    ASSERT_TRUE(message.GetValueData(static_cast<UINT>(message.GetValueCount()) - 3, half));
    EXPECT_EQ(half.GetDouble(), 2.5);
}

TEST_F(SpaBus, BrokenLinesAndNumbersThatDoNotFitAreMarked) {
    ASSERT_TRUE(line.loaded);
    const std::pair<const char*, Octets> cases[] = {
        {"a value past 32 bits", Response("<1D:99999999999:")},
        {"a slave number past 32 bits", Request(">4294967296R1I1/1:")},
        {"no check code", Chars(">1R1I1/1\r")},
        {"a response without LF after CR", Chars("\n<1D:1:" + S::CheckText("<1D:1:") + "\rX")},
    };
    for (const auto& [what, frame] : cases) {
        SCOPED_TRACE(what);
        CKTMessage message;
        const int direction = frame[0] == '\n' ? 1 : 0;
        const Received r = line.Decode(frame, message, direction);
        EXPECT_EQ(r.status, FS_ERROR);
        EXPECT_TRUE(r.errorFlags & CEF_INCOMPLETE);
        EXPECT_EQ(message.GetSpanCount(), frame.size());
    }
}

// Numbers and analog values go out whole and signed.
TEST_F(SpaBus, NumbersAndValuesAreWrittenWholeAndSigned) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* read = line.Find("Read Inputs");
    ASSERT_NE(read, nullptr);
    read->SetValueAt(S::kParamSlave, 123);
    read->SetValueAt(S::kParamChannel, 0);
    read->SetValueAt(S::kParamFirst, 1000);
    read->SetValueAt(S::kParamLast, 1002);
    EXPECT_EQ(Text(line.Encode(*read, 0)), Text(Request(">123R0I1000/1002:")));
    // The answer with the request's points: -12 and the two after it.
    EXPECT_EQ(Text(line.Encode(*read, 1, {123, 0, 1000, 1002, NOT_SET})), Text(Response("<123D:-12/-11/-10:")));

    CKTExchange* write = line.Find("Write Value");
    ASSERT_NE(write, nullptr);
    write->SetValueAt(S::kParamValue, -70000);
    const Octets frame = line.Encode(*write, 0);
    EXPECT_EQ(Text(frame), Text(Request(">1W0V1:-70000:")));
    CKTMessage message;
    const Received r = line.Decode(frame, message, 0);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(r.exchange, write);
    // The clock as the RTU's overrides set it.
    for (const auto& [key, value] : {std::pair<const char*, int>{"rtu_year", 2024},
                                     {"rtu_month", 5},
                                     {"rtu_day", 6},
                                     {"rtu_hour", 13},
                                     {"rtu_minute", 45},
                                     {"rtu_second", 7},
                                     {"rtu_msec", 890}})
        line.settings.SetInt(CString(key), value);
    line.Reconfigure();
    CKTExchange* time = line.Find("Set Time");
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(Text(line.Encode(*time, 0)), Text(Request(">1WD:24-05-06 13.45;07.890:")));
    EXPECT_EQ(S::AnalogText(2.5), "2.5");
    EXPECT_EQ(S::AnalogText(-3.0), "-3");
    EXPECT_EQ(S::AnalogText(0.1234), "0.123");
}

TEST_F(SpaBus, RefusalsShowTheirErrorText) {
    ASSERT_TRUE(line.loaded);
    for (const auto& [code, text] :
         {std::pair<const char*, const char*>{"15", "[Syntax error]"}, {"2", "[Overflow in slave input buffer]"}}) {
        CKTMessage message;
        const Received r = line.Decode(Response(std::string("<1N:") + code + ":"), message, 1);
        EXPECT_EQ(r.errorFlags, 0u);
        message.SetChannel(1);
        bool found = false;
        for (UINT i = 0; i < message.GetValueCount(); ++i) {
            CString shown;
            line.p().FormatField(shown, message, static_cast<int>(i), 0, line.components);
            if (shown == text) found = true;
        }
        EXPECT_TRUE(found) << code;
    }
}

TEST_F(SpaBus, EventsCarryTheirChannelCodeAndTime) {
    ASSERT_TRUE(line.loaded);
    CKTMessage message;
    const Received r = line.Decode(Response("<1D:12.345 3E17:"), message, 1);
    EXPECT_EQ(r.errorFlags, 0u);
    bool found = false;
    for (UINT i = 0; i < message.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!message.GetValue(i, kind, value, key, format) || kind != ET_XDIGITAL) continue;
        found = true;
        EXPECT_EQ(key.Get(PointKey::GroupNumber), 3);
        EXPECT_EQ(key.Get(PointKey::PointNumber), 17);
        ASSERT_TRUE(value.HasTimeStamp());
        SYSTEMTIME st;
        value.GetTimeStamp().GetAsSystemTimeMs(st);
        EXPECT_EQ(st.wSecond, 12);
        EXPECT_EQ(st.wMilliseconds, 345);
    }
    EXPECT_TRUE(found);

    // A value event without time, and a date as the clock writes it.
    const Received r2 = line.Decode(Response("<1D:2Q5 -1.5:24-05-06 13.45;07.890:"), message, 1);
    EXPECT_EQ(r2.errorFlags, 0u);
    int seen = 0;
    for (UINT i = 0; i < message.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!message.GetValue(i, kind, value, key, format)) continue;
        if (kind == ET_XANALOG) {
            ++seen;
            EXPECT_EQ(key.Get(PointKey::GroupNumber), 2);
            EXPECT_EQ(key.Get(PointKey::PointNumber), 5);
            EXPECT_EQ(value.GetDouble(), -1.5);
            EXPECT_FALSE(value.HasTimeStamp());
        }
        if (kind == ET_DATETIME) {
            ++seen;
            ASSERT_TRUE(value.HasTimeStamp());
            SYSTEMTIME st;
            value.GetTimeStamp().GetAsSystemTimeMs(st);
            EXPECT_EQ(st.wYear % 100, 24);
            EXPECT_EQ(st.wMonth, 5);
            EXPECT_EQ(st.wDay, 6);
            EXPECT_EQ(st.wHour, 13);
            EXPECT_EQ(st.wMinute, 45);
            EXPECT_EQ(st.wSecond, 7);
            EXPECT_EQ(st.wMilliseconds, 890);
        }
    }
    EXPECT_EQ(seen, 2);
}

// Events go out timed, unless the last command was "A"; the line reads back
// into the same event.
TEST_F(SpaBus, EventsAreWrittenWithTheirTimeUnlessTheCommandWasA) {
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(S::EventText(3, 17, false, 0, 0), "3E17");
    EXPECT_EQ(S::EventText(3, 17, true, 12, 345), "12.345 3E17");
    EXPECT_EQ(S::EventText(0, 0, true, 5, 7), "5.007 0E0");
    line.settings.SetInt("rtu_second", 12);
    line.settings.SetInt("rtu_msec", 345);
    line.Reconfigure();
    CKTExchange* events = line.Find("Read Events");
    ASSERT_NE(events, nullptr);
    const std::vector<LONG> values = {1, 3, 17, NOT_SET, NOT_SET};
    CKTMessage message;
    // A read command ("R") before it: the timed form.
    line.Decode(Request(">1RL:"), message, 0);
    Octets frame = line.Encode(*events, 1, values);
    EXPECT_EQ(Text(frame), Text(Response("<1D:12.345 3E17:")));
    Received r = line.Decode(frame, message, 1);
    EXPECT_EQ(r.errorFlags, 0u);
    const std::vector<LinePoint> points = PointsOf(message);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0], (LinePoint{ET_XDIGITAL, PT_DI, 17, 1}));
    // After an "A" command the event has no time.
    line.Decode(Request(">1A:"), message, 0);
    EXPECT_EQ(line.As<S>()->GetCommandChar(), 'A');
    frame = line.Encode(*events, 1, values);
    EXPECT_EQ(Text(frame), Text(Response("<1D:3E17:")));
}

// An event shows its channel, the point and, with a time, its second.
TEST_F(SpaBus, EventsShowChannelPointAndSecond) {
    ASSERT_TRUE(line.loaded);
    for (const auto& [text, second] : {std::pair<const char*, bool>{"<1D:12.345 3E17:", true}, {"<1D:3E17:", false}}) {
        SCOPED_TRACE(text);
        CKTMessage message;
        line.Decode(Response(text), message, 1);
        CString shown;
        for (UINT i = 0; i < message.GetValueCount(); ++i) {
            int kind = 0, format = 0;
            CQorTypeData value;
            PointKey key;
            if (message.GetValue(i, kind, value, key, format) && kind == ET_XDIGITAL)
                line.p().FormatField(shown, message, static_cast<int>(i), 0, line.components);
        }
        CString group, point;
        PointKey key;
        key.Set(PointKey::GroupNumber, 3);
        key.Set(PointKey::PointType, PT_DI);
        key.Set(PointKey::PointNumber, 17);
        line.p().FormatGroupText(group, key);
        line.p().FormatPointText(point, key);
        point.Trim();
        EXPECT_EQ(shown, second ? group + " " + point + " 12" : group + " " + point);
    }
}

// A time delay goes out as seconds with milliseconds and reads back into
// its exchange as seconds.
TEST_F(SpaBus, TimeDelaysAreWrittenAndReadAsSeconds) {
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(S::DelayText(1500), "01.500");
    EXPECT_EQ(S::DelayText(65007), "65.007");
    EXPECT_EQ(S::DelayText(0), "00.000");
    CKTExchange* delay = line.Find("Write Time Delay");
    ASSERT_NE(delay, nullptr);
    const Octets frame = line.Encode(*delay, 0);
    EXPECT_EQ(Text(frame), Text(Request(">1W0T1:01.500:")));
    CKTMessage message;
    const Received r = line.Decode(frame, message, 0);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(r.exchange, delay);
    bool found = false;
    for (UINT i = 0; i < message.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!message.GetValue(i, kind, value, key, format) || kind != ET_TIMEDELAY) continue;
        found = true;
        EXPECT_EQ(value.GetDouble(), 1.5);
        EXPECT_EQ(format, 16);
    }
    EXPECT_TRUE(found);
    // The same text in a value write is an analog value.
    const Received w = line.Decode(Request(">1W0V1:01.500:"), message, 0);
    ASSERT_NE(w.exchange, nullptr);
    EXPECT_EQ(w.exchange->GetName(), "Write Value");
    EXPECT_EQ(PointsOf(message).size(), 1u);
}

// A number whose template element has a match mask must agree with it in
// those bits; without a mask any number matches.
TEST_F(SpaBus, NumbersMatchInTheBitsOfTheirMasks) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* write = line.Find("Write Value");
    ASSERT_NE(write, nullptr);
    CKTMessage message;
    EXPECT_EQ(line.Decode(Request(">1W3V1:5:"), message, 0).exchange, write);
    // The channel (the second number) must be 2.
    const int channel = 3;
    CKTExchangeElement e = write->GetElement(channel);
    ASSERT_EQ(e.GetParamBits(), 2u);
    e.SetValue(CQorTypeData(2, 32, TD_SIGNED));
    e.SetMatchMask(kMatchAllBits);
    write->SetElement(channel, e);
    EXPECT_EQ(line.Decode(Request(">1W2V1:5:"), message, 0).exchange, write);
    EXPECT_EQ(line.Decode(Request(">1W3V1:5:"), message, 0).exchange, nullptr);
    // Only the low bit is compared: 3 agrees with 1 there... and 2 does not.
    e.SetValue(CQorTypeData(1, 32, TD_SIGNED));
    e.SetMatchMask(1);
    write->SetElement(channel, e);
    EXPECT_EQ(line.Decode(Request(">1W3V1:5:"), message, 0).exchange, write);
    EXPECT_EQ(line.Decode(Request(">1W2V1:5:"), message, 0).exchange, nullptr);
}

// Master against RTU over a pseudo-terminal cable: the master reads four
// inputs, the RTU answers with its values, numbered from the first asked for.
TEST(SpaBusPair, MasterReadsTheRtusInputs) {
    ProtocolPair pair(S::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Read Inputs", {{S::kParamSlave, 5}, {S::kParamFirst, 3}, {S::kParamLast, 6}}, 200), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Read Inputs", 2);
    pair.StopMaster();
    ASSERT_GE(replies.size(), 2u);
    for (const CKTMessage& m : replies) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        const std::vector<LinePoint> points = PointsOf(m);
        ASSERT_EQ(points.size(), 4u);
        EXPECT_EQ(points[0], (LinePoint{ET_ANALOG, PT_AI, 3, -12}));
        EXPECT_EQ(points[3], (LinePoint{ET_ANALOG, PT_AI, 6, -9}));
    }
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Read Inputs");
    for (const WireFrame& f : pair.Wire(0)) {
        const std::string s(f.octets.begin(), f.octets.end());
        ASSERT_GE(s.size(), 4u);
        EXPECT_EQ(s.substr(s.size() - 3, 2), S::CheckText(s.substr(0, s.size() - 3))) << s;
    }
}

// Master against RTU: the master reads the events, the RTU answers each
// read with its event in the timed form.
TEST(SpaBusPair, MasterReadsTheRtusEvents) {
    ProtocolPair pair(S::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu([](ProtocolLine& rtu) {
        CKTExchange* e = rtu.Find("Read Events");
        ASSERT_NE(e, nullptr);
        e->SetValueAt(S::kParamChannel, 4);
        e->SetValueAt(S::kParamFirst, 9);
    })) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Read Events", {{S::kParamSlave, 5}}, 200), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Frames(nullptr, 2);
    pair.StopMaster();
    int events = 0;
    for (const CKTMessage& m : replies) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        for (UINT i = 0; i < m.GetValueCount(); ++i) {
            int kind = 0, format = 0;
            CQorTypeData value;
            PointKey key;
            if (!m.GetValue(i, kind, value, key, format) || kind != ET_XDIGITAL) continue;
            ++events;
            EXPECT_EQ(key.Get(PointKey::GroupNumber), 4);
            EXPECT_EQ(key.Get(PointKey::PointNumber), 9);
            EXPECT_TRUE(value.HasTimeStamp());
        }
    }
    EXPECT_GE(events, 2);
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Read Events");
    for (const WireFrame& f : pair.Wire(1)) {
        const std::string s(f.octets.begin(), f.octets.end());
        EXPECT_NE(s.find(" 4E9:"), std::string::npos) << s;
    }
}

// A reply belongs to the request it answers, though another template may
// carry the same letters (Read Inputs and Read Events both reply "D", the
// writes and Set Time all "A"); a refusal answers its request too.
TEST_F(SpaBus, RepliesBelongToTheRequestTheyAnswer) {
    ASSERT_TRUE(line.loaded);
    const std::vector<std::string> names{"Read Inputs", "Write Value", "Set Time", "Read Events", "Write Time Delay"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        CKTExchange* e = line.Find(name.c_str());
        ASSERT_NE(e, nullptr);
        e->SetValueAt(S::kParamSlave, 5);
        CKTMessage request;
        const Received asked = line.Decode(line.Encode(*e, 0), request, 0);
        ASSERT_EQ(asked.exchange, e);
        const std::pair<const char*, Octets> replies[] = {{"its reply", line.Encode(*e, 1, e->GetValues())},
                                                          {"a refusal", Response("<5N:15:")}};
        for (const auto& [what, reply] : replies) {
            SCOPED_TRACE(what);
            CKTMessage answer;
            const Received r = line.DecodeAnswer(reply, answer, *e, request.GetParamValues());
            EXPECT_EQ(r.status, FS_COMPLETE);
            EXPECT_EQ(r.exchange, e);
        }
    }
    // Without the request seen, the letters decide.
    CKTMessage alone;
    EXPECT_EQ(line.Decode(Response("<5D:1/2:"), alone, 1).exchange, line.Find("Read Inputs"));
}

// The line monitor shows the check code as the check code, once, and the
// line's end as no field; a refusal shows its one error.
TEST_F(SpaBus, TheCheckCodeShowsAsTheCheckCodeAndTheLineEndAsNoField) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* what;
        Octets frame;
        int direction;
        std::vector<std::string> last;  // the last fields shown
    };
    const Case cases[] = {
        {"request", Request(">12:"), 0, {"Checksum 07"}},
        {"data reply", Response("<5D:12/-34:"), 1, {"Checksum " + S::CheckText("<5D:12/-34:")}},
        {"refusal", Response("<1N:15:"), 1, {"[Syntax error]", "Checksum " + S::CheckText("<1N:15:")}},
        {"reply of a bad check code", Chars("\n<1D:5:00\r\n"), 1, {"Checksum 00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage m;
        line.Decode(c.frame, m, c.direction);
        m.SetChannel(c.direction);
        const std::vector<CString> shown = ShownFields(line.p(), m, line.components);
        ASSERT_GE(shown.size(), c.last.size());
        for (size_t i = 0; i < c.last.size(); ++i)
            EXPECT_EQ(shown[shown.size() - c.last.size() + i], c.last[i].c_str()) << i;
        int errors = 0;
        for (const CString& s : shown) {
            EXPECT_EQ(s.Find('\r'), -1);
            if (s.Find("[") == 0) ++errors;
        }
        EXPECT_EQ(errors, c.what == std::string("refusal") ? 1 : 0);
        // Every character is still shown.
        EXPECT_EQ(m.GetSpanCount(), c.frame.size());
    }
}
