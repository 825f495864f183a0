// Exchange matching decides most exchanges on their leading constants
// without walking them. Whatever it turns down or takes must be what the
// full walk turns down or takes: over the frames of every template, whole,
// cut short and damaged octet by octet, both ways of matching must choose
// the same exchange, element and length, or ask for the same further words.
// What matching derives from an exchange's constants is kept with the
// exchange, so a change to the exchange must show on the very next frame.
#include <gtest/gtest.h>

#include <tuple>

#include "protocols/binary/protocol_binary.h"
#include "tests/support/modbus_line.h"

namespace {

using kxtest::ModbusLine;
using kxtest::Octets;

struct Outcome {
    FrameStatus status = FS_UNKNOWN;
    CKTExchange* exchange = nullptr;
    int element = 0;
    int length = 0;
    int direction = 0;
    auto Tie() const { return std::tie(status, exchange, element, length, direction); }
    bool operator==(const Outcome& o) const { return Tie() == o.Tie(); }
};

Outcome Check(ModbusLine& line, const Octets& frame, int direction, CKTExchange* start, bool quick) {
    CQorBitArray records;
    for (BYTE b : frame) kxtest::AppendChar(line.p(), records, b);
    line.p().m_plainConstantMatch = quick;
    Outcome o;
    o.direction = direction;
    o.exchange = start;
    o.status =
        line.p().CheckFrame(records, &line.exchanges, line.components, o.direction, o.exchange, o.element, o.length);
    line.p().m_plainConstantMatch = true;
    return o;
}

// Every request and reply of the templates as they go on the line.
std::vector<std::pair<Octets, int>> TemplateFrames(ModbusLine& line) {
    std::vector<std::pair<Octets, int>> frames;
    for (CKTExchange* e : line.exchanges) {
        for (int direction : {0, 1}) {
            const Octets f = line.Encode(*e, direction);
            if (!f.empty()) frames.emplace_back(f, direction);
        }
    }
    return frames;
}

class ModbusMatching : public ::testing::TestWithParam<int> {};

TEST_P(ModbusMatching, QuickRejectionAgreesWithTheFullWalk) {
    ModbusLine line(GetParam());
    ASSERT_TRUE(line.loaded);
    const auto frames = TemplateFrames(line);
    ASSERT_GE(frames.size(), line.exchanges.size());
    int matched = 0;
    int compared = 0;
    auto agree = [&](const Octets& frame, int direction) {
        for (CKTExchange* start : {static_cast<CKTExchange*>(nullptr), line.exchanges.front(), line.exchanges.back()}) {
            const Outcome full = Check(line, frame, direction, start, false);
            const Outcome quick = Check(line, frame, direction, start, true);
            ASSERT_EQ(full, quick) << "direction " << direction << ", " << frame.size() << " octets, status "
                                   << testing::PrintToString(full.status) << " / "
                                   << testing::PrintToString(quick.status);
            if (full.status == FS_COMPLETE) ++matched;
            ++compared;
        }
    };
    for (const auto& [frame, direction] : frames) {
        for (size_t cut = 1; cut <= frame.size(); ++cut) agree(Octets(frame.begin(), frame.begin() + cut), direction);
        for (size_t at = 0; at < frame.size(); ++at) {
            for (BYTE flip : {BYTE(0x01), BYTE(0x80), BYTE(0xFF)}) {
                Octets damaged = frame;
                damaged[at] ^= flip;
                agree(damaged, direction);
                agree(damaged, 1 - direction);
            }
        }
    }
    // The corpus must exercise both outcomes, not only frames nothing matches.
    EXPECT_GT(matched, compared / 10);
}

// A port that takes data in blocks stores the first records a protocol asks
// for before it looks at a frame at all; that is only the same as looking
// record by record if nothing shorter is ever decided.
TEST_P(ModbusMatching, NothingShorterThanTheFirstLookIsDecided) {
    ModbusLine line(GetParam());
    ASSERT_TRUE(line.loaded);
    const int first = line.p().m_firstLookRecords;
    ASSERT_GE(first, 1);
    for (const auto& [frame, direction] : TemplateFrames(line)) {
        for (size_t cut = 1; cut < static_cast<size_t>(first) && cut <= frame.size(); ++cut) {
            for (int d : {direction, 1 - direction}) {
                const Outcome o = Check(line, Octets(frame.begin(), frame.begin() + cut), d, nullptr, true);
                EXPECT_EQ(o.status, FS_MORE_DATA) << cut << " octets";
                EXPECT_EQ(o.length, first) << cut << " octets";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modbus, ModbusMatching,
                         ::testing::Values(CProtocolAsynchModbusRtu::kProtocolId,
                                           CProtocolAsynchModbusASCII::kProtocolId,
                                           CProtocolAsynchModbusTCP::kProtocolId));
// Protocols described by their tables alone: the first word decides
// (GENERIC), or a header of its own (BINARY).
INSTANTIATE_TEST_SUITE_P(Table, ModbusMatching,
                         ::testing::Values(CProtocolBinary::kProtocolId, CProtocolAsynch::kProtocolId));

// Both ways of matching agree on the frame; the outcome.
Outcome Agreed(ModbusLine& line, const Octets& frame, int direction) {
    const Outcome full = Check(line, frame, direction, nullptr, false);
    const Outcome quick = Check(line, frame, direction, nullptr, true);
    EXPECT_EQ(full, quick) << "status " << testing::PrintToString(full.status) << " / "
                           << testing::PrintToString(quick.status);
    return quick;
}

TEST(ModbusMatchingKept, ChangesToAnExchangeShowOnTheNextFrame) {
    ModbusLine line(CProtocolAsynchModbusTCP::kProtocolId);
    ASSERT_TRUE(line.loaded);
    CKTExchange* holding = line.Find("Read Holding Registers");
    CKTExchange* input = line.Find("Read Input Registers");
    ASSERT_TRUE(holding && input);
    const Octets unit1 = kxtest::TcpFrame(7, 1, kxtest::ReadPdu(3, 0, 10));
    const Octets unit2 = kxtest::TcpFrame(8, 2, kxtest::ReadPdu(3, 0, 10));
    const Octets inputFrame = kxtest::TcpFrame(9, 1, kxtest::ReadPdu(4, 0, 10));
    EXPECT_EQ(Agreed(line, unit1, 0).exchange, holding);
    EXPECT_EQ(Agreed(line, unit2, 0).status, FS_UNKNOWN);

    // The slave address set after the first frames.
    holding->SetValueAt(0, 2);
    holding->SetChanged(TRUE);
    EXPECT_EQ(Agreed(line, unit2, 0).exchange, holding);
    EXPECT_NE(Agreed(line, unit1, 0).exchange, holding);

    // Left open: any slave.
    holding->SetValueAt(0, NOT_SET);
    holding->SetChanged(TRUE);
    EXPECT_EQ(Agreed(line, unit1, 0).exchange, holding);
    EXPECT_EQ(Agreed(line, unit2, 0).exchange, holding);

    // The function code's constant changed in place (the holding exchange
    // comes first in the list and wins the tie).
    const int function = line.p().FunctionElementNumber();
    ASSERT_GE(function, 0);
    EXPECT_EQ(Agreed(line, inputFrame, 0).exchange, input);
    const CKTExchangeElement original = holding->GetElement(function);
    CKTExchangeElement& code = holding->GetElements()[static_cast<size_t>(function)];
    code.SetValue(CQorTypeData(static_cast<LONG>(4), 32, TD_SIGNED));
    EXPECT_EQ(Agreed(line, inputFrame, 0).exchange, holding);
    EXPECT_NE(Agreed(line, unit1, 0).exchange, holding);
    // And put back through SetElement.
    holding->SetElement(function, original);
    EXPECT_EQ(Agreed(line, inputFrame, 0).exchange, input);
    EXPECT_EQ(Agreed(line, unit1, 0).exchange, holding);

    // The element vector changed: the function code's element taken out,
    // so the request's header is one word short of the known length and
    // its last word is the start address.
    holding->GetElements().erase(holding->GetElements().begin() + function);
    const Outcome shorter = Agreed(line, inputFrame, 0);
    EXPECT_NE(shorter.exchange, holding);
}

// An exception response is matched and decoded with the exception form of
// its request's exchange, which is kept from frame to frame: a change to the
// exchange, or to the stations matching leaves open, shows on the next
// exception.
TEST(ModbusMatchingKept, ExceptionFormsFollowTheExchange) {
    ModbusLine line(CProtocolAsynchModbusTCP::kProtocolId);
    ASSERT_TRUE(line.loaded);
    CKTExchange* holding = line.Find("Read Holding Registers");
    ASSERT_TRUE(holding);
    const int response = holding->DirectionRange(0, 1).first;
    // Matched as the answer to the holding exchange's request, then
    // decoded; the unit and exception code decoded, or -1.
    auto answer = [&](BYTE unit, BYTE function, BYTE code) {
        CQorBitArray records;
        for (BYTE b : kxtest::TcpFrame(5, unit, {function, code})) kxtest::AppendChar(line.p(), records, b);
        int direction = 1;
        int element = response;
        int length = 0;
        CKTExchange* exchange = holding;
        if (line.p().CheckFrame(records, &line.exchanges, line.components, direction, exchange, element, length) !=
                FS_COMPLETE ||
            exchange != holding)
            return std::pair<LONG, LONG>(-1, -1);
        CKTMessage m;
        DWORD flags = 0;
        EXPECT_EQ(line.p().DecodeFrame(records, TRUE, exchange, element, line.components, 1, m, flags, length),
                  FS_COMPLETE);
        const ValueList& values = m.GetParamValues();
        return std::pair<LONG, LONG>(values[CProtocolAsynchModbusRtu::kParamSlave],
                                     values[CProtocolAsynchModbusRtu::kParamException]);
    };
    using Got = std::pair<LONG, LONG>;
    for (int round = 0; round < 2; ++round) {  // the second round takes the kept forms
        EXPECT_EQ(answer(1, 0x83, 2), Got(1, 2));
        EXPECT_EQ(answer(2, 0x83, 3), Got(-1, -1));
        EXPECT_EQ(answer(1, 0x84, 2), Got(-1, -1));  // another function's exception
    }

    holding->SetValueAt(CProtocolAsynchModbusRtu::kParamSlave, 2);
    holding->SetChanged(TRUE);
    EXPECT_EQ(answer(2, 0x83, 3), Got(2, 3));
    EXPECT_EQ(answer(1, 0x83, 2), Got(-1, -1));

    // Any station, as the monitor matches when told to.
    ASSERT_TRUE(line.p().SetMatchAnyStation(true));
    holding->SetChanged(TRUE);
    EXPECT_EQ(answer(1, 0x83, 4), Got(1, 4));
    EXPECT_EQ(answer(7, 0x83, 4), Got(7, 4));
    ASSERT_TRUE(line.p().SetMatchAnyStation(false));
    holding->SetChanged(TRUE);
    EXPECT_EQ(answer(7, 0x83, 4), Got(-1, -1));

    // The function code's constant changed in place.
    const int function = line.p().FunctionElementNumber();
    ASSERT_GE(function, 0);
    CKTExchangeElement& code = holding->GetElements()[static_cast<size_t>(response + function)];
    code.SetValue(CQorTypeData(static_cast<LONG>(4), 32, TD_SIGNED));
    holding->SetChanged(TRUE);
    EXPECT_EQ(answer(2, 0x84, 2), Got(2, 2));
    EXPECT_EQ(answer(2, 0x83, 2), Got(-1, -1));
}

}  // namespace

namespace {

// Matching and decoding only read an exchange: what matching keeps of it is
// built once and serves every later frame, instead of being built again
// because a frame went through a writable access.
TEST(ModbusMatchingKept, MatchingAndDecodingLeaveTheExchangesAlone) {
    ModbusLine line(CProtocolAsynchModbusTCP::kProtocolId);
    ASSERT_TRUE(line.loaded);
    const std::vector<std::pair<Octets, int>> frames = TemplateFrames(line);
    ASSERT_GE(frames.size(), 2u);
    auto decodeAll = [&] {
        for (const auto& [frame, direction] : frames) {
            CKTMessage message;
            line.Decode(frame, message, direction);
        }
    };
    decodeAll();  // the first frame of an exchange prepares it
    std::vector<ULONGLONG> stamps;
    for (const CKTExchange* e : line.exchanges) stamps.push_back(e->GetElementsStamp());
    decodeAll();
    for (size_t i = 0; i < line.exchanges.size(); ++i)
        EXPECT_EQ(line.exchanges[i]->GetElementsStamp(), stamps[i]) << line.exchanges[i]->GetName().c_str();
}

}  // namespace
