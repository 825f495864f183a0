// Texts of the windows.
#include "platform/string_table.h"

namespace {

const CStringTable::Block s_strings{
    {10055, "Invalid data value entered"},
};

} // namespace
