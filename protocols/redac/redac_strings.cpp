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
};

}  // namespace
