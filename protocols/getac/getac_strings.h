// String-table ids of the GETAC 7020 family.
#pragma once

#include "platform/types.h"

namespace getac_strings {

enum Id : UINT {
    kBchError = 400,
    kNcdp = 6100,
    kRend = 6101,
    kChbk = 6102,
    kIndp = 6103,
    kRendx = 6104,
    kLpcError = 401,
    kParityError = 402,
};

}  // namespace getac_strings
