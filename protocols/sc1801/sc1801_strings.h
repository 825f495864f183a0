// String-table ids of the SC 1801 and AEP captions: the control and RTU
// status bits, the group names, the quality and control texts of AEP. The
// texts are entered in sc1801_strings.cpp.
#pragma once

#include "platform/types.h"

namespace sc1801_strings {

enum Id : UINT {
    kSoe = 2003,
    kRtuStatus = 2014,
    kXrf = 2018,
    // AEP
    kMcdCount = 2027,
    kTimeZone = 2028,
    kOpen = 2029,
    kClose = 2030,
    kSecurityCode = 2031,
    kPulseDuration = 2032,
    kGainFactorCode = 2033,
    kDiCfgCode = 2034,
    kAiPointCount = 2045,
    kDiPointCount = 2046,
    kPiPointCount = 2047,
    kDoPointCount = 2048,
    kAoPointCount = 2049,
    // Control character and check field
    kDir = 49100,
    kRetry = 49101,
    kCnt = 49102,
    kLpc = 49103,
    kNak = 49104,
    // RTU status bits
    kReset = 49110,
    kPaFrz = 49111,
    kStatusSoe = 49112,
    kLocal = 49113,
    kInd = 49114,
    kAdc = 49115,
    kError = 49116,
    kRam = 49117,
    kClock = 49118,
    kSoeOver = 49119,
    kScBug = 49120,
    kDataError = 49121,
    kReserved = 49122,
    kCrc = 49123,
    kCpu = 49124,
    // AEP qualities
    kValidInvalid = 49130,
    kQuestionable = 49131,
    kQuality = 49132,
};

}  // namespace sc1801_strings
