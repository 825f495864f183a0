// String-table ids of the SPA-bus captions. The texts are entered in
// spabus_strings.cpp.
#pragma once

#include "platform/types.h"

namespace spabus_strings {

enum Id : UINT {
    kChecksum = 17800,
    kSlaveReset = 17801,
    kEventOverflow = 17802,
    // The error texts of an "N" reply: kErrorBase + code modulo 10.
    kErrorBase = 17810,
};

}  // namespace spabus_strings
