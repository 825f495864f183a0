// Telegyr 800: the link frames with one- and two-octet addresses, the
// information objects read from their layouts, the command security word
// against a bit-by-bit CRC, the toggle bit, exchange matching, every template
// written and read back, the RTU simulator's event queue alone and master
// against RTU over a pseudo-terminal cable.
#include <gtest/gtest.h>

#include <numeric>

#include "core/keys.h"
#include "protocols/tg800/protocol_tg800.h"
#include "protocols/tg800/rtu_sim_tg800.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using T = CProtocolAsynchTG800;

BYTE Sum(const Octets& octets) { return static_cast<BYTE>(std::accumulate(octets.begin(), octets.end(), 0)); }

Octets Fixed(const Octets& address, BYTE control) {
    Octets body = address;
    body.push_back(control);
    Octets f{0x10};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(Sum(body));
    f.push_back(0x16);
    return f;
}

Octets Variable(const Octets& address, BYTE control, const Octets& objects) {
    Octets body = address;
    body.push_back(control);
    body.insert(body.end(), objects.begin(), objects.end());
    const BYTE length = static_cast<BYTE>(body.size());
    Octets f{0x68, length, length, 0x68};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(Sum(body));
    f.push_back(0x16);
    return f;
}

// The command check written apart from the engine: CRC-16 of polynomial
// 5B93h (C9DAh reflected), most significant bit first, register 0.
WORD SecurityWord(const Octets& octets) {
    return static_cast<WORD>(~BitwiseCrc(CrcModel{16, 0x5B93, 0, false, false, 0}, octets));
}

struct Point {
    int kind;
    int type;
    int number;
    LONGLONG value;
    LONGLONG attr;
    bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Point& p) {
    return os << "{" << p.kind << "," << p.type << "," << p.number << "," << p.value << "," << p.attr << "}";
}

// The values of object data (point types below the named fields).
std::vector<Point> Points(const CKTMessage& m) {
    std::vector<Point> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!m.GetValue(i, kind, value, key, format)) continue;
        const LONG type = key.Get(PointKey::PointType);
        if (type == NOT_SET || type >= T::kFieldTypeId || kind == ET_DATETIME) continue;
        out.push_back({kind, type, key.Get(PointKey::PointNumber), value.GetInt64(),
                       value.HasAttribute2() ? value.GetAttribute2() : -1});
    }
    return out;
}

// Value i's text as the views show it.
std::string Text(ProtocolLine& line, const CKTMessage& m, int i) {
    CString text;
    line.p().FormatField(text, m, i, 0, line.components);
    return text.c_str();
}

class Tg800 : public ::testing::Test {
protected:
    Received Decode(const Octets& frame, CKTMessage& message, int direction) {
        return line.Decode(frame, message, direction);
    }
    T& p() { return *line.As<T>(); }
    void SetAddressSize(int size) {
        line.settings.SetInt(CString("address_size"), size);
        line.Reconfigure();
    }
    ProtocolLine line{T::kProtocolId};
};

// The octets a cable carried one way, cut into frames by their own shapes
// (single character E5h, fixed frame 10h, variable frame 68h L L 68h), not by
// the line's pauses: a master may send two frames within any pause a loaded
// machine can take. An octet that starts no frame is a frame of its own.
std::vector<Octets> CutFrames(const std::vector<kxtest::WireFrame>& wire, int addressSize) {
    Octets all;
    for (const kxtest::WireFrame& f : wire) all.insert(all.end(), f.octets.begin(), f.octets.end());
    std::vector<Octets> frames;
    for (size_t i = 0; i < all.size();) {
        size_t n = 1;
        if (all[i] == 0x10)
            n = static_cast<size_t>(addressSize) + 4;
        else if (all[i] == 0x68 && i + 1 < all.size())
            n = static_cast<size_t>(all[i + 1]) + 6;
        n = std::min(n, all.size() - i);
        frames.emplace_back(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i + n));
        i += n;
    }
    return frames;
}

}  // namespace

TEST_F(Tg800, RegisteredWithItsInstalledData) {
    ASSERT_TRUE(line.loaded);
    ASSERT_NE(line.As<T>(), nullptr);
    EXPECT_EQ(line.shortName, "GYR800");
    EXPECT_EQ(line.p().CheckCodeName(), "Security");
    EXPECT_EQ(line.p().GetCheckCodeSize(), 1);
    for (const char* name : {"Reset VE", "Read Cyclic", "Read Event", "Set Point", "Measurand Event"})
        EXPECT_NE(line.Find(name), nullptr) << name;
}

// The link part: direction from bit 0 of the control octet, which follows the
// address whatever its size; the exchange by function, address and type.
TEST_F(Tg800, LinkFramesReadIntoTheirExchange) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* what;
        int addressSize;
        Octets frame;
        int channel;
        const char* exchange;  // null: none
        int control;
        int address;
    };
    const Case cases[] = {
        {"Write (SFB=1): primary", 1, Fixed({5}, 0x79), 0, nullptr, 0x79, 5},
        {"the same octet with RB clear: response", 1, Fixed({5}, 0x78), 1, nullptr, 0x78, 5},
        {"Reset VE", 1, Fixed({1}, 0x01), 0, "Reset VE", 0x01, 1},
        {"Read Event, SFB set", 1, Fixed({1}, 0xB9), 0, "Read Event", 0xB9, 1},
        {"Read Event, AE bits set", 1, Fixed({1}, 0xAF), 0, "Read Event", 0xAF, 1},
        {"Status Request VE with SFB: no match", 1, Fixed({1}, 0x01 | 0x10 | 0x20), 0, nullptr, 0x31, 1},
        {"broadcast matches no exchange of an unset address", 1, Fixed({255}, 0x01), 0, nullptr, 0x01, 255},
        {"two-octet address whose first octet has bit 0 set", 2, Fixed({0x01, 0x00}, 0x00), 1, nullptr, 0x00, 0x100},
        {"two-octet address, primary", 2, Fixed({0x00, 0x01}, 0x89), 0, "Read Cyclic", 0x89, 1},
        {"single character", 1, {0xE5}, 1, nullptr, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetAddressSize(c.addressSize);
        CKTMessage message;
        const Received r = Decode(c.frame, message, 0);
        EXPECT_EQ(r.status, FS_COMPLETE);
        EXPECT_EQ(r.errorFlags, 0u);
        EXPECT_EQ(message.GetChannel(), c.channel);
        EXPECT_EQ(T::ControlOctet(message), c.control);
        EXPECT_EQ(T::LinkAddress(message), c.address);
        if (c.address >= 0) {
            EXPECT_EQ(ParamAt(message, T::kParamLinkAddress), c.address);
        }
        if (c.exchange) {
            ASSERT_NE(r.exchange, nullptr);
            EXPECT_EQ(r.exchange->GetName(), c.exchange);
        } else if (c.channel == 0) {
            EXPECT_EQ(r.exchange, nullptr);
        }
    }
}

TEST_F(Tg800, ControlOctetShowsItsFunctionAndFlags) {
    ASSERT_TRUE(line.loaded);
    CKTMessage primary;
    Decode(Fixed({1}, 0xA9), primary, 0);
    EXPECT_EQ(Text(line, primary, 1), "Data Link: Read Event (SFB=0) FA:1,AE:None,RB:1 ");
    CKTMessage secondary;
    Decode(Fixed({1}, 0xB8), secondary, 1);
    EXPECT_EQ(Text(line, secondary, 1), "Data Link: BA,OF,AQ,AS,AE:None,RB:0 ");
}

// Information objects from their layouts.
TEST_F(Tg800, ObjectsReadIntoTheirPoints) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* what;
        Octets objects;
        std::vector<Point> points;
        int ti;
    };
    // Format 1 header of TI 3: D0h | station top, then the address rest.
    const Case cases[] = {
        {"TI 1 in the first octet, format 0", {0x40, 0x25, 0x82}, {{ET_XDIGITAL, PT_DI2, 5, 2, 0x82}}, 1},
        {"TI 3: a negative measurand with its quality",
         {0xD0, 0x10, 0x04, 0xFF, 0xFB},
         {{ET_XANALOG, PT_AI, 4, -3, 1}},
         3},
        {"TI 10, mask 05h: two counters, point numbers 6 and 6 + 2",
         {0x10, 10, 0x00, 0x06, 0x05, 0x08, 0x45, 0x00, 0x00, 0x01, 0x40, 0x00, 0x00, 0x02, 0x00},
         {{ET_XPULSE, PT_PI, 6, 1, 0x40}, {ET_XPULSE, PT_PI, 8, 2, 0}},
         10},
        {"TI 11, mask 05h: point numbers 6 and 6 + 4",
         {0x10, 11, 0x00, 0x06, 0x05, 0x08, 0x45, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00},
         {{ET_XPULSE, PT_PI, 6, 1, 0}, {ET_XPULSE, PT_PI, 10, 2, 0}},
         11},
        {"TI 15, mask 01h: one block of eight indications",
         {0x10, 15, 0x00, 0x10, 0x01, 0xA5, 0x80},
         {{ET_DIGITAL, PT_DI, 16, 0xA5, 0x80}},
         15},
        {"TI 148: a 24-bit counter",
         {0x10, 148, 0x00, 0x03, 0x12, 0x34, 0x56},
         {{ET_PULSE_CTL, PT_PO, 3, 0x123456, -1}},
         148},
        {"TI 25: parameter 2 keeps its low ten bits", {0x00, 25, 0x12, 0x34}, {}, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage message;
        const Received r = Decode(Variable({1}, 0x08, c.objects), message, 1);
        EXPECT_EQ(r.status, FS_COMPLETE);
        EXPECT_EQ(r.errorFlags, 0u);
        EXPECT_EQ(message.GetCode(), c.ti);
        EXPECT_EQ(Points(message), c.points);
    }
    CKTMessage own;
    Decode(Variable({1}, 0x08, {0x00, 25, 0x12, 0x34}), own, 1);
    EXPECT_EQ(ParamAt(own, T::kParamStation), 0x234);
    EXPECT_EQ(ParamAt(own, T::kParamMask), NOT_SET);
}

TEST_F(Tg800, ObjectTextsAndPointIdentity) {
    ASSERT_TRUE(line.loaded);
    // Format 1: station 1, group parts 0, 2 and 3, object 4.
    CKTMessage m;
    Decode(Variable({1}, 0x08, {0xD0, 0x15, 0x64, 0x00, 0x02}), m, 1);
    EXPECT_EQ(Text(line, m, 5), "IAC: 3 E:0,S:1 <Measurand>");
    const std::vector<Point> points = Points(m);
    ASSERT_EQ(points.size(), 1u);
    PointKey key;
    key.Set(PointKey::GroupNumber, 1 << 9 | 2 << 4 | 3);
    EXPECT_EQ(p().FormatPointIdPart(key, PointKey::GroupNumber, 0), "1.0.2.3");
    PointKey parsed;
    ASSERT_TRUE(p().ParsePointIdPart(parsed, PointKey::GroupNumber, "1.0.2.3"));
    EXPECT_EQ(parsed.Get(PointKey::GroupNumber), key.Get(PointKey::GroupNumber));
    EXPECT_FALSE(p().ParsePointIdPart(parsed, PointKey::GroupNumber, "1.x.2"));
    // An extended address shows no group, and no group text means extended.
    key.Set(PointKey::GroupNumber, T::kGroupExtended);
    EXPECT_EQ(p().FormatPointIdPart(key, PointKey::GroupNumber, 0), "");
    ASSERT_TRUE(p().ParsePointIdPart(parsed, PointKey::GroupNumber, ""));
    EXPECT_EQ(parsed.Get(PointKey::GroupNumber), T::kGroupExtended);
    // A block of indications becomes eight points in a row, each with its
    // quality bit shown as Valid or Invalid.
    std::vector<PointKey> keys;
    std::vector<CQorTypeData> values;
    PointKey block;
    block.Set(PointKey::PointType, PT_DI);
    block.Set(PointKey::PointNumber, 16);
    CQorTypeData v(0xA5, 8, TD_BITS);
    v.SetAttribute2(0x01);
    p().ExpandPointValues({block, v, &keys, &values});
    ASSERT_EQ(keys.size(), 8u);
    EXPECT_EQ(keys[7].Get(PointKey::PointNumber), 23);
    EXPECT_EQ(values[0].GetValue(), 1u);
    EXPECT_EQ(values[1].GetValue(), 0u);
    EXPECT_EQ(values[0].GetAttribute2(), 0x80);

    // Quality of an indication and of a counter.
    CString annotation;
    PointKey indication;
    indication.Set(PointKey::PointType, PT_DI2);
    CQorTypeData state(2, 2, TD_BITS);
    state.SetAttribute2(0xA2);
    p().FormatValueAnnotation(annotation, state, indication);
    EXPECT_EQ(annotation, "Invalid,IN4");
    p().FormatDigitalValue(annotation, state, 0);
    EXPECT_EQ(annotation, "On");
    PointKey counter;
    counter.Set(PointKey::PointType, PT_PI);
    CQorTypeData count(5, 24, TD_UNSIGNED);
    count.SetAttribute2(0x48);
    p().FormatValueAnnotation(annotation, count, counter);
    EXPECT_EQ(annotation, "FZI,ZUE");
}

// The clock of a time synchronization carries the simulated RTU's clock and
// reads back as that date and time.
TEST_F(Tg800, TimeSynchronizationCarriesTheRtuClock) {
    ASSERT_TRUE(line.loaded);
    const std::pair<const char*, int> clock[] = {{"rtu_year", 2026}, {"rtu_month", 3},  {"rtu_day", 14},
                                                 {"rtu_hour", 15},   {"rtu_minute", 9}, {"rtu_second", 26},
                                                 {"rtu_msec", 535}};
    for (const auto& [key, value] : clock) line.settings.SetInt(CString(key), value);
    line.Reconfigure();
    const Octets frame = line.Encode(*line.Find("Time Synchronization"), 0);
    ASSERT_EQ(frame.size(), 4u + 2u + 2u + 6u + 2u);
    EXPECT_EQ(frame[6], 0x00);
    EXPECT_EQ(frame[7], 135);
    EXPECT_EQ(frame[8] << 8 | frame[9], 26 << 9 | 3 << 5 | 14);
    const DWORD low = static_cast<DWORD>(frame[10] << 24 | frame[11] << 16 | frame[12] << 8 | frame[13]);
    EXPECT_EQ(low & 0x1FFFFFFF, 15u << 24 | 9u << 16 | 26u << 10 | 535u);
    CKTMessage m;
    const Received r = Decode(frame, m, 0);
    EXPECT_EQ(r.status, FS_COMPLETE);
    ASSERT_NE(r.exchange, nullptr);
    EXPECT_EQ(r.exchange->GetName(), "Time Synchronization");
    bool stamped = false;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        m.GetValue(i, kind, value, key, format);
        if (kind != ET_DATETIME) continue;
        SYSTEMTIME st;
        value.GetTimeStamp().GetAsSystemTimeMs(st);
        EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds}),
                  std::vector<int>({2026, 3, 14, 15, 9, 26, 535}));
        stamped = true;
    }
    EXPECT_TRUE(stamped);
}

// A two-octet time tag takes its hour and minute from the last four-octet tag.
TEST_F(Tg800, ShortTimeTagsCompleteFromTheLastFullOne) {
    ASSERT_TRUE(line.loaded);
    // Hour 13, minute 45, second 7, 250 ms; the indication octet's bit 4 says
    // four octets.
    const DWORD full = 13u << 24 | 45u << 18 | 7u << 10 | 250u;
    CKTMessage first;
    Decode(Variable({1}, 0x08,
                    {0x90, 0x10, 0x01, 0x12, static_cast<BYTE>(full >> 24), static_cast<BYTE>(full >> 16),
                     static_cast<BYTE>(full >> 8), static_cast<BYTE>(full)}),
           first, 1);
    EXPECT_EQ(first.GetErrorFlags(), 0u);
    const WORD part = 9u << 10 | 500u;
    CKTMessage second;
    Decode(Variable({1}, 0x08, {0x90, 0x10, 0x02, 0x02, static_cast<BYTE>(part >> 8), static_cast<BYTE>(part)}), second,
           1);
    EXPECT_EQ(second.GetErrorFlags(), 0u);
    for (UINT i = 0; i < second.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        second.GetValue(i, kind, value, key, format);
        if (kind != ET_XDIGITAL) continue;
        SYSTEMTIME st;
        value.GetTimeStamp().GetAsSystemTimeMs(st);
        EXPECT_EQ(st.wHour, 13);
        EXPECT_EQ(st.wMinute, 45);
        EXPECT_EQ(st.wSecond, 9);
        EXPECT_EQ(st.wMilliseconds, 500);
    }
}

// Frames that cannot be read to the end: the object that fails ends the
// objects, what is left stays as bare octets and the frame is incomplete.
TEST_F(Tg800, BrokenObjectsAreMarked) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* what;
        Octets objects;
    };
    const Case cases[] = {
        {"TI 5 is not interpreted", {0x00, 5, 0x10, 0x01, 0x02, 0xAA, 0xBB}},
        {"a measurand cut short", {0xD0, 0x10, 0x04, 0xFF}},
        {"a mask promising more blocks than there are", {0x10, 15, 0x00, 0x10, 0x03, 0xA5, 0x80}},
        {"a count beyond the frame", {0x00, 175, 0x00, 0x01, 0x09, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage message;
        const Octets frame = Variable({1}, 0x08, c.objects);
        const Received r = Decode(frame, message, 1);
        EXPECT_EQ(r.status, FS_ERROR);
        EXPECT_TRUE(r.errorFlags & CEF_INCOMPLETE);
        EXPECT_EQ(message.GetSpanCount(), frame.size());  // every octet is shown
    }
}

// A variable frame whose length octets differ keeps the octets that follow
// it until the line goes quiet as bare octets: none is lost, and the frame is
// marked incomplete.
TEST_F(Tg800, NoOctetOfABurstIsLost) {
    ASSERT_TRUE(line.loaded);
    const Octets cases[] = {
        {0x68, 0x0A, 0x68, 0x01, 0x69, 0x00, 0x87, 0x00, 0x2F, 0x02, 0x03, 0x10, 0x01, 0xA9, 0x00},
    };
    for (const Octets& frame : cases) {
        CKTMessage message;
        const Received r = Decode(frame, message, 0);
        EXPECT_EQ(r.status, FS_ERROR);
        EXPECT_TRUE(r.errorFlags & CEF_INCOMPLETE);
        EXPECT_EQ(message.GetSpanCount(), frame.size());
    }
}

// The security word of a command is the complement of the command check
// over the octets before it, as an independent CRC computes it.
TEST_F(Tg800, CommandSecurityWordAgainstAnIndependentCrc) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* setPoint = line.Find("Set Point");
    ASSERT_NE(setPoint, nullptr);
    setPoint->SetValueAt(T::kParamControlValue, -1234);
    setPoint->SetValueAt(T::kParamStation, 517);
    setPoint->SetValueAt(T::kParamObject, 77);
    const Octets frame = line.Encode(*setPoint, 0);
    ASSERT_EQ(frame.size(), 4u + 2u + 7u + 2u + 2u);
    const Octets command(frame.begin() + 6, frame.begin() + 13);
    EXPECT_EQ(command[0] >> 4, 3);  // format 3
    EXPECT_EQ(command[1], 131);
    EXPECT_EQ(static_cast<int16_t>(command[5] << 8 | command[6]), -1234);
    const WORD word = static_cast<WORD>(frame[13] << 8 | frame[14]);
    EXPECT_EQ(word, SecurityWord(command));

    CKTMessage good;
    Received r = Decode(frame, good, 0);
    EXPECT_EQ(r.status, FS_COMPLETE);
    ASSERT_NE(r.exchange, nullptr);
    EXPECT_EQ(r.exchange->GetName(), "Set Point");
    EXPECT_EQ(ParamAt(good, T::kParamStation), 517);
    EXPECT_EQ(ParamAt(good, T::kParamObject), 77);
    EXPECT_EQ(Points(good), (std::vector<Point>{{ET_ANALOG_CTL, PT_AO, 77, -1234, -1}}));

    // A word that is not the complement: the command is a check-code error
    // and its two octets carry the mark.
    Octets bad = frame;
    bad[14] ^= 0x01;
    bad[15] = Sum(Octets(bad.begin() + 4, bad.end() - 2));
    CKTMessage marked;
    r = Decode(bad, marked, 0);
    EXPECT_EQ(r.status, FS_ERROR);
    EXPECT_TRUE(r.errorFlags & CEF_CHECK_CODE);
    int low = 0, high = 0, flags = 0;
    ASSERT_TRUE(marked.GetSpan(14, low, high, flags));
    EXPECT_TRUE(flags & CEF_CHECK_CODE);
    ASSERT_TRUE(marked.GetSpan(12, low, high, flags));
    EXPECT_FALSE(flags & CEF_CHECK_CODE);

    // The pulse command's word covers the five header octets.
    const Octets pulse = line.Encode(*line.Find("Pulse Command"), 0);
    ASSERT_EQ(pulse.size(), 4u + 2u + 5u + 2u + 2u);
    EXPECT_EQ(static_cast<WORD>(pulse[11] << 8 | pulse[12]),
              SecurityWord(Octets(pulse.begin() + 6, pulse.begin() + 11)));
}

// Every template is written as its layout and read back into its exchange,
// with one- and two-octet link addresses.
TEST_F(Tg800, TemplatesWriteTheirFramesAndReadBack) {
    ASSERT_TRUE(line.loaded);
    for (int size : {1, 2}) {
        SetAddressSize(size);
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                if (e->DirectionRange(0, direction).empty()) continue;
                SCOPED_TRACE(std::string(e->GetName().c_str()) + " size " + std::to_string(size) + " direction " +
                             std::to_string(direction));
                e->SetValueAt(T::kParamLinkAddress, size == 2 ? 0x0102 : 7);
                const Octets frame = line.Encode(*e, direction);
                ASSERT_FALSE(frame.empty());
                if (frame[0] == 0xE5) {
                    EXPECT_EQ(frame.size(), 1u);
                    continue;
                }
                EXPECT_EQ(frame.back(), 0x16);
                const size_t from = frame[0] == 0x68 ? 4 : 1;
                EXPECT_EQ(frame[frame.size() - 2],
                          Sum(Octets(frame.begin() + static_cast<long>(from), frame.end() - 2)));
                if (frame[0] == 0x68) {
                    EXPECT_EQ(frame[1], frame.size() - 6);
                    EXPECT_EQ(frame[2], frame[1]);
                }
                CKTMessage message;
                const Received r = Decode(frame, message, direction);
                EXPECT_EQ(r.status, FS_COMPLETE);
                EXPECT_EQ(r.errorFlags, 0u);
                EXPECT_EQ(message.GetChannel(), direction);
                EXPECT_EQ(T::LinkAddress(message), size == 2 ? 0x0102 : 7);
                EXPECT_EQ(message.GetSpanCount(), frame.size());
                if (e->FindElementByFlags(0, direction, FALSE) == 0) {
                    ASSERT_NE(r.exchange, nullptr);
                    EXPECT_EQ(r.exchange->GetName(), e->GetName());
                }
            }
        }
    }
}

// A measurand sent as a float keeps its sign; the object's other fields
// follow it.
TEST_F(Tg800, FloatMeasurandsKeepTheirSign) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* e = line.Find("Measurand Event");
    ASSERT_NE(e, nullptr);
    const Octets frame = line.Encode(*e, 1);
    CKTMessage m;
    const Received r = Decode(frame, m, 1);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(m.GetCode(), 4);
    bool sawFloat = false;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        m.GetValue(i, kind, value, key, format);
        if (value.GetType() != TD_DOUBLE) continue;
        sawFloat = true;
        EXPECT_LT(value.GetDouble(), 0.0);
        EXPECT_EQ(value.GetDouble(), static_cast<double>(e->GetElement(9).GetValue().GetInt64()));
    }
    EXPECT_TRUE(sawFloat);
}

// The toggle bit: cleared by a primary Reset VE, flipped by each response to
// an FA function, written into the next FA request.
TEST_F(Tg800, ToggleBitFollowsTheLink) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* cyclic = line.Find("Read Cyclic");
    ASSERT_NE(cyclic, nullptr);
    CKTMessage m;
    Decode(Fixed({1}, 0x01), m, 0);  // Reset VE
    EXPECT_EQ(p().GetToggleBit(), 0);
    EXPECT_EQ(line.Encode(*cyclic, 0)[2], 0x89);
    Decode(Fixed({1}, 0x89), m, 0);
    Decode({0xE5}, m, 1);
    EXPECT_EQ(p().GetToggleBit(), 1);
    EXPECT_EQ(line.Encode(*cyclic, 0)[2], 0x99);
    Decode(Fixed({1}, 0x00), m, 1);
    EXPECT_EQ(p().GetToggleBit(), 0);
    // A broadcast does not touch the link state; Reset VE itself has no FA.
    Decode(Fixed({255}, 0x01), m, 0);
    Decode({0xE5}, m, 1);
    EXPECT_EQ(p().GetToggleBit(), 1);
    EXPECT_EQ(line.Encode(*line.Find("Reset VE"), 0)[2], 0x01);
}

// ---- the RTU simulator ------------------------------------------------------------------------

namespace {

class Tg800Sim : public Tg800 {
protected:
    Tg800Sim() {
        args = RunnerArgs{&line.components, &line.exchanges, &lock,          &stats,
                          &line.settings,   &line.options,   &line.pointInfo};
        sim = std::make_unique<CKTRtuSimTG800>(line.p(), args);
    }
    // A request with the control octet the master sent; the reply it queued
    // (the list's last), if any.
    std::vector<CKTExchange*> Request(BYTE control) {
        CKTMessage message;
        const Received r = Decode(Fixed({1}, control), message, 0);
        EXPECT_EQ(r.status, FS_COMPLETE);
        sim->QueueReply(&message, r.exchange, nullptr);
        const std::vector<CKTExchange*> replies = sim->GetReplyList();
        if (replies.empty()) return {};
        return {replies.back()};
    }

    CQorCriticalSection lock;
    LineStatistics stats;
    RunnerArgs args;
    std::unique_ptr<CKTRtuSimTG800> sim;
};

}  // namespace

TEST_F(Tg800Sim, ReadEventTakesTheOldestQueuedEvent) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* readEvent = line.Find("Read Event");
    CKTExchange* cyclic = line.Find("Read Cyclic");
    CKTExchange* indication = line.Find("Indication Event");
    CKTExchange* measurand = line.Find("Measurand Event");
    ASSERT_TRUE(readEvent && cyclic && indication && measurand);
    sim->ReadSettings();
    EXPECT_TRUE(sim->GetUnsolicitedFlag());  // on when the setting is absent

    EXPECT_EQ(Request(0xA9), (std::vector<CKTExchange*>{readEvent}));  // nothing queued
    sim->QueueUnsolicited(indication);
    sim->QueueUnsolicited(measurand);
    sim->QueueUnsolicited(indication);  // due twice, queued once
    EXPECT_EQ(sim->GetQueue(0), (std::vector<CKTExchange*>{indication, measurand}));
    EXPECT_TRUE(sim->GetUnsolicitedList().empty());
    EXPECT_EQ(Request(0x89), (std::vector<CKTExchange*>{cyclic}));  // Read Cyclic never takes an event
    EXPECT_EQ(Request(0xB9), (std::vector<CKTExchange*>{indication}));
    EXPECT_EQ(Request(0xA9), (std::vector<CKTExchange*>{measurand}));
    EXPECT_EQ(Request(0xA9), (std::vector<CKTExchange*>{readEvent}));

    line.settings.SetInt(CString(keys::unsolicited), 0);
    sim->ReadSettings();
    sim->QueueUnsolicited(indication);
    EXPECT_TRUE(sim->GetQueue(0).empty());
}

// Master against RTU over a pseudo-terminal cable, with one- and two-octet
// link addresses: the RTU queues its due events and answers the master's
// Read Event requests with them, each frame summed and ended as the layout
// says.
class Tg800Pair : public ::testing::TestWithParam<int> {};

TEST_P(Tg800Pair, MasterReadsTheRtusQueuedEvents) {
    const int size = GetParam();
    const LONG address = size == 2 ? 0x0203 : 3;
    ProtocolPair pair(T::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu([&](ProtocolLine& rtu) {
        rtu.settings.SetInt(CString("address_size"), size);
        for (const char* name : {"Indication Event", "Measurand Event"}) {
            CKTExchange* e = rtu.Find(name);
            e->SetValueAt(T::kParamLinkAddress, address);
            e->SetPeriod(400);
            e->SetTransmit(TRUE);
        }
        for (CKTExchange* e : rtu.exchanges) e->SetValueAt(T::kParamLinkAddress, address);
    })) << pair.FirstLine();
    pair.master->settings.SetInt(CString("address_size"), size);
    for (CKTExchange* e : pair.master->exchanges) e->SetValueAt(T::kParamLinkAddress, address);
    ASSERT_NE(pair.Poll("Read Event", {{T::kParamLinkAddress, address}}, 150), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> indications = pair.Replies("Indication Event", 2);
    const std::vector<CKTMessage> measurands = pair.Replies("Measurand Event", 2);
    pair.StopMaster();
    ASSERT_GE(indications.size(), 2u);
    ASSERT_GE(measurands.size(), 2u);
    for (const CKTMessage& m : indications) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        EXPECT_EQ(T::LinkAddress(m), address);
        EXPECT_EQ(m.GetCode(), 2);
    }
    for (const CKTMessage& m : measurands) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        EXPECT_EQ(m.GetCode(), 4);
    }
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Read Event");
    EXPECT_EQ(seen[0].params[T::kParamLinkAddress], address);
    for (int direction : {0, 1})
        for (const Octets& f : CutFrames(pair.Wire(direction), size)) {
            if (f.size() == 1) {
                EXPECT_EQ(f[0], 0xE5);
                continue;
            }
            ASSERT_GE(f.size(), 5u);
            EXPECT_EQ(f.back(), 0x16);
            const size_t from = f[0] == 0x68 ? 4 : 1;
            EXPECT_EQ(f[f.size() - 2], Sum(Octets(f.begin() + static_cast<long>(from), f.end() - 2)));
        }
}

INSTANTIATE_TEST_SUITE_P(AddressSizes, Tg800Pair, ::testing::Values(1, 2));

// Master against RTU over a pseudo-terminal cable: the RTU queues a counter
// and a block of indications and answers the master's Read Event requests
// with them; the master reads each into its own exchange and points.
TEST(Tg800CounterBlockPair, MasterReadsQueuedCountersAndBlocks) {
    ProtocolPair pair(T::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu([](ProtocolLine& rtu) {
        for (const char* name : {"Counter Event", "Indication Block"}) {
            CKTExchange* e = rtu.Find(name);
            ASSERT_NE(e, nullptr) << name;
            e->SetPeriod(400);
            e->SetTransmit(TRUE);
        }
    })) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Read Event", {{T::kParamLinkAddress, 1}}, 150), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> counters = pair.Replies("Counter Event", 2);
    const std::vector<CKTMessage> blocks = pair.Replies("Indication Block", 2);
    pair.StopMaster();
    ASSERT_GE(counters.size(), 2u);
    ASSERT_GE(blocks.size(), 2u);
    for (const CKTMessage& m : counters) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        EXPECT_EQ(m.GetCode(), 12);
        const std::vector<LinePoint> points = PointsOf(m);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0].kind, ET_XPULSE);
        EXPECT_EQ(points[0].value, 1000);
    }
    for (const CKTMessage& m : blocks) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        EXPECT_EQ(m.GetCode(), 15);
        // The installed mask 3: two entries.
        const std::vector<LinePoint> points = PointsOf(m);
        ASSERT_EQ(points.size(), 2u);
        for (const LinePoint& p : points) {
            EXPECT_EQ(p.kind, ET_DIGITAL);
            EXPECT_EQ(p.value, 0xA5);
        }
        EXPECT_EQ(points[1].number, points[0].number + 8);
    }
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Read Event");
}
// A block carries one entry for each bit of its mask, numbered from the
// object by the type's step.
TEST_F(Tg800, BlocksCarryAnEntryForEachMaskBit) {
    ASSERT_TRUE(line.loaded);
    const struct {
        const char* name;
        int type;
        int step;
    } cases[] = {{"Counter Block", ET_XPULSE, 1},
                 {"Counter Block (Pairs)", ET_XPULSE, 2},
                 {"Indication Block", ET_DIGITAL, 8},
                 {"Measurand Block", ET_ANALOG, 1},
                 {"Digital Measurand Block", ET_DIGITAL, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKTExchange* e = line.Find(c.name);
        ASSERT_NE(e, nullptr);
        e->SetValueAt(T::kParamMask, 0x0D);  // bits 0, 2 and 3
        const Octets frame = line.Encode(*e, 1);
        CKTMessage message;
        const Received r = Decode(frame, message, 1);
        EXPECT_EQ(r.status, FS_COMPLETE);
        EXPECT_EQ(r.errorFlags, 0u);
        EXPECT_EQ(r.exchange, e);
        const std::vector<LinePoint> points = PointsOf(message);
        ASSERT_EQ(points.size(), 3u);
        const LONG object = e->GetValueAt(T::kParamObject);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(points[k].kind, c.type);
            EXPECT_EQ(points[k].number, object + c.step * (k == 0 ? 0 : static_cast<int>(k) + 1));
        }
    }
}
