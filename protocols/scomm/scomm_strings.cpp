// The S/Comm captions in the program's string table.
#include "protocols/scomm/scomm_strings.h"
#include "platform/string_table.h"

namespace {

using namespace scomm_strings;

// Enters the S/Comm captions in the program's string table as pairs of id and text. Nothing here
// uses the object by name, so the work is done by its construction. The analog input captions are
// numbered from kAi0: group 3 has id 15342 + 3 = 15345, "AI (3)".
const CStringTable::Block s_scommStrings{
    {kExtendedStatus, "Extended Status"},
    {kLowLimit, "Low Limit"},
    {kHighLimit, "High Limit"},
    {kDeadband, "Deadband"},
    {kOptions, "Options"},
    {kPause, "Pause"},
    {kBch, "BCH"},
    {kRetry, "Retry"},
    {kStatusChange, "Status Change"},
    {kRtuReset, "RTU Reset"},
    {kPowerFail, "Power Fail"},
    {kExtStatus, "Ext Status"},
    {kHwFailure, "HW Failure"},
    {kInvalidMsg, "Invalid Msg"},
    {kControlError, "Control Error"},
    {kAiException, "AI Exception"},
    {kCiSoe, "CI SOE"},
    {kAiSoe, "AI SOE"},
    {kAi0 + 0, "AI (0)"},
    {kAi0 + 1, "AI (1)"},
    {kAi0 + 2, "AI (2)"},
    {kAi0 + 3, "AI (3)"},
    {kAi0 + 4, "AI (4)"},
    {kAi0 + 5, "AI (5)"},
    {kAi0 + 6, "AI (6)"},
    {kAi0 + 7, "AI (7)"},
};

}  // namespace
