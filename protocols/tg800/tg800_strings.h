// String-table ids of the Telegyr 800 captions. The texts are entered in
// tg800_strings.cpp.
#pragma once

#include "platform/types.h"

namespace tg800_strings {

enum Id : UINT {
    kSecurity = 36000,
    kDataLink = 36001,
    kTypeIdCaption = 36002,
    kRelTime = 36003,
    kFaultNum = 36004,
    kAttributeSet = 36005,
    kProgramNumber = 36006,
    kPbn = 36007,
    kGroupSet = 36008,
    kXmtStation = 36009,
    kFa = 36010,
    kAe = 36011,
    kRb = 36012,
    kBa = 36013,
    kOf = 36014,
    kAq = 36015,
    kAs = 36016,
    kResetVe = 36017,
    kStatusRequestVe = 36018,
    kResetPe = 36019,
    kWrite0 = 36020,
    kWrite1 = 36021,
    kReadCyclic0 = 36022,
    kReadCyclic1 = 36023,
    kReadEvent0 = 36024,
    kReadEvent1 = 36025,
    kAddressE = 36026,
    kAddressS = 36027,
    kDoubleIndication = 36028,
    kValidInvalid = 36029,
    kIndicationR = 36030,
    kIn2In4 = 36031,
    kFzi = 36032,
    kZng = 36033,
    kSni = 36034,
    kZue = 36035,
    kGroupCaption = 36036,
    // Type identifications: kTi + the TI.
    kTi = 36100,
};

}  // namespace tg800_strings
