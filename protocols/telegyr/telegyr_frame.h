// A Telegyr frame being decoded: its octets read through a COctetReader
// (which keeps the read position, the words of the check code and the error
// flags here), the channel, and the key of the points of the block being
// read. A block is read inside a COctetReader::Bound of its length; a block
// that wants more octets than it holds reads nothing more (Overrun). Shared
// by the Telegyr 6500, 8979 and ESCA decoders.
#pragma once

#include "core/message.h"
#include "engine/protocol/octet_reader.h"
#include "engine/protocol/protocol.h"

struct TelegyrFrame {
    TelegyrFrame(CProtocol& protocol, const CQorBitArray& frameRecords, CKTMessage& frameMessage, int frameChannel)
        : records(&frameRecords),
          message(&frameMessage),
          octets(protocol, frameRecords, index, frameMessage, words, errorFlags),
          channel(frameChannel) {}
    TelegyrFrame(const TelegyrFrame&) = delete;
    TelegyrFrame& operator=(const TelegyrFrame&) = delete;

    const CQorBitArray* records;
    CKTMessage* message;
    WordList words;  // every word read, for the check code
    int index = 0;   // the next word
    DWORD errorFlags = 0;
    COctetReader octets;  // reads into the members above
    int channel = 0;
    bool outOfData = false;  // a block read found the stored characters ended
    PointKey key;            // RTU, group code and group number of the block's points
};

namespace telegyr {

// Whether the stored characters start with the sync octet: FS_COMPLETE,
// FS_UNKNOWN (not it, or a character error), FS_MORE_DATA with length 1
// when none is stored.
FrameStatus CheckSync(const CQorBitArray& records, BYTE sync, int& length);

// Reads n octets (1-8) of the current block into one value, in the order of
// the protocol's "flags" bit 0; false, reading nothing and marking the
// block, when it has fewer left, and false when the stored characters end.
bool ReadOctets(TelegyrFrame& r, int n, ULONGLONG& value, int& firstSpan);
// The characters from the read position to the end of those stored, kept
// as they came.
void KeepRest(TelegyrFrame& r);
// A constant marked as parameter `param`, also stored as the message's
// parameter.
void PutParam(TelegyrFrame& r, int param, ULONGLONG value, int bits, int firstSpan);

}  // namespace telegyr
