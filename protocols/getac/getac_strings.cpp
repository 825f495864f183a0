#include "protocols/getac/getac_strings.h"

#include "platform/string_table.h"

namespace {

using namespace getac_strings;

const CStringTable::Block s_getacStrings{
    {kBchError, "BCH Error"}, {kNcdp, "NCDP"},   {kRend, "REND"},          {kChbk, "CHBK"},
    {kIndp, "INDP"},          {kRendx, "RENDX"}, {kLpcError, "LPC Error"}, {kParityError, "Parity Error"},
};

}  // namespace
