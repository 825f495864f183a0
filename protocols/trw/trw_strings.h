// String-table ids of the TRW captions. The texts are entered in
// trw_strings.cpp.
#pragma once

#include "platform/types.h"

namespace trw_strings {

enum Id : UINT {
    kBch = 2650,
    kSpace = 2651,
    kParity = 2661,
};

}  // namespace trw_strings
