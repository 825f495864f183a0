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
};

}  // namespace redac_strings
