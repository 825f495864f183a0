// Exchange matching turns most exchanges down on their leading constants
// without walking them. Whatever it turns down must be what the full walk
// turns down: over the frames of every template, whole, cut short and
// damaged octet by octet, both ways of matching must choose the same
// exchange, element and length, or ask for the same further words.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/support/modbus_line.h"

namespace {

using kxtest::ModbusLine;
using kxtest::Octets;

struct Outcome {
    int status = 0;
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
    o.status = line.p().CheckFrame(records, &line.exchanges, line.components, o.direction, o.exchange, o.element,
                                   o.length);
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
    ASSERT_GE(frames.size(), 10u);
    int matched = 0;
    int compared = 0;
    auto agree = [&](const Octets& frame, int direction) {
        for (CKTExchange* start : {static_cast<CKTExchange*>(nullptr), line.exchanges.front(), line.exchanges.back()}) {
            const Outcome full = Check(line, frame, direction, start, false);
            const Outcome quick = Check(line, frame, direction, start, true);
            ASSERT_EQ(full, quick) << "direction " << direction << ", " << frame.size() << " octets, status "
                                   << full.status << " / " << quick.status;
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

INSTANTIATE_TEST_SUITE_P(Modbus, ModbusMatching,
                         ::testing::Values(CProtocolAsynchModbusRtu::kProtocolId, CProtocolAsynchModbusASCII::kProtocolId,
                                           CProtocolAsynchModbusTCP::kProtocolId));

}  // namespace
