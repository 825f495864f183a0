// String-table ids of the PG&E captions: the status and control flag names,
// the port status choices, the event texts and the raise/lower formats. The
// texts are entered in pge_strings.cpp.
#pragma once

#include "platform/types.h"

namespace pge_strings {

enum Id : UINT {
    kNotConfigured = 2400,
    kError = 2401,
    kAck = 2402,
    kPortStatusChoices = 2403,
    kCount = 2404,
    kEventType = 2405,
    kRaiseFormat = 2406,
    kPort = 2407,
    kEna = 2408,
    kAckFlag = 2409,
    kRst = 2410,
    kNop = 2411,
    kSets = 2412,
    kMoreChoices = 2413,
    kLowerFormat = 2414,
};

}  // namespace pge_strings
