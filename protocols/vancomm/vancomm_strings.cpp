// The Van Comm captions in the program's string table.
#include "protocols/vancomm/vancomm_strings.h"

#include "platform/string_table.h"

namespace {

const CStringTable::Block s_vanCommStrings{
    {vancomm_strings::kBch, "BCH"},
};

}  // namespace
