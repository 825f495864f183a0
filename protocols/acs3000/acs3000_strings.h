// String-table ids of the ACS 3000 captions: the status flags of a response
// and the directions of a control output. The texts are entered in
// acs3000_strings.cpp.
#pragma once

#include "platform/types.h"

namespace acs3000_strings {

enum Id : UINT {
    kStsChg = 6000,
    kSoe = 6001,
    kPowerFail = 6002,
    kSoeOverrun = 6003,
    kAccStore = 6004,
    kClosedLoop = 6005,
    kControlMode = 6006,
    kControlFlag = 6007,
    kRaise = 6016,
    kLower = 6017,
};

}  // namespace acs3000_strings
