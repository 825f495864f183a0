// String-table ids of the Harris 5000/6000 captions. The texts are entered
// in harris_strings.cpp.
#pragma once

#include "platform/types.h"

namespace harris_strings {

enum Id : UINT {
    kPortRequest = 600,
    kStatusChanges = 601,
    kCiPortStatus = 602,
    kPortStatus = 603,
    kOffline = 604,
    kPowerFail = 605,
    kMessageFail = 606,
    kSoeChanges = 607,
    kPointNoOp = 609,
    kPointRaise = 610,
    kPointLower = 611,
    kTimeSynchError = 612,
    kAnalog = 615,
    kDigital = 616,
    kPulse = 617,
    // Harris Micro 1
    kBch = 618,
};

}  // namespace harris_strings
