// String-table ids of the Conitel family.
#pragma once

#include "platform/types.h"

namespace conitel_strings {

enum Id : UINT {
    kBchError = 300,
    kBlock = 302,
    kABitNotClear = 303,
    kABitNotSet = 304,
    kBBitNotClear = 305,
    kOk = 306,
    kError = 307,
    kPoint = 309,
    kRaise = 316,
    kLower = 317,
    kLongForm = 318,
    kLastEvent = 319,
    kTimeForm = 320,
    kTimeLowBit = 321,
    kLeapYear = 322,
};

}  // namespace conitel_strings
