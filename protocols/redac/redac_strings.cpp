#include "protocols/redac/redac_strings.h"

#include "platform/string_table.h"

namespace {

using namespace redac_strings;

const CStringTable::Block s_redacStrings{
    {kBchError, "BCH Error"},
    {kFrameError, "Frame Error"},
    {kCa, "CA"},
    {kCgf, "CGF"},
    {kCosReset, "COS RESET"},
    {kCos, "COS "},
    {kRs, "RS"},
    {kGcos, "GCOS"},
    {kRst, "RST"},
    {kFrz, "FRZ"},
    {kRaise, "Raise"},
    {kLower, "Lower"},
    {kControlTiming, "GP0 %s %d msec. GP1 %s %d msec. GP2 %s %d msec."},
    {kExfz, "EXFZ"},
    {kDg3, "DG3"},
    {kDg2, "DG2"},
    {kDg1, "DG1"},
    {kDg0, "DG0"},
    {kDc, "DC"},
};

}  // namespace
