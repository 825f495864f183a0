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
};

}  // namespace boa_strings
