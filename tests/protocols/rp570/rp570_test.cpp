// RP570 and RP571: fixed and variable frames read into their exchanges and
// records, broken frames marked, every event template written as its layout
// and read back, the send sequence, the point texts, the clock records, and
// the RTU simulator that answers polls from its event queues, alone and
// against the master over a pseudo-terminal cable.
#include <gtest/gtest.h>

#include <numeric>

#include "core/keys.h"
#include "engine/protocol/line_time.h"
#include "protocols/rp570/protocol_rp570.h"
#include "protocols/rp570/rtu_sim_rp570.h"
#include "tests/support/check_codes.h"
#include "tests/support/monitor_rig.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using R = CProtocolAsynchRP570;

BYTE Sum(const Octets& octets) { return static_cast<BYTE>(std::accumulate(octets.begin(), octets.end(), 0)); }

Octets Fixed(BYTE address, BYTE control) { return {0x10, address, control, Sum({address, control}), 0x16}; }

Octets Variable(BYTE address, BYTE type, const Octets& data) {
    Octets body{address, type};
    body.insert(body.end(), data.begin(), data.end());
    const BYTE length = static_cast<BYTE>(body.size());
    Octets f{0x68, length, length, 0x68};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(Sum(body));
    f.push_back(0x16);
    return f;
}

std::string Hex(const Octets& bytes) {
    std::string s;
    char two[4];
    for (BYTE b : bytes) {
        snprintf(two, sizeof two, "%02X ", b);
        s += two;
    }
    return s;
}

// Every value of a message with a point type: kind, type, number, value and
// the attribute (-1 without).
struct Record {
    int kind;
    int type;
    int number;
    LONGLONG value;
    LONGLONG attr;
    bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{" << r.kind << "," << r.type << "," << r.number << "," << r.value << "," << r.attr << "}";
}

std::vector<Record> Records(const CKTMessage& m) {
    std::vector<Record> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!m.GetValue(i, kind, value, key, format) || key.Get(PointKey::PointType) == NOT_SET) continue;
        if (key.Get(PointKey::PointType) == PT_POINT) continue;
        out.push_back({kind, key.Get(PointKey::PointType), key.Get(PointKey::PointNumber), value.GetInt64(),
                       value.HasAttribute2() ? value.GetAttribute2() : -1});
    }
    return out;
}

class Rp570 : public ::testing::Test {
protected:
    Received Decode(const Octets& frame, CKTMessage& message, int direction) {
        return line.Decode(frame, message, direction);
    }
    ProtocolLine line{R::kProtocolId};
};

}  // namespace

TEST(Rp570Registry, BothIdsMakeTheClassWithItsOwnData) {
    for (int id : {protocol_id::kRp570, protocol_id::kRp571}) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded) << id;
        ASSERT_NE(line.As<R>(), nullptr);
        EXPECT_EQ(line.p().CheckCodeName(), "Check Sum");
        EXPECT_EQ(line.p().GetCheckCodeSize(), 1);
        EXPECT_EQ(line.p().GetCheckCodeTextWidth(1), 1);
        EXPECT_NE(line.Find("Poll"), nullptr);
    }
    EXPECT_EQ(ProtocolLine(protocol_id::kRp571).shortName, "RP571");
}

// Frames of both shapes read into their exchange, direction and records.
TEST_F(Rp570, FramesReadIntoTheirExchangesAndRecords) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* what;
        int direction;
        Octets frame;
        const char* exchange;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"poll", 0, Fixed(1, 0x21), "Poll", {}},
        {"poll with sequence bits", 0, Fixed(1, 0xA1), "Poll", {}},
        {"poll all", 0, Fixed(1, 0x31), "Poll All", {}},
        {"acknowledge", 1, Fixed(1, 0x20), "Poll", {}},
        {"AVS: point, quality, 16-bit value",
         1,
         Variable(1, 44, {0x05, 0x01, 0xFF, 0xFE, 0x06, 0x00, 0x01, 0x00}),
         "AVS Analog Values",
         {{ET_XANALOG, PT_AI, 5, -2, 1}, {ET_XANALOG, PT_AI, 6, 256, 0}}},
        {"AVM: a header of three values from point 10",
         1,
         Variable(1, 40, {0x0A, 0x30, 0x01, 0x7F, 0xF8, 0x00}),
         "AVM Analog Values",
         {{ET_XANALOG, PT_AI, 10, 1, -1}, {ET_XANALOG, PT_AI, 11, 2047, -1}, {ET_XANALOG, PT_AI, 12, -2048, -1}}},
        {"DVL: a 32-bit value",
         1,
         Variable(1, 74, {0x09, 0x02, 0xFF, 0xFF, 0xFF, 0xFE}),
         "DVL Analog Values",
         {{ET_XANALOG, PT_AI, 9, -2, 2}}},
        {"IDM: sixteen inputs from word 2",
         1,
         Variable(1, 48, {0x02, 0x12, 0x34}),
         "IDM Digital Values",
         {{ET_DIGITAL, PT_DI, 32, 0x1234, -1}}},
        {"PCM: a 32-bit count",
         1,
         Variable(1, 60, {0x07, 0x80, 0x12, 0x34, 0x56, 0x78, 0x19, 0x05}),
         "PCM Pulse Counters",
         {{ET_XPULSE, PT_PI, 7, 0x12345678, 0x80}}},
        {"64: a double point of word 3, bit 5",
         1,
         Variable(1, 64, {0x03, 0x00, 0x52, 0x00}),
         "Digital Status Events",
         {{ET_DATA, PT_DI, 0x35, 2, 0x03005200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage message;
        const Received r = Decode(c.frame, message, c.direction);
        EXPECT_EQ(r.status, FS_COMPLETE);
        EXPECT_EQ(r.errorFlags, 0u);
        ASSERT_NE(r.exchange, nullptr);
        EXPECT_EQ(r.exchange->GetName(), c.exchange);
        EXPECT_EQ(message.GetSpanCount(), c.frame.size());
        EXPECT_EQ(ParamAt(message, R::kParamRtu), 1);
        EXPECT_EQ(Records(message), c.records);
    }
}

// A broken frame is marked, and what its octets hold is still read.
TEST_F(Rp570, BrokenFramesAreMarked) {
    ASSERT_TRUE(line.loaded);
    Octets badSum = Variable(1, 44, {0x05, 0x01, 0xFF, 0xFE});
    badSum[badSum.size() - 2] ^= 0x40;
    Octets badEnd = Fixed(1, 0x21);
    badEnd.back() = 0x17;
    // A length of 1 leaves no room for the type: the frame ends after the
    // address, and its sum is still checked.
    const Octets shortLength{0x68, 0x01, 0x01, 0x68, 0x01, 0x01, 0x16};
    const Octets shortLengthBadSum{0x68, 0x01, 0x01, 0x68, 0x01, 0x05, 0x16};
    // A length that ends the frame inside its data: what lies beyond it is
    // not this frame's.
    Octets dataBeyondLength = Variable(1, 44, {0x05, 0x01, 0xFF, 0xFE, 0x06, 0x00, 0x01, 0x00});
    dataBeyondLength[1] = dataBeyondLength[2] = 6;
    struct Case {
        const char* what;
        Octets frame;
        int direction;
        DWORD flags;
    };
    const Case cases[] = {
        {"a wrong sum", badSum, 1, CEF_CHECK_CODE},
        {"a wrong end character", badEnd, 0, 0},
        {"a length too short", shortLength, 1, CEF_INCOMPLETE},
        {"a length too short, a wrong sum", shortLengthBadSum, 1, CEF_INCOMPLETE | CEF_CHECK_CODE},
        {"data beyond the length", dataBeyondLength, 1, CEF_CHECK_CODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage message;
        const Received r = Decode(c.frame, message, c.direction);
        EXPECT_EQ(r.status, FS_ERROR);
        EXPECT_EQ(r.errorFlags & (CEF_CHECK_CODE | CEF_INCOMPLETE), c.flags);
        const size_t length = c.frame[0] == 0x68 ? c.frame[1] + 6u : 5u;
        EXPECT_EQ(message.GetSpanCount(), std::min(length, c.frame.size()));
    }
}

// Controls: the point octet, then the 16-bit control word; a negative
// analog set point of a 12-bit line carries its sign in the top four bits.
TEST_F(Rp570, ControlsWriteTheirWordAndReadBack) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* exchange;
        LONG value;
        Octets data;  // after address and type
        Record record;
    };
    const Case cases[] = {
        {"Analog Control", -5, {0x07, 0xFF, 0xFB}, {ET_ANALOG_CTL, PT_AO, 7, -5, -1}},
        {"Analog Control", 300, {0x07, 0x01, 0x2C}, {ET_ANALOG_CTL, PT_AO, 7, 300, -1}},
        {"Digital Control", 0, {0x07, 0x00, 0x01}, {ET_DIGITAL_CTL, PT_DO, 7, 1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        CKTExchange* e = line.Find(c.exchange);
        ASSERT_NE(e, nullptr);
        e->SetValueAt(R::kParamControlPoint, 7);
        e->SetValueAt(R::kParamControlValue, c.value);
        e->SetChanged(TRUE);
        const Octets frame = line.Encode(*e, 0);
        ASSERT_EQ(frame.size(), 6u + c.data.size() + 2u) << Hex(frame);
        EXPECT_EQ(Hex(Octets(frame.begin() + 6, frame.end() - 2)), Hex(c.data));
        EXPECT_EQ(frame[5] & 0x3F, e->GetElement(5).GetValueWord() & 0x3F);
        CKTMessage message;
        const Received r = Decode(frame, message, 0);
        EXPECT_EQ(r.status, FS_COMPLETE) << Hex(frame);
        EXPECT_EQ(r.exchange, e);
        EXPECT_EQ(ParamAt(message, R::kParamControlPoint), 7);
        EXPECT_EQ(Records(message), std::vector<Record>{c.record});
    }
}

// A frame longer than its length octet can count is not sent.
TEST_F(Rp570, FramesTooLongForTheLengthOctetAreNotSent) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* avs = line.Find("AVS Analog Values");
    ASSERT_NE(avs, nullptr);
    CKTExchangeElement records = avs->GetElement(6);
    records.SetCount(63);  // 2 + 252 octets: the longest
    avs->SetElement(6, records);
    EXPECT_EQ(line.Encode(*avs, 1).size(), 254u + 6u);
    records.SetCount(64);
    avs->SetElement(6, records);
    EXPECT_TRUE(line.Encode(*avs, 1).empty());
}

// Every event template goes on the line as its layout and reads back into
// the same exchange with the same points; a pulse count keeps all 32 bits.
TEST_F(Rp570, EventTemplatesWriteTheirLayoutsAndReadThemBack) {
    ASSERT_TRUE(line.loaded);
    line.pointInfo.SetInt(CString("pa_wrap"), 0x7FFFFFFF);
    line.Reconfigure();
    CKTExchange* pcm = line.Find("PCM Pulse Counters");
    ASSERT_NE(pcm, nullptr);
    CKTExchangeElement counts = pcm->GetElement(6);
    counts.SetValue(CQorTypeData(0x12345677, 32, TD_SIGNED));
    pcm->SetElement(6, counts);

    struct Case {
        const char* exchange;
        size_t octets;                // data octets after the type
        std::vector<Record> records;  // as read back (the time tags left out)
    };
    const Case cases[] = {
        {"AVM Analog Values",
         9,
         {{ET_XANALOG, PT_AI, 5, 100, -1}, {ET_XANALOG, PT_AI, 6, 100, -1}, {ET_XANALOG, PT_AI, 7, 100, -1}}},
        {"AVS Analog Values",
         16,
         {{ET_XANALOG, PT_AI, 5, 100, 0},
          {ET_XANALOG, PT_AI, 6, 100, 0},
          {ET_XANALOG, PT_AI, 7, 100, 0},
          {ET_XANALOG, PT_AI, 8, 100, 0}}},
        {"DVL Analog Values", 12, {{ET_XANALOG, PT_AI, 5, 1000, 0}, {ET_XANALOG, PT_AI, 6, 1000, 0}}},
        {"IDM Digital Values", 6, {{ET_DIGITAL, PT_DI, 80, 0x55, -1}, {ET_DIGITAL, PT_DI, 96, 0x55, -1}}},
        {"PCM Pulse Counters", 16, {{ET_XPULSE, PT_PI, 5, 0x12345678, 0}, {ET_XPULSE, PT_PI, 6, 0x12345678, 0}}},
        {"Grouped Analog Values", 6, {{ET_XANALOG, PT_AI, 5, 100, -1}, {ET_XANALOG, PT_AI, 6, 100, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        CKTExchange* e = line.Find(c.exchange);
        ASSERT_NE(e, nullptr);
        e->SetValueAt(R::kParamRtu, 3);
        e->SetValueAt(R::kParamFirstPoint, 5);
        e->SetChanged(TRUE);
        const Octets written = line.Encode(*e, 1);
        ASSERT_EQ(written.size(), 8 + c.octets) << Hex(written);
        EXPECT_EQ(written[1], 2 + c.octets);
        EXPECT_EQ(written[2], 2 + c.octets);
        EXPECT_EQ(written[4], 3);
        EXPECT_EQ(written[written.size() - 2], Sum(Octets(written.begin() + 4, written.end() - 2)));
        EXPECT_EQ(written.back(), 0x16);
        CKTMessage message;
        const Received r = Decode(written, message, 1);
        EXPECT_EQ(r.status, FS_COMPLETE) << Hex(written);
        EXPECT_EQ(r.exchange, e);
        EXPECT_EQ(Records(message), c.records) << Hex(written);
    }
}

// Sequenced requests count 0, 1, 2, 3 in bits 7-6; a control octet whose
// bits 4-1 are 7 or 15 starts the count again.
TEST_F(Rp570, SequencedRequestsCarryTheSendSequence) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* poll = line.Find("Poll");
    ASSERT_NE(poll, nullptr);
    std::vector<BYTE> controls;
    for (int i = 0; i < 5; ++i) {
        const Octets frame = line.Encode(*poll, 0);
        ASSERT_EQ(frame.size(), 5u);
        EXPECT_EQ(frame[3], Sum({frame[1], frame[2]}));
        controls.push_back(frame[2]);
    }
    EXPECT_EQ(controls, (std::vector<BYTE>{0x21, 0x61, 0xA1, 0xE1, 0x21}));
    // Each still reads back as the poll.
    CKTMessage message;
    EXPECT_EQ(Decode(Fixed(1, 0x61), message, 0).exchange, poll);

    CKTExchangeElement control = poll->GetElement(2);
    control.SetValue(CQorTypeData(0x2F, 32, TD_SIGNED));  // bits 4-1 = 7
    poll->SetElement(2, control);
    poll->SetChanged(TRUE);
    EXPECT_EQ(line.Encode(*poll, 0)[2], 0x2F);
    EXPECT_EQ(line.Encode(*poll, 0)[2], 0x2F);  // each restarts at 0
}

TEST_F(Rp570, DigitalInputNumbersReadAsWordDotBit) {
    ASSERT_TRUE(line.loaded);
    PointKey key;
    key.Set(PointKey::PointType, PT_DI);
    key.Set(PointKey::PointNumber, 0x35);
    EXPECT_EQ(line.p().FormatPointIdPart(key, PointKey::PointNumber, 0), "  3.5");
    CString label;
    line.p().FormatPointText(label, key);
    EXPECT_EQ(label, line.p().PointTypeName(PT_DI) + "   3.5");
    PointKey parsed;
    parsed.Set(PointKey::PointType, PT_DI);
    ASSERT_TRUE(line.p().ParsePointIdPart(parsed, PointKey::PointNumber, "3.5"));
    EXPECT_EQ(parsed.Get(PointKey::PointNumber), 0x35);
    for (const char* bad : {"35", "3.", "3.5.1", "x.5", "3.16"})
        EXPECT_FALSE(line.p().ParsePointIdPart(parsed, PointKey::PointNumber, bad)) << bad;
    key.Set(PointKey::PointType, PT_AI);
    EXPECT_EQ(line.p().FormatPointIdPart(key, PointKey::PointNumber, 0), " 53");
}

// The clock record: days from 1980-01-01 counted from 1, then tenths of a
// millisecond since midnight; it reads back as the date it was sent with.
TEST_F(Rp570, ClockRecordsCarryTheRtuClock) {
    ASSERT_TRUE(line.loaded);
    const struct {
        int year, month, day, hour, minute, second, ms;
    } clocks[] = {{2024, 1, 31, 10, 0, 0, 700}, {2024, 2, 29, 23, 59, 59, 999}, {1980, 1, 1, 0, 0, 0, 0}};
    CKTExchange* setTime = line.Find("Set Time");
    ASSERT_NE(setTime, nullptr);
    for (const auto& c : clocks) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        const char* keys[] = {"rtu_year", "rtu_month", "rtu_day", "rtu_hour", "rtu_minute", "rtu_second", "rtu_msec"};
        const int fields[] = {c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms};
        for (int i = 0; i < 7; ++i) line.settings.SetInt(CString(keys[i]), fields[i]);
        line.Reconfigure();
        const Octets frame = line.Encode(*setTime, 0);
        ASSERT_EQ(frame.size(), 14u) << Hex(frame);
        const ULONGLONG days = static_cast<ULONGLONG>(frame[6]) << 8 | frame[7];
        const ULONGLONG tenths = static_cast<ULONGLONG>(frame[8]) << 24 | frame[9] << 16 | frame[10] << 8 | frame[11];
        SYSTEMTIME st{};
        st.wYear = static_cast<WORD>(c.year);
        st.wMonth = static_cast<WORD>(c.month);
        st.wDay = static_cast<WORD>(c.day);
        EXPECT_EQ(days, static_cast<ULONGLONG>(LineDaysSince(st, 1980, 1, 1) + 1));
        EXPECT_EQ(tenths, ((c.hour * 3600ull + c.minute * 60ull + c.second) * 1000 + c.ms) * 10);

        CKTMessage message;
        ASSERT_EQ(Decode(frame, message, 0).status, FS_COMPLETE);
        bool found = false;
        for (UINT i = 0; i < message.GetValueCount(); ++i) {
            int kind = 0, format = 0;
            CQorTypeData value;
            PointKey key;
            if (!message.GetValue(i, kind, value, key, format) || kind != ET_DATETIME) continue;
            found = true;
            ASSERT_TRUE(value.HasTimeStamp());
            SYSTEMTIME back;
            value.GetTimeStamp().GetAsSystemTimeMs(back);
            EXPECT_EQ(back.wYear, c.year);
            EXPECT_EQ(back.wMonth, c.month);
            EXPECT_EQ(back.wDay, c.day);
            EXPECT_EQ(back.wHour, c.hour);
            EXPECT_EQ(back.wSecond, c.second);
            EXPECT_EQ(back.wMilliseconds, c.ms);
        }
        EXPECT_TRUE(found);
    }
    // 10:00:00.700 as tenths of a millisecond.
    line.settings.SetInt(CString("rtu_hour"), 10);
    line.settings.SetInt(CString("rtu_minute"), 0);
    line.settings.SetInt(CString("rtu_second"), 0);
    line.settings.SetInt(CString("rtu_msec"), 700);
    line.Reconfigure();
    const Octets frame = line.Encode(*setTime, 0);
    EXPECT_EQ(Hex(Octets(frame.begin() + 8, frame.begin() + 12)), Hex({0x15, 0x75, 0x45, 0x58}));  // 360007000
}

// ---- the RTU simulator ------------------------------------------------------------------------

namespace {

class Rp570Sim : public Rp570 {
protected:
    Rp570Sim() {
        args = RunnerArgs{&line.components, &line.exchanges, &lock,          &stats,
                          &line.settings,   &line.options,   &line.pointInfo};
        sim = std::make_unique<CKTRtuSimRP570>(line.p(), args);
    }
    // A poll with the control octet as the master sent it; the simulator's
    // reply list afterwards.
    std::vector<CKTExchange*> Poll(BYTE control) {
        CKTMessage message;
        const Received r = Decode(Fixed(1, control), message, 0);
        EXPECT_EQ(r.status, FS_COMPLETE);
        sim->QueueReply(&message, r.exchange, nullptr);
        std::vector<CKTExchange*> replies = sim->GetReplyList();
        sim->Stop();  // empties the lists
        return replies;
    }

    CQorCriticalSection lock;
    LineStatistics stats;
    RunnerArgs args;
    std::unique_ptr<CKTRtuSimRP570> sim;
};

}  // namespace

TEST_F(Rp570Sim, TypeCodesChooseTheirQueue) {
    const std::pair<int, int> cases[] = {{40, 1}, {156, 1}, {78, 1}, {42, 2},  {158, 2}, {80, 2},
                                         {10, 3}, {14, 4},  {64, 5}, {68, 5},  {22, 6},  {70, 7},
                                         {72, 7}, {12, 0},  {41, 0}, {160, 0}, {255, 0}, {0, 0}};
    for (const auto& [code, queue] : cases) EXPECT_EQ(CKTRtuSimRP570::QueueNumberOf(code), queue) << code;
}

TEST_F(Rp570Sim, PollsTakeTheirAnswerFromTheQueues) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* poll = line.Find("Poll");
    CKTExchange* avs = line.Find("AVS Analog Values");         // 44: queue 1
    CKTExchange* status = line.Find("Digital Status Events");  // 64: queue 5
    ASSERT_TRUE(poll && avs && status);
    EXPECT_TRUE(sim->GetUnsolicitedFlag());
    line.settings.SetInt(CString(keys::unsolicited), 0);
    sim->ReadSettings();
    EXPECT_TRUE(sim->GetUnsolicitedFlag());  // always on

    // '!' with queue 1 holding an exchange: that exchange answers and leaves
    // its queue; it was queued once although it came due twice.
    sim->QueueUnsolicited(avs);
    sim->QueueUnsolicited(avs);
    EXPECT_EQ(sim->GetQueue(0), (std::vector<CKTExchange*>{avs}));
    EXPECT_TRUE(sim->GetUnsolicitedList().empty());
    EXPECT_EQ(Poll('!'), (std::vector<CKTExchange*>{avs}));

    // Queue 5 only: '!' gets the poll's own answer, '1' the queued event,
    // whatever sequence bits the poll carries.
    sim->QueueUnsolicited(status);
    EXPECT_EQ(Poll(0x61), (std::vector<CKTExchange*>{poll}));
    sim->QueueUnsolicited(status);
    EXPECT_EQ(Poll(0xB1), (std::vector<CKTExchange*>{status}));

    // Fixed frames and type codes of no queue are never queued.
    sim->QueueUnsolicited(poll);
    CKTExchange* odd = line.Find("Grouped Analog Values");
    CKTExchangeElement type = odd->GetElement(5);
    type.SetValue(CQorTypeData(12, 32, TD_SIGNED));
    odd->SetElement(5, type);
    sim->QueueUnsolicited(odd);
    for (int q = 0; q < CKTRtuSimRP570::kQueues; ++q) EXPECT_TRUE(sim->GetQueue(q).empty()) << q;
}

// Master against RTU over a pseudo-terminal cable: the RTU queues its due
// analog values and answers the master's '!' polls with them, the polls
// acknowledged plainly while nothing is queued.
TEST(Rp570Pair, MasterPollsTheRtusQueuedEvents) {
    ProtocolPair pair(R::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu([](ProtocolLine& rtu) {
        CKTExchange* avs = rtu.Find("AVS Analog Values");
        avs->SetValueAt(R::kParamFirstPoint, 20);
        avs->SetPeriod(500);
        avs->SetTransmit(TRUE);
    })) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Poll", {{R::kParamRtu, 1}}, 200), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> values = pair.Replies("AVS Analog Values", 2);
    pair.StopMaster();
    ASSERT_GE(values.size(), 2u);
    for (const CKTMessage& m : values) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        const std::vector<Record> records = Records(m);
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records[0].number, 20);
        EXPECT_EQ(records[3].number, 23);
    }
    EXPECT_FALSE(pair.Replies("Poll", 1, 100).empty());  // acknowledged while nothing was due
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Poll");
    for (int direction : {0, 1})
        for (const WireFrame& f : pair.Wire(direction)) {
            ASSERT_GE(f.octets.size(), 5u);
            EXPECT_EQ(f.octets.back(), 0x16);
            const size_t from = f.octets[0] == 0x68 ? 4 : 1;
            EXPECT_EQ(f.octets[f.octets.size() - 2],
                      Sum(Octets(f.octets.begin() + static_cast<long>(from), f.octets.end() - 2)));
        }
}

// A variable frame carries its length twice; the line monitor shows it once.
TEST_F(Rp570, AVariableFrameShowsItsLengthOnce) {
    ASSERT_TRUE(line.loaded);
    for (int direction : {0, 1}) {
        CKTMessage message;
        Decode(Variable(1, 0x29, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}), message, direction);
        message.SetChannel(direction);
        const std::vector<CString> shown = ShownFields(line.p(), message, line.components);
        std::vector<CString> expected = {"Length 8", "RTU 1"};
        if (direction == 0) expected.insert(expected.begin(), "[Seq:0,M/D:1,Dir:1]");
        ASSERT_GE(shown.size(), expected.size());
        EXPECT_EQ(std::vector<CString>(shown.begin(), shown.begin() + static_cast<long>(expected.size())), expected);
    }
}

// What the user reads: the control octet's captions on a request, a status
// event's state, sequence and flags.
TEST_F(Rp570, FieldsShowTheirCaptions) {
    ASSERT_TRUE(line.loaded);
    auto texts = [&](const Octets& frame, int direction) {
        CKTMessage message;
        Decode(frame, message, direction);
        message.SetChannel(direction);  // as the port that read it
        std::vector<std::string> out;
        for (UINT i = 0; i < message.GetValueCount(); ++i) {
            CString text;
            line.p().FormatField(text, message, static_cast<int>(i), 0, line.components);
            out.push_back(text.c_str());
        }
        return out;
    };
    const std::vector<std::string> poll = texts(Fixed(1, 0x61), 0);
    ASSERT_FALSE(poll.empty());
    EXPECT_EQ(poll[0], "[Seq:1,M/D:1,Dir:1]");
    // The line monitor shows them as the request's first field.
    CKTMessage request;
    Decode(Fixed(1, 0x61), request, 0);
    request.SetChannel(0);
    const std::vector<CString> shown = ShownFields(line.p(), request, line.components);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], "[Seq:1,M/D:1,Dir:1]");
    const std::vector<std::string> status = texts(Variable(1, 64, {0x03, 0x07, 0x5E, 0x01}), 1);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), "DI   3.5 OFF [Seq:7 Double,OV,Time Valid]");
    // A mixed record (70): its header fields, then a double point 123h.
    CKTExchange* grouped = line.Find("Grouped Analog Values");
    CKTExchangeElement type = grouped->GetElement(5);
    type.SetValue(CQorTypeData(70, 32, TD_SIGNED));
    grouped->SetElement(5, type);
    grouped->SetChanged(TRUE);
    const std::vector<std::string> mixed = texts(Variable(1, 70, {0x02, 0x03, 0x04, 0x12, 0x35, 0x00}), 1);
    ASSERT_FALSE(mixed.empty());
    EXPECT_EQ(mixed.back(), "MWT 2 Group 3 Type 4 DI  18.3 ON [Double,Time Valid]");
}
