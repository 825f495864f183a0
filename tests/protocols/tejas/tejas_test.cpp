// Valmet and Tejas: the classes under their ids, the check-code choice, the
// direction and function-code rules, the point counts and layouts, the time
// of day, the texts of the status and configuration fields; every template
// written and read back; Kestrix as master against Kestrix as RTU over a
// pseudo-terminal cable and, for the TCP form, over a loopback connection.
#include <gtest/gtest.h>

#include <typeinfo>

#include "core/keys.h"
#include "protocols/tejas/protocol_tejas.h"
#include "tests/support/check_codes.h"
#include "tests/support/monitor_rig.h"
#include "tests/support/protocol_pair.h"
#include "tests/support/tcp_pair.h"

using namespace kxtest;

namespace {

using T = CProtocolAsynchTejas;

// A frame with its LRC.
Octets WithLrc(Octets f) {
    f.push_back(XorCheck(f));
    return f;
}

// The values of a message with their texts as the views show them.
std::vector<CString> Texts(ProtocolLine& line, const CKTMessage& m) {
    std::vector<CString> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        CString text;
        line.p().FormatField(text, m, static_cast<int>(i), 0, line.components);
        out.push_back(text);
    }
    return out;
}

}  // namespace

TEST(TejasRegistry, EachIdMakesItsClass) {
    struct Case {
        int id;
        const std::type_info& type;
        int port;
        PropertyPageList pages;
    };
    const Case cases[] = {
        {protocol_id::kValmetSeries3, typeid(T), 0, {SettingsPageId::Asynch, SettingsPageId::Tejas}},
        {protocol_id::kValmetSeries5, typeid(T), 0, {SettingsPageId::Asynch, SettingsPageId::Tejas}},
        {protocol_id::kTejasSeries5X, typeid(T), 0, {SettingsPageId::Asynch, SettingsPageId::Tejas}},
        {protocol_id::kTejasSeries5XTcp, typeid(CProtocolAsynchTejasTCP), 20000, {SettingsPageId::Host}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ProtocolLine line(c.id);
        ASSERT_TRUE(line.loaded);
        EXPECT_EQ(typeid(line.p()), c.type);
        EXPECT_EQ(line.p().GetConnectionPort(), c.port);
        EXPECT_EQ(line.p().GetPropertyPages(), c.pages);
    }
    ProtocolLine tcp(protocol_id::kTejasSeries5XTcp);
    tcp.options.SetInt(CString(keys::connection_port), 20001);
    tcp.Reconfigure();
    EXPECT_EQ(tcp.p().GetConnectionPort(), 20001);
}

// "security_type" chooses the check code, and a new setting replaces it.
TEST(Tejas, SecurityTypeChoosesTheCheckCode) {
    ProtocolLine line(protocol_id::kValmetSeries5);
    ASSERT_TRUE(line.loaded);
    CKTExchange* scan = line.Find("Analog Scan");
    ASSERT_NE(scan, nullptr);
    struct Case {
        int type;
        int size;
        const char* caption;
    };
    for (const Case& c : {Case{1, 2, "CRC"}, Case{0, 1, "LRC"}, Case{1, 2, "CRC"}}) {
        SCOPED_TRACE(c.type);
        line.settings.SetInt(CString(keys::security_type), c.type);
        line.Reconfigure();
        EXPECT_EQ(line.p().GetCheckCodeSize(), c.size);
        EXPECT_EQ(line.p().CheckCodeName(), c.caption);
        const Octets f = line.Encode(*scan, 0);
        ASSERT_GT(f.size(), 3u);
        const Octets body(f.begin(), f.end() - c.size);
        if (c.size == 1) {
            EXPECT_EQ(f.back(), XorCheck(body));
        }
        if (c.size == 2) {
            EXPECT_EQ(Crc16Reflected(body, 0), f[f.size() - 2] | (f.back() << 8));
        }
    }
}

// The first octet's bit 7 says the direction; a request's flag bits do not
// keep it from its exchange, and its first field names them.
TEST(Tejas, DirectionAndRequestFlags) {
    ProtocolLine line(protocol_id::kValmetSeries3);
    ASSERT_TRUE(line.loaded);
    struct Case {
        BYTE function;
        int direction;
        const char* flags;
    };
    const Case cases[] = {
        {0x81, 0, "[Reset Status Change Queue]"},
        {0xC1, 0, "[Reset Status Change Queue,Reset Analog Change Queue]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        CKTMessage m;
        const Received r = line.Decode(WithLrc({c.function, 0x01, 0x00, 0x04}), m, 1);
        EXPECT_EQ(r.status, FS_COMPLETE);
        ASSERT_NE(r.exchange, nullptr);
        EXPECT_EQ(r.exchange->GetName(), "Analog Scan");
        EXPECT_EQ(r.exchange->GetElement(r.elementIndex).GetFlags(), 1);  // its response part follows
        // As the line monitor shows it.
        const CString first = ShownFields(line.p(), m, line.components).at(0);
        EXPECT_TRUE(std::string(first.c_str()).ends_with(c.flags)) << first.c_str();
    }
    // A response (bit 7 clear) matches the response part: the answer to the
    // scan, its four analogs numbered from the start point.
    CKTMessage reply;
    const Received r = line.Decode(WithLrc({0x01, 0x00, 0x00, 0x00, 0x05, 0xFF, 0xFE, 0x01, 0x00, 0x80, 0x00}), reply,
                                   0, TRUE, {1, NOT_SET, NOT_SET, NOT_SET, 10, 4, NOT_SET});
    EXPECT_EQ(r.status, FS_COMPLETE);
    ASSERT_NE(r.exchange, nullptr);
    EXPECT_EQ(r.exchange->GetName(), "Analog Scan");
    EXPECT_EQ(PointsOf(reply), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 10, 5},
                                                       {ET_ANALOG, PT_AI, 11, -2},
                                                       {ET_ANALOG, PT_AI, 12, 256},
                                                       {ET_ANALOG, PT_AI, 13, -32768}}));
}

TEST(Tejas, PointCountsFollowTheFunction) {
    ProtocolLine line(protocol_id::kValmetSeries3);
    ASSERT_TRUE(line.loaded);
    CKTExchange* scan = line.Find("Analog Scan");
    ASSERT_NE(scan, nullptr);
    CKTExchangeElement point;
    point.SetType(ET_ANALOG);
    point.SetFlags(1);
    const ValueList values{1, NOT_SET, NOT_SET, NOT_SET, 0, 9, NOT_SET};
    struct Case {
        int function;
        int count;
    };
    for (const Case& c : {Case{3, 2}, Case{1, 9}, Case{2, 9}, Case{10, 9}, Case{15, 9}, Case{28, 9}, Case{30, 9},
                          Case{4, 0}, Case{11, 0}, Case{-1, 0}}) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(line.p().GetPointCount(c.function, *scan, point, 0, 0, values, line.components, {}), c.count);
    }
    EXPECT_EQ(line.p().GetPointCount(1, *scan, point, 0, 0, {}, line.components, {}), 1);  // no values
    point.SetFlags(0);
    EXPECT_EQ(line.p().GetPointCount(1, *scan, point, 0, 0, values, line.components, {}), 1);  // a request
    point.SetFlags(1);
    point.SetType(ET_CONSTANT);
    EXPECT_EQ(line.p().GetPointCount(1, *scan, point, 0, 0, values, line.components, {}), 0);
}

// The exception layouts: a value and its point number in three octets, a
// state and its point number in two.
TEST(Tejas, ExceptionFields) {
    ProtocolLine line(protocol_id::kValmetSeries3);
    ASSERT_TRUE(line.loaded);
    CKTExchange* scan = line.Find("Analog Scan");
    ASSERT_NE(scan, nullptr);
    for (int type : {ET_XANALOG, ET_XDIGITAL}) {
        SCOPED_TRACE(type);
        CKTExchange x = *scan;
        x.GetElements().back().SetType(type);
        x.SetChanged(TRUE);
        x.SetValueAt(T::kParamPoint, 40);
        x.SetValueAt(T::kParamCount, 2);
        // Function, status, queue, then two points from point 40: the
        // number in front of a 16-bit value or a state octet.
        const Octets f = line.Encode(x, 1, x.GetValues());
        const size_t width = type == ET_XANALOG ? 3 : 2;
        ASSERT_EQ(f.size(), 3 + 2 * width + 1);
        EXPECT_EQ(f[3], 40);
        EXPECT_EQ(f[3 + width], 41);
        EXPECT_EQ(f.back(), XorCheck(Octets(f.begin(), f.end() - 1)));
        ExchangeList only{&x};
        CQorBitArray records;
        CKTMessage m;
        std::vector<RxChar> chars;
        for (BYTE b : f) chars.push_back({b});
        m.GetParamValues() = x.GetValues();
        const Received r = Receive(line.p(), records, &only, line.components, chars, m, 1, TRUE);
        EXPECT_EQ(r.status, FS_COMPLETE);
        const std::vector<LinePoint> points = PointsOf(m);
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[0].number, 40);
        EXPECT_EQ(points[1].number, 41);
        EXPECT_EQ(points[0].type, type == ET_XANALOG ? PT_AI : PT_DI);
    }
}

// The value of the functions 16-27 is 12 bits, its high four in the first
// octet; the point is parameter 1 where a constant carries it.
TEST(Tejas, TwelveBitValueAndItsPoint) {
    ProtocolLine line(protocol_id::kValmetSeries3);
    ASSERT_TRUE(line.loaded);
    CKTExchange* output = line.Find("Analog Output");
    ASSERT_NE(output, nullptr);
    line.p().SetPointParam(*output, 9);
    EXPECT_EQ(output->GetValueAt(T::kParamControlPoint), 9);
    EXPECT_EQ(line.p().GetPointParam(*output), 9);
    output->SetValueAt(T::kParamValue, 0xFABC);
    EXPECT_EQ(line.Encode(*output, 0), WithLrc({0x90, 0x01, 9, 0x0A, 0xBC}));
    CKTMessage m;
    const Received r = line.Decode(WithLrc({0x90, 0x01, 9, 0x0A, 0xBC}), m, 0);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(ParamAt(m, T::kParamValue), 0xABC);
    // Without a constant of parameter 1 the point is parameter 2.
    CKTExchange* scan = line.Find("Analog Scan");
    line.p().SetPointParam(*scan, 4);
    EXPECT_EQ(scan->GetValueAt(T::kParamPoint), 4);
}

// The time of day in 6.25 ms units from the RTU clock.
TEST(Tejas, TimeSetCountsSixAndAQuarterMilliseconds) {
    ProtocolLine line(protocol_id::kTejasSeries5X);
    ASSERT_TRUE(line.loaded);
    for (const auto& [key, value] : {std::pair{"rtu_hour", 1}, {"rtu_minute", 0}, {"rtu_second", 0}, {"rtu_msec", 0}})
        line.settings.SetInt(CString(key), value);
    line.Reconfigure();
    CKTExchange* set = line.Find("Time Set");
    ASSERT_NE(set, nullptr);
    const Octets f = line.Encode(*set, 0);
    // 9Eh, the two-octet address, 576000 (3,600,000 ms / 6.25), the LRC.
    EXPECT_EQ(f, WithLrc({0x9E, 0x00, 0x01, 0x08, 0xCA, 0x00}));
    CKTMessage m;
    ASSERT_EQ(line.Decode(WithLrc({0x1E, 0x00, 0x00, 0x08, 0xCA, 0x00}), m, 0).status, FS_COMPLETE);
    EXPECT_EQ(Texts(line, m).at(3), "Time: 3600000.00 msec");
}

// The status, queue, error and configuration texts by function and value.
TEST(Tejas, FieldTexts) {
    struct Case {
        const char* what;
        int id;
        Octets response;                 // without its LRC
        std::vector<const char*> texts;  // of values 1 on
    };
    const Case cases[] = {
        {"queue overflow", protocol_id::kValmetSeries3, {0x01, 0x00, 0xFF}, {"", "COS Queue Overflow"}},
        {"status and queue",
         protocol_id::kValmetSeries3,
         {0x01, 0x11, 0x07},
         {"[Power-fail,Malfunction]", "COS Queue 7"}},
        {"errors",
         protocol_id::kValmetSeries5,
         {0x0B, 0x00, 0x00, 0x01, 0x03, 0x10, 0x00, 0x88},
         {"", "", "", "[No such data,Bad start pt]", "[ ]", "", "[No pre-select,D/A not oper'ed]"}},
        {"configuration, Series III",
         protocol_id::kValmetSeries3,
         {0x0C, 0x00, 0x00, 0x27, 0x53, 0x85},
         {"", "", "AI Refs, 3 AIs, 1 Accs", "HSA, 3 Status Cards, Acc Form A/C", "CAM/DAC/8, RTU Addr 5"}},
        {"configuration, Series V",
         protocol_id::kValmetSeries5,
         {0x0C, 0x00, 0x00, 0x27, 0x53, 0x85},
         {"", "", "39 Analog Points", "83 Status Points", "133 Accumulator Points"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProtocolLine line(c.id);
        ASSERT_TRUE(line.loaded);
        CKTMessage m;
        ASSERT_EQ(line.Decode(WithLrc(c.response), m, 0).status, FS_COMPLETE);
        m.SetChannel(1);  // as the port marks a response
        const std::vector<CString> texts = Texts(line, m);
        ASSERT_GE(texts.size(), c.texts.size() + 1);
        for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(texts[i + 1], c.texts[i]) << i + 1;
    }
    // The timer word of the functions 34 and 35.
    ProtocolLine line(protocol_id::kValmetSeries3);
    CKTMessage m;
    m.SetChannel(1);
    m.SetCode(34);
    FieldFormatArgs f;
    f.message = &m;
    f.valueIndex = 3;
    f.value = CQorTypeData(0x8000 | (4 << 8) | (2 << 6) | 3, 16, TD_UNSIGNED);
    CString text;
    EXPECT_EQ(line.p().FormatData(text, f), FieldLayout::NewLine);
    EXPECT_EQ(text, "R/L Group 2 Timer 1: 150 msec Timer 2: 200 msec");
    m.SetCode(14);
    EXPECT_EQ(line.p().FormatData(text, f), FieldLayout::NewLine);
    EXPECT_EQ(text, "Analog Count 33923");
    m.SetCode(5);
    EXPECT_EQ(line.p().FormatData(text, f), FieldLayout::None);
    EXPECT_EQ(text, "");
}

// Both directions of every template go out with their check code and read
// back into their exchange.
TEST(Tejas, TemplatesWriteTheirFramesAndReadThemBack) {
    for (int id : {protocol_id::kValmetSeries3, protocol_id::kValmetSeries5, protocol_id::kTejasSeries5X}) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded) << id;
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << id << " " << e->GetName().c_str() << " " << direction);
                const Octets f = line.Encode(*e, direction, direction == 1 ? e->GetValues() : ValueList{});
                ASSERT_GE(f.size(), 2u);
                EXPECT_EQ(f.back(), XorCheck(Octets(f.begin(), f.end() - 1)));
                EXPECT_EQ((f[0] & 0x80) != 0, direction == 0);
                CKTMessage m;
                const Received r =
                    line.Decode(f, m, 1 - direction, TRUE, direction == 1 ? e->GetValues() : ValueList{});
                EXPECT_EQ(r.status, FS_COMPLETE);
                EXPECT_EQ(r.errorFlags, 0u);
                EXPECT_EQ(r.exchange, e);
            }
        }
    }
}

TEST(TejasPair, MasterAndRtuOverAPseudoTerminalCable) {
    for (int id : {protocol_id::kValmetSeries3, protocol_id::kTejasSeries5X}) {
        SCOPED_TRACE(id);
        ProtocolPair pair(id);
        ASSERT_TRUE(pair.Ok());
        ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
        ASSERT_NE(pair.Poll("Analog Scan", {{T::kParamStart, 30}, {T::kParamCount, 3}}), nullptr);
        ASSERT_NE(pair.Poll("Status Scan", {{T::kParamStart, 0}, {T::kParamCount, 16}}), nullptr);
        ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
        const std::vector<CKTMessage> analogs = pair.Replies("Analog Scan", 2);
        const std::vector<CKTMessage> status = pair.Replies("Status Scan", 2);
        pair.StopMaster();
        ASSERT_GE(analogs.size(), 2u);
        ASSERT_GE(status.size(), 2u);
        EXPECT_EQ(analogs[0].GetErrorFlags(), 0u);
        std::vector<int> numbers;
        for (const LinePoint& p : PointsOf(analogs[0])) numbers.push_back(p.number);
        EXPECT_EQ(numbers, (std::vector<int>{30, 31, 32}));
        EXPECT_EQ(PointsOf(status[0]).size(), 2u);  // two octets of 8 inputs
        const std::vector<RtuFrame> seen = pair.StopRtu();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].errorFlags, 0u);
        EXPECT_EQ(seen[0].params.at(T::kParamCount), seen[0].exchange == "Analog Scan" ? 3 : 16);
        EXPECT_TRUE(pair.Texts().empty()) << pair.Texts()[0].c_str();
    }
}

TEST(TejasPair, TejasOverTcp) {
    TcpPair pair(CProtocolAsynchTejasTCP::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Accumulator Scan", {{T::kParamStart, 5}, {T::kParamCount, 4}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Accumulator Scan", 3);
    pair.StopMaster();
    ASSERT_GE(replies.size(), 3u);
    for (const CKTMessage& m : replies) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        std::vector<int> numbers;
        for (const LinePoint& p : PointsOf(m)) numbers.push_back(p.number);
        EXPECT_EQ(numbers, (std::vector<int>{5, 6, 7, 8}));
    }
    const std::vector<std::string> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "request Accumulator Scan");
    EXPECT_TRUE(pair.Texts().empty()) << pair.Texts()[0].c_str();
}
