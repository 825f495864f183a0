/*
 * Reads Telegyr octets through the protocol's own character readers and turns them into message
 * values, with the position, block limit and error state kept in the TelegyrFrameReader that is
 * passed along.
 */
#include "protocols/telegyr/telegyr_reader.h"

namespace telegyr {

bool ReadOctets(CProtocol& p, TelegyrFrameReader& r, int n, ULONGLONG& value, int& firstSpan) {
    value = 0;
    firstSpan = static_cast<int>(r.message->GetSpanCount());
    // Tested before any read, so a short block loses no octets here. outOfData below is the other
    // case: the block had room, but the stored characters ended.
    if (n <= 0 || n > 8 || r.remaining < n) {
        r.blockError = true;
        return false;
    }
    if (p.ReadCharsValue(*r.records, r.index, *r.message, r.words, r.errorFlags, r.remaining, n, value) == FS_UNKNOWN) {
        r.outOfData = true;
        return false;
    }
    return true;
}

FrameStatus ReadCharacter(CProtocol& p, TelegyrFrameReader& r, ULONGLONG& value) {
    // A local limit stands in for the block's, so octets read here are not charged to r.remaining.
    int unbounded = INT_MAX;
    return p.ReadCharValue(*r.records, r.index, *r.message, r.words, r.errorFlags, unbounded, value);
}

void KeepRest(CProtocol& p, TelegyrFrameReader& r) {
    const int stored = p.StoredWordCount(*r.records);
    ULONGLONG v = 0;
    while (r.index < stored && ReadCharacter(p, r, v) != FS_UNKNOWN) {
    }
}

void PutValue(TelegyrFrameReader& r, const CQorTypeData& value, const PointKey& key, int kind, int format,
              int firstSpan) {
    CKTMessage& m = *r.message;
    // The value covers the spans added since firstSpan, so a caller must note the span count
    // before it reads the octets.
    m.InsertValue(m.GetValueCount(), value, key, kind, format, firstSpan,
                  static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);
}

void PutParam(TelegyrFrameReader& r, int param, ULONGLONG value, int bits, int firstSpan) {
    PointKey key;
    key.Set(PointKey::PointNumber, param >= 0 && param < 32 ? static_cast<int>(1u << param) : 0);
    PutValue(r, CQorTypeData(static_cast<LONGLONG>(value), bits, TD_UNSIGNED), key, ET_CONSTANT, DSP_POSITIVE,
             firstSpan);
    if (param >= 0) r.message->SetParamValue(static_cast<UINT>(param), static_cast<LONG>(value));
}

}  // namespace telegyr
