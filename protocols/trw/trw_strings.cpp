// The TRW captions in the program's string table.
#include "protocols/trw/trw_strings.h"

#include "platform/string_table.h"

namespace {

const CStringTable::Block s_trwStrings{
    {trw_strings::kBch, "BCH"}, {trw_strings::kSpace, "Space"}, {trw_strings::kFrame, "Frame"},
    {trw_strings::kPf, "PF"},   {trw_strings::kSd, "SD"},       {trw_strings::kParity, "Parity"},
};

}  // namespace
