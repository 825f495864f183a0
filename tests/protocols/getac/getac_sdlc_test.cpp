// GETAC SDLC: HDLC frames of address, control and function code, read into
// exchanges and points; the data-field captions by function code, the
// 24-bit analog exception records, deadbands, the clock field of five or
// eight octets, the control texts held against tshark, and master against
// RTU through the emulated line adapter.
#include <gtest/gtest.h>

#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "platform/system_time.h"
#include "protocols/getac/protocol_getac_sdlc.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_line.h"
#include "tests/support/receive_fixtures.h"
#include "tests/support/sdlc_tshark.h"

using namespace kxtest;

namespace {

using G = CProtocolGetacSDLC;

// The octets with their X.25 frame check, low octet first.
Octets Framed(Octets frame) {
    const uint16_t fcs = static_cast<uint16_t>(BitwiseCrc(CrcModel{16, 0x1021, 0xFFFF, true, true, 0xFFFF}, frame));
    frame.push_back(static_cast<BYTE>(fcs));
    frame.push_back(static_cast<BYTE>(fcs >> 8));
    return frame;
}

CString Field(G& p, const CKTMessage& m, const ComponentList& components, int i) {
    CString text;
    p.FormatField(text, m, i, 0, components);
    return text;
}

// A decoded message as the frame walk leaves it: the function code first,
// then address and control, then data fields of the given display format.
CKTMessage DataMessage(int function, std::initializer_list<LONGLONG> data, int format = DSP_DECIMAL) {
    CKTMessage m;
    m.SetChannel(1);
    UINT at = 0;
    for (LONGLONG v : {static_cast<LONGLONG>(function), LONGLONG{1}, LONGLONG{0x10}})
        m.InsertValue(at++, CQorTypeData(v, 8, TD_UNSIGNED), PointKey(), ET_CONSTANT, DSP_DECIMAL, 0, 0, FALSE);
    for (LONGLONG v : data)
        m.InsertValue(at++, CQorTypeData(v, 16, TD_UNSIGNED), PointKey(), ET_DATA, format, 0, 0, FALSE);
    return m;
}

// The point values of a message and its deadband values, in order.
std::vector<LinePoint> PointsAndDeadbands(const CKTMessage& m) {
    std::vector<LinePoint> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!m.GetValue(i, kind, value, key, format) || !(IsPointKind(kind) || kind == ET_DEADBAND)) continue;
        out.push_back({kind, key.Get(PointKey::PointType), key.Get(PointKey::PointNumber), value.GetInt64()});
    }
    return out;
}

}  // namespace

// The data fields of the function codes that name them: value index 3 is
// the first field after the function code.
TEST(GetacSdlc, DataFieldCaptionsByFunctionCode) {
    ProtocolLine line(G::kProtocolId);
    ASSERT_TRUE(line.loaded);
    G& p = *line.As<G>();
    struct Case {
        int function;
        int index;
        const char* text;
    };
    const Case cases[] = {
        {129, 3, "Hour: 7"},
        {139, 4, "Hour: 9"},
        {148, 3, "Hour: 7"},
        {244, 5, "Hour: 11"},
        {250, 3, "Hour: 7"},
        {248, 3, "Hour: 7"},
        {151, 4, "Count: 9"},
        {241, 4, "Count: 9"},
        {151, 3, "7"},
        {154, 3, "M: 7"},
        {239, 4, "CCT: 9"},
        {239, 5, ""},
        {240, 3, "Control Flag: 7"},
        {240, 4, "MW: 9"},
        {240, 5, "MVAR: 11"},
        {240, 6, ""},
        {238, 3, "Sys Err,WDT,RTU Driver"},
        {238, 5, "Sys Err,WDT,Multi-Points Selected"},
        {238, 7, ""},
        {200, 3, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << " " << c.index);
        const CKTMessage m = DataMessage(c.function, {7, 9, 11, 0x103, 0});
        EXPECT_EQ(Field(p, m, line.components, c.index), c.text);
    }
    // 248 shows the hour only when the field is not of display format 4.
    EXPECT_EQ(Field(p, DataMessage(248, {7}, 4), line.components, 3),
              Field(p, DataMessage(200, {7}, 4), line.components, 3));

    // A status value 21h of a decoded RTU Status response.
    CKTMessage m;
    const Received r = line.Decode(Framed({0x01, 0x10, 238, 0x21}), m, 1);
    EXPECT_EQ(r.exchange, line.Find("RTU Status"));
    EXPECT_EQ(r.errorFlags, 0u);
    m.SetChannel(1);
    EXPECT_EQ(p.FunctionCodeOf(m), 238);
    EXPECT_EQ(Field(p, m, line.components, 3), "Sys Err,Bad Data");
    EXPECT_EQ(Field(p, m, line.components, 2), "Control [NS:0,P/F:1,NR:0]");
}

// Exception records: point number in bits 23-12, a 12-bit two's complement
// value below; deadbands read as analog values of type DB.
TEST(GetacSdlc, ExceptionRecordsDeadbandsAndScans) {
    ProtocolLine line(G::kProtocolId);
    struct Case {
        const char* exchange;
        int direction;
        Octets frame;
        std::vector<LinePoint> points;
    };
    const Case cases[] = {
        {"Analog Exceptions",
         1,
         {0x01, 0x10, 134, 2, 0x10, 0x5F, 0xFF, 0xFF, 0xF7, 0xFF},
         {{ET_XANALOG, PT_AI, 261, -1}, {ET_XANALOG, PT_AI, 4095, 2047}}},
        {"Analog Scan",
         1,
         {0x01, 0x10, 133, 0, 4, 0x00, 0x5F, 0xFF, 0x80, 0x07, 0xFF},
         {{ET_ANALOG, PT_AI, 0, 5},
          {ET_ANALOG, PT_AI, 1, -1},
          {ET_ANALOG, PT_AI, 2, -2048},
          {ET_ANALOG, PT_AI, 3, 2047}}},
        {"Analog Deadbands",
         0,
         {0x01, 0x10, 135, 0, 0x00, 0xA0, 0x14, 0x7F, 0xF0, 0x01},
         {{ET_DEADBAND, PT_DEADBAND, 0, 10},
          {ET_DEADBAND, PT_DEADBAND, 1, 20},
          {ET_DEADBAND, PT_DEADBAND, 2, 2047},
          {ET_DEADBAND, PT_DEADBAND, 3, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        CKTMessage m;
        const Received r = line.Decode(Framed(c.frame), m, c.direction);
        EXPECT_EQ(r.exchange, line.Find(c.exchange));
        EXPECT_EQ(r.errorFlags, 0u);
        EXPECT_EQ(PointsAndDeadbands(m), c.points);
    }
}

// What the RTU simulation sends for each template reads back as it; the
// simulated exceptions carry their point numbers where the decoder reads
// them (from the point parameter on), not in the value bits.
TEST(GetacSdlc, EveryTemplateEncodesAndReadsBack) {
    ProtocolLine line(G::kProtocolId);
    for (CKTExchange* e : line.exchanges) {
        for (int direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << e->GetName().c_str() << " " << direction);
            const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
            const Octets sent = line.Encode(*e, direction, answering);
            ASSERT_FALSE(sent.empty());
            CKTMessage m;
            const Received r = line.Decode(sent, m, direction, TRUE, answering);
            EXPECT_EQ(r.exchange, e);
            EXPECT_EQ(r.errorFlags, 0u);
        }
    }
    CKTExchange* exceptions = line.Find("Analog Exceptions");
    const Octets sent = line.Encode(*exceptions, 1, exceptions->GetValues());
    ASSERT_GE(sent.size(), 10u);
    EXPECT_EQ(Octets(sent.begin() + 4, sent.begin() + 10), (Octets{0x10, 0x50, 0x00, 0x10, 0x60, 0x00}));
    CKTMessage m;
    line.Decode(sent, m, 1, TRUE, exceptions->GetValues());
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_XANALOG, PT_AI, 261, 0}, {ET_XANALOG, PT_AI, 262, 0}}));
}

// The clock field: five octets (hour, minute, second, 0, 0) for function
// code 247, whose date is today's; eight (month, day, year, then the same)
// otherwise. The simulated clock takes the "rtu_*" overrides; an impossible
// date is refused, not shown as a wrong one.
TEST(GetacSdlc, ClockFieldOfFiveOrEightOctets) {
    ProtocolLine line(G::kProtocolId);
    G& p = *line.As<G>();
    auto clockOf = [&](const Octets& frame, const char* exchange) {
        CKTMessage m;
        const Received r = line.Decode(Framed(frame), m, 0);
        EXPECT_EQ(r.exchange, line.Find(exchange));
        for (UINT i = 0; i < m.GetValueCount(); ++i) {
            int kind = 0, format = 0;
            CQorTypeData value;
            PointKey key;
            m.GetValue(i, kind, value, key, format);
            if (kind == ET_DATETIME) {
                EXPECT_EQ(key.Get(PointKey::PointType), PT_POINT);
                return value;
            }
        }
        ADD_FAILURE() << "no clock field";
        return CQorTypeData();
    };
    SYSTEMTIME today{};
    GetLocalTime(&today);

    const CQorTypeData shortClock = clockOf({0x01, 0x10, 247, 13, 45, 30, 0, 0}, "Set Time");
    ASSERT_TRUE(shortClock.HasTimeStamp());
    EXPECT_EQ(shortClock.GetTimeStampKind(), 6);
    CQorDateTime expected;
    ASSERT_TRUE(BuildLineDate({today.wYear, today.wMonth, today.wDay, 13, 45, 30, 0}, expected));
    EXPECT_EQ(shortClock.GetTimeStamp(), expected);

    const CQorTypeData longClock = clockOf({0x01, 0x10, 249, 2, 29, 24, 23, 59, 58, 0, 0}, "Set Date and Time");
    ASSERT_TRUE(longClock.HasTimeStamp());
    EXPECT_EQ(longClock.GetTimeStampKind(), 4);
    ASSERT_TRUE(BuildLineDate({today.wYear / 100 * 100 + 24, 2, 29, 23, 59, 58, 0}, expected));
    EXPECT_EQ(longClock.GetTimeStamp(), expected);

    EXPECT_TRUE(IsRefusedLineTime(clockOf({0x01, 0x10, 249, 13, 1, 24, 0, 0, 0, 0, 0}, "Set Date and Time")));
    EXPECT_TRUE(IsRefusedLineTime(clockOf({0x01, 0x10, 247, 24, 0, 0, 0, 0}, "Set Time")));

    p.m_rtuClock = {2031, 7, 4, 6, 5, 4, -1};
    const Octets setTime = line.Encode(*line.Find("Set Time"), 0);
    EXPECT_EQ(Octets(setTime.begin(), setTime.end() - 2), (Octets{0x01, 0x10, 247, 6, 5, 4, 0, 0}));
    const Octets setDate = line.Encode(*line.Find("Set Date and Time"), 0);
    EXPECT_EQ(Octets(setDate.begin(), setDate.end() - 2), (Octets{0x01, 0x10, 249, 7, 4, 31, 6, 5, 4, 0, 0}));
}

// The control octets of the frames the protocol sends for its templates,
// read by tshark's SDLC dissector, give the texts the protocol shows for the
// same frames read back.
TEST(GetacSdlc, ControlTextsAgreeWithTshark) {
    if (!FindTshark()) GTEST_SKIP() << "tshark is not installed";
    ProtocolLine line(G::kProtocolId);
    G& p = *line.As<G>();
    std::vector<std::vector<unsigned char>> frames;
    std::vector<std::string> texts;
    for (CKTExchange* e : line.exchanges) {
        const ValueList answering = e->GetValues();
        const Octets sent = line.Encode(*e, 1, answering);
        CKTMessage m;
        line.Decode(sent, m, 1, TRUE, answering);
        m.SetChannel(1);
        frames.emplace_back(sent.begin(), sent.end() - 2);
        texts.push_back(std::string(Field(p, m, line.components, p.ControlFieldIndex(1, m)).c_str()));
    }
    // I frames with other sequence numbers and final bits.
    for (BYTE control : {0x00, 0x3A, 0xFE, 0xB4}) {
        CKTMessage m;
        line.Decode(Framed({0x01, control, 238, 0x00}), m, 1);
        m.SetChannel(1);
        frames.push_back({0x01, control, 238, 0x00});
        texts.push_back(std::string(Field(p, m, line.components, p.ControlFieldIndex(1, m)).c_str()));
    }
    const auto lines = TsharkSdlcControls(frames);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << i << " " << (*lines)[i]);
        EXPECT_EQ(texts[i], TsharkControlText((*lines)[i]));
    }
}

// Master against RTU through the emulated line adapter on the bit-stream
// port: the values the RTU holds arrive at the master.
TEST(GetacSdlcAdapterRig, MasterAndRtuOnTheBitStreamPort) {
    struct Case {
        const char* exchange;
        LONGLONG value;
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {"Analog Scan", -300, {0, 1, 2, 3}},
        {"Analog Exceptions", 77, {261, 262}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        AdapterRig rig(G::kProtocolId);
        ASSERT_TRUE(rig.Ok());
        CKTExchange* answer = rig.rtu.Find(c.exchange);
        ASSERT_NE(answer, nullptr);
        for (int i = 0; i < answer->GetElementCount(); ++i) {
            CKTExchangeElement& el = *answer->GetElementPtr(static_cast<UINT>(i));
            if (el.GetType() == ET_ANALOG || el.GetType() == ET_XANALOG)
                el.SetValue(CQorTypeData(c.value, 32, TD_SIGNED));
        }
        answer->SetChanged(TRUE);
        ASSERT_NE(rig.Poll("Set Normal Response Mode", {}, 300), nullptr);
        ASSERT_NE(rig.Poll(c.exchange, {{0, 1}}, 200), nullptr);
        ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
        std::vector<CKTMessage> good;
        for (int wait = 0; wait < 300 && good.size() < 2; ++wait) {
            good.clear();
            for (const CKTMessage& m : rig.Replies(c.exchange, 0, 0))
                if (m.GetErrorFlags() == 0) good.push_back(m);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        rig.Stop();
        ASSERT_GE(good.size(), 2u);
        const std::vector<LinePoint> points = PointsOf(good.back());
        ASSERT_EQ(points.size(), c.numbers.size());
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].number, c.numbers[i]);
            EXPECT_EQ(points[i].value, c.value);
        }
    }
}
