// String-table ids of the Southwestern Public Service captions. The texts
// are entered in sps_strings.cpp.
#pragma once

#include "platform/types.h"

namespace sps_strings {

enum Id : UINT {
    kAckNack = 4200,
    kCont = 4201,
    kInit = 4202,
    kErr = 4203,
    kCode = 4204,
    kStsChg = 4205,
    kSelectActivate = 4206,
    kAdc = 4207,
    kSoe = 4208,
    kMsec = 4209,
    kDeadband = 4210,
    kScanRateGroup = 4211,
    kBcs = 15810,
    kSts = 15811,
    kChg = 15812,
};

}  // namespace sps_strings
