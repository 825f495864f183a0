// String-table ids of the Toshiba family.
#pragma once

#include "platform/types.h"

namespace toshiba_strings {

enum Id : UINT {
    kParityError = 1750,
    kBch = 1751,
    kRaise = 1752,
    kLower = 1753,
    kNoControl = 1754,
    kUnknown = 1755,
    kUnit = 1756,
    kOutstationFailure = 1757,
    kBchError = 1758,
    kCarrierFailure = 1759,
    kError = 1760,
};

}  // namespace toshiba_strings
