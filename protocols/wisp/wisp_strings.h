// String-table ids of the WISP+ captions. The texts are entered in
// wisp_strings.cpp.
#pragma once

#include "platform/types.h"

namespace wisp_strings {

enum Id : UINT {
    kCrc = 17650,
    // The field captions, in the order the protocol loads them.
    kMdu = 17651,
    kUnknown = 17652,
    kRate = 17653,
    kJitter = 17654,
    kPriority = 17655,
    kAverage = 17656,
    kCode = 17657,
    kMin = 17658,
    kMax = 17659,
    kOption = 17660,
    kQuality = 17661,
    kType = 17662,
    kInnerLow = 17663,
    kOuterLow = 17664,
    kHigh = 17665,
    kDeadband = 17666,
    kStatus = 17667,
    kBits = 17668,
    kStates = 17669,
    kOutput = 17670,
    kFreeze = 17671,
    kAction = 17672,
    kRxTime = 17673,
    kTxTime = 17674,
    kFlag = 17675,
    kDelta = 17676,
    kSize = 17677,
    kAddress = 17678,
    kPort = 17679,
    kCurrent = 17680,
    kNew = 17681,
    kStage = 17682,
    // Address and analog status flags.
    kSequenceS = 17683,
    kSequenceD = 17684,
    kManual = 17685,
    kDisabled = 17686,
    kOverrange = 17687,
    // Message classes.
    kNotification = 17688,
    kRequest = 17689,
    kClassUnknown = 17690,
    kReply = 17691,
    // Point qualities.
    kValid = 17692,
    kFailed = 17693,
    kInvalid = 17694,
    kQualityUnknown = 17695,
    // Task names: kTaskBase + task number.
    kTaskBase = 17700,
};

}  // namespace wisp_strings
