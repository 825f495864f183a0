// The TRW captions in the program's string table.
#include "protocols/trw/trw_strings.h"

#include "platform/string_table.h"

namespace {

const CStringTable::Block s_trwStrings{
    {trw_strings::kBch, "BCH"},
    {trw_strings::kSpace, "Space"},
    {trw_strings::kFrame, "Frame"},
    {trw_strings::kPf, "PF"},
    {trw_strings::kSd, "SD"},
    {trw_strings::kParity, "Parity"},
    {trw_strings::kXmtErr, "Xmt Err"},
    {trw_strings::kBadOperate, "Bad Operate"},
    {trw_strings::kPower, "Power"},
    {trw_strings::kBadMsgSelect, "Bad Msg/Select"},
    {trw_strings::kDaInhibit, "D/A Inh."},
    {trw_strings::kRelayInhibit, "Relay Inh."},
};

}  // namespace
