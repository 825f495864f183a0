// Fuzz support: two decodings of the same frame held against each other,
// for the targets that decode a frame on two lines set up alike but for one
// setting (the frame walk's shortcuts).
#pragma once

#include <algorithm>

#include "core/message.h"
#include "tests/support/receive_fixtures.h"

namespace kxfuzz {

// Code, parameters, spans and values alike; a float by its bits (a register
// pair can hold a NaN).
inline bool SameMessage(const CKTMessage& a, const CKTMessage& b) {
    if (a.GetCode() != b.GetCode() || a.GetParamValues() != b.GetParamValues() || !(a.GetSpans() == b.GetSpans()) ||
        a.GetValueCount() != b.GetValueCount())
        return false;
    for (UINT i = 0; i < a.GetValueCount(); ++i) {
        const MessageValue& x = a.GetValues()[i];
        const MessageValue& y = b.GetValues()[i];
        const bool sameValue =
            x.value.GetType() == TD_DOUBLE ? x.value.GetValue() == y.value.GetValue() : x.value == y.value;
        if (x.kind != y.kind || x.format != y.format || !sameValue || x.value.GetType() != y.value.GetType() ||
            x.value.GetBitWidth() != y.value.GetBitWidth() || !(x.key == y.key) || x.firstSpan != y.firstSpan ||
            x.spanCount != y.spanCount)
            return false;
    }
    return true;
}

// The exchange's place in its line's list (the lines' exchanges are alike
// but not the same objects).
template <class Line>
ptrdiff_t Position(const Line& line, const CKTExchange* exchange) {
    return std::find(line.exchanges.begin(), line.exchanges.end(), exchange) - line.exchanges.begin();
}

// Status, error flags, exchange, element and message alike.
template <class Line>
bool SameDecoding(const Line& lineA, const kxtest::Received& a, const CKTMessage& messageA, const Line& lineB,
                  const kxtest::Received& b, const CKTMessage& messageB) {
    return a.status == b.status && a.errorFlags == b.errorFlags && a.elementIndex == b.elementIndex &&
           Position(lineA, a.exchange) == Position(lineB, b.exchange) && SameMessage(messageA, messageB);
}

}  // namespace kxfuzz
