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
#include "engine/protocol/protocol.h"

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

namespace kxtest {

// A protocol with a one-octet XOR check code.
class LrcProtocol : public CProtocol {
public:
    LrcProtocol() { m_security = std::make_unique<CSecurityLRC>(); }
};

// A generic line of request frames: station address, function code, a
// 16-bit length field (low octet first), then repeated 16-bit analog and
// 8-bit digital fields, and an XOR check. Exchange i has function code i; the first two words decide
// which exchange a frame belongs to.
struct GenericLine {
    static constexpr DWORD kStation = 0x11;

    LrcProtocol protocol;
    ComponentList components;  // the station address, and the frame length last
    std::vector<std::unique_ptr<CKTExchange>> owned;
    ExchangeList exchanges;

    explicit GenericLine(int exchangeCount) {
        CProtocol& p = protocol;
        p.m_knownHeaderLength = 2;
        p.m_funcIndex = 2;
        p.m_lenLoc = 4;
        p.m_lenWords = 2;
        p.m_lenBias = 5;  // header and check code around the counted data
        p.m_perAi = 16;
        p.m_pointSpcl = 0;
        p.m_flags |= PF_LOW_WORD_FIRST;
        p.m_accumulator.m_lsbFirst = TRUE;
        components = {Param(0xFF, {0}, CKTComponent::kAttrPointId), Param(0xFFFF, {0, 8})};
        for (int i = 0; i < exchangeCount; ++i) {
            owned.push_back(Exchange("generic",
                                     {El(0, ET_CONSTANT, 0, 0x1), El(0, ET_CONSTANT, i & 0xFF),
                                      El(0, ET_CONSTANT, 0, 0x2), El(0, ET_CONSTANT, 0, 0x2), El(0, ET_REPEAT, 2, 0, 0),
                                      El(0, ET_ANALOG), El(0, ET_DIGITAL)},
                                     2));
            owned.back()->SetValueAt(0, static_cast<LONG>(kStation));
            exchanges.push_back(owned.back().get());
        }
    }

    // A frame of `length` words (5 to 65540) for exchange `exchange`.
    std::vector<RxChar> Frame(int exchange, int length, unsigned seed) {
        const DWORD counted = static_cast<DWORD>(length - 5);
        WordList words = {static_cast<INT>(kStation), exchange & 0xFF, static_cast<INT>(counted & 0xFF),
                          static_cast<INT>(counted >> 8)};
        for (int i = 4; i < length - 1; ++i) {
            seed = seed * 1103515245u + 12345u;
            words.push_back(static_cast<INT>((seed >> 16) & 0xFF));
        }
        DWORD check = 0;
        protocol.ComputeCheckCode(words, 0, 0, check);
        words.push_back(static_cast<INT>(check & 0xFF));
        std::vector<RxChar> chars;
        for (INT w : words) chars.push_back({static_cast<DWORD>(w)});
        return chars;
    }
};

// What a frame fed through the receive path gave.
struct Received {
    FrameStatus status = FS_UNKNOWN;  // of the last DecodeFrame
    CKTExchange* exchange = nullptr;
    int elementIndex = 0;
    DWORD errorFlags = 0;
};

// Feeds a frame's characters to the protocol as a port does: each character
// is stored, CheckFrame runs until it names the frame's exchange (or none),
// then DecodeFrame runs whenever the characters it asked for are there. At
// the end of the characters, a frame still open is decoded as ended when
// endOfData is set.
// A port answering a request starts from the request's exchange at the
// element where its response begins: `pending` and `pendingElement`.
inline Received Receive(CProtocol& p, CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                        const std::vector<RxChar>& chars, CKTMessage& message, int direction = 0,
                        BOOL endOfData = FALSE, CKTExchange* pending = nullptr, int pendingElement = 0) {
    records.SetByteLength(0);
    Received r;
    r.exchange = pending;
    r.elementIndex = pendingElement;
    bool started = false;
    int needed = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        AppendChar(p, records, chars[i].value, chars[i].flags);
        int length = 0;
        if (!started) {
            if (p.CheckFrame(records, exchanges, components, direction, r.exchange, r.elementIndex, length) ==
                FS_MORE_DATA)
                continue;
            started = true;
            message.SetChannel(direction);  // the frame's own direction, as the port finishes its message
        }
        if (static_cast<int>(i) + 1 < needed) continue;
        r.status = p.DecodeFrame(records, FALSE, r.exchange, r.elementIndex, components, direction, message,
                                 r.errorFlags, length);
        if (r.status != FS_UNKNOWN) return r;
        needed = length;
    }
    if (endOfData) {
        int length = 0;
        r.status = p.DecodeFrame(records, TRUE, r.exchange, r.elementIndex, components, direction, message,
                                 r.errorFlags, length);
    }
    return r;
}

}  // namespace kxtest
