// Reading a Telegyr frame character by character: the stored characters,
// the read position, the octets left in the block being read, and the
// message values the blocks give. Shared by the Telegyr 6500, 8979 and ESCA
// decoders.
#pragma once

#include <climits>

#include "core/message.h"
#include "engine/protocol/protocol.h"

struct TelegyrFrameReader {
    const CQorBitArray* records = nullptr;
    CKTMessage* message = nullptr;
    WordList words;  // every word read, for the check code
    int index = 0;   // the next word
    int channel = 0;
    DWORD errorFlags = 0;
    int remaining = INT_MAX;  // octets left in the current block
    bool blockError = false;  // a block wanted more octets than it held
    bool outOfData = false;   // the stored characters ran out
    PointKey key;             // RTU, group code and group number of the block's points
};

namespace telegyr {

// Reads n octets (1-8) of the current block into one value, in the order of
// the protocol's "flags" bit 0; false, reading nothing and marking the
// block, when it has fewer left.
bool ReadOctets(CProtocol& p, TelegyrFrameReader& r, int n, ULONGLONG& value, int& firstSpan);
// Reads one character outside any block (sync, header, address, check
// code); FS_UNKNOWN when it has not come.
FrameStatus ReadCharacter(CProtocol& p, TelegyrFrameReader& r, ULONGLONG& value);
// The characters from the read position to the end of those stored, kept
// as they came.
void KeepRest(CProtocol& p, TelegyrFrameReader& r);
// A value of the message over the spans from firstSpan on.
void PutValue(TelegyrFrameReader& r, const CQorTypeData& value, const PointKey& key, int kind, int format,
              int firstSpan);
// A constant marked as parameter `param`, also stored as the message's
// parameter.
void PutParam(TelegyrFrameReader& r, int param, ULONGLONG value, int bits, int firstSpan);

}  // namespace telegyr
