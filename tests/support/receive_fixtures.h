// Support for the receive-path tests, benchmark and fuzz target: received
// characters as character records, exchange elements and components built
// in one line each. No test framework here, so the benchmark and the fuzz
// target can use it too.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "core/bit_array.h"
#include "core/component.h"
#include "core/exchange.h"
#include "core/exchange_element.h"
#include "engine/protocol.h"

namespace kxtest {

// One received character: the octet and its error flags.
struct RxChar {
    DWORD value;
    DWORD flags = 0;
};

// Appends a received octet as the ports do: raw = data = the octet.
inline void AppendChar(CProtocol& p, CQorBitArray& records, DWORD value, DWORD flags = 0) {
    UINT position = static_cast<UINT>(records.GetBitLength());
    p.StoreCharRecord(records, position, value, 0, flags, p.WordsPerCharacter(), value, 0);
}

inline CQorBitArray Records(CProtocol& p, const std::vector<RxChar>& chars) {
    CQorBitArray records;
    for (const RxChar& c : chars) AppendChar(p, records, c.value, c.flags);
    return records;
}

inline CQorTypeData Int32(LONGLONG v) { return CQorTypeData(v, 32, TD_SIGNED); }

// An element: direction, type, value, the parameters it carries (addl) and
// its count.
inline CKTExchangeElement El(int direction, int type, LONGLONG value = 0, LONGLONG addl = 0, int count = 1) {
    return CKTExchangeElement(direction, type, Int32(addl), Int32(value), 0, count, DSP_HEX);
}

// A parameter component: its mask, the shift of each of its words, and
// whether it is part of the point identity.
inline CKTComponent Param(DWORD mask, std::vector<int> shifts = {0}, int attr = 0, int format = 0) {
    CKTComponent c;
    c.m_mask = mask;
    c.m_shift = std::move(shifts);
    c.m_wordsPer = static_cast<int>(c.m_shift.size());
    c.m_attr = attr;
    c.m_format = format;
    return c;
}

inline std::unique_ptr<CKTExchange> Exchange(const char* name, std::initializer_list<CKTExchangeElement> elements,
                                             int valueCount = 0) {
    auto exchange = std::make_unique<CKTExchange>(valueCount);
    exchange->SetName(name);
    for (const CKTExchangeElement& e : elements) exchange->AddElement(e);
    return exchange;
}

}  // namespace kxtest
