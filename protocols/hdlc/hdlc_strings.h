// String-table ids of the SDLC and HDLC captions: the control-field names
// and sub-fields and the abort mark of a character. The texts are entered
// in hdlc_strings.cpp.
#pragma once

#include "platform/types.h"

namespace hdlc_strings {

enum Id : UINT {
    kNr = 650,
    kNs = 651,
    kPf = 652,
    kSnrm = 655,
    kSim = 656,
    kUi = 657,
    kUa = 658,
    kRim = 659,
    kFrmr = 660,
    kRr = 661,
    kRej = 662,
    kControl = 663,
    kAbort = 664,
};

}  // namespace hdlc_strings
