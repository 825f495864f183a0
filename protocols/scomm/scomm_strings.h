// String-table ids of the S/Comm captions. The texts are entered in
// scomm_strings.cpp.
#pragma once

#include "platform/types.h"

namespace scomm_strings {

enum Id : UINT {
    kExtendedStatus = 2558,
    kLowLimit = 2559,
    kHighLimit = 2560,
    kDeadband = 2561,
    kOptions = 2562,
    kPause = 2563,
    kBch = 15330,
    kRetry = 15331,
    kStatusChange = 15332,
    kRtuReset = 15333,
    kPowerFail = 15334,
    kExtStatus = 15335,
    kHwFailure = 15336,
    kInvalidMsg = 15337,
    kControlError = 15338,
    kAiException = 15339,
    kCiSoe = 15340,
    kAiSoe = 15341,
    kAi0 = 15342,  // "AI (0)" to "AI (7)": kAi0 + n
};

}  // namespace scomm_strings
