// The ACS 3000 captions in the program's string table.
#include "protocols/acs3000/acs3000_strings.h"

#include "platform/string_table.h"

namespace {

using namespace acs3000_strings;

// A namespace-scope object, so its constructor takes these pairs during static initialization;
// CProtocolAcs3000's constructor looks up kRaise and kLower by the same ids.
const CStringTable::Block s_acs3000Strings{
    {kStsChg, "Sts Chg"},
    {kSoe, "SOE"},
    {kPowerFail, "Power Fail"},
    {kSoeOverrun, "SOE Overrun"},
    {kAccStore, "Acc Store"},
    {kClosedLoop, "Closed Loop"},
    {kControlMode, "Control Mode"},
    {kControlFlag, "Control Flag"},
    {kRaise, "Raise"},
    {kLower, "Lower"},
};

}  // namespace
