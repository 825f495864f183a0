// The Harris 5000/6000 captions in the program's string table.
#include "protocols/harris/harris_strings.h"

#include "platform/string_table.h"

namespace {

const CStringTable::Block s_harrisStrings{
    {harris_strings::kPortRequest, "Port %u Request %u Pts"},
    {harris_strings::kStatusChanges, "%u Status Changes"},
    {harris_strings::kCiPortStatus, "C&I Port Status"},
    {harris_strings::kPortStatus, "Port Status"},
    {harris_strings::kOffline, "Offline"},
    {harris_strings::kPowerFail, "Power Fail"},
    {harris_strings::kMessageFail, "Message Fail"},
    {harris_strings::kSoeChanges, "SOE Changes"},
    {harris_strings::kPointNoOp, "Point %u No-Op"},
    {harris_strings::kPointRaise, "Point %u Raise %1.1f sec"},
    {harris_strings::kPointLower, "Point %u Lower %1.1f sec"},
    {harris_strings::kTimeSynchError, "Time Synch Error"},
    {harris_strings::kAnalog, "Analog"},
    {harris_strings::kDigital, "Digital"},
    {harris_strings::kPulse, "Pulse"},
    {harris_strings::kBch, "BCH"},
};

}  // namespace
