// The Amtrak captions in the program's string table.
#include "protocols/amtrak/amtrak_strings.h"

#include "platform/string_table.h"

namespace {

using namespace amtrak_strings;

const CStringTable::Block s_amtrakStrings{
    {kTag, "Tag"},
    {kRd, "RD"},
    {kRdAddressStatus, "Address and Status"},
    {kRdAllStatus, "All Status and Change"},
    {kRdScanned, "Scanned or Checkback"},
    {kRdTagField, "Tag Field"},
    {kCei, "CEI"},
    {kCeiNormal, "Normal"},
    {kCeiInvalidFunction, "Invalid Function"},
    {kCeiInternalCommErr, "Internal Comm Err"},
    {kScada, "SCADA"},
    {kCtc, "CTC"},
    {kPuc, "PUC"},
    {kIdleActive, "Idle;Active"},
    {kRip, "RIP"},
    {kNormalRestart, "Normal;Restart"},
    {kRib, "RIB"},
    {kDsi, "DSI"},
    {kDsiNone, "None"},
    {kDsiTestInProgress, "Test in Progress"},
    {kDsiTestComplete, "Test Complete"},
    {kWi, "WI"},
    {kWiNormal, "Normal"},
    {kWiWarning, "Warning"},
    {kEssi, "ESSI"},
    {kEssiEmpty, "Empty"},
    {kEssiNotEmpty, "Not Empty"},
    {kEssiOverflow, "Overflow"},
};

}  // namespace
