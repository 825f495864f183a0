// String-table ids of the DNP 3.0 captions: the point identity parts, the
// point types, the check code, the texts of the shared helpers, the header
// captions and the names of object groups, functions and indications. The texts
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
    // The control relay output block.
    kTripCloseChoices = 26030,
    kClear = 26031,
    kRequeued = 26032,
    kPulseLatchChoices = 26033,
    kCount = 26034,
    kOnOffTime = 26035,
    kMsecs = 26036,
    kInterval = 26037,
    kNotUsed = 26040,
    kNoObject = 26041,
    kReserved = 26042,
    kDataLinkHeader = 26043,
    kTransportHeader = 26044,
    kApplicationData = 26045,
    kDir = 26050,
    kPrm = 26051,
    kFcv = 26052,
    kFcb = 26053,
    kRes = 26054,
    kDfc = 26055,
    kFin = 26056,
    kFir = 26057,
    kSeq = 26058,
    kCon = 26059,
    kUns = 26060,
    kOnline = 26061,
    kRestart = 26062,
    kCommLost = 26063,
    kRemoteForced = 26064,
    kLocalForced = 26065,
    kChatterFilter = 26066,
    kOverRange = 26067,
    kRefCheck = 26068,
    kRollOver = 26069,
    kError = 26070,
    kReadPermission = 26071,
    kWritePermission = 26072,
    kExecutePermission = 26073,
    // Tables: the caption of code c is the table's id plus c.
    kGroupNames = 26100,            // object groups 0-120
    kFunctionNames = 26300,         // application functions 0-131
    kPrimaryLinkFunctions = 26450,  // link functions 0-15 with PRM set
    kSecondaryLinkFunctions = 26470,
    kIinBits = 26490,  // internal indication bits 0-13
};

constexpr UINT GroupName(int group) { return kGroupNames + static_cast<UINT>(group); }
constexpr UINT FunctionName(int code) { return kFunctionNames + static_cast<UINT>(code); }
constexpr UINT PrimaryLinkFunction(int code) { return kPrimaryLinkFunctions + static_cast<UINT>(code); }
constexpr UINT SecondaryLinkFunction(int code) { return kSecondaryLinkFunctions + static_cast<UINT>(code); }
constexpr UINT IinBit(int bit) { return kIinBits + static_cast<UINT>(bit); }

}  // namespace dnp3_strings
