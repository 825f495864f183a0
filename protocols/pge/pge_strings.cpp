// The PG&E captions in the program's string table.
#include "protocols/pge/pge_strings.h"

#include "platform/string_table.h"

namespace {

// Enters the PG&E caption texts under their ids as a file-scope object, so CStringTable::Load
// finds them once static initialisation is over; texts with semicolons hold the choices of one
// field in value order, and the formats take one floating-point number.
const CStringTable::Block s_pgeStrings{
    {pge_strings::kNotConfigured, "Not Configured"},
    {pge_strings::kError, "Error"},
    {pge_strings::kAck, "Ack"},
    {pge_strings::kPortStatusChoices, "OK;No Data;Parity/CRC;No Carrier"},
    {pge_strings::kCount, "Count"},
    {pge_strings::kEventType, "Event Type"},
    {pge_strings::kRaiseFormat, "Raise %2.1f sec"},
    {pge_strings::kPort, "Port"},
    {pge_strings::kEna, "ENA"},
    {pge_strings::kAckFlag, "ACK"},
    {pge_strings::kRst, "RST"},
    {pge_strings::kNop, "NOP"},
    {pge_strings::kSets, "Set(s)"},
    {pge_strings::kMoreChoices, "No More;More"},
    {pge_strings::kLowerFormat, "Lower %2.1f sec"},
};

}  // namespace
