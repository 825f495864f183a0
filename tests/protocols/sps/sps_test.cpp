// Southwestern Public Service: frames with their two check codes read into
// their exchanges and points, broken frames marked, templates written as
// their layouts and read back, the acknowledge toggle, the coded control
// action, and master against RTU over a pseudo-terminal cable.
#include <gtest/gtest.h>

#include "protocols/sps/protocol_sps.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using S = CProtocolAsynchSPS;

void AppendCrc(Octets& out, const Octets& covered) {
    const uint32_t crc = Crc16Reflected(covered);  // CRC-16, initial value 0
    out.push_back(static_cast<BYTE>(crc));
    out.push_back(static_cast<BYTE>(crc >> 8));
}

// A frame as the layout gives it: the header and its check code, then the
// data and theirs; a frame without data ends after the header's.
Octets Frame(BYTE control, BYTE rtu, BYTE function, const Octets& data) {
    const Octets header{control, rtu, function, static_cast<BYTE>(data.empty() ? 0 : data.size() + 2)};
    Octets f = header;
    AppendCrc(f, header);
    if (data.empty()) return f;
    f.insert(f.end(), data.begin(), data.end());
    AppendCrc(f, data);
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

struct Point {
    int type;
    int group;
    int number;
    ULONGLONG value;
    bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Point& p) {
    return os << "{" << p.type << "," << p.group << "," << p.number << "," << std::hex << p.value << std::dec << "}";
}

std::vector<Point> Points(const CKTMessage& m) {
    std::vector<Point> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!m.GetValue(i, kind, value, key, format) || (!IsPointKind(kind) && kind != ET_DEADBAND)) continue;
        const LONG group = key.Get(PointKey::GroupNumber);
        out.push_back({key.Get(PointKey::PointType), group == NOT_SET ? 0 : static_cast<int>(group),
                       key.Get(PointKey::PointNumber), value.GetValue()});
    }
    return out;
}

CQorTypeData FirstOfKind(const CKTMessage& m, int wantedKind) {
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (m.GetValue(i, kind, value, key, format) && kind == wantedKind) return value;
    }
    return CQorTypeData();
}

class Sps : public ::testing::Test {
protected:
    Received Decode(const Octets& frame, CKTMessage& message, int direction) {
        return line.Decode(frame, message, direction);
    }
    ProtocolLine line{S::kProtocolId};
};

}  // namespace

TEST_F(Sps, FramesReadIntoTheirExchangesAndPoints) {
    ASSERT_TRUE(line.loaded);
    ASSERT_NE(line.As<S>(), nullptr);
    EXPECT_EQ(line.p().CheckCodeName(), "BCS");
    struct Case {
        const char* what;
        int direction;
        Octets frame;
        const char* exchange;
        std::vector<Point> points;
    };
    const Case cases[] = {
        {"status scan", 0, Frame(0x00, 1, 1, {}), "Status Scan", {}},
        {"status scan, ACK and CONT set", 0, Frame(0x18, 1, 1, {}), "Status Scan", {}},
        {"two status groups",
         1,
         Frame(0x48, 1, 1, {0x81, 0x01, 0x01, 0xF0, 0x0F, 0x03}),
         "Status Scan",
         {{PT_MCD, 0, 0, 0x100000181}, {PT_MCD, 0, 8, 0x300000FF0}}},
        {"packed analogs 34 12 56",
         1,
         Frame(0x00, 1, 12, {0x34, 0x12, 0x56}),
         "Analog Scan",
         {{PT_AI, 1, 0, 0x634}, {PT_AI, 1, 1, 0x512}}},
        {"an event of point 7",
         1,
         Frame(0x00, 1, 5, {0x07, 0x24, 0x86, 0x15, 0x13, 0x45, 0x07, 0x03, 0x45}),
         "SOE Scan",
         {{PT_DI, 2, 7, 1}}},
        {"a status exception 10 F0 0F 01",
         1,
         Frame(0x00, 1, 18, {0x10, 0xF0, 0x0F, 0x01}),
         "Status Exceptions",
         {{PT_MCD, 0, 16, 0x100000FF0}}},
        {"an analog exception", 1, Frame(0x00, 1, 13, {0x05, 0x30, 0x12}), "Exception Scan", {{PT_AI, 0, 5, 0x312}}},
        {"deadbands",
         1,
         Frame(0x00, 1, 9, {0x85, 0x05}),
         "Deadbands",
         {{PT_DEADBAND, 0, 0, 5}, {PT_DEADBAND, 0, 1, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage message;
        const Received r = Decode(c.frame, message, c.direction);
        EXPECT_EQ(r.status, FS_COMPLETE) << Hex(c.frame);
        EXPECT_EQ(r.errorFlags, 0u);
        ASSERT_NE(r.exchange, nullptr);
        EXPECT_EQ(r.exchange->GetName(), c.exchange);
        EXPECT_EQ(message.GetSpanCount(), c.frame.size());
        EXPECT_EQ(ParamAt(message, S::kParamRtu), 1);
        EXPECT_EQ(Points(message), c.points);
    }
    // The event's time: 15 June 2024, 13:45:07.345 (the century the clock's).
    CKTMessage message;
    Decode(Frame(0x00, 1, 5, {0x07, 0x24, 0x86, 0x15, 0x13, 0x45, 0x07, 0x03, 0x45}), message, 1);
    const CQorTypeData event = FirstOfKind(message, ET_SOE);
    ASSERT_TRUE(event.HasTimeStamp());
    SYSTEMTIME st;
    event.GetTimeStamp().GetAsSystemTimeMs(st);
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_EQ(st.wYear, now.wYear / 100 * 100 + 24);
    EXPECT_EQ(st.wMonth, 6);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wHour, 13);
    EXPECT_EQ(st.wMinute, 45);
    EXPECT_EQ(st.wSecond, 7);
    EXPECT_EQ(st.wMilliseconds, 345);
}

// A wrong header check code marks the frame and the header check octets;
// the data's check code is still checked. A length too short for the
// data's check code marks the frame, and nothing past the frame is read.
TEST_F(Sps, BrokenFramesAreMarked) {
    ASSERT_TRUE(line.loaded);
    Octets badHeader = Frame(0x00, 1, 1, {0x81, 0x01, 0x01, 0xF0, 0x0F, 0x03});
    badHeader[4] ^= 1;
    Octets badBoth = badHeader;
    badBoth.back() ^= 1;
    Octets badData = Frame(0x00, 1, 1, {0x81, 0x01, 0x01, 0xF0, 0x0F, 0x03});
    badData.back() ^= 1;
    // Length 1: one octet after the header check code, no room for the
    // data's own; an octet more is on the line.
    Octets shortLength{0x00, 0x01, 0x01, 0x01};
    AppendCrc(shortLength, Octets(shortLength));
    shortLength.push_back(0x81);
    shortLength.push_back(0x99);
    struct Case {
        const char* what;
        Octets frame;
        DWORD flags;
        int headerSpanFlags;
        size_t spans;
    };
    const Case cases[] = {
        {"header check code", badHeader, CEF_CHECK_CODE, CEF_CHECK_CODE | CEF_CHECK_CHARACTER, badHeader.size()},
        {"both check codes", badBoth, CEF_CHECK_CODE, CEF_CHECK_CODE | CEF_CHECK_CHARACTER, badBoth.size()},
        {"data check code", badData, CEF_CHECK_CODE, CEF_CHECK_CHARACTER, badData.size()},
        {"length too short", shortLength, CEF_INCOMPLETE, CEF_CHECK_CHARACTER, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage message;
        const Received r = Decode(c.frame, message, 1);
        EXPECT_EQ(r.status, FS_ERROR);
        EXPECT_EQ(r.errorFlags & (CEF_CHECK_CODE | CEF_INCOMPLETE), c.flags);
        EXPECT_EQ(message.GetSpanCount(), c.spans);
        int rawLow = 0, rawHigh = 0, flags = 0;
        ASSERT_TRUE(message.GetSpan(4, rawLow, rawHigh, flags));
        EXPECT_EQ(flags & (CEF_CHECK_CODE | CEF_CHECK_CHARACTER), c.headerSpanFlags);
    }
}

// Each template's frames as the layout gives them, read back into the same
// exchange; an odd number of packed analogs pads its last pair.
TEST_F(Sps, TemplatesWriteTheirLayoutsAndReadThemBack) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* analogs = line.Find("Analog Scan");
    ASSERT_NE(analogs, nullptr);
    CKTExchangeElement packed = analogs->GetElement(8);
    packed.m_count = 3;
    analogs->SetElement(8, packed);
    for (CKTExchange* e : line.exchanges) {
        SCOPED_TRACE(e->GetName().c_str());
        e->SetValueAt(S::kParamRtu, 4);
        e->SetChanged(TRUE);
        for (int direction : {0, 1}) {
            const Octets written = line.Encode(*e, direction);
            ASSERT_GE(written.size(), 6u);
            // Header and check codes as the layout gives them.
            const Octets data(written.size() > 6 ? written.begin() + 6 : written.end(),
                              written.size() > 6 ? written.end() - 2 : written.end());
            EXPECT_EQ(Hex(written), Hex(Frame(written[0], 4, written[2], data)));
            CKTMessage message;
            const Received r = Decode(written, message, direction);
            EXPECT_EQ(r.status, FS_COMPLETE) << Hex(written);
            EXPECT_EQ(r.exchange, e) << Hex(written);
        }
    }
    // Three analogs of 300 (12Ch, the third frame's step): two values in
    // the first three octets, one and a padding 0 in the next three.
    const Octets frame = line.Encode(*analogs, 1);
    ASSERT_EQ(frame.size(), 6u + 6u + 2u) << Hex(frame);
    EXPECT_EQ(Hex(Octets(frame.begin() + 6, frame.begin() + 12)), Hex({0x2C, 0x2C, 0x11, 0x2C, 0x00, 0x01}));
    CKTMessage message;
    Decode(frame, message, 1);
    EXPECT_EQ(Points(message), (std::vector<Point>{{PT_AI, 1, 0, 300}, {PT_AI, 1, 1, 300}, {PT_AI, 1, 2, 300}}));
}

// The ACK/NACK bit of the next request flips with each good answer to a
// scan that acknowledges (function 5 does, 3 does not); forced errors set
// or clear it.
TEST_F(Sps, AcknowledgeBitFollowsTheAnswers) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* scan = line.Find("Status Scan");
    ASSERT_NE(scan, nullptr);
    auto ackOfNextRequest = [&] { return line.Encode(*scan, 0).at(0) & 0x08; };
    EXPECT_EQ(ackOfNextRequest(), 0);
    CKTMessage message;
    Decode(Frame(0x00, 1, 5, {0x07, 0x24, 0x86, 0x15, 0x13, 0x45, 0x07, 0x03, 0x45}), message, 1);
    EXPECT_EQ(ackOfNextRequest(), 0x08);
    Decode(Frame(0x00, 1, 3, {}), message, 1);
    EXPECT_EQ(ackOfNextRequest(), 0x08);
    Octets bad = Frame(0x00, 1, 1, {0x81, 0x01, 0x01});
    bad.back() ^= 1;
    Decode(bad, message, 1);
    EXPECT_EQ(ackOfNextRequest(), 0x08);  // an answer in error flips nothing
    Decode(Frame(0x00, 1, 1, {0x81, 0x01, 0x01}), message, 1);
    EXPECT_EQ(ackOfNextRequest(), 0);

    line.settings.SetInt(CString("force_error"), S::kForceAckSet);
    line.Reconfigure();
    EXPECT_EQ(ackOfNextRequest(), 0x08);
    Decode(Frame(0x00, 1, 1, {0x81, 0x01, 0x01}), message, 1);
    line.settings.SetInt(CString("force_error"), S::kForceAckClear);
    line.Reconfigure();
    EXPECT_EQ(ackOfNextRequest(), 0);
}

// The control action goes out as 2 for activate (0) and 1 for select, and
// reads back as 0 and 1; the control octets show their captions.
TEST_F(Sps, ControlActionAndCaptions) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* control = line.Find("Control");
    ASSERT_NE(control, nullptr);
    for (const auto& [action, octet] : {std::pair{0, 2}, std::pair{1, 1}}) {
        control->SetValueAt(S::kParamAction, action);
        control->SetValueAt(S::kParamPoint, 9);
        control->SetChanged(TRUE);
        const Octets frame = line.Encode(*control, 0);
        ASSERT_EQ(frame.size(), 10u) << Hex(frame);
        EXPECT_EQ(frame[6], 9);
        EXPECT_EQ(frame[7], octet);
        CKTMessage message;
        control->SetValueAt(S::kParamAction, NOT_SET);
        control->SetChanged(TRUE);
        ASSERT_EQ(Decode(frame, message, 0).status, FS_COMPLETE);
        EXPECT_EQ(ParamAt(message, S::kParamAction), action);
    }
    auto texts = [&](const Octets& frame, int direction) {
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
    };
    EXPECT_EQ(texts(Frame(0x38, 1, 1, {}), 0).at(1), "[ACK/NACK:1,CONT,INIT]");
    EXPECT_EQ(texts(Frame(0x45, 1, 1, {}), 1).at(1), "[ACK/NACK:0,ERR,CODE:5]");
    EXPECT_EQ(texts(Frame(0x10, 1, 1, {0x81, 0x01, 0x01}), 1).back(),
              "MCD   7-  0 Sts 1000 0001 Sts/Chg 0000 0001 Chg 0000 0001");
}

// A status group shown one point per line: change, status change and
// status of each, the group's last point first.
TEST_F(Sps, StatusGroupsShowOnePointPerLine) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* scan = line.Find("Status Scan");
    ASSERT_NE(scan, nullptr);
    CKTExchangeElement groups = scan->GetElement(8);
    groups.SetDisplayFormat(DSP_DIG1);
    scan->SetElement(8, groups);
    CKTMessage message;
    ASSERT_EQ(Decode(Frame(0x00, 1, 1, {0x81, 0x01, 0x01}), message, 1).status, FS_COMPLETE);
    message.SetChannel(1);
    UINT group = 0;
    while (group < message.GetValueCount()) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (message.GetValue(group, kind, value, key, format) && kind == ET_MCD) break;
        ++group;
    }
    std::vector<std::string> lines;
    for (int i = 0; i < 16; ++i) {
        CString text;
        const FieldLayout layout = line.p().FormatField(text, message, static_cast<int>(group), i, line.components);
        lines.push_back(text.c_str());
        if (!HasFlag(layout, FieldLayout::Continued)) break;
    }
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "DI   7:0-0-1");
    EXPECT_EQ(lines[7], "DI   0:1-1-1");
}

// Master against RTU over a pseudo-terminal cable: the master's status scans
// are answered, and each good answer flips the next scan's ACK/NACK bit.
TEST(SpsPair, MasterScansTheRtu) {
    ProtocolPair pair(S::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Status Scan", {{S::kParamRtu, 1}}, 200), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Status Scan", 3);
    pair.StopMaster();
    ASSERT_GE(replies.size(), 3u);
    for (const CKTMessage& m : replies) EXPECT_EQ(m.GetErrorFlags(), 0u);
    const std::vector<WireFrame> requests = pair.Wire(0);
    ASSERT_GE(requests.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(requests[i].octets.size(), 6u);
        EXPECT_EQ(requests[i].octets[0] & 0x08, i % 2 ? 0x08 : 0) << i;
        EXPECT_EQ(Hex(requests[i].octets), Hex(Frame(requests[i].octets[0], 1, 1, {})));
    }
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Status Scan");
}
