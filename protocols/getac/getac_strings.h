// String-table ids of the GETAC 7020 family.
#pragma once

#include "platform/types.h"

namespace getac_strings {

enum Id : UINT {
    kBchError = 400,
    kNcdp = 6100,
    kRend = 6101,
    kChbk = 6102,
    kIndp = 6103,
    kRendx = 6104,
    kLpcError = 401,
    kParityError = 402,
    // GETAC SDLC: field captions and the flags of a status value (bits 0-7).
    kHour = 403,
    kStatusSysErr = 404,
    kStatusWdt = 405,
    kStatusRtuDriver = 406,
    kStatusMultiPoints = 407,
    kStatusRtuControl = 408,
    kStatusBadData = 409,
    kStatusAdFailure = 410,
    kStatusCrcErr = 411,
    kMeter = 412,
    kCircuit = 413,
    kMw = 414,
    kMvar = 415,
    kControlFlag = 416,
    kCount = 417,
};

}  // namespace getac_strings
