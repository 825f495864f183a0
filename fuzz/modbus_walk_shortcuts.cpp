// The frame walk's shortcuts held against the general walk on Modbus frames
// of any content: a line that takes them (words read in place, a register's
// octets taken in one call, the registers of a read after its first and the
// words of the constants that carry one parameter decoded by the walk
// itself) and a line that does not must give the same message, span by span
// and value by value, the same status, exchange and element.
//
// Input: byte 0 selects the protocol (bit 0: RTU or TCP), the direction
// (bit 1) and the width of an analog point (bits 2-3: 16 bits, 32 bits, 32
// bits as floats, 8 bits); the rest is the frame.
#include <utility>

#include "fuzz/decode_compare.h"
#include "fuzz/modbus_fuzz_support.h"

namespace {

struct LinePair {
    explicit LinePair(int id) : quick(id), full(id) {
        if (!quick.loaded || !full.loaded) __builtin_trap();  // the installed data must be there
        full.p().m_walkShortcuts = false;
    }
    kxtest::ModbusLine quick;
    kxtest::ModbusLine full;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 512) return 0;
    static LinePair rtu(CProtocolAsynchModbusRtu::kProtocolId);
    static LinePair tcp(CProtocolAsynchModbusTCP::kProtocolId);
    LinePair& pair = (data[0] & 1) ? tcp : rtu;
    const int direction = (data[0] >> 1) & 1;
    static constexpr std::pair<LONG, LONG> kWidths[] = {{16, 0}, {32, 0}, {32, 9}, {8, 0}};
    const auto [perAi, aiType] = kWidths[(data[0] >> 2) & 3];
    for (kxtest::ModbusLine* line : {&pair.quick, &pair.full}) {
        line->p().m_perAi = perAi;
        line->p().m_aiType = aiType;
    }
    const kxtest::Octets frame(data + 1, data + size);
    CKTMessage full;
    CKTMessage quick;
    const kxtest::Received r = pair.full.Decode(frame, full, direction);
    const kxtest::Received s = pair.quick.Decode(frame, quick, direction);
    if (!kxfuzz::SameDecoding(pair.full, r, full, pair.quick, s, quick)) __builtin_trap();
    return 0;
}
