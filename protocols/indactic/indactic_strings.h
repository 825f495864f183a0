// String-table ids of the Indactic 33/41 captions: the function names of C
// words and the validity of block items. The texts are entered in
// indactic_strings.cpp.
#pragma once

#include "platform/types.h"

namespace indactic_strings {

enum Id : UINT {
    kNoCos = 6710,
    kNotWired = 6711,
    kFunctionTest = 6712,
    kNack = 6713,
    kAck = 6714,
    kAckMore = 6715,
    kValidity = 6716,
    kCrc = 6717,
};

}  // namespace indactic_strings
