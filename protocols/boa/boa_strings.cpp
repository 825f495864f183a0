#include "protocols/boa/boa_strings.h"

#include "platform/string_table.h"

namespace {

using namespace boa_strings;

const CStringTable::Block s_boaStrings{
    {kShi, "SHI"},
    {kAck, "ACK"},
    {kCon, "CON"},
    {kExc, "EXC"},
    {kInd, "IND"},
    {kSch, "SCH"},
    {kSlg, "SLG"},
    {kRst, "RST"},
    {kEc, "EC"},
    {kCrc, "CRC"},
    {kRaise, "Raise"},
    {kLower, "Lower"},
    {kMsec, "msec"},
    {kSec, "sec"},
    {kCount, "Count"},
    {kOn, "On"},
    {kOff, "Off"},
    {kValue, "Value"},
    {kAccumulatorsRollover, "Accumulators Rollover"},
    {kNumberOfUnits, "Number of Units"},
    {kUnit, "Unit"},
    {kSlot, "Slot"},
    {kBitmap, "Bitmap"},
};

}  // namespace
