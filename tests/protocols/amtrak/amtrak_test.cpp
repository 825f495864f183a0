// Amtrak frames read into exchanges, tag texts and points, from responses
// laid out as the installed templates have them: address, control, two tag
// octets, function, group, data type, count, a spare octet, then the points.
#include <gtest/gtest.h>

#include "protocols/amtrak/protocol_amtrak.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_line.h"
#include "tests/support/receive_fixtures.h"

using namespace kxtest;

namespace {

using A = CProtocolAmtrak;

Octets Framed(Octets frame) {
    const uint16_t fcs = static_cast<uint16_t>(BitwiseCrc(CrcModel{16, 0x1021, 0xFFFF, true, true, 0xFFFF}, frame));
    frame.push_back(static_cast<BYTE>(fcs));
    frame.push_back(static_cast<BYTE>(fcs >> 8));
    return frame;
}

CString Field(A& p, const CKTMessage& m, const ComponentList& components, int i) {
    CString text;
    p.FormatField(text, m, i, 0, components);
    return text;
}

}  // namespace

TEST(Amtrak, TagOctetsShowTheirFields) {
    ProtocolLine line(A::kProtocolId);
    ASSERT_TRUE(line.loaded);
    A& p = *line.As<A>();
    EXPECT_EQ(p.TagText(1, 0xC9), "Tag [RD:Tag Field,CEI:Normal,SCADA:Active,CTC:Idle,PUC:Idle,RIP:Restart]");
    EXPECT_EQ(p.TagText(2, 0xA5), "Tag [RIB:Restart,DSI:Test in Progress,WI:??,ESSI:Not Empty]");
    EXPECT_EQ(p.TagText(2, 0x00), "Tag [RIB:Normal,DSI:None,WI:Normal,ESSI:Empty]");

    // In a decoded response, values 2 and 3 are the tags.
    CKTMessage m;
    const Received r = line.Decode(Framed({0x01, 0x10, 0xC9, 0x32, 0x02, 0x00, 0x12, 0x02, 0x00, 0x01, 0x05, 0x0F, 0xFF,
                                           0x01, 0x06, 0x00, 0x05}),
                                   m, 1);
    m.SetChannel(1);
    EXPECT_EQ(r.exchange, line.Find("Analog Exceptions"));
    EXPECT_EQ(r.errorFlags, 0u);
    EXPECT_EQ(Field(p, m, line.components, 1), "Control [NS:0,P/F:1,NR:0]");
    EXPECT_EQ(Field(p, m, line.components, 2),
              "Tag [RD:Tag Field,CEI:Normal,SCADA:Active,CTC:Idle,PUC:Idle,RIP:Restart]");
    EXPECT_EQ(Field(p, m, line.components, 3), "Tag [RIB:Normal,DSI:Test Complete,WI:Normal,ESSI:Overflow]");
}

// Exception records: the point number in the high half taken as it is, a
// 12-bit value (two's complement) or a state bit in the low half.
TEST(Amtrak, ExceptionRecordsAndAnalogValues) {
    ProtocolLine line(A::kProtocolId);
    struct Case {
        const char* exchange;
        Octets frame;
        std::vector<LinePoint> points;
    };
    const Case cases[] = {
        {"Analog Exceptions",
         {0x01, 0x10, 0x00, 0x00, 0x02, 0x00, 0x12, 0x02, 0x00, 0x01, 0x05, 0x0F, 0xFF, 0x01, 0x06, 0x07, 0xFF},
         {{ET_XANALOG, PT_AI, 261, -1}, {ET_XANALOG, PT_AI, 262, 2047}}},
        {"Digital Exceptions",
         {0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x13, 0x02, 0x00, 0x00, 0x11, 0x00, 0x01, 0x00, 0x12, 0xFF, 0xFE},
         {{ET_XDIGITAL, PT_DI, 17, 1}, {ET_XDIGITAL, PT_DI, 18, 0}}},
        {"Analog Scan",
         {0x01, 0x10, 0x00, 0x00, 0x01, 0x00, 0x11, 0x04, 0x00, 0x00, 0x05, 0x0F, 0xFF, 0x00, 0x00, 0x08, 0x00},
         {{ET_ANALOG, PT_AI, 0, 5}, {ET_ANALOG, PT_AI, 1, -1}, {ET_ANALOG, PT_AI, 2, 0}, {ET_ANALOG, PT_AI, 3, -2048}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        CKTMessage m;
        const Received r = line.Decode(Framed(c.frame), m, 1);
        EXPECT_EQ(r.exchange, line.Find(c.exchange));
        EXPECT_EQ(r.errorFlags, 0u);
        EXPECT_EQ(PointsOf(m), c.points);
    }
}

// The tag octets match whatever they hold; the data type octet 11h-15h, 19h
// or 1Bh makes the header nine octets long.
TEST(Amtrak, TagsMatchAnyValueAndTheDataTypeLengthensTheHeader) {
    ProtocolLine line(A::kProtocolId);
    A& p = *line.As<A>();
    for (BYTE tag : {0x00, 0x5A, 0xFF}) {
        CKTMessage m;
        const Received r = line.Decode(Framed({0x01, 0x10, tag, static_cast<BYTE>(~tag), 0x01, 0x00, 0x11, 0x04, 0x00,
                                               0, 1, 0, 2, 0, 3, 0, 4}),
                                       m, 1);
        EXPECT_EQ(r.exchange, line.Find("Analog Scan")) << static_cast<int>(tag);
    }
    CKTExchange* scan = line.Find("Analog Scan");
    const CKTExchangeElement& typeElement =
        *scan->GetElementPtr(static_cast<UINT>(scan->DirectionRange(0, 1).first + 6));
    int score = 0;
    for (DWORD type : {0x11u, 0x15u, 0x19u, 0x1Bu}) {
        p.m_knownHeaderLength = 6;
        p.MatchConstant(type, 6, *scan, typeElement, score);
        EXPECT_EQ(p.m_knownHeaderLength, 9) << type;
    }
    for (DWORD type : {0x10u, 0x16u, 0x1Au}) {
        p.m_knownHeaderLength = 6;
        p.MatchConstant(type, 6, *scan, typeElement, score);
        EXPECT_EQ(p.m_knownHeaderLength, 6) << type;
    }
    EXPECT_EQ(p.KnownHeaderLength(*scan->GetElementPtr(0)), 3);
    EXPECT_EQ(p.KnownHeaderLength(typeElement), 6);
}

// What the RTU simulation sends for each template reads back as it.
TEST(Amtrak, EveryTemplateEncodesAndReadsBack) {
    ProtocolLine line(A::kProtocolId);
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
    // The analog exceptions of the simulation are numbered from the point
    // parameter.
    CKTExchange* exceptions = line.Find("Analog Exceptions");
    const Octets sent = line.Encode(*exceptions, 1, exceptions->GetValues());
    CKTMessage m;
    line.Decode(sent, m, 1, TRUE, exceptions->GetValues());
    const std::vector<LinePoint> points = PointsOf(m);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].number, 261);
    EXPECT_EQ(points[1].number, 262);
}
