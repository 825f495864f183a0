// The frame decoder takes shortcuts: where a family says that it adjusts no
// parameter of a constant, it reads the stored parameter instead of an
// adjusted copy; for the common case (characters of one word, read as the
// base reader reads them) the frame walk takes its own quicker ways, and in
// a family whose point decoders take a field's words together (Modbus) a
// register's octets go in with one decoder call, a run of registers after
// its first is decoded by the walk itself, and so is each word of a
// constant that carries one parameter (the frame header's fields).
// Whatever a shortcut decodes must be what the full way decodes: over the
// frames of every template of the table-driven protocols, whole, cut short
// and damaged octet by octet, the messages agree span by span and value by
// value.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "protocols/binary/protocol_binary.h"
#include "tests/support/modbus_line.h"

namespace {

using kxtest::ModbusLine;
using kxtest::Octets;

// The protocol with every parameter copied and handed to AdjustComponent.
template <class Base>
class FullAdjustment : public Base {
public:
    bool AdjustsComponent(int, int, const CKTExchangeElement&, int) override { return true; }
};

// A family whose analog decoder finds nothing in the first word of a point
// when that word is odd: the walk goes on to the next element (or ends)
// holding a word it did not take, which goes back to be read again.
// Its points are not alike, so it says so.
template <class Base>
class DeclinesOddWords : public Base {
public:
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override {
        if (a.wordsTaken == 0 && (a.word & 1)) return 0;
        return Base::DecodeAnalogPoints(a);
    }
    bool AnalogPointsAlike() const override { return false; }
};

// The protocol of the given id as the family Family<protocol class>.
template <template <class> class Family>
std::unique_ptr<CProtocol> MakeFamily(int id) {
    static const std::map<int, std::function<std::unique_ptr<CProtocol>()>> kMakers = {
        {CProtocolAsynchModbusRtu::kProtocolId, [] { return std::make_unique<Family<CProtocolAsynchModbusRtu>>(); }},
        {CProtocolAsynchModbusASCII::kProtocolId,
         [] { return std::make_unique<Family<CProtocolAsynchModbusASCII>>(); }},
        {CProtocolAsynchModbusTCP::kProtocolId, [] { return std::make_unique<Family<CProtocolAsynchModbusTCP>>(); }},
        {CProtocolAsynch::kProtocolId, [] { return std::make_unique<Family<CProtocolAsynch>>(); }},
        {CProtocolBinary::kProtocolId, [] { return std::make_unique<Family<CProtocolBinary>>(); }},
    };
    return kMakers.at(id)();
}

// The line's protocol replaced by the given family of it.
template <template <class> class Family>
void UseFamily(ModbusLine& line, int id) {
    line.protocol = MakeFamily<Family>(id);
    line.p().Configure(line.defaults, line.options, line.pointInfo, line.settings,
                       ValueList(line.components.size(), NOT_SET));
}

// Everything a decoded message holds, compared field by field.
void ExpectSameMessage(const CKTMessage& full, const CKTMessage& quick) {
    EXPECT_EQ(full.GetCode(), quick.GetCode());
    EXPECT_EQ(full.GetParamValues(), quick.GetParamValues());
    EXPECT_TRUE(full.GetSpans() == quick.GetSpans());
    ASSERT_EQ(full.GetValueCount(), quick.GetValueCount());
    for (UINT i = 0; i < full.GetValueCount(); ++i) {
        const MessageValue& a = full.GetValues()[i];
        const MessageValue& b = quick.GetValues()[i];
        EXPECT_EQ(a.kind, b.kind) << "value " << i;
        EXPECT_EQ(a.format, b.format) << "value " << i;
        EXPECT_TRUE(a.value == b.value) << "value " << i;
        EXPECT_EQ(a.value.GetType(), b.value.GetType()) << "value " << i;
        EXPECT_EQ(a.value.GetBitWidth(), b.value.GetBitWidth()) << "value " << i;
        EXPECT_TRUE(a.key == b.key) << "value " << i;
        EXPECT_EQ(a.firstSpan, b.firstSpan) << "value " << i;
        EXPECT_EQ(a.spanCount, b.spanCount) << "value " << i;
    }
}

class DecodeShortcut : public ::testing::TestWithParam<int> {};

// Every template frame, whole, cut and damaged, decoded by both lines.
void ExpectSameDecoding(ModbusLine& full, ModbusLine& quick) {
    std::vector<std::pair<Octets, int>> frames;
    for (CKTExchange* e : quick.exchanges)
        for (int direction : {0, 1})
            if (Octets f = quick.Encode(*e, direction); !f.empty()) frames.emplace_back(f, direction);
    ASSERT_GE(frames.size(), 2u);

    int decoded = 0;
    auto agree = [&](const Octets& frame, int direction) {
        CKTMessage a;
        CKTMessage b;
        const kxtest::Received r = full.Decode(frame, a, direction);
        const kxtest::Received s = quick.Decode(frame, b, direction);
        SCOPED_TRACE(testing::Message() << "direction " << direction << ", " << frame.size() << " octets");
        EXPECT_EQ(r.status, s.status);
        EXPECT_EQ(r.errorFlags, s.errorFlags);
        EXPECT_EQ(r.elementIndex, s.elementIndex);
        auto position = [](const ModbusLine& line, const CKTExchange* e) {
            return std::find(line.exchanges.begin(), line.exchanges.end(), e) - line.exchanges.begin();
        };
        EXPECT_EQ(position(full, r.exchange), position(quick, s.exchange));
        ExpectSameMessage(a, b);
        if (r.status == FS_COMPLETE && a.GetValueCount() > 0) ++decoded;
    };
    for (const auto& [frame, direction] : frames) {
        for (size_t cut = 1; cut <= frame.size(); ++cut) agree(Octets(frame.begin(), frame.begin() + cut), direction);
        for (size_t at = 0; at < frame.size(); ++at) {
            Octets damaged = frame;
            damaged[at] ^= 0xFF;
            agree(damaged, direction);
        }
    }
    // The corpus must hold frames that decode whole.
    EXPECT_GE(decoded, static_cast<int>(frames.size()));
}

TEST_P(DecodeShortcut, AgreesWithTheFullAdjustment) {
    ModbusLine quick(GetParam());
    ModbusLine full(GetParam());
    ASSERT_TRUE(quick.loaded && full.loaded);
    UseFamily<FullAdjustment>(full, GetParam());
    ExpectSameDecoding(full, quick);
}

TEST_P(DecodeShortcut, WalkShortcutsAgreeWithTheGeneralWalk) {
    ModbusLine quick(GetParam());
    ModbusLine full(GetParam());
    ASSERT_TRUE(quick.loaded && full.loaded);
    full.p().m_walkShortcuts = false;
    ExpectSameDecoding(full, quick);
}

// Words fetched and left untaken when the walk ends: the shortcuts keep their
// characters as the general walk does.
TEST_P(DecodeShortcut, WalkShortcutsAgreeWhereADecoderLeavesTheWord) {
    ModbusLine quick(GetParam());
    ModbusLine full(GetParam());
    ASSERT_TRUE(quick.loaded && full.loaded);
    UseFamily<DeclinesOddWords>(quick, GetParam());
    UseFamily<DeclinesOddWords>(full, GetParam());
    full.p().m_walkShortcuts = false;
    ExpectSameDecoding(full, quick);
}

// Analog points of two registers (32-bit floats, the halves as the flags
// lay them) and of one octet: each further point of a register run is
// decoded by the walk itself, as the decoder would.
TEST_P(DecodeShortcut, WalkShortcutsAgreeForPointsOfOtherWidths) {
    for (const auto& [perAi, aiType] : {std::pair<LONG, LONG>{32, 9}, {32, 0}, {8, 0}}) {
        SCOPED_TRACE(testing::Message() << "per_ai " << perAi << ", ai_type " << aiType);
        ModbusLine quick(GetParam());
        ModbusLine full(GetParam());
        ASSERT_TRUE(quick.loaded && full.loaded);
        for (ModbusLine* line : {&quick, &full}) {
            line->p().m_perAi = perAi;
            line->p().m_aiType = aiType;
        }
        full.p().m_walkShortcuts = false;
        ExpectSameDecoding(full, quick);
    }
}

INSTANTIATE_TEST_SUITE_P(TableDriven, DecodeShortcut,
                         ::testing::Values(CProtocolAsynchModbusRtu::kProtocolId,
                                           CProtocolAsynchModbusASCII::kProtocolId,
                                           CProtocolAsynchModbusTCP::kProtocolId, CProtocolAsynch::kProtocolId,
                                           CProtocolBinary::kProtocolId));

}  // namespace
