// ProtocolTable: every protocol the system knows, by protocol id, with the
// three names that find its settings and show it to the user.
//
//   short name    the section of "Protocol.prm" and the base name of the
//                 per-protocol options file (short name + ".opt")
//   key name      the section of the exchange templates in "Protocol.cfg"
//   display name  what the user sees (Select Protocol, titles, automation)
//
// Several ids may share a short or key name (their variants then share that
// section) and several may share one protocol class. The table is kept in its
// stored order and ends with a row whose id is protocol_id::kTableEnd and
// whose names are null; the ids are those of protocol_ids.h.
#pragma once

#include <span>

#include "engine/registry/protocol_ids.h"
#include "platform/cstring.h"
#include "platform/types.h"

struct ProtocolTableRow {
    int id;
    const char* short_name;
    const char* key_name;
    const char* display_name;
};

// The stored table, the end row included.
extern const ProtocolTableRow ProtocolTable[];

// The rows before the end row, in stored order.
std::span<const ProtocolTableRow> ProtocolTableRows();

// The row of an id; null when the table has none. Lookups go through a map
// by id built on first use, in which the first row of an id counts.
const ProtocolTableRow* FindProtocolRow(int id);

// The names of an id; empty when the table has no such id.
CString ProtocolShortName(int id);
CString ProtocolKeyName(int id);
CString ProtocolDisplayName(int id);
