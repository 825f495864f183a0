#include "protocols/boa/boa_strings.h"

#include "platform/string_table.h"

namespace {

using namespace boa_strings;

const CStringTable::Block s_boaStrings{
    {kShi, "SHI"}, {kAck, "ACK"}, {kCon, "CON"}, {kExc, "EXC"}, {kInd, "IND"},
    {kSch, "SCH"}, {kSlg, "SLG"}, {kRst, "RST"}, {kEc, "EC"},   {kCrc, "CRC"},
};

}  // namespace
