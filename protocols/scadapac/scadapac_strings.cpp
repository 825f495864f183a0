// The SCADAPAC captions in the program's string table.
#include "protocols/scadapac/scadapac_strings.h"

#include "platform/string_table.h"

namespace {

const CStringTable::Block s_scadapacStrings{
    {scadapac_strings::kServiceMode, "Service Mode"},
    {scadapac_strings::kModify, "Modify"},
    {scadapac_strings::kSet, "Set"},
    {scadapac_strings::kPoll, "Poll"},
    {scadapac_strings::kSynch, "Synch"},
    {scadapac_strings::kEvent, "Event"},
    {scadapac_strings::kUnknown, "Unknown"},
    {scadapac_strings::kTable, "Table"},
    {scadapac_strings::kFunction, "Function"},
    {scadapac_strings::kStatus, "Status"},
    {scadapac_strings::kSoe, "SOE"},
    {scadapac_strings::kAccumulator, "Accumulator"},
    {scadapac_strings::kAnalog, "Analog"},
    {scadapac_strings::kControl, "Control"},
    {scadapac_strings::kSelector, "Selector"},
    {scadapac_strings::kDiagnose, "Diagnose"},
    {scadapac_strings::kNoDi, "No DI"},
    {scadapac_strings::kNoAi, "No AI"},
    {scadapac_strings::kNoCmd, "No Cmd"},
    {scadapac_strings::k5VOutOfRange, "5V Out of Range"},
    {scadapac_strings::kBusVoltageOutOfRange, "Bus Voltage Out of Range"},
    {scadapac_strings::kChecksumFailure, "Checksum Failure"},
    {scadapac_strings::kRemoteLocal, "Remote;Local"},
    {scadapac_strings::kNotUsed, "Not Used"},
};

}  // namespace
