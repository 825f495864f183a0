// The core layer's texts in the program's string table.
#include "core/core_strings.h"
#include "platform/string_table.h"

namespace {

const CStringTable::Block s_coreStrings{
    {core_strings::kUnableToOpenFile, "Unable to open file: "},
};

}  // namespace
