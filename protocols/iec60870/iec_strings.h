// String-table ids of the IEC 870-5 captions: the link control field and its
// functions, the check code, the ASDU header, the time-tag qualities and the
// 104 control field. The texts are entered in iec_strings.cpp.
#pragma once

#include "platform/types.h"

namespace iec_strings {

enum Id : UINT {
    kDataLink = 27000,
    kPrm = 27002,
    kFcb = 27003,
    kFcv = 27004,
    kAcd = 27005,
    kDfc = 27006,
    kDir = 27007,
    kNoLinkAck = 27008,
    kChecksum = 27009,
    kAckFrame = 27010,
    kFixedFrame = 27011,
    kVariableFrame = 27012,
    // Primary functions 0-15 from kPrimaryFunction, secondary ones from
    // kSecondaryFunction (PrimaryFunction and SecondaryFunction below).
    kPrimaryFunction = 27020,
    kSecondaryFunction = 27040,
    kReserved = 27060,
    // The ASDU header.
    kAsdu = 27070,
    kTypeId = 27071,
    kSq = 27072,
    kCount = 27073,
    kCause = 27074,
    kOrigin = 27075,
    kCommonAddress = 27076,
    kObject = 27077,
    // Time-tag quality.
    kValidInvalid = 27080,
    kGenuineSubstituted = 27081,
    kStandardSummer = 27082,
    kNoActivationConfirm = 27083,
    kNoDeactivationConfirm = 27084,
    kDc = 27085,
    kRc = 27086,
    // The 104 control field.
    kIFormat = 27100,
    kSFormat = 27101,
    kNr = 27102,
    kNs = 27103,
    // U-format functions: bit i of the control octet from kUFunction.
    kUFunction = 27104,
};

// Caption of a link function code (0-15) of a primary or a secondary frame.
constexpr UINT PrimaryFunction(int code) { return kPrimaryFunction + static_cast<UINT>(code & 0x0F); }
constexpr UINT SecondaryFunction(int code) { return kSecondaryFunction + static_cast<UINT>(code & 0x0F); }

}  // namespace iec_strings
