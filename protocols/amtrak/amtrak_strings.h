// String-table ids of the Amtrak captions: the two tag octets of a response,
// their field labels and value texts. The texts are entered in
// amtrak_strings.cpp.
#pragma once

#include "platform/types.h"

namespace amtrak_strings {

enum Id : UINT {
    kTag = 4500,
    // first tag octet
    kRd = 4501,
    kRdAddressStatus = 4502,
    kRdAllStatus = 4503,
    kRdScanned = 4504,
    kRdTagField = 4505,
    kCei = 4506,
    kCeiNormal = 4507,
    kCeiInvalidFunction = 4508,
    kCeiInternalCommErr = 4509,
    kScada = 4510,
    kCtc = 4511,
    kPuc = 4512,
    kIdleActive = 4513,
    kRip = 4514,
    kNormalRestart = 4515,
    // second tag octet
    kRib = 4516,
    kDsi = 4517,
    kDsiNone = 4518,
    kDsiTestInProgress = 4519,
    kDsiTestComplete = 4520,
    kWi = 4521,
    kWiNormal = 4522,
    kWiWarning = 4523,
    kEssi = 4524,
    kEssiEmpty = 4525,
    kEssiNotEmpty = 4526,
    kEssiOverflow = 4527,
};

}  // namespace amtrak_strings
