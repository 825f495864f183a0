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
    kIntervalUnits = 26038,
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
    // Object header fields.
    kObject = 26510,
    kVar = 26511,
    kQualifier = 26512,
    kStart = 26513,
    kStop = 26514,
    kIndex = 26515,
    kObjectSize = 26516,
    kUndefined = 26517,
    kCommandedState = 26518,
    kControlStatus = 26519,
    kUndecoded = 26520,
    kAttribute = 26521,
    kDataSet = 26522,
    // Storage object and file identifier fields, and file objects.
    kStatus = 26530,
    kGroup = 26531,
    kVariation = 26532,
    kNameSize = 26533,
    kFileType = 26534,
    kAttributes = 26535,
    kStartRecord = 26536,
    kEndRecord = 26537,
    kFileSize = 26538,
    kTimeOfCreation = 26539,
    kPermission = 26540,
    kFileId = 26541,
    kOwnerId = 26542,
    kGroupId = 26543,
    kFileFunction = 26544,
    kFileName = 26545,
    kUserName = 26546,
    kPassword = 26547,
    kAuthenticationKey = 26548,
    kPermissions = 26549,
    kOperationalMode = 26550,
    kMaxBlockSize = 26551,
    kRequestId = 26552,
    kFileHandle = 26553,
    kOptionalText = 26554,
    kBlockNumber = 26555,
    kType = 26556,
    kFileDescriptor = 26557,
    // Authentication fields.
    kChallengeSequence = 26560,
    kUserNumber = 26561,
    kHmacAlgorithm = 26562,
    kChallengeReason = 26563,
    kHmacValue = 26564,
    kKeyChangeSequence = 26565,
    kKeyWrapAlgorithm = 26566,
    kKeyStatus = 26567,
    kErrorCode = 26568,
    kAssociationId = 26569,
    // Tables: the caption of code c is the table's id plus c.
    kControlStatusNames = 26600,  // 0-9
    kFileModes = 26620,           // 0-3
    kFileStatusNames = 26630,     // 0-20, then 255 at kFileStatusOther
    kFileStatusOther = 26655,
    kFileTypes = 26660,          // 0-1
    kHmacAlgorithms = 26670,     // 0-6
    kChallengeReasons = 26680,   // 0-1
    kKeyWrapAlgorithms = 26685,  // 0-2
    kKeyStatusNames = 26690,     // 0-4
    kAuthErrors = 26700,         // 0-12
};

constexpr UINT GroupName(int group) { return kGroupNames + static_cast<UINT>(group); }
constexpr UINT FunctionName(int code) { return kFunctionNames + static_cast<UINT>(code); }
constexpr UINT PrimaryLinkFunction(int code) { return kPrimaryLinkFunctions + static_cast<UINT>(code); }
constexpr UINT SecondaryLinkFunction(int code) { return kSecondaryLinkFunctions + static_cast<UINT>(code); }
constexpr UINT IinBit(int bit) { return kIinBits + static_cast<UINT>(bit); }

}  // namespace dnp3_strings
