/*
 * Reads the octets of a Telegyr block and stores parameters in the message. Position, words and
 * error flags all live in the TelegyrFrame, so the calls must follow the order of the octets on
 * the line.
 */
#include "protocols/telegyr/telegyr_frame.h"

namespace telegyr {

FrameStatus CheckSync(const CQorBitArray& records, BYTE sync, int& length) {
    ReceivedWord w;
    if (!ReadOneWordRecord(records, 0, 0xFF, w)) {
        length = 1;
        return FS_MORE_DATA;
    }
    if (w.errorFlags & (CEF_PARITY | CEF_FRAMING)) return FS_UNKNOWN;
    return w.word == sync ? FS_COMPLETE : FS_UNKNOWN;
}

bool ReadOctets(TelegyrFrame& r, int n, ULONGLONG& value, int& firstSpan) {
    value = 0;
    firstSpan = r.octets.SpanMark();
    // More than eight octets would not fit a ULONGLONG, so such a count is refused in the same way
    // as one that exceeds the block.
    if (n <= 0 || n > 8 || !r.octets.Fits(n)) {
        r.octets.NoteOverrun();
        return false;
    }
    if (r.octets.Octets(n, value) == FS_UNKNOWN) {
        r.outOfData = true;
        return false;
    }
    return true;
}

void KeepRest(TelegyrFrame& r) {
    // Read outside any block. Unlike COctetReader::KeepRest, each span
    // waits for a value, as the messages stored so far have them.
    for (ULONGLONG v = 0; r.octets.Octet(v) != FS_UNKNOWN;) {
    }
}

void PutParam(TelegyrFrame& r, int param, ULONGLONG value, int bits, int firstSpan) {
    PointKey key;
    // The key names the parameter by a single bit: parameter 3 gives 8, and a number outside 0 to
    // 31 gives 0.
    key.Set(PointKey::PointNumber, param >= 0 && param < 32 ? static_cast<int>(1u << param) : 0);
    r.octets.Insert(CQorTypeData(static_cast<LONGLONG>(value), bits, TD_UNSIGNED), key, ET_CONSTANT, DSP_POSITIVE,
                    firstSpan);
    if (param >= 0) r.message->SetParamValue(static_cast<UINT>(param), static_cast<LONG>(value));
}

}  // namespace telegyr
