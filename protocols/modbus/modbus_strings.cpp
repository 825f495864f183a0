// The Modbus captions in the program's string table.
#include "protocols/modbus/modbus_strings.h"
#include "platform/string_table.h"

namespace {

// Static, so the block lasts for the whole run; the RTU protocol's constructor and its point
// captions look these texts up by id through CStringTable::Load.
const CStringTable::Block s_modbusStrings{
    {modbus_strings::kOn, "On"},
    {modbus_strings::kOff, "Off"},
    {modbus_strings::kGroup, "Group"},
    {modbus_strings::kCoilStatus, "CS"},
    {modbus_strings::kInputStatus, "IS"},
    {modbus_strings::kHoldingRegisters, "HR"},
    {modbus_strings::kInputRegisters, "IR"},
    {modbus_strings::kPointType, "Point Type"},
};

}  // namespace
