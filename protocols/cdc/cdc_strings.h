// String-table ids of the CDC family.
#pragma once

#include "platform/types.h"

namespace cdc_strings {

enum Id : UINT {
    kSoeClear = 1100,
    kSoeReq = 1101,
    kSoeAck = 1102,
    kSoe = 1103,
    kRestart = 1104,
    kSoeError = 1105,
    kSoeData = 1106,
    kMoreSoeData = 1107,
    kDiag = 1108,
    kBroadcast = 1109,
    kChangeDetectAck = 1110,
    kInitialization = 1111,
    kError = 1112,
    kBroadcastAck = 1113,
    kStatusByException = 1114,
    kCrc = 1115,
};

}  // namespace cdc_strings
