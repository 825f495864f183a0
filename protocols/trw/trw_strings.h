// String-table ids of the TRW captions. The texts are entered in
// trw_strings.cpp.
#pragma once

#include "platform/types.h"

namespace trw_strings {

enum Id : UINT {
    kBch = 2650,
    kSpace = 2651,
    kFrame = 2652,
    kPf = 2653,
    kSd = 2654,
    kXmtErr = 2655,
    kBadOperate = 2656,
    kPower = 2657,
    kBadMsgSelect = 2658,
    kDaInhibit = 2659,
    kRelayInhibit = 2660,
    kParity = 2661,
};

}  // namespace trw_strings
