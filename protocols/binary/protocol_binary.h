// CProtocolBinary: the plain protocol, the one of every new document. A frame
// is a run of fixed-width binary words that the exchange list describes
// entirely: no start bit, no check code, no framing of its own. Everything
// else is the base protocol's behaviour.
//
// Its settings page edits the word size ("data_bits" and "per_entity", kept
// equal so each line character carries one word) and "Invert Data" ("flags"
// bit 0x2000). The page itself belongs to the application; its load and store
// rules are the functions below.
#pragma once

#include <functional>

#include "core/view_hint.h"
#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolBinary : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kBinary;
    // Word sizes a Binary line can carry.
    static constexpr LONG kMinDataSize = 1;
    static constexpr LONG kMaxDataSize = 64;

    // A line character has no start bit.
    CProtocolBinary();
    CProtocolBinary(const CProtocolBinary& other);
    CProtocolBinary& operator=(const CProtocolBinary& other) = default;
    ~CProtocolBinary() override;

    // The base settings; a "data_bits" or "per_entity" outside 1 to 64 bits
    // is not taken, the previous value stays.
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    PropertyPageList GetPropertyPages() override;
};

// ---- the Binary settings page ------------------------------------------------------

// What the page shows: the "Invert Data" check box and the "Data Size" field.
struct BinaryPageState {
    int invertData = 0;          // 0 or 1
    unsigned long dataSize = 0;  // bits
};

// Reads the page from the document's dictionaries: each key from the protocol
// options, with the protocol defaults' value as the default and a fallback
// when neither has it ("flags" 0, "data_bits" 1).
BinaryPageState LoadBinaryPageSettings(const CKTDict& protocolOptions, const CKTDict& protocolDefaults);

// Stores the page into both dictionaries: "flags" with bit 0x2000 set or
// cleared by the check box and its other bits kept, "data_bits" and
// "per_entity" the data size. When the check box or the size differs from
// what was stored, updateAllViews gets HINT_PROTOCOL_OPTIONS (the document
// then writes the protocol's options file and configures the protocol again)
// and the result is 1; otherwise 0.
//
// A data size outside 1 to 64 bits is not stored: nothing changes, the state
// gets the stored size back and the result is 0.
int StoreBinaryPageSettings(BinaryPageState& state, CKTDict& protocolDefaults, CKTDict& protocolOptions,
                            const std::function<void(int hint)>& updateAllViews);
