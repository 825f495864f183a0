// String-table ids of the DNP 3.0 captions: the point identity parts, the
// point types, the check code and the texts of the shared helpers. The texts
// are entered in dnp3_strings.cpp.
#pragma once

#include "platform/types.h"

namespace dnp3_strings {

enum Id : UINT {
    kRtu = 26001,
    kPointType = 26002,
    kPoint = 26003,
    kBinaryInput = 26010,
    kDoubleBitInput = 26011,
    kBinaryOutputStatus = 26012,
    kAnalogInput = 26013,
    kAnalogOutputStatus = 26014,
    kFrozenCounter = 26015,
    kBinaryCounter = 26016,
    kCrc = 26020,
    kUnknown = 26021,
    kLastBlock = 26022,
    kNoLinkAck = 26023,
    kNoApplicationConfirm = 26024,
};

}  // namespace dnp3_strings
