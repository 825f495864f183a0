// The IEC 870-5-103 ASDUs the simulators send: the octets an exchange's
// fields give for each layout, the shared scan number and return identifier
// counters, frames that read back to the exchange that sent them, the
// matching of received ASDUs to exchanges, and the general command's
// control parameter.
#include <gtest/gtest.h>

#include "tests/support/iec_line.h"

namespace {

using namespace kxtest;
using Octs = std::vector<uint8_t>;

Octs Le(uint64_t v, int n) {
    Octs out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

Octs Cat(std::initializer_list<Octs> parts) {
    Octs out;
    for (const Octs& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Octs Float(float f) { return Le(std::bit_cast<uint32_t>(f), 4); }

CQorTypeData Value(LONGLONG v, std::optional<LONGLONG> qualifier = {}) {
    CQorTypeData d(v, 32, TD_SIGNED);
    if (qualifier) d.SetAttribute2(*qualifier);
    return d;
}

CQorTypeData Real(double v) {
    CQorTypeData d(0, 32, TD_DOUBLE);
    d = v;
    return d;
}

// A 103 exchange of one ASDU.
CKTExchangeIEC103 Asdu(int type, int count, int cause, int fun, int inf) {
    CKTExchangeIEC103 e;
    e.SetName("test");
    e.SetDLFrame(iec::kStartVariable);
    e.SetAPType(type);
    e.SetAPVSQ(static_cast<BYTE>(count));
    e.SetAPCOT(static_cast<BYTE>(cause));
    e.SetCommonAddress(1);
    e.SetFunctionType(fun);
    e.SetInfoNumber(inf);
    return e;
}

Octs Encode(CProtocolAsynchIEC_103& p, CKTExchangeIEC103& e, int direction) {
    p.EncodeAsdu(direction, e, {});
    return e.Octets();
}

// The octets of a CP32Time2a or CP56Time2a the encoder wrote are the
// clock's: the test compares them apart.
Octs WithoutTime(Octs octets, size_t at, size_t n) {
    octets.erase(octets.begin() + static_cast<std::ptrdiff_t>(at),
                 octets.begin() + static_cast<std::ptrdiff_t>(at + n));
    return octets;
}

class Iec103EncodeTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.loaded);
        CProtocolAsynchIEC_103::ResetCounters();
    }
    CProtocolAsynchIEC_103& p() { return dynamic_cast<CProtocolAsynchIEC_103&>(line.p()); }
    IecLine line{CProtocolAsynchIEC_103::kProtocolId};
};

TEST_F(Iec103EncodeTest, StationLayoutsFromTheExchangesFields) {
    struct Case {
        const char* name;
        CKTExchangeIEC103 exchange;
        Octs expected;
        size_t timeAt = 0, timeOctets = 0;
    };
    std::vector<Case> cases;
    {
        auto e = Asdu(1, 1, 1, 160, 16);
        e.ObjectValues() = {Value(2)};
        e.SetSupplementaryInfo(5);
        cases.push_back({"1 time-tagged message", e, {1, 1, 1, 1, 160, 16, 2, 5}, 7, 4});
    }
    {
        auto e = Asdu(2, 1, 1, 160, 64);
        e.ObjectValues() = {Value(1)};
        e.SetRelativeTime(300);
        e.SetFAN(12);
        e.SetSupplementaryInfo(5);
        cases.push_back({"2 with relative time", e, Cat({{2, 1, 1, 1, 160, 64, 1}, Le(300, 2), Le(12, 2), {5}}), 11,
                         4});
    }
    {
        auto e = Asdu(9, 3, 2, 160, 148);
        e.ObjectValues() = {Value(100), Value(-1, 1), Value(-4096, 2)};
        cases.push_back({"9 measurands", e,
                         Cat({{9, 3, 2, 1, 160, 148}, Le(100 << 3, 2), Le(0xFFF9, 2), Le(0x8002, 2)})});
    }
    {
        auto e = Asdu(4, 1, 1, 160, 100);
        e.ObjectValues() = {Real(1.5)};
        e.SetRelativeTime(7);
        e.SetFAN(3);
        cases.push_back({"4 measurand with relative time", e,
                         Cat({{4, 1, 1, 1, 160, 100}, Float(1.5f), Le(7, 2), Le(3, 2)}), 14, 4});
    }
    {
        auto e = Asdu(5, 1, 3, 160, 3);
        CQorTypeData text(CString("ABC"));
        text.SetAttribute2(2);
        e.ObjectValues() = {text};
        cases.push_back({"5 identification, text padded", e,
                         Cat({{5, 1, 3, 1, 160, 3, 2, 'A', 'B', 'C'}, Octs(9, ' ')})});
    }
    {
        auto e = Asdu(23, 1, 31, 128, 0);
        e.ObjectValues() = {Value(0, 0x0A)};
        e.SetFAN(17);
        cases.push_back({"23 disturbance list", e, Cat({{23, 1, 31, 1, 128, 0}, Le(17, 2), {0x0A}}), 9, 7});
    }
    {
        auto e = Asdu(28, 1, 31, 128, 0);
        e.SetFAN(17);
        cases.push_back({"28 ready for tags", e, Cat({{28, 1, 31, 1, 128, 0, 0, 0}, Le(17, 2)})});
    }
    {
        // Two data sets: a short real and a 12-bit string (two octets).
        auto e = Asdu(10, 1, 42, 254, 244);
        e.SetReturnInfoId(7);
        e.SetGenericDataFlags(0x80);
        e.GenericIdentNumbers() = {0x0201, 0x0301};
        e.KindsOfDescription() = {1, 1};
        e.DataDescriptions() = {0x010407, 0x010C02};
        e.IdentData() = {Real(2.5), Value(0x0FA5)};
        cases.push_back({"10 generic data", e,
                         Cat({{10, 1, 42, 1, 254, 244, 7, 0x82},
                              {1, 2, 1, 7, 4, 1},
                              Float(2.5f),
                              {1, 3, 1, 2, 12, 1},
                              {0xA5, 0x0F}})});
    }
    {
        auto e = Asdu(11, 1, 42, 254, 243);
        e.SetReturnInfoId(9);
        e.Elements103().genericIdentNumber = 0x0102;
        e.KindsOfDescription() = {10};
        e.DataDescriptions() = {0x020101};
        e.IdentData() = {CQorTypeData(CString("OK"))};
        cases.push_back({"11 generic identification, one character per element", e,
                         Cat({{11, 1, 42, 1, 254, 243, 9, 2, 1, 1}, {10, 1, 1, 2}, Octs{'O', 'K'}})});
    }
    {
        auto e = Asdu(8, 1, 10, 255, 0);
        cases.push_back({"8 termination with the last scan number", e, {8, 1, 10, 1, 255, 0, 42}});
    }
    // The last general interrogation the protocol read.
    line.Read(iec::VariableFrame(0x53, 1, 1, Octs{7, 0x81, 9, 1, 255, 0, 42}));
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Octs octets = Encode(p(), c.exchange, 1);
        ASSERT_EQ(octets.size(), c.expected.size() + c.timeOctets);
        EXPECT_EQ(WithoutTime(octets, c.timeAt, c.timeOctets), c.expected);
    }
}

TEST_F(Iec103EncodeTest, CommandsTakeTheSharedCounters) {
    auto gi = Asdu(7, 0x81, 9, 255, 0);
    EXPECT_EQ(Encode(p(), gi, 0), (Octs{7, 0x81, 9, 1, 255, 0, 0}));
    EXPECT_EQ(Encode(p(), gi, 0), (Octs{7, 0x81, 9, 1, 255, 0, 1}));
    // Another protocol object shares the counters.
    CProtocolAsynchIEC_103 other;
    EXPECT_EQ(Encode(other, gi, 0).back(), 2);
    for (int i = 3; i < 256; ++i) Encode(p(), gi, 0);
    EXPECT_EQ(Encode(p(), gi, 0).back(), 0);

    auto command = Asdu(20, 0x81, 20, 160, 16);
    command.ObjectValues() = {Value(2)};
    EXPECT_EQ(Encode(p(), command, 0), (Octs{20, 0x81, 20, 1, 160, 16, 2, 0}));
    auto generic = Asdu(21, 0x81, 42, 254, 241);
    generic.GenericIdentNumbers() = {0x0001, 0x0002};
    generic.KindsOfDescription() = {1, 10};
    EXPECT_EQ(Encode(p(), generic, 0), (Octs{21, 0x81, 42, 1, 254, 241, 1, 2, 1, 0, 1, 2, 0, 10}));
    auto write = Asdu(10, 0x81, 40, 254, 250);
    write.GenericIdentNumbers() = {0x0201};
    write.KindsOfDescription() = {1};
    write.DataDescriptions() = {0x010203};
    write.IdentData() = {Value(0x1234)};
    EXPECT_EQ(Encode(p(), write, 0), (Octs{10, 0x81, 40, 1, 254, 250, 2, 1, 1, 2, 1, 3, 2, 1, 0x34, 0x12}));
    // The station direction answers with the exchange's own.
    write.SetReturnInfoId(77);
    EXPECT_EQ(Encode(p(), write, 1)[6], 77);
}

TEST_F(Iec103EncodeTest, NothingForTypeZeroAndZeroForMissingValues) {
    auto none = Asdu(0, 1, 1, 160, 16);
    EXPECT_TRUE(Encode(p(), none, 1).empty());
    auto bare = Asdu(3, 2, 2, 160, 144);
    EXPECT_EQ(Encode(p(), bare, 1), (Octs{3, 2, 2, 1, 160, 144, 0, 0, 0, 0}));
    CKTExchangeIEC103 unset;
    unset.SetAPType(8);
    unset.SetAPVSQ(1);
    EXPECT_EQ(Encode(p(), unset, 1).size(), 7u);
}

// Every frame the encoder builds reads back to its exchange with its values.
TEST_F(Iec103EncodeTest, EncodedFramesReadBackToTheirExchange) {
    std::vector<std::pair<CKTExchangeIEC103, int>> exchanges;
    {
        auto e = Asdu(1, 1, 1, 160, 16);
        e.ObjectValues() = {Value(2)};
        e.SetSupplementaryInfo(9);
        exchanges.emplace_back(e, 1);
    }
    {
        auto e = Asdu(3, 4, 2, 160, 144);
        e.ObjectValues() = {Value(1), Value(-2), Value(4095), Value(-4096)};
        exchanges.emplace_back(e, 1);
    }
    {
        auto e = Asdu(20, 1, 20, 160, 17);
        e.ObjectValues() = {Value(1)};
        exchanges.emplace_back(e, 0);
    }
    {
        auto e = Asdu(6, 1, 8, 255, 0);
        exchanges.emplace_back(e, 0);
    }
    for (auto& [e, direction] : exchanges) {
        SCOPED_TRACE(e.GetAPType());
        e.SetDLFunction(direction ? 0x08 : 0x53);
        e.SetValueAt(0, 1);
        int index = e.DirectionRange(0, direction).first;
        CQorBitArray buffer;
        ASSERT_EQ(p().EncodeExchange(buffer, e, index, line.components, {}, direction), 0);
        const Octs frame(buffer.GetData(), buffer.GetData() + buffer.GetByteCount());
        const auto read = line.Read(frame, direction);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].status, FS_COMPLETE);
        auto copy = e;
        ASSERT_TRUE(p().MatchAsduToExchange(copy, read[0].message));
        ASSERT_EQ(copy.ReceivedObjectValues().size(), static_cast<size_t>(e.GetAPVSQ() & 0x7F));
        for (size_t i = 0; i < e.ObjectValues().size(); ++i)
            EXPECT_EQ(copy.ReceivedObjectValues()[i].GetInt64(), e.ObjectValues()[i].GetInt64());
        if (e.GetAPType() == 1) {
            EXPECT_EQ(copy.ReceivedObjectValues()[0].GetAttribute2(), 9);
        }
    }
}

TEST_F(Iec103EncodeTest, MatchingByTypeCommonAddressFunctionAndInformationNumber) {
    const auto frames = line.Read(iec::VariableFrame(0x08, 1, 1, Octs{3, 1, 2, 1, 160, 148, 0x08, 0x00}), 1);
    ASSERT_EQ(frames.size(), 1u);
    const CKTMessage& m = frames[0].message;
    struct Case {
        const char* name;
        int type;
        LONG common, fun, inf;
        bool matches;
    };
    const Case cases[] = {
        {"all set", 3, 1, 160, 148, true},
        {"any function type", 3, 1, NOT_SET, 148, true},
        {"any common address", 3, NOT_SET, 160, 148, true},
        {"other function type", 3, 1, 128, 148, false},
        {"other information number", 3, 1, 160, 147, false},
        {"other common address", 3, 2, 160, 148, false},
        {"other type", 9, 1, 160, 148, false},
    };
    // The last scan number and return identifier go with the match.
    line.Read(iec::VariableFrame(0x53, 1, 1, Octs{7, 0x81, 9, 1, 255, 0, 33}));
    line.Read(iec::VariableFrame(0x53, 1, 1, Octs{20, 0x81, 20, 1, 160, 16, 1, 44}));
    line.Read(iec::VariableFrame(0x08, 1, 1, Octs{3, 1, 2, 1, 160, 148, 0x08, 0x00}), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = Asdu(c.type, 1, 2, 0, 0);
        e.SetCommonAddress(c.common);
        e.SetFunctionType(c.fun);
        e.SetInfoNumber(c.inf);
        EXPECT_EQ(p().MatchAsduToExchange(e, m), c.matches);
        if (c.matches) {
            EXPECT_EQ(e.ReceivedObjectAddresses(), LongVector{0xA09400});
            EXPECT_EQ(e.GetScanNumber(), 33);
            EXPECT_EQ(e.GetReturnInfoId(), 44);
        }
    }
}

TEST_F(Iec103EncodeTest, ControlParameterSendsOffAndOn) {
    auto e = Asdu(20, 1, 20, 160, 16);
    p().SetControlParam(e, 1);
    ASSERT_EQ(e.ObjectValues().size(), 1u);
    EXPECT_EQ(e.ObjectValues()[0].GetInt64(), 2);
    p().SetControlParam(e, 0);
    ASSERT_EQ(e.ObjectValues().size(), 1u);
    EXPECT_EQ(Encode(p(), e, 0)[6], 1);
    // The information number is the point parameter.
    p().SetPointParam(e, 23);
    EXPECT_EQ(e.GetInfoNumber(), 23);
    EXPECT_EQ(e.GetValueAt(CKTExchangeIEC103::kInfoNumberValue), 23);
    EXPECT_EQ(p().GetPointParam(e), 23);
}

}  // namespace
