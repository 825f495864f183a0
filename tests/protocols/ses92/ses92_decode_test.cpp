// SES-92 and Great River frames read from their published layouts: the
// header, the application messages with their points, controls and times,
// the texts the views show, and frames that break the layouts.
#include <gtest/gtest.h>

#include <typeinfo>

#include "protocols/ses92/protocol_ses92.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_line.h"

using namespace kxtest;

namespace {

using S = CProtocolAsynchSES92;
using GR = CProtocolAsynchSES92GR;

void AppendCrc(Octets& f) {
    const uint16_t crc = Crc16Reflected(Octets(f.begin() + 1, f.end()), 0);
    f.push_back(static_cast<BYTE>(crc));
    f.push_back(static_cast<BYTE>(crc >> 8));
}

// An SES-92 frame: 7E, address, second octet, L, control octet, the
// application messages, the CRC.
Octets Ses92Frame(BYTE address, BYTE second, BYTE control, const Octets& messages) {
    Octets f{0x7E, address, second, static_cast<BYTE>(1 + messages.size()), control};
    f.insert(f.end(), messages.begin(), messages.end());
    AppendCrc(f);
    return f;
}

// A Great River frame: 7E, the address octet as sent, 13, L1, control, F8,
// L2, the application messages, the CRC.
Octets GreatRiverFrame(BYTE addressOctet, BYTE control, const Octets& messages) {
    const BYTE l2 = static_cast<BYTE>(messages.size());
    Octets f{0x7E, addressOctet, 0x13, static_cast<BYTE>(l2 + 3), control, 0xF8, l2};
    f.insert(f.end(), messages.begin(), messages.end());
    AppendCrc(f);
    return f;
}

// One value of a message as the tests look at it.
struct Value {
    int kind = 0;
    PointKey key;
    CQorTypeData value;
    int format = 0;
};

std::vector<Value> ValuesOf(const CKTMessage& m) {
    std::vector<Value> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        Value v;
        m.GetValue(i, v.kind, v.value, v.key, v.format);
        out.push_back(v);
    }
    return out;
}

// The values of a message of one element kind.
std::vector<Value> OfKind(const CKTMessage& m, int kind) {
    std::vector<Value> out;
    for (const Value& v : ValuesOf(m))
        if (v.kind == kind) out.push_back(v);
    return out;
}

class Ses92Decode : public ::testing::Test {
protected:
    // A frame read as a port reads it, the pending request's exchange given
    // for a response.
    FrameStatus Decode(ProtocolLine& line, const Octets& frame, int direction, CKTMessage& message, DWORD& errors,
                       CKTExchange* pending = nullptr, BOOL final = TRUE, int* needed = nullptr) {
        CQorBitArray records;
        for (BYTE b : frame) AppendChar(line.p(), records, b);
        exchange = pending;
        elementIndex = 0;
        int length = 0;
        const FrameStatus status = line.p().DecodeFrame(records, final, exchange, elementIndex, line.components,
                                                        direction, message, errors, length);
        if (needed) *needed = length;
        return status;
    }
    CString Field(ProtocolLine& line, const CKTMessage& m, int index) {
        CString text;
        line.p().FormatField(text, m, index, 0, line.components);
        return text;
    }

    ProtocolLine ses92{S::kProtocolId};
    ProtocolLine greatRiver{GR::kProtocolId};
    CKTExchange* exchange = nullptr;
    int elementIndex = 0;
};

}  // namespace

TEST(Ses92Registry, EachIdMakesItsClass) {
    struct Case {
        int id;
        const std::type_info& type;
        int port;
        PropertyPageList pages;
    };
    const Case cases[] = {
        {protocol_id::kSes92, typeid(CProtocolAsynchSES92), 0, {SettingsPageId::Asynch}},
        {protocol_id::kSes92GreatRiver, typeid(CProtocolAsynchSES92GR), 0, {SettingsPageId::Asynch}},
        {protocol_id::kSes92GreatRiverTcp, typeid(CProtocolAsynchSES92GRTCP), 4003, {SettingsPageId::Host}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ProtocolLine line(c.id);
        ASSERT_TRUE(line.loaded);
        EXPECT_EQ(typeid(line.p()), c.type);
        EXPECT_EQ(line.p().GetConnectionPort(), c.port);
        EXPECT_EQ(line.p().GetPropertyPages(), c.pages);
        EXPECT_EQ(line.p().CheckCodeName(), "CRC");
        EXPECT_EQ(line.p().GetCheckCodeSize(), 2);
    }
    // The TCP port follows the options.
    ProtocolLine tcp(protocol_id::kSes92GreatRiverTcp);
    tcp.options.SetInt(CString("connection_port"), 4100);
    tcp.Reconfigure();
    EXPECT_EQ(tcp.p().GetConnectionPort(), 4100);
}

// The smallest frame: a poll with one empty application message.
TEST_F(Ses92Decode, HeaderAndAnEmptyMessage) {
    ASSERT_TRUE(ses92.loaded);
    ses92.Find("Poll Exception Data")->SetValueAt(S::kParamRtu, 5);
    const Octets frame = Ses92Frame(5, 0, 0x80, {0x00, 0x00});
    ASSERT_EQ(frame.size(), 9u);
    EXPECT_EQ(frame[3], 3);
    CKTMessage m;
    DWORD errors = 0;
    ASSERT_EQ(Decode(ses92, frame, 0, m, errors), FS_COMPLETE);
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(ParamAt(m, S::kParamRtu), 5);
    EXPECT_EQ(ParamAt(m, S::kParamHeader), 0);
    EXPECT_EQ(ParamAt(m, S::kParamFrameLength), 3);
    EXPECT_EQ(ParamAt(m, S::kParamMessageLength), 0);
    EXPECT_EQ(m.GetCode(), 0);
    EXPECT_EQ(m.GetSpanCount(), frame.size());
    ASSERT_NE(exchange, nullptr);
    EXPECT_EQ(exchange->GetName(), "Poll Exception Data");
    // Address, second octet and L as constants; the control octet and the
    // function as fields.
    const std::vector<Value> values = ValuesOf(m);
    ASSERT_GE(values.size(), 5u);
    EXPECT_EQ(values[0].kind, ET_CONSTANT);
    EXPECT_EQ(values[0].key.Get(PointKey::PointNumber), 1);
    EXPECT_EQ(values[3].key.Get(PointKey::PointType), S::kFieldControl);
    EXPECT_EQ(Field(ses92, m, 3), "[ACK:0,FIN]");
    EXPECT_EQ(Field(ses92, m, 4), "Function 00 <Poll Exception Data> [END:0]");
}

// The application messages the protocol's description gives in full.
TEST_F(Ses92Decode, PublishedApplicationMessages) {
    ASSERT_TRUE(ses92.loaded);
    CKTExchange* pending = ses92.Find("Dump Status Data");
    ASSERT_NE(pending, nullptr);
    {
        SCOPED_TRACE("Dump Status Data from point 0");
        CKTMessage m;
        DWORD errors = 0;
        ASSERT_EQ(Decode(ses92, Ses92Frame(1, 0, 0x80, {0x10, 0x04, 0x00, 0x00, 0xF0, 0x0F}), 1, m, errors, pending),
                  FS_COMPLETE);
        EXPECT_EQ(errors, 0u);
        EXPECT_EQ(exchange, pending);
        EXPECT_EQ(elementIndex, pending->GetElementCount());
        const std::vector<Value> mcd = OfKind(m, ET_MCD);
        ASSERT_EQ(mcd.size(), 1u);
        EXPECT_EQ(mcd[0].key.Get(PointKey::PointNumber), 0);
        EXPECT_EQ(mcd[0].key.Get(PointKey::PointType), PT_MCD);
        EXPECT_EQ(mcd[0].value.GetValue(), (0x0Full << 32) | 0xF0);
        EXPECT_EQ(mcd[0].format, static_cast<int>(kDisplayPointValue));
        EXPECT_EQ(ParamAt(m, S::kParamFirst), 0);
    }
    {
        SCOPED_TRACE("Dump Analog Data from point 10");
        CKTMessage m;
        DWORD errors = 0;
        ASSERT_EQ(Decode(ses92, Ses92Frame(1, 0, 0x80, {0x20, 0x05, 0x0A, 0x00, 0x34, 0x12, 0x56}), 1, m, errors,
                         pending),
                  FS_COMPLETE);
        EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 10, 0x234}, {ET_ANALOG, PT_AI, 11, 0x561}}));
        const std::vector<Value> analogs = OfKind(m, ET_ANALOG);
        ASSERT_EQ(analogs.size(), 2u);
        EXPECT_EQ(analogs[0].format, static_cast<int>(kDisplayPointValue));
        EXPECT_EQ(analogs[1].format, 0);
    }
    {
        SCOPED_TRACE("status exception of point 5");
        CKTMessage m;
        DWORD errors = 0;
        ASSERT_EQ(Decode(ses92, Ses92Frame(1, 0, 0x80, {0x11, 0x02, 0x05, 0xE0}), 1, m, errors, pending), FS_COMPLETE);
        const std::vector<Value> x = OfKind(m, ET_XMCD);
        ASSERT_EQ(x.size(), 1u);
        EXPECT_EQ(x[0].key.Get(PointKey::PointNumber), 5);
        EXPECT_EQ(x[0].value.GetValue(), (1ull << 32) | 1);
        ASSERT_TRUE(x[0].value.HasAttribute2());
        EXPECT_EQ(x[0].value.GetAttribute2(), 1);
        CString note;
        ses92.p().FormatValueAnnotation(note, x[0].value, x[0].key);
        EXPECT_EQ(note, "Invalid");
    }
    {
        SCOPED_TRACE("trip select of point 7 for 3 s");
        CKTMessage m;
        DWORD errors = 0;
        ASSERT_EQ(Decode(ses92, Ses92Frame(1, 0, 0x80, {0x60, 0x03, 0x07, 0x2C, 0x41}), 0, m, errors), FS_COMPLETE);
        EXPECT_EQ(ParamAt(m, S::kParamControlPoint), 7);
        EXPECT_EQ(ParamAt(m, S::kParamTripClose), 0);
        EXPECT_EQ(ParamAt(m, S::kParamDuration), 300);
        const std::vector<Value> control = OfKind(m, ET_DIGITAL_CTL);
        ASSERT_EQ(control.size(), 1u);
        EXPECT_EQ(control[0].key.Get(PointKey::PointNumber), 7);
        EXPECT_EQ(control[0].key.Get(PointKey::PointType), PT_DO);
        EXPECT_EQ(control[0].value.GetInt64(), 1);
        CString text;
        ses92.p().FormatDigitalOutputValue(text, control[0].value, DSP_DEFAULT);
        EXPECT_EQ(text, "Tripped");
        EXPECT_EQ(control[0].value.GetTimeStampKind(), TSK_SECONDS_2);
        EXPECT_NEAR(static_cast<DATE>(control[0].value.GetTimeStamp()) * 86400.0, 3.0, 1e-6);
        ASSERT_NE(exchange, nullptr);
        EXPECT_EQ(exchange->GetName(), "SBO Trip/Close Select");
    }
    {
        SCOPED_TRACE("status change events");
        // Day 32 (1 February), 10:20:30.500, then point 5 set and, 100 ms
        // later, point 6 clear.
        const Octets base{0x20, 0x00, 10, 20, 30, 0xF4, 0x01};
        Octets message{0x50, static_cast<BYTE>(base.size() + 7)};
        message.insert(message.end(), base.begin(), base.end());
        for (BYTE b : {0x05, 0x80, 0x64, 0x00, 0x00, 0x06, 0x00}) message.push_back(b);
        CKTMessage m;
        DWORD errors = 0;
        ASSERT_EQ(Decode(ses92, Ses92Frame(1, 0, 0x80, message), 1, m, errors, pending), FS_COMPLETE);
        EXPECT_EQ(errors, 0u);
        const std::vector<Value> soe = OfKind(m, ET_SOE);
        ASSERT_EQ(soe.size(), 2u);
        EXPECT_EQ(soe[0].key.Get(PointKey::PointNumber), 5);
        EXPECT_EQ(soe[0].value.GetInt64(), 1);
        EXPECT_EQ(soe[1].key.Get(PointKey::PointNumber), 6);
        EXPECT_EQ(soe[1].value.GetInt64(), 0);
        SYSTEMTIME first{};
        SYSTEMTIME second{};
        soe[0].value.GetTimeStamp().GetAsSystemTimeMs(first);
        soe[1].value.GetTimeStamp().GetAsSystemTimeMs(second);
        EXPECT_EQ(first.wMonth, 2);
        EXPECT_EQ(first.wDay, 1);
        EXPECT_EQ(first.wHour, 10);
        EXPECT_EQ(first.wMinute, 20);
        EXPECT_EQ(first.wSecond, 30);
        EXPECT_EQ(first.wMilliseconds, 500);
        EXPECT_EQ(second.wSecond, 30);
        EXPECT_EQ(second.wMilliseconds, 600);
    }
}

// Function codes without a name or a request layout.
TEST_F(Ses92Decode, UnknownFunctionReadsNothingMore) {
    ASSERT_TRUE(ses92.loaded);
    CKTMessage m;
    DWORD errors = 0;
    ASSERT_EQ(Decode(ses92, Ses92Frame(1, 0, 0x80, {0x05, 0x00}), 0, m, errors), FS_COMPLETE);
    EXPECT_EQ(m.GetCode(), 5);
    EXPECT_EQ(Field(ses92, m, 4), "Function 05 <Unknown> [END:0]");
    EXPECT_EQ(m.GetValueCount(), 6u);  // address, second octet, L, control, function, LEN
    EXPECT_EQ(exchange, nullptr);

    EXPECT_EQ(ses92.p().GroupFromName("VAR"), S::kGroupVar);
    EXPECT_EQ(ses92.p().GroupFromName("var"), static_cast<LONG>(NOT_SET));
    EXPECT_EQ(ses92.p().GroupName(S::kGroupSs), "SS");
}

// The texts of the labelled fields and annotations.
TEST_F(Ses92Decode, FieldTextsAndAnnotations) {
    ASSERT_TRUE(ses92.loaded);
    CKTMessage m;
    DWORD errors = 0;
    // A response: status with ACC and FIN; the version 2.3; a limits record.
    ASSERT_EQ(Decode(ses92, Ses92Frame(1, 0, 0x84, {0x03, 0x02, 0x02, 0x30}), 1, m, errors), FS_COMPLETE);
    EXPECT_EQ(Field(ses92, m, 3), "[ACC,FIN]");
    EXPECT_EQ(Field(ses92, m, 4), "Function 03 <Synchronize Protocol Version> [END:0]");
    EXPECT_EQ(Field(ses92, m, 6), "Major 2");
    EXPECT_EQ(Field(ses92, m, 7), "Minor 3");

    CKTMessage request;
    ASSERT_EQ(Decode(ses92, Ses92Frame(1, 0, 0xA0, {0x90, 0x00}), 0, request, errors), FS_COMPLETE);
    EXPECT_EQ(Field(ses92, request, 3), "[ACK:1,FIN]");
    EXPECT_EQ(Field(ses92, request, 4), "Function 10 <Dump Status Data> [END:1]");

    PointKey status;
    status.part[PointKey::PointType] = PT_MCD;
    CQorTypeData groups(0, 16, TD_BITS);
    groups.SetAttribute2(0xA5);
    CString note;
    ses92.p().FormatValueAnnotation(note, groups, status);
    EXPECT_EQ(note, "Inv 1010 0101");
    PointKey analog;
    analog.part[PointKey::PointType] = PT_AI;
    CQorTypeData value(5, 12, TD_SIGNED);
    value.SetAttribute2((250 << 12) | 0xFFF);
    ses92.p().FormatValueAnnotation(note, value, analog);
    EXPECT_EQ(note, "Avg -1 Dur (msecs) 250");
    PointKey control;
    control.part[PointKey::PointType] = PT_DO;
    CQorTypeData result(1, 2, TD_BITS);
    result.SetAttribute2(12);
    ses92.p().FormatValueAnnotation(note, result, control);
    EXPECT_EQ(note, "Failure (Point does not Exist)");
    result.SetAttribute2(2);
    ses92.p().FormatValueAnnotation(note, result, control);
    EXPECT_EQ(note, "Unknown");
}

// A frame of two messages: a forwarded packet is read as the next message.
TEST_F(Ses92Decode, ForwardedPacketIsTheNextMessage) {
    ASSERT_TRUE(ses92.loaded);
    CKTMessage m;
    DWORD errors = 0;
    // Forward Packet to HDIN 3 carrying a Dump Status Data request.
    ASSERT_EQ(Decode(ses92, Ses92Frame(1, 0, 0x80, {0x42, 0x08, 0x03, 0x01, 0x10, 0x04, 0x08, 0x00, 0x0F, 0x00}), 0, m,
                     errors),
              FS_COMPLETE);
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(m.GetCode(), 0x10);  // the last message's function
    EXPECT_EQ(ParamAt(m, S::kParamFirst), 8);
    EXPECT_EQ(ParamAt(m, S::kParamSecond), 15);
    EXPECT_EQ(Field(ses92, m, 6), "HDIN 3");
}

// Great River: the halved address, the two lengths and the marks.
TEST_F(Ses92Decode, GreatRiverHeader) {
    ASSERT_TRUE(greatRiver.loaded);
    struct Case {
        BYTE octet;
        LONG address;
    };
    for (const Case& c : {Case{0x0B, 5}, Case{0xFF, 255}}) {
        SCOPED_TRACE(c.address);
        CKTMessage m;
        DWORD errors = 0;
        ASSERT_EQ(Decode(greatRiver, GreatRiverFrame(c.octet, 0x80, {0x10, 0x04, 0x00, 0x00, 0x07, 0x00}), 0, m,
                         errors),
                  FS_COMPLETE);
        EXPECT_EQ(errors, 0u);
        EXPECT_EQ(ParamAt(m, S::kParamRtu), c.address);
        EXPECT_EQ(ParamAt(m, S::kParamFrameLength), 6);  // L2
        EXPECT_EQ(ParamAt(m, S::kParamSecond), 7);
    }
    // A broken mark is no frame of the protocol.
    for (size_t at : {2u, 5u}) {
        SCOPED_TRACE(at);
        Octets frame = GreatRiverFrame(0x0B, 0x80, {0x00, 0x00});
        frame[at] ^= 0x01;
        CKTMessage m;
        DWORD errors = 0;
        EXPECT_EQ(Decode(greatRiver, frame, 0, m, errors), FS_ERROR);
        EXPECT_NE(errors & CEF_INCOMPLETE, 0u);
        EXPECT_EQ(exchange, nullptr);
    }
}

// Frames cut short, broken and lying about their lengths.
TEST_F(Ses92Decode, BrokenFramesAreMarkedAndNeverReadPastTheirLengths) {
    ASSERT_TRUE(ses92.loaded);
    const Octets good = Ses92Frame(1, 0, 0x80, {0x10, 0x04, 0x00, 0x00, 0x0F, 0x00});
    {
        SCOPED_TRACE("waits for L + 6 octets");
        const Octets part(good.begin(), good.end() - 3);
        CKTMessage m;
        DWORD errors = 0;
        int needed = 0;
        EXPECT_EQ(Decode(ses92, part, 0, m, errors, nullptr, FALSE, &needed), FS_UNKNOWN);
        EXPECT_EQ(needed, static_cast<int>(good.size()));
        // Marked final, it is read as far as it goes, every octet kept.
        EXPECT_EQ(Decode(ses92, part, 0, m, errors, nullptr, TRUE, &needed), FS_ERROR);
        EXPECT_EQ(errors, static_cast<DWORD>(CEF_INCOMPLETE));
        EXPECT_EQ(ParamAt(m, S::kParamFirst), 0);
        EXPECT_EQ(m.GetSpanCount(), part.size());
    }
    {
        SCOPED_TRACE("no start octet");
        Octets frame = good;
        frame[0] = 0x7F;
        CKTMessage m;
        DWORD errors = 0;
        EXPECT_EQ(Decode(ses92, frame, 0, m, errors), FS_ERROR);
        EXPECT_EQ(errors & CEF_INCOMPLETE, static_cast<DWORD>(CEF_INCOMPLETE));
        EXPECT_EQ(m.GetSpanCount(), frame.size());  // every octet is kept
    }
    {
        SCOPED_TRACE("a wrong CRC");
        Octets frame = good;
        frame.back() ^= 0x40;
        CKTMessage m;
        DWORD errors = 0;
        EXPECT_EQ(Decode(ses92, frame, 0, m, errors), FS_ERROR);
        EXPECT_NE(errors & CEF_CHECK_CODE, 0u);
    }
    struct Case {
        const char* what;
        Octets messages;
        int function;  // of the last message read
    };
    const Case cases[] = {
        // LEN 2 where the layout needs 4: the two octets are shown, the next
        // message is read where the LEN ends.
        {"LEN short of the layout", {0x10, 0x02, 0x05, 0x00, 0x53, 0x00}, 0x53},
        // LEN 9 in a frame that holds 4 more octets: nothing past L is read.
        {"LEN past the frame", {0x20, 0x09, 0x00, 0x00, 0x01, 0x02}, 0x20},
        // A time that cannot be: day 400.
        {"impossible day", {0x52, 0x07, 0x90, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Octets frame = Ses92Frame(1, 0, 0x80, c.messages);
        CKTMessage m;
        DWORD errors = 0;
        EXPECT_EQ(Decode(ses92, frame, 0, m, errors), FS_ERROR);
        EXPECT_EQ(errors, kSes92LayoutError);  // the CRC was verified and is right
        EXPECT_EQ(m.GetCode(), c.function);
        EXPECT_EQ(m.GetSpanCount(), frame.size());
        // The same frame with a wrong CRC says so too.
        Octets bad = frame;
        bad.back() ^= 1;
        EXPECT_EQ(Decode(ses92, bad, 0, m, errors), FS_ERROR);
        EXPECT_EQ(errors, kSes92LayoutError | CEF_CHECK_CODE);
    }
    // A parity error in the header: decoded, marked, no acknowledge flip.
    const DWORD before = ses92.As<S>()->AckBit();
    std::vector<RxChar> chars;
    for (BYTE b : Ses92Frame(1, 0, 0x80, {0x00, 0x00})) chars.push_back({b});
    chars[1].flags = CEF_PARITY;
    CKTMessage m;
    const Received r = ses92.DecodeChars(chars, m, 1);
    EXPECT_EQ(r.status, FS_ERROR);
    EXPECT_EQ(ParamAt(m, S::kParamRtu), 1);
    EXPECT_EQ(ses92.As<S>()->AckBit(), before);
}

// An exchange of the header alone has no function code.
TEST_F(Ses92Decode, HeaderOnlyExchangeHasNoFunctionCode) {
    ASSERT_TRUE(ses92.loaded);
    CKTExchange* poll = ses92.Find("Poll Exception Data");
    ASSERT_NE(poll, nullptr);
    EXPECT_EQ(ses92.As<S>()->GetExchangeFunctionCode(*poll), 0u);
    CKTExchange header = *poll;
    header.GetElements().resize(4);
    EXPECT_EQ(ses92.As<S>()->GetExchangeFunctionCode(header), 0x80u);
}
