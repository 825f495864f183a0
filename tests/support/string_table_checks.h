// Test support: checks over the string table of a test program that links
// every layer up to the document's or higher (the doc and ui test programs),
// where each layer's blocks have entered their texts as they do in the
// program.
#pragma once

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "app/doc/event_log.h"
#include "app/doc/parlo_vorn_doc.h"
#include "core/core_strings.h"
#include "engine/protocol/protocol_strings.h"
#include "platform/string_table.h"
#include "protocols/modbus/modbus_strings.h"

namespace kxtest {

// Tests enter their own texts from here on; the program's ids lie below.
inline constexpr UINT kFirstTestStringId = 0x10000;

// The program's ids that were entered with two different texts.
inline std::vector<UINT> ProgramStringConflicts() {
    std::vector<UINT> conflicts = CStringTable::Conflicts();
    std::erase_if(conflicts, [](UINT id) { return id >= kFirstTestStringId; });
    return conflicts;
}

struct NamedStringId {
    UINT id;
    const char* name;
};

// Named ids from each block of the layers up to the document's, first and
// last of a block where it has several: a block left out of the link, or a
// name without its text, loads an empty text.
inline const std::vector<NamedStringId>& NamedIdsUpToDoc() {
    static const std::vector<NamedStringId> ids = {
        {core_strings::kUnableToOpenFile, "core_strings::kUnableToOpenFile"},
        {protocol_strings::kValue, "protocol_strings::kValue"},
        {protocol_strings::kLimits, "protocol_strings::kLimits"},
        {modbus_strings::kOn, "modbus_strings::kOn"},
        {modbus_strings::kPointType, "modbus_strings::kPointType"},
        {CParloVornDoc::IDS_ERASE_CHANGES, "CParloVornDoc::IDS_ERASE_CHANGES"},
        {CParloVornDoc::IDS_UNABLE_TO_OPEN_FILE, "CParloVornDoc::IDS_UNABLE_TO_OPEN_FILE"},
        {CParloVornDoc::IDS_BAD_EXCHANGE_NAME, "CParloVornDoc::IDS_BAD_EXCHANGE_NAME"},
        {CKTEventLog::IDS_MAX_FILE_SIZE, "CKTEventLog::IDS_MAX_FILE_SIZE"},
    };
    return ids;
}

inline void ExpectTextsOf(const std::vector<NamedStringId>& ids) {
    for (const NamedStringId& named : ids) {
        EXPECT_TRUE(CStringTable::Contains(named.id)) << named.name;
        EXPECT_FALSE(CStringTable::Load(named.id).IsEmpty()) << named.name;
    }
}

}  // namespace kxtest
