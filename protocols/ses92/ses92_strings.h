// String-table ids of the SES-92 captions: the control and status flags, the
// field captions, the function names, the point groups and the texts of the
// control and forwarding results. The texts are entered in
// ses92_strings.cpp.
#pragma once

#include "platform/types.h"

namespace ses92_strings {

enum Id : UINT {
    // Request control octet
    kSpr = 2800,
    kAck = 2801,
    kFin = 2802,
    // Response status octet
    kSts = 2803,
    kAlg = 2804,
    kAcc = 2805,
    kSoe = 2806,
    kErr = 2807,
    kAtt = 2808,
    kAle = 2809,
    kFinStatus = 2810,
    // Field captions
    kUnknown = 2811,
    kFunction = 2812,
    kEnd = 2813,
    // Function names: 2814 on in code order, but "DO Setpoint Execute"
    kFunctionFirst = 2814,
    kDoSetpointExecute = 2857,
    kValidity = 2858,  // "Valid;Invalid"
    kGroup = 2859,
    kNumPoints = 2860,
    kDeadband = 2861,
    kDbNorm = 2862,
    kDbAbnorm = 2863,
    kLimHi = 2864,
    kLimLo = 2865,
    kGroupAdc = 2866,
    kGroupVar = 2867,
    kGroupSs = 2868,
    kAvg = 2869,
    kDuration = 2870,
    kReset = 2871,
    kIllegal = 2872,
    kIllegalCommand = 2873,
    kSuccessful = 2874,
    kReserved4 = 2875,
    kReserved8 = 2876,
    kNoPoint = 2877,
    kHardwareError = 2878,
    kFirmwareError = 2879,
    kHdin = 2880,
    kUnsupported = 2881,
    kSuccess = 2882,
    kHdinInvalid = 2883,
    kIntegrityScan = 2884,
    kMaxLength = 2885,
    // Operating flags
    kVcd = 2886,
    kCnv = 2887,
    kSprOperating = 2888,
    kRae = 2889,
    kCov = 2890,
    kPri = 2891,
    kRad = 2892,
    kFrz = 2893,
    kMajor = 2894,
    kMinor = 2895,
    kTripped = 10130,
    kClosed = 10131,
};

}  // namespace ses92_strings
