// String-table ids of the BOA captions: the fields of the control and status
// characters and the texts of the data fields. The texts are entered in
// boa_strings.cpp.
#pragma once

#include "platform/types.h"

namespace boa_strings {

enum Id : UINT {
    kShi = 6730,
    kAck = 6731,
    kCon = 6732,
    kExc = 6733,
    kInd = 6734,
    kSch = 6735,
    kSlg = 6736,
    kRst = 6737,
    kEc = 6738,
    kCrc = 6739,
    kRaise = 6740,
    kLower = 6741,
    kMsec = 6742,
    kSec = 6743,
    kCount = 6744,
    kOn = 6745,
    kOff = 6746,
    kValue = 6747,
    kAccumulatorsRollover = 6748,
    kNumberOfUnits = 6749,
    kUnit = 6750,
    kSlot = 6751,
    kBitmap = 6752,
};

}  // namespace boa_strings
