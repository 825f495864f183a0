// Fuzz support: the three Modbus protocols (RTU, ASCII, TCP), each set up
// once from the installed protocol data with its templates.
#pragma once

#include "tests/support/modbus_line.h"

namespace kxfuzz {

// The protocol ids in the order a fuzz input selects them (0 RTU, 1 ASCII,
// 2 TCP).
inline constexpr int kModbusIds[] = {CProtocolAsynchModbusRtu::kProtocolId, CProtocolAsynchModbusASCII::kProtocolId,
                                     CProtocolAsynchModbusTCP::kProtocolId};

// The line of protocol `variant` (0-2); traps when the installed data is
// missing.
inline kxtest::ModbusLine& ModbusLineOf(int variant) {
    static kxtest::ModbusLine rtu(kModbusIds[0]);
    static kxtest::ModbusLine ascii(kModbusIds[1]);
    static kxtest::ModbusLine tcp(kModbusIds[2]);
    kxtest::ModbusLine* lines[] = {&rtu, &ascii, &tcp};
    kxtest::ModbusLine& line = *lines[variant];
    if (!line.loaded) __builtin_trap();  // the installed data must be there
    return line;
}

}  // namespace kxfuzz
