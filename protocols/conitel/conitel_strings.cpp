#include "protocols/conitel/conitel_strings.h"

#include "platform/string_table.h"

namespace {

using namespace conitel_strings;

const CStringTable::Block s_conitelStrings{
    {kBchError, "BCH Error"},
    {kBlock, "Blk"},
    {kABitNotClear, "A Bit not Clr"},
    {kABitNotSet, "A Bit not Set"},
    {kBBitNotClear, "B Bit not Clr"},
    {kOk, "Ok"},
    {kError, "Error"},
    {kPoint, "Pt"},
    {kRaise, "Raise"},
    {kLower, "Lower"},
    {kLongForm, "LG"},
    {kLastEvent, "LA"},
    {kTimeForm, "T"},
    {kTimeLowBit, "L"},
    {kLeapYear, "LY"},
};

}  // namespace
