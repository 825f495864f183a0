// String-table ids of the Redac family.
#pragma once

#include "platform/types.h"

namespace redac_strings {

enum Id : UINT {
    kBchError = 1050,
    kFrameError = 1051,
    kCa = 1052,
    kCgf = 1053,
    kCosReset = 1054,
    kCos = 1055,
    kRs = 1056,
    kGcos = 1600,
    kRst = 1601,
    kFrz = 1602,
    kRaise = 1603,
    kLower = 1604,
    kControlTiming = 1605,
    kExfz = 1606,
    kDg3 = 1607,
    kDg2 = 1608,
    kDg1 = 1609,
    kDg0 = 1610,
    kDc = 1611,
};

}  // namespace redac_strings
