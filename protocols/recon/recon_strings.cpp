// The RECON captions in the program's string table.
#include "protocols/recon/recon_strings.h"

#include "platform/string_table.h"

namespace {

const CStringTable::Block s_reconStrings{
    {recon_strings::kActiveChoices, "Active;Inactive"},
};

}  // namespace
