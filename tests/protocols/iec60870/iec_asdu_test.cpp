// The information objects of IEC 870-5-101/-104 ASDUs: for every type id
// tshark's dissector decodes, an APDU written by the test with known values
// reads in the protocol to the values, qualities and time tags tshark shows;
// the layouts tshark shows as raw octets, sequences of objects, short and
// unknown ASDUs; the point identity, address formats and point-type names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/support/iec_line.h"
#include "tests/support/modbus_capture.h"
#include "tests/support/tshark.h"

namespace {

using namespace kxtest;
using Octs = std::vector<uint8_t>;

// Empty pieces are kept, since a column's place in the line tells which field it is. getline
// yields nothing after a final separator, so the last empty piece is added by hand: "a\t\t" gives
// "a" and two empty strings. An empty text gives no pieces.
std::vector<std::string> SplitText(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) out.push_back(item);
    if (!text.empty() && text.back() == separator) out.emplace_back();
    return out;
}

// Writes the n low octets of v, least significant first, and drops the rest: Le(0x012345, 3) gives
// 45 23 01. n must not exceed 8, as a shift by 64 bits is undefined.
Octs Le(uint64_t v, int n) {
    Octs out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}
// Joins the parts in the order given, so a call reads like the layout on the line. A braced number
// such as {0x90} is a part of one octet, not a count.
Octs Cat(std::initializer_list<Octs> parts) {
    Octs out;
    for (const Octs& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Sends the bit pattern of the float, not its rounded value: 1.5f is 0x3FC00000 and goes out as 00
// 00 C0 3F.
Octs Float(float f) { return Le(std::bit_cast<uint32_t>(f), 4); }

// CP24Time2a: 1000 ms, minute 5, invalid. CP56Time2a: 10.000 s past
// 12:30 (summer time, substituted) on Saturday 15 June of year 24.
const Octs kCp24 = {0xE8, 0x03, 0x85};
// 0x2710 is 10000 ms, low octet first. The flags share octets with the numbers: 0x40 beside minute
// 30 marks the substituted time, 0x80 beside hour 12 the summer time, and the weekday 6 sits in
// the three bits above day 15.
const Octs kCp56 = {0x10, 0x27, 0x1E | 0x40, 0x0C | 0x80, 0x0F | (6 << 5), 6, 24};

// Selects how the value is compared with tshark's field: Int as an exact integer, Normalized after
// division by 32768, Real as a double within a tolerance, None not at all.
enum class Shown { Int, Normalized, Real, None };

// One row describes both sides of the comparison: the octets to send and the tshark fields to hold
// the result against. The element starts behind the object address, which ApduOf writes.
struct TypeCase {
    int type;
    Octs element;
    // Null when the type has no value to compare, as for 102 and 103.
    const char* valueField;  // tshark's field of the value
    Shown shown;
    // Null skips the comparison of the whole octet. The counter types 15, 16 and 37 leave it null
    // because their octet is checked bit by bit instead.
    const char* qualityField;  // tshark's field of the qualifier octet
    // 0 for no time tag, 3 for CP24Time2a, 7 for CP56Time2a. It must agree with the tag at the end
    // of the element, because it picks the tshark fields that are read.
    int timeOctets;
};

std::vector<TypeCase> Cases() {
    // 0x4000 is 16384, which as a normalized value is 16384 / 32768 = 0.5.
    const Octs nva = Le(0x4000, 2);
    // The cast gives the two's complement 0xFB2E, sent as 2E FB, so the rows that use it check
    // that the sign survives.
    const Octs sva = Le(static_cast<uint16_t>(-1234), 2);
    // The order of the rows is the order of the packets in the capture, and results are paired by
    // index. Step positions are seven bits with a sign, with the transient flag in 0x80: 0x85 is 5
    // in transition, 0x7F is -1, and 0x40 is -64. Counter octets hold the sequence number in the
    // low five bits: 0x25 is number 5 with carry, 0xC3 is number 3 with the adjusted and invalid
    // bits.
    return {
        {1, {0x91}, "iec60870_asdu.siq.spi", Shown::Int, "iec60870_asdu.siq", 0},
        {2, Cat({{0x90}, kCp24}), "iec60870_asdu.siq.spi", Shown::Int, "iec60870_asdu.siq", 3},
        {3, {0x12}, "iec60870_asdu.diq.dpi", Shown::Int, "iec60870_asdu.diq", 0},
        {4, Cat({{0x81}, kCp24}), "iec60870_asdu.diq.dpi", Shown::Int, "iec60870_asdu.diq", 3},
        {5, {0x85, 0x01}, "iec60870_asdu.vti.v", Shown::Int, "iec60870_asdu.qds", 0},
        {6, Cat({{0x7F, 0x00}, kCp24}), "iec60870_asdu.vti.v", Shown::Int, "iec60870_asdu.qds", 3},
        {7, Cat({Le(0x12345678, 4), {0x80}}), "iec60870_asdu.bitstring", Shown::Int, "iec60870_asdu.qds", 0},
        {8, Cat({Le(0x80000001, 4), {0x00}, kCp24}), "iec60870_asdu.bitstring", Shown::Int, "iec60870_asdu.qds", 3},
        {9, Cat({nva, {0x00}}), "iec60870_asdu.normval", Shown::Normalized, "iec60870_asdu.qds", 0},
        {10, Cat({Le(0xC000, 2), {0x10}, kCp24}), "iec60870_asdu.normval", Shown::Normalized, "iec60870_asdu.qds", 3},
        {11, Cat({sva, {0x10}}), "iec60870_asdu.scalval", Shown::Int, "iec60870_asdu.qds", 0},
        {12, Cat({Le(32767, 2), {0x00}, kCp24}), "iec60870_asdu.scalval", Shown::Int, "iec60870_asdu.qds", 3},
        {13, Cat({Float(1.5f), {0x00}}), "iec60870_asdu.float", Shown::Real, "iec60870_asdu.qds", 0},
        {14, Cat({Float(-2.25f), {0x40}, kCp24}), "iec60870_asdu.float", Shown::Real, "iec60870_asdu.qds", 3},
        {15, Cat({Le(123456, 4), {0x25}}), "iec60870_asdu.bcr.count", Shown::Int, nullptr, 0},
        {16, Cat({Le(static_cast<uint32_t>(-5), 4), {0x01}, kCp24}), "iec60870_asdu.bcr.count", Shown::Int, nullptr, 3},
        {21, Le(0xC000, 2), "iec60870_asdu.normval", Shown::Normalized, nullptr, 0},
        {30, Cat({{0x01}, kCp56}), "iec60870_asdu.siq.spi", Shown::Int, "iec60870_asdu.siq", 7},
        {31, Cat({{0x02}, kCp56}), "iec60870_asdu.diq.dpi", Shown::Int, "iec60870_asdu.diq", 7},
        {32, Cat({{0x40}, {0x80}, kCp56}), "iec60870_asdu.vti.v", Shown::Int, "iec60870_asdu.qds", 7},
        {33, Cat({Le(0xDEADBEEF, 4), {0x00}, kCp56}), "iec60870_asdu.bitstring", Shown::Int, "iec60870_asdu.qds", 7},
        {34, Cat({nva, {0x01}, kCp56}), "iec60870_asdu.normval", Shown::Normalized, "iec60870_asdu.qds", 7},
        {35, Cat({sva, {0x00}, kCp56}), "iec60870_asdu.scalval", Shown::Int, "iec60870_asdu.qds", 7},
        {36, Cat({Float(100.125f), {0x00}, kCp56}), "iec60870_asdu.float", Shown::Real, "iec60870_asdu.qds", 7},
        {37, Cat({Le(42, 4), {0xC3}, kCp56}), "iec60870_asdu.bcr.count", Shown::Int, nullptr, 7},
        {45, {0x81}, "iec60870_asdu.sco.on", Shown::Int, "iec60870_asdu.sco", 0},
        {46, {0x82}, "iec60870_asdu.dco.on", Shown::Int, "iec60870_asdu.dco", 0},
        {47, {0x09}, "iec60870_asdu.rco.up", Shown::Int, "iec60870_asdu.rco", 0},
        {48, Cat({Le(0x2000, 2), {0x80}}), "iec60870_asdu.normval", Shown::Normalized, "iec60870_asdu.qos", 0},
        {49, Cat({Le(500, 2), {0x01}}), "iec60870_asdu.scalval", Shown::Int, "iec60870_asdu.qos", 0},
        {50, Cat({Float(-0.5f), {0x00}}), "iec60870_asdu.float", Shown::Real, "iec60870_asdu.qos", 0},
        {51, Le(0xA5A5A5A5, 4), "iec60870_asdu.bitstring", Shown::Int, nullptr, 0},
        {58, Cat({{0x00}, kCp56}), "iec60870_asdu.sco.on", Shown::Int, "iec60870_asdu.sco", 7},
        {59, Cat({{0x81}, kCp56}), "iec60870_asdu.dco.on", Shown::Int, "iec60870_asdu.dco", 7},
        {60, Cat({{0x02}, kCp56}), "iec60870_asdu.rco.up", Shown::Int, "iec60870_asdu.rco", 7},
        {61, Cat({Le(0xE000, 2), {0x00}, kCp56}), "iec60870_asdu.normval", Shown::Normalized, "iec60870_asdu.qos", 7},
        {62, Cat({Le(7, 2), {0x80}, kCp56}), "iec60870_asdu.scalval", Shown::Int, "iec60870_asdu.qos", 7},
        {63, Cat({Float(3.0f), {0x00}, kCp56}), "iec60870_asdu.float", Shown::Real, "iec60870_asdu.qos", 7},
        {64, Cat({Le(1, 4), kCp56}), "iec60870_asdu.bitstring", Shown::Int, nullptr, 7},
        {70, {0x81}, "iec60870_asdu.coi", Shown::Int, nullptr, 0},
        {100, {20}, "iec60870_asdu.qoi", Shown::Int, nullptr, 0},
        {101, {0x45}, "iec60870_asdu.qcc", Shown::Int, nullptr, 0},
        {102, {}, nullptr, Shown::None, nullptr, 0},
        {103, kCp56, nullptr, Shown::None, nullptr, 7},
        {105, {1}, "iec60870_asdu.qrp", Shown::Int, nullptr, 0},
        {110, Cat({Le(0x1000, 2), {0x41}}), "iec60870_asdu.normval", Shown::Normalized, "iec60870_asdu.qpm", 0},
        {111, Cat({Le(7, 2), {0x02}}), "iec60870_asdu.scalval", Shown::Int, "iec60870_asdu.qpm", 0},
        {112, Cat({Float(0.75f), {0x03}}), "iec60870_asdu.float", Shown::Real, "iec60870_asdu.qpm", 0},
    };
}

// One I-format APDU of the object: cause 3, common address 1, IOA 0x012345.
Octs ApduOf(const TypeCase& c, int ns) {
    // The header is the type, a count of 1 with the SQ bit clear, cause 3, originator 0 and the
    // common address in two octets. The three-octet object address follows as 45 23 01.
    const Octs asdu = Cat({{static_cast<uint8_t>(c.type), 1, 3, 0, 1, 0}, Le(0x012345, 3), c.element});
    // Giving each APDU of the capture its own send number keeps the numbers consecutive, as they
    // would be on one connection.
    return iec::Apdu(iec::IControl(ns, 0), asdu);
}

// The first information object of a message.
struct Object {
    // Test this before using the other members. A search that fails may still have written into
    // value, key and kind.
    bool found = false;
    CQorTypeData value;
    PointKey key;
    int kind = 0;
};
// Walks the values of the message from index `from` and stops at the first that GetValue delivers
// and that is no constant. Callers pass the index behind the ASDU header, or a header value could
// be taken for the object.
Object FirstObject(const CKTMessage& m, int from) {
    Object o;
    for (UINT i = static_cast<UINT>(from); i < m.GetValueCount(); ++i) {
        int format = 0;
        if (m.GetValue(i, o.kind, o.value, o.key, format) && o.kind != ET_CONSTANT) {
            o.found = true;
            break;
        }
    }
    return o;
}

// Runs the same octets down two paths: through a capture file into tshark, and through the line
// into the protocol. The two results are then compared case by case.
TEST(IecAsduTest, EveryTypeTsharkDecodesReadsAsTsharkShowsIt) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    ASSERT_TRUE(line.loaded);
    auto& p = dynamic_cast<CProtocolAsynchIEC_104&>(line.p());
    const std::vector<TypeCase> cases = Cases();
    // The process id in the name keeps test processes that run at the same time from writing to
    // the same file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kx_iec_types_" + std::to_string(getpid()) + ".pcap")).string();
    {
        // The writer lives in a block of its own, so it is destroyed before tshark opens the file.
        // Port 2404 is the one by which tshark recognises IEC 104.
        ModbusCapture capture(path, ModbusCapture::kMaster, ModbusCapture::kSlave, 2404);
        // One segment per APDU gives one packet per case, and so one line of tshark output for
        // each.
        for (size_t i = 0; i < cases.size(); ++i) capture.Segment(false, ApduOf(cases[i], static_cast<int>(i)));
    }
    // These columns are always requested. Columns a packet has no value for come back empty, which
    // is why the checks below read a field only for the types that carry it.
    std::vector<std::string> fields = {
        "iec60870_asdu.typeid",         "iec60870_asdu.ioa",           "iec60870_asdu.cp24time.ms",
        "iec60870_asdu.cp24time.min",   "iec60870_asdu.cp24time.iv",   "iec60870_asdu.cp56time.ms",
        "iec60870_asdu.cp56time.min",   "iec60870_asdu.cp56time.hour", "iec60870_asdu.cp56time.day",
        "iec60870_asdu.cp56time.month", "iec60870_asdu.cp56time.year", "iec60870_asdu.cp56time.iv",
        "iec60870_asdu.cp56time.su",    "iec60870_asdu.cp56time.gen",  "iec60870_asdu.vti.t",
        "iec60870_asdu.bcr.sq",         "iec60870_asdu.bcr.cy",        "iec60870_asdu.bcr.ca",
        "iec60870_asdu.bcr.iv"};
    // Maps a field name to its place in the output line, so the checks can ask by name whatever
    // the order of the request.
    std::map<std::string, size_t> column;
    for (size_t i = 0; i < fields.size(); ++i) column[fields[i]] = i;
    // Several types share a field, such as the siq octet of types 1, 2 and 30. Each name is
    // requested once, and its index is taken before the push so that it equals the new position.
    for (const TypeCase& c : cases)
        for (const char* f : {c.valueField, c.qualityField})
            if (f && !column.count(f)) {
                column[f] = fields.size();
                fields.emplace_back(f);
            }
    // The filter leaves out packets without an ASDU, which would otherwise add lines and shift the
    // pairing with the cases.
    const auto lines = TsharkFields(path, fields, "-Y iec60870_asdu");
    // Setting KX_KEEP in the environment leaves the capture for inspection. The removal comes
    // before the assertions, as a failed ASSERT returns from the test at once.
    if (!getenv("KX_KEEP")) std::filesystem::remove(path);
    ASSERT_TRUE(lines) << "tshark is missing or failed";
    // Line i is read as the answer to case i, so a differing count would make the comparisons
    // below meaningless.
    ASSERT_EQ(lines->size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        const TypeCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "type " << c.type << ": " << (*lines)[i]);
        std::vector<std::string> f = SplitText((*lines)[i], '\t');
        // Pads a line that has fewer pieces than requested, so that the lookup by column stays
        // within the vector.
        f.resize(fields.size());
        auto field = [&](const char* name) { return f[column.at(name)]; };
        // Base 0 accepts both decimal and 0x notation. An empty field makes stol throw, which
        // fails the test rather than passing as zero.
        auto number = [&](const char* name) { return std::stol(field(name), nullptr, 0); };

        // Case number i serves as send number here as well, so the protocol reads exactly the
        // octets that tshark read.
        const auto frames = line.Read(ApduOf(c, static_cast<int>(i)));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].status, FS_COMPLETE);
        EXPECT_EQ(frames[0].errorFlags, 0u);
        const CKTMessage& m = frames[0].message;
        EXPECT_EQ(p.AsduTypeId(m), number("iec60870_asdu.typeid"));
        // The four values skipped are those of the ASDU header: type id, count, cause of
        // transmission and common address.
        const Object o = FirstObject(m, p.AsduStartIndex() + 4);
        // This holds for type 102 as well, whose element is empty: the address alone must still
        // make an object.
        ASSERT_TRUE(o.found);
        EXPECT_EQ(o.key.Get(PointKey::PointNumber), number("iec60870_asdu.ioa"));
        ASSERT_EQ(p.ObjectAddresses().size(), 1u);
        EXPECT_EQ(p.ObjectAddresses()[0], 0x012345);

        if (c.valueField) {
            switch (c.shown) {
            case Shown::Int:
                // Type 7 sends 0x12345678 as 78 56 34 12, which tshark prints as 0x78563412.
                // Swapping the octets of the protocol's value gives the same number.
                if (std::string(c.valueField) == "iec60870_asdu.bitstring") {
                    // The dissector shows the four octets in line order,
                    // as a number whose first octet is the most
                    // significant; the standard (and the peers) send a
                    // bitstring least significant octet first, as every
                    // other field.
                    EXPECT_EQ(__builtin_bswap32(static_cast<uint32_t>(o.value.GetValue())),
                              static_cast<uint32_t>(std::stoul(field(c.valueField), nullptr, 0)));
                } else {
                    EXPECT_EQ(o.value.GetInt64(), number(c.valueField));
                }
                break;
            case Shown::Normalized:
                // The protocol keeps the raw signed 16-bit number, while tshark shows the
                // fraction. For type 10, 0xC000 is -16384, and -16384 / 32768 is -0.5.
                EXPECT_NEAR(static_cast<double>(o.value.GetInt64()) / 32768.0, std::stod(field(c.valueField)), 1e-6);
                break;
            case Shown::Real: EXPECT_NEAR(o.value.GetDouble(), std::stod(field(c.valueField)), 1e-6); break;
            case Shown::None: break;
            }
        }
        if (c.qualityField) {
            ASSERT_TRUE(o.value.HasAttribute2());
            // The mask keeps the qualifier octet itself, because the attribute can hold more above
            // it, such as the transient flag in 0x100.
            EXPECT_EQ(o.value.GetAttribute2() & 0xFF, number(c.qualityField));
        }
        if (c.type == 5 || c.type == 6 || c.type == 32) {
            // The transient flag comes from the top bit of the value octet, not from the
            // qualifier, and is kept one bit above the qualifier's eight. Types 5 and 32 have it
            // set, type 6 has it clear, so both outcomes are covered.
            EXPECT_EQ((o.value.GetAttribute2() & 0x100) != 0, number("iec60870_asdu.vti.t") != 0);
        }
        if (c.type == 15 || c.type == 16 || c.type == 37) {
            // For counters the attribute holds the octet behind the reading. With 0x25 the
            // sequence is 5, cy is 1, ca and iv are 0.
            const LONGLONG q = o.value.GetAttribute2();
            EXPECT_EQ(q & 0x1F, number("iec60870_asdu.bcr.sq"));
            EXPECT_EQ((q >> 5) & 1, number("iec60870_asdu.bcr.cy"));
            EXPECT_EQ((q >> 6) & 1, number("iec60870_asdu.bcr.ca"));
            EXPECT_EQ((q >> 7) & 1, number("iec60870_asdu.bcr.iv"));
        }
        // The time itself is kept in the time stamp and its flags in attribute 1, so both must be
        // present before either is read.
        if (c.timeOctets) {
            ASSERT_TRUE(o.value.HasTimeStamp());
            ASSERT_TRUE(o.value.HasAttribute1());
            SYSTEMTIME st{};
            o.value.GetTimeStamp().GetAsSystemTimeMs(st);
            const LONGLONG quality = o.value.GetAttribute1();
            const char* prefix = c.timeOctets == 3 ? "iec60870_asdu.cp24time." : "iec60870_asdu.cp56time.";
            auto tag = [&](const char* name) { return number((std::string(prefix) + name).c_str()); };
            // The tag counts milliseconds within the minute, seconds included: 10 s and 0 ms must
            // give back the 10000 that was sent.
            EXPECT_EQ(st.wSecond * 1000 + st.wMilliseconds, tag("ms"));
            EXPECT_EQ(st.wMinute, tag("min"));
            EXPECT_EQ((quality & TQ_INVALID) != 0, tag("iv") != 0);
            if (c.timeOctets == 7) {
                EXPECT_EQ(st.wHour, tag("hour"));
                EXPECT_EQ(st.wDay, tag("day"));
                EXPECT_EQ(st.wMonth, tag("month"));
                // The tag carries the year without its century, so just the last two digits can be
                // compared.
                EXPECT_EQ(st.wYear % 100, tag("year"));
                EXPECT_EQ((quality & TQ_SUMMER) != 0, tag("su") != 0);
                EXPECT_EQ((quality & TQ_SUBSTITUTED) != 0, tag("gen") != 0);
            } else {
                // A three-octet tag has no hour and no date. Its kind says so, and the other parts
                // of the time stamp are left unchecked.
                EXPECT_EQ(o.value.GetTimeStampKind(), TSK_TIME_MS);
            }
        }
    }
}

// The types tshark shows as raw octets, against their layouts: protection
// events with the elapsed time in the qualifier, packed start events,
// status change detection with both halves, test and delay commands, and
// the file transfer objects.
TEST(IecAsduTest, LayoutsTsharkShowsAsOctets) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    auto& p = dynamic_cast<CProtocolAsynchIEC_104&>(line.p());
    // The expected numbers are written out by hand here, since tshark gives no decoded field to
    // compare with. They fix how parts of different width are packed into one value and one
    // quality.
    struct Raw {
        int type;
        Octs element;
        LONGLONG value;
        LONGLONG quality;  // -1: none
        int pointType;
        int spans;  // octets of the object, IOA included
    };
    // Type 17 expects the elapsed time 300 above the low octet, which keeps 0x08 of the event
    // octet 0x0A. Type 20 is sent as 0x00F00005: the states 0x0005 stay in the low 32 bits and the
    // changes 0x00F0 move to the upper 32. File objects put the file name in bits 0 to 15 and then
    // the section or length, so type 121 is 7, section 3 from bit 16 and length 512 from bit 24.
    // Type 123 holds its last octet 0x5A above the qualifier 0x01.
    const std::vector<Raw> cases = {
        {17, Cat({{0x0A}, Le(300, 2), kCp24}), 0x0A, (300 << 8) | 0x08, PT_IEC_PROT_EVENT, 3 + 6},
        {38, Cat({{0x01}, Le(5, 2), kCp56}), 0x01, 5 << 8, PT_IEC_PROT_EVENT, 3 + 10},
        {18, Cat({{0x21}, {0x88}, Le(1000, 2), kCp24}), 0x21, (1000 << 8) | 0x88, PT_IEC_START_EVENTS, 3 + 7},
        {40, Cat({{0x03}, {0x01}, Le(2, 2), kCp56}), 0x03, 2 << 8, PT_IEC_OUTPUT_CIRCUIT, 3 + 11},
        {20, Cat({Le(0x00F00005, 4), {0x00}}), 0x000000F000000005LL, 0, PT_MCD, 3 + 5},
        {104, Le(0x55AA, 2), 0x55AA, -1, PT_IEC_TEST, 3 + 2},
        {107, Cat({Le(0x1234, 2), kCp56}), 0x1234, -1, PT_IEC_TEST, 3 + 9},
        {113, {0x01}, 1, -1, PT_IEC_PARAM_ACTIVATION, 3 + 1},
        {120, Cat({Le(7, 2), Le(70000, 3), {0x80}}), 7 | (70000LL << 16), 0x80, PT_IEC_FILE_READY, 3 + 6},
        {121, Cat({Le(7, 2), {3}, Le(512, 3), {0x00}}), 7 | (3 << 16) | (512LL << 24), 0, PT_IEC_SECTION_READY, 3 + 7},
        {122, Cat({Le(7, 2), {3}, {0x21}}), 7 | (3 << 16), 0x21, PT_IEC_CALL_FILE, 3 + 4},
        {123, Cat({Le(7, 2), {3}, {0x01}, {0x5A}}), 7 | (3 << 16), 0x5A01, PT_IEC_LAST_SECTION, 3 + 5},
        {126, Cat({Le(7, 2), Le(300, 3), {0x40}, kCp56}), 7 | (300LL << 16), 0x40, PT_IEC_DIRECTORY, 3 + 13},
    };
    for (const Raw& c : cases) {
        SCOPED_TRACE(c.type);
        const Octs asdu = Cat({{static_cast<uint8_t>(c.type), 1, 3, 0, 1, 0}, Le(9, 3), c.element});
        const auto frames = line.Read(iec::Apdu(iec::IControl(0, 0), asdu));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].status, FS_COMPLETE);
        const Object o = FirstObject(frames[0].message, p.AsduStartIndex() + 4);
        ASSERT_TRUE(o.found);
        EXPECT_EQ(static_cast<LONGLONG>(o.value.GetValue()), c.value);
        EXPECT_EQ(o.key.Get(PointKey::PointType), c.pointType);
        EXPECT_EQ(o.key.Get(PointKey::PointNumber), 9);
        if (c.quality >= 0) {
            EXPECT_EQ(o.value.GetAttribute2(), c.quality);
        }
        // The last value must cover the whole object, address included. A smaller count would mean
        // that octets of the element were left over or given to another value.
        EXPECT_EQ(frames[0].message.GetValues().back().spanCount, c.spans);
    }

    // A segment: its header and its octets as two values.
    const Octs segment = Cat({{125, 1, 13, 0, 1, 0}, Le(9, 3), Le(7, 2), {3}, {4}, {1, 2, 3, 4}});
    // The object is file 7, section 3 and a length octet of 4, followed by those four octets.
    const auto frames = line.Read(iec::Apdu(iec::IControl(0, 0), segment));
    const auto& values = frames[0].message.GetValues();
    // Needed before the index size() - 2 below, which would wrap around on a shorter list.
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.back().value.GetBytes(), (std::vector<BYTE>{1, 2, 3, 4}));
    EXPECT_EQ(values.back().spanCount, 4);
    // The value before the octets stands for the segment header, and its attribute 2 holds the
    // announced length.
    EXPECT_EQ(values[values.size() - 2].value.GetAttribute2(), 4);
}

TEST(IecAsduTest, SequencesStepTheAddressByOneForEveryType) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    auto& p = dynamic_cast<CProtocolAsynchIEC_104&>(line.p());
    // Three single points from IOA 100, SQ set.
    auto frames = line.Read(iec::Apdu(0, Octs{1, 0x83, 20, 0, 1, 0, 100, 0, 0, 0x01, 0x00, 0x81}));
    // 0x83 is the SQ bit 0x80 with a count of 3. The address 100 is sent once and the three
    // elements follow without one, so the addresses 101 and 102 must come from counting.
    EXPECT_EQ(frames[0].status, FS_COMPLETE);
    EXPECT_EQ(p.ObjectAddresses(), (std::vector<int>{100, 101, 102}));
    ASSERT_EQ(p.ObjectValues().size(), 3u);
    // The third element is kept as a whole octet: the state in bit 0 and the invalid flag in 0x80.
    EXPECT_EQ(p.ObjectValues()[2].GetAttribute2(), 0x81);
    // Status change detection too.
    frames = line.Read(iec::Apdu(0, Cat({{20, 0x82, 20, 0, 1, 0}, Le(16, 3), Le(1, 4), {0}, Le(2, 4), {0}})));
    // The list holds the addresses of the latest read alone; nothing is left from the three points
    // before.
    EXPECT_EQ(p.ObjectAddresses(), (std::vector<int>{16, 17}));
    // Objects with their own addresses.
    frames = line.Read(iec::Apdu(0, Cat({{13, 2, 3, 0, 1, 0}, Le(7, 3), Float(1), {0}, Le(9, 3), Float(2), {0}})));
    // Without the SQ bit each object brings its address. 7 and 9 are not neighbours, so counting
    // up from the first would give the wrong second address.
    EXPECT_EQ(p.ObjectAddresses(), (std::vector<int>{7, 9}));
    EXPECT_DOUBLE_EQ(p.ObjectValues()[1].GetDouble(), 2.0);
}

TEST(IecAsduTest, ShortEmptyAndUnknownAsdusAreReadOnceToTheFramesEnd) {
    IecLine line(CProtocolAsynchIEC_101::kProtocolId);
    auto& p = dynamic_cast<CProtocolAsynchIEC_101&>(line.p());
    // A private type: kept as octets, the checksum checked, no error.
    const Octs privateType = iec::VariableFrame(0x08, 1, 1, Octs{200, 1, 3, 1, 0, 5, 0, 9, 9, 9});
    // With an unknown type the size of an object is unknown too, so the octets behind the header
    // cannot be split into objects.
    auto frames = line.Read(privateType, 1);
    EXPECT_EQ(frames[0].status, FS_COMPLETE);
    EXPECT_EQ(frames[0].octets, static_cast<int>(privateType.size()));
    EXPECT_TRUE(p.ObjectValues().empty());
    Octs badSum = privateType;
    // The checksum is the last octet but one, in front of the end character. Inverting it leaves
    // the length right, so the error must be the check code and not an incomplete frame.
    badSum[badSum.size() - 2] ^= 0xFF;
    frames = line.Read(badSum, 1);
    EXPECT_EQ(frames[0].status, FS_ERROR);
    EXPECT_TRUE(frames[0].errorFlags & CEF_CHECK_CODE);
    EXPECT_FALSE(frames[0].errorFlags & CEF_INCOMPLETE);

    // No objects: the header alone, and no exchange of its type matches.
    frames = line.Read(iec::VariableFrame(0x53, 1, 1, Octs{45, 0, 6, 1, 0}));
    // The count octet is 0 and the ASDU ends behind the common address. That is a complete frame,
    // though type 45 normally carries a command.
    EXPECT_EQ(frames[0].status, FS_COMPLETE);
    EXPECT_EQ(frames[0].exchange, nullptr);
    // Three objects announced, two there: an error, the two kept.
    frames = line.Read(iec::VariableFrame(0x08, 1, 1, Octs{1, 3, 3, 1, 0, 1, 0, 1, 2, 0, 0}), 1);
    // The count says 3, but the octets end after the objects 1 and 2. Both must survive beside the
    // error flag.
    EXPECT_EQ(frames[0].status, FS_ERROR);
    EXPECT_TRUE(frames[0].errorFlags & CEF_INCOMPLETE);
    EXPECT_EQ(p.ObjectAddresses(), (std::vector<int>{1, 2}));
    // The frame behind a short one is read whole.
    Octs two = iec::VariableFrame(0x08, 1, 1, Octs{1, 3, 3, 1, 0, 1, 0, 1});
    // The first frame announces three objects and holds one. Reading on for the missing two would
    // swallow this acknowledgement, so it must come out as a second, complete frame.
    const Octs ack = iec::FixedFrame(0x00, 1, 1);
    two.insert(two.end(), ack.begin(), ack.end());
    frames = line.Read(two, 1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].status, FS_COMPLETE);
}

// Select and execute have the same type id and differ in bit 0x80 of the command octet: 0x81
// selects "on", 0x01 executes it.
TEST(IecAsduTest, CommandsMatchTheirExchangesBySelectBit) {
    IecLine line(CProtocolAsynchIEC_101::kProtocolId);
    const auto select = line.Read(iec::VariableFrame(0x53, 1, 1, Octs{45, 1, 6, 1, 0, 1, 0, 0x81}));
    EXPECT_EQ(select[0].exchange, line.Find("Single Command Select"));
    const auto execute = line.Read(iec::VariableFrame(0x53, 1, 1, Octs{45, 1, 6, 1, 0, 1, 0, 0x01}));
    EXPECT_EQ(execute[0].exchange, line.Find("Single Command Execute"));
    auto* e = dynamic_cast<CKTExchangeIEC*>(line.Find("Single Command Execute"));
    // The exchange that matched also receives the object, its address and the common address from
    // the frame.
    ASSERT_EQ(e->ReceivedObjectValues().size(), 1u);
    EXPECT_EQ(e->ReceivedObjectAddresses(), (LongVector{1}));
    EXPECT_EQ(e->GetReceivedCommonAddress(), 1);
}

// The broadcast address is the one with all bits set, so its meaning depends on the configured
// size. It is reported as 0, whichever size is in use.
TEST(IecAsduTest, BroadcastCommonAddressFollowsItsSize) {
    CKTDict settings;
    settings.SetInt("common_address_size", 1);
    IecLine one(CProtocolAsynchIEC_101::kProtocolId, settings);
    auto& p1 = dynamic_cast<CProtocolAsynchIEC_101&>(one.p());
    // With one octet for the common address, 0xFF is followed directly by the object address 0 0
    // and the qualifier 20.
    auto frames = one.Read(iec::VariableFrame(0x53, 1, 1, Octs{100, 1, 6, 0xFF, 0, 0, 20}));
    EXPECT_EQ(p1.CommonAddress(frames[0].message), 0) << "255 is the broadcast of one octet";
    IecLine two(CProtocolAsynchIEC_101::kProtocolId);
    auto& p2 = dynamic_cast<CProtocolAsynchIEC_101&>(two.p());
    frames = two.Read(iec::VariableFrame(0x53, 1, 1, Octs{100, 1, 6, 0xFF, 0, 0, 0, 20}));
    // In two octets FF 00 is the ordinary address 255. Just FF FF, checked next, is the broadcast.
    EXPECT_EQ(p2.CommonAddress(frames[0].message), 255);
    frames = two.Read(iec::VariableFrame(0x53, 1, 1, Octs{100, 1, 6, 0xFF, 0xFF, 0, 0, 20}));
    EXPECT_EQ(p2.CommonAddress(frames[0].message), 0);
}

TEST(IecPointIdentityTest, AddressFormatsAndPointTypeNames) {
    struct Format {
        int format;
        long value;
        const char* text;
    };
    // The formats split the number at different bits: 1 is 8.8, 2 is 8.8.8, 3 is 16.8, 4 is 8.16
    // and 0 is undivided. 0x123405 in format 3 is 0x1234 = 4660 and 5. The first part of a divided
    // address is padded to three places, as "  1" shows.
    for (const Format& c : std::vector<Format>{{1, 0x0102, "  1.2"},
                                               {2, 0x010203, "  1.2.3"},
                                               {3, 0x123405, "4660.5"},
                                               {4, 0x051234, "  5.4660"},
                                               {0, 77, "77"}}) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(CProtocolAsynchIEC_101::FormatAddress(c.value, c.format), c.text);
        long back = 0;
        // The padded text must be read back to the same number, so the leading blanks may not
        // disturb the parser.
        EXPECT_TRUE(CProtocolAsynchIEC_101::ParseAddress(CString(c.text), c.format, back));
        EXPECT_EQ(back, c.value);
    }
    long v = 0;
    EXPECT_FALSE(CProtocolAsynchIEC_101::ParseAddress("1.2", 2, v)) << "8.8.8 needs three pieces";
    EXPECT_FALSE(CProtocolAsynchIEC_101::ParseAddress("1.x", 1, v));

    CKTDict settings;
    // The same 8.8.8 format, now chosen by a setting and reached through the general point id
    // functions instead of the static ones.
    settings.SetInt("obj_point_format", 2);
    IecLine line(CProtocolAsynchIEC_101::kProtocolId, settings);
    CProtocol& p = line.p();
    PointKey key;
    key.Set(PointKey::PointNumber, 0x010203);
    EXPECT_EQ(p.FormatPointIdPart(key, PointKey::PointNumber, 0), "  1.2.3");
    PointKey parsed;
    // Typed text need not have the padding that the formatted text has.
    EXPECT_TRUE(p.ParsePointIdPart(parsed, PointKey::PointNumber, "1.2.3"));
    EXPECT_EQ(parsed.Get(PointKey::PointNumber), 0x010203);
    EXPECT_FALSE(p.ParsePointIdPart(parsed, PointKey::PointNumber, "1.2"));
    EXPECT_EQ(p.PointIdPartCaption(line.components, PointKey::PointNumber), "Object");
    EXPECT_EQ(p.PointTypeName(PT_IEC_DOUBLE_COMMAND), "DC");
    EXPECT_EQ(p.PointTypeName(PT_IEC_STEP_COMMAND), "RC");
    EXPECT_EQ(p.PointTypeCaption("", PT_DI), "Single-point");
    EXPECT_EQ(p.PointTypeCaption("", PT_AI), "Measured value");
    EXPECT_EQ(p.PointTypeCaption("", PT_PI), "Integrated totals");

    // Objects of 104 name no link address.
    IecLine l104(CProtocolAsynchIEC_104::kProtocolId);
    const auto frames = l104.Read(iec::Apdu(0, Octs{1, 1, 3, 0, 7, 0, 5, 0, 0, 1}));
    // Index 7 is the first value behind the four header values of a 104 message.
    const Object o = FirstObject(frames[0].message, 7);
    EXPECT_EQ(o.key.Get(PointKey::Rtu), 0);
    // The common address becomes the group number, so points with the same object address in
    // different stations stay distinct.
    EXPECT_EQ(o.key.Get(PointKey::GroupNumber), 7);
    EXPECT_EQ(o.key.Get(PointKey::PointNumber), 5);
}

TEST(IecPointIdentityTest, ControlParametersStoreCommandStates) {
    IecLine line(CProtocolAsynchIEC_101::kProtocolId);
    CProtocol& p = line.p();
    auto* dc = dynamic_cast<CKTExchangeIEC*>(line.Find("Double Command Select"));
    ASSERT_NE(dc, nullptr);
    // The parameter is a plain state, 1 for "on", while a double command codes "on" as 2 in two
    // bits. The conversion must leave the select bit 0x80 alone, hence 0x82 in the attribute.
    p.SetControlParam(*dc, 1);
    EXPECT_EQ(dc->ObjectValues().front().GetInt64(), 2);
    EXPECT_EQ(dc->ObjectValues().front().GetBitWidth(), 2);
    EXPECT_EQ(dc->ObjectValues().front().GetAttribute2(), 0x82) << "the qualifier stays";
    // Parameter -1 asks for the names of both states instead of one.
    EXPECT_EQ(p.ControlParamText(-1, line.components, dc), "Off/On");
    auto* step = dynamic_cast<CKTExchangeIEC*>(line.Find("Regulating Step Command Execute"));
    EXPECT_EQ(p.ControlParamText(-1, line.components, step), "Lower/Higher");
    CKTExchangeIEC empty;
    // An exchange without objects reads as 0, and setting a parameter on it must still work and be
    // read back.
    EXPECT_EQ(p.GetPointParam(empty), 0);
    p.SetPointParam(empty, 44);
    EXPECT_EQ(p.GetPointParam(empty), 44);
    p.SetValueParam(empty, -3);
    EXPECT_EQ(p.GetValueParam(empty), -3);
}

// The object text of the first object of a one-object APDU; with `object`,
// its value too.
std::string ObjectText(IecLine& line, int type, const Octs& element, CQorTypeData* object = nullptr) {
    const TypeCase c{type, element, nullptr, Shown::None, nullptr, 0};
    const auto frames = line.Read(ApduOf(c, 0), 1);
    if (frames.empty()) return "no frame";
    const CKTMessage& m = frames[0].message;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        // The same search as in FirstObject, repeated here because FormatField needs the index of
        // the value, which FirstObject does not return.
        if (!m.GetValue(i, kind, value, key, format) || kind == ET_CONSTANT) continue;
        CString text;
        line.p().FormatField(text, m, static_cast<int>(i), 0, line.components);
        if (object) *object = value;
        return text.c_str();
    }
    return "no object";
}

// A time tag whose fields form no date or time is marked invalid and shown
// as the octets that came, where a valid one shows its time. It gives its
// value no time either (the point table and the point database take a
// value's time from it): not the clock's time when it was read.
TEST(IecDisplayTest, ImpossibleTimeTagsShowTheirOctets) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    // Each faulty row breaks one field and leaves the invalid bit clear, so the mark must come
    // from checking the time. 60 EA is 60000 ms, one past the largest 59999, and 3D is minute 61.
    // 29 February is valid because year 24 is a leap year, whereas 31 April never is.
    const struct {
        const char* what;
        int type;
        Octs element;
        const char* shown;  // the octets as shown; null: a time
    } cases[] = {
        {"minute 61", 30, Cat({{0x01}, {0x10, 0x27, 61, 0x0C, 0x0F, 6, 24}}), "<10 27 3D 0C 0F 06 18>"},
        {"month 13", 31, Cat({{0x02}, {0x10, 0x27, 0x1E, 0x0C, 0x0F, 13, 24}}), "<10 27 1E 0C 0F 0D 18>"},
        {"day 0", 36, Cat({Float(1.5f), {0x00}, {0x10, 0x27, 0x1E, 0x0C, 0x00, 6, 24}}), "<10 27 1E 0C 00 06 18>"},
        {"31 April", 30, Cat({{0x01}, {0x10, 0x27, 0x1E, 0x0C, 31, 4, 24}}), "<10 27 1E 0C 1F 04 18>"},
        {"hour 24", 30, Cat({{0x01}, {0x10, 0x27, 0x1E, 24, 0x0F, 6, 24}}), "<10 27 1E 18 0F 06 18>"},
        {"60000 ms", 30, Cat({{0x01}, {0x60, 0xEA, 0x1E, 0x0C, 0x0F, 6, 24}}), "<60 EA 1E 0C 0F 06 18>"},
        {"CP24 minute 63", 2, Cat({{0x01}, {0xE8, 0x03, 0x3F}}), "<E8 03 3F>"},
        {"a valid time", 30, Cat({{0x01}, kCp56}), nullptr},
        {"29 February", 30, Cat({{0x01}, {0x10, 0x27, 0x1E, 0x0C, 29, 2, 24}}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CQorTypeData value;
        const std::string text = ObjectText(line, c.type, c.element, &value);
        // (The point's own quality reads [Valid] before its time.)
        if (c.shown) {
            // The octets and the mark are searched for as one string, which ties "Invalid" to the
            // time tag and not to the quality of the point.
            EXPECT_NE(text.find(std::string(c.shown) + " [Invalid,"), std::string::npos) << text;
            EXPECT_FALSE(value.HasTimeStamp()) << value.GetTimeStamp().Format("%Y-%m-%d %H:%M:%S").c_str();
        } else {
            EXPECT_EQ(text.find('<'), std::string::npos) << text;
            // kCp56 is substituted and in summer time; neither flag may make a valid time read as
            // invalid.
            EXPECT_EQ(text.find("Invalid"), std::string::npos) << text;
            EXPECT_TRUE(value.HasTimeStamp());
        }
    }
}

// The counter reading of an integrated total is a signed 32-bit number.
TEST(IecDisplayTest, IntegratedTotalsShowTheirSign) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    // The blank in front of each expected text makes the sign count: an unsigned reading of
    // INT32_MIN would show " 2147483648", which does not match.
    const struct {
        int type;
        int32_t reading;
        const char* shown;
    } cases[] = {
        {15, -5, " -5"},
        {15, INT32_MIN, " -2147483648"},
        {15, INT32_MAX, " 2147483647"},
        {37, -1, " -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reading);
        Octs element = Cat({Le(static_cast<uint32_t>(c.reading), 4), {0x01}});
        // Type 37 is the same reading with a seven-octet time tag behind it.
        if (c.type == 37) element = Cat({element, kCp56});
        const std::string text = ObjectText(line, c.type, element);
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        // Read as unsigned, -5 would be 4294967291 and -1 would be 4294967295. Both contain these
        // digits.
        EXPECT_EQ(text.find("4294967"), std::string::npos) << text;
    }
}

TEST(IecDisplayTest, HeaderAndObjectTexts) {
    IecLine line(CProtocolAsynchIEC_101::kProtocolId);
    CProtocol& p = line.p();
    // The cause octet 0x47 is cause 7 with the negative bit 0x40, so the text must show the two
    // apart.
    const auto frames = line.Read(iec::VariableFrame(0x08, 1, 1, Octs{100, 0x01, 0x47, 1, 0, 0, 0, 20}), 1);
    const CKTMessage& m = frames[0].message;
    auto text = [&](int i) {
        CString t;
        p.FormatField(t, m, i, 0, line.components);
        return std::string(t.c_str());
    };
    // Values 5 to 8 are the ASDU header of this 101 frame, and the first object follows at 9.
    EXPECT_EQ(text(5), "ASDU: Type ID 100 <Interrogation command>");
    EXPECT_EQ(text(6), "Count 1");
    EXPECT_EQ(text(7), "Cause of transmission [Negative Confirm] 7 <Activation confirmation>");
    EXPECT_EQ(text(8), "Comm Addr 1");
    EXPECT_EQ(text(9), " QOI 20 <Station interrogation>");

    const auto sp = line.Read(iec::VariableFrame(0x08, 1, 1, Octs{1, 0x01, 0x03, 1, 0, 5, 0, 0x91}), 1);
    CString t;
    p.FormatField(t, sp[0].message, 9, 0, line.components);
    // 0x91 is state 1 with the blocked bit 0x10 and the invalid bit 0x80; both names must appear,
    // in this order. Find returns -1 when the text is absent.
    EXPECT_NE(t.Find("Blocked,Invalid"), -1) << t.c_str();
}

}  // namespace
