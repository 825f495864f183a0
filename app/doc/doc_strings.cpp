// The document's texts in the program's string table. "Unable to open file: "
// is the core layer's (core/core_strings.cpp).
#include "app/doc/parlo_vorn_doc.h"
#include "platform/string_table.h"

namespace {

// Pairs the document's message IDs with their English texts, some of them format patterns that are
// filled in before display. The placeholders fix the number, order and type of the arguments:
// "Unable to read %s, line %d: %s." takes a string, an integer, then a string. Rewording must
// therefore keep them in step with the formatting calls.
const CStringTable::Block s_documentStrings{
    {CParloVornDoc::IDS_ERASE_CHANGES, "This will erase all existing changes."},
    {CParloVornDoc::IDS_PROTOCOL_NOT_IN_PRM, "Requested protocol is not in the PRM file."},
    {CParloVornDoc::IDS_UNABLE_TO_OPEN_PROTOCOL, "Unable to Open Protocol %s."},
    {CParloVornDoc::IDS_DAMAGED_FILE, "Unable to read %s, line %d: %s."},
    {CParloVornDoc::IDS_UNKEEPABLE_TEXT,
     "Unable to save %s: %s holds a double quote, a \"$\" or a line break, or is a word the file reserves, "
     "which a document file cannot keep."},
    {CParloVornDoc::IDS_BAD_EXCHANGE_NAME, "An exchange name cannot hold a double quote, a \"$\" or a line break."},
    {CParloVornDoc::IDS_PROTOCOL_FILE_PROBLEM, "%s, line %d: %s; the rest of the file was read."},
    {CParloVornDoc::IDS_PROTOCOL_NOT_IN_CFG, "Requested protocol is not in the CFG file."},
};

}  // namespace
