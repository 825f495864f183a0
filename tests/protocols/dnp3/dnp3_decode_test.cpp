// DNP 3.0 frames read into interpreted messages: object headers of every
// range and prefix code, the objects of the binary, output, counter, analog,
// time and indication groups, fragments of several segments, and what the
// decoder does with fragments it cannot read. The frames are written by hand
// from the layouts of IEEE 1815.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "protocols/dnp3/dnp3_master.h"
#include "protocols/dnp3/exchange_dnp3.h"
#include "tests/support/dnp3_line.h"

using namespace kxtest;

namespace {

using Texts = std::vector<std::string>;
using P = CProtocolAsynchDNP;

class Dnp3DecodeTest : public ::testing::Test {
protected:
    Received Read(const Octets& frame, int direction, CKTMessage& message) {
        return line.Decode(frame, message, direction);
    }
    Texts Objects(const Octets& frame, int direction = 1) {
        CKTMessage message;
        last = Read(frame, direction, message);
        lastMessage = message;
        return DnpObjectTexts(message);
    }

    Dnp3Line line;
    Received last;
    CKTMessage lastMessage;
};

}  // namespace

// The link header, transport octet and application header as values in the
// order the views show them, and the raw words the runners read.
TEST_F(Dnp3DecodeTest, HeadersBecomeValuesInTheirOrder) {
    ASSERT_TRUE(line.loaded);
    CKTMessage m;
    const Received r = Read(DnpResponse({0xC3, 0x81, 0x90, 0x04}), 1, m);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(r.errorFlags, 0u);
    const auto& v = m.GetValues();
    ASSERT_EQ(v.size(), 9u);
    const LONGLONG expected[] = {0x6405, 0x44, 10, 1, 10, 0xC0, 0x81, 0xC3, 0x0490};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(v[i].value.GetInt64(), expected[i]) << "value " << i;
    EXPECT_EQ(v[3].key.part[PointKey::PointNumber], 1) << "destination";
    EXPECT_EQ(v[4].key.part[PointKey::PointNumber], 2) << "source";
    EXPECT_EQ(m.GetParamValues(), (ValueList{1, 10, 10})) << "destination, source, LENGTH";
    m.SetChannel(1);
    EXPECT_EQ(line.p().GetMessageAddress(m), 10);
    EXPECT_EQ(m.GetCode(), 0x81);
    // Every octet a span, the CRCs marked as check characters.
    EXPECT_EQ(m.GetSpanCount(), 10u + 5u + 2u);
    EXPECT_NE(m.GetSpans()[8].flags & CEF_CHECK_CHARACTER, 0);
    EXPECT_EQ(m.GetSpans()[10].valueIndex, 5) << "the transport octet's span";
}

// One response per row: the objects each layout gives, with point type,
// point number, value, width, flags and time.
TEST_F(Dnp3DecodeTest, ObjectsOfEachLayout) {
    ASSERT_TRUE(line.loaded);
    const Octets head = {0xC0, 0x81, 0x00, 0x00};
    struct Case {
        const char* what;
        Octets objects;
        Texts texts;
    };
    const Case cases[] = {
        {"binary inputs with flags, 8-bit start and stop",
         {1, 2, 0x00, 0, 2, 0x81, 0x01, 0x03},
         {"grp 1", "var 2", "qual 0x00", "start 0", "stop 2", "1#0=1/w1/f81", "1#1=0/w1/f01", "1#2=0/w1/f03"}},
        {"packed binary inputs over two octets",
         {1, 1, 0x00, 0, 9, 0xA5, 0x02},
         {"grp 1", "var 1", "qual 0x00", "start 0", "stop 9", "1#0=165/w8", "1#8=2/w2"}},
        {"packed binary inputs, 1-octet index prefixes",
         {1, 1, 0x17, 2, 3, 0x01, 7, 0x00},
         {"grp 1", "var 1", "qual 0x17", "count 2", "1#3=1/w1", "1#7=0/w1"}},
        {"double-bit inputs, 6 points",
         {3, 1, 0x01, 0, 0, 5, 0, 0xE4, 0x0B},
         {"grp 3", "var 1", "qual 0x01", "start 0", "stop 5", "2#0=228/w8", "2#4=11/w4"}},
        {"double-bit input events with time, 2-octet index",
         {4, 2, 0x28, 1, 0, 4, 1, 0x81, 0xE8, 0x03, 0, 0, 0, 0},
         {"grp 4", "var 2", "qual 0x28", "count 1", "2#260=2/w2/f81@1970-01-01 00:00:01.000"}},
        {"binary output status, 32-bit start and stop",
         {10, 2, 0x02, 1, 0, 0, 0, 2, 0, 0, 0, 0x81, 0x01},
         {"grp 10", "var 2", "qual 0x02", "start 1", "stop 2", "3#1=1/w1/f81", "3#2=0/w1/f01"}},
        {"binary output command event: commanded state and control status",
         {13, 1, 0x17, 1, 4, 0x84},
         {"grp 13", "var 1", "qual 0x17", "count 1", "3#4=1/w1", "status#4=4/w8"}},
        {"counters: 32 and 16 bits with flags, 16 bits without",
         {20, 1, 0x00, 0, 0, 0x01, 0x78, 0x56, 0x34, 0x12, 20, 6, 0x00, 3, 3, 0xFF, 0xFF},
         {"grp 20", "var 1", "qual 0x00", "start 0", "stop 0", "7#0=305419896/w32/f01", "grp 20", "var 6", "qual 0x00",
          "start 3", "stop 3", "7#3=65535/w16"}},
        {"frozen counter with time",
         {21, 5, 0x17, 1, 9, 0x01, 10, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0},
         {"grp 21", "var 5", "qual 0x17", "count 1", "6#9=10/w32/f01@1970-01-01 00:00:01.000"}},
        {"analog inputs: 16-bit signed, float, double",
         {30,   2,    0x00, 0, 0,    0x01, 0xFF, 0xFF, 30, 5, 0x00, 1, 1, 0x01, 0x00, 0x00,
          0xC0, 0x3F, 30,   6, 0x00, 2,    2,    0x21, 0,  0, 0,    0, 0, 0,    0x04, 0xC0},
         {"grp 30", "var 2", "qual 0x00", "start 0", "stop 0", "4#0=-1/f01", "grp 30", "var 5", "qual 0x00", "start 1",
          "stop 1", "4#1=1.5/f01", "grp 30", "var 6", "qual 0x00", "start 2", "stop 2", "4#2=-2.5/f21"}},
        {"analog event, double with time",
         {32, 8, 0x17, 1, 6, 0x01, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0xFA, 0, 0, 0, 0, 0},
         {"grp 32", "var 8", "qual 0x17", "count 1", "4#6=1/f01@1970-01-01 00:00:00.250"}},
        {"analog output command event: control status, then the value",
         {43, 2, 0x17, 1, 3, 0x00, 0x10, 0x00},
         {"grp 43", "var 2", "qual 0x17", "count 1", "5#3=16", "status#3=0/w8"}},
        {"deadbands are unsigned",
         {34, 1, 0x00, 0, 0, 0xFF, 0xFF},
         {"grp 34", "var 1", "qual 0x00", "start 0", "stop 0", "12#0=65535/w16"}},
        {"time and date, time delay in ms",
         {50, 1, 0x07, 1, 0xE8, 0x03, 0, 0, 0, 0, 52, 2, 0x07, 1, 0xDC, 0x05},
         {"grp 50", "var 1", "qual 0x07", "count 1", "13#3276801=0@1970-01-01 00:00:01.000", "grp 52", "var 2",
          "qual 0x07", "count 1", "13#0=1.5"}},
        {"relative time after a CTO",
         {51, 1, 0x07, 1, 0x10, 0x27, 0, 0, 0, 0, 2, 3, 0x17, 1, 5, 0x81, 0xFA, 0x00},
         {"grp 51", "var 1", "qual 0x07", "count 1", "13#3342337=0@1970-01-01 00:00:10.000", "grp 2", "var 3",
          "qual 0x17", "count 1", "1#5=1/w1/f81@1970-01-01 00:00:10.250"}},
        {"octet strings of 2 octets, 8-bit count",
         {110, 2, 0x07, 2, 0x41, 0x42, 0x43, 0x44},
         {"grp 110", "var 2", "qual 0x07", "count 2", "524288#0=65/w8", "524288#0=66/w8", "524288#1=67/w8",
          "524288#1=68/w8"}},
        {"16- and 32-bit counts, 4-octet index prefix",
         {20, 6, 0x08, 1, 0, 0x34, 0x12, 20, 6, 0x39, 1, 0, 0, 0, 0x00, 0x00, 0x01, 0x00, 0x07, 0x00},
         {"grp 20", "var 6", "qual 0x08", "count 1", "7#0=4660/w16", "grp 20", "var 6", "qual 0x39", "count 1",
          "7#65536=7/w16"}},
        {"a count of 0 ends its header at once",
         {30, 4, 0x07, 0, 30, 4, 0x07, 1, 0x05, 0x00},
         {"grp 30", "var 4", "qual 0x07", "count 0", "grp 30", "var 4", "qual 0x07", "count 1", "4#0=5"}},
        {"8-bit address range (code 3) and 16-bit address range (code 4)",
         {30, 4, 0x03, 4, 4, 0x05, 0x00, 30, 4, 0x04, 6, 0, 6, 0, 0x06, 0x00},
         {"grp 30", "var 4", "qual 0x03", "start 4", "stop 4", "4#4=5", "grp 30", "var 4", "qual 0x04", "start 6",
          "stop 6", "4#6=6"}},
        {"32-bit address range (code 5) and 32-bit count (code 9)",
         {30, 4, 0x05, 9, 0, 0, 0, 9, 0, 0, 0, 0x05, 0x00, 30, 4, 0x09, 1, 0, 0, 0, 0x06, 0x00},
         {"grp 30", "var 4", "qual 0x05", "start 9", "stop 9", "4#9=5", "grp 30", "var 4", "qual 0x09", "count 1",
          "4#0=6"}},
        {"time and date with a long interval and its unit",
         {50, 4, 0x07, 1, 0xE8, 0x03, 0, 0, 0, 0, 0x0F, 0, 0, 0x80, 3},
         {"grp 50", "var 4", "qual 0x07", "count 1", "13#3276804=2147483663/w32/f03@1970-01-01 00:00:01.000"}},
        {"a size prefix gives the object's octets; without a layout they are kept",
         {120, 8, 0x5B, 1, 3, 0, 0xAA, 0xBB, 0xCC, 1, 2, 0x00, 0, 0, 0x81},
         {"grp 120", "var 8", "qual 0x5B", "count 1", "size 3", "raw AA BB CC", "grp 1", "var 2", "qual 0x00",
          "start 0", "stop 0", "1#0=1/w1/f81"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Octets fragment = head;
        fragment.insert(fragment.end(), c.objects.begin(), c.objects.end());
        EXPECT_EQ(Objects(DnpResponse(fragment)), c.texts);
        EXPECT_EQ(last.status, FS_COMPLETE);
    }
}

// Objects that run across the blocks of a frame (the CRC after 16 user data
// octets): each object's value takes the spans from its first octet to its
// last, the CRC between them included; every octet of it points at the
// value; the CRC spans are check characters linked to no value, marked bad
// only for a damaged block; a parity error on an object's octet marks that
// octet and the frame.
TEST_F(Dnp3DecodeTest, ObjectsAcrossBlocksKeepTheirSpans) {
    ASSERT_TRUE(line.loaded);
    // Ten 32-bit analog inputs with flags (5 octets each) after the
    // application and object headers: user data octets 10-59 behind the
    // transport octet, blocks of 16, 16, 16 and 12.
    constexpr int kObjects = 10;
    Octets fragment = {0xC3, 0x81, 0x00, 0x00, 30, 1, 0x00, 0, kObjects - 1};
    for (int j = 0; j < kObjects; ++j) {
        const uint32_t v = static_cast<uint32_t>(1001 * j);
        fragment.insert(fragment.end(), {0x01, static_cast<BYTE>(v), static_cast<BYTE>(v >> 8),
                                         static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)});
    }
    const Octets frame = DnpResponse(fragment);
    ASSERT_EQ(frame.size(), 10u + 60u + 4u * 2u);
    // Where user data octet k lies in the frame (every octet is a span).
    auto dataAt = [](int k) { return 10 + k + 2 * (k / 16); };
    auto isCrc = [&](int at) { return at == 8 || at == 9 || (at >= 10 && (at - 10) % 18 >= 16) || at >= 76; };

    struct Case {
        const char* what;
        int flip;    // frame octet XORed with 0x04, -1: none
        int parity;  // frame octet received with a parity error, -1: none
        DWORD errors;
    };
    const int parityAt = dataAt(33);  // the fourth octet of object 4, in the third block
    const Case cases[] = {
        {"clean", -1, -1, 0},
        {"second block's CRC damaged", 10 + 18 + 16, -1, CEF_CHECK_CODE},
        {"parity error within an object", -1, parityAt, CEF_PARITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RxChar> chars;
        for (size_t i = 0; i < frame.size(); ++i) {
            const BYTE b = static_cast<int>(i) == c.flip ? static_cast<BYTE>(frame[i] ^ 0x04) : frame[i];
            chars.push_back({b, static_cast<int>(i) == c.parity ? DWORD(CEF_PARITY) : 0u});
        }
        CQorBitArray records;
        CKTMessage m;
        const Received r = Receive(*line.protocol, records, &line.exchanges, line.components, chars, m, 1, TRUE);
        EXPECT_EQ(r.errorFlags & (CEF_CHECK_CODE | CEF_PARITY), c.errors) << std::hex << r.errorFlags;
        const auto& spans = m.GetSpans();
        ASSERT_EQ(spans.size(), frame.size());
        for (int at = 0; at < static_cast<int>(spans.size()); ++at) {
            const bool crc = isCrc(at);
            EXPECT_EQ((spans[at].flags & CEF_CHECK_CHARACTER) != 0, crc) << "span " << at;
            const bool badCrc = c.flip >= 0 && crc && at >= 44 && at <= 45;
            EXPECT_EQ((spans[at].flags & CEF_CHECK_CODE) != 0, badCrc) << "span " << at;
            EXPECT_EQ((spans[at].flags & CEF_PARITY) != 0, at == c.parity) << "span " << at;
            if (crc) {
                EXPECT_EQ(spans[at].valueLink, 0) << "span " << at;
            }
        }
        const auto& values = m.GetValues();
        ASSERT_GE(values.size(), static_cast<size_t>(kObjects));
        const size_t firstObject = values.size() - kObjects;
        for (int j = 0; j < kObjects; ++j) {
            SCOPED_TRACE(j);
            const MessageValue& v = values[firstObject + static_cast<size_t>(j)];
            EXPECT_EQ(v.key.part[PointKey::PointNumber], j);
            EXPECT_EQ(v.value.GetInt64(), 1001 * j);
            const int first = dataAt(10 + 5 * j);
            const int last = dataAt(10 + 5 * j + 4);
            EXPECT_EQ(v.firstSpan, first);
            EXPECT_EQ(v.spanCount, last - first + 1);
            for (int at = first; at <= last; ++at) {
                if (isCrc(at)) continue;
                EXPECT_EQ(spans[at].valueIndex, static_cast<int>(firstObject) + j) << "span " << at;
                EXPECT_EQ(spans[at].valueLink, 1) << "span " << at;
            }
        }
    }
}

// Device attributes, file objects and authentication objects: whole values
// or field by field, sized by their own length fields or by size prefixes.
TEST_F(Dnp3DecodeTest, VariableSizeObjects) {
    ASSERT_TRUE(line.loaded);
    const Octets head = {0xC0, 0x81, 0x00, 0x00};
    const std::string a = std::to_string(P::kMarkAttribute) + "#";
    const std::string f = std::to_string(P::kMarkFile) + "#";
    const std::string auth = std::to_string(P::kMarkAuth) + "#";
    struct Case {
        const char* what;
        Octets objects;
        Texts texts;
    };
    const Case cases[] = {
        {"a visible string attribute and an unsigned one of no octets",
         {0, 252, 0x00, 0, 0, 1, 5, 'K', 'e', 's', 't', 'r', 0, 250, 0x00, 0, 0, 2, 0},
         {"grp 0", "var 252", "qual 0x00", "start 0", "stop 0", a + "0='Kestr'", "grp 0", "var 250", "qual 0x00",
          "start 0", "stop 0", a + "0=0/w0"}},
        {"signed and floating point attributes; a number wider than 64 bits is kept as octets",
         {0, 240, 0x00, 0, 2, 3, 2, 0xFE, 0xFF, 4, 4, 0, 0, 0xC0, 0x3F, 2, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {"grp 0", "var 240", "qual 0x00", "start 0", "stop 2", a + "0=-2", a + "1=1.5",
          "bytes 01 02 03 04 05 06 07 08 09"}},
        {"a file command under a size prefix is one value",
         {70, 3, 0x5B, 1, 4, 0, 1, 2, 3, 4},
         {"grp 70", "var 3", "qual 0x5B", "count 1", "size 4", "bytes 01 02 03 04"}},
        {"without a size prefix its octets are kept as they came",
         {70, 3, 0x17, 1, 0, 1, 2},
         {"grp 70", "var 3", "qual 0x17", "count 1", "raw 01 02"}},
        {"a file identifier field by field",
         {70, 1, 0x07, 1, 2, 0, 1, 2, 3, 0, 4, 0, 0, 1, 0, 0, 0xE8, 3,  0,   0,
          0,  0, 0xFF, 1, 7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 10,   11, 'a', 'b'},
         {"grp 70", "var 1", "qual 0x07", "count 1", f + "953=2/w16", f + "954=1/w8", f + "955=2/w8", f + "956=3/w16",
          f + "957=4/w16", f + "958=256/w32", f + "959=0@1970-01-01 00:00:01.000", f + "960=511/w16", f + "961=7/w32",
          f + "962=8/w32", f + "963=9/w32", f + "964=10/w8", f + "965=11/w8", f + "997='ab'"}},
        {"an authentication error without text, one with, a status request of two octets",
         {120, 7, 0x5B, 1, 15, 0, 1, 0, 0, 0, 2, 0,    3, 0, 7, 0xE8, 3, 0,   0,   0,   0, 120,  7, 0x5B, 1,
          17,  0, 1,    0, 0,  0, 2, 0, 3, 0, 7, 0xE8, 3, 0, 0, 0,    0, 'n', 'o', 120, 4, 0x07, 1, 9,    0},
         {"grp 120", "var 7", "qual 0x5B", "count 1", "size 15", "bytes 07", "grp 120", "var 7", "qual 0x5B", "count 1",
          "size 17", "bytes 07 6E 6F", "grp 120", "var 4", "qual 0x07", "count 1", auth + "4=0/f09"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Octets fragment = head;
        fragment.insert(fragment.end(), c.objects.begin(), c.objects.end());
        EXPECT_EQ(Objects(DnpResponse(fragment)), c.texts);
        EXPECT_EQ(last.status, FS_COMPLETE);
    }
    // The error's time and fixed part.
    Objects(DnpResponse({0xC0, 0x81, 0, 0, 120, 7, 0x5B, 1, 15, 0, 1, 0, 0, 0, 2, 0, 3, 0, 7, 0xE8, 3, 0, 0, 0, 0}));
    const MessageValue& error = lastMessage.GetValues().back();
    EXPECT_EQ(error.value.GetAttribute2(), 0x0003000200000001LL);
    EXPECT_EQ(DnpStampText(error.value), "1970-01-01 00:00:01.000");
}

// A control relay output block: code and count, the on and off times in
// full (32 bits each), the status; the block goes to the matched exchange.
TEST_F(Dnp3DecodeTest, ControlRelayOutputBlockKeepsBothTimesInFull) {
    ASSERT_TRUE(line.loaded);
    CKTMessage m;
    const Octets request = DnpRequest({0xC1, 0x03, 12,   1,    0x28, 1,    0,    7,    0,    0x41,
                                       2,    0x45, 0x23, 0x01, 0x00, 0x10, 0x32, 0x54, 0x76, 0x00});
    const Received r = Read(request, 0, m);
    EXPECT_EQ(r.status, FS_COMPLETE);
    const MessageValue& block = m.GetValues().back();
    EXPECT_EQ(block.kind, ET_DIGITAL_CTL);
    EXPECT_EQ(block.key.part[PointKey::PointNumber], 7);
    EXPECT_EQ(block.value.GetValue(), 0x3210234500000241ULL) << "code, count and the low 16 bits of each time";
    EXPECT_EQ(static_cast<ULONGLONG>(block.value.GetAttribute1()), 0x7654321000012345ULL);
    EXPECT_EQ(block.spanCount, 2 + 11 + 2) << "index prefix, block, and the CRC inside it";
    CString shown;
    line.p().FormatField(shown, m, static_cast<int>(m.GetValueCount()) - 1, 0, line.components);
    EXPECT_NE(shown.Find("74565-1985229328"), -1) << shown.c_str();
    ASSERT_TRUE(r.exchange);
    auto* dnp = dynamic_cast<CKTExchangeDNP*>(r.exchange);
    ASSERT_TRUE(dnp);
    EXPECT_EQ(dnp->GetAPFunction(), 3);
    EXPECT_EQ(dnp->ReceivedControl().onTime, 0x12345u);
    EXPECT_EQ(dnp->ReceivedControl().offTime, 0x76543210u);
    EXPECT_EQ(dnp->ReceivedControl().control, 0x41);
    EXPECT_EQ(dnp->RxObjects(), (LongVector{12}));
}

// Requests name objects without carrying them: headers alone, or index
// prefixes alone; the read request is matched with its template and hands
// it its object rows.
TEST_F(Dnp3DecodeTest, RequestsCarryHeadersAndIndexesOnly) {
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(Objects(DnpRequest({0xC0, 0x01, 60, 2, 0x06, 60, 3, 0x06, 60, 4, 0x06, 60, 1, 0x06}), 0),
              (Texts{"grp 60", "var 2", "qual 0x06", "grp 60", "var 3", "qual 0x06", "grp 60", "var 4", "qual 0x06",
                     "grp 60", "var 1", "qual 0x06"}));
    EXPECT_EQ(last.status, FS_COMPLETE);
    EXPECT_EQ(Objects(DnpRequest({0xC0, 0x01, 1, 2, 0x00, 0, 3, 30, 1, 0x17, 2, 4, 9}), 0),
              (Texts{"grp 1", "var 2", "qual 0x00", "start 0", "stop 3", "grp 30", "var 1", "qual 0x17", "count 2",
                     "index 4", "index 9"}));
    const P::ObjectRows& rows = line.dnp().GetObjectRows();
    EXPECT_EQ(rows.groups, (LongVector{1, 30}));
    EXPECT_EQ(rows.ranges1, (LongVector{0, 2}));
    EXPECT_EQ(rows.ranges2, (LongVector{3, 0}));
    EXPECT_EQ(rows.indexes, (LongVector2{{}, {4, 9}}));

    Objects(DnpRequest({0xC0, 0x01, 60, 1, 0x06}), 0);
    ASSERT_TRUE(last.exchange);
    EXPECT_EQ(last.exchange->GetName(), "Read Class 0");
    auto* dnp = dynamic_cast<CKTExchangeDNP*>(last.exchange);
    EXPECT_EQ(dnp->RxObjects(), (LongVector{60}));
    EXPECT_EQ(dnp->RxVariations(), (LongVector{1}));
    // Its response is matched with it.
    Objects(DnpResponse({0xC0, 0x81, 0x00, 0x00, 1, 2, 0x00, 0, 0, 0x01}));
    EXPECT_EQ(last.exchange, static_cast<CKTExchange*>(dnp));
}

// What cannot be read ends the reading of its fragment, never the frame:
// the octets left are kept as one value.
TEST_F(Dnp3DecodeTest, FragmentsThatCannotBeReadKeepTheirOctets) {
    ASSERT_TRUE(line.loaded);
    // A start above its stop: an error, and the next header is not read.
    EXPECT_EQ(Objects(DnpResponse({0xC0, 0x81, 0, 0, 1, 2, 0x00, 5, 3, 0x81, 1, 2, 0x00, 0, 0, 0x81})),
              (Texts{"grp 1", "var 2", "qual 0x00", "start 5", "stop 3", "raw 81 01 02 00 00 00 81"}));
    EXPECT_EQ(last.status, FS_ERROR);
    EXPECT_NE(last.errorFlags & CEF_INCOMPLETE, 0u);
    // A group without a layout: kept to the end of the fragment, the frame
    // good.
    EXPECT_EQ(Objects(DnpResponse({0xC0, 0x81, 0, 0, 121, 5, 0x5B, 1, 4, 0, 1, 2, 3, 4, 9, 9})),
              (Texts{"grp 121", "var 5", "qual 0x5B", "count 1", "size 4", "raw 01 02 03 04", "grp 9", "var 9"}));
    EXPECT_EQ(Objects(DnpResponse({0xC0, 0x81, 0, 0, 1, 3, 0x00, 0, 1, 0x81, 0x01})),
              (Texts{"grp 1", "var 3", "qual 0x00", "start 0", "stop 1", "raw 81 01"}));
    EXPECT_EQ(last.status, FS_COMPLETE);
    // A range code IEEE 1815 reserves: where its header ends cannot be
    // told, so the frame is marked and nothing after it read as a header.
    for (const BYTE code : {0x0A, 0x0C, 0x0F}) {
        EXPECT_EQ(Objects(DnpResponse({0xC0, 0x81, 0, 0, 30, 4, code, 1, 2, 0x00, 0, 0, 0x81})),
                  (Texts{"grp 30", "var 4", "qual 0x0" + std::string(1, "0123456789ABCDEF"[code]),
                         "raw 01 02 00 00 00 81"}));
        EXPECT_EQ(last.status, FS_ERROR);
        EXPECT_NE(last.errorFlags & CEF_INCOMPLETE, 0u);
    }
    // A header its function cannot carry is read and marked: objects under
    // Stop Application other than an application identifier, any under a
    // Cold Restart. Confirms and good requests stay unmarked.
    struct Fit {
        Octets request;
        bool marked;
    };
    for (const Fit& f : {Fit{{0xC0, 18, 1, 7, 0x06}, true}, Fit{{0xC0, 13, 60, 1, 0x06}, true},
                         Fit{{0xC0, 18, 90, 1, 0x5B, 1, 2, 0, 0x41, 0x42}, false}, Fit{{0xC0, 1, 1, 7, 0x06}, false},
                         Fit{{0xC0, 0}, false}}) {
        CKTMessage m;
        last = Read(DnpRequest(f.request), 0, m);
        EXPECT_EQ((last.errorFlags & CEF_INCOMPLETE) != 0, f.marked) << "function " << int(f.request[1]);
        EXPECT_EQ(last.status, f.marked ? FS_ERROR : FS_COMPLETE) << "function " << int(f.request[1]);
    }
    // A first fragment too short for its application header.
    EXPECT_EQ(Objects(DnpResponse({0xC0, 0x81, 0x00})), (Texts{"raw C0 81 00"}));
    EXPECT_EQ(last.status, FS_ERROR);
    EXPECT_EQ(Objects(DnpRequest({0xC0})), (Texts{"raw C0"}));
    EXPECT_EQ(last.status, FS_ERROR);
    // The next fragment reads again.
    EXPECT_EQ(Objects(DnpResponse({0xC0, 0x81, 0, 0, 1, 2, 0x00, 0, 0, 0x81})),
              (Texts{"grp 1", "var 2", "qual 0x00", "start 0", "stop 0", "1#0=1/w1/f81"}));
    EXPECT_EQ(last.status, FS_COMPLETE);
}

// A fragment of three segments with objects cut by the segment ends: each
// object is read once, in the frame where it ends; a repeated segment reads
// the same again.
TEST_F(Dnp3DecodeTest, FragmentsFollowedAcrossSegments) {
    ASSERT_TRUE(line.loaded);
    Octets fragment = {0xC0, 0x81, 0, 0, 30, 1, 0x01, 0, 0, 99, 0};  // 100 analogs of 5 octets
    for (int i = 0; i < 100; ++i) fragment.insert(fragment.end(), {0x01, static_cast<BYTE>(i), 0, 0, 0});
    const std::vector<Octets> frames = DnpFrames(0x44, 1, 10, fragment, 5, 200);
    ASSERT_EQ(frames.size(), 3u);
    std::vector<std::string> all;
    std::vector<FrameStatus> statuses;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Texts texts = Objects(frames[i]);
        statuses.push_back(last.status);
        if (i == 1) {
            EXPECT_EQ(Objects(frames[i]), texts) << "the same segment twice";
        }
        all.insert(all.end(), texts.begin(), texts.end());
    }
    EXPECT_EQ(statuses, (std::vector<FrameStatus>{FS_COMPLETE_OPEN, FS_COMPLETE_OPEN, FS_COMPLETE}))
        << "the exchange goes on until the final segment";
    ASSERT_EQ(all.size(), 5u + 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(all[5 + i], "4#" + std::to_string(i) + "=" + std::to_string(i) + "/f01");

    // The same from the master.
    const std::vector<Octets> requestFrames = DnpFrames(0xC4, 10, 1, Octets{0xC0, 0x02, 80, 1, 0x00, 7, 7, 0x00}, 0, 4);
    ASSERT_EQ(requestFrames.size(), 2u);
    Objects(requestFrames[0], 0);
    EXPECT_EQ(last.status, FS_COMPLETE_OPEN);
    Objects(requestFrames[1], 0);
    EXPECT_EQ(last.status, FS_COMPLETE);
}

// Each direction between two stations is reassembled on its own: the
// master's confirm, a second outstation's response and the master's read of
// it come between the segments of a fragment, and the fragment is read
// whole, asking what its first segment asked. Points carry the outstation's
// address, whichever side sent them.
TEST_F(Dnp3DecodeTest, EachDirectionIsReassembledOnItsOwn) {
    ASSERT_TRUE(line.loaded);
    Octets fragment = {0xC3, 0x81, 0, 0, 30, 1, 0x01, 0, 0, 99, 0};  // 100 analogs, CON asked
    for (int i = 0; i < 100; ++i) fragment.insert(fragment.end(), {0x01, static_cast<BYTE>(i), 0, 0, 0});
    const std::vector<Octets> segments = DnpFrames(0x44, 1, 10, fragment, 5, 200);
    ASSERT_EQ(segments.size(), 3u);
    const Octets confirm = DnpFrames(0xC4, 10, 1, Octets{0xC2, 0x00})[0];
    const Octets other = DnpFrames(0x44, 1, 11, Octets{0xC0, 0x81, 0, 0, 30, 1, 0x00, 7, 7, 0x01, 0x2A, 0, 0, 0}, 9)[0];
    const Octets read = DnpFrames(0xC4, 11, 1, Octets{0xC1, 0x01, 60, 1, 0x06}, 3)[0];

    std::vector<std::string> analogs;
    auto take = [&](const Octets& frame, int direction) {
        CKTMessage m;
        last = Read(frame, direction, m);
        for (const MessageValue& v : m.GetValues())
            if (v.key.part[PointKey::PointType] == 4)
                analogs.push_back(std::to_string(v.key.part[PointKey::Rtu]) + ":" + DnpValueText(v));
        return m;
    };
    const CKTMessage first = take(segments[0], 1);
    EXPECT_EQ(last.status, FS_COMPLETE_OPEN);
    take(confirm, 0);
    EXPECT_EQ(last.status, FS_COMPLETE);
    take(other, 1);
    EXPECT_EQ(last.status, FS_COMPLETE);
    take(read, 0);
    const CKTMessage second = take(segments[1], 1);
    EXPECT_EQ(last.status, FS_COMPLETE_OPEN);
    take(read, 0);
    const CKTMessage third = take(segments[2], 1);
    EXPECT_EQ(last.status, FS_COMPLETE);
    EXPECT_EQ(last.errorFlags, 0u);
    // Every segment of the fragment says what the fragment asks: a confirm,
    // of sequence 3.
    for (const CKTMessage* m : {&first, &second, &third}) {
        const dnp3::FrameFacts f = dnp3::ReadFrameFacts(*m);
        EXPECT_EQ(f.apControl, 0xC3);
        EXPECT_EQ(f.function, 0x81);
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) expected.push_back("10:4#" + std::to_string(i) + "=" + std::to_string(i) + "/f01");
    const auto other11 = std::find(analogs.begin(), analogs.end(), "11:4#7=42/f01");
    ASSERT_NE(other11, analogs.end()) << "the second outstation's point";
    analogs.erase(other11);
    EXPECT_EQ(analogs, expected);

    // A master's control carries the outstation it goes to.
    CKTMessage operate;
    Read(DnpFrames(0xC4, 1234, 7, Octets{0xC0, 0x05, 12, 1, 0x28, 1, 0, 3, 0, 0x41, 1, 100, 0, 0, 0, 0, 0, 0, 0, 0})[0],
         0, operate);
    bool found = false;
    for (const MessageValue& v : operate.GetValues())
        if (v.key.part[PointKey::PointType] != NOT_SET && v.key.part[PointKey::PointNumber] == 3) {
            EXPECT_EQ(v.key.part[PointKey::Rtu], 1234);
            found = true;
        }
    EXPECT_TRUE(found);
}

// Counts, starts and stops are unsigned: 2^31 and more stay positive.
TEST_F(Dnp3DecodeTest, RangesOfThirtyTwoBitsAreUnsigned) {
    ASSERT_TRUE(line.loaded);
    EXPECT_EQ(Objects(DnpRequest({0xC0, 0x01, 30, 0, 0x09, 0,    0,    0,    0x80, 30,
                                  0,    0x05, 0,  0, 0,    0x80, 0xFF, 0xFF, 0xFF, 0xFF}),
                      0),
              (Texts{"grp 30", "var 0", "qual 0x09", "count 2147483648", "grp 30", "var 0", "qual 0x05",
                     "start 2147483648", "stop 4294967295"}));
    EXPECT_EQ(last.status, FS_COMPLETE);
}

// A master's writes change what the simulated outstation reports: the
// indication bits written, time and date clearing Need Time, and a frame to
// all stations.
TEST_F(Dnp3DecodeTest, WritesChangeTheIndications) {
    ASSERT_TRUE(line.loaded);
    P& p = line.dnp();
    p.SetIin(0x0090);
    Objects(DnpRequest({0xC0, 0x02, 80, 1, 0x00, 7, 7, 0x00}), 0);
    EXPECT_EQ(p.GetIin(), 0x0010) << "restart cleared";
    Objects(DnpRequest({0xC0, 0x02, 50, 1, 0x07, 1, 0, 0, 0, 0, 0, 0}), 0);
    EXPECT_EQ(p.GetIin(), 0x0000) << "need time cleared";
    Objects(DnpFrames(0xC4, 0xFFFF, 1, Octets{0xC0, 0x15, 60, 2, 0x06})[0], 0);
    EXPECT_EQ(p.GetIin(), 0x0001) << "all stations";
}

TEST(Dnp3TimeTest, DnpTimeIsMillisecondsSince1970) {
    CQorTypeData v;
    v.SetTimeStamp(CProtocolAsynchDNP::DnpTimeToDateTime(0), 0);
    EXPECT_EQ(DnpStampText(v), "1970-01-01 00:00:00.000");
    v.SetTimeStamp(CProtocolAsynchDNP::DnpTimeToDateTime(1000), 0);
    EXPECT_EQ(DnpStampText(v), "1970-01-01 00:00:01.000");
    v.SetTimeStamp(CProtocolAsynchDNP::DnpTimeToDateTime(1734220800123ULL), 0);
    EXPECT_EQ(DnpStampText(v), "2024-12-15 00:00:00.123");

    // The serial is the one the calendar fields of the instant give, to the
    // last bit, with its status: through the last millisecond of 9999, and
    // beyond (no date) up to the 48 bits a DNP time has; bits above them are
    // not part of it.
    auto fromFields = [](ULONGLONG ms) {
        const ULONGLONG hundredNs = 116444736000000000ULL + ms * 10000ULL;
        FILETIME ft{static_cast<DWORD>(hundredNs), static_cast<DWORD>(hundredNs >> 32)};
        SYSTEMTIME st;
        EXPECT_TRUE(FileTimeToSystemTime(&ft, &st));
        st.wMilliseconds = static_cast<WORD>(ms % 1000);
        return CQorDateTime(st);
    };
    const ULONGLONG last = static_cast<ULONGLONG>(DaysFromCivil(10000, 1, 1)) * 86400000ULL - 1;
    const ULONGLONG instants[] = {0,
                                  1,
                                  999,
                                  86399999,
                                  86400000,
                                  951782400000,
                                  1734220800123,
                                  4102444799999,
                                  last - 86400000,
                                  last - 999,
                                  last,
                                  last + 1,
                                  0xFFFFFFFFFFFF};
    for (const ULONGLONG ms : instants) {
        const CQorDateTime got = CProtocolAsynchDNP::DnpTimeToDateTime(ms);
        const CQorDateTime want = fromFields(ms);
        EXPECT_EQ(got.GetStatus(), want.GetStatus()) << ms;
        EXPECT_EQ(std::bit_cast<uint64_t>(static_cast<DATE>(got)), std::bit_cast<uint64_t>(static_cast<DATE>(want)))
            << ms;
    }
    EXPECT_EQ(CProtocolAsynchDNP::DnpTimeToDateTime(last - 999).GetStatus(), COleDateTime::valid);
    EXPECT_NE(CProtocolAsynchDNP::DnpTimeToDateTime(last + 1).GetStatus(), COleDateTime::valid);
    EXPECT_EQ(static_cast<DATE>(CProtocolAsynchDNP::DnpTimeToDateTime((1ULL << 48) + 1000)),
              static_cast<DATE>(CProtocolAsynchDNP::DnpTimeToDateTime(1000)));
}

// What the Interpreted view shows of each value, on a small table of frames.
TEST_F(Dnp3DecodeTest, DisplayTextsOfEachKind) {
    ASSERT_TRUE(line.loaded);
    auto shown = [&](const Octets& frame, int direction) {
        CKTMessage m;
        Read(frame, direction, m);
        std::vector<std::string> texts;
        for (UINT i = 0; i < m.GetValueCount(); ++i) {
            CString text;
            line.p().FormatField(text, m, static_cast<int>(i), 0, line.components);
            texts.push_back(text.str());
        }
        return texts;
    };
    const auto read = shown(DnpRequest({0xC0, 0x01, 30, 1, 0x28, 1, 0, 4, 0}), 0);
    ASSERT_EQ(read.size(), 13u);
    EXPECT_EQ(read[0], "Data Link Header");
    EXPECT_EQ(read[1], "User Data (No Confirm) [DIR:1,PRM:1,FCV:0]");
    EXPECT_EQ(read[5], "Transport Header [FIN:1,FIR:1,Seq:0]");
    EXPECT_EQ(read[6], "Application Data Read");
    EXPECT_EQ(read[7], "[FIR:1,FIN:1,CON:0,UNS:0,Seq:0]");
    EXPECT_EQ(read[8], "Analog Input (Object 30)");
    EXPECT_EQ(read[9], "Var 1");
    EXPECT_EQ(read[10], "Qualifier 28x");
    EXPECT_EQ(read[11], "Count 1");
    EXPECT_EQ(read[12], "Index 4");

    const auto response =
        shown(DnpResponse({0xC0, 0x81, 0x90, 0x00, 30, 2,    0x00, 0, 0,    0x01, 5, 0,    20, 1, 0x00, 0,  0, 0x23, 7,
                           0,    0,    0,    13,   1,  0x17, 1,    2, 0x84, 80,   1, 0x00, 7,  7, 0x01, 99, 1, 0x06}),
              1);
    ASSERT_GE(response.size(), 30u);
    EXPECT_EQ(response[8], "[Need Time,Restart]");
    EXPECT_NE(response[14].find("On-line"), std::string::npos) << response[14];
    EXPECT_NE(response[20].find("[On-line,Restart,Roll-Over]"), std::string::npos) << response[20];
    EXPECT_NE(response[25].find("Tripped"), std::string::npos) << "the commanded state: " << response[25];
    EXPECT_EQ(response[26], "Control Status Not Supported");
    EXPECT_EQ(response.back(), "Qualifier 06x");
    EXPECT_EQ(response[response.size() - 3], "No Object (Object 99)");

    // A secondary frame, an unknown function, a file transport and an
    // authentication error.
    EXPECT_EQ(shown(dnp3::BuildLinkFrame(0x0B, 1, 10), 1)[1], "Status of Link [DIR:0,PRM:0,DFC:0]");
    EXPECT_EQ(shown(DnpRequest({0xC0, 99}), 0)[6], "Application Data Reserved");
    EXPECT_EQ(shown(DnpResponse({0xC0, 0x81, 0, 0, 70, 5, 0x5B, 1, 9, 0, 1, 0, 0, 0, 5, 0, 0, 0x80, 0x41}), 1).back(),
              "File Handle (1) Block Number (5 (Last Block))");
    EXPECT_EQ(shown(DnpResponse({0xC0, 0x83, 0, 0, 120, 5, 0x5B, 1, 9, 0, 1, 0, 0, 0, 2, 0, 2, 1, 3}), 1).back(),
              "Key Change Sequence Number (1) User Number (2) Key Wrap Algorithm (AES-256) Key Status (OK) HMAC "
              "Algorithm (HMAC SHA-256 (8 octets))");
    EXPECT_EQ(shown(DnpResponse({0xC0, 0x83, 0, 0, 120, 7, 0x5B, 1, 9, 0, 1, 0, 0, 0, 2, 0, 3, 0, 7}), 1).back(),
              "Challenge Sequence Number (1) User Number (2) Association ID (3) Error Code (Authorization failed)");
}
