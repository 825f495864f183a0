// IEC 870-5-103 ASDUs: frames written octet by octet from the standard's
// layouts read to their objects (point identity, value, supplementary fields,
// spans), the texts of the Interpreted view, and tshark's 103 dissector
// reading the same frames as the protocol does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>

#include "core/capture_store.h"
#include "tests/support/iec_line.h"
#include "tests/support/modbus_capture.h"
#include "tests/support/temp_file.h"
#include "tests/support/tshark.h"

namespace {

using namespace kxtest;
using Octs = std::vector<uint8_t>;

constexpr uint8_t kFromStation = 0x08;  // secondary frame: user data
constexpr uint8_t kToStation = 0x53;    // primary frame: send/confirm user data

// CP32Time2a: 10.000 s past 12:30. CP56Time2a: the same on 15 June of
// year 24.
const Octs kCp32 = {0x10, 0x27, 0x1E, 0x0C};
const Octs kCp56 = {0x10, 0x27, 0x1E, 0x0C, 0x0F, 6, 24};

Octs Cat(std::initializer_list<Octs> parts) {
    Octs out;
    for (const Octs& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Octs Le(uint64_t v, int n) {
    Octs out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

Octs Float(float f) { return Le(std::bit_cast<uint32_t>(f), 4); }

Octs Frame(uint8_t control, const Octs& asdu) { return iec::VariableFrame(control, 1, 1, asdu); }

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) out.push_back(item);
    if (!text.empty() && text.back() == separator) out.emplace_back();
    return out;
}

// One value of an object the decoder should record.
struct Expect {
    LONG pointType;
    int point;
    LONGLONG value = 0;               // the bits (GetValue)
    double real = NAN;                // or a real value
    const char* text = nullptr;       // or a text
    std::optional<LONGLONG> attr2{};  // present attribute 2
    std::optional<LONGLONG> bits2{};  // attribute 2 with its presence flag clear
    int spans = 0;
};

struct GoldenCase {
    const char* name;
    uint8_t control;
    Octs asdu;
    std::vector<Expect> objects;
};

// The frames of the standard's tables, one per layout.
std::vector<GoldenCase> GoldenCases() {
    return {
        {"1 time-tagged message",
         kFromStation,
         Cat({{1, 0x81, 1, 1, 160, 16, 2}, kCp32, {5}}),
         {{.pointType = PT_DI2, .point = 0xA01000, .value = 2, .bits2 = 5, .spans = 8}}},
        {"2 with relative time",
         kFromStation,
         Cat({{2, 0x81, 1, 1, 160, 64, 1}, Le(300, 2), Le(12, 2), kCp32, {5}}),
         {{.pointType = PT_DI2, .point = 0xA04000, .value = 1, .bits2 = (300LL | 12LL << 16) << 8 | 5, .spans = 12}}},
        {"4 measurand with relative time",
         kFromStation,
         Cat({{4, 0x81, 1, 1, 160, 100}, Float(1.5f), Le(7, 2), Le(3, 2), kCp32}),
         {{.pointType = PT_AI, .point = 0xA06400, .real = 1.5, .bits2 = 7 | 3 << 16, .spans = 14}}},
        {"5 identification",
         kFromStation,
         Cat({{5, 0x81, 3, 1, 160, 3, 2}, Octs{'K', 'E', 'S', 'T', ' ', 'I', 'D', ' '}, Octs{'1', '2', '3', '4'}}),
         {{.pointType = PT_IEC103_IDENTIFICATION, .point = 0xA00300, .text = "KEST ID 1234", .attr2 = 2, .spans = 15}}},
        {"6 time synchronization (station)",
         kFromStation,
         Cat({{6, 0x81, 8, 1, 255, 0}, kCp56}),
         {{.pointType = PT_POINT, .point = 0xFF0000, .spans = 9}}},
        {"6 time synchronization (master)",
         kToStation,
         Cat({{6, 0x81, 8, 255, 255, 0}, kCp56}),
         {{.pointType = PT_POINT, .point = 0xFF0000, .spans = 9}}},
        {"7 general interrogation",
         kToStation,
         {7, 0x81, 9, 1, 255, 0, 5},
         {{.pointType = PT_IEC103_GENERAL_INTERROGATION, .point = 0xFF0000, .value = 5, .attr2 = 5, .spans = 3}}},
        {"8 termination of interrogation",
         kFromStation,
         {8, 0x81, 10, 1, 255, 0, 5},
         {{.pointType = PT_IEC103_GI_TERMINATION, .point = 0xFF0000, .value = 5, .attr2 = 5, .spans = 3}}},
        {"9 measurands II",
         kFromStation,
         Cat({{9, 0x04, 2, 1, 160, 148}, Le(100 << 3, 2), Le(0xFFF9, 2), Le(4095 << 3, 2), Le(0x8002, 2)}),
         {{.pointType = PT_AI, .point = 0xA09400, .value = 100, .attr2 = 0, .spans = 4},
          {.pointType = PT_AI, .point = 0xA09401, .value = 0x1FFF, .attr2 = 1, .spans = 2},
          {.pointType = PT_AI, .point = 0xA09402, .value = 4095, .attr2 = 0, .spans = 2},
          {.pointType = PT_AI, .point = 0xA09403, .value = 0x1000, .attr2 = 2, .spans = 2}}},
        // Two data sets (COUNT set): a short real, and a bit string of 12
        // bits that takes two octets, one element with the continuation bit
        // set (which counts no element).
        {"10 generic data",
         kFromStation,
         Cat({{10, 0x81, 42, 1, 254, 244, 7, 0x42},
              {1, 2, 1, 7, 4, 1},
              Float(2.5f),
              {1, 3, 1, 2, 12, 0x81},
              {0xA5, 0x0F}}),
         {{.pointType = PT_IEC103_GENERIC_DATA, .point = 0xFEF400, .value = 7 | 0x42 << 8, .spans = 4},
          {.pointType = PT_IEC103_GENERIC_DATA_SET, .point = 0xFEF400, .value = 0x010407'01'0201LL, .spans = 6},
          {.pointType = PT_IEC103_GENERIC_DATA_VALUE, .point = 0xFEF400, .real = 2.5, .attr2 = 0x010407, .spans = 4},
          {.pointType = PT_IEC103_GENERIC_DATA_SET, .point = 0xFEF400, .value = 0x810C02'01'0301LL, .spans = 6},
          {.pointType = PT_IEC103_GENERIC_DATA_VALUE,
           .point = 0xFEF400,
           .value = 0x0FA5,
           .attr2 = 0x810C02,
           .spans = 2}}},
        {"10 generic write",
         kToStation,
         Cat({{10, 0x81, 40, 1, 254, 250, 3, 1}, {1, 2, 1, 3, 2, 1}, Le(0x1234, 2)}),
         {{.pointType = PT_IEC103_GENERIC_DATA_CMD, .point = 0xFEFA00, .value = 3 | 1 << 8, .spans = 4},
          {.pointType = PT_IEC103_GENERIC_DATA_CMD_SET, .point = 0xFEFA00, .value = 0x010203'01'0201LL, .spans = 6},
          {.pointType = PT_IEC103_GENERIC_DATA_CMD_VALUE,
           .point = 0xFEFA00,
           .value = 0x1234,
           .attr2 = 0x010203,
           .spans = 2}}},
        {"11 generic identification",
         kFromStation,
         Cat({{11, 0x81, 42, 1, 254, 243, 9, 2, 1, 1}, {10, 1, 6, 1}, Octs{'P', 'h', 'a', 's', 'e', '1'}}),
         {{.pointType = PT_IEC103_GENERIC_IDENT, .point = 0xFEF300, .value = 9 | 0x0102 << 8 | 1 << 24, .spans = 6},
          {.pointType = PT_IEC103_GENERIC_IDENT_DESC, .point = 0xFEF300, .value = 10 | 0x010601 << 8, .spans = 4},
          {.pointType = PT_IEC103_GENERIC_IDENT_VALUE,
           .point = 0xFEF300,
           .text = "Phase1",
           .attr2 = 0x010601,
           .spans = 6}}},
        {"20 general command",
         kToStation,
         {20, 0x81, 20, 1, 160, 16, 2, 3},
         {{.pointType = PT_DO, .point = 0xA01000, .value = 2, .attr2 = 3, .spans = 4}}},
        {"21 generic command",
         kToStation,
         {21, 0x81, 42, 1, 254, 241, 4, 2, 1, 0, 1, 2, 0, 10},
         {{.pointType = PT_IEC103_GENERIC_COMMAND, .point = 0xFEF100, .value = 4 | 2 << 8, .spans = 4},
          {.pointType = PT_IEC103_GENERIC_COMMAND_ENTRY, .point = 0xFEF100, .value = 0x01'0001, .spans = 3},
          {.pointType = PT_IEC103_GENERIC_COMMAND_ENTRY, .point = 0xFEF100, .value = 0x0A'0002, .spans = 3}}},
        {"23 list of recorded disturbances",
         kFromStation,
         Cat({{23, 0x02, 31, 1, 128, 0}, Le(17, 2), {0x01}, kCp56, Le(18, 2), {0x0A}, kCp56}),
         {{.pointType = PT_IEC103_DISTURBANCE_LIST, .point = 0x800000, .value = 17, .attr2 = 1, .spans = 12},
          {.pointType = PT_IEC103_DISTURBANCE_LIST, .point = 0x800001, .value = 18, .attr2 = 0x0A, .spans = 10}}},
        // Two octets not used before the fault number.
        {"28 ready for tags",
         kFromStation,
         Cat({{28, 0x81, 31, 1, 128, 0, 0, 0}, Le(17, 2)}),
         {{.pointType = PT_IEC103_READY_TAGS, .point = 0x800000, .value = 17, .spans = 6}}},
        {"29 tags",
         kFromStation,
         Cat({{29, 0x81, 31, 1, 128, 0}, Le(17, 2), {2}, Le(40, 2), {160, 16, 2, 160, 17, 1}}),
         {{.pointType = PT_IEC103_TAGS, .point = 0x800000, .value = 17 | 2 << 16 | 40LL << 24, .spans = 7},
          {.pointType = PT_DI2, .point = 0xA01000, .value = 2, .spans = 3},
          {.pointType = PT_DI2, .point = 0xA01100, .value = 1, .spans = 3}}},
        {"30 disturbance values, none",
         kFromStation,
         Cat({{30, 0x81, 31, 1, 128, 0, 0, 1}, Le(17, 2), {1, 0}, Le(0, 2)}),
         {{.pointType = PT_IEC103_DISTURBANCE_VALUES, .point = 0x800000, .value = 1 | 17 << 8 | 1 << 24, .spans = 10}}},
    };
}

// The values of the objects: every value that is not a header constant.
struct Read {
    CKTMessage message;
    FrameStatus status = FS_UNKNOWN;
    int octets = 0;
    std::vector<UINT> objects;  // value indexes
    size_t kept = 0;            // octets no field took, kept as they came
};

// The message's objects and the octets kept as they came.
void FindObjects(Read& r) {
    for (UINT i = 0; i < r.message.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData v;
        PointKey key;
        if (!r.message.GetValue(i, kind, v, key, format) || kind == ET_CONSTANT) continue;
        if (v.GetType() == TD_BYTES)
            r.kept += v.GetBytes().size();
        else
            r.objects.push_back(i);
    }
}

Read ReadOne(IecLine& line, const Octs& frame) {
    auto frames = line.Read(frame, (frame[4] & 0x40) ? 0 : 1);
    Read r;
    if (frames.size() != 1) return r;
    r.message = frames[0].message;
    r.status = frames[0].status;
    r.octets = frames[0].octets;
    FindObjects(r);
    return r;
}

TEST(Iec103AsduTest, FramesOfTheStandardsLayoutsReadToTheirObjects) {
    IecLine line(CProtocolAsynchIEC_103::kProtocolId);
    ASSERT_TRUE(line.loaded);
    for (const GoldenCase& c : GoldenCases()) {
        SCOPED_TRACE(c.name);
        const Octs frame = Frame(c.control, c.asdu);
        const Read r = ReadOne(line, frame);
        EXPECT_EQ(r.status, FS_COMPLETE);
        EXPECT_EQ(r.octets, static_cast<int>(frame.size()));
        ASSERT_EQ(r.objects.size(), c.objects.size());
        for (size_t i = 0; i < c.objects.size(); ++i) {
            SCOPED_TRACE(i);
            const Expect& e = c.objects[i];
            int kind = 0, format = 0;
            CQorTypeData v;
            PointKey key;
            ASSERT_TRUE(r.message.GetValue(r.objects[i], kind, v, key, format));
            EXPECT_EQ(key.Get(PointKey::PointType), e.pointType);
            EXPECT_EQ(key.Get(PointKey::PointNumber), e.point);
            if (e.text) {
                EXPECT_EQ(v.GetText(), e.text);
            } else if (!std::isnan(e.real)) {
                EXPECT_DOUBLE_EQ(v.GetDouble(), e.real);
            } else if (e.pointType != PT_POINT) {
                EXPECT_EQ(static_cast<LONGLONG>(v.GetValue()), e.value);
            }
            EXPECT_EQ(v.HasAttribute2(), e.attr2.has_value());
            if (e.attr2) {
                EXPECT_EQ(v.GetAttribute2(), *e.attr2);
            }
            if (e.bits2) {
                EXPECT_EQ(v.GetAttribute2(), *e.bits2);
            }
            // The first value of the ASDU is shown as a point value.
            EXPECT_EQ((format & kDisplayPointValue) != 0, i == 0);
            int firstSpan = 0, spans = 0;
            ASSERT_TRUE(r.message.GetValueExtra(r.objects[i], firstSpan, spans));
            EXPECT_EQ(spans, e.spans);
        }
    }
}

TEST(Iec103AsduTest, TimeTagsCarryTheirFieldsAndQuality) {
    IecLine line(CProtocolAsynchIEC_103::kProtocolId);
    ASSERT_TRUE(line.loaded);
    // CP32Time2a invalid and in summer time; CP56Time2a with its date.
    const Read r32 = ReadOne(line, Frame(kFromStation, {1, 0x81, 1, 1, 160, 16, 1, 0x10, 0x27, 0x9E, 0x8C, 0}));
    ASSERT_EQ(r32.objects.size(), 1u);
    CQorTypeData v;
    ASSERT_TRUE(r32.message.GetValueData(r32.objects[0], v));
    SYSTEMTIME st{};
    v.GetTimeStamp().GetAsSystemTime(st);
    EXPECT_EQ(st.wHour, 12);
    EXPECT_EQ(st.wMinute, 30);
    EXPECT_EQ(st.wSecond, 10);
    EXPECT_EQ(v.GetAttribute1(), TQ_INVALID | TQ_SUMMER);
    const Read r56 = ReadOne(line, Frame(kToStation, Cat({{6, 0x81, 8, 255, 255, 0}, kCp56})));
    ASSERT_EQ(r56.objects.size(), 1u);
    ASSERT_TRUE(r56.message.GetValueData(r56.objects[0], v));
    v.GetTimeStamp().GetAsSystemTime(st);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wMonth, 6);
    EXPECT_EQ(st.wYear % 100, 24);
}

TEST(Iec103AsduTest, CommandsLeaveTheirScanNumberAndReturnIdentifier) {
    IecLine line(CProtocolAsynchIEC_103::kProtocolId);
    ASSERT_TRUE(line.loaded);
    auto& p = dynamic_cast<CProtocolAsynchIEC_103&>(line.p());
    ReadOne(line, Frame(kToStation, {7, 0x81, 9, 1, 255, 0, 42}));
    ReadOne(line, Frame(kToStation, {20, 0x81, 20, 1, 160, 16, 1, 17}));
    EXPECT_EQ(p.GetLastScanNumber(), 42);
    EXPECT_EQ(p.GetLastReturnInfoId(), 17);
    // The station's answers leave them as they are.
    ReadOne(line, Frame(kFromStation, {8, 0x81, 10, 1, 255, 0, 9}));
    EXPECT_EQ(p.GetLastScanNumber(), 42);
    ReadOne(line, Frame(kToStation, {21, 0x81, 42, 1, 254, 244, 18, 0}));
    EXPECT_EQ(p.GetLastReturnInfoId(), 18);
}

// Frames that end early or name a type without a layout lose nothing and
// read no further than their length.
TEST(Iec103AsduTest, ShortFramesAndTypesWithoutLayout) {
    IecLine line(CProtocolAsynchIEC_103::kProtocolId);
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* name;
        uint8_t control;
        Octs asdu;
        FrameStatus status;
        size_t objects;
        size_t kept;
    };
    const Case cases[] = {
        // A type the control direction does not have: its octets are kept.
        {"type 1 from the master", kToStation, Cat({{1, 0x81, 1, 1, 160, 16, 2}, kCp32, {5}}), FS_COMPLETE, 0, 8},
        {"header cut short", kFromStation, {8, 0x81, 10}, FS_ERROR, 0, 3},
        {"no objects", kFromStation, {8, 0x00, 10, 1}, FS_COMPLETE, 0, 0},
        {"time tag cut short", kFromStation, {1, 0x81, 1, 1, 160, 16, 2, 0x10, 0x27}, FS_ERROR, 0, 0},
        // Four measurands announced, two there: the two stay.
        {"measurands cut short", kFromStation, Cat({{9, 0x04, 2, 1, 160, 148}, Le(8, 2), Le(16, 2)}), FS_ERROR, 2, 0},
        // A data set announcing more elements than the frame holds.
        {"generic data cut short",
         kFromStation,
         {10, 0x81, 42, 1, 254, 244, 7, 1, 1, 2, 1, 3, 2, 5, 0x34},
         FS_ERROR,
         2,
         0},
        {"tags cut short", kFromStation, Cat({{29, 0x81, 31, 1, 128, 0}, Le(17, 2), {3}, Le(40, 2), {160, 16, 2}}),
         FS_ERROR, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Octs frame = Frame(c.control, c.asdu);
        const Read r = ReadOne(line, frame);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.octets, static_cast<int>(frame.size()));
        EXPECT_EQ(r.objects.size(), c.objects);
        EXPECT_EQ(r.kept, c.kept);
    }
}

// ---- display ---------------------------------------------------------------------------------

CString FieldText(IecLine& line, const Read& r, UINT index) {
    CString text;
    line.p().FormatField(text, r.message, static_cast<int>(index), 0, line.components);
    return text;
}

TEST(Iec103DisplayTest, HeaderTextsByDirection) {
    IecLine line(CProtocolAsynchIEC_103::kProtocolId);
    ASSERT_TRUE(line.loaded);
    auto& p = dynamic_cast<CProtocolAsynchIEC_103&>(line.p());
    const UINT asdu = static_cast<UINT>(p.AsduStartIndex());
    const Read control = ReadOne(line, Frame(kToStation, {7, 0x81, 9, 1, 255, 0, 5}));
    EXPECT_EQ(FieldText(line, control, asdu), "ASDU: Type ID 7 <General Interrogation>");
    EXPECT_EQ(FieldText(line, control, asdu + 1), "SQ:1 Count 1");
    EXPECT_EQ(FieldText(line, control, asdu + 2), "Cause of transmission 9 <Initiation of General Interrogation>");
    EXPECT_EQ(FieldText(line, control, asdu + 3), "Comm Addr 1");
    // The station side has no type 7, and its cause 9 reads otherwise.
    const Read monitor = ReadOne(line, Frame(kFromStation, {7, 0x81, 9, 1, 255, 0, 5}));
    EXPECT_EQ(FieldText(line, monitor, asdu), "ASDU: Type ID 7 <RSV>");
    EXPECT_EQ(FieldText(line, monitor, asdu + 2), "Cause of transmission 9 <General Interrogation>");
}

TEST(Iec103DisplayTest, ObjectTexts) {
    IecLine line(CProtocolAsynchIEC_103::kProtocolId);
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* name;
        uint8_t control;
        Octs asdu;
        size_t object;
        const char* contains;
    };
    const Case cases[] = {
        {"SIN of a message", kFromStation, Cat({{1, 0x81, 1, 1, 160, 16, 2}, kCp32, {5}}), 0, "ON [SIN 5]"},
        {"SIN, FAN and RET", kFromStation, Cat({{2, 0x81, 1, 1, 160, 64, 1}, Le(300, 2), Le(12, 2), kCp32, {5}}), 0,
         "OFF [SIN 5 FAN 12 RET 300]"},
        {"FAN and RET of a measurand", kFromStation,
         Cat({{4, 0x81, 1, 1, 160, 100}, Float(1.5f), Le(7, 2), Le(3, 2), kCp32}), 0, "[FAN 3 RET 7]"},
        {"time-tag quality", kFromStation, Cat({{1, 0x81, 1, 1, 160, 16, 2}, kCp32, {5}}), 0, "Valid,Standard time"},
        {"measurand quality", kFromStation, Cat({{3, 0x81, 2, 1, 160, 144}, Le(8 << 3 | 1, 2)}), 0, "[Overflow,Valid]"},
        {"return identifier of a command", kToStation, {20, 0x81, 20, 1, 160, 16, 2, 3}, 0, "[RII 3]"},
        {"scan number",
         kToStation,
         {7, 0x81, 9, 1, 255, 0, 5},
         0,
         "Function Type 255 <GLB> Information Number 0 SCN 5"},
        {"identification", kFromStation,
         Cat({{5, 0x81, 3, 1, 160, 3, 2}, Octs{'A', 'B', 'C', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}}), 0,
         "Manufacturer Id ABC          2"},
        {"generic data set",
         kFromStation,
         {10, 0x81, 42, 1, 254, 244, 7, 1, 1, 2, 1, 3, 1, 0x81, 9},
         1,
         "GIN (1.2) KOD 1 <Actual Value> GDD (Data Type 3 <UI> Data Size 1 Number 1 Cont 1)"},
        {"measurand with quality",
         kFromStation,
         {10, 0x81, 42, 1, 254, 244, 7, 1, 1, 2, 1, 12, 2, 1, 0x00, 0xC0},
         2,
         "-0.500000 Valid"},
        {"bit string of 12 bits",
         kFromStation,
         {10, 0x81, 42, 1, 254, 244, 7, 1, 1, 2, 1, 2, 12, 1, 0xA5, 0x0F},
         2,
         " A5 0F"},
        {"generic command entry",
         kToStation,
         {21, 0x81, 42, 1, 254, 241, 4, 1, 1, 0, 1},
         1,
         " GIN (1.0) KOD 1 <Actual Value>"},
        {"end of transmission",
         kFromStation,
         {31, 0x81, 31, 1, 128, 0, 32, 1, 17, 0, 2},
         0,
         "TOO 32 <End of Disturbance Data Transmission without abortion> TOV 1 <Instantaneous Value> FAN 17 ACC 2"},
        {"ready for a channel", kFromStation,
         Cat({{27, 0x81, 31, 1, 128, 0, 0, 1}, Le(17, 2), {2}, Float(110.0f), Float(0.5f), Float(2.0f)}), 0,
         "TOV 1 <Instantaneous Value> FAN 17 ACC 2 RPV 110.000000 RSV 0.500000 RFA 2.000000"},
        {"ready for disturbance data", kFromStation,
         Cat({{26, 0x81, 31, 1, 128, 0, 0, 1}, Le(17, 2), Le(3, 2), {4}, Le(1000, 2), Le(500, 2), kCp32}), 0,
         "TOV 1 <Instantaneous Value> FAN 17 NOF 3 NOC 4 NOE 1000 INT 500"},
        {"disturbance value", kFromStation,
         Cat({{30, 0x81, 31, 1, 128, 0, 0, 1}, Le(17, 2), {1, 1}, Le(0, 2), Le(0xFFFE, 2)}), 1, "SDV-0: -2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = ReadOne(line, Frame(c.control, c.asdu));
        ASSERT_GT(r.objects.size(), c.object);
        const CString text = FieldText(line, r, r.objects[c.object]);
        EXPECT_NE(text.Find(c.contains), -1) << text.c_str();
    }
}

// The supplementary fields the objects carry beside their qualifiers (SIN,
// RET, FAN) survive a capture file: the messages read back from the file
// show them as they showed when they came off the line.
TEST(Iec103DisplayTest, SupplementaryFieldsSurviveACaptureFile) {
    IecLine line(CProtocolAsynchIEC_103::kProtocolId);
    ASSERT_TRUE(line.loaded);
    const Octs asdus[] = {
        Cat({{1, 0x81, 1, 1, 160, 16, 2}, kCp32, {5}}),
        Cat({{2, 0x81, 1, 1, 160, 64, 1}, Le(300, 2), Le(0xFEDC, 2), kCp32, {0xA5}}),
        Cat({{4, 0x81, 1, 1, 160, 100}, Float(1.5f), Le(7, 2), Le(3, 2), kCp32}),
        {3, 0x81, 2, 1, 160, 144, 8 << 3 | 1, 0},
    };
    std::vector<Read> sent;
    for (const Octs& asdu : asdus) sent.push_back(ReadOne(line, Frame(kFromStation, asdu)));
    TempFile file("iec103.cpt");
    {
        CKTCaptureStore store;
        ASSERT_TRUE(store.Create(file.Path(), 1 << 20));
        CQorCriticalSectionLock hold(store.GetLock());
        for (const Read& r : sent) store.InsertByTime(new CKTMessage(r.message));
    }
    CKTCaptureStore view;
    ASSERT_TRUE(view.OpenForView(file.Path()));
    EXPECT_TRUE(view.GetProblem().IsEmpty()) << view.GetProblem().c_str();
    CQorCriticalSectionLock hold(view.GetLock());
    size_t i = 0;
    for (CKTCapturePosition p = view.Begin(); p != view.End(); ++p, ++i) {
        ASSERT_LT(i, sent.size());
        SCOPED_TRACE(i);
        ASSERT_NE(p.Message(), nullptr);
        Read back;
        back.message = *p.Message();
        FindObjects(back);
        ASSERT_EQ(back.objects, sent[i].objects);
        ASSERT_FALSE(sent[i].objects.empty());
        const CString before = FieldText(line, sent[i], sent[i].objects[0]);
        EXPECT_EQ(FieldText(line, back, back.objects[0]), before);
        if (i == 1) {
            EXPECT_NE(before.Find("[SIN 165 FAN 65244 RET 300]"), -1) << before.c_str();
        }
    }
    EXPECT_EQ(i, sent.size());
}

TEST(Iec103DisplayTest, PointIdentityNamesFunctionAndInformationNumber) {
    IecLine line(CProtocolAsynchIEC_103::kProtocolId);
    ASSERT_TRUE(line.loaded);
    PointKey key;
    key.Set(PointKey::PointNumber, 0xA09402);
    key.Set(PointKey::PointType, PT_AI);
    EXPECT_EQ(line.p().FormatPointIdPart(key, PointKey::PointNumber, 0), "<160<|>>> 148.2>");
    key.Set(PointKey::PointType, PT_DI2);
    EXPECT_EQ(line.p().FormatPointIdPart(key, PointKey::PointNumber, 0), "<160<|>>> 148>");
    key.Set(PointKey::PointNumber, 100 << 16 | 16 << 8);
    EXPECT_EQ(line.p().FormatPointIdPart(key, PointKey::PointNumber, 0),
              "<100<?"
              "?> 16>");
}

// ---- tshark ----------------------------------------------------------------------------------

// The frames tshark's 103 dissector decodes, read by both: type, cause,
// common address, FUN, INF and the elements the dissector shows.
TEST(Iec103AsduTest, TsharkReadsTheFramesAsTheProtocolDoes) {
    IecLine line(CProtocolAsynchIEC_103::kProtocolId);
    ASSERT_TRUE(line.loaded);
    auto& p = dynamic_cast<CProtocolAsynchIEC_103&>(line.p());
    const std::vector<Octs> frames = {
        Frame(kFromStation, Cat({{1, 0x81, 1, 3, 160, 16, 2}, kCp32, {5}})),
        Frame(kFromStation,
              Cat({{5, 0x81, 4, 3, 160, 4, 2}, Octs{'K', 'E', 'S', 'T', ' ', 'I', 'D', ' '}, Le(1234, 4)})),
        Frame(kToStation, {7, 0x81, 9, 3, 255, 0, 5}),
        Frame(kFromStation, {8, 0x81, 10, 3, 255, 0, 5}),
        Frame(kFromStation, Cat({{9, 0x02, 2, 3, 160, 148}, Le(100 << 3, 2), Le(0xFFF9, 2)})),
        Frame(kToStation, {20, 0x81, 20, 3, 160, 17, 1, 66}),
    };
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kx_iec103_" + std::to_string(getpid()) + ".pcap")).string();
    {
        ModbusCapture capture(path, ModbusCapture::kMaster, ModbusCapture::kSlave, 2405);
        for (const Octs& f : frames) capture.Segment((f[4] & 0x40) != 0, f);
    }
    const std::vector<std::string> fields = {"iec60870_5_103.asdu_typeid_mon",
                                             "iec60870_5_103.asdu_typeid_ctrl",
                                             "iec60870_5_103.cot_mon",
                                             "iec60870_5_103.cot_ctrl",
                                             "iec60870_5_103.asdu_address",
                                             "iec60870_5_103.func_type",
                                             "iec60870_5_103.info_num",
                                             "iec60870_5_103.dpi",
                                             "iec60870_5_103.sin",
                                             "iec60870_5_103.scn",
                                             "iec60870_5_103.dco",
                                             "iec60870_5_103.rii",
                                             "iec60870_5_103.col",
                                             "iec60870_5_103.mfg",
                                             "iec60870_5_103.mfg_sw",
                                             "iec60870_5_103.cp32time2a_min",
                                             "iec60870_5_103.cp32time2a_hr"};
    const auto lines = TsharkFields(path, fields, "-d tcp.port==2405,iec60870_5_103");
    if (!getenv("KX_KEEP")) std::filesystem::remove(path);
    ASSERT_TRUE(lines) << "tshark is missing or failed";
    ASSERT_EQ(lines->size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i << ": " << (*lines)[i]);
        std::vector<std::string> f = Split((*lines)[i], '\t');
        f.resize(fields.size());
        const Read r = ReadOne(line, frames[i]);
        ASSERT_EQ(r.status, FS_COMPLETE);
        ASSERT_FALSE(r.objects.empty());
        const bool monitor = r.message.GetChannel() == 1;
        const int type = p.AsduTypeId(r.message);
        EXPECT_EQ(type, std::stol(monitor ? f[0] : f[1], nullptr, 0));
        EXPECT_EQ(p.CauseOfTransmission(r.message), std::stol(monitor ? f[2] : f[3], nullptr, 0));
        EXPECT_EQ(p.CommonAddress(r.message), std::stol(f[4]));
        CQorTypeData v;
        PointKey key;
        int kind = 0, format = 0;
        ASSERT_TRUE(r.message.GetValue(r.objects[0], kind, v, key, format));
        const int point = key.Get(PointKey::PointNumber);
        EXPECT_EQ((point >> 16) & 0xFF, std::stol(f[5]));
        EXPECT_EQ((point >> 8) & 0xFF, std::stol(f[6]));
        switch (type) {
        case 1: {
            EXPECT_EQ(static_cast<long>(v.GetValue()), std::stol(f[7]));
            EXPECT_EQ(v.GetAttribute2() & 0xFF, std::stol(f[8]));
            SYSTEMTIME st{};
            v.GetTimeStamp().GetAsSystemTime(st);
            EXPECT_EQ(st.wMinute, std::stol(f[15]));
            EXPECT_EQ(st.wHour, std::stol(f[16]));
            break;
        }
        case 5:
            EXPECT_EQ(v.GetAttribute2(), std::stol(f[12]));
            EXPECT_EQ(std::string(v.GetText().c_str()).substr(0, 8), f[13]);
            break;
        case 7:
        case 8: EXPECT_EQ(static_cast<long>(v.GetValue()), std::stol(f[9])); break;
        case 20:
            EXPECT_EQ(static_cast<long>(v.GetValue()), std::stol(f[10]));
            EXPECT_EQ(v.GetAttribute2(), std::stol(f[11]));
            break;
        default: EXPECT_EQ(r.objects.size(), static_cast<size_t>(p.AsduVsq(r.message) & 0x7F)); break;
        }
    }
}

}  // namespace
