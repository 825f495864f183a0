// The S/Comm family: frames cut into blocks with their own check
// characters, the exception layouts with their times, the complemented and
// packed point parameters, the texts, and master against RTU over a
// pseudo-terminal cable.
#include <gtest/gtest.h>

#include "engine/protocol/line_time.h"
#include "protocols/scomm/protocol_scomm.h"
#include "tests/support/protocol_pair.h"

using namespace kxtest;

namespace {

using Sc = CProtocolAsynchScomm;

// The block check computed bit by bit as the line defines it: each
// character least significant bit first; the register rotates right, the
// data bit goes into its top bit, and a set top bit brings in the
// polynomial 59h.
BYTE BlockCheck(const Octets& block) {
    BYTE reg = 0;
    for (BYTE c : block)
        for (int i = 0; i < 8; ++i) {
            reg = static_cast<BYTE>((reg >> 1) | (reg << 7));
            if ((c >> i) & 1) reg ^= 0x80;
            if (reg & 0x80) reg ^= 0x59;
        }
    return reg;
}

// A body cut into blocks (the first of firstBlock characters, then 30),
// each followed by its check character.
Octets WithBlockChecks(const Octets& body, size_t firstBlock) {
    Octets out;
    size_t at = 0;
    for (size_t block = 0;; ++block) {
        const size_t length = block == 0 ? firstBlock : 30;
        const size_t n = std::min(length, body.size() - at);
        const Octets part(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n));
        out.insert(out.end(), part.begin(), part.end());
        out.push_back(BlockCheck(part));
        at += n;
        if (at >= body.size()) return out;
    }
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
    LONGLONG value;
    bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Point& p) {
    return os << "{" << p.type << "," << p.group << "," << p.number << "," << p.value << "}";
}

std::vector<Point> Points(const CKTMessage& m) {
    std::vector<Point> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!m.GetValue(i, kind, value, key, format) || !IsPointKind(kind)) continue;
        const LONG group = key.Get(PointKey::GroupNumber);
        out.push_back({key.Get(PointKey::PointType), group == NOT_SET ? -1 : static_cast<int>(group),
                       key.Get(PointKey::PointNumber), value.GetInt64()});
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

ValueList CountValues(LONG count) {
    ValueList v(7, NOT_SET);
    v[Sc::kParamCount] = count;
    return v;
}

}  // namespace

TEST(SCommRegistry, ThreeDialectsWithTheirBlocks) {
    const struct {
        int id;
        const char* shortName;
        int functionIndex;
        int firstBlock;
    } cases[] = {{protocol_id::kSComm111, "SCOMM", 1, 30},
                 {protocol_id::kSComm11Dot1, "SCOMM", 1, 26},
                 {protocol_id::kSCommDistribution, "SCOMMDIS", 2, 30}};
    for (const auto& c : cases) {
        ProtocolLine line(c.id);
        ASSERT_TRUE(line.loaded) << c.id;
        const auto* p = line.As<Sc>();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(line.shortName, c.shortName);
        EXPECT_EQ(p->GetFunctionIndex(), c.functionIndex);
        EXPECT_EQ(p->GetFirstBlockLength(), c.firstBlock);
        EXPECT_EQ(line.p().CheckCodeName(), "BCH");
    }
}

// A 70-character body goes out as 30 + check, 30 + check, 10 + check (S/Comm
// 11.1: 26, 30, 14), each check the block's own.
TEST(SCommBlocks, LongFramesAreCutIntoCheckedBlocks) {
    Octets body(70);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<BYTE>(i * 7 + 3);
    for (const auto& [id, first] : {std::pair{protocol_id::kSComm111, 30}, std::pair{protocol_id::kSComm11Dot1, 26}}) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded);
        WordList words(body.begin(), body.end());
        ASSERT_EQ(line.p().AppendCheckCode(words, 0, 1), 0);
        const Octets sent(words.begin(), words.end());
        EXPECT_EQ(sent.size(), 73u);
        EXPECT_EQ(Hex(sent), Hex(WithBlockChecks(body, static_cast<size_t>(first))));
    }
}

class SComm : public ::testing::Test {
protected:
    Received Decode(const Octets& frame, CKTMessage& message, int direction, const ValueList& request = {}) {
        return line.Decode(frame, message, direction, TRUE, request);
    }
    ProtocolLine line{protocol_id::kSComm111};
};

// An analog scan's answer long enough for three blocks reads back through
// its block checks; a wrong inner check marks the frame and its character,
// and the values are still read.
TEST_F(SComm, AnswersReadBackAcrossBlocks) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* scan = line.Find("Analog Scan");
    ASSERT_NE(scan, nullptr);
    const ValueList request = CountValues(44);  // 66 characters of values
    const Octets frame = line.Encode(*scan, 1, request);
    ASSERT_EQ(frame.size(), 68u + 3u) << Hex(frame);
    const Octets body = [&] {
        Octets b(frame.begin(), frame.begin() + 30);
        b.insert(b.end(), frame.begin() + 31, frame.begin() + 61);
        b.insert(b.end(), frame.begin() + 62, frame.end() - 1);
        return b;
    }();
    EXPECT_EQ(Hex(frame), Hex(WithBlockChecks(body, 30)));

    CKTMessage message;
    Received r = Decode(frame, message, 1, request);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(r.errorFlags, 0u);
    EXPECT_EQ(r.exchange, scan);
    std::vector<Point> points = Points(message);
    ASSERT_EQ(points.size(), 44u);
    EXPECT_EQ(points[43].number, 43);
    EXPECT_EQ(message.GetSpanCount(), frame.size());

    Octets bad = frame;
    bad[61] ^= 0x01;  // the second block's check
    r = Decode(bad, message, 1, request);
    EXPECT_EQ(r.status, FS_ERROR);
    EXPECT_EQ(r.errorFlags & CEF_CHECK_CODE, DWORD(CEF_CHECK_CODE));
    EXPECT_EQ(Points(message), points);
    int rawLow = 0, rawHigh = 0, flags = 0;
    ASSERT_TRUE(message.GetSpan(61, rawLow, rawHigh, flags));
    EXPECT_EQ(flags & (CEF_CHECK_CODE | CEF_CHECK_CHARACTER), CEF_CHECK_CODE | CEF_CHECK_CHARACTER);
    ASSERT_TRUE(message.GetSpan(30, rawLow, rawHigh, flags));
    EXPECT_EQ(flags & (CEF_CHECK_CODE | CEF_CHECK_CHARACTER), CEF_CHECK_CHARACTER);
}

// Five analog exceptions: two pairs of five characters and one item of
// three; each reads back as its own point.
TEST_F(SComm, AnalogExceptionsPackInPairs) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* changes = line.Find("Analog Changes");
    ASSERT_NE(changes, nullptr);
    changes->SetValueAt(Sc::kParamPoint, 10);
    changes->SetChanged(TRUE);
    const Octets frame = line.Encode(*changes, 1);
    ASSERT_EQ(frame.size(), 2u + 5u + 5u + 3u + 1u) << Hex(frame);
    // 100 at points 10 and 11 in the first pair: 0A 0B, then 064h twice in 12-bit halves.
    EXPECT_EQ(Hex(Octets(frame.begin() + 2, frame.begin() + 7)), Hex({0x0A, 0x0B, 0x64, 0x40, 0x06}));
    EXPECT_EQ(Hex(Octets(frame.begin() + 12, frame.begin() + 15)), Hex({0x0E, 0x64, 0x00}));
    CKTMessage message;
    EXPECT_EQ(Decode(frame, message, 1).status, FS_COMPLETE);
    std::vector<Point> expected;
    for (int i = 0; i < 5; ++i) expected.push_back({PT_AI, -1, 10 + i, 100});
    EXPECT_EQ(Points(message), expected);
}

// The time-tagged layouts: minutes since the start of the year and
// milliseconds within the minute.
TEST_F(SComm, ExceptionsCarryTheirTimes) {
    ASSERT_TRUE(line.loaded);
    SYSTEMTIME now;
    GetLocalTime(&now);
    // 3 February, 04:05:06.789 of this year.
    const ULONGLONG minutes = (31 + 2) * 1440ull + 4 * 60 + 5;
    const ULONGLONG ms = 6789;
    auto put = [](Octets& out, ULONGLONG v, int octets) {
        for (int i = 0; i < octets; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    auto checkTime = [&](const CQorTypeData& value) {
        ASSERT_TRUE(value.HasTimeStamp());
        SYSTEMTIME st;
        value.GetTimeStamp().GetAsSystemTimeMs(st);
        EXPECT_EQ(st.wYear, now.wYear);
        EXPECT_EQ(st.wMonth, 2);
        EXPECT_EQ(st.wDay, 3);
        EXPECT_EQ(st.wHour, 4);
        EXPECT_EQ(st.wMinute, 5);
        EXPECT_EQ(st.wSecond, 6);
        EXPECT_EQ(st.wMilliseconds, 789);
    };
    {
        SCOPED_TRACE("analog event");
        Octets body{0x00, 12};
        put(body, 0x21 | 0x7FFull << 8 | minutes << 20 | ms << 40, 7);
        put(body, 0x22 | 0x800ull << 8 | minutes << 20 | ms << 40, 7);
        CKTMessage message;
        EXPECT_EQ(Decode(WithBlockChecks(body, 30), message, 1).status, FS_COMPLETE);
        EXPECT_EQ(Points(message), (std::vector<Point>{{PT_AI, -1, 0x21, 2047}, {PT_AI, -1, 0x22, -2048}}));
        checkTime(FirstOfKind(message, ET_XANALOG));
    }
    {
        SCOPED_TRACE("digital event of point 0x35");
        Octets body{0x00, 11};
        put(body, (0x35 >> 3) | 1ull << 8 | (0x35 & 7ull) << 9 | minutes << 12 | ms << 32, 6);
        put(body, 0 | minutes << 12 | ms << 32, 6);
        CKTMessage message;
        EXPECT_EQ(Decode(WithBlockChecks(body, 30), message, 1).status, FS_COMPLETE);
        EXPECT_EQ(Points(message), (std::vector<Point>{{PT_DI, -1, 0x35, 1}, {PT_DI, -1, 0, 0}}));
        checkTime(FirstOfKind(message, ET_XDIGITAL));
    }
    {
        SCOPED_TRACE("set time");
        CKTExchange* setTime = line.Find("Set Time");
        const char* keys[] = {"rtu_month", "rtu_day", "rtu_hour", "rtu_minute", "rtu_second", "rtu_msec"};
        const int fields[] = {2, 3, 4, 5, 6, 789};
        for (int i = 0; i < 6; ++i) line.settings.SetInt(CString(keys[i]), fields[i]);
        line.Reconfigure();
        const Octets frame = line.Encode(*setTime, 0);
        ASSERT_EQ(frame.size(), 2u + 5u + 1u) << Hex(frame);
        Octets expected{0x81, 5};
        put(expected, minutes << 4 | ms << 24, 5);
        EXPECT_EQ(Hex(frame), Hex(WithBlockChecks(expected, 30)));
        CKTMessage message;
        EXPECT_EQ(Decode(frame, message, 0).status, FS_COMPLETE);
        checkTime(FirstOfKind(message, ET_DATETIME));
    }
}

// Point parameters: sent complemented by function 22's request, and packed
// with their bit into one character by ' '; a request's retry mark is not
// compared, and the '*' request's header is one character longer.
TEST_F(SComm, PointParametersAndHeaders) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* select = line.Find("Select");
    select->SetValueAt(Sc::kParamPoint, 5);
    select->SetChanged(TRUE);
    const Octets request = line.Encode(*select, 0);
    ASSERT_EQ(request.size(), 4u);
    EXPECT_EQ(request[2], 0xFA);
    const Octets answer = line.Encode(*select, 1);
    ASSERT_EQ(answer.size(), 4u);
    EXPECT_EQ(answer[2], 0x05);  // a response of 22 carries it as it is
    CKTMessage message;
    select->SetValueAt(Sc::kParamPoint, NOT_SET);
    select->SetChanged(TRUE);
    ASSERT_EQ(Decode(request, message, 0).exchange, select);
    EXPECT_EQ(ParamAt(message, Sc::kParamPoint), 5);

    CKTExchange* pointScan = line.Find("Point Scan");
    pointScan->SetValueAt(Sc::kParamPoint, 9);
    pointScan->SetValueAt(Sc::kParamBit, 3);
    pointScan->SetChanged(TRUE);
    const Octets scan = line.Encode(*pointScan, 0);
    ASSERT_EQ(scan.size(), 4u);
    EXPECT_EQ(scan[2], 9 << 3 | 3);
    Octets retried = scan;
    retried[1] |= 0x80;
    retried.back() = BlockCheck(Octets(retried.begin(), retried.end() - 1));
    Received r = Decode(retried, message, 0);
    EXPECT_EQ(r.exchange, pointScan);
    EXPECT_EQ(line.p().m_knownHeaderLength, 2);
    message.SetChannel(0);
    CString text;
    line.p().FormatField(text, message, 0, 0, line.components);
    EXPECT_NE(std::string(text.c_str()).find("Retry"), std::string::npos) << text.c_str();

    CKTExchange* limits = line.Find("Set Limits");
    const Octets star = line.Encode(*limits, 0);
    ASSERT_GE(star.size(), 4u);
    r = Decode(star, message, 0);
    EXPECT_EQ(r.exchange, limits);
    EXPECT_EQ(line.p().m_knownHeaderLength, 3);
}

// The RTU status of an answer shows as its captions; each dialect has its own.
TEST(SCommTexts, RtuStatusCaptions) {
    const struct {
        int id;
        const char* text;
    } cases[] = {{protocol_id::kSComm111, "[Status Change,RTU Reset,Ext Status] "},
                 {protocol_id::kSComm11Dot1, "[Status Change,Power Fail,HW Failure] "}};
    for (const auto& c : cases) {
        ProtocolLine line(c.id);
        ASSERT_TRUE(line.loaded);
        CKTMessage message;
        line.Decode(WithBlockChecks({0x07, 5}, 30), message, 1);
        message.SetChannel(1);
        CString text;
        line.p().FormatField(text, message, 1, 0, line.components);
        EXPECT_EQ(text, c.text);
    }
}

// Distribution: analog points of function 'C' belong to group 2, and the
// time-tagged analog events carry their group.
TEST(SCommDistribution, AnalogPointsCarryTheirGroup) {
    ProtocolLine line(protocol_id::kSCommDistribution);
    ASSERT_TRUE(line.loaded);
    CKTMessage message;
    // Status 0, RTU 1, 'C', two 12-bit values 123h and 456h.
    Received r =
        line.Decode(WithBlockChecks({0x00, 0x01, 'C', 0x23, 0x61, 0x45}, 30), message, 1, TRUE, CountValues(2));
    EXPECT_EQ(r.status, FS_COMPLETE);
    ASSERT_NE(r.exchange, nullptr);
    EXPECT_EQ(r.exchange->GetName(), "Group 2 Scan");
    EXPECT_EQ(Points(message), (std::vector<Point>{{PT_AI, 2, 0, 0x123}, {PT_AI, 2, 1, 0x456}}));

    Octets body{0x00, 0x01, 12};
    const ULONGLONG record = 0x07 | 0x0FFull << 8 | 3ull << 24 | 100ull << 28 | 1234ull << 48;
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<BYTE>(record >> (8 * i)));
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<BYTE>(record >> (8 * i)));
    r = line.Decode(WithBlockChecks(body, 30), message, 1);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(Points(message), (std::vector<Point>{{PT_AI, 3, 7, 255}, {PT_AI, 3, 7, 255}}));
    message.SetChannel(1);
    for (UINT i = 0; i < message.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!message.GetValue(i, kind, value, key, format) || kind != ET_XANALOG) continue;
        CString text;
        line.p().FormatField(text, message, static_cast<int>(i), 0, line.components);
        EXPECT_EQ(std::string(text.c_str()).rfind("Group", 0), 0u) << text.c_str();
        break;
    }
}

// Master against RTU over a pseudo-terminal cable: the master's analog
// scans ask for four values and the RTU answers with them.
TEST(SCommPair, MasterScansTheRtu) {
    ProtocolPair pair(protocol_id::kSComm111);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    ASSERT_NE(pair.Poll("Analog Scan", {{Sc::kParamRtu, 1}, {Sc::kParamCount, 4}}, 300), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Analog Scan", 2);
    pair.StopMaster();
    ASSERT_GE(replies.size(), 2u);
    for (const CKTMessage& m : replies) {
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        EXPECT_EQ(Points(m).size(), 4u);
    }
    for (int direction : {0, 1})
        for (const WireFrame& f : pair.Wire(direction)) {
            ASSERT_GE(f.octets.size(), 2u);
            EXPECT_EQ(f.octets.back(), BlockCheck(Octets(f.octets.begin(), f.octets.end() - 1)));
        }
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Analog Scan");
}
