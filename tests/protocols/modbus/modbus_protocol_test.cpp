// The Modbus protocols read and write frames as the public protocol lays them
// out, set up from the installed protocol data alone.
#include <gtest/gtest.h>

#include "engine/registry/protocol_table.h"
#include "tests/support/modbus_line.h"

using namespace kxtest;

namespace {

using R = CProtocolAsynchModbusRtu;
constexpr int kRtu = CProtocolAsynchModbusRtu::kProtocolId;
constexpr int kAscii = CProtocolAsynchModbusASCII::kProtocolId;
constexpr int kTcp = CProtocolAsynchModbusTCP::kProtocolId;

// A frame of one of the three variants around a PDU (the TCP transaction id
// is 0x0102).
Octets Frame(int protocolId, BYTE slave, const Octets& pdu) {
    switch (protocolId) {
    case kAscii: return AsciiFrame(slave, pdu);
    case kTcp: return TcpFrame(0x0102, slave, pdu);
    default: return RtuFrame(slave, pdu);
    }
}

const char* VariantName(int id) { return id == kRtu ? "RTU" : id == kAscii ? "ASCII" : "TCP"; }

std::string Hex(const Octets& b) {
    std::string s;
    char two[4];
    for (BYTE x : b) {
        snprintf(two, sizeof two, "%02X ", x);
        s += two;
    }
    return s;
}

ValueList Request(std::initializer_list<std::pair<int, LONG>> set) {
    ValueList v(14, NOT_SET);
    for (const auto& [i, value] : set) v[static_cast<size_t>(i)] = value;
    return v;
}

class ModbusVariants : public ::testing::TestWithParam<int> {};

}  // namespace

TEST(ModbusProtocols, RegisteredWithTheirTableNamesAndCheckCodes) {
    struct Case {
        int id;
        const char* shortName;
        const char* displayName;
        const char* checkName;
        int checkSize;
        int connectionPort;
        PropertyPageList pages;
    };
    const Case cases[] = {
        {kRtu, "MODRTU", "Modbus/RTU", "CRC", 2, 0, {SettingsPageId::Asynch, SettingsPageId::Modbus}},
        {kAscii, "MODASCII", "Modbus/ASCII", "LRC", 1, 0, {SettingsPageId::Asynch, SettingsPageId::Modbus}},
        {kTcp, "MODTCP", "Modbus/TCP", "CRC", 0, 502, {SettingsPageId::IecHost, SettingsPageId::Modbus}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shortName);
        const auto it = ProtocolRegistry().find(c.id);
        ASSERT_NE(it, ProtocolRegistry().end());
        EXPECT_EQ(it->second->GetShortName(), c.shortName);
        EXPECT_EQ(it->second->GetKeyName(), c.shortName);
        EXPECT_EQ(it->second->GetDisplayName(), c.displayName);
        ModbusLine line(c.id);
        ASSERT_TRUE(line.loaded);
        EXPECT_EQ(line.p().CheckCodeName(), CString(c.checkName));
        EXPECT_EQ(line.p().GetCheckCodeSize(), c.checkSize);
        EXPECT_EQ(line.p().GetConnectionPort(), c.connectionPort);
        EXPECT_EQ(line.p().GetPropertyPages(), c.pages);
        EXPECT_TRUE(line.p().IsAsynchronous());
        // The templates of every function the data describes are there.
        for (const char* name : {"Read Coils", "Read Discrete Inputs", "Read Holding Registers", "Read Input Registers",
                                 "Write Single Coil", "Write Single Register", "Read Exception Status",
                                 "Write Multiple Coils", "Write Multiple Registers", "Read/Write Multiple Registers"})
            EXPECT_NE(line.Find(name), nullptr) << name;
    }
}

// Modbus/TCP listens on 502 unless the protocol options name another port.
TEST(ModbusProtocols, TcpPortComesFromTheOptionsWith502AsDefault) {
    CProtocolAsynchModbusTCP tcp;
    CKTDict none, options;
    EXPECT_EQ(tcp.GetConnectionPort(), 502);
    tcp.Configure(none, none, none, none, {});
    EXPECT_EQ(tcp.GetConnectionPort(), 502);
    options.SetInt("connection_port", 1502);
    tcp.Configure(none, options, none, none, {});
    EXPECT_EQ(tcp.GetConnectionPort(), 1502);
    options.SetInt("connection_port", 70000);  // no port: the one before stays
    tcp.Configure(none, options, none, none, {});
    EXPECT_EQ(tcp.GetConnectionPort(), 1502);
}

// What the master sends, from the templates with their values, is the
// frame the public protocol describes, check codes included.
TEST_P(ModbusVariants, RequestsFromTheTemplatesAreThePublishedFrames) {
    const int id = GetParam();
    ModbusLine line(id);
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* exchange;
        Octets pdu;
    };
    const Case cases[] = {
        {"Read Coils", ReadPdu(1, 0, 10)},
        {"Read Holding Registers", ReadPdu(3, 0, 10)},
        {"Write Single Coil", {5, 0, 0, 0xFF, 0x00}},  // coil value 1 goes out as FF 00
        {"Write Single Register", {6, 0, 0, 0, 0}},
        {"Read Exception Status", {7}},
        {"Write Multiple Coils", {15, 0, 0, 0, 10, 2, 0, 0}},
        {"Write Multiple Registers", {16, 0, 0, 0, 2, 4, 0, 0, 0, 0}},
        {"Read/Write Multiple Registers", {23, 0, 0, 0, 2, 0, 0, 0, 2, 4, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exchange);
        CKTExchange* e = line.Find(c.exchange);
        ASSERT_NE(e, nullptr);
        Octets expected = Frame(id, 1, c.pdu);
        if (id == kTcp) expected[0] = expected[1] = 0;  // a master's transaction id is the exchange's: unset, 0
        EXPECT_EQ(Hex(line.Encode(*e, 0)), Hex(expected));
    }
}

// An RTU simulator's reply echoes what the request carried (address, start,
// quantity, transaction id) and holds as many points as were asked for, but
// never more than the function allows.
TEST_P(ModbusVariants, RepliesEchoTheRequestAndStayWithinTheLimits) {
    const int id = GetParam();
    ModbusLine line(id);
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* exchange;
        ValueList request;
        Octets pdu;
    };
    const std::vector<WORD> zeros125(125, 0);
    const Case cases[] = {
        {"Read Holding Registers", Request({{0, 7}, {4, 100}, {6, 3}}), RegistersPdu(3, {0, 0, 0})},
        {"Read Holding Registers", Request({{0, 7}, {4, 0}, {6, 125}}), RegistersPdu(3, zeros125)},
        {"Read Holding Registers", Request({{0, 7}, {4, 0}, {6, 2000}}), RegistersPdu(3, zeros125)},
        {"Read Coils", Request({{0, 7}, {4, 0}, {6, 10}}), {1, 2, 0, 0}},
        {"Read Coils", Request({{0, 7}, {4, 0}, {6, 65535}}),
         [] {
             Octets p{1, 250};
             p.resize(252, 0);
             return p;
         }()},
        {"Write Multiple Registers", Request({{0, 7}, {4, 0x1234}, {6, 3}}), {16, 0x12, 0x34, 0, 3}},
        {"Write Single Coil", Request({{0, 7}, {4, 9}, {8, 0xFF00}}), {5, 0, 9, 0xFF, 0}},
        {"Illegal Data Address", Request({{0, 7}, {4, 0}, {6, 1}}), {0x83, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exchange << " quantity " << c.request[6]);
        ValueList request = c.request;
        request[R::kParamTransaction] = 0x0102;
        const Octets reply = line.Encode(*line.Find(c.exchange), 1, request);
        EXPECT_EQ(Hex(reply), Hex(Frame(id, 7, c.pdu)));
        EXPECT_LE(reply.size(), id == kAscii ? 513u : 260u);
    }
}

// Frames of both directions decode into their exchange, the parameters the
// public protocol gives them and the points they carry.
TEST_P(ModbusVariants, FramesDecodeIntoParametersAndPoints) {
    const int id = GetParam();
    ModbusLine line(id);
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* what;
        int direction;
        ValueList request;  // the parameters of the request a response answers
        Octets pdu;
        const char* exchange;
        int function;
        std::vector<std::pair<int, LONG>> params;
        std::vector<PointValue> points;  // all when not empty; digital: the first bits
    };
    // clang-format off
    const Case cases[] = {
        {"read registers", 0, {}, ReadPdu(3, 107, 3), "Read Holding Registers", 3, {{4, 107}, {6, 3}}, {}},
        {"registers", 1, Request({{4, 107}, {6, 3}}), RegistersPdu(3, {0x022B, 0, 0x8064}), "Read Holding Registers", 3,
         {{13, 6}},
         {{PT_AI, 3, 107, 0x022B}, {PT_AI, 3, 108, 0}, {PT_AI, 3, 109, 0x8064}}},
        {"input registers", 1, Request({{4, 8}, {6, 1}}), RegistersPdu(4, {10}), "Read Input Registers", 4, {{13, 2}},
         {{PT_AI, 4, 8, 10}}},
        // Coils 20 to 38: CD 6B 05, the first coil in the lowest bit.
        {"coils", 1, Request({{4, 19}, {6, 19}}), {1, 3, 0xCD, 0x6B, 0x05}, "Read Coils", 1, {{13, 3}},
         {{PT_DI, 1, 19, 1}, {PT_DI, 1, 20, 0}, {PT_DI, 1, 21, 1}, {PT_DI, 1, 22, 1}, {PT_DI, 1, 23, 0},
          {PT_DI, 1, 24, 0}, {PT_DI, 1, 25, 1}, {PT_DI, 1, 26, 1}, {PT_DI, 1, 27, 1}, {PT_DI, 1, 28, 1}}},
        {"write registers", 0, {}, {16, 0, 1, 0, 2, 4, 0, 10, 1, 2}, "Write Multiple Registers", 16,
         {{4, 1}, {6, 2}, {13, 4}}, {{PT_AI, 16, 1, 10}, {PT_AI, 16, 2, 258}}},
        {"write registers echo", 1, {}, {16, 0, 1, 0, 2}, "Write Multiple Registers", 16, {{4, 1}, {6, 2}}, {}},
        {"single coil on", 0, {}, {5, 0, 172, 0xFF, 0}, "Write Single Coil", 5, {{4, 172}, {8, 0xFF00}}, {}},
        {"single register", 0, {}, {6, 0, 1, 0, 3}, "Write Single Register", 6, {{4, 1}, {5, 3}}, {}},
        {"exception status", 1, {}, {7, 0x6D}, "Read Exception Status", 7, {{3, 0x6D}}, {}},
        {"read and write", 0, {}, {23, 0, 3, 0, 6, 0, 14, 0, 3, 6, 0, 0xFF, 0, 0xFF, 0, 0xFF}, "Read/Write Multiple Registers",
         23, {{4, 3}, {6, 6}, {10, 14}, {11, 3}, {13, 6}}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage m;
        const Received r = line.Decode(Frame(id, 1, c.pdu), m, c.direction, TRUE, c.request);
        EXPECT_EQ(r.status, FS_COMPLETE) << "error flags " << r.errorFlags;
        ASSERT_NE(r.exchange, nullptr);
        EXPECT_EQ(r.exchange->GetName(), c.exchange);
        EXPECT_EQ(m.GetCode(), c.function);
        EXPECT_EQ(ParamOf(m, 0), 1);
        for (const auto& [index, value] : c.params) {
            EXPECT_EQ(ParamOf(m, index), value) << "parameter " << index;
        }
        if (id == kTcp) {
            EXPECT_EQ(ParamOf(m, R::kParamTransaction), 0x0102);
        }
        if (!c.points.empty()) {
            std::vector<PointValue> points = PointValues(m);
            points.resize(std::min(points.size(), c.points.size()));
            EXPECT_EQ(points, c.points);
        }
    }
}

// An exception response answers the request of its function, and an
// exchange whose response is defined as an exception takes any exception;
// it decodes as address, function and exception code.
TEST_P(ModbusVariants, ExceptionResponsesAnswerTheirRequest) {
    const int id = GetParam();
    ModbusLine line(id);
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* name;
        BYTE function;
    };
    for (const Case& c :
         {Case{"Read Holding Registers", 0x83}, Case{"Read Coils", 0x81}, Case{"Write Multiple Registers", 0x90},
          Case{"Illegal Data Address", 0x83}, Case{"Illegal Data Address", 0x84}}) {
        SCOPED_TRACE(testing::Message() << c.name << " " << int(c.function));
        CKTExchange* pending = line.Find(c.name);
        CQorBitArray records;
        for (BYTE b : Frame(id, 1, {c.function, 0x02})) AppendChar(line.p(), records, b);
        int direction = 1;
        int element = 0;
        for (int i = 0; i < pending->GetElementCount() && pending->GetElement(i).GetFlags() == 0; ++i) element = i + 1;
        CKTExchange* exchange = pending;
        int length = 0;
        ASSERT_EQ(line.p().CheckFrame(records, &line.exchanges, line.components, direction, exchange, element, length),
                  FS_COMPLETE);
        EXPECT_EQ(exchange, pending);
        CKTMessage m;
        DWORD flags = 0;
        EXPECT_EQ(line.p().DecodeFrame(records, TRUE, exchange, element, line.components, 1, m, flags, length),
                  FS_COMPLETE);
        EXPECT_EQ(exchange, pending);
        EXPECT_EQ(element, pending->GetElementCount());  // the response part is done with
        EXPECT_EQ(m.GetCode(), c.function);
        EXPECT_EQ(ParamOf(m, R::kParamException), 2);
        CString text;
        line.p().FormatField(text, m, m.GetValueCount() - 1, 0, line.components);
        EXPECT_EQ(text, "Exception Illegal Data Address (2)");
    }
}

// A frame is complete when its check code and trailer are there: a write
// request's byte count sits four octets further in than a response's, and
// two frames in one read come apart.
TEST_P(ModbusVariants, FramesEndWhereTheirLengthSays) {
    const int id = GetParam();
    ModbusLine line(id);
    ASSERT_TRUE(line.loaded);
    const Octets write = Frame(id, 1, {16, 0, 1, 0, 3, 6, 0, 10, 0, 11, 0, 12});
    const Octets read = Frame(id, 1, ReadPdu(3, 0, 10));
    for (const Octets& frame : {write, read}) {
        SCOPED_TRACE(Hex(frame));
        CKTMessage m;
        Octets twoFrames = frame;
        twoFrames.insert(twoFrames.end(), read.begin(), read.end());
        // Fed one character at a time and never told that the line went
        // quiet: the frame ends on its last character.
        std::vector<RxChar> chars;
        for (BYTE b : twoFrames) chars.push_back({b});
        CQorBitArray records;
        size_t fed = 0;
        int direction = 0;
        CKTExchange* exchange = nullptr;
        int element = 0;
        bool started = false;
        FrameStatus status = FS_UNKNOWN;
        for (; fed < chars.size() && status == FS_UNKNOWN; ++fed) {
            AppendChar(line.p(), records, chars[fed].value);
            int length = 0;
            if (!started) {
                if (line.p().CheckFrame(records, &line.exchanges, line.components, direction, exchange, element,
                                        length) == FS_MORE_DATA)
                    continue;
                started = true;
            }
            DWORD flags = 0;
            status =
                line.p().DecodeFrame(records, FALSE, exchange, element, line.components, direction, m, flags, length);
        }
        EXPECT_EQ(status, FS_COMPLETE);
        EXPECT_EQ(fed, frame.size());
        EXPECT_EQ(m.GetSpanCount(), frame.size());
    }
}

TEST_P(ModbusVariants, QuantitiesBeyondTheFunctionsLimitsMarkTheRequest) {
    const int id = GetParam();
    ModbusLine line(id);
    ASSERT_TRUE(line.loaded);
    struct Case {
        Octets pdu;
        bool error;
    };
    const Case cases[] = {
        {ReadPdu(1, 0, 2000), false},         {ReadPdu(1, 0, 2001), true}, {ReadPdu(2, 0, 0), true},
        {ReadPdu(3, 0, 125), false},          {ReadPdu(3, 0, 126), true},  {ReadPdu(4, 0, 0xFFFF), true},
        {{15, 0, 0, 0x07, 0xB1, 1, 0}, true},  // 1969 coils
        {{16, 0, 0, 0, 124, 2, 0, 0}, true},   // 124 registers
        {{16, 0, 0, 0, 1, 2, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.pdu));
        CKTMessage m;
        const Received r = line.Decode(Frame(id, 1, c.pdu), m, 0);
        EXPECT_EQ(r.status, c.error ? FS_ERROR : FS_COMPLETE);
        EXPECT_EQ((r.errorFlags & kModbusContentError) != 0, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Modbus, ModbusVariants, ::testing::Values(kRtu, kAscii, kTcp),
                         [](const auto& info) { return VariantName(info.param); });

// A damaged check code marks the frame; so do a character of an ASCII frame
// that is no upper-case hexadecimal digit and a missing CR LF.
TEST(ModbusProtocols, DamagedFramesAreMarked) {
    struct Case {
        const char* what;
        int id;
        Octets frame;
        DWORD flag;
    };
    Octets badCrc = RtuFrame(1, ReadPdu(3, 0, 10));
    badCrc.back() ^= 1;
    Octets lowerCase = AsciiFrame(1, ReadPdu(3, 0, 10));  // ...F2 CR LF: its LRC written as f2
    lowerCase[lowerCase.size() - 4] = 'f';
    Octets badDigit = AsciiFrame(1, ReadPdu(3, 0, 10));
    badDigit[6] = 'G';
    Octets noLf = AsciiFrame(1, ReadPdu(3, 0, 10));
    noLf.back() = 'X';
    const Case cases[] = {
        {"CRC", kRtu, badCrc, CEF_CHECK_CODE},
        {"lower-case LRC", kAscii, lowerCase, MEF_CHARACTER},
        {"not a digit", kAscii, badDigit, MEF_CHARACTER},
        {"no line feed", kAscii, noLf, MEF_FRAMING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModbusLine line(c.id);
        CKTMessage m;
        const Received r = line.Decode(c.frame, m, 0);
        EXPECT_EQ(r.status, FS_ERROR);
        EXPECT_NE(r.errorFlags & c.flag, 0u) << r.errorFlags;
        EXPECT_EQ(m.GetSpanCount(), c.frame.size());  // no character is lost
    }
}

// The ASCII frame :01030000000AF2 CR LF: the octet after ":" is 0x01 and
// the LRC 0xF2 checks.
TEST(ModbusProtocols, AsciiOctetsAreCharacterPairs) {
    ModbusLine line(kAscii);
    const Octets frame = AsciiFrame(1, ReadPdu(3, 0, 10));
    EXPECT_EQ(std::string(frame.begin(), frame.end()), ":01030000000AF2\r\n");
    CQorBitArray records;
    for (BYTE b : frame) AppendChar(line.p(), records, b);
    struct Read {
        int index;
        int valid;
        DWORD word;
    };
    for (const Read& r : {Read{0, 1, ':'}, Read{1, 0, 0}, Read{2, 1, 0x01}, Read{14, 1, 0xF2}}) {
        ReceivedWord w;
        int index = r.index;
        ASSERT_TRUE(line.p().ReadNextWord(records, index, w));
        EXPECT_EQ(w.valid, r.valid) << r.index;
        if (r.valid) {
            EXPECT_EQ(w.word, r.word) << r.index;
        }
    }
    int start = -1;
    EXPECT_EQ(line.p().FindFrameStart(records, 0, start), FrameStart::Found);
    CQorBitArray other;
    AppendChar(line.p(), other, '0');
    EXPECT_EQ(line.p().FindFrameStart(other, 0, start), FrameStart::NotFound);
}

// The MBAP length is read whole: the frame waits for length + 6 octets, and
// a length no frame can have ends the frame as an error instead of waiting.
TEST(ModbusProtocols, MbapLengthDecidesTheFrame) {
    ModbusLine line(kTcp);
    struct Case {
        const char* what;
        Octets frame;
        FrameStatus status;
        int length;
    };
    const Octets read = TcpFrame(1, 1, ReadPdu(3, 0, 10));  // length 6
    const Case cases[] = {
        {"header only", Octets(read.begin(), read.begin() + 5), FS_MORE_DATA, 6},
        {"eleven octets", Octets(read.begin(), read.begin() + 11), FS_MORE_DATA, 12},
        {"whole", read, FS_COMPLETE, 0},
        {"high length octet", {0, 1, 0, 0, 1, 6, 1, 3, 0, 0, 0, 10}, FS_ERROR, 0},
        {"length 1", {0, 1, 0, 0, 0, 1, 1}, FS_ERROR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQorBitArray records;
        for (BYTE b : c.frame) AppendChar(line.p(), records, b);
        int direction = 0;
        CKTExchange* exchange = nullptr;
        int element = 0;
        int length = 0;
        EXPECT_EQ(line.p().CheckFrame(records, &line.exchanges, line.components, direction, exchange, element, length),
                  c.status);
        if (c.status == FS_MORE_DATA) {
            EXPECT_EQ(length, c.length);
        }
    }
    // Decoded, a wrong MBAP header marks the frame.
    for (const Octets& frame : {TcpFrame(1, 1, ReadPdu(3, 0, 10), 1), Octets{0, 1, 0, 0, 1, 6, 1, 3, 0, 0, 0, 10},
                                TcpFrame(1, 1, RegistersPdu(3, {1, 2}))}) {
        SCOPED_TRACE(Hex(frame));
        CKTMessage m;
        Octets wrong = frame;
        if (frame.size() == 13) wrong[8] = 6;  // a byte count that disagrees with the MBAP length
        const Received r = line.Decode(wrong, m, frame.size() == 13 ? 1 : 0, TRUE, Request({{4, 0}, {6, 2}}));
        EXPECT_EQ(r.status, FS_ERROR);
        EXPECT_NE(r.errorFlags & kModbusContentError, 0u);
    }
}

// Points carry the function code as their group; bits of holding registers
// are numbered register x 16 + bit and shown and typed as register.bit.
TEST(ModbusProtocols, PointIdentity) {
    ModbusLine line(kRtu);
    CProtocol& p = line.p();
    EXPECT_EQ(p.GroupName(1), "CS");
    EXPECT_EQ(p.GroupName(4), "IR");
    EXPECT_EQ(p.GroupName(5), "");
    EXPECT_EQ(p.GroupFromName("HR"), 3);
    EXPECT_EQ(p.GroupFromName("hr"), NOT_SET);
    EXPECT_EQ(p.GetGroupNames().size(), 4u);
    EXPECT_EQ(p.PointTypeCaption("AI", PT_AI), "AI");
    EXPECT_EQ(p.PointTypeCaption("AO", PT_AO), "");
    EXPECT_EQ(p.PointIdPartCaption(line.components, PointKey::Rtu), "Slave");
    EXPECT_EQ(p.PointIdPartCaption(line.components, PointKey::PointNumber), "Start");
    EXPECT_EQ(p.PointIdPartCaption(line.components, PointKey::PointType), "Point Type");

    PointKey bit;
    bit.Set(PointKey::PointType, PT_DI);
    bit.Set(PointKey::GroupCode, 3);
    bit.Set(PointKey::PointNumber, 35);
    EXPECT_EQ(p.FormatPointIdPart(bit, PointKey::PointNumber, 0), "2.3");
    // The line view's label and range of such points are the same numbers.
    CString label;
    p.FormatPointText(label, bit);
    EXPECT_EQ(label, p.PointTypeName(PT_DI) + " 2.3");
    p.FormatPointRange(label, bit, 14);
    EXPECT_EQ(label, p.PointTypeName(PT_DI) + " 3.0-2.3");
    for (const char* bad : {"23", "2.3.1", "a.3", ".3", "2."}) {
        PointKey k = bit;
        EXPECT_FALSE(p.ParsePointIdPart(k, PointKey::PointNumber, bad)) << bad;
        EXPECT_EQ(k.Get(PointKey::PointNumber), 35);
    }
    EXPECT_TRUE(p.ParsePointIdPart(bit, PointKey::PointNumber, "4.15"));
    EXPECT_EQ(bit.Get(PointKey::PointNumber), 79);
    PointKey coil = bit;  // a coil keeps its plain number
    coil.Set(PointKey::GroupCode, 1);
    EXPECT_TRUE(p.ParsePointIdPart(coil, PointKey::PointNumber, "35"));
    EXPECT_EQ(p.FormatPointIdPart(coil, PointKey::PointNumber, 0), " 35");

    // A holding register read as bits: 2 registers give 32 points from
    // start x 16.
    CKTExchange bits(*line.Find("Read Holding Registers"));
    for (CKTExchangeElement& e : bits.GetElements())
        if (e.GetType() == ET_ANALOG) e.SetType(ET_DIGITAL);
    ModbusLine asBits(kRtu);
    asBits.exchanges = {&bits};
    CKTMessage m;
    const Received r =
        asBits.Decode(RtuFrame(1, RegistersPdu(3, {0x8001, 0x0002})), m, 1, TRUE, Request({{4, 2}, {6, 2}}));
    EXPECT_EQ(r.status, FS_COMPLETE);
    const std::vector<PointValue> points = PointValues(m);
    ASSERT_EQ(points.size(), 32u);
    EXPECT_EQ(points.front().number, 32);
    EXPECT_EQ(points.back().number, 63);
    int on = 0;
    for (const PointValue& v : points) on += static_cast<int>(v.value);
    EXPECT_EQ(on, 3);
}

// The coil state: 1 goes out as FF 00 and shows "On", 0 as 00 00, "Off".
TEST(ModbusProtocols, CoilStateIsOnOrOff) {
    ModbusLine line(kRtu);
    CKTExchange coil(*line.Find("Write Single Coil"));
    for (const auto& [state, wire, text] :
         {std::tuple<LONG, Octets, const char*>{1, {0xFF, 0x00}, "On"}, {0, {0x00, 0x00}, "Off"}}) {
        coil.SetValueAt(R::kParamCoil, state);
        coil.SetChanged(TRUE);
        const Octets frame = line.Encode(coil, 0);
        ASSERT_EQ(frame.size(), 8u);
        EXPECT_EQ(Octets(frame.begin() + 4, frame.begin() + 6), wire);
        CKTMessage m;
        line.Decode(frame, m, 0);
        CString shown;
        line.p().FormatField(shown, m, m.GetValueCount() - 1, 0, line.components);
        EXPECT_EQ(shown, text);
    }
}
