// String-table ids of the Van Comm captions. The texts are entered in
// vancomm_strings.cpp.
#pragma once

#include "platform/types.h"

namespace vancomm_strings {

enum Id : UINT {
    kBch = 1650,
};

}  // namespace vancomm_strings
