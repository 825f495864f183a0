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
    kSequenceError = 27112,
    kSendTimeout = 27113,
    kNoUnnumberedCon = 27114,

    // ASDU captions: type names from kTypeName + type id, causes from
    // kCauseName + cause, qualifier texts from each table's base + code.
    kTypeName = 27200,
    kCauseName = 27500,
    kQoiText = 27600,
    kCoiText = 27640,
    kQuText = 27650,
    kRqtText = 27660,
    kFrzText = 27670,
    kKpaText = 27680,
    kQpaText = 27690,
    kScqText = 27700,
    kFileErrorText = 27710,
    kLsqText = 27720,
    kAfqText = 27730,
    kQoi = 27800,
    kCoi = 27801,
    kRqt = 27802,
    kFrz = 27803,
    kQrp = 27804,
    kKpa = 27805,
    kQpa = 27806,
    kElapsedTime = 27807,
    kStartEvents = 27808,
    kOutputCircuit = 27809,
    kNameOfFile = 27810,
    kNameOfSection = 27811,
    kLengthOfFile = 27812,
    kLengthOfSection = 27813,
    kLengthOfSegment = 27814,
    kFileChecksum = 27815,
    kTest = 27816,
    kNegativeConfirm = 27817,
    kExecuteSelect = 27818,
    kRes = 27819,
    kBlocked = 27820,
    kSubstituted = 27821,
    kNotTopical = 27822,
    kValidInvalid2 = 27823,
    kOverflow = 27824,
    kTransient = 27825,
    kSeq = 27826,
    kAdjusted = 27827,
    kOffOn = 27828,
    kDoubleStates = 27829,
    kStepStates = 27830,
    kQl = 27831,
    kParamChanged = 27832,
    kQpmChange = 27833,
    kQpmOperation = 27834,
    kGs = 27835,
    kSl1 = 27836,
    kSl2 = 27837,
    kSl3 = 27838,
    kSie = 27839,
    kSrd = 27840,
    kGc = 27841,
    kCl1 = 27842,
    kCl2 = 27843,
    kCl3 = 27844,
    kFrq = 27845,
    kSrq = 27846,
    kSofStatus = 27847,
    kSofKind = 27848,
    kLowerHigher = 27849,
    kSinglePoint = 27850,
    kDoublePoint = 27851,
    kMeasuredValue = 27852,
    kIntegratedTotals = 27853,
};

// Caption of a link function code (0-15) of a primary or a secondary frame.
constexpr UINT PrimaryFunction(int code) { return kPrimaryFunction + static_cast<UINT>(code & 0x0F); }
constexpr UINT SecondaryFunction(int code) { return kSecondaryFunction + static_cast<UINT>(code & 0x0F); }

}  // namespace iec_strings
