// Arbitrary received characters through the receive path, under a protocol
// configuration taken from the input: stored as character records, framed
// by CheckFrame, decoded by DecodeFrame as a port drives them, and again as
// raw line bits. Nothing may crash, hang or read outside the records, and the
// message must stay consistent: every span and value index inside its list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/message.h"
#include "tests/support/receive_fixtures.h"

namespace {

using kxtest::El;
using kxtest::Param;

// A small generic exchange list with every kind of element the base class
// decodes, request and response parts, a link and repeat groups.
struct Line {
    CProtocol plain;
    kxtest::LrcProtocol checked;
    ComponentList components;
    std::vector<std::unique_ptr<CKTExchange>> owned;
    ExchangeList exchanges;

    Line() {
        components = {Param(0xFF, {0}, CKTComponent::kAttrPointId), Param(0x0F, {-4}), Param(0xFFFF, {0, 8})};
        Add({El(0, ET_CONSTANT, 0, 0x1), El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0, 0x4),
             El(0, ET_CONSTANT, 0, 0x4), El(0, ET_REPEAT, 2, 0, 0), El(0, ET_ANALOG), El(0, ET_DIGITAL)});
        Add({El(0, ET_CONSTANT, 0, 0x1), El(0, ET_CONSTANT, 0x02, 0x2), El(0, ET_OPTIONAL, 0x55), El(0, ET_DATA, 3),
             El(0, ET_MCD), El(0, ET_PULSE, 0, 0, 2), El(0, ET_XMCD), El(0, ET_SOE)});
        Add({El(0, ET_CONSTANT, 0x03), El(0, ET_POINTS, 0, 0, 0)});
        Add({El(0, ET_CONSTANT, 0x04), El(0, ET_BLOCK), El(0, ET_DATETIME), El(0, ET_DATA)});
        Add({El(0, ET_CONSTANT, 0x05), El(0, ET_LINK), El(1, ET_CONSTANT, 0x85), El(1, ET_XANALOG, 0, 0, 3),
             El(1, ET_XPULSE), El(1, ET_EXCEPTION)});
        Add({El(1, ET_CONSTANT, 0x86, 0x2), El(1, ET_REPEAT, 3, 0, 2), El(1, ET_OPTIONAL_ID, 0x07, 0x1),
             El(1, ET_FILLIN, 0, 0x2), El(1, ET_REPEAT, 1, 0, 0), El(1, ET_XDIGITAL), El(1, ET_NONE)});
        owned.back()->SetValueAt(1, 6);
        owned[4]->GetElements()[1].SetLinkPtr(owned[5].get());
    }

    void Add(std::initializer_list<CKTExchangeElement> elements) {
        owned.push_back(kxtest::Exchange("fuzz", elements, 3));
        exchanges.push_back(owned.back().get());
    }
};

void Configure(CProtocol& p, const uint8_t* h) {
    static constexpr int kWordSizes[] = {8, 4, 16, 7, 12, 1, 32, 0};
    p.m_wordSize = kWordSizes[h[0] & 7];
    p.m_dataBits = (h[0] >> 3) & 31;
    p.m_knownHeaderLength = static_cast<int8_t>(h[1]) % 6;
    p.m_lenLoc = (h[2] & 7) - 1;
    p.m_lenWords = (h[2] >> 3) & 3;
    p.m_lenBias = static_cast<int8_t>(h[3]);
    p.m_lenFactor = (h[2] >> 5) & 7;
    p.m_perAi = h[4] & 127;
    p.m_perDi = h[5] & 31;
    p.m_perPi = (h[5] >> 3) & 31;
    p.m_perMcd = h[6] & 63;
    p.m_mcdBitOffset = static_cast<int8_t>(h[7]) % 40;
    p.m_aiType = h[8] % 11;
    p.m_piType = (h[8] >> 4) % 8;
    p.m_funcIndex = h[9];
    p.m_flags = (h[10] & 0x3) | (h[10] & 0x4 ? PF_SWAP_HALVES : 0) | (h[10] & 0x8 ? PF_SWAP_OCTETS : 0) |
                (h[10] & 0x10 ? PF_INVERT_DATA : 0) | (h[10] & 0x20 ? PF_NEED_FRAME_END : 0);
    p.m_startBits = (h[10] >> 6) & 1;
    p.m_accumulator.m_unitBits = static_cast<UINT>(p.m_wordSize);
    p.m_accumulator.m_lsbFirst = (p.m_flags & PF_LOW_WORD_FIRST) ? TRUE : FALSE;
}

// The message's lists point only inside each other.
void CheckMessage(const CKTMessage& m, size_t characters) {
    if (m.GetSpanCount() > characters) __builtin_trap();
    for (const MessageSpan& s : m.GetSpans()) {
        if (s.valueLink < 0 || s.valueIndex < 0) __builtin_trap();
        if (s.valueLink > 0 && static_cast<size_t>(s.valueIndex) + s.valueLink > m.GetValueCount()) __builtin_trap();
    }
    for (const MessageValue& v : m.GetValues())
        if (v.firstSpan < 0 || v.spanCount < 0 || static_cast<size_t>(v.firstSpan) + v.spanCount > m.GetSpanCount())
            __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 13;
    if (size < kHeader || size > 4096) return 0;
    static Line line;
    CProtocol& p = data[11] & 1 ? static_cast<CProtocol&>(line.checked) : line.plain;
    Configure(p, data);
    const int direction = (data[11] >> 1) & 1;
    const DWORD flagged = data[12];
    std::vector<kxtest::RxChar> chars;
    for (size_t i = kHeader; i < size; ++i) chars.push_back({data[i], (i % 7 == 0) ? flagged & 0xAB : 0u});
    for (auto& e : line.owned) e->SetChanged(TRUE);

    CQorBitArray records;
    CKTMessage message;
    for (const BOOL endOfData : {FALSE, TRUE}) {
        const kxtest::Received r =
            kxtest::Receive(p, records, &line.exchanges, line.components, chars, message, direction, endOfData);
        if (r.status != FS_UNKNOWN) CheckMessage(message, chars.size());
    }

    // The same octets as raw line bits.
    FrameState frame(static_cast<UINT>(chars.size() + 1));
    UINT cursor = 0;
    for (const kxtest::RxChar& c : chars) frame.WriteBitsLsbFirst(static_cast<WORD>(c.value), &cursor, 8, 0);
    BOOL frameEnd = (data[11] >> 2) & 1;
    int dir = direction;
    CKTExchange* exchange = nullptr;
    int elementIndex = 0;
    int length = 0;
    p.CheckBitStreamFrame(frame, frameEnd, &line.exchanges, line.components, dir, exchange, elementIndex, length);
    DWORD errorFlags = 0;
    const FrameStatus status =
        p.DecodeBitStreamFrame(frame, TRUE, exchange, elementIndex, line.components, dir, message, errorFlags, length);
    if (status != FS_UNKNOWN)
        CheckMessage(message, static_cast<size_t>(frame.CharRecords().GetBitLength()) / kCharRecordBits);
    return 0;
}
