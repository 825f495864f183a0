// The SPA-bus captions in the program's string table.
#include "protocols/spabus/spabus_strings.h"

#include "platform/string_table.h"

namespace {

using namespace spabus_strings;

// The error block holds one entry for each remainder from 0 to 9, so a reply code of 16 leads to
// 17816, the text for data the slave does not contain; taking an entry out leaves that remainder
// without its caption.
const CStringTable::Block s_spabusStrings{
    {kChecksum, "Checksum"},
    {kSlaveReset, "Slave Reset"},
    {kEventOverflow, "Event Buffer Overflow"},
    {kErrorBase + 0, "Error in checksum or parity"},
    {kErrorBase + 1, "Slave busy"},
    {kErrorBase + 2, "Overflow in slave input buffer"},
    {kErrorBase + 3, "Message too complicated"},
    {kErrorBase + 4, "Reserved"},
    {kErrorBase + 5, "Syntax error"},
    {kErrorBase + 6, "Slave does not contain all requested data"},
    {kErrorBase + 7, "Addressed data impossible to write or read"},
    {kErrorBase + 8, "Data in write message not validated"},
    {kErrorBase + 9, "Undefined"},
};

}  // namespace
