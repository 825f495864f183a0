// The values a hint carries with it; the hints themselves are numbered in
// core/view_hint.h.
#pragma once

#include <vector>

#include "core/point_key.h"
#include "core/view_hint.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CKTExchange;

// What a hint carries. A hint posted from a worker thread carries values
// only, never a pointer into a structure another thread may change or free:
// the exchange pointer is filled only by senders on the GUI thread.
struct HintPayload {
    LONGLONG value = 0;
    PointKey point;
    CString name;                           // an exchange's name
    std::vector<DWORD> heights;             // oldest first
    const CKTExchange* exchange = nullptr;  // GUI thread only

    static HintPayload Value(LONGLONG v) {
        HintPayload p;
        p.value = v;
        return p;
    }
};

// The value of HINT_POINTS_CHANGED for points that the line's messages
// brought: more are likely to follow at once, and a view may take them in
// together. Other senders (a point added by hand) give 0.
inline constexpr LONGLONG kPointsFromLine = 1;
