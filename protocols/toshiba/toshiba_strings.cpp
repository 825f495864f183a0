#include "protocols/toshiba/toshiba_strings.h"

#include "platform/string_table.h"

namespace {

using namespace toshiba_strings;

const CStringTable::Block s_toshibaStrings{
    {kParityError, "Parity Error"},
    {kBch, "BCH"},
    {kRaise, "Raise"},
    {kLower, "Lower"},
    {kNoControl, "No Control"},
    {kUnknown, "Unknown"},
    {kUnit, "Unit"},
    {kOutstationFailure, "Outstation Failure"},
    {kBchError, "BCH Error"},
    {kCarrierFailure, "Carrier Failure"},
    {kError, "Error"},
};

}  // namespace
