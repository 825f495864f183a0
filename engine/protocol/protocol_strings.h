// String-table ids of the protocol base class: its captions and the captions
// of the point fields. The texts are entered in protocol_strings.cpp.
#pragma once

#include "platform/types.h"

namespace protocol_strings {

// Fixes the number of each caption as an unscoped enum over UINT, so an id passes as a plain UINT
// without a cast. Every value is written out and used once, so inserting or reordering entries
// shifts no other id.
enum Id : UINT {
    kValue = 5000,
    kAnalogPoints = 5001,
    kDigitalPoints = 5002,
    kPulsePoints = 5003,
    kAnalogExceptionPoints = 5004,
    kDigitalExceptionPoints = 5005,
    kPointData = 5006,
    kPointExceptionData = 5007,
    kDigitalMcd = 5008,
    kSeconds = 5009,
    kParityFrame = 5010,
    kParity = 5011,
    kFrame = 5012,
    kSecurity = 5013,
    kResponseTimeout = 5014,
    kUnknownRequest = 5015,
    kUnknownResponse = 5016,
    kRequestTimeout = 5017,
    kAi = 5018,
    kPi = 5019,
    kDi = 5020,
    kMcd = 5021,
    kPt = 5022,
    kSts = 5023,
    kChg = 5024,
    kDo = 5025,
    kAo = 5026,
    kPo = 5027,
    kPiFrozen = 5028,
    kDoStatus = 5029,
    kAoStatus = 5030,
    kPoStatus = 5031,
    kTripped = 5032,
    kClosed = 5033,
    kPulseException = 5034,
    kBadResponse = 5035,
    kDi2 = 5036,
    kDeadband = 5037,
    kName = 5038,
    // 5039 is skipped here; without its explicit value this id would follow kName (5038) and
    // become 5039.
    kDigitalControl = 5040,
    kAnalogControl = 5041,
    kPulseControl = 5042,
    kDigitalSoeException = 5043,
    kDigitalMcdException = 5044,
    kGroup = 5045,
    kRaw = 5046,
    kQuality = 5047,
    kTime = 5048,
    // Highest number in use: an id added below without a value would get 5050.
    kLimits = 5049,
};

}  // namespace protocol_strings
