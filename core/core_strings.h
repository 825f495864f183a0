// String-table ids of the core layer's texts, which the layers above load
// too. The texts are entered in core_strings.cpp.
#pragma once

#include "platform/types.h"

namespace core_strings {

enum Id : UINT {
    kUnableToOpenFile = 10152,  // "Unable to open file: ", the file's path follows
};

}  // namespace core_strings
