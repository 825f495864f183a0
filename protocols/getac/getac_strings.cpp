#include "protocols/getac/getac_strings.h"

#include "platform/string_table.h"

namespace {

using namespace getac_strings;

const CStringTable::Block s_getacStrings{
    {kBchError, "BCH Error"},
    {kNcdp, "NCDP"},
    {kRend, "REND"},
    {kChbk, "CHBK"},
    {kIndp, "INDP"},
    {kRendx, "RENDX"},
    {kLpcError, "LPC Error"},
    {kParityError, "Parity Error"},
    {kHour, "Hour"},
    {kStatusSysErr, "Sys Err"},
    {kStatusWdt, "WDT"},
    {kStatusRtuDriver, "RTU Driver"},
    {kStatusMultiPoints, "Multi-Points Selected"},
    {kStatusRtuControl, "RTU Control"},
    {kStatusBadData, "Bad Data"},
    {kStatusAdFailure, "A/D Failure"},
    {kStatusCrcErr, "CRC Err"},
    {kMeter, "M"},
    {kCircuit, "CCT"},
    {kMw, "MW"},
    {kMvar, "MVAR"},
    {kControlFlag, "Control Flag"},
    {kCount, "Count"},
};

}  // namespace
