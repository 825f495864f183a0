// String-table ids of the IEC 870-5-103 captions: the names of the
// information elements, the caption tables of type ids, causes, function
// types, orders and generic data descriptions, and the qualifier texts. The
// texts are entered in iec103_strings.cpp.
#pragma once

#include <span>

#include "engine/protocol/protocol.h"

namespace iec103_strings {

enum Id : UINT {
    kUnknown = 28400,
    kFunctionType = 28401,
    kInfoNumber = 28402,
    kScn = 28403,
    kManufacturer = 28404,
    kSin = 28405,
    kFan = 28406,
    kRet = 28407,
    kRii = 28408,
    kToo = 28409,
    kTov = 28410,
    kAcc = 28411,
    kNof = 28412,
    kNoc = 28413,
    kNoe = 28414,
    kInt = 28415,
    kRpv = 28416,
    kRsv = 28417,
    kRfa = 28418,
    kNot = 28419,
    kTap = 28420,
    kNdv = 28421,
    kNfe = 28422,
    kNog = 28423,
    kGin = 28424,
    kKod = 28425,
    kNgd = 28426,
    kNde = 28427,
    kGdd = 28428,
    kDataType = 28429,
    kDataSize = 28430,
    kNumber = 28431,
    kCont = 28432,
    kSdv = 28433,
    kReserved = 28434,
    kNotUsed = 28435,
    kSof = 28436,
    kOverflow = 28437,
    kValidInvalid = 28438,
    kTp = 28439,
    kTm = 28440,
    kTest = 28441,
    kOtev = 28442,
    kStandardSummer = 28443,
    // Caption tables: the rows' texts from each base on, in table order.
    kMonitorType = 28450,
    kControlType = 28470,
    kMonitorCause = 28480,
    kControlCause = 28510,
    kFunction = 28520,
    kDpi = 28530,
    kOrder = 28540,
    kValueType = 28570,
    kDescription = 28580,
    kDataTypeName = 28600,
};

// The caption tables as {code, string id} rows.
std::span<const CaptionPair> MonitorTypes();
std::span<const CaptionPair> ControlTypes();
std::span<const CaptionPair> MonitorCauses();
std::span<const CaptionPair> ControlCauses();
std::span<const CaptionPair> FunctionTypes();
std::span<const CaptionPair> DoublePoints();
std::span<const CaptionPair> Orders();
std::span<const CaptionPair> ValueTypes();
std::span<const CaptionPair> Descriptions();
std::span<const CaptionPair> DataTypes();

}  // namespace iec103_strings
