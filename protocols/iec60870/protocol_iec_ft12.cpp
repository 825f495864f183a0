/*
 * Recognises and decodes FT1.2 link frames of IEC 60870 from records of received characters.
 * CheckFrame judges by the first character and the control octet alone, giving a verdict and a
 * direction, while DecodeFrame picks a decoder by the start octet and fills the message. The
 * decoders share one FrameRead, whose word index, limit, collected words and error flags move
 * forward with each octet read. Octets become spans first, and a later step inserts the value that
 * covers them. FS_UNKNOWN stands for a read that could not be done, FS_ERROR for octets that were
 * read but are wrong.
 */
#include "protocols/iec60870/protocol_iec_ft12.h"

#include <algorithm>

#include "engine/checkcode/security.h"
#include "platform/string_table.h"
#include "protocols/iec60870/iec_link.h"
#include "protocols/iec60870/iec_strings.h"

namespace {

constexpr const char* kAddressSize = "address_size";
constexpr const char* kBalanced = "balanced";
constexpr const char* kDirectionAb = "direction_ab";

// Just these two flags make an octet bad. Other flags of a record still go into its span, but do
// not turn the read into FS_ERROR.
constexpr DWORD kCharacterErrors = CEF_PARITY | CEF_FRAMING;

// The first character record, without taking it.
bool PeekFirst(CProtocol& p, const CQorBitArray& records, ReceivedWord& word) {
    int index = 0;
    // Words that are not valid are passed over, so the caller gets the first valid word, which
    // need not be the first record. The index is local, so no read position of the caller moves.
    do {
        word = ReceivedWord{};
        if (!p.ReadWordAt(records, index, word)) return false;
    } while (!word.valid);
    return true;
}

// The octet of a record read in place (one valid word, the last of its
// character): its span, linked to value `valueIndex` (the one that comes
// next), and its word kept, its character errors noted in the frame's;
// returns those errors. Inlined: the step of the loop over a field's octets.
[[gnu::always_inline]] inline DWORD TakeOctetInPlace(CProtocolAsynchIEC_FT12::FrameRead& read, const BYTE* record,
                                                     int valueIndex, ULONGLONG& octet) {
    ReceivedWord w;
    // The mask is applied before the cut to eight bits, so bits outside it reach neither the value
    // nor the collected words.
    octet = static_cast<DWORD>(ReadRecordFields(record, w)) & read.mask & 0xFF;
    read.message.AddSpan(static_cast<int>(static_cast<DWORD>(w.raw)), static_cast<int>(w.raw >> 32),
                         static_cast<int>(w.errorFlags), valueIndex, 1, FALSE);
    // The collected words are what CheckFrameEnd hands to the check code and what SkipToLimit
    // takes its octets from, so each octet read has to be added here.
    read.words.push_back(static_cast<INT>(octet));
    const DWORD errors = w.errorFlags & kCharacterErrors;
    read.errorFlags |= errors;
    return errors;
}

}  // namespace

CProtocolAsynchIEC_FT12::CProtocolAsynchIEC_FT12() {
    m_security = std::make_unique<CSecurityLPC>();
    m_checkCaption = CStringTable::Load(iec_strings::kChecksum);
    m_ackFrameCaption = CStringTable::Load(iec_strings::kAckFrame);
    m_fixedFrameCaption = CStringTable::Load(iec_strings::kFixedFrame);
    m_variableFrameCaption = CStringTable::Load(iec_strings::kVariableFrame);
}

// The link settings are listed by hand. A new one must be added here and in operator= as well, or
// a copy loses it.
CProtocolAsynchIEC_FT12::CProtocolAsynchIEC_FT12(const CProtocolAsynchIEC_FT12& other)
    : CProtocolAsynch(other),
      m_addressSize(other.m_addressSize),
      m_balanced(other.m_balanced),
      m_directionAB(other.m_directionAB) {}

CProtocolAsynchIEC_FT12& CProtocolAsynchIEC_FT12::operator=(const CProtocolAsynchIEC_FT12& other) {
    if (this == &other) return *this;
    CProtocolAsynch::operator=(other);
    m_addressSize = other.m_addressSize;
    m_balanced = other.m_balanced;
    m_directionAB = other.m_directionAB;
    return *this;
}

CProtocolAsynchIEC_FT12::~CProtocolAsynchIEC_FT12() = default;

// For each link setting, the value in settings wins over protocolOptions, that over
// protocolDefaults, and that over the present value. With address_size 1 in the defaults, 2 in the
// options and none in settings, the result is 2.
void CProtocolAsynchIEC_FT12::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                        const CKTDict& pointInfo, const CKTDict& settings,
                                        const ValueList& specialDefaults) {
    CProtocolAsynch::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    auto read = [&](const char* key, int current) {
        const int below = protocolOptions.GetOrDefault<int>(key, protocolDefaults.GetOrDefault<int>(key, current));
        return settings.GetOrDefault<int>(key, below);
    };
    const int size = read(kAddressSize, static_cast<int>(m_addressSize));
    // A size outside 0 to 2 is ignored and the earlier one stays. The frame lengths and the
    // broadcast address are computed from this number, so they rely on the range.
    if (size >= 0 && size <= 2) m_addressSize = static_cast<unsigned>(size);
    m_balanced = read(kBalanced, m_balanced ? 1 : 0) != 0;
    m_directionAB = read(kDirectionAb, m_directionAB ? 1 : 0) != 0;
}

CString CProtocolAsynchIEC_FT12::CheckCodeName() { return m_checkCaption; }

// The broadcast address has all bits of the address field set. Without an address field the result
// is -1, which no address of one or two octets can equal.
long CProtocolAsynchIEC_FT12::BroadcastLinkAddress() const {
    if (m_addressSize == 0) return -1;
    return m_addressSize == 1 ? 0xFF : 0xFFFF;
}

// The value count is tested first, so the start octet is asked only of a message that holds a
// value.
BOOL CProtocolAsynchIEC_FT12::HasAsdu(const CKTMessage& message) const {
    return message.GetValueCount() > 0 && IECStartOctet(message) == iec::kStartVariable;
}

// Neither checksum nor frame end is looked at here; that is left to DecodeFrame. With
// FS_MORE_DATA, length is the number of words needed before another try. The direction changes
// only when the result is FS_COMPLETE.
FrameStatus CProtocolAsynchIEC_FT12::CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges,
                                                ComponentList&, int& direction, CKTExchange*& exchange,
                                                int& elementIndex, int& length) {
    if (exchanges) SetExchangeList(exchanges);
    exchange = nullptr;
    elementIndex = 0;
    ReceivedWord first;
    if (!PeekFirst(*this, records, first)) {
        length = 1;
        return FS_MORE_DATA;
    }
    if (first.errorFlags & kCharacterErrors) return FS_UNKNOWN;
    int index = 0;
    switch (first.word & 0xFF) {
    case iec::kStartFixed: index = 1; break;
    // Start, length, length and start come before the control octet, so it is at index 4. In a
    // fixed frame only the start octet precedes it.
    case iec::kStartVariable: index = 4; break;
    case iec::kSingleAck:
        // In unbalanced mode the single character is an answer, so it belongs to direction 1. In
        // balanced mode either station may send it and it has no direction bit, so the caller's
        // direction stands.
        if (!m_balanced) direction = 1;
        return FS_COMPLETE;
    default: return FS_UNKNOWN;
    }
    int dir = direction;
    const FrameStatus status = GetControlDirection(records, index, dir, length);
    if (status == FS_COMPLETE) direction = dir;
    return status;
}

FrameStatus CProtocolAsynchIEC_FT12::GetControlDirection(const CQorBitArray& records, int index, int& direction,
                                                         int& needed) {
    if (StoredWordCount(records) < index + 1) {
        needed = index + 1;
        return FS_MORE_DATA;
    }
    int at = index;
    ReceivedWord word;
    if (!ReadWordAt(records, at, word)) {
        needed = index + 1;
        return FS_MORE_DATA;
    }
    if (word.errorFlags & kCharacterErrors) return FS_UNKNOWN;
    const auto control = static_cast<uint8_t>(word.word);
    // Balanced mode compares the DIR bit with the configured sense: DIR set with m_directionAB
    // true gives 0, DIR set with it false gives 1. Unbalanced mode uses PRM, so frames of the
    // primary station are direction 0.
    if (m_balanced)
        direction = ((control & iec::kCtlDir) != 0) != m_directionAB ? 1 : 0;
    else
        direction = (control & iec::kCtlPrm) ? 0 : 1;
    return FS_COMPLETE;
}

// Reads one octet at the current position. FS_ERROR still means that the octet was taken, stored
// and returned, so callers that only need to know whether to go on test for FS_UNKNOWN.
FrameStatus CProtocolAsynchIEC_FT12::ReadFieldValue(FrameRead& read, ULONGLONG& value) {
    value = 0;
    if (read.wordIndex >= read.limit) return FS_UNKNOWN;
    if (read.inPlace) {
        // One record, read once, without the loop over a character's words.
        const BYTE* record = StoredRecord(read.records, read.wordIndex);
        if (!record) return FS_UNKNOWN;
        ++read.wordIndex;
        // The value for this octet is not inserted yet, so the present count is the index it will
        // get.
        const int valueIndex = static_cast<int>(read.message.GetValueCount());
        return TakeOctetInPlace(read, record, valueIndex, value) ? FS_ERROR : FS_COMPLETE;
    }
    ReceivedWord w;
    for (;;) {
        w = ReceivedWord{};
        if (!ReadNextWord(read.records, read.wordIndex, w)) return FS_UNKNOWN;
        // A character that ends without a valid word still gets a span, linked to no value, so the
        // message covers it. It adds nothing to the collected words, and the loop goes on to the
        // next word.
        if (w.lastWord || w.valid)
            read.message.AddSpan(static_cast<int>(static_cast<DWORD>(w.raw)), static_cast<int>(w.raw >> 32),
                                 static_cast<int>(w.errorFlags), static_cast<int>(read.message.GetValueCount()),
                                 w.valid ? 1 : 0, FALSE);
        if (w.valid) break;
    }
    value = w.word & 0xFF;
    read.words.push_back(static_cast<INT>(value));
    read.errorFlags |= w.errorFlags & kCharacterErrors;
    return (w.errorFlags & kCharacterErrors) ? FS_ERROR : FS_COMPLETE;
}

// Builds one value from up to eight octets, the most that fit in 64 bits. Octets 34 12 (hex) give
// 0x1234 with the low octet first and 0x3412 otherwise. A character error in one octet does not
// stop the reading of the rest.
FrameStatus CProtocolAsynchIEC_FT12::ReadMultiOctetValue(FrameRead& read, ULONGLONG& value, int n) {
    value = 0;
    FrameStatus result = FS_COMPLETE;
    n = std::clamp(n, 0, 8);
    const bool lowFirst = (m_flags & PF_LOW_WORD_FIRST) != 0;
    // Octets read in place that are all there, within the limit: each as
    // ReadFieldValue reads it, without a call and a test for each.
    if (read.inPlace && n > 0 && read.wordIndex >= 0 && n <= read.limit - read.wordIndex) {
        constexpr int kRecordBytes = kCharRecordBits / 8;
        // Only the last record is looked up; the others are reached by stepping back from it. This
        // relies on the records lying one after another, kRecordBytes apart.
        if (const BYTE* last = StoredRecord(read.records, read.wordIndex + n - 1)) {
            const BYTE* r = last - (n - 1) * kRecordBytes;
            // No value is inserted during the loop, so the octets all link to the same coming
            // value.
            const int valueIndex = static_cast<int>(read.message.GetValueCount());
            DWORD errors = 0;
            for (int i = 0; i < n; ++i, r += kRecordBytes) {
                ULONGLONG octet = 0;
                errors |= TakeOctetInPlace(read, r, valueIndex, octet);
                value |= octet << (lowFirst ? 8 * i : 8 * (n - 1 - i));
            }
            read.wordIndex += n;
            return errors ? FS_ERROR : FS_COMPLETE;
        }
    }
    for (int i = 0; i < n; ++i) {
        ULONGLONG octet = 0;
        const FrameStatus status = ReadFieldValue(read, octet);
        // Octets read before this point stay consumed, with their spans and words kept, and value
        // holds only part of the field.
        if (status == FS_UNKNOWN) return FS_UNKNOWN;
        if (status == FS_ERROR) result = FS_ERROR;
        value |= octet << (lowFirst ? 8 * i : 8 * (n - 1 - i));
    }
    return result;
}

// Inserts a value over the spans added since firstSpan. The caller therefore notes the span count,
// reads the octets, and calls this before any other read. With firstSpan 1 and two length octets
// read, the count is 3 and the value covers 2 spans.
int CProtocolAsynchIEC_FT12::AddHeaderValue(CKTMessage& message, ULONGLONG value, int firstSpan, int parameter) {
    PointKey key;
    // The key holds the parameter as a bit, so parameter 3 gives 8. A number outside 0 to 31
    // leaves the key empty, which also keeps the shift within the width of the type.
    if (parameter >= 0 && parameter < 32) key.Set(PointKey::PointNumber, static_cast<int>(1u << parameter));
    const int index = static_cast<int>(message.GetValueCount());
    const int spans = static_cast<int>(message.GetSpanCount()) - firstSpan;
    message.InsertValue(static_cast<UINT>(index), CQorTypeData(static_cast<LONGLONG>(value), 32, TD_UNSIGNED), key,
                        ET_CONSTANT, DSP_POSITIVE, firstSpan, spans, FALSE);
    return index;
}

void CProtocolAsynchIEC_FT12::SkipToLimit(FrameRead& read) {
    ULONGLONG octet = 0;
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    bool any = false;
    while (read.wordIndex < read.limit && ReadFieldValue(read, octet) != FS_UNKNOWN) any = true;
    if (!any) return;
    // The octets no field took, kept as one value of octets.
    const int spans = static_cast<int>(read.message.GetSpanCount()) - firstSpan;
    std::vector<BYTE> bytes;
    const size_t count = static_cast<size_t>(spans);
    bytes.reserve(count);
    // The octets wanted are the last ones collected: with 12 words and 3 spans, those at 9, 10 and
    // 11. The min keeps the unsigned subtraction from wrapping below zero.
    for (size_t i = read.words.size() - std::min(count, read.words.size()); i < read.words.size(); ++i)
        bytes.push_back(static_cast<BYTE>(read.words[i]));
    read.message.InsertValue(read.message.GetValueCount(), CQorTypeData(bytes), PointKey(), ET_DATA, DSP_HEX, firstSpan,
                             spans, FALSE);
}

// On FS_UNKNOWN, length tells how many words are needed and the message may be partly filled. On
// FS_ERROR the message still holds what could be decoded.
FrameStatus CProtocolAsynchIEC_FT12::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                                 int& elementIndex, ComponentList& components, int direction,
                                                 CKTMessage& message, DWORD& errorFlags, int& length) {
    message.Reset(static_cast<UINT>(components.size()));
    message.GetParamValues().assign(components.size(), NOT_SET);
    ResetFrameState(components);
    ReceivedWord first;
    if (!PeekFirst(*this, records, first)) {
        length = 1;
        return FS_UNKNOWN;
    }
    FrameRead read(*this, records, message, complete);
    // Flags the caller already found are carried in, so they too turn a frame that decodes well
    // into FS_ERROR at the end.
    read.errorFlags = errorFlags;
    FrameStatus result = FS_ERROR;
    switch (first.word & 0xFF) {
    case iec::kStartFixed: result = DecodeFixedFrame(read, components, direction); break;
    case iec::kStartVariable: result = DecodeVariableFrame(read, components, direction); break;
    case iec::kSingleAck: result = DecodeSingleCharacter(read, components, direction); break;
    default: {
        ULONGLONG octet = 0;
        const int firstSpan = static_cast<int>(message.GetSpanCount());
        // An unknown start octet is taken alone and kept as an unmatched value, with no search for
        // an exchange.
        ReadFieldValue(read, octet);
        message.InsertValue(message.GetValueCount(), CQorTypeData(), PointKey(), ET_UNMATCHED, DSP_DEFAULT, firstSpan,
                            static_cast<int>(message.GetSpanCount()) - firstSpan, FALSE);
        errorFlags = read.errorFlags | CEF_INCOMPLETE;
        exchange = nullptr;
        return FS_ERROR;
    }
    }
    errorFlags = read.errorFlags;
    if (result == FS_UNKNOWN) {
        length = read.needed;
        return FS_UNKNOWN;
    }
    // Flags and channel are set before FindFrameExchange, because it is given this message to
    // match.
    message.SetErrorFlags(errorFlags);
    message.SetChannel(direction);
    int element = 0;
    exchange = FindFrameExchange(exchange, message, element);
    elementIndex = element;
    if (result == FS_COMPLETE && errorFlags != 0) result = FS_ERROR;
    return result;
}

FrameStatus CProtocolAsynchIEC_FT12::DecodeFixedFrame(FrameRead& read, ComponentList& components, int direction) {
    // Start, control, check and end octets make 4, so the frame is 4 to 6 octets long, depending
    // on the address size.
    const int size = static_cast<int>(m_addressSize) + 4;
    // When no more data will come, a short frame is decoded as far as it goes instead of being
    // waited for.
    if (StoredWordCount(read.records) < size && !read.final) {
        read.needed = size;
        return FS_UNKNOWN;
    }
    read.limit = size;
    ULONGLONG start = 0;
    int firstSpan = static_cast<int>(read.message.GetSpanCount());
    if (ReadFieldValue(read, start) == FS_UNKNOWN) return FS_UNKNOWN;
    AddHeaderValue(read.message, start, firstSpan);
    // The limit keeps the link fields off the check and end octets. With a one-octet address the
    // size is 5 and the limit 3: start, control and address.
    read.limit = size - 2;
    const FrameStatus link = DecodeLinkFrame(read, components, direction);
    if (link == FS_UNKNOWN) return FS_UNKNOWN;
    read.limit = size;
    const FrameStatus end = CheckFrameEnd(read, 1, direction);
    if (end == FS_UNKNOWN) return FS_UNKNOWN;
    return link == FS_ERROR || end == FS_ERROR ? FS_ERROR : FS_COMPLETE;
}

FrameStatus CProtocolAsynchIEC_FT12::DecodeVariableFrame(FrameRead& read, ComponentList& components, int direction) {
    // The shortest variable frame has two starts, two lengths, control, check and end, which makes
    // 7, plus the address.
    const int header = static_cast<int>(m_addressSize) + 7;
    const int held = StoredWordCount(read.records);
    if (held < header && !read.final) {
        read.needed = header;
        return FS_UNKNOWN;
    }
    CKTMessage& m = read.message;
    ULONGLONG start = 0, length1 = 0, length2 = 0;
    int firstSpan = static_cast<int>(m.GetSpanCount());
    if (ReadFieldValue(read, start) == FS_UNKNOWN) return FS_UNKNOWN;
    AddHeaderValue(m, start, firstSpan);
    firstSpan = static_cast<int>(m.GetSpanCount());
    // Both length octets are read before a value is added, so a single value covers the two.
    if (ReadFieldValue(read, length1) == FS_UNKNOWN || ReadFieldValue(read, length2) == FS_UNKNOWN) {
        read.errorFlags |= CEF_INCOMPLETE;
        return FS_ERROR;
    }
    // The last parameter of the message is the one that receives the length. With no components
    // the index is -1, and both the key and the parameter are left unset.
    const int lastParameter = static_cast<int>(m.GetParamValues().size()) - 1;
    AddHeaderValue(m, length1, firstSpan, lastParameter);
    if (lastParameter >= 0) m.SetParamValue(static_cast<UINT>(lastParameter), static_cast<LONG>(length1));
    // With two different lengths the end of the frame is not known, so decoding stops after these
    // octets.
    if (length1 != length2) return FS_ERROR;
    // L counts the octets from control up to the check octet. The other six are two starts, two
    // lengths, check and end, so L = 9 makes a frame of 15.
    const int frame = static_cast<int>(length1) + 6;
    if (held < frame && !read.final) {
        read.needed = frame;
        return FS_UNKNOWN;
    }
    firstSpan = static_cast<int>(m.GetSpanCount());
    ULONGLONG second = 0;
    if (ReadFieldValue(read, second) == FS_UNKNOWN) {
        read.errorFlags |= CEF_INCOMPLETE;
        return FS_ERROR;
    }
    AddHeaderValue(m, second, firstSpan);
    // A wrong second start does not stop the decoding. It is remembered, and the frame ends as
    // FS_ERROR with its fields still filled in.
    bool bad = second != iec::kStartVariable;
    if (length1 < 1 + m_addressSize) {
        // L does not cover the control and address octets: the frame is
        // what L says, kept as octets.
        read.limit = frame;
        SkipToLimit(read);
        read.errorFlags |= CEF_INCOMPLETE;
        return FS_ERROR;
    }
    // Four octets precede those that L counts. For L = 9 the limit is 13, which leaves the check
    // octet at index 13 and the end at 14.
    read.limit = static_cast<int>(length1) + 4;
    const FrameStatus link = DecodeLinkFrame(read, components, direction);
    if (link == FS_UNKNOWN) {
        read.errorFlags |= CEF_INCOMPLETE;
        return FS_ERROR;
    }
    // This must run before the limit is raised, or the check and end octets would be swallowed as
    // data.
    SkipToLimit(read);
    read.limit = frame;
    const FrameStatus end = CheckFrameEnd(read, 4, direction);
    if (end == FS_UNKNOWN) {
        read.errorFlags |= CEF_INCOMPLETE;
        return FS_ERROR;
    }
    return bad || link == FS_ERROR || end == FS_ERROR ? FS_ERROR : FS_COMPLETE;
}

FrameStatus CProtocolAsynchIEC_FT12::DecodeSingleCharacter(FrameRead& read, ComponentList& components, int direction) {
    read.limit = 1;
    ULONGLONG octet = 0;
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    if (ReadFieldValue(read, octet) == FS_UNKNOWN) {
        read.needed = 1;
        return FS_UNKNOWN;
    }
    AddHeaderValue(read.message, octet, firstSpan);
    if (octet != iec::kSingleAck) return FS_ERROR;
    // The limit of 1 is already used up, so a link field read here gives FS_UNKNOWN. That is
    // expected for a lone character, so only FS_ERROR counts as a failure.
    const FrameStatus link = DecodeLinkFrame(read, components, direction);
    return link == FS_ERROR ? FS_ERROR : FS_COMPLETE;
}

// Expects the read position at the check octet and the limit at the full frame length. The from
// argument is the number of octets before the control octet: 1 in a fixed frame, 4 in a variable
// one.
FrameStatus CProtocolAsynchIEC_FT12::CheckFrameEnd(FrameRead& read, int from, int direction) {
    DWORD flags = read.errorFlags;
    const FrameStatus check =
        VerifyCheckCode(read.records, read.wordIndex, flags, read.message, read.words, from, direction);
    read.errorFlags = flags;
    if (check == FS_UNKNOWN) return FS_UNKNOWN;
    ULONGLONG end = 0;
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    // The end octet is read even when the check code is wrong, so the message still covers the
    // frame to its end.
    if (ReadFieldValue(read, end) == FS_UNKNOWN) return FS_UNKNOWN;
    AddHeaderValue(read.message, end, firstSpan);
    return check == FS_ERROR || end != iec::kEnd ? FS_ERROR : FS_COMPLETE;
}

// Takes no octets and reports success. In a variable frame, SkipToLimit then gathers the octets L
// counts into one value.
FrameStatus CProtocolAsynchIEC_FT12::DecodeLinkFrame(FrameRead&, ComponentList&, int) { return FS_COMPLETE; }

// Matches nothing, so DecodeFrame hands back a null exchange and element 0.
CKTExchange* CProtocolAsynchIEC_FT12::FindFrameExchange(CKTExchange*, const CKTMessage&, int& elementIndex) {
    elementIndex = 0;
    return nullptr;
}
