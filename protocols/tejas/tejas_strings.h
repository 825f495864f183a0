// String-table ids of the Valmet and Tejas captions: the request flags, the
// RTU status and the error flag sets, the change-of-state queue texts and
// the configuration and timer texts. The texts are entered in
// tejas_strings.cpp.
#pragma once

#include "platform/types.h"

namespace tejas_strings {

enum Id : UINT {
    kResetStatusQueue = 3400,
    kResetAnalogQueue = 3401,
    // RTU status, bits 0-4
    kRtuStatusFirst = 3402,
    // Request errors, bits 0-5
    kRequestErrorFirst = 3407,
    // Card errors, bits 0-7
    kCardErrorFirst = 3413,
    // Hardware errors, bits 0-7
    kHardwareErrorFirst = 3421,
    // Control errors, bits 0-7
    kControlErrorFirst = 3429,
    kQueue = 3437,
    kQueueOverflow = 3438,
    kTimeFormat = 3439,
    kAiRefs = 3440,
    kNoAiRefs = 3441,
    kDaCards = 3442,
    kHsaCards = 3443,
    kAccFormA = 3444,
    kAccFormAC = 3445,
    kAccFormC = 3446,
    kAccFormCq = 3447,
    kCamDac16 = 3448,
    kCamDac8 = 3449,
    kAnalogPoints = 3450,
    kStatusPoints = 3451,
    kAccumulatorPoints = 3452,
    kAnalogCount = 3453,
    kTimers = 3454,
    kLocalLocal = 3455,
    kLocalRemote = 3456,
    kRemoteLocal = 3457,
    kRemoteRemote = 3458,
    kCrc = 3459,
    kLrc = 3460,
};

}  // namespace tejas_strings
