// The SC 1801 dialects and AEP: frames built from their layouts read into
// exchanges and points, the items that switch kind on their marks, each
// dialect's exception records, events and dates, the captions, and every
// template written and read back the same.
#include <gtest/gtest.h>

#include <typeinfo>

#include "engine/registry/protocol_table.h"
#include "protocols/sc1801/protocol_aep.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_line.h"
#include "tests/support/scoped_time_zone.h"

using namespace kxtest;

namespace {

using SC = CProtocolAsynchSC;

// A frame as the family lays it out: station, control, the data's length,
// the data and the exclusive-or of them all.
Octets Frame(BYTE station, BYTE control, const Octets& data) {
    Octets f{station, control, static_cast<BYTE>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(XorCheck(f));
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

// Reads a frame as a port does, the message on the direction's channel.
Received Read(ProtocolLine& line, const Octets& frame, CKTMessage& message, int direction) {
    const Received r = line.Decode(frame, message, direction);
    message.SetChannel(direction);
    return r;
}

// The text of value i of a message as the views show it.
CString Field(CProtocol& p, const CKTMessage& m, const ComponentList& components, int i) {
    CString text;
    p.FormatField(text, m, i, 0, components);
    return text;
}

constexpr int kSc50 = CProtocolAsynchSC50::kProtocolId;
constexpr int kSc52 = CProtocolAsynchSC52::kProtocolId;
constexpr int kSc541 = CProtocolAsynchSC541::kProtocolId;
constexpr int kSc55 = CProtocolAsynchSC55::kProtocolId;
constexpr int kSc60 = CProtocolAsynchSC60::kProtocolId;
constexpr int kAep = CProtocolAsynchSCAEP::kProtocolId;
constexpr int kAepSynch = CProtocolSCAEP::kProtocolId;

// Parameter indexes of the installed data.
enum { kRtu = 0, kGroup = 1, kPoint = 2, kValue = 3 };

}  // namespace

TEST(Sc1801Registry, EachIdMakesItsClass) {
    struct Case {
        int id;
        const char* name;
        const std::type_info& type;
        int checkWords;
    };
    const Case cases[] = {
        {kSc50, "SC 1801 (Ver 5.0)", typeid(CProtocolAsynchSC50), 1},
        {kSc52, "SC 1801 (Ver 5.2)", typeid(CProtocolAsynchSC52), 2},
        {kSc541, "SC 1801 (Ver 5.4.1)", typeid(CProtocolAsynchSC541), 1},
        {kSc55, "SC 1801 (Ver 5.5)", typeid(CProtocolAsynchSC55), 1},
        {kSc60, "SC 1801 (Ver 6.0)", typeid(CProtocolAsynchSC60), 1},
        {kAep, "AEP (Asynch)", typeid(CProtocolAsynchSCAEP), 1},
        {kAepSynch, "AEP (Synch)", typeid(CProtocolSCAEP), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProtocolDisplayName(c.id), c.name);
        ProtocolLine line(c.id);
        ASSERT_TRUE(line.loaded);
        EXPECT_EQ(typeid(line.p()), c.type);
        EXPECT_EQ(line.p().GetCheckCodeSize(), c.checkWords);
        EXPECT_EQ(line.p().CheckCodeName(), "LPC");
        EXPECT_EQ(line.p().IsAsynchronous() != FALSE, c.id != kAepSynch);
        EXPECT_EQ(line.p().GroupName(SC::kGroupSoe), "SOE");
        EXPECT_EQ(line.p().GroupFromName("XRF"), SC::kGroupXrf);
        EXPECT_EQ(line.p().GroupFromName("ABC"), NOT_SET);
    }
    // Both AEP protocols share their exchanges.
    EXPECT_EQ(ProtocolLine(kAepSynch).exchanges.size(), ProtocolLine(kAep).exchanges.size());
}

// Every template of every dialect goes on the line and reads back into the
// same exchange with the same points, its check code as computed apart.
TEST(Sc1801Frames, EveryTemplateWritesAndReadsBack) {
    for (int id : {kSc50, kSc52, kSc541, kSc55, kSc60, kAep}) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded);
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << id << " " << e->GetName().c_str() << " " << direction);
                const Octets frame = line.Encode(*e, direction, direction == 1 ? e->GetValues() : ValueList{});
                ASSERT_GE(frame.size(), 4u);
                if (id == kSc52)
                    EXPECT_EQ(Crc16Reflected(Octets(frame.begin(), frame.end() - 2)),
                              frame[frame.size() - 2] | (frame.back() << 8));
                else
                    EXPECT_EQ(XorCheck(Octets(frame.begin(), frame.end() - 1)), frame.back());
                EXPECT_EQ(frame[1] & SC::kDir, direction == 1 ? SC::kDir : 0u);
                EXPECT_EQ(frame[2], frame.size() - (id == kSc52 ? 5u : 4u));  // the data's length
                CKTMessage message;
                const Received r = Read(line, frame, message, direction);
                EXPECT_EQ(r.status, FS_COMPLETE);
                EXPECT_EQ(r.errorFlags, 0u);
                EXPECT_EQ(r.exchange, e);
                // Every point element gives as many values as its count.
                size_t expected = 0;
                for (const CKTExchangeElement& el : e->GetElements())
                    if (el.GetFlags() == direction && IsPointKind(el.GetType()))
                        expected += static_cast<size_t>(std::max(el.GetCount(), 1));
                const size_t got = PointsOf(message).size();
                EXPECT_EQ(got, expected);
            }
        }
    }
}

// Items switch kind on the mark of their first octet: an analog element
// meeting a digital octet, a digital element meeting an analog item.
TEST(Sc1801Frames, ItemsFollowTheirMarks) {
    ProtocolLine line(kSc50);
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* exchange;
        Octets data;  // after the RTU status
        std::vector<LinePoint> points;
    };
    const Case cases[] = {
        {"Analog Scan",
         {0x4F, 0xFF, 0x40, 0x10, 0x95, 0x40, 0x01},
         {{ET_ANALOG, PT_AI, 0, -1},
          {ET_ANALOG, PT_AI, 1, 16},
          {ET_DIGITAL, PT_DI, 0, 0x15},
          {ET_ANALOG, PT_AI, 2, 1}}},
        {"Digital Scan", {0x41, 0x23, 0xBF}, {{ET_ANALOG, PT_AI, 0, 0x123}, {ET_DIGITAL, PT_DI, 0, 0x3F}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        Octets data{0x00};
        data.insert(data.end(), c.data.begin(), c.data.end());
        CKTMessage message;
        const Received r =
            Read(line, Frame(1, 0x40 | line.Find(c.exchange)->GetElement(1).GetValueWord(), data), message, 1);
        EXPECT_EQ(r.exchange, line.Find(c.exchange));
        EXPECT_EQ(r.errorFlags, 0u);
        EXPECT_EQ(PointsOf(message), c.points);
    }
}

// An analog exception record whose second octet is no analog item is read
// by the dialect's digital exception; the next record starts as analog
// again. 5.0 point 0xF3, group 0, state 0 goes out as 73 82.
TEST(Sc1801Frames, ExceptionRecordsOfEachDialect) {
    struct Case {
        int id;
        Octets records;
        std::vector<LinePoint> points;
    };
    const Case cases[] = {
        {kSc50,
         {0x73, 0x82, 0x05, 0x4F, 0xFF, 0x11, 0x83},
         {{ET_XDIGITAL, PT_DI, 0xF3, 0}, {ET_XANALOG, PT_AI, 5, -1}, {ET_XDIGITAL, PT_DI, 0x31, 1}}},
        {kSc52,
         {0x10, 0x87, 0x05, 0x40, 0x02},
         {{ET_XMCD, PT_MCD, 0x110, 1LL | (1LL << 32)}, {ET_XANALOG, PT_AI, 5, 2}}},
        {kSc541, {0x73, 0xA3}, {{ET_XMCD, PT_MCD, 0xF3, 1LL | (1LL << 32)}}},
        {kSc55, {0x73, 0xA5}, {{ET_XMCD, PT_MCD, 0xF3, 1LL | (1LL << 32)}}},
        {kSc60,
         {0x02, 0x85, 0x03, 0x05, 0x40, 0x07},
         {{ET_XMCD, PT_MCD, 12, 5LL | (3LL << 32)}, {ET_XANALOG, PT_AI, 5, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ProtocolLine line(c.id);
        ASSERT_TRUE(line.loaded);
        CKTExchange* e = line.Find("Exception Scan");
        // Records until the data ends.
        for (CKTExchangeElement& el : e->GetElements())
            if (el.GetType() == ET_XANALOG) el.m_count = 0;
        Octets data{0x00};
        data.insert(data.end(), c.records.begin(), c.records.end());
        Octets frame = Frame(1, 0x43, data);
        if (c.id == kSc52) {
            frame.pop_back();
            const uint16_t crc = Crc16Reflected(frame);
            frame[2] = static_cast<BYTE>(data.size());
            frame.push_back(crc & 0xFF);
            frame.push_back(crc >> 8);
        }
        CKTMessage message;
        const Received r = Read(line, frame, message, 1);
        EXPECT_EQ(r.exchange, e);
        EXPECT_EQ(r.errorFlags, 0u);
        EXPECT_EQ(PointsOf(message), c.points);
    }

    // What 5.0 writes for point 0xF3 in group 0.
    ProtocolLine sc50(kSc50);
    CKTExchange* e = sc50.Find("Exception Scan");
    e->SetValueAt(kPoint, 0xF3);
    e->GetElements()[8].SetValue(CQorTypeData(1LL, 32, TD_SIGNED));  // the step of 1 takes it to state 0
    const Octets reply = sc50.Encode(*e, 1, e->GetValues());
    ASSERT_GE(reply.size(), 10u);
    EXPECT_EQ(Hex(Octets(reply.begin() + 7, reply.begin() + 9)), "73 82 ");
}

// 5.2 writes its digital exceptions in the layout its decoder reads: every
// point sent is the point read back.
TEST(Sc1801Frames, Sc52DigitalExceptionPointsReadBack) {
    ProtocolLine line(kSc52);
    ASSERT_TRUE(line.loaded);
    CKTExchange* e = line.Find("Exception Scan");
    for (LONG point : {0, 0x1F, 0x20, 0xF3, 0x100, 0x1F3}) {
        SCOPED_TRACE(point);
        e->SetValueAt(kPoint, point);
        e->SetChanged(TRUE);
        const Octets reply = line.Encode(*e, 1, e->GetValues());
        CKTMessage message;
        Read(line, reply, message, 1);
        const std::vector<LinePoint> points = PointsOf(message);
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[1].type, PT_MCD);
        EXPECT_EQ(points[1].number, point);
    }
}

// 5.2: each good response to function 3 or 4 flips the CNT bit of the next
// such request; a control octet that differs only in Retry or CNT still
// matches.
TEST(Sc1801Frames, Sc52AlternatesItsCntBit) {
    ProtocolLine line(kSc52);
    ASSERT_TRUE(line.loaded);
    auto* sc52 = line.As<CProtocolAsynchSC52>();
    CKTExchange* e = line.Find("Exception Scan");
    std::vector<BYTE> controls;
    for (int round = 0; round < 3; ++round) {
        const Octets request = line.Encode(*e, 0);
        controls.push_back(request[1]);
        const Octets reply = line.Encode(*e, 1, e->GetValues());
        CKTMessage message;
        EXPECT_EQ(Read(line, reply, message, 1).errorFlags, 0u);
    }
    EXPECT_EQ(Hex(controls), "03 23 03 ");
    // A bad response leaves it.
    Octets bad = line.Encode(*e, 1, e->GetValues());
    bad.back() ^= 0xFF;
    CKTMessage message;
    EXPECT_NE(Read(line, bad, message, 1).errorFlags, 0u);
    EXPECT_EQ(sc52->CntState(), CProtocolAsynchSC52::kCntBit);
    // Another function leaves it.
    const Octets analog = line.Encode(*line.Find("Analog Scan"), 1, e->GetValues());
    Read(line, analog, message, 1);
    EXPECT_EQ(sc52->CntState(), CProtocolAsynchSC52::kCntBit);

    // Retry and CNT set: still the exchange.
    Octets retry = line.Encode(*e, 0);
    retry[1] |= 0xA0;
    retry.resize(3);
    const uint16_t crc = Crc16Reflected(retry);
    retry.push_back(crc & 0xFF);
    retry.push_back(crc >> 8);
    EXPECT_EQ(Read(line, retry, message, 0).exchange, e);
    EXPECT_EQ(Field(line.p(), message, line.components, 0), "[DIR:0,Retry]");
}

// Event records and times of day: the base's 22-bit milliseconds wrap at
// 2^22, 5.4.1 counts tenths of a millisecond and its date function 4
// carries the seconds from 2000-01-01 to the day's start.
TEST(Sc1801Frames, EventsAndTimes) {
    // 6 octets: mark 10, 22-bit ms, slot, states, changes.
    ProtocolLine sc50(kSc50);
    ASSERT_TRUE(sc50.loaded);
    const ULONGLONG ms = (1ULL << 22) - 1;
    const ULONGLONG record = (2ULL << 46) | (ms << 24) | (3ULL << 16) | (0x05ULL << 8) | 0x06;
    Octets data{0x00};
    for (int i = 5; i >= 0; --i) data.push_back(static_cast<BYTE>(record >> (8 * i)));
    CKTMessage message;
    Read(sc50, Frame(1, 0x49, data), message, 1);
    const std::vector<LinePoint> points = PointsOf(message);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].number, 18);
    EXPECT_EQ(points[0].value, 5LL | (6LL << 32));
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    ASSERT_TRUE(message.GetValue(4, kind, value, key, format));
    EXPECT_EQ(key.Get(PointKey::GroupCode), SC::kGroupSoe);
    SYSTEMTIME t;
    value.GetTimeStamp().GetAsSystemTimeMs(t);
    EXPECT_EQ(t.wHour * 3600000LL + t.wMinute * 60000LL + t.wSecond * 1000LL + t.wMilliseconds, 4194303);

    // The base's clock wraps: 1:10:00.000 is 4200000 ms, sent modulo 2^22.
    sc50.settings.SetInt(CString("rtu_hour"), 1);
    sc50.settings.SetInt(CString("rtu_minute"), 10);
    sc50.settings.SetInt(CString("rtu_second"), 0);
    sc50.settings.SetInt(CString("rtu_msec"), 0);
    sc50.Reconfigure();
    const Octets set = sc50.Encode(*sc50.Find("Set Time"), 0);
    ASSERT_EQ(set.size(), 7u);
    EXPECT_EQ((set[3] << 16) | (set[4] << 8) | set[5], 4200000 - (1 << 22));

    // 5.4.1: function 4 at 2000-01-02, any time of day, carries 86400.
    ProtocolLine sc541(kSc541);
    ASSERT_TRUE(sc541.loaded);
    for (auto [key, v] : {std::pair{"rtu_year", 2000}, {"rtu_month", 1}, {"rtu_day", 2}, {"rtu_hour", 13}})
        sc541.settings.SetInt(CString(key), v);
    sc541.Reconfigure();
    CKTExchange* date = sc541.Find("Set Time");
    date->GetElements()[1].SetValue(CQorTypeData(4LL, 8, TD_UNSIGNED));
    date->SetChanged(TRUE);
    const Octets day = sc541.Encode(*date, 0);
    ASSERT_EQ(day.size(), 8u);
    EXPECT_EQ(Hex(Octets(day.begin() + 3, day.begin() + 7)), "00 01 51 80 ");
    Read(sc541, day, message, 0);
    ASSERT_TRUE(message.GetValue(3, kind, value, key, format));
    EXPECT_EQ(value.GetTimeStamp().FormatDate(), CQorDateTime(2000, 1, 2).FormatDate());
}

// 6.0: an event element without a time base first takes six octets as the
// base; an event whose third octet has bit 7 set closes the group, and the
// next event needs a new base.
TEST(Sc1801Frames, Sc60EventsUnderATimeBase) {
    ProtocolLine line(kSc60);
    ASSERT_TRUE(line.loaded);
    CKTExchange* e = line.Find("SOE Scan");
    for (CKTExchangeElement& el : e->GetElements())
        if (el.GetType() == ET_SOE) el.m_count = 0;
    // 2000-01-01 + 86400 s + 0.5 s; two events; a new base; one event.
    const Octets base{0x00, 0x01, 0x51, 0x80, 0x13, 0x88};
    Octets data{0x00};
    data.insert(data.end(), base.begin(), base.end());
    data.insert(data.end(), {0x02, 0x01, 0x03});  // slot 2, change 1, state 3
    data.insert(data.end(), {0x04, 0x00, 0x81});  // slot 4, closes the group
    data.insert(data.end(), base.begin(), base.end());
    data.insert(data.end(), {0x05, 0x02, 0x80});
    CKTMessage message;
    const Received r = Read(line, Frame(1, 0x44, data), message, 1);
    EXPECT_EQ(r.errorFlags, 0u);
    const std::vector<LinePoint> points = PointsOf(message);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].number, 12);
    EXPECT_EQ(points[0].value, 3LL | (1LL << 32));
    EXPECT_EQ(points[1].number, 24);
    EXPECT_EQ(points[2].number, 30);
    EXPECT_EQ(points[2].value, 2LL << 32);
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    ASSERT_TRUE(message.GetValue(4, kind, value, key, format));
    EXPECT_EQ(value.GetTimeStamp().FormatDateTimeMs(),
              (CQorDateTime(2000, 1, 2) + MakeTimeSpanMs(500)).FormatDateTimeMs());
    EXPECT_FALSE(line.As<CProtocolAsynchSC60>()->HoldsTimeBase());
}

// The RTU status and control captions.
TEST(Sc1801Display, StatusAndControlCaptions) {
    struct Case {
        int id;
        BYTE status;
        const char* text;
    };
    const Case cases[] = {
        {kSc52, 0x81, "RTU Status[Reset,RAM]"}, {kSc541, 0x22, "RTU Status[Clock,PA Frz]"},
        {kSc55, 0x10, "RTU Status[SCBug]"},     {kSc50, 0x00, "RTU Status[]"},
        {kAep, 0x48, "RTU Status[CRC,ADC]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ProtocolLine line(c.id);
        CKTExchange* e = line.Find("Analog Scan");
        Octets frame = line.Encode(*e, 1, e->GetValues());
        frame[3] = c.status;
        if (c.id == kSc52) {
            frame.resize(frame.size() - 2);
            const uint16_t crc = Crc16Reflected(frame);
            frame.push_back(crc & 0xFF);
            frame.push_back(crc >> 8);
        } else {
            frame.back() = XorCheck(Octets(frame.begin(), frame.end() - 1));
        }
        CKTMessage message;
        Read(line, frame, message, 1);
        EXPECT_EQ(Field(line.p(), message, line.components, 3), c.text);
        if (c.id == kSc50) {
            EXPECT_EQ(Field(line.p(), message, line.components, 0), "[DIR:1]");
        }
    }
}

// AEP: a digital item led by its quality octet (11xxxxxx), qualities of
// analog items, the acknowledgement of a response, controls and times.
TEST(AepFrames, QualitiesControlsAndTimes) {
    ProtocolLine line(kAep);
    ASSERT_TRUE(line.loaded);
    CKTMessage message;
    // Quality octet 0xC1 (invalid) before the points 0x95; a digital octet
    // without one; an analog item with quality 2 in the same element.
    for (CKTExchangeElement& el : line.Find("Digital Scan")->GetElements())
        if (el.GetType() == ET_DIGITAL) el.m_count = 0;  // items until the data ends
    Received r = Read(line, Frame(1, 0x42, {0x00, 0xC1, 0x95, 0xAA, 0x60, 0x05}), message, 1);
    EXPECT_EQ(r.exchange, line.Find("Digital Scan"));
    EXPECT_EQ(PointsOf(message), (std::vector<LinePoint>{{ET_DIGITAL, PT_DI, 0, 0x15},
                                                         {ET_DIGITAL, PT_DI, 6, 0x2A},
                                                         {ET_ANALOG, PT_AI, 0, 5}}));
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    ASSERT_TRUE(message.GetValue(4, kind, value, key, format));
    ASSERT_TRUE(value.HasAttribute2());
    EXPECT_EQ(value.GetAttribute2(), 1);
    ASSERT_TRUE(message.GetValue(5, kind, value, key, format));
    EXPECT_FALSE(value.HasAttribute2());
    ASSERT_TRUE(message.GetValue(6, kind, value, key, format));
    EXPECT_EQ(value.GetAttribute2(), 2);
    CString annotation;
    line.p().FormatValueAnnotation(annotation, value, key);
    EXPECT_EQ(annotation, "Invalid");

    // A response whose control octet has 0x40 clear is a NAK; the same
    // exchange still matches.
    r = Read(line, Frame(1, 0x82, {0x00, 0xAA}), message, 1);
    EXPECT_EQ(r.exchange, line.Find("Digital Scan"));
    EXPECT_EQ(Field(line.p(), message, line.components, 0), "Retry,NAK");
    Read(line, Frame(1, 0x42, {0x00, 0xAA}), message, 1);
    EXPECT_EQ(Field(line.p(), message, line.components, 0), "");

    // A digital exception: point, then quality bits and the state.
    Read(line, Frame(1, 0x43, {0x00, 0x07, 0x40, 0x10, 0x09, 0xC7}), message, 1);
    EXPECT_EQ(PointsOf(message), (std::vector<LinePoint>{{ET_XANALOG, PT_AI, 7, 16}, {ET_XDIGITAL, PT_DI, 9, 1}}));
    EXPECT_EQ(Field(line.p(), message, line.components, 5), "DI   9 1 Invalid MCD Count:3");

    // Controls write their point and value into the message's parameters,
    // and the RTU's echo carries the request's.
    CKTExchange* control = line.Find("Analog Control");
    const Octets request = line.Encode(*control, 0);
    EXPECT_EQ(Hex(request), Hex(Frame(1, 51, {0x3F, 0xEC})));
    Read(line, request, message, 0);
    EXPECT_EQ(ParamAt(message, kPoint), 3);
    EXPECT_EQ(ParamAt(message, kValue), -20);
    control->SetValueAt(kPoint, 9);
    control->SetChanged(TRUE);
    EXPECT_EQ(Hex(line.Encode(*control, 1, message.GetParamValues())), Hex(Frame(1, 0x73, {0x3F, 0xEC})));
    CString text;
    line.p().FormatDigitalOutputValue(text, CQorTypeData(0LL, 8, TD_UNSIGNED), 0);
    EXPECT_EQ(text, "Open");

    // Function 35 at element 5 has no time-zone octet; other times have it.
    CKTExchange* time = line.Find("Time Sync");
    EXPECT_EQ(line.Encode(*time, 0).size(), 4u + 5u);
    time->GetElements()[1].SetValue(CQorTypeData(35LL, 8, TD_UNSIGNED));
    time->GetElements().insert(time->GetElements().begin() + 3, 2, time->GetElements()[2]);
    for (int i = 3; i <= 4; ++i) time->GetElements()[static_cast<size_t>(i)] = CKTExchangeElement();
    time->GetElements()[3].SetFlags(0);
    time->GetElements()[4].SetFlags(0);
    time->SetChanged(TRUE);
    const Octets shortTime = line.Encode(*time, 0);
    EXPECT_EQ(shortTime.size(), 4u + 2u + 4u);
}

// The time-zone octet is the system's own offset for the moment sent,
// daylight saving included.
TEST(AepFrames, TimeZoneOctetFollowsTheSystemOffset) {
    // 2026-01-15 and 2026-07-15 at noon UTC.
    const LONGLONG winter = DaysFromCivil(2026, 1, 15) * 86400LL + 12 * 3600;
    const LONGLONG summer = DaysFromCivil(2026, 7, 15) * 86400LL + 12 * 3600;
    {
        ScopedTimeZone zone("Europe/Berlin");
        EXPECT_EQ(CProtocolAsynchSCAEP::TimeZoneOctet(winter), 1);
        EXPECT_EQ(CProtocolAsynchSCAEP::TimeZoneOctet(summer), 2);
    }
    {
        ScopedTimeZone zone("America/Chicago");
        EXPECT_EQ(CProtocolAsynchSCAEP::TimeZoneOctet(winter), -6);
        EXPECT_EQ(CProtocolAsynchSCAEP::TimeZoneOctet(summer), -5);
    }
    // On the line: the octet before the seconds, shown signed.
    ScopedTimeZone zone("America/Chicago");
    ProtocolLine line(kAep);
    for (auto [key, v] : {std::pair{"rtu_year", 2026},
                          {"rtu_month", 7},
                          {"rtu_day", 15},
                          {"rtu_hour", 12},
                          {"rtu_minute", 0},
                          {"rtu_second", 0}})
        line.settings.SetInt(CString(key), v);
    line.Reconfigure();
    const Octets frame = line.Encode(*line.Find("Time Sync"), 0);
    ASSERT_EQ(frame.size(), 9u);
    EXPECT_EQ(frame[3], 0xFB);
    const ULONGLONG seconds = (ULONGLONG(frame[4]) << 24) | (frame[5] << 16) | (frame[6] << 8) | frame[7];
    EXPECT_EQ(static_cast<LONGLONG>(seconds), summer);
    CKTMessage message;
    Read(line, frame, message, 0);
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    ASSERT_TRUE(message.GetValue(3, kind, value, key, format));
    CString annotation;
    line.p().FormatValueAnnotation(annotation, value, key);
    EXPECT_EQ(annotation, "Time Zone:-5");
}
