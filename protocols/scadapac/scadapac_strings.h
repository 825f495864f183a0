// String-table ids of the SCADAPAC captions. The texts are entered in
// scadapac_strings.cpp.
#pragma once

#include "platform/types.h"

namespace scadapac_strings {

enum Id : UINT {
    kServiceMode = 2900,
    kModify = 2901,
    kSet = 2902,
    kPoll = 2903,
    kSynch = 2904,
    kEvent = 2905,
    kUnknown = 2906,
    kTable = 2907,
    kFunction = 2908,
    kStatus = 2909,
    kSoe = 2910,
    kAccumulator = 2911,
    kAnalog = 2912,
    kControl = 2913,
    kSelector = 2914,
    kDiagnose = 2915,
    kNoDi = 2916,
    kNoAi = 2917,
    kNoCmd = 2918,
    k5VOutOfRange = 2919,
    kBusVoltageOutOfRange = 2920,
    kChecksumFailure = 2921,
    kRemoteLocal = 2922,
    kNotUsed = 2923,
};

}  // namespace scadapac_strings
