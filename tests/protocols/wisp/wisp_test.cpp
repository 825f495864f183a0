// WISP+ and WISP+ Extended: short and long frames with their escapes and
// CRC, the message data units read into their fields and points, broken
// frames marked, the templates written as their frames, the link sequence,
// the field texts, and the RTU simulator that speaks only when polled, alone
// and against the master over a pseudo-terminal cable.
#include <gtest/gtest.h>

#include "core/keys.h"
#include "protocols/wisp/protocol_wisp.h"
#include "protocols/wisp/rtu_sim_wisp.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using W = CProtocolAsynchWisp;

std::string Hex(const Octets& bytes) {
    std::string s;
    char two[4];
    for (BYTE b : bytes) {
        snprintf(two, sizeof two, "%02X ", b);
        s += two;
    }
    return s;
}

// A frame as the line carries it: the octets (start octet first, unescaped),
// escaped after the start octet, then the CRC low octet first, unescaped.
Octets OnLine(const Octets& octets) {
    Octets out;
    for (size_t i = 0; i < octets.size(); ++i) {
        const BYTE o = octets[i];
        if (i > 0 && (o == 0x53 || (o >= 0x84 && o <= 0x87))) {
            out.push_back(0x53);
            out.push_back(o ^ 0x53);
        } else {
            out.push_back(o);
        }
    }
    const uint16_t crc = Crc16Reflected(octets, 0);
    out.push_back(static_cast<BYTE>(crc));
    out.push_back(static_cast<BYTE>(crc >> 8));
    return out;
}

Octets Short(BYTE start, BYTE address) { return OnLine({start, address}); }

// A long frame 86h to or from address 1 with its MDU octets.
Octets Long(const Octets& mdus, BYTE address = 1) {
    Octets o{0x86, address, static_cast<BYTE>(mdus.size())};
    o.insert(o.end(), mdus.begin(), mdus.end());
    return OnLine(o);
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
    return os << "{" << r.kind << "," << std::hex << r.type << std::dec << "," << r.number << "," << r.value << ","
              << r.attr << "}";
}

// The point values of a message (data fields left out).
std::vector<Record> Points(const CKTMessage& m) {
    std::vector<Record> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!m.GetValue(i, kind, value, key, format)) continue;
        const int type = key.Get(PointKey::PointType);
        if (type == NOT_SET || type == PT_POINT ||
            (type >= W::kFieldBase && type != W::kFieldBase + W::kFieldMin && type != W::kFieldBase + W::kFieldMax))
            continue;
        out.push_back({kind, type, key.Get(PointKey::PointNumber), value.GetInt64(),
                       value.HasAttribute2() ? value.GetAttribute2() : -1});
    }
    return out;
}

// How many values of a data field the message holds.
int FieldCount(const CKTMessage& m, int field) {
    int n = 0;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (m.GetValue(i, kind, value, key, format) && key.Get(PointKey::PointType) == W::kFieldBase + field) ++n;
    }
    return n;
}

class Wisp : public ::testing::Test {
protected:
    Received Decode(const Octets& frame, CKTMessage& message, int direction) {
        return line.Decode(frame, message, direction);
    }
    std::vector<std::string> Texts(const Octets& frame, int direction) {
        CKTMessage message;
        Decode(frame, message, direction);
        message.SetChannel(direction);
        std::vector<std::string> out;
        for (UINT i = 0; i < message.GetValueCount(); ++i) {
            CString text;
            line.p().FormatField(text, message, static_cast<int>(i), 0, line.components);
            out.push_back(text.c_str());
        }
        return out;
    }
    ProtocolLine line{W::kProtocolId};
};

}  // namespace

TEST(WispRegistry, BothIdsMakeTheirClassWithItsOwnData) {
    ProtocolLine wisp(protocol_id::kWisp);
    ASSERT_TRUE(wisp.loaded);
    ASSERT_NE(wisp.As<W>(), nullptr);
    EXPECT_FALSE(wisp.As<W>()->IsExtended());
    EXPECT_EQ(wisp.p().CheckCodeName(), "CRC");
    EXPECT_EQ(wisp.p().GetCheckCodeSize(), 2);
    ProtocolLine extended(protocol_id::kWispExtended);
    ASSERT_TRUE(extended.loaded);
    ASSERT_NE(extended.As<CProtocolAsynchWispX>(), nullptr);
    EXPECT_TRUE(extended.As<W>()->IsExtended());
    for (const char* name : {"Poll", "Reset Link", "Analog Input", "Digital Control", "Broadcast Default"}) {
        EXPECT_NE(wisp.Find(name), nullptr) << name;
        EXPECT_NE(extended.Find(name), nullptr) << name;
    }
}

// Frames of both shapes read into their exchange, parameters and points.
TEST_F(Wisp, FramesReadIntoTheirExchangesAndPoints) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* what;
        int direction;
        Octets frame;
        const char* exchange;
        std::vector<Record> points;
    };
    const Case cases[] = {
        {"poll", 0, Short(0x85, 0x01), "Poll", {}},
        {"poll with both sequence bits", 0, Short(0x85, 0xC1), "Poll", {}},
        {"reset", 0, Short(0x84, 0x01), "Reset Link", {}},
        {"poll answered", 1, Short(0x85, 0x41), "Poll", {}},
        // MDU 83 is the escape octet itself.
        {"analog input request", 0, Long({83, 0x01, 0x05, 0x00}), "Analog Input", {}},
        {"analog input reply: mask 0005h gives points 0 and 2",
         1,
         Long({212, 0x01, 0x05, 0x00, 0x07, 0x00, 0xFB, 0x1F}),
         "Analog Input",
         {{ET_XANALOG, PT_AI, 0, 7, 7}, {ET_XANALOG, PT_AI, 2, -5, 0x1FFB}}},
        {"status bits above the analog value",
         1,
         Long({212, 0x01, 0x01, 0x00, 0x05, 0xA0}),
         "Analog Input",
         {{ET_XANALOG, PT_AI, 0, 5, 0xA005}}},
        {"notification with no mask and no values (group bit 7)", 1, Long({20, 0x81}), "Analog Input Notification", {}},
        {"counters",
         1,
         Long({244, 0x03, 0x03, 0x00, 0x70, 0x11, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}),
         "Counter Input",
         {{ET_XPULSE, PT_PI, 0, 70000, -1}, {ET_XPULSE, PT_PI, 1, 1, -1}}},
        {"digital change, one bit per point",
         1,
         Long({38, 0x02, 0x23}),
         "Digital Change Notification",
         {{ET_XDIGITAL, PT_DI, 2 * 8 + 1 + 1, 1, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage message;
        const Received r = Decode(c.frame, message, c.direction);
        EXPECT_EQ(r.status, FS_COMPLETE);
        EXPECT_EQ(r.errorFlags, 0u);
        ASSERT_NE(r.exchange, nullptr);
        EXPECT_EQ(r.exchange->GetName(), c.exchange);
        EXPECT_EQ(ParamAt(message, W::kParamAddress), 1);
        EXPECT_EQ(Points(message), c.points);
    }
}

// A data octet 85h travels as 53h D6h and reads back as 85h; the CRC goes as
// it stands even when it holds 53h or 84h-87h.
TEST_F(Wisp, EscapesAreRemovedAndTheCrcCoversTheOctets) {
    ASSERT_TRUE(line.loaded);
    const Octets frame = Long({38, 0x02, 0x85});
    ASSERT_EQ(Hex(Octets(frame.begin() + 5, frame.begin() + 7)), "53 D6 ");
    CKTMessage message;
    Received r = Decode(frame, message, 1);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(r.errorFlags, 0u);
    // 0x85: point (8 x 8) + 2 + 1, value 1.
    EXPECT_EQ(Points(message), (std::vector<Record>{{ET_XDIGITAL, PT_DI, 67, 1, -1}}));

    // A frame whose CRC holds escape or start octets: look for one.
    bool found = false;
    for (int v = 0; v < 256 && !found; ++v) {
        const Octets o{0x86, 0x01, 0x03, 38, 0x02, static_cast<BYTE>(v)};
        const uint16_t crc = Crc16Reflected(o, 0);
        const BYTE low = static_cast<BYTE>(crc), high = static_cast<BYTE>(crc >> 8);
        auto special = [](BYTE b) { return b == 0x53 || (b >= 0x84 && b <= 0x87); };
        if (!special(low) && !special(high)) continue;
        found = true;
        const Octets f = OnLine(o);
        EXPECT_EQ(f[f.size() - 2], low);
        EXPECT_EQ(f.back(), high);
        r = Decode(f, message, 1);
        EXPECT_EQ(r.status, FS_COMPLETE) << v;
        EXPECT_EQ(r.errorFlags, 0u) << v;
    }
    EXPECT_TRUE(found);

    // A wrong CRC is flagged; the values stay.
    Octets bad = Long({212, 0x01, 0x01, 0x00, 0x05, 0x00});
    bad.back() ^= 0x01;
    r = Decode(bad, message, 1);
    EXPECT_EQ(r.status, FS_ERROR);
    EXPECT_TRUE(r.errorFlags & CEF_CHECK_CODE);
    EXPECT_EQ(Points(message).size(), 1u);
}

// The characters a long frame needs count its escapes: a frame whose
// octets are mostly escaped, arriving one character at a time, is read
// whole and not cut short.
TEST_F(Wisp, FramesFullOfEscapesWaitForAllTheirCharacters) {
    ASSERT_TRUE(line.loaded);
    const Octets frame = Long({212, 0x01, 0x07, 0x00, 0x53, 0x00, 0x85, 0x00, 0x86, 0x00}, 0x41);
    ASSERT_EQ(frame.size(), 3u + 10u + 3u + 2u);  // three escapes
    CKTMessage message;
    const Received r = line.Decode(frame, message, 1, FALSE);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(r.errorFlags, 0u);
    EXPECT_EQ(Points(message), (std::vector<Record>{{ET_XANALOG, PT_AI, 0, 0x53, 0x53},
                                                    {ET_XANALOG, PT_AI, 1, 0x85, 0x85},
                                                    {ET_XANALOG, PT_AI, 2, 0x86, 0x86}}));
    EXPECT_EQ(message.GetSpanCount(), frame.size());

    // WISP+ Extended: two address octets, both escaped.
    ProtocolLine x(protocol_id::kWispExtended);
    ASSERT_TRUE(x.loaded);
    const Octets xf = OnLine({0x86, 0x85, 0x53, 0x04, 212, 0x01, 0x00, 0x00});
    CKTMessage xm;
    const Received xr = x.Decode(xf, xm, 1, FALSE);
    EXPECT_EQ(xr.status, FS_COMPLETE);
    EXPECT_EQ(xr.errorFlags, 0u);
    EXPECT_EQ(ParamAt(xm, W::kParamAddress), (0x53 << 6) | 0x05);
}

// Broken frames are marked and nothing is read past them.
TEST_F(Wisp, BrokenFramesAreMarked) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* what;
        Octets frame;
    };
    Octets pastL{0x86, 0x01, 0x02, 212, 0x01};  // the mask would run past L
    const Case cases[] = {
        {"unknown MDU 0Dh", Long({0x0D})},
        {"a field past L", OnLine(pastL)},
        {"cut short", Octets{0x86, 0x01, 0x05, 212}},
        {"unknown start octet", Octets{0x42, 0x01, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage message;
        const Received r = Decode(c.frame, message, 1);
        EXPECT_EQ(r.status, FS_ERROR);
        EXPECT_TRUE(r.errorFlags & CEF_INCOMPLETE);
        EXPECT_LE(message.GetSpanCount(), c.frame.size());
    }
}

// MDU layouts with a field that ends them early or sets the count of what
// follows.
TEST_F(Wisp, MduLayoutsFollowTheirCountsAndStops) {
    ASSERT_TRUE(line.loaded);
    CKTMessage message;
    // DIG LAMP with output 00h: eight lamp octets follow.
    Received r = Decode(Long({109, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}), message, 0);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(FieldCount(message, W::kFieldLamp), 8);
    // A FAULT with size 0 ends after its size; a second MDU follows in the frame.
    r = Decode(Long({8, 0x00, 38, 0x02, 0x01}), message, 1);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(FieldCount(message, W::kFieldMdu), 2);
    EXPECT_EQ(FieldCount(message, W::kFieldCode), 0);
    // ANA EXTREME: min and max each with a time of day.
    r = Decode(Long({213, 0x01, 0x01, 0x00, 0x02, 0x00, 1, 0, 0, 0, 0x03, 0x00, 2, 0, 0, 0}), message, 1);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(Points(message), (std::vector<Record>{{ET_DATA, W::kFieldBase + W::kFieldMin, 0, 2, 2},
                                                    {ET_DATA, W::kFieldBase + W::kFieldMax, 0, 3, 3}}));
    // PRIME reply: a receive time of day, a transmit date and time (10:00:00.000
    // on 6 May 2024), a flag and a delta.
    r = Decode(Long({196, 0, 0, 0, 0, 0x00, 0x2A, 0x75, 0x15, 6, 5, 24, 1, 0, 0, 0, 0}), message, 1);
    EXPECT_EQ(r.status, FS_COMPLETE);
    bool dated = false;
    for (UINT i = 0; i < message.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!message.GetValue(i, kind, value, key, format) || kind != ET_DATETIME) continue;
        ASSERT_TRUE(value.HasTimeStamp());
        SYSTEMTIME st;
        value.GetTimeStamp().GetAsSystemTimeMs(st);
        EXPECT_EQ(st.wYear, 2024);
        EXPECT_EQ(st.wMonth, 5);
        EXPECT_EQ(st.wDay, 6);
        EXPECT_EQ(st.wHour, 10);
        dated = true;
    }
    EXPECT_TRUE(dated);
    EXPECT_EQ(FieldCount(message, W::kFieldDelta), 1);
    // Digital control request: two blocks, each closed by its own CRC.
    Octets block1{107, 0x02, 0x01, 0x05, 0xFE, 0xFF};
    const uint16_t c1 = Crc16Reflected(block1, 0);
    Octets block2{107, 0x02, 0x01, 0x05, 0x01, 0x00};
    const uint16_t c2 = Crc16Reflected(block2, 0);
    Octets mdus = block1;
    mdus.push_back(static_cast<BYTE>(c1));
    mdus.push_back(static_cast<BYTE>(c1 >> 8));
    mdus.insert(mdus.end(), block2.begin(), block2.end());
    mdus.push_back(static_cast<BYTE>(c2));
    mdus.push_back(static_cast<BYTE>(c2 >> 8));
    r = Decode(Long(mdus), message, 0);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(r.errorFlags, 0u);
    ASSERT_NE(r.exchange, nullptr);
    EXPECT_EQ(r.exchange->GetName(), "Digital Control");
    EXPECT_EQ(Points(message),
              (std::vector<Record>{{ET_DIGITAL_CTL, PT_DO, 5, 1, -1}, {ET_DIGITAL_CTL, PT_DO, 5, 1, -1}}));
    EXPECT_EQ(ParamAt(message, W::kParamControl), 1);
    mdus[6] ^= 0xFF;  // the first block's CRC
    r = Decode(Long(mdus), message, 0);
    EXPECT_EQ(r.status, FS_ERROR);
    EXPECT_TRUE(r.errorFlags & CEF_CHECK_CODE);
}

// Every template with a request writes a frame that reads back into it.
TEST_F(Wisp, TemplatesWriteFramesThatReadBack) {
    for (int id : {protocol_id::kWisp, protocol_id::kWispExtended}) {
        ProtocolLine l(id);
        ASSERT_TRUE(l.loaded);
        for (CKTExchange* e : l.exchanges) {
            for (int direction : {0, 1}) {
                if (e->DirectionRange(0, direction).first >= e->GetElementCount()) continue;
                SCOPED_TRACE(std::string(e->GetName().c_str()) + " " + std::to_string(direction) + " " +
                             std::to_string(id));
                const Octets frame = l.Encode(*e, direction);
                ASSERT_FALSE(frame.empty());
                CKTMessage message;
                const Received r = l.Decode(frame, message, direction);
                EXPECT_EQ(r.status, FS_COMPLETE) << Hex(frame);
                EXPECT_EQ(r.errorFlags, 0u) << Hex(frame);
                ASSERT_NE(r.exchange, nullptr) << Hex(frame);
                EXPECT_EQ(r.exchange, e) << Hex(frame);
            }
        }
    }
}

// The request of "Analog Input" on the line: MDU 83 escaped, the mask least
// significant octet first, the length counting the MDU octets, the CRC over
// the unescaped octets.
TEST_F(Wisp, RequestsGoOutAsTheirLayout) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* e = line.Find("Analog Input");
    ASSERT_NE(e, nullptr);
    e->SetValueAt(W::kParamAddress, 9);
    e->SetValueAt(W::kParamMask, 0x0105);
    e->SetChanged(TRUE);
    const Octets frame = line.Encode(*e, 0);
    ASSERT_GE(frame.size(), 4u);
    const BYTE address = frame[1];
    EXPECT_EQ(address & 0x3F, 9);
    EXPECT_EQ(Hex(frame), Hex(OnLine({0x86, address, 0x04, 83, 0x01, 0x05, 0x01})));
}

// After a reset the first long frame sent flips the own sequence bit once;
// a second one before the peer's answer does not, the answer that carries
// the bit lets the next one flip it again.
TEST_F(Wisp, LongFramesSentAdvanceTheSequenceOnce) {
    ASSERT_TRUE(line.loaded);
    W& p = *line.As<W>();
    CKTExchange* reset = line.Find("Reset Link");
    CKTExchange* request = line.Find("Analog Input");
    ASSERT_TRUE(reset && request);
    line.Encode(*reset, 0);
    EXPECT_EQ(p.GetSequenceBits(), 0);
    EXPECT_EQ(p.GetSequenceSync(), 1);
    Octets first = line.Encode(*request, 0);
    EXPECT_EQ(p.GetSequenceBits() & 0x40, 0x40);
    EXPECT_EQ(first[1] & 0xC0, 0x40);
    Octets second = line.Encode(*request, 0);
    EXPECT_EQ(second[1] & 0xC0, 0x40);
    // The RTU's answer carries S = 1: in step again.
    CKTMessage message;
    ASSERT_EQ(Decode(Long({212, 0x01, 0x00, 0x00}, 0x81), message, 1).status, FS_COMPLETE);
    EXPECT_EQ(p.GetSequenceSync(), 1);
    Octets third = line.Encode(*request, 0);
    EXPECT_EQ(third[1] & 0x40, 0);
}

// A long request from the master leaves no request pending; a poll does.
TEST_F(Wisp, OnlyShortFramesFromTheMasterWaitForAnAnswer) {
    ASSERT_TRUE(line.loaded);
    auto pending = [&](const Octets& frame) {
        CKTMessage message;
        const Received r = Decode(frame, message, 0);
        message.SetChannel(0);
        MessageList timeouts;
        ValueList times;
        TimeoutEventList events;
        return line.p().TrackExchange(message, r.exchange, r.elementIndex, timeouts, times, events,
                                      message.GetParamValues());
    };
    EXPECT_EQ(pending(Long({83, 0x01, 0x05, 0x00})), PendingRequest::Idle);
    EXPECT_EQ(pending(Short(0x85, 0x01)), PendingRequest::Waiting);
}

TEST_F(Wisp, FieldsShowTheirTexts) {
    ASSERT_TRUE(line.loaded);
    const std::vector<std::string> reply = Texts(Long({212, 0x41, 0x05, 0x00, 0x05, 0xA0, 0x01, 0x00}, 0x81), 1);
    ASSERT_GE(reply.size(), 6u);
    EXPECT_NE(reply[1].find("[S:1,D:0]"), std::string::npos) << reply[1];
    EXPECT_EQ(reply[3], "MDU D4 <ANA INPUT:Reply>");
    EXPECT_NE(reply[4].find("[Failed]"), std::string::npos) << reply[4];
    EXPECT_NE(reply[4].find('1'), std::string::npos) << reply[4];
    EXPECT_NE(reply[5].find("[1 3 ]"), std::string::npos) << reply[5];
    const std::vector<std::string> request = Texts(Long({67, 0x2A}), 0);
    ASSERT_GE(request.size(), 5u);
    EXPECT_EQ(request[3], "MDU 43 <REPORT:Request>");
    EXPECT_EQ(request[4], "Action 2a");
    const std::vector<std::string> odd = Texts(Long({0x0D}), 1);
    ASSERT_GE(odd.size(), 4u);
    EXPECT_EQ(odd[3], "MDU 0D <Unknown:Notification>");

    // WISP+ Extended: address octets B4h 48h are address 1234h, S 1, D 0.
    ProtocolLine x(protocol_id::kWispExtended);
    ASSERT_TRUE(x.loaded);
    CKTMessage m;
    const Received r = x.Decode(OnLine({0x85, 0xB4, 0x48}), m, 0);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(ParamAt(m, W::kParamAddress), 0x1234);
    CString text;
    m.SetChannel(0);
    x.p().FormatField(text, m, 1, 0, x.components);
    EXPECT_NE(std::string(text.c_str()).find("[S:1,D:0]"), std::string::npos) << text.c_str();
}

// ---- the RTU simulator ------------------------------------------------------------------------

namespace {

class WispSim : public Wisp {
protected:
    WispSim() {
        args = RunnerArgs{&line.components, &line.exchanges, &lock,          &stats,
                          &line.settings,   &line.options,   &line.pointInfo};
        sim = std::make_unique<CKTRtuSimWisp>(line.p(), args);
    }
    // A poll from the master; the simulator's reply list afterwards.
    std::vector<CKTExchange*> Poll() {
        CKTMessage message;
        const Received r = Decode(Short(0x85, 0x01), message, 0);
        EXPECT_EQ(r.status, FS_COMPLETE);
        sim->QueueReply(&message, r.exchange, nullptr);
        return sim->GetReplyList();
    }

    CQorCriticalSection lock;
    LineStatistics stats;
    RunnerArgs args;
    std::unique_ptr<CKTRtuSimWisp> sim;
};

}  // namespace

TEST_F(WispSim, PollsAreAnsweredFromTheQueueOldestFirst) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* poll = line.Find("Poll");
    CKTExchange* analogs = line.Find("Analog Input Notification");
    CKTExchange* change = line.Find("Digital Change Notification");
    CKTExchange* request = line.Find("Analog Input");
    ASSERT_TRUE(poll && analogs && change && request);
    EXPECT_TRUE(sim->GetUnsolicitedFlag());

    // Nothing queued: the poll's own answer.
    EXPECT_EQ(Poll(), (std::vector<CKTExchange*>{poll}));
    sim->Stop();

    // Two notifications, one due twice: two polls take them, oldest first.
    sim->QueueUnsolicited(analogs);
    sim->QueueUnsolicited(change);
    sim->QueueUnsolicited(analogs);
    EXPECT_EQ(sim->GetQueue(0), (std::vector<CKTExchange*>{analogs, change}));
    EXPECT_TRUE(sim->GetUnsolicitedList().empty());
    CKTMessage message;
    Received r = Decode(Short(0x85, 0x01), message, 0);
    sim->QueueReply(&message, r.exchange, nullptr);
    EXPECT_EQ(sim->GetReplyList(), (std::vector<CKTExchange*>{analogs}));
    EXPECT_EQ(sim->GetQueue(0), (std::vector<CKTExchange*>{change}));

    // Requests and their replies are never queued as notifications.
    sim->QueueUnsolicited(request);
    sim->QueueUnsolicited(poll);
    EXPECT_EQ(sim->GetQueue(0), (std::vector<CKTExchange*>{change}));
}

// Long replies wait for the next poll, each with the values of its own
// request; a broadcast gets no answer.
TEST_F(WispSim, LongRepliesWaitForThePollWithTheirOwnValues) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* request = line.Find("Analog Input");
    ASSERT_NE(request, nullptr);
    CKTMessage message;
    Received r = Decode(Long({83, 0x01, 0x05, 0x00}), message, 0);
    ASSERT_EQ(r.exchange, request);
    sim->QueueReply(&message, r.exchange, nullptr);
    r = Decode(Long({83, 0x02, 0x03, 0x00}), message, 0);
    ASSERT_EQ(r.exchange, request);
    sim->QueueReply(&message, r.exchange, nullptr);
    EXPECT_TRUE(sim->GetReplyList().empty());  // nothing sent now
    const std::vector<CKTExchange*> queued = sim->GetQueue(0);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_NE(queued[0], request);
    EXPECT_NE(queued[0], queued[1]);
    EXPECT_EQ(queued[0]->GetValueAt(W::kParamGroup), 1);
    EXPECT_EQ(queued[0]->GetValueAt(W::kParamMask), 5);
    EXPECT_EQ(queued[1]->GetValueAt(W::kParamGroup), 2);
    EXPECT_EQ(queued[1]->GetValueAt(W::kParamMask), 3);
    EXPECT_EQ(request->GetValueAt(W::kParamGroup), 1);  // the document's exchange is left as it was

    r = Decode(Short(0x85, 0x01), message, 0);
    sim->QueueReply(&message, r.exchange, nullptr);
    EXPECT_EQ(sim->GetReplyList(), (std::vector<CKTExchange*>{queued[0]}));
    sim->QueueReply(&message, r.exchange, nullptr);  // the next poll: the second reply, with its own values
    EXPECT_EQ(sim->GetReplyList(), (std::vector<CKTExchange*>{queued[0], queued[1]}));
    EXPECT_EQ(queued[1]->GetValueAt(W::kParamGroup), 2);

    r = Decode(OnLine({0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 65}), message, 0);
    ASSERT_EQ(r.status, FS_COMPLETE);
    ASSERT_NE(r.exchange, nullptr);
    EXPECT_EQ(r.exchange->GetName(), "Broadcast Default");
    const size_t before = sim->GetQueue(0).size();
    sim->QueueReply(&message, r.exchange, nullptr);
    EXPECT_EQ(sim->GetQueue(0).size(), before);
    EXPECT_EQ(sim->GetReplyList().size(), 2u);  // nothing added
}

// Master against RTU over a pseudo-terminal cable: the master polls; the RTU
// answers with its due notification, and a long request of the master is
// answered at a following poll with the request's own group.
TEST(WispPair, MasterPollsNotificationsAndDeferredReplies) {
    ProtocolPair pair(W::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu([](ProtocolLine& rtu) {
        CKTExchange* n = rtu.Find("Analog Input Notification");
        n->SetPeriod(500);
        n->SetTransmit(TRUE);
    })) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Poll", {{W::kParamAddress, 1}}, 200), nullptr);
    ASSERT_NE(pair.Poll("Analog Input", {{W::kParamAddress, 1}, {W::kParamGroup, 7}, {W::kParamMask, 5}}, 700),
              nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> notes = pair.Replies("Analog Input Notification", 2);
    const std::vector<CKTMessage> replies = pair.Replies("Analog Input", 2);
    pair.StopMaster();
    ASSERT_GE(notes.size(), 2u);
    for (const CKTMessage& m : notes) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        EXPECT_EQ(Points(m).size(), 2u);  // mask 3
    }
    ASSERT_GE(replies.size(), 1u);
    for (const CKTMessage& m : replies) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        EXPECT_EQ(ParamAt(m, W::kParamGroup) & 0x3F, 7);
        EXPECT_EQ(Points(m).size(), 2u);  // mask 5
    }
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    // Each frame on the cable, its escapes removed, holds its CRC against an
    // independent one.
    int frames = 0;
    for (int direction : {0, 1})
        for (const WireFrame& f : pair.Wire(direction)) {
            const Octets& o = f.octets;
            size_t i = 0;
            while (i < o.size()) {
                Octets plain{o[i++]};
                auto next = [&] {
                    if (i < o.size() && o[i] == 0x53 && i + 1 < o.size()) {
                        i += 2;
                        return static_cast<BYTE>(o[i - 1] ^ 0x53);
                    }
                    return i < o.size() ? o[i++] : BYTE(0);
                };
                plain.push_back(next());  // the address
                if (plain[0] == 0x86) {
                    const BYTE length = next();
                    plain.push_back(length);
                    for (int k = 0; k < length; ++k) plain.push_back(next());
                } else {
                    ASSERT_EQ(plain[0], 0x85) << Hex(o);
                }
                ASSERT_LE(i + 2, o.size()) << Hex(o);
                const uint16_t crc = Crc16Reflected(plain, 0);
                EXPECT_EQ(o[i], static_cast<BYTE>(crc)) << Hex(o);
                EXPECT_EQ(o[i + 1], static_cast<BYTE>(crc >> 8)) << Hex(o);
                i += 2;
                ++frames;
            }
        }
    EXPECT_GT(frames, 6);
}
