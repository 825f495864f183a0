// String-table ids of the Van Comm captions. The texts are entered in
// vancomm_strings.cpp.
#pragma once

#include "platform/types.h"

namespace vancomm_strings {

enum Id : UINT {
    kBch = 1650,
    // header and address flags
    kSeq = 1651,
    kCdc = 1652,
    kLfi = 1653,
    kBcp = 1654,
    kNrp = 1655,
    kAls = 1656,
    // response status
    kAck = 1657,
    kIse = 1658,
    kPwr = 1659,
    kScd = 1660,
    kRst = 1661,
    kGfa = 1662,
    kStatusType = 1663,
    // analog quality
    kAnalogDlt = 1664,
    kChg = 1665,
    kStatusWord1 = 1666,
    kStatusWord2 = 1667,
    // status word 1
    kDae = 1668,
    kRle = 1669,
    kAcf = 1670,
    kCle = 1671,
    kCfe = 1672,
    kMem = 1673,
    kCmd = 1674,
    kPf = 1675,
    kRaise = 1676,
    kLower = 1677,
    // digital quality
    kTmr = 1683,
    kDigitalDlt = 1684,
    kHlf = 1685,
    kOvf = 1686,
    kQl = 1687,
    kCs = 1688,
    kS = 1689,
    kSoeStatus = 1690,
};

}  // namespace vancomm_strings
