// The program's string table: captions and messages by numeric id, usable
// from every layer without a GUI toolkit.
//
// Each layer, and each protocol family, names its ids in a header (for
// example engine/protocol/protocol_strings.h; an id only one source file uses
// may be named in that file) and enters its texts under those names with a
// static block, built before main runs:
//
//     static const CStringTable::Block s_strings{
//         {protocol_strings::kSecurity, "Security"},
//         {protocol_strings::kParityFrame, "Parity/Frame"},
//     };
//
// Texts are loaded by the same names, never by a bare number.
//
// Texts are stored as the program shows them. Program ids fit in 16 bits;
// tests enter their own texts under ids above 0xFFFF so they never meet a
// program text. An id entered twice keeps its first text; a second, different
// text for it is recorded as a conflict (see Conflicts).
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

struct StringTableEntry {
    UINT id;
    const char* text;
};

class CStringTable {
public:
    // The text of id; empty when the table has none.
    static CString Load(UINT id);
    // The same text where the table keeps it, without a copy: a text once
    // entered is never changed or taken out, so the view stays valid.
    static std::string_view View(UINT id);
    static bool Contains(UINT id);
    // Enters texts; safe at any time and from any thread.
    static void Add(std::span<const StringTableEntry> entries);
    // Ids that were entered with two different texts, ascending.
    static std::vector<UINT> Conflicts();

    struct Block {
        Block(std::initializer_list<StringTableEntry> entries) { Add(std::span(entries.begin(), entries.size())); }
    };
};
