// String-table ids of the Modbus captions: the state texts, the point
// identity parts and the names of the point groups (the read functions).
// The texts are entered in modbus_strings.cpp.
#pragma once

#include "platform/types.h"

namespace modbus_strings {

enum Id : UINT {
    kOn = 1020,
    kOff = 1021,
    kGroup = 1022,
    kCoilStatus = 1023,
    kInputStatus = 1024,
    kHoldingRegisters = 1025,
    kInputRegisters = 1026,
    kPointType = 10184,
};

}  // namespace modbus_strings
