// String-table ids of the RP570 and RP571 captions. The texts are entered in
// rp570_strings.cpp.
#pragma once

#include "platform/types.h"

namespace rp570_strings {

// Numbers the captions so that code can ask for a text by its id instead of holding the text. The
// ids run without a gap from 15700 to 15736, and each value is written out, so adding or moving an
// entry leaves the others unchanged.
enum Id : UINT {
    kCheckSum = 15700,
    kLowOutput = 15701,
    kHighOutput = 15702,
    kMwt = 15703,
    kGroup = 15704,
    kValues = 15705,
    kType = 15706,
    kDtype = 15707,
    kSeq = 15708,
    kMasterDirection = 15709,
    kDirection = 15710,
    kAnalogQuality = 15711,
    kLimitCheck = 15712,
    kPulseSp = 15713,
    kPulseEpr = 15714,
    kPulseIr = 15715,
    kPulseLs = 15716,
    kPulseIt = 15717,
    kPulseCt = 15718,
    kPulseIv = 15719,
    kPulseRc = 15720,
    kDigitalQuality = 15721,
    kDoublePoint = 15722,
    kSingleDouble = 15723,
    kOverflow = 15724,
    kNotSent = 15725,
    kTimeValidity = 15726,
    kLld = 15727,
    kLlp = 15728,
    kTypeAvm = 15729,
    kTypeAvs = 15730,
    kTypeIdm = 15731,
    kTypeIds = 15732,
    kTypeDvm = 15733,
    kTypePcm = 15734,
    kTypeDvl = 15735,
    kTypePct = 15736,
};

}  // namespace rp570_strings
