// String-table ids of the RECON captions. The texts are entered in
// recon_strings.cpp.
#pragma once

#include "platform/types.h"

namespace recon_strings {

enum Id : UINT {
    kActiveChoices = 1780,
};

}  // namespace recon_strings
